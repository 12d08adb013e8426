// The file bus: one-write appends, and a tail thread that hands on whole new lines.
#include "fake_mesh.h"

#include "debug_log.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <sys/stat.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Bytes read from the bus per read call; whatever the file holds, a poll needs no more memory.
constexpr qint64 READ_CHUNK = 64 * 1024;

// rw-r--r--, for a bus file that start() creates.
constexpr QFileDevice::Permissions BUS_FILE_PERMISSIONS =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
    QFileDevice::ReadOther;

struct FileState {
    FakeMesh::FileIdentity identity;
    qint64 size = 0;
};

// Identity and size of the open file itself, not of whatever its path names by now.
std::optional<FileState> file_state(const QFile& file)
{
#ifdef Q_OS_WIN
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.handle()));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &info))
        return std::nullopt;
    return FileState{
        {info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | info.nFileIndexLow},
        qint64((quint64(info.nFileSizeHigh) << 32) | info.nFileSizeLow)};
#else
    struct stat info {};
    if (::fstat(file.handle(), &info) != 0)
        return std::nullopt;
    return FileState{{quint64(info.st_dev), quint64(info.st_ino)}, qint64(info.st_size)};
#endif
}

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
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

FakeMesh::FakeMesh(QString path, double poll_seconds) : path_(std::move(path)), poll_(poll_seconds)
{
}

FakeMesh::~FakeMesh()
{
    signal_stop();
    join();
}

void FakeMesh::start()
{
    const quint64 run = signal_stop(); // ends a tail still running from an earlier start
    join();
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly)) {
        QFile created(path_);
        if (!created.open(QIODevice::Append, BUS_FILE_PERMISSIONS)) {
            throw Failure(
                u"Cannot open bus file %1: %2"_s.arg(shown(path_), created.errorString()));
        }
        created.close();
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(u"Cannot open bus file %1: %2"_s.arg(shown(path_), file.errorString()));
    }
    const std::optional<FileState> state = file_state(file);
    if (!state)
        throw Failure(u"Cannot read bus file %1: %2"_s.arg(shown(path_), qt_error_string()));
    file.close();
    offset_ = state->size;
    identity_ = state->identity;
    reader_.reset();
    lost_reported_ = false;
    if (stopped(run))
        return; // stop() came while starting
    thread_ = std::thread(&FakeMesh::tail, this, run);
}

void FakeMesh::send(const QString& line)
{
    const QString error = append_whole_line(path_, line.toUtf8() + '\n');
    if (!error.isEmpty())
        throw Failure(u"Cannot append to bus file %1: %2"_s.arg(shown(path_), error));
}

void FakeMesh::stop()
{
    signal_stop();
}

quint64 FakeMesh::signal_stop()
{
    quint64 count = 0;
    {
        // Counted under the lock so the tail cannot miss the wake-up between its check and its
        // wait.
        const std::lock_guard lock(mutex_);
        count = ++stops_;
    }
    wake_.notify_all();
    return count;
}

void FakeMesh::join()
{
    if (thread_.joinable())
        thread_.join();
}

void FakeMesh::tail(quint64 run)
{
    int unreachable_polls = 0;
    while (!stopped(run)) {
        QString trouble;
        try {
            trouble = poll(run);
        } catch (...) {
            // Out of memory at worst; the next poll goes on from where this one stopped.
        }
        ++polls_;
        if (trouble.isEmpty()) {
            unreachable_polls = 0;
        } else if (++unreachable_polls == 1) {
            dlog("[BUS] cannot reach the bus file:", trouble);
        } else if (unreachable_polls >= LOST_AFTER_POLLS) {
            report_lost(trouble, run);
            return;
        }
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, poll_, [this, run] { return stopped(run); });
    }
}

QString FakeMesh::poll(quint64 run)
{
    // Opened afresh each poll, so other processes may append, replace or delete it meanwhile.
    QFile file(path_);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        const QFileInfo info(path_);
        if (!info.exists() && info.dir().exists())
            return {};
        return u"Cannot open bus file %1: %2"_s.arg(shown(path_), file.errorString());
    }
    const std::optional<FileState> state = file_state(file);
    if (!state)
        return {};
    // A bus file that shrank, or was replaced by another file, is read again from its start.
    if (state->identity != identity_ || state->size < offset_) {
        offset_ = 0;
        identity_ = state->identity;
        reader_.reset();
    }
    if (state->size <= offset_) {
        reader_.idle();
        return {};
    }
    if (!file.seek(offset_))
        return {};
    // Up to the size seen now, one chunk at a time, each handed on before the next is read: the
    // memory a poll takes stays the same however much was appended.
    if (chunk_.isEmpty())
        chunk_.resize(READ_CHUNK);
    while (offset_ < state->size && !stopped(run)) {
        const qint64 want = std::min<qint64>(READ_CHUNK, state->size - offset_);
        const qint64 n = file.read(chunk_.data(), want);
        if (n <= 0)
            return {}; // tried again next poll, from where this one stopped
        offset_ += n;
        hand_on(reader_.feed(QByteArrayView(chunk_).first(n)), run);
    }
    return {};
}

void FakeMesh::hand_on(const BusLineReader::Output& read, quint64 run)
{
    for (const QString& note : read.notes)
        dlog(note);
    for (const QString& line : read.lines) {
        if (stopped(run) || !on_receive)
            return;
        try {
            on_receive(line);
        } catch (...) {
            // The offset is already past these lines: a consumer's failure on one line must
            // not cost the lines after it.
        }
    }
}

void FakeMesh::report_lost(const QString& reason, quint64 run)
{
    if (stopped(run) || lost_reported_.exchange(true))
        return;
    dlog("[BUS] link lost:", reason);
    if (!on_lost)
        return;
    try {
        on_lost(reason);
    } catch (...) {
        // The owner's trouble; the tail ends all the same.
    }
}
