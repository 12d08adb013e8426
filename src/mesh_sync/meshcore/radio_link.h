// The byte link to a companion radio: a USB serial port, a TCP socket or Bluetooth LE. Each
// lives on the radio thread and hands whole frames up; none reconnects on its own.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>

class RadioLink : public QObject {
    Q_OBJECT
public:
    // Starts opening; ends in opened() or failed(), once.
    virtual void open() = 0;
    // One frame to the radio (framing added here).
    virtual void send_frame(const QByteArray& frame) = 0;
    // Closes at once; emits nothing more. Safe to call more than once.
    virtual void close() = 0;
    // What the link is, for debug lines: "TCP 127.0.0.1:5000", "serial /dev/ttyACM0", ...
    virtual QString describe() const = 0;

Q_SIGNALS:
    void opened();
    void failed(const QString& reason);
    void frame_received(const QByteArray& frame);
    // The link went away after it had opened (cable pulled, socket closed by the radio).
    void lost(const QString& reason);
};

std::unique_ptr<RadioLink> make_serial_link(const QString& port, int baudrate);
std::unique_ptr<RadioLink> make_tcp_link(const QString& host, int port);
std::unique_ptr<RadioLink> make_ble_link(const QString& address);
