// The file bus: one-write appends, and a tail thread that hands on whole new lines.
#include "fake_mesh.h"

#include "debug_log.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Bytes read from the bus per read call; whatever the file holds, a poll needs no more memory.
constexpr qint64 READ_CHUNK = 64 * 1024;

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
    reader_.reset();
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
        try {
            _poll();
        } catch (...) {
            // Out of memory at worst; the next poll goes on from where this one stopped.
        }
        ++polls_;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, poll_, [this] { return stopping_.load(); });
    }
}

void FakeMesh::_poll()
{
    const QByteArray native = QFile::encodeName(path_);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return;
    // A bus file that shrank, or was replaced by another file, is read again from its start.
    if (quint64(info.st_dev) != file_device_ || quint64(info.st_ino) != file_inode_
        || info.st_size < offset_) {
        offset_ = 0;
        file_device_ = info.st_dev;
        file_inode_ = info.st_ino;
        reader_.reset();
    }
    if (info.st_size <= offset_) {
        reader_.idle();
        return;
    }
    // Up to the size seen now, one chunk at a time, each handed on before the next is read: the
    // memory a poll takes stays the same however much was appended.
    if (chunk_.isEmpty())
        chunk_.resize(READ_CHUNK);
    while (offset_ < info.st_size && !stopping_) {
        const size_t want = size_t(std::min<qint64>(READ_CHUNK, info.st_size - offset_));
        const ssize_t n = ::pread(fd, chunk_.data(), want, offset_);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // tried again next poll, from where this one stopped
        offset_ += n;
        _hand_on(reader_.feed(QByteArrayView(chunk_).first(n)));
    }
}

void FakeMesh::_hand_on(const BusLineReader::Output& read)
{
    for (const QString& note : read.notes)
        _dlog(note);
    for (const QString& line : read.lines) {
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
