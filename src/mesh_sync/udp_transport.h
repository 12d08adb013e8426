// UDPBroadcastTransport: sync lines as UDP broadcast datagrams on one port, with an optional tag.
#pragma once

#include "transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class UDPBroadcastTransport final : public Transport {
public:
    // Ends the tag in front of a line.
    static constexpr char16_t SEP = u'\x1F';
    static constexpr qint64 DEFAULT_PORT = 4000;
    // The most an IPv4 UDP datagram carries (65,535 less the IP and UDP headers).
    static constexpr qsizetype MAX_DATAGRAM = 65507;

    // port: a whole number as text, else 4000. address: empty gives 255.255.255.255.
    explicit UDPBroadcastTransport(const QString& port = {}, const QString& address = {},
                                   const QString& tag = {});
    // Stops the receiver and waits for it (at most about one receive time-out).
    ~UDPBroadcastTransport() override;
    UDPBroadcastTransport(const UDPBroadcastTransport&) = delete;
    UDPBroadcastTransport& operator=(const UDPBroadcastTransport&) = delete;

    // Binds the port and starts the receive thread. Throws Failure.
    void start() override;
    // One datagram; a failure goes to the debug log only. Before start it does nothing.
    void send(const QString& line) override;
    // Signals the receiver to end and closes the send socket; does not wait.
    void stop() override;

    // The longest datagram taken whole, MAX_DATAGRAM unless set lower before start; a longer
    // one is dropped, never handed on cut.
    void set_max_datagram(qsizetype bytes) { max_datagram_ = bytes; }

    qint64 port() const { return port_; }
    const QString& address() const { return address_; }
    const QString& tag() const { return tag_; }

private:
    void _receive(int fd);
    void _hand_on(const QStringList& lines);
    void _stop_and_join();

    qint64 port_;
    QString address_;
    QString tag_;
    qsizetype max_datagram_ = MAX_DATAGRAM;

    bool started_ = false;
    int send_fd_ = -1;
    quint32 destination_ = 0; // IPv4, network byte order

    std::mutex mutex_;
    std::condition_variable wake_;
    int receive_fd_ = -1; // guarded by mutex_: the receiver closes it, stop() may shut it down
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

// The datagram that carries line under tag: [tag SEP] line LF, UTF-8.
QByteArray udp_datagram(const QString& line, const QString& tag);

// The lines a received datagram holds for a station with this tag, tag prefixes removed; none
// when the datagram is not valid UTF-8 (a cut or foreign one).
QStringList udp_datagram_lines(QByteArrayView datagram, const QString& tag);

// One datagram read from a UDP socket into buffer: its size, or -1 with errno set when none was
// read (time-out, error, shut down). cut: it was longer than the buffer and its end is lost.
struct DatagramRead {
    qsizetype size = -1;
    bool cut = false;
};
DatagramRead receive_datagram(int fd, char* buffer, size_t capacity);
