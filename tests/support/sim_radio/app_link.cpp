// TCP and pseudo-terminal links of a simulated radio.
#include "app_link.h"

#include "failure.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTimer>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

using namespace Qt::StringLiterals;

namespace sim_radio {

// Port 0 lets the system pick a free port, which tcp_port() then reports. The pseudo-terminal is
// opened only when asked for, and a failure in open_pty propagates out of this constructor.
AppLink::AppLink(bool with_pty, QObject* parent) : QObject(parent), with_pty_(with_pty)
{
    if (!server_.listen(QHostAddress::LocalHost, 0))
        throw Failure(u"the simulated radio cannot listen on 127.0.0.1: "_s +
                      server_.errorString());
    connect(&server_, &QTcpServer::newConnection, this, [this] { accept_tcp(); });
    if (with_pty_)
        open_pty();
}

AppLink::~AppLink()
{
    // Sockets returned by nextPendingConnection are children of server_, so only the pty's
    // descriptor and helpers need closing here.
    close_pty();
}

void AppLink::accept_tcp()
{
    // Every pending connection is taken in turn, and each one replaces the one before it. With
    // several pending at once, only the last stays current.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        drop_tcp();
        pty_active_ = false; // an app on the pty is replaced too, until it talks again
        // A fresh deframer keeps half a frame from the old app from being read as the start of the
        // new app's first frame.
        deframer_ = meshcore::StreamDeframer(meshcore::TO_RADIO);
        ++generation_;
        client_ = socket;
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read_tcp(socket); });
        // A socket that was already replaced is only deleted here. client_, generation_ and
        // on_state change only when the socket that disconnects is still the current one.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            socket->deleteLater();
            if (client_ == socket) {
                client_ = nullptr;
                ++generation_;
                if (on_state)
                    on_state();
            }
        });
        if (on_connected)
            on_connected();
        if (on_state)
            on_state();
    }
}

void AppLink::read_tcp(QTcpSocket* socket)
{
    const QByteArray bytes = socket->readAll();
    // Bytes from a socket that is no longer current are still read, which drains them, but they
    // are thrown away.
    if (socket == client_)
        take_bytes(bytes);
}

void AppLink::drop_tcp()
{
    // client_ is cleared before the close, so this socket's disconnected handler finds it is not
    // current and does not fire on_state. Callers report the state change themselves.
    QTcpSocket* socket = std::exchange(client_, nullptr);
    if (!socket)
        return;
    ++generation_;
    // Sends what was written, then closes; its disconnected() deletes it.
    socket->disconnectFromHost();
    // When the close finishes at once, the socket is already unconnected, so it is handed to
    // deleteLater here as well.
    if (socket->state() == QAbstractSocket::UnconnectedState)
        socket->deleteLater();
}

void AppLink::take_bytes(const QByteArray& bytes)
{
    deframer_.feed(bytes);
    // A frame handler may close this link: frames still buffered from it are then dropped.
    const int generation = generation_;
    // next() returns an empty array once no complete frame is left in the buffer.
    for (QByteArray frame = deframer_.next(); !frame.isEmpty(); frame = deframer_.next()) {
        if (on_frame)
            on_frame(frame);
        // For example, if on_frame calls close_current, generation_ moves on and the frames still
        // buffered are left unread. The deframer is replaced when the next link starts.
        if (generation != generation_)
            return;
    }
}

void AppLink::write_frame(const QByteArray& frame)
{
    send(meshcore::encode_stream_frame(frame, meshcore::FROM_RADIO));
}

void AppLink::write_raw(const QByteArray& bytes)
{
    send(bytes);
}

void AppLink::send(const QByteArray& bytes)
{
    // TCP takes priority. The pty gets the bytes only after its app has talked; with neither, the
    // bytes are dropped.
    if (client_) {
        client_->write(bytes);
    } else if (pty_active_) {
        // Bytes are queued behind anything not yet written, so a partial write never reorders the
        // output.
        pty_pending_ += bytes;
        flush_pty();
    }
}

void AppLink::close_current()
{
    if (client_) {
        drop_tcp();
    } else if (with_pty_) {
        close_pty();
        open_pty();
    }
    if (on_state)
        on_state();
}

