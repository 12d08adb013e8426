// Whole-file replacement through a temporary file, fsync and one atomic rename.
#include "atomic_write.h"

#include "failure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <cerrno>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// Letters of the random part of a unique temporary name; its length is fixed so that
// only names this code made are ever taken for stale temporaries.
constexpr int RANDOM_LEN = 12;

#ifdef _WIN32
// Paths reach the Windows calls as UTF-8 and are widened there, so no character is lost.
QByteArray path_bytes(const QString& path)
{
    return QDir::toNativeSeparators(path).toUtf8();
}
std::wstring wide(const QByteArray& utf8)
{
    return QString::fromUtf8(utf8).toStdWString();
}
#else
QByteArray path_bytes(const QString& path)
{
    return QFile::encodeName(path);
}
#endif

QString random_part()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    s.reserve(RANDOM_LEN);
    for (int i = 0; i < RANDOM_LEN; ++i)
        s.append(
            QLatin1Char(letters[QRandomGenerator::system()->bounded(int(sizeof letters) - 1)]));
    return s;
}

QString reason(int err)
{
    return qt_error_string(err);
}

[[noreturn]] void fail(const QString& what, const QString& target, int err)
{
    throw Failure(QStringLiteral("Could not %1 %2: %3")
                      .arg(what, QDir::toNativeSeparators(target), reason(err)));
}

// Removes "<name>.<random>.tmp" files that an earlier save of this target left when it was
// killed between creating and renaming its temporary file. A younger one may be another
// process's save in progress, so only those untouched for STALE_AFTER_SECONDS go. Best effort.
void remove_stale_temps(const QString& dir, const QString& name, FileOps& ops)
{
    const QRegularExpression pattern(QStringLiteral("^%1\\.[a-z0-9]{%2}\\.tmp$")
                                         .arg(QRegularExpression::escape(name))
                                         .arg(RANDOM_LEN));
    const QDateTime cutoff = QDateTime::currentDateTimeUtc().addSecs(-STALE_AFTER_SECONDS);
    const QFileInfoList candidates = QDir(dir).entryInfoList(
        {name + QStringLiteral(".*.tmp")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QFileInfo& candidate : candidates) {
        if (pattern.match(candidate.fileName()).hasMatch() &&
            candidate.lastModified().toUTC() < cutoff)
            ops.unlink(path_bytes(candidate.absoluteFilePath()));
    }
}

} // namespace

// The few calls that differ per system; FileOps below is written once on top of them.
namespace sys {
#ifdef _WIN32
constexpr int EXCLUSIVE = _O_EXCL;
constexpr int TRUNCATE = _O_TRUNC;

int open_for_write(const QByteArray& path, int mode)
{
    return _wopen(wide(path).c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | mode,
                  _S_IREAD | _S_IWRITE);
}

// Writes up to 1 GiB at a time (the call takes an unsigned int count).
qint64 write_some(int fd, const char* data, qint64 size)
{
    return _write(fd, data, unsigned(qMin<qint64>(size, 1 << 30)));
}

int sync_fd(int fd)
{
    return _commit(fd) == 0 ? 0 : errno;
}

int close_fd(int fd)
{
    return _close(fd) == 0 ? 0 : errno;
}

int errno_of_last_error()
{
    const DWORD e = GetLastError();
    return e == ERROR_ACCESS_DENIED ? EACCES : e == ERROR_DISK_FULL ? ENOSPC : EIO;
}

// Replaces the target in one step and returns only once the move is on disk.
int rename_over(const QByteArray& from, const QByteArray& to)
{
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? 0
               : errno_of_last_error();
}

// Folder entries are made durable by MOVEFILE_WRITE_THROUGH; there is nothing to sync.
int sync_dir(const QByteArray&)
{
    return 0;
}

int remove_file(const QByteArray& path)
{
    return DeleteFileW(wide(path).c_str()) ? 0 : errno_of_last_error();
}
#else
constexpr int EXCLUSIVE = O_EXCL;
constexpr int TRUNCATE = O_TRUNC;

int open_for_write(const QByteArray& path, int mode)
{
    return ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC | mode, 0666);
}

qint64 write_some(int fd, const char* data, qint64 size)
{
    return ::write(fd, data, size_t(size));
}

