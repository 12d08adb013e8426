// The change journal: line codec, reading with torn-tail recovery, replay, append and compaction.
#include "change_journal.h"

#include "atomic_write.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The four record columns the journal carries: journal_entry_for reads them from a record and
// replay_journal writes them back.
const QString kTent = QStringLiteral("Tent");
const QString kInTime = QStringLiteral("InTime");
const QString kOutTime = QStringLiteral("OutTime");
const QString kComment = QStringLiteral("Comment");

// Throws std::invalid_argument when the key is missing or not a JSON string; parse_journal_entry
// catches it, so a line lacking any one field is rejected whole.
QString text_of(const nlohmann::json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string())
        throw std::invalid_argument(key);
    return QString::fromStdString(it->get<std::string>());
}

// Accepts only JSON integers: a value written as 3.0 or "3" makes the whole line unreadable.
qint64 number_of(const nlohmann::json& j, const char* key)
{
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer())
        throw std::invalid_argument(key);
    return it->get<qint64>();
}

// Builds "Could not <what> <path>: <system error text>" with the path in native separators, and
// never returns.
[[noreturn]] void fail(const QString& what, const QString& path, int err)
{
    throw Failure(QStringLiteral("Could not %1 %2: %3")
                      .arg(what, QDir::toNativeSeparators(path), qt_error_string(err)));
}

#ifdef _WIN32
// Binary mode keeps each "\n" a single byte, so the byte counts in size_ and valid_bytes match
// what is on disk.
int sys_open(const QString& path)
{
    return ::_wopen(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                    _O_WRONLY | _O_CREAT | _O_APPEND | _O_BINARY, _S_IREAD | _S_IWRITE);
}
int sys_write(int fd, const char* data, unsigned size)
{
    return ::_write(fd, data, size);
}
int sys_fsync(int fd)
{
    return ::_commit(fd);
}
int sys_close(int fd)
{
    return ::_close(fd);
}
// Maps _chsize_s's errno-style result to the 0 / -1 convention of ftruncate, so callers test both
// platforms alike.
int sys_truncate(int fd, qint64 size)
{
    return ::_chsize_s(fd, size) == 0 ? 0 : -1;
}
#else
// O_APPEND makes every write land at the current end of the file, whatever the descriptor's
// offset.
int sys_open(const QString& path)
{
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC,
                  0644);
}
ssize_t sys_write(int fd, const char* data, size_t size)
{
    return ::write(fd, data, size);
}
int sys_fsync(int fd)
{
    return ::fsync(fd);
}
int sys_close(int fd)
{
    return ::close(fd);
}
int sys_truncate(int fd, qint64 size)
{
    return ::ftruncate(fd, off_t(size));
}
#endif

// A JSON string in ASCII: quotes, backslashes and control characters escaped, everything past
// ASCII as \uXXXX (astral characters as their surrogate pair; a lone surrogate as U+FFFD).
void append_json_text(QByteArray& out, const QString& text)
{
    static const char hex[] = "0123456789abcdef";
    const auto escaped = [&out](char16_t c) {
        out.append("\\u", 2);
        out.append(hex[(c >> 12) & 0xF]);
        out.append(hex[(c >> 8) & 0xF]);
        out.append(hex[(c >> 4) & 0xF]);
        out.append(hex[c & 0xF]);
    };
    out.append('"');
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c == u'"' || c == u'\\') {
            out.append('\\');
            out.append(char(c));
        } else if (c >= 0x20 && c < 0x7F) {
            out.append(char(c));
        } else if (QChar::isHighSurrogate(c) && i + 1 < n &&
                   QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            // A valid pair is written as two escapes and i steps past the low half, so the pair is
            // never split.
            escaped(c);
            escaped(text.at(++i).unicode());
        } else if (QChar::isSurrogate(c)) {
            // A lone surrogate is not valid JSON text for the parser, so it is replaced rather
            // than written.
            escaped(0xFFFD);
        } else {
            escaped(c);
        }
    }
    out.append('"');
}

