// The debug log (stdout and "<APPDATA or home>/Vantorel/mesh_debug.log") and whole-line appends.
#include "debug_log.h"

#include "clock.h"
#include "code_points.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <system_error>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

#ifndef Q_OS_WIN
QString errno_text(int error)
{
    return QString::fromStdString(std::generic_category().message(error));
}
#endif

// Resolved once, on the first entry; empty when the folder cannot be created.
const QString& log_path()
{
    static const QString path = [] {
        QString base = qEnvironmentVariable("APPDATA");
        if (base.isEmpty())
            base = QDir::homePath();
        const QString folder = QDir(base).filePath(u"Vantorel"_s);
        return QDir().mkpath(folder) ? QDir(folder).filePath(u"mesh_debug.log"_s) : QString();
    }();
    return path;
}

} // namespace

#ifdef Q_OS_WIN
// FILE_APPEND_DATA without FILE_WRITE_DATA makes every write land at the end of the file, as one
// piece, whoever else appends: the Windows form of O_APPEND.
QString append_whole_line(const QString& path, const QByteArray& line)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    HANDLE file = ::CreateFileW(native.c_str(), FILE_APPEND_DATA,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return QString::fromStdString(std::system_category().message(int(::GetLastError())));
    QString error;
    DWORD written = 0;
    if (!::WriteFile(file, line.constData(), DWORD(line.size()), &written, nullptr))
        error = QString::fromStdString(std::system_category().message(int(::GetLastError())));
    else if (qsizetype(written) != line.size())
        error = u"only %1 of %2 bytes written"_s.arg(written).arg(line.size());
    if (!::CloseHandle(file) && error.isEmpty())
        error = QString::fromStdString(std::system_category().message(int(::GetLastError())));
    return error;
}
#else
QString append_whole_line(const QString& path, const QByteArray& line)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno_text(errno);
    QString error;
    ssize_t written;
    do {
        written = ::write(fd, line.constData(), size_t(line.size()));
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        error = errno_text(errno);
    else if (written != line.size())
        error = u"only %1 of %2 bytes written"_s.arg(written).arg(line.size());
    // A failed close can be the first report of a lost write (network file systems); EINTR
    // still closes the descriptor on Linux and says nothing about the data.
    if (::close(fd) != 0 && errno != EINTR && error.isEmpty())
        error = errno_text(errno);
    return error;
}
#endif

QString clip_for_log(QStringView text)
{
    const qsizetype end = skip_code_points(text, 0, LOG_CLIP);
    if (end == text.size())
        return text.toString();
    return text.first(end).toString() +
           u"...(+%1 chars)"_s.arg(count_code_points(text.sliced(end)));
}

bool debug_log_enabled()
{
    static const bool enabled = !qEnvironmentVariableIsEmpty("MESH_DEBUG");
    return enabled;
}

void write_debug_entry(const QString& message) noexcept
{
    try {
        // One fwrite per line: stdio locks the stream per call, so lines of threads do not mix.
        const QByteArray out = message.toUtf8() + '\n';
        if (std::fwrite(out.constData(), 1, size_t(out.size()), stdout) == size_t(out.size()))
            std::fflush(stdout);
        const QString& path = log_path();
        if (path.isEmpty())
            return;
        const QString stamp = system_clock().now().toString(u"yyyy-MM-dd HH:mm:ss"_s);
        append_whole_line(path, (stamp + u"  "_s + message).toUtf8() + '\n');
    } catch (...) {
    }
}
