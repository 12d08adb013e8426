// The UDP broadcast transport over native IPv4 sockets: a send socket and a receive thread.
#include "udp_transport.h"

#include "debug_log.h"
#include "fake_mesh.h" // split_wire_lines
#include "failure.h"

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int RECEIVE_TIMEOUT_MS = 500;

QString errno_text(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

qint64 parse_port(const QString& text)
{
    bool ok = false;
    const qint64 port = text.trimmed().toLongLong(&ok);
    return ok ? port : UDPBroadcastTransport::DEFAULT_PORT;
}

void set_option(int fd, int option, const void* value, socklen_t size)
{
    if (::setsockopt(fd, SOL_SOCKET, option, value, size) != 0)
        throw Failure(u"Cannot set up UDP socket: %1"_s.arg(errno_text(errno)));
}

// An IPv4 UDP socket with broadcast allowed, closed on exec. Throws Failure.
int open_broadcast_socket()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        throw Failure(u"Cannot open UDP socket: %1"_s.arg(errno_text(errno)));
    try {
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
        const int on = 1;
        set_option(fd, SO_BROADCAST, &on, sizeof on);
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
}

// The receive socket: shares the port with every other station on this computer, waits at most
// RECEIVE_TIMEOUT_MS per receive. Throws Failure.
int open_receive_socket(qint64 port)
{
    const int fd = open_broadcast_socket();
    try {
        const int on = 1;
        set_option(fd, SO_REUSEADDR, &on, sizeof on);
#ifdef SO_REUSEPORT
        // Lets this socket share the port with programs that ask only for port reuse.
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
#endif
        const timeval timeout{0, RECEIVE_TIMEOUT_MS * 1000};
        set_option(fd, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_port = htons(quint16(port));
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0)
            throw Failure(u"Cannot bind UDP port %1: %2"_s.arg(port).arg(errno_text(errno)));
    } catch (...) {
        ::close(fd);
        throw;
    }
    return fd;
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

DatagramRead receive_datagram(int fd, char* buffer, size_t capacity)
{
    iovec part{buffer, capacity};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(fd, &message, 0);
    if (n < 0)
        return {};
    return {qsizetype(n), (message.msg_flags & MSG_TRUNC) != 0};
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
    _stop_and_join();
}

void UDPBroadcastTransport::start()
{
    _stop_and_join();
    if (port_ < 1 || port_ > 65535)
        throw Failure(u"Cannot bind UDP port %1: the port must be from 1 to 65535"_s.arg(port_));
    in_addr destination{};
    if (::inet_pton(AF_INET, address_.toLatin1().constData(), &destination) != 1)
        throw Failure(u"Cannot send to UDP address %1: not an IPv4 address"_s.arg(address_));

    const int receive_fd = open_receive_socket(port_);
    int send_fd = -1;
    try {
        send_fd = open_broadcast_socket();
    } catch (...) {
        ::close(receive_fd);
        throw;
    }
    destination_ = destination.s_addr;
    send_fd_ = send_fd;
    receive_fd_ = receive_fd;
    stopping_ = false;
    thread_ = std::thread(&UDPBroadcastTransport::_receive, this, receive_fd);
    started_ = true;
    _dlog(u"[NET] UDP broadcast on %1:%2 tag='%3'"_s.arg(address_, QString::number(port_), tag_));
}

void UDPBroadcastTransport::send(const QString& line)
{
    if (!started_)
        return;
    const QByteArray datagram = udp_datagram(line, tag_);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(port_));
    to.sin_addr.s_addr = destination_;
    // After stop the socket is closed; that is reported like any other failed send.
    int error = EBADF;
    if (send_fd_ >= 0) {
        const ssize_t sent =
            ::sendto(send_fd_, datagram.constData(), size_t(datagram.size()), MSG_DONTWAIT,
                     reinterpret_cast<const sockaddr*>(&to), sizeof to);
        error = sent < 0 ? errno : 0;
    }
    if (error != 0)
        _dlog("[NET] send failed:", errno_text(error));
}

void UDPBroadcastTransport::stop()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        // Wakes a receiver blocked in recv at once (on Linux); otherwise its time-out does.
        // Only the receiver closes the descriptor, so it cannot be reused under its feet.
        if (receive_fd_ >= 0)
            ::shutdown(receive_fd_, SHUT_RDWR);
    }
    wake_.notify_all();
    if (send_fd_ >= 0) {
        ::close(send_fd_);
        send_fd_ = -1;
    }
}

void UDPBroadcastTransport::_stop_and_join()
{
    stop();
    if (thread_.joinable())
        thread_.join();
}

void UDPBroadcastTransport::_receive(int fd)
{
    const qsizetype limit = std::clamp<qsizetype>(max_datagram_, 1, MAX_DATAGRAM);
    // One byte more than a datagram taken whole may have: one that fills it was cut, even where
    // the system would not say so.
    std::vector<char> buffer(size_t(limit) + 1);
    while (!stopping_) {
        const DatagramRead got = receive_datagram(fd, buffer.data(), buffer.size());
        if (stopping_)
            break;
        if (got.size < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // An error that recv would repeat at once: pause like a time-out.
                std::unique_lock lock(mutex_);
                wake_.wait_for(lock, std::chrono::milliseconds(RECEIVE_TIMEOUT_MS),
                               [this] { return stopping_.load(); });
            }
            continue;
        }
        try {
            const QByteArrayView datagram(buffer.data(), got.size);
            if (got.cut || got.size > limit) {
                _dlog("[NET] dropped a datagram longer than", limit,
                      "bytes:", clip_for_log(QString::fromUtf8(datagram)));
            } else if (!datagram.isValidUtf8()) {
                _dlog("[NET] dropped a datagram that is not UTF-8:",
                      clip_for_log(QString::fromUtf8(datagram)));
            } else {
                _hand_on(udp_datagram_lines(datagram, tag_));
            }
        } catch (...) {
        }
    }
    const std::lock_guard lock(mutex_);
    ::close(fd);
    receive_fd_ = -1;
}

void UDPBroadcastTransport::_hand_on(const QStringList& lines)
{
    for (const QString& line : lines) {
        if (stopping_ || !on_receive)
            break;
        try {
            on_receive(line);
        } catch (...) {
            // One line's failure in the consumer must not cost the others.
        }
    }
}