// Fields are written in a fixed order; the origin strings are exactly the two that
// parse_journal_entry accepts.
void append_entry(QByteArray& out, const JournalEntry& e)
{
    out.append("{\"row\":");
    out.append(QByteArray::number(e.row));
    out.append(",\"bib\":");
    append_json_text(out, e.bib);
    out.append(",\"tent\":");
    append_json_text(out, e.tent);
    out.append(",\"in\":");
    append_json_text(out, e.intime);
    out.append(",\"out\":");
    append_json_text(out, e.outtime);
    out.append(",\"comment\":");
    append_json_text(out, e.comment);
    out.append(",\"ts\":");
    out.append(QByteArray::number(e.ts));
    out.append(",\"st\":");
    append_json_text(out, e.ts_station);
    out.append(e.origin == ChangeOrigin::mesh ? ",\"origin\":\"mesh\"}\n"
                                              : ",\"origin\":\"local\"}\n");
}

} // namespace

QByteArray encode_journal_entry(const JournalEntry& e)
{
    // ASCII only: a line cut anywhere can never be taken for a shorter valid one.
    QByteArray line;
    line.reserve(160);
    append_entry(line, e);
    return line;
}

std::optional<JournalEntry> parse_journal_entry(const QByteArray& line)
{
    try {
        const auto j = nlohmann::json::parse(line.constData(), line.constData() + line.size());
        if (!j.is_object())
            return std::nullopt;
        JournalEntry e;
        const qint64 row = number_of(j, "row");
        // Row -1 is JournalEntry's default and means no row; anything outside -1..INT_MAX would
        // not fit the int field.
        if (row < -1 || row > INT_MAX)
            return std::nullopt;
        e.row = int(row);
        e.bib = text_of(j, "bib");
        e.tent = text_of(j, "tent");
        e.intime = text_of(j, "in");
        e.outtime = text_of(j, "out");
        e.comment = text_of(j, "comment");
        e.ts = number_of(j, "ts");
        e.ts_station = text_of(j, "st");
        const QString origin = text_of(j, "origin");
        if (origin == u"mesh")
            e.origin = ChangeOrigin::mesh;
        else if (origin == u"local")
            e.origin = ChangeOrigin::local;
        else
            return std::nullopt;
        return e;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

JournalEntry journal_entry_for(int row, const QString& bib, const Record& r, ChangeOrigin origin)
{
    return {row,
            bib,
            r.value(kTent),
            r.value(kInTime),
            r.value(kOutTime),
            r.value(kComment),
            r._ts,
            r._ts_station,
            origin};
}

JournalContents read_journal(const QByteArray& bytes)
{
    JournalContents out;
    qsizetype start = 0;
    int line_no = 0;
    while (start < bytes.size()) {
        const qsizetype nl = bytes.indexOf('\n', start);
        // Blank lines are counted too, so the numbers in warnings match the line numbers in the
        // file.
        ++line_no;
        // No newline after start: the tail is torn. Example: "A\nB" gives valid_bytes 2 and a
        // warning of 1 byte.
        if (nl < 0) {
            out.warnings.append(
                QStringLiteral("the last line was cut off (%1 bytes) and is dropped")
                    .arg(bytes.size() - start));
            break;
        }
        const QByteArray line = bytes.mid(start, nl - start);
        start = nl + 1;
        // Advanced past blank and unreadable lines as well, so open cuts off only a torn tail,
        // never a whole bad line.
        out.valid_bytes = start;
        if (line.trimmed().isEmpty())
            continue;
        if (auto e = parse_journal_entry(line))
            out.entries.push_back(std::move(*e));
        else
            out.warnings.append(
                QStringLiteral("line %1 is not a journal entry and is skipped").arg(line_no));
    }
    return out;
}

std::vector<int> replay_journal(const std::vector<JournalEntry>& entries, RecordList& rows,
                                const RowsByBib& row_by_bib, int bib_position)
{
    // Compare each touched row once, against what the roster file gave it.
    struct Before {
        QString tent, in, out, comment;
    };
    std::vector<std::optional<Before>> before(rows.size());
    std::vector<int> touched;
    QHash<const Record*, int> row_of; // built on the first entry that needs it
    for (const JournalEntry& e : entries) {
        Record* r = nullptr;
        int row = -1;
        // The entry's row is used only when it is in range and that row's bib field, trimmed,
        // still equals the entry's bib; otherwise the bib lookup decides.
        if (e.row >= 0 && size_t(e.row) < rows.size() && bib_position >= 0 &&
            rows[size_t(e.row)]->at(bib_position).trimmed() == e.bib) {
            row = e.row;
            r = rows[size_t(row)].get();
        } else if (Record* by_bib = row_by_bib.find(e.bib)) {
            // The record-to-index map is built once, on the first entry that falls back to the bib
            // lookup, so replays that match by row never pay for it.
            if (row_of.isEmpty()) {
                row_of.reserve(qsizetype(rows.size()));
                for (size_t i = 0; i < rows.size(); ++i)
                    row_of.insert(rows[i].get(), int(i));
            }
            r = by_bib;
            row = row_of.value(by_bib, -1);
        }
        // An entry whose bib no longer names any row is skipped without a warning.
        if (!r || row < 0)
            continue;
        // The snapshot is taken only on a row's first touch, so later entries compare against the
        // roster file's values, not an earlier entry's.
        if (!before[size_t(row)]) {
            before[size_t(row)] =
                Before{r->value(kTent), r->value(kInTime), r->value(kOutTime), r->value(kComment)};
            touched.push_back(row);
        }
        // Every entry overwrites all four values and the stamp, so the last entry for a row wins.
        r->set(kTent, e.tent);
        r->set(kInTime, e.intime);
        r->set(kOutTime, e.outtime);
        r->set(kComment, e.comment);
        r->_ts = e.ts;
        r->_ts_station = e.ts_station;
    }
    std::vector<int> changed;
    // A row changed and then changed back is not reported; the stamp is not compared.
    for (const int row : touched) {
        const Record& r = *rows[size_t(row)];
        const Before& b = *before[size_t(row)];
        if (b.tent != r.value(kTent) || b.in != r.value(kInTime) || b.out != r.value(kOutTime) ||
            b.comment != r.value(kComment))
            changed.push_back(row);
    }
    std::sort(changed.begin(), changed.end());
    return changed;
}

QString journal_path_for(const QString& roster_file)
{
    return roster_file + QStringLiteral(".journal");
}

QString history_path_for(const QString& roster_file)
{
    return roster_file + QStringLiteral(".history");
}

// Each line keeps its "\n"; bytes after the last newline are dropped, e.g. "a\nb\nc" gives "a\n"
// and "b\n".
QList<QByteArray> whole_lines(const QByteArray& bytes)
{
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype nl = bytes.indexOf('\n'); nl >= 0; nl = bytes.indexOf('\n', start)) {
        lines.append(bytes.mid(start, nl + 1 - start));
        start = nl + 1;
    }
    return lines;
}

QByteArray read_file_bytes(const QString& path, const QString& what)
{
    QFile f(path);
    if (!f.exists())
        return {};
    if (!f.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Could not read %1 %2: %3")
                          .arg(what, QDir::toNativeSeparators(path), f.errorString()));
    return f.readAll();
}

void append_lines_durably(const QString& path, const QList<QByteArray>& lines)
{
    if (lines.isEmpty())
        return;
    // A torn line at the end would swallow the first new line: end it first.
    bool torn = false;
    {
        QFile f(path);
        // Only the last byte is read; a file that cannot be opened or sought counts as not torn.
        if (f.exists() && f.size() > 0 && f.open(QIODevice::ReadOnly) && f.seek(f.size() - 1))
            torn = f.read(1) != "\n";
    }
    const int fd = sys_open(path);
    if (fd < 0)
        fail(QStringLiteral("open the change history"), path, errno);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = i == 0 && torn ? '\n' + lines.at(i) : lines.at(i);
        const auto written = sys_write(fd, line.constData(), unsigned(line.size()));
        if (written != line.size()) {
            // A short write with no error reported is treated as a full disk.
            const int err = written < 0 ? errno : ENOSPC;
            sys_close(fd);
            fail(QStringLiteral("append to the change history"), path, err);
        }
    }
    if (sys_fsync(fd) != 0) {
        const int err = errno;
        sys_close(fd);
        fail(QStringLiteral("sync the change history"), path, err);
    }
    sys_close(fd);
}

