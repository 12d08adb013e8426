// The app side of a simulated radio: a TCP server on 127.0.0.1 and, optionally, a
// pseudo-terminal standing in for the USB serial port. One app at a time: a new connection on
// either replaces the current one, as the firmware does. Lives on the air thread.
#pragma once

#include "frame_codec.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>

#include <functional>

class QSocketNotifier;
class QTcpSocket;
class QTimer;

namespace sim_radio {

class AppLink : public QObject {
public:
    // Throws Failure when it cannot listen or open the pseudo-terminal.
    AppLink(bool with_pty, QObject* parent);
    ~AppLink() override;

    quint16 tcp_port() const { return server_.serverPort(); }
    QString pty_path() const { return pty_path_; }
    bool connected() const { return client_ != nullptr || pty_active_; }

    // '>' + length + frame to the current app; dropped when no app is connected.
    void write_frame(const QByteArray& frame);
    // Bytes as they are, for a radio that answers garbage.
    void write_raw(const QByteArray& bytes);
    // Ends the current app's link after what was written so far (a cable pulled). A
    // pseudo-terminal is closed and a new one opened, under a new path.
    void close_current();

    std::function<void()> on_connected;              // a new app link
    std::function<void(const QByteArray&)> on_frame; // one frame from the app
    std::function<void()> on_state;                  // connected() or pty_path() changed

private:
    void accept_tcp();
    void read_tcp(QTcpSocket* socket);
    void drop_tcp();
    void open_pty();
    void close_pty();
    void read_pty();
    void flush_pty();
    void watch_pty_reopen();
    void take_bytes(const QByteArray& bytes);
    void send(const QByteArray& bytes);

    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    meshcore::StreamDeframer deframer_{meshcore::TO_RADIO};
    bool with_pty_ = false;
    int pty_master_ = -1;
    QString pty_path_;
    bool pty_active_ = false; // the app on the pty has sent bytes since it opened the port
    int generation_ = 0;      // counts link changes, so a closed link's buffered frames are dropped
    QSocketNotifier* pty_read_ = nullptr;
    QSocketNotifier* pty_write_ = nullptr;
    QTimer* pty_reopen_ = nullptr;
    QByteArray pty_pending_;
};

} // namespace sim_radio
