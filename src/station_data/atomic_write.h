// Durable whole-file replacement: every file the program rewrites goes through atomic_write.
#pragma once

#include <QByteArray>
#include <QString>

// The system calls a save makes, as a seam so tests can observe their order and inject failures.
// Each returns 0 on success or an errno value.
class FileOps {
public:
    virtual ~FileOps() = default;
    // Opens a new file exclusively (O_CREAT|O_EXCL) for writing; returns fd >= 0 or -errno.
    virtual int create_exclusive(const QByteArray& path);
    // Opens (creating or truncating) a file for writing; returns fd >= 0 or -errno.
    virtual int create_truncate(const QByteArray& path);
    virtual int write_all(int fd, const char* data, qint64 size);
    virtual int fsync(int fd);
    virtual int close(int fd);
    virtual int rename(const QByteArray& from, const QByteArray& to);
    virtual int fsync_dir(const QByteArray& dir);
    virtual int unlink(const QByteArray& path);
};

// The real system calls.
FileOps& real_file_ops();

// Age after which a unique temporary of the target counts as left behind.
constexpr int STALE_AFTER_SECONDS = 60;

enum class TempName {
    Unique, // "<name>.<random>.tmp", created exclusively
    Fixed,  // "<name>.tmp", replacing any earlier such file
};

// Writes data to a temporary file in the target's folder, fsyncs it, renames it over the
// target and fsyncs the folder. On any failure the temporary file is removed, the target is
// left as it was, and Failure is thrown with a readable description naming the file.
// Unique temporaries of the same target untouched for STALE_AFTER_SECONDS (left by a killed
// save; a younger one may be another process's save in progress) are removed first.
void atomic_write(const QString& target, const QByteArray& data, TempName temp = TempName::Unique,
                  FileOps& ops = real_file_ops());
