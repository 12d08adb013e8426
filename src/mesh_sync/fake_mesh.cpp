// The file bus: one-write appends, and a tail thread that hands on whole new lines.
#include "fake_mesh.h"

#include "debug_log.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QString errno_text(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}

} // namespace

QStringList split_wire_lines(const QString& text)
{
    // Empty pieces are dropped, so CR LF needs no case of its own.
    QStringList lines;
    qsizetype begin = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != u'\n' && text[i] != u'\r')
            continue;
        const QStringView line = QStringView(text).mid(begin, i - begin).trimmed();
        if (!line.isEmpty())
            lines.append(line.toString());
        begin = i + 1;
    }
    return lines;
}

BusLines split_bus_lines(QByteArrayView bytes)
{
    qsizetype end = bytes.size();
    while (end > 0 && bytes[end - 1] != '\n' && bytes[end - 1] != '\r')
        --end;
    // Line ends are single bytes that never occur inside a UTF-8 sequence, so cutting there
    // never splits a character.
    return {split_wire_lines(QString::fromUtf8(bytes.first(end))), end};
}

FakeMesh::FakeMesh(QString path, double poll_seconds)
    : path_(std::move(path)), poll_(poll_seconds)
{
}

FakeMesh::~FakeMesh()
{
    _stop_and_join();
}

void FakeMesh::start()
{
    _stop_and_join();
    const QByteArray native = QFile::encodeName(path_);
    const int fd = ::open(native.constData(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        throw Failure(u"Cannot open bus file %1: %2"_s.arg(QDir::toNativeSeparators(path_),
                                                            errno_text(errno)));
    }
    struct stat info {};
    const int rc = ::fstat(fd, &info);
    const int error = errno;
    ::close(fd);
    if (rc != 0) {
        throw Failure(u"Cannot read bus file %1: %2"_s.arg(QDir::toNativeSeparators(path_),
                                                            errno_text(error)));
    }
    offset_ = info.st_size;
    file_device_ = info.st_dev;
    file_inode_ = info.st_ino;
    stopping_ = false;
    thread_ = std::thread(&FakeMesh::_tail, this);
}

void FakeMesh::send(const QString& line)
{
    const QString error = append_whole_line(path_, line.toUtf8() + '\n');
    if (!error.isEmpty()) {
        throw Failure(u"Cannot append to bus file %1: %2"_s.arg(QDir::toNativeSeparators(path_),
                                                                 error));
    }
}

void FakeMesh::stop()
{
    {
        // Set under the lock so the tail cannot miss the wake-up between its check and its wait.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
}

void FakeMesh::_stop_and_join()
{
    stop();
    if (thread_.joinable())
        thread_.join();
}

void FakeMesh::_tail()
{
    while (!stopping_) {
        _poll();
        ++polls_;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, poll_, [this] { return stopping_.load(); });
    }
}

void FakeMesh::_poll()
{
    QStringList lines;
    try {
        lines = _read_new_lines();
    } catch (...) {
        return;
    }
    for (const QString& line : std::as_const(lines)) {
        if (stopping_ || !on_receive)
            return;
        try {
            on_receive(line);
        } catch (...) {
            // The offset is already past these lines: a consumer's failure on one line must
            // not cost the lines after it.
        }
    }
}

QStringList FakeMesh::_read_new_lines()
{
    const QByteArray native = QFile::encodeName(path_);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return {};
    // A bus file that shrank, or was replaced by another file, is read again from its start.
    if (quint64(info.st_dev) != file_device_ || quint64(info.st_ino) != file_inode_
        || info.st_size < offset_) {
        offset_ = 0;
        file_device_ = info.st_dev;
        file_inode_ = info.st_ino;
    }
    if (info.st_size <= offset_)
        return {};
    QByteArray data(qsizetype(info.st_size - offset_), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::pread(fd, data.data() + got, size_t(data.size() - got), offset_ + got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return {};
        if (n == 0)
            break;
        got += n;
    }
    const BusLines bus = split_bus_lines(QByteArrayView(data).first(got));
    offset_ += bus.consumed;
    return bus.lines;
}
