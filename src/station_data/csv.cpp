// Reading and writing the roster CSV: a byte-level RFC 4180 reader and a quoting writer.
#include "csv.h"

#include "atomic_write.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr char16_t BOM = u'\uFEFF';
const QByteArrayView BOM_UTF8("\xEF\xBB\xBF");

// The 1-based line that a position falls on; CR LF, LF and a lone CR each end a line.
template <typename View> qsizetype line_at(View text, qsizetype position)
{
    qsizetype line = 1;
    for (qsizetype i = 0; i < position; ++i) {
        if (text[i] == u'\n' ||
            (text[i] == u'\r' && (i + 1 >= text.size() || text[i + 1] != u'\n')))
            ++line;
    }
    return line;
}

// Offset of the first byte that does not start a well-formed UTF-8 sequence, or -1.
// Overlong forms, surrogates, values above U+10FFFF and cut-off sequences are all malformed.
qsizetype first_invalid_utf8(QByteArrayView bytes)
{
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype n = bytes.size();
    qsizetype i = 0;
    while (i < n) {
        // Rosters are mostly ASCII: skip it eight bytes at a time.
        for (std::uint64_t word; i + 8 <= n; i += 8) {
            std::memcpy(&word, s + i, 8);
            if (word & 0x8080808080808080ULL)
                break;
        }
        if (i >= n)
            break;
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Length of the sequence and the range its second byte must lie in.
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c == 0xE0) {
            len = 3;
            lo = 0xA0; // below: overlong
        } else if (c == 0xED) {
            len = 3;
            hi = 0x9F; // above: UTF-16 surrogates
        } else if (c >= 0xE1 && c <= 0xEF) {
            len = 3;
        } else if (c == 0xF0) {
            len = 4;
            lo = 0x90; // below: overlong
        } else if (c >= 0xF1 && c <= 0xF3) {
            len = 4;
        } else if (c == 0xF4) {
            len = 4;
            hi = 0x8F; // above: beyond U+10FFFF
        } else {
            return i; // a continuation byte, C0, C1 or F5..FF
        }
        if (n - i < len || s[i + 1] < lo || s[i + 1] > hi)
            return i;
        for (int k = 2; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                return i;
        }
        i += len;
    }
    return -1;
}

QStringView without_leading_boms(QStringView text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == BOM)
        ++i;
    return text.sliced(i);
}

// Splits decoded CSV text into rows of cells. Accepts CR LF, LF and CR-only line ends,
// quoted fields with line breaks and doubled quotes. Text after a closing quote joins the
// field as written. A quote that is never closed would swallow every later row, so it
// throws instead.
class RowReader {
public:
    RowReader(QStringView text, const QString& source)
        : text_(text), source_(source), p_(text.data()), end_(text.data() + text.size())
    {
    }

    bool at_end() const { return p_ >= end_; }

    // Reads the next row into cells (cleared first). An empty line gives no cells.
    void next(QList<QString>& cells)
    {
        cells.clear();
        if (at_end_of_line()) {
            skip_line_end();
            return;
        }
        for (;;) {
            cells.append(read_field());
            if (p_ < end_ && *p_ == u',') {
                ++p_;
                continue;
            }
            skip_line_end();
            return;
        }
    }

private:
    bool at_end_of_line() const { return p_ >= end_ || *p_ == u'\n' || *p_ == u'\r'; }

    void skip_line_end()
    {
        if (p_ < end_ && *p_ == u'\r')
            ++p_;
        if (p_ < end_ && *p_ == u'\n')
            ++p_;
    }

    QString read_field()
    {
        const QChar* start = p_;
        if (p_ < end_ && *p_ == u'"')
            return read_quoted();
        while (p_ < end_ && *p_ != u',' && *p_ != u'\n' && *p_ != u'\r')
            ++p_;
        return QString(start, p_ - start);
    }

    QString read_quoted()
    {
        const QChar* opening = p_++;
        QString field;
        for (;;) {
            const QChar* run = p_;
            while (p_ < end_ && *p_ != u'"')
                ++p_;
            field.append(run, p_ - run);
            if (p_ >= end_)
                throw Failure(QStringLiteral("%1, line %2: a quoted field starts here and its "
                                             "closing double quote is missing.")
                                  .arg(source_)
                                  .arg(line_at(text_, opening - text_.data())));
            ++p_; // a quote: doubled, or the closing one
            if (p_ < end_ && *p_ == u'"') {
                field.append(u'"');
                ++p_;
                continue;
            }
            break;
        }
        const QChar* rest = p_;
        while (p_ < end_ && *p_ != u',' && *p_ != u'\n' && *p_ != u'\r')
            ++p_;
        field.append(rest, p_ - rest);
        return field;
    }

    QStringView text_;
    const QString& source_;
    const QChar* p_;
    const QChar* end_;
};

bool needs_quotes(QStringView cell)
{
    for (const QChar c : cell) {
        if (c == u',' || c == u'"' || c == u'\r' || c == u'\n')
            return true;
    }
    return false;
}

void append_cell(QString& out, const QString& cell)
{
    if (!needs_quotes(cell)) {
        out.append(cell);
        return;
    }
    out.append(u'"');
    qsizetype from = 0;
    for (qsizetype i = cell.indexOf(u'"'); i >= 0; i = cell.indexOf(u'"', from)) {
        out.append(QStringView(cell).mid(from, i - from + 1));
        out.append(u'"');
        from = i + 1;
    }
    out.append(QStringView(cell).mid(from));
    out.append(u'"');
}

const QLatin1String CRLF("\r\n");

