// The UDP broadcast transport over Qt sockets: a receive thread that owns both sockets.
#include "udp_transport.h"

#include "debug_log.h"
#include "failure.h"
#include "fake_mesh.h" // split_wire_lines

#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>

#include <algorithm>
#include <chrono>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// One wait for a datagram; also how long the destructor may wait after stop().
constexpr int RECEIVE_WAIT_MS = 250;

qint64 parse_port(const QString& text)
{
    bool ok = false;
    const qint64 port = text.trimmed().toLongLong(&ok);
    return ok ? port : UDPBroadcastTransport::DEFAULT_PORT;
}

// Four decimal numbers from 0 to 255 joined by dots, without leading zeros; no short forms.
std::optional<quint32> parse_ipv4(const QString& text)
{
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    quint32 address = 0;
    for (const QString& part : parts) {
        if (part.isEmpty() || part.size() > 3 || (part.size() > 1 && part.front() == u'0'))
            return std::nullopt;
        if (!std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return std::nullopt;
        const uint number = part.toUInt();
        if (number > 255)
            return std::nullopt;
        address = (address << 8) | number;
    }
    return address;
}

// Shares the port with every other station on this computer.
bool bind_receiver(QUdpSocket& socket, qint64 port)
{
    socket.abort();
    return socket.bind(QHostAddress::AnyIPv4, quint16(port),
                       QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

} // namespace

QByteArray udp_datagram(const QString& line, const QString& tag)
{
    const QString prefix = tag.isEmpty() ? QString() : tag + QChar(UDPBroadcastTransport::SEP);
    return (prefix + line + u'\n').toUtf8();
}

QStringList udp_datagram_lines(QByteArrayView datagram, const QString& tag)
{
    const QChar sep(UDPBroadcastTransport::SEP);
    const QString prefix = tag + sep;
    QStringList lines;
    if (!datagram.isValidUtf8())
        return lines;
    const QStringList pieces = split_wire_lines(QString::fromUtf8(datagram));
    for (QString line : pieces) {
        if (!tag.isEmpty()) {
            if (!line.startsWith(prefix))
                continue;
            line.remove(0, prefix.size());
        } else if (const qsizetype at = line.indexOf(sep); at >= 0) {
            line.remove(0, at + 1);
        }
        if (!line.isEmpty())
            lines.append(line);
    }
    return lines;
}

DatagramRead receive_datagram(QUdpSocket& socket, char* buffer, qsizetype capacity)
{
    // The size still waiting is the datagram's whole size, also when it is longer than buffer.
    const qint64 waiting = socket.pendingDatagramSize();
    const qint64 n = socket.readDatagram(buffer, capacity);
    if (n < 0)
        return {};
    return {qsizetype(n), waiting > n};
}

UDPBroadcastTransport::UDPBroadcastTransport(const QString& port, const QString& address,
                                             const QString& tag)
    : port_(parse_port(port)), address_(address.trimmed()), tag_(tag.trimmed())
{
    if (address_.isEmpty())
        address_ = u"255.255.255.255"_s;
}

UDPBroadcastTransport::~UDPBroadcastTransport()
{
    signal_stop();
    join();
}

void UDPBroadcastTransport::start()
{
    const quint64 run = signal_stop(); // ends a receiver still running from an earlier start
    join();
    if (port_ < 1 || port_ > 65535)
        throw Failure(u"Cannot bind UDP port %1: the port must be from 1 to 65535"_s.arg(port_));
    const std::optional<quint32> destination = parse_ipv4(address_);
    if (!destination)
        throw Failure(u"Cannot send to UDP address %1: not an IPv4 address"_s.arg(address_));
    {
        const std::lock_guard lock(send_mutex_);
        destination_ = *destination;
    }
    {
        const std::lock_guard lock(mutex_);
        opening_ = Opening::pending;
        opening_error_.clear();
    }
    run_ = run;
    lost_reported_ = false;
    thread_ = std::thread(&UDPBroadcastTransport::receive, this, run);

    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this, run] { return opening_ != Opening::pending || stopped(run); });
    if (opening_ == Opening::failed) {
        const QString error = opening_error_;
        lock.unlock();
        join();
        throw Failure(error);
    }
    if (stopped(run))
        return; // stop() came while starting; the receiver ends by itself
    lock.unlock();
    started_ = true;
    dlog(u"[NET] UDP broadcast on %1:%2 tag='%3'"_s.arg(address_, QString::number(port_), tag_));
}

void UDPBroadcastTransport::send(const QString& line)
{
    if (!started_)
        return;
    const QByteArray datagram = udp_datagram(line, tag_);
    QString error;
    {
        const std::lock_guard lock(send_mutex_);
        if (stopped(run_.load())) {
            error = u"the transport is stopped"_s;
        } else if (!send_socket_) {
            error = u"the link is lost"_s;
        } else {
            const qint64 sent =
                send_socket_->writeDatagram(datagram, QHostAddress(destination_), quint16(port_));
            if (sent < 0)
                error = send_socket_->errorString();
            else if (sent != datagram.size())
                error = u"only %1 of %2 bytes sent"_s.arg(sent).arg(datagram.size());
        }
    }
    if (!error.isEmpty())
        dlog("[NET] send failed:", error);
}