void AppLink::open_pty()
{
    // Non-blocking I/O makes reads and writes return EAGAIN instead of stalling the thread this
    // object runs on. O_NOCTTY keeps the master from becoming a controlling terminal.
    pty_master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (pty_master_ < 0)
        throw Failure(u"the simulated radio cannot open a pseudo-terminal"_s);
    char name[128] = {};
    termios mode{};
    // FD_CLOEXEC keeps the master out of child processes. grantpt and unlockpt must succeed before
    // the slave side can be opened, and ptsname_r gives its path. The first call that fails ends
    // the chain.
    if (fcntl(pty_master_, F_SETFD, FD_CLOEXEC) != 0 || grantpt(pty_master_) != 0 ||
        unlockpt(pty_master_) != 0 || ptsname_r(pty_master_, name, sizeof name) != 0 ||
        tcgetattr(pty_master_, &mode) != 0) {
        close_pty();
        throw Failure(u"the simulated radio cannot set up its pseudo-terminal"_s);
    }
    // Raw bytes both ways: no echo, no line editing, no CR/LF translation.
    cfmakeraw(&mode);
    tcsetattr(pty_master_, TCSANOW, &mode);
    pty_path_ = QString::fromLocal8Bit(name);
    pty_read_ = new QSocketNotifier(pty_master_, QSocketNotifier::Read, this);
    connect(pty_read_, &QSocketNotifier::activated, this, [this] { read_pty(); });
    pty_write_ = new QSocketNotifier(pty_master_, QSocketNotifier::Write, this);
    // The write notifier stays off until a write would block. Otherwise it would fire over and
    // over on a pty that is writable.
    pty_write_->setEnabled(false);
    connect(pty_write_, &QSocketNotifier::activated, this, [this] { flush_pty(); });
    pty_reopen_ = new QTimer(this);
    pty_reopen_->setInterval(20);
    connect(pty_reopen_, &QTimer::timeout, this, [this] { watch_pty_reopen(); });
}

void AppLink::close_pty()
{
    // Later, as this may run inside one of their own signals.
    for (QSocketNotifier* n :
         {std::exchange(pty_read_, nullptr), std::exchange(pty_write_, nullptr)}) {
        if (n) {
            n->setEnabled(false);
            n->deleteLater();
        }
    }
    if (QTimer* t = std::exchange(pty_reopen_, nullptr)) {
        t->stop();
        t->deleteLater();
    }
    // Resetting to -1 lets close_pty run twice, once from close_current and again from the
    // destructor, without closing a descriptor twice.
    if (pty_master_ >= 0)
        ::close(std::exchange(pty_master_, -1));
    // generation_ moves on only when an active pty link ends, so frames buffered from it are
    // dropped.
    if (pty_active_)
        ++generation_;
    pty_active_ = false;
    pty_pending_.clear();
    pty_path_.clear();
}

void AppLink::read_pty()
{
    char buffer[512];
    for (;;) {
        // Reading goes on until EAGAIN, so everything readable is drained in one activation.
        const ssize_t n = ::read(pty_master_, buffer, sizeof buffer);
        if (n > 0) {
            // The first bytes since the port was opened make the pty app the current one.
            if (!pty_active_) {
                drop_tcp();
                pty_active_ = true;
                deframer_ = meshcore::StreamDeframer(meshcore::TO_RADIO);
                ++generation_;
                if (on_connected)
                    on_connected();
                if (on_state)
                    on_state();
            }
            const int generation = generation_;
            take_bytes(QByteArray(buffer, qsizetype(n)));
            // A frame handler may have switched the link, or closed the pty and left it closed if
            // reopening threw. Reading the old descriptor then stops.
            if (generation != generation_ || pty_master_ < 0)
                return;
            continue;
        }
        // A read interrupted by a signal is simply retried.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO: the app closed the port. The master then stays readable, so watch with a timer
        // for the next opening instead.
        pty_read_->setEnabled(false);
        pty_write_->setEnabled(false);
        pty_pending_.clear();
        pty_reopen_->start();
        if (pty_active_) {
            pty_active_ = false;
            ++generation_;
            if (on_state)
                on_state();
        }
        return;
    }
}

void AppLink::watch_pty_reopen()
{
    // The poll has a zero timeout. POLLHUP stays set while no app holds the slave side open; once
    // it clears, reading resumes. The link becomes active only when bytes actually arrive.
    pollfd p{pty_master_, POLLIN, 0};
    if (::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP)) {
        pty_reopen_->stop();
        pty_read_->setEnabled(true);
    }
}

void AppLink::flush_pty()
{
    // Writing continues until the buffer is empty or the next write would block.
    while (!pty_pending_.isEmpty()) {
        const ssize_t n =
            ::write(pty_master_, pty_pending_.constData(), size_t(pty_pending_.size()));
        if (n > 0) {
            pty_pending_.remove(0, qsizetype(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pty_write_->setEnabled(true);
            return;
        }
        // Any other error discards the rest of the buffer, which also ends the loop.
        pty_pending_.clear(); // the port was closed under us
    }
    // Nothing is left to write, so the write notifier is switched off until a write blocks again.
    pty_write_->setEnabled(false);
}

} // namespace sim_radio