// Values that repeat down a column (sex, age, club, shirt size, tent) share one buffer, which
// keeps a large roster's memory near its file size. A column stops sharing once it has shown
// more distinct values than sharing could pay for.
class ColumnValues {
public:
    QString share(QString&& cell)
    {
        if (!active_ || cell.isEmpty())
            return std::move(cell);
        if (const auto it = seen_.constFind(cell); it != seen_.cend())
            return *it;
        if (seen_.size() >= MAX_DISTINCT) {
            active_ = false;
            seen_ = {};
            return std::move(cell);
        }
        seen_.insert(cell);
        return std::move(cell);
    }

private:
    static constexpr qsizetype MAX_DISTINCT = 512;
    QSet<QString> seen_;
    bool active_ = true;
};

} // namespace

CsvTable parse_csv(const QByteArray& bytes, const QString& source)
{
    // Other programs may write one byte-order mark or several (each save adding its own).
    QByteArrayView view(bytes);
    while (view.startsWith(BOM_UTF8))
        view = view.sliced(BOM_UTF8.size());
    // A file in another encoding would load with its accented letters replaced, and the
    // next save would write the replacements over the originals; refuse it whole.
    if (const qsizetype bad = first_invalid_utf8(view); bad >= 0)
        throw Failure(QStringLiteral("%1, line %2: the text is not valid UTF-8. Save the file "
                                     "with UTF-8 encoding (in Excel: \"CSV UTF-8\") and open "
                                     "it again.")
                          .arg(source)
                          .arg(line_at(view, bad)));
    const QString text = QString::fromUtf8(view);
    RowReader reader(text, source);

    QList<QString> cells;
    QStringList names;
    if (!reader.at_end()) {
        reader.next(cells);
        names = cells;
        // A mark may also sit inside the quotes of the first header.
        if (!names.isEmpty() && names.first().startsWith(BOM))
            names.first() = without_leading_boms(names.first()).toString();
    }
    const qsizetype in_file = names.size();
    for (const QString& col : APP_COLS) {
        if (!names.contains(col))
            names.append(col);
    }
    if (names.size() > MAX_ROSTER_COLUMNS) {
        const QString count = in_file == names.size()
                                  ? QStringLiteral("%1 columns").arg(in_file)
                                  : QStringLiteral("%1 columns (%2 with the Tent, InTime, "
                                                   "OutTime and Comment columns added)")
                                        .arg(in_file)
                                        .arg(names.size());
        throw Failure(QStringLiteral("%1: the header has %2; a roster may have at most %3.")
                          .arg(source, count)
                          .arg(MAX_ROSTER_COLUMNS));
    }
    CsvTable table;
    table.headers = std::make_shared<const Headers>(names);
    const int width = table.headers->size();

    // Rows are about as long as the header line; a rough count saves regrowing the list.
    const qsizetype first_line = qMax<qsizetype>(16, text.indexOf(u'\n') + 1);
    table.rows.reserve(size_t(qMin<qsizetype>(text.size() / first_line + 1, 1 << 20)));
    std::vector<ColumnValues> columns(static_cast<size_t>(width));
    while (!reader.at_end()) {
        reader.next(cells);
        auto record = std::make_unique<Record>(table.headers);
        const int n = qMin(width, int(cells.size()));
        for (int i = 0; i < n; ++i)
            record->set_at(i, columns[size_t(i)].share(std::move(cells[i])));
        table.rows.push_back(std::move(record));
    }
    return table;
}

CsvTable load_csv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(QStringLiteral("Could not open %1: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()));
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw Failure(QStringLiteral("Could not open %1: %2")
                          .arg(QDir::toNativeSeparators(path), file.errorString()));
    return parse_csv(bytes, QDir::toNativeSeparators(path));
}

void append_csv_row(QByteArray& out, const QStringList& cells)
{
    QString row;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            row.append(u',');
        if (i == 0 && out.isEmpty())
            append_cell(row, without_leading_boms(cells.at(i)).toString());
        else
            append_cell(row, cells.at(i));
    }
    row.append(CRLF);
    out.append(row.toUtf8());
}

QByteArray encode_csv(const Headers& headers, const RecordList& rows)
{
    const QStringList& names = headers.names();
    // For each written column, the position holding its value in a record of this header.
    // A record built against another header list is read by name instead.
    std::vector<int> positions;
    positions.reserve(size_t(names.size()));
    for (const QString& name : names)
        positions.push_back(headers.index_of(name));

    QString text;
    qsizetype estimate = 0;
    for (const QString& name : names)
        estimate += name.size() + 1;
    text.reserve(estimate * qsizetype(rows.size() + 1) + 64);

    for (qsizetype i = 0; i < names.size(); ++i) {
        if (i > 0)
            text.append(u',');
        // Readers drop byte-order marks at the start of a file; never write one there.
        append_cell(text, i == 0 ? without_leading_boms(names.at(i)).toString() : names.at(i));
    }
    text.append(CRLF);
    for (const auto& record : rows) {
        const bool same_header = &record->headers() == &headers;
        for (qsizetype i = 0; i < names.size(); ++i) {
            if (i > 0)
                text.append(u',');
            if (same_header)
                append_cell(text, record->at(positions[size_t(i)]));
            else
                append_cell(text, record->value(names.at(i)));
        }
        text.append(CRLF);
    }
    return text.toUtf8();
}

void save_csv(const QString& path, const Headers& headers, const RecordList& rows, FileOps& ops)
{
    atomic_write(path, encode_csv(headers, rows), TempName::Unique, ops);
}

void save_csv(const QString& path, const Headers& headers, const RecordList& rows)
{
    save_csv(path, headers, rows, real_file_ops());
}