void UDPBroadcastTransport::stop()
{
    signal_stop();
}

quint64 UDPBroadcastTransport::signal_stop()
{
    quint64 count = 0;
    {
        // Counted under the lock so no wait on wake_ can miss it between its check and its wait.
        const std::lock_guard lock(mutex_);
        count = ++stops_;
    }
    wake_.notify_all();
    return count;
}

void UDPBroadcastTransport::join()
{
    if (thread_.joinable())
        thread_.join();
}

void UDPBroadcastTransport::pause(quint64 run)
{
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, std::chrono::milliseconds(RECEIVE_WAIT_MS),
                   [this, run] { return stopped(run); });
}

void UDPBroadcastTransport::receive(quint64 run)
{
    // Both sockets live on this thread, which runs no event loop: Qt gives them no notifiers,
    // and the blocking waits below are all the receiver needs.
    QUdpSocket receiver;
    auto sender = std::make_unique<QUdpSocket>();
    QString error;
    if (!bind_receiver(receiver, port_))
        error = u"Cannot bind UDP port %1: %2"_s.arg(port_).arg(receiver.errorString());
    else if (!sender->bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress))
        error = u"Cannot open UDP socket: %1"_s.arg(sender->errorString());
    if (error.isEmpty()) {
        const std::lock_guard lock(send_mutex_);
        send_socket_ = std::move(sender);
    }
    {
        const std::lock_guard lock(mutex_);
        opening_ = error.isEmpty() ? Opening::open : Opening::failed;
        opening_error_ = error;
    }
    wake_.notify_all();
    if (!error.isEmpty())
        return;

    const qsizetype limit = std::clamp<qsizetype>(max_datagram_.load(), 1, MAX_DATAGRAM);
    // One byte more than a datagram taken whole may have: one that fills it was cut, even where
    // the system would not say so.
    QByteArray buffer(limit + 1, Qt::Uninitialized);
    // Since when the socket has failed without a datagram or a quiet wait in between.
    QElapsedTimer failing;
    while (!stopped(run)) {
        QString trouble;
        if (receiver.state() != QAbstractSocket::BoundState && !bind_receiver(receiver, port_)) {
            trouble = u"cannot bind the port again: %1"_s.arg(receiver.errorString());
        } else if (receiver.waitForReadyRead(RECEIVE_WAIT_MS)) {
            if (read_waiting(receiver, buffer, limit, run)) {
                failing.invalidate();
                continue;
            }
            trouble =
                u"the socket is ready but gives no datagram: %1"_s.arg(receiver.errorString());
        } else if (receiver.state() == QAbstractSocket::BoundState) {
            failing.invalidate(); // a quiet wait
            continue;
        } else {
            // Qt closes a socket whose wait failed with anything but a time-out.
            trouble = receiver.errorString();
        }
        if (stopped(run))
            break;
        if (!failing.isValid()) {
            failing.start();
            dlog("[NET] receive failed:", trouble);
        } else if (failing.hasExpired(LOST_AFTER_MS)) {
            report_lost(u"UDP port %1: %2"_s.arg(port_).arg(trouble), run);
            break;
        }
        pause(run);
    }
    receiver.close();
    const std::lock_guard lock(send_mutex_);
    send_socket_.reset();
}

bool UDPBroadcastTransport::read_waiting(QUdpSocket& socket, QByteArray& buffer, qsizetype limit,
                                         quint64 run)
{
    bool read_any = false;
    while (!stopped(run) && socket.hasPendingDatagrams()) {
        const DatagramRead got = receive_datagram(socket, buffer.data(), buffer.size());
        if (got.size < 0)
            break;
        read_any = true;
        try {
            const QByteArrayView datagram(buffer.constData(), got.size);
            if (got.cut || got.size > limit) {
                dlog("[NET] dropped a datagram longer than", limit,
                     "bytes:", clip_for_log(QString::fromUtf8(datagram)));
            } else if (!datagram.isValidUtf8()) {
                dlog("[NET] dropped a datagram that is not UTF-8:",
                     clip_for_log(QString::fromUtf8(datagram)));
            } else {
                hand_on(udp_datagram_lines(datagram, tag_), run);
            }
        } catch (...) {
        }
    }
    return read_any;
}

void UDPBroadcastTransport::hand_on(const QStringList& lines, quint64 run)
{
    for (const QString& line : lines) {
        if (stopped(run) || !on_receive)
            break;
        try {
            on_receive(line);
        } catch (...) {
            // One line's failure in the consumer must not cost the others.
        }
    }
}

void UDPBroadcastTransport::report_lost(const QString& reason, quint64 run)
{
    if (stopped(run) || lost_reported_.exchange(true))
        return;
    dlog("[NET] link lost:", reason);
    if (!on_lost)
        return;
    try {
        on_lost(reason);
    } catch (...) {
        // The owner's trouble; the receiver ends all the same.
    }
}
