// Reading and writing the roster CSV: a byte-level RFC 4180 reader and a quoting writer.
#include "csv.h"

#include "atomic_write.h"
#include "failure.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <vector>

namespace {

// Splits decoded CSV text into rows of cells. Accepts CR LF, LF and CR-only line ends,
// quoted fields with line breaks and doubled quotes; an unterminated quote takes the
// rest of the text as its field. Text after a closing quote joins the field as written.
class RowReader {
public:
    explicit RowReader(QStringView text) : p_(text.data()), end_(text.data() + text.size()) {}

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
        ++p_; // opening quote
        QString field;
        for (;;) {
            const QChar* run = p_;
            while (p_ < end_ && *p_ != u'"')
                ++p_;
            field.append(run, p_ - run);
            if (p_ >= end_)
                return field; // unterminated: the rest of the text is the field
            ++p_;             // a quote: doubled, or the closing one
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

CsvTable parse_csv(const QByteArray& bytes)
{
    QByteArrayView view(bytes);
    if (view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    // Invalid UTF-8 becomes U+FFFD; the delimiters are ASCII, so decoding first is safe.
    const QString text = QString::fromUtf8(view);
    RowReader reader(text);

    QList<QString> cells;
    QStringList names;
    if (!reader.at_end()) {
        reader.next(cells);
        names = cells;
    }
    for (const QString& col : APP_COLS) {
        if (!names.contains(col))
            names.append(col);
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
    return parse_csv(bytes);
}

void append_csv_row(QByteArray& out, const QStringList& cells)
{
    QString row;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        if (i > 0)
            row.append(u',');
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
        append_cell(text, names.at(i));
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