int sync_fd(int fd)
{
#ifdef __APPLE__
    // Plain fsync on macOS does not flush the drive's cache; F_FULLFSYNC does. Some file
    // systems refuse it, and then fsync is the best there is.
    if (::fcntl(fd, F_FULLFSYNC) == 0)
        return 0;
#endif
    int r;
    do {
        r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
}

// Not retried on EINTR: the descriptor is released either way on Linux and macOS.
int close_fd(int fd)
{
    return ::close(fd) == 0 ? 0 : errno;
}

int rename_over(const QByteArray& from, const QByteArray& to)
{
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}

int sync_dir(const QByteArray& dir)
{
    int fd;
    do {
        fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return errno;
    const int r = sync_fd(fd);
    ::close(fd);
    // EINVAL: this file system does not sync folders; the rename is as durable as it gets.
    return r == EINVAL ? 0 : r;
}

int remove_file(const QByteArray& path)
{
    return ::unlink(path.constData()) == 0 ? 0 : errno;
}
#endif

int create(const QByteArray& path, int mode)
{
    int fd;
    do {
        fd = open_for_write(path, mode);
    } while (fd < 0 && errno == EINTR);
    return fd >= 0 ? fd : -errno;
}
} // namespace sys

int FileOps::create_exclusive(const QByteArray& path)
{
    return sys::create(path, sys::EXCLUSIVE);
}

int FileOps::create_truncate(const QByteArray& path)
{
    return sys::create(path, sys::TRUNCATE);
}

int FileOps::write_all(int fd, const char* data, qint64 size)
{
    while (size > 0) {
        const qint64 n = sys::write_some(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (n == 0)
            return EIO;
        data += n;
        size -= n;
    }
    return 0;
}

int FileOps::fsync(int fd)
{
    return sys::sync_fd(fd);
}

int FileOps::close(int fd)
{
    return sys::close_fd(fd);
}

int FileOps::rename(const QByteArray& from, const QByteArray& to)
{
    return sys::rename_over(from, to);
}

int FileOps::fsync_dir(const QByteArray& dir)
{
    return sys::sync_dir(dir);
}

int FileOps::unlink(const QByteArray& path)
{
    return sys::remove_file(path);
}

FileOps& real_file_ops()
{
    static FileOps ops;
    return ops;
}

void atomic_write(const QString& target, const QByteArray& data, TempName temp, FileOps& ops)
{
    const QFileInfo info(target);
    const QString abs_target = info.absoluteFilePath();
    const QString dir = info.absolutePath();
    const QString name = info.fileName();

    remove_stale_temps(dir, name, ops);

    QString temp_path;
    int fd = -1;
    if (temp == TempName::Fixed) {
        temp_path = abs_target + QStringLiteral(".tmp");
        fd = ops.create_truncate(path_bytes(temp_path));
    } else {
        // A clash with an existing name is not an error: draw another name.
        for (int attempt = 0; attempt < 16; ++attempt) {
            temp_path = dir + QLatin1Char('/') + name + QLatin1Char('.') + random_part() +
                        QStringLiteral(".tmp");
            fd = ops.create_exclusive(path_bytes(temp_path));
            if (fd != -EEXIST)
                break;
        }
    }
    if (fd < 0)
        fail(QStringLiteral("write"), abs_target, -fd);

    const QByteArray temp_bytes = path_bytes(temp_path);
    auto discard = [&](const QString& what, int err) {
        ops.unlink(temp_bytes);
        fail(what, abs_target, err);
    };

    int err = ops.write_all(fd, data.constData(), data.size());
    if (err == 0)
        err = ops.fsync(fd);
    if (err != 0) {
        ops.close(fd);
        discard(QStringLiteral("write"), err);
    }
    err = ops.close(fd);
    if (err != 0)
        discard(QStringLiteral("write"), err);
    err = ops.rename(temp_bytes, path_bytes(abs_target));
    if (err != 0)
        discard(QStringLiteral("replace"), err);
    // The new content is in place; a failed folder sync means it may not survive a power
    // cut, and the caller is told so that it does not count the save as durable.
    err = ops.fsync_dir(path_bytes(dir));
    if (err != 0)
        fail(QStringLiteral("sync the folder of"), abs_target, err);
}