ChangeJournal::~ChangeJournal()
{
    close();
}

// Pending appends are fsynced before the descriptor is closed; errors here are ignored, since
// close also runs from the destructor.
void ChangeJournal::close()
{
    if (fd_ >= 0) {
        if (unsynced_)
            sys_fsync(fd_);
        sys_close(fd_);
    }
    fd_ = -1;
    unsynced_ = false;
}

void ChangeJournal::open_for_append()
{
    fd_ = sys_open(path_);
    if (fd_ < 0)
        fail(QStringLiteral("open the change journal"), path_, errno);
}

JournalContents ChangeJournal::open(const QString& path, const QString& history_path)
{
    close();
    path_ = path;
    history_path_ = history_path;
    const QByteArray bytes = read_file_bytes(path, QStringLiteral("the change journal"));
    JournalContents contents = read_journal(bytes);
    open_for_append();
    // The descriptor is open in append mode, but truncating through it works regardless of the
    // offset.
    if (contents.valid_bytes < bytes.size()) {
        // The torn tail goes, so the next line starts on a line of its own.
        if (sys_truncate(fd_, contents.valid_bytes) != 0 || sys_fsync(fd_) != 0) {
            const int err = errno;
            close();
            fail(QStringLiteral("repair the change journal"), path_, err);
        }
    }
    // lines_ counts parsed entries only, not blank or unreadable lines, and feeds
    // wants_compaction.
    size_ = contents.valid_bytes;
    lines_ = qint64(contents.entries.size());
    return contents;
}

