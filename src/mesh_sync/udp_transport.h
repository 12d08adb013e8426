// UDPBroadcastTransport: sync lines as UDP broadcast datagrams on one port, with an optional tag.
#pragma once

#include "transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

class QUdpSocket;

class UDPBroadcastTransport final : public Transport {
public:
    // Ends the tag in front of a line.
    static constexpr char16_t SEP = u'\x1F';
    static constexpr qint64 DEFAULT_PORT = 4000;
    // The most an IPv4 UDP datagram carries (65,535 less the IP and UDP headers).
    static constexpr qsizetype MAX_DATAGRAM = 65507;
    // How long the receive socket may keep failing, and fail to be opened again, before the
    // link counts as lost; a shorter trouble is only logged.
    static constexpr int LOST_AFTER_MS = 10000;

    // port: a whole number as text, else 4000. address: empty gives 255.255.255.255.
    explicit UDPBroadcastTransport(const QString& port = {}, const QString& address = {},
                                   const QString& tag = {});
    // Stops the receiver and waits for it (at most about one receive wait).
    ~UDPBroadcastTransport() override;
    UDPBroadcastTransport(const UDPBroadcastTransport&) = delete;
    UDPBroadcastTransport& operator=(const UDPBroadcastTransport&) = delete;

    // Binds the port and starts the receive thread; returns once the sockets are open, or at
    // once when stop() is called meanwhile. Throws Failure.
    void start() override;
    // One datagram; a failure goes to the debug log only. Before start it does nothing.
    void send(const QString& line) override;
    // Tells the receiver to end; later sends fail. Does not wait.
    void stop() override;

    // The longest datagram taken whole, MAX_DATAGRAM unless set lower before start; a longer
    // one is dropped, never handed on cut.
    void set_max_datagram(qsizetype bytes) { max_datagram_ = bytes; }

    qint64 port() const { return port_; }
    const QString& address() const { return address_; }
    const QString& tag() const { return tag_; }

private:
    enum class Opening { pending, open, failed };

    void receive(quint64 run);
    // Reads every datagram waiting on the socket; false when none could be read.
    bool read_waiting(QUdpSocket& socket, QByteArray& buffer, qsizetype limit, quint64 run);
    void hand_on(const QStringList& lines, quint64 run);
    void report_lost(const QString& reason, quint64 run);
    // Pauses the receive thread for one receive wait, or until stop().
    void pause(quint64 run);
    bool stopped(quint64 run) const { return stops_.load() != run; }
    quint64 signal_stop();
    void join();

    const qint64 port_;
    QString address_;
    QString tag_;
    std::atomic<qsizetype> max_datagram_{MAX_DATAGRAM};

    // Every stop() counts here; a run began at one count and ends when the count moves on, so
    // a stop() while start() runs is never lost.
    std::atomic<quint64> stops_{0};
    // The count the current run began at.
    std::atomic<quint64> run_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> lost_reported_{false};

    std::mutex mutex_;
    std::condition_variable wake_;
    Opening opening_ = Opening::pending; // guarded by mutex_
    QString opening_error_;              // guarded by mutex_

    // The send socket is made, bound and closed on the receive thread, which has no event
    // loop, so it never gets socket notifiers and can be written from any thread under the lock.
    std::mutex send_mutex_;
    std::unique_ptr<QUdpSocket> send_socket_; // guarded by send_mutex_
    quint32 destination_ = 0;                 // guarded by send_mutex_; IPv4, host byte order

    std::thread thread_; // only start() and the destructor touch it
};

// The datagram that carries line under tag: [tag SEP] line LF, UTF-8.
QByteArray udp_datagram(const QString& line, const QString& tag);

// The lines a received datagram holds for a station with this tag, tag prefixes removed; none
// when the datagram is not valid UTF-8 (a cut or foreign one).
QStringList udp_datagram_lines(QByteArrayView datagram, const QString& tag);

// The next datagram waiting on a bound socket, read into buffer: its size, or -1 when none was
// read. cut: it was longer than capacity and its end is lost.
struct DatagramRead {
    qsizetype size = -1;
    bool cut = false;
};
DatagramRead receive_datagram(QUdpSocket& socket, char* buffer, qsizetype capacity);
