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

    qint64 port() const { return port_; }
    const QString& address() const { return address_; }
    const QString& tag() const { return tag_; }

private:
    void _receive(int fd);
    void _stop_and_join();

    qint64 port_;
    QString address_;
    QString tag_;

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

// The lines a received datagram holds for a station with this tag, tag prefixes removed.
QStringList udp_datagram_lines(QByteArrayView datagram, const QString& tag);