// The write is not fsynced: the caller batches durability with sync().
void ChangeJournal::append(const JournalEntry& entry)
{
    if (fd_ < 0)
        throw Failure(QStringLiteral("The change journal is not open."));
    const QByteArray line = encode_journal_entry(entry);
    const auto written = sys_write(fd_, line.constData(), unsigned(line.size()));
    // On a failed write size_ and lines_ are left unchanged and the descriptor stays open.
    if (written != line.size()) {
        const int err = written < 0 ? errno : ENOSPC;
        fail(QStringLiteral("append to the change journal"), path_, err);
    }
    size_ += line.size();
    ++lines_;
    unsynced_ = true;
}

void ChangeJournal::sync()
{
    if (fd_ < 0 || !unsynced_)
        return;
    if (sys_fsync(fd_) != 0)
        fail(QStringLiteral("sync the change journal"), path_, errno);
    unsynced_ = false;
}

void ChangeJournal::compact(const std::vector<JournalEntry>& entries)
{
    if (path_.isEmpty())
        return;
    // Pending appends are made durable before the file is read and replaced.
    sync();
    const QList<QByteArray> old_lines =
        whole_lines(read_file_bytes(path_, QStringLiteral("the change journal")));
    // Each distinct line maps to its last position; duplicate lines keep the latest index.
    QHash<QByteArray, qsizetype> last_at;
    last_at.reserve(old_lines.size());
    for (qsizetype i = 0; i < old_lines.size(); ++i)
        last_at.insert(old_lines.at(i), i);

    QByteArray all;
    all.reserve(qsizetype(entries.size()) * 160);
    QSet<QByteArray> kept;
    kept.reserve(qsizetype(entries.size()));
    for (const JournalEntry& e : entries) {
        QByteArray line = encode_journal_entry(e);
        // When the journal's last line with the same values but the other origin comes later than
        // this line (or this line is absent, -1), that line's origin is kept. Example: entry
        // local, mesh line at 7, no local line, so the mesh line is written.
        if (!last_at.isEmpty()) {
            JournalEntry other = e;
            other.origin =
                e.origin == ChangeOrigin::local ? ChangeOrigin::mesh : ChangeOrigin::local;
            QByteArray other_line = encode_journal_entry(other);
            if (last_at.value(other_line, -1) > last_at.value(line, -1))
                line = std::move(other_line);
        }
        all.append(line);
        kept.insert(line);
    }
    // Dropped lines are appended and fsynced before the rewrite, so a crash between the two steps
    // leaves them in both files.
    if (!history_path_.isEmpty()) {
        QList<QByteArray> dropped;
        for (const QByteArray& line : old_lines)
            if (!kept.contains(line))
                dropped.append(line);
        append_lines_durably(history_path_, dropped);
    }
    atomic_write(path_, all);
    // The old descriptor names the replaced file; appends go to the new one.
    if (fd_ >= 0)
        sys_close(fd_);
    fd_ = -1;
    open_for_append();
    // The counters describe the new file: one line per entry, all of it durable through
    // atomic_write.
    size_ = all.size();
    lines_ = qint64(entries.size());
    unsynced_ = false;
}

bool ChangeJournal::wants_compaction(int record_count) const
{
    // The threshold is the larger of four lines per record and 20000: 3000 records give 20000,
    // 10000 records give 40000.
    return lines_ > std::max<qint64>(4 * qint64(record_count), 20000);
}
