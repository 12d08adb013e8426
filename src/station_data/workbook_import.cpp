// The roster import: header row, cell texts, app columns, and one atomic write of the CSV.
#include "workbook_import.h"

#include "atomic_write.h"
#include "csv.h"
#include "failure.h"
#include "python_float.h"
#include "record.h"
#include "xlsx_cell_values.h"
#include "xlsx_package.h"
#include "xlsx_row_pipe.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr qint64 PROGRESS_EVERY = 1024;          // rows between progress reports
constexpr qint64 MAX_RESERVE = qint64(64) << 20; // room set aside for the CSV at the start

// Writes v as at least `width` decimal digits (v >= 0) and returns the end.
char* put_digits(char* out, qint64 v, int width)
{
    char tmp[24];
    int n = 0;
    do {
        tmp[n++] = char('0' + v % 10);
        v /= 10;
    } while (v > 0);
    while (n < width)
        tmp[n++] = '0';
    while (n > 0)
        *out++ = tmp[--n];
    return out;
}

QString ascii(const char* begin, const char* end)
{
    return QString::fromLatin1(begin, end - begin);
}

char* put_date(char* p, const CellDateTime& t)
{
    p = put_digits(p, t.year, 4);
    *p++ = '-';
    p = put_digits(p, t.month, 2);
    *p++ = '-';
    return put_digits(p, t.day, 2);
}

char* put_clock(char* p, qint64 hours, int minutes, int seconds)
{
    p = put_digits(p, hours, 2);
    *p++ = ':';
    p = put_digits(p, minutes, 2);
    *p++ = ':';
    return put_digits(p, seconds, 2);
}

QString date_text(const CellDateTime& t)
{
    char buf[16];
    return ascii(buf, put_date(buf, t));
}

QString clock_text(const CellDateTime& t)
{
    char buf[16];
    return ascii(buf, put_clock(buf, t.hour, t.minute, t.second));
}

QString date_clock_text(const CellDateTime& t)
{
    char buf[32];
    char* p = put_date(buf, t);
    *p++ = ' ';
    return ascii(buf, put_clock(p, t.hour, t.minute, t.second));
}

// Elapsed time as hours (any number), minutes and seconds.
QString duration_text(qint64 ms)
{
    char buf[40];
    char* p = buf;
    if (ms < 0)
        *p++ = '-';
    const qint64 s = (ms < 0 ? -ms : ms) / 1000;
    p = put_clock(p, s / 3600, int(s / 60 % 60), int(s % 60));
    return ascii(buf, p);
}

// A stored integer text ("+007", "-0") as its value's decimal digits ("7", "0").
QString integer_digits(const QString& stored)
{
    if (!stored.isEmpty() && stored[0] >= u'1' && stored[0] <= u'9')
        return stored;
    const bool neg = stored.startsWith(u'-');
    qsizetype i = (neg || stored.startsWith(u'+')) ? 1 : 0;
    while (i < stored.size() - 1 && stored[i] == u'0')
        ++i;
    const QString digits = stored.mid(i);
    return neg && digits != u"0" ? u'-' + digits : digits;
}

// The exact decimal digits of a whole double of any size.
QString whole_double_digits(double v)
{
    if (std::fabs(v) < 9.2e18)
        return QString::number(qint64(v));
    int exp = 0;
    const double frac = std::frexp(std::fabs(v), &exp);
    auto mantissa = std::uint64_t(std::ldexp(frac, 53));
    int shift = exp - 53;
    std::vector<std::uint32_t> limbs; // base 1e9, least significant first
    while (mantissa) {
        limbs.push_back(std::uint32_t(mantissa % 1000000000u));
        mantissa /= 1000000000u;
    }
    while (shift > 0) {
        const int step = std::min(shift, 29);
        std::uint64_t carry = 0;
        for (auto& limb : limbs) {
            const std::uint64_t x = (std::uint64_t(limb) << step) + carry;
            limb = std::uint32_t(x % 1000000000u);
            carry = x / 1000000000u;
        }
        while (carry) {
            limbs.push_back(std::uint32_t(carry % 1000000000u));
            carry /= 1000000000u;
        }
        shift -= step;
    }
    QString out = v < 0 ? QStringLiteral("-") : QString();
    out += QString::number(limbs.back());
    for (auto it = limbs.rbegin() + 1; it != limbs.rend(); ++it)
        out += QString::number(*it).rightJustified(9, u'0');
    return out;
}

// The cell's plain text form (how Python's str() shows the value openpyxl gives).
QString plain_text(const CellValue& v)
{
    switch (v.kind) {
    case CellKind::Empty:
        return QString();
    case CellKind::Text:
    case CellKind::Error:
        return v.text;
    case CellKind::Number:
        return v.stored_with_point_or_exponent() ? format_real_python(v.number)
                                                 : integer_digits(v.text);
    case CellKind::Bool:
        return v.boolean ? QStringLiteral("True") : QStringLiteral("False");
    case CellKind::DateTime:
        return date_clock_text(v.when);
    case CellKind::TimeOfDay:
        return clock_text(v.when);
    case CellKind::Duration:
        return duration_text(v.duration_ms);
    }
    return QString();
}

bool is_blank(const CellValue& v)
{
    switch (v.kind) {
    case CellKind::Empty:
        return true;
    case CellKind::Text:
    case CellKind::Error:
        return v.text.trimmed().isEmpty();
    default:
        return false;
    }
}

bool is_zip_header(const QString& header)
{
    return header.trimmed().toUpper() == u"ZIP";
}

QString cell_text(bool zip_column, const CellValue& v)
{
    switch (v.kind) {
    case CellKind::Empty:
        return QString();
    case CellKind::DateTime:
        return date_text(v.when);
    case CellKind::Number:
        if (!v.stored_with_point_or_exponent()) {
            QString digits = integer_digits(v.text);
            if (zip_column && digits.size() < 5) {
                const bool neg = digits.startsWith(u'-');
                digits.insert(neg ? 1 : 0, QString(5 - digits.size(), u'0'));
            }
            return digits;
        }
        if (std::isfinite(v.number) && v.number == std::trunc(v.number))
            return whole_double_digits(v.number);
        return format_real_python(v.number);
    case CellKind::Text:
        // Most texts need no trimming; skip the copy then.
        if (v.text.isEmpty() || (!v.text.front().isSpace() && !v.text.back().isSpace()))
            return v.text;
        return v.text.trimmed();
    default:
        return plain_text(v).trimmed();
    }
}

QString header_name(const CellValue& v)
{
    return v.kind == CellKind::Text ? v.text.trimmed() : plain_text(v);
}

// Whether a code point is white space as QChar::isSpace sees it, so that trimming UTF-8 here
// agrees with QString::trimmed on the same text.
bool is_space(char32_t c)
{
    return c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r')) : QChar::isSpace(c);
}

// The code point that starts at s[0] and its length (s is valid UTF-8, as the parser hands
// over); an unexpected byte counts as one non-space unit.
char32_t first_code_point(std::string_view s, size_t& n)
{
    const auto b = static_cast<unsigned char>(s[0]);
    n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (n == 0 || n > s.size()) {
        n = 1;
        return 0xFFFD;
    }
    char32_t c = n == 1 ? b : b & (0x7F >> n);
    for (size_t i = 1; i < n; ++i)
        c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

std::string_view trim_utf8(std::string_view s)
{
    size_t n = 0;
    while (!s.empty() && is_space(first_code_point(s, n)))
        s.remove_prefix(n);
    while (!s.empty()) {
        size_t start = s.size() - 1; // back to the lead byte of the last code point
        while (start > 0 && s.size() - start < 4 &&
               (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80)
            --start;
        if (!is_space(first_code_point(s.substr(start), n)) || start + n != s.size())
            break;
        s.remove_suffix(n);
    }
    return s;
}

// A whole number as stored ("+007", "-0"), as its value's digits, ZIP-padded when asked;
// false when the text is not a plain integer.
bool put_integer(std::string_view stored, bool zip, std::string& out)
{
    std::string_view s = xlsx::trim_ascii(stored);
    double value = 0;
    if (!xlsx::parse_stored_number(s, value) || s.find_first_of(".eE") != std::string_view::npos)
        return false;
    bool neg = s.front() == '-';
    if (s.front() == '-' || s.front() == '+')
        s.remove_prefix(1);
    while (s.size() > 1 && s.front() == '0')
        s.remove_prefix(1);
    neg = neg && s != "0";
    const size_t width = s.size() + (neg ? 1 : 0);
    if (neg)
        out += '-';
    if (zip && width < 5)
        out.append(5 - width, '0');
    out += s;
    return true;
}

// Appends the cell's stored text (what cell_text gives) as UTF-8. Shared strings and plain
// integers, most of a roster, go straight from the workbook's bytes; the rest through CellValue.
void put_cell_text(const XlsxReader& reader, const XlsxRawRow& row, const XlsxRawCell& cell,
                   bool zip_column, std::string& out)
{
    switch (cell.kind) {
    case RawKind::Empty:
        return;
    case RawKind::Shared: {
        std::string_view text;
        if (reader.shared_text(row, cell, text)) {
            out += trim_utf8(text);
            return;
        }
        break;
    }
    case RawKind::Number:
        if (reader.number_format(cell.style) == NumberFormatClass::Plain &&
            put_integer(std::string_view(row.text).substr(cell.offset, cell.size), zip_column, out))
            return;
        break;
    default:
        break;
    }
    const CellValue v = reader.decode(row, cell);
    if (v.kind == CellKind::DateTime) {
        char buf[16];
        out.append(buf, put_date(buf, v.when));
        return;
    }
    const QByteArray text = cell_text(zip_column, v).toUtf8();
    out.append(text.constData(), size_t(text.size()));
}

// One CSV field, quoted when it holds a comma, quote or line break, as the roster file has it.
void append_csv_field(std::string& out, std::string_view cell)
{
    if (cell.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += cell;
        return;
    }
    out += '"';
    for (size_t from = 0;;) {
        const size_t quote = cell.find('"', from);
        out += cell.substr(from, quote == std::string_view::npos ? quote : quote + 1 - from);
        if (quote == std::string_view::npos)
            break;
        out += '"';
        from = quote + 1;
    }
    out += '"';
}

[[noreturn]] void csv_too_large(const XlsxReader& reader, qint64 cap)
{
    throw Failure(QStringLiteral("Cannot read workbook %1: the roster would take more than %2 "
                                 "as CSV")
                      .arg(reader.file_name(), xlsx::size_text(cap)));
}

// Turns data rows into CSV rows under the header row's names.
class RowWriter {
public:
    explicit RowWriter(const XlsxRow& header_row)
    {
        const int width = header_row.cells.empty() ? 0 : header_row.cells.back().column;
        names_.resize(width);
        for (const XlsxCell& c : header_row.cells)
            names_[c.column - 1] = header_name(c.value);
        headers_ = names_;
        for (const QString& app : APP_COLS)
            if (!names_.contains(app))
                headers_.append(app);
        spans_.resize(size_t(width));
        shadowed_.resize(size_t(width));
        // Columns sharing a name share one value: the last such column's, even when empty.
        QHash<QString, std::vector<int>> positions;
        for (int p = 0; p < width; ++p) {
            positions[names_[p]].push_back(p);
            zip_.push_back(is_zip_header(names_[p]));
        }
        for (const std::vector<int>& same : std::as_const(positions)) {
            if (same.size() < 2)
                continue;
            repeated_.push_back(same);
            for (size_t i = 0; i + 1 < same.size(); ++i)
                shadowed_[size_t(same[i])] = true;
        }
    }

    const QStringList& headers() const { return headers_; }

    // Appends the row as CSV unless every cell is blank (then false). Throws Failure before
    // the CSV would outgrow `max_bytes`.
    bool append(const XlsxReader& reader, const XlsxRawRow& row, QByteArray& out, qint64 max_bytes)
    {
        const qint64 room = max_bytes - out.size();
        for (size_t p : touched_)
            spans_[p] = {};
        touched_.clear();
        text_.clear();
        const size_t width = spans_.size();
        bool blank = true;
        for (const XlsxRawCell& c : row.cells) {
            const size_t p = size_t(c.column - 1);
            const size_t begin = text_.size();
            put_cell_text(reader, row, c, p < width && zip_[p], text_);
            if (text_.size() == begin)
                continue; // a blank cell: its text, trimmed, is empty
            blank = false;
            if (p >= width || shadowed_[p]) {
                text_.resize(begin); // not written: beyond the header, or a later column's name
                continue;
            }
            spans_[p] = {begin, text_.size() - begin};
            touched_.push_back(p);
            if (qint64(text_.size()) > room)
                csv_too_large(reader, max_bytes);
        }
        if (blank)
            return false;
        for (const std::vector<int>& same : repeated_) {
            const Span last = spans_[size_t(same.back())];
            for (int p : same) {
                spans_[size_t(p)] = last;
                touched_.push_back(size_t(p));
            }
        }
        line_.clear();
        for (qsizetype i = 0; i < headers_.size(); ++i) {
            if (i > 0)
                line_ += ',';
            if (size_t(i) < width)
                append_csv_field(line_, std::string_view(text_).substr(spans_[size_t(i)].begin,
                                                                       spans_[size_t(i)].size));
        }
        line_ += "\r\n";
        out.append(line_.data(), qsizetype(line_.size()));
        return true;
    }

private:
    struct Span {
        size_t begin = 0, size = 0;
    };
    QStringList names_, headers_;
    std::vector<std::vector<int>> repeated_; // positions of each name used more than once
    std::vector<bool> zip_, shadowed_;       // shadowed: a later column has the same name
    std::vector<Span> spans_;                // each position's text in text_
    std::vector<size_t> touched_;
    std::string text_, line_; // the row's cell texts; its CSV line
};

bool row_is_blank(const XlsxRow& row)
{
    for (const XlsxCell& c : row.cells)
        if (!is_blank(c.value))
            return false;
    return true;
}

} // namespace

QString cell_to_str(const QString& header, const CellValue& value)
{
    return cell_text(is_zip_header(header), value);
}

ImportedCsv workbook_to_csv(XlsxReader& reader, const ImportOptions& options)
{
    // One thread inflates and parses the sheet while this one reads the shared strings, then
    // interprets the cells and writes CSV.
    using xlsx::RowBatch;
    xlsx::RowPipe pipe;
    std::thread producer([&] {
        std::exception_ptr error;
        try {
            RowBatch batch = pipe.take_empty();
            const auto ship = [&] {
                batch.bytes_read = reader.sheet_bytes_read();
                batch.bytes_total = reader.sheet_bytes_total();
                batch.dimension = reader.dimension_last_row();
                if (!pipe.push(std::move(batch)))
                    return false;
                batch = pipe.take_empty();
                return true;
            };
            reader.read_raw_rows([&](XlsxRawRow& row) {
                if (batch.count == batch.rows.size())
                    batch.rows.emplace_back();
                // A swap, not a move: the parser goes on in the buffers of a spent row.
                std::swap(batch.rows[batch.count++], row);
                return batch.count < RowBatch::ROWS || ship();
            });
            if (batch.count > 0)
                ship();
        } catch (...) {
            error = std::current_exception();
        }
        pipe.finish(error);
    });
    struct Join { // whatever happens below, the reading thread ends before we return
        xlsx::RowPipe& pipe;
        std::thread& thread;
        ~Join()
        {
            pipe.stop();
            thread.join();
        }
    } join{pipe, producer};

    reader.load_shared_strings(); // meanwhile, on a zip handle of its own

    std::unique_ptr<RowWriter> writer;
    QByteArray csv;
    qint64 next_report = PROGRESS_EVERY;
    qint64 last_index = 0;
    RowBatch batch;
    XlsxRow header;
    while (pipe.pop(batch)) {
        for (size_t i = 0; i < batch.count; ++i) {
            const XlsxRawRow& raw = batch.rows[i];
            if (options.cancel && options.cancel->load(std::memory_order_relaxed))
                throw Failure(QStringLiteral("Import cancelled."));
            last_index = raw.index;
            if (options.progress && raw.index >= next_report) {
                next_report = raw.index + PROGRESS_EVERY;
                qint64 total = batch.dimension;
                if (total < raw.index && batch.bytes_read > 0)
                    total = qint64(double(raw.index) * double(batch.bytes_total) /
                                   double(batch.bytes_read));
                options.progress(raw.index, std::max(total, raw.index));
            }
            if (writer) {
                writer->append(reader, raw, csv, options.max_csv_bytes);
            } else {
                header.index = raw.index;
                header.cells.clear();
                for (const XlsxRawCell& c : raw.cells)
                    header.cells.push_back({c.column, reader.decode(raw, c)});
                if (row_is_blank(header))
                    continue;
                writer = std::make_unique<RowWriter>(header);
                // The CSV is nearly always smaller than the sheet's XML. Reserved pages never
                // written cost little; regrowing would copy and touch them all again.
                csv.reserve(std::min({options.max_csv_bytes, batch.bytes_total, MAX_RESERVE}));
                append_csv_row(csv, writer->headers());
            }
            if (csv.size() > options.max_csv_bytes)
                csv_too_large(reader, options.max_csv_bytes);
        }
        pipe.give_back(std::move(batch));
    }
    if (const std::exception_ptr error = pipe.error())
        std::rethrow_exception(error);
    if (!writer)
        throw Failure(QStringLiteral("No header row found in the spreadsheet."));
    if (options.progress)
        options.progress(last_index, last_index);
    ImportedCsv result;
    result.headers = writer->headers();
    result.bytes = std::move(csv);
    return result;
}

QStringList import_excel_to_csv(const QString& xlsxPath, const QString& csvPath,
                                const ImportOptions& options)
{
    XlsxReader reader(xlsxPath, options.limits, XlsxReader::SharedStrings::Later);
    const ImportedCsv csv = workbook_to_csv(reader, options);
    atomic_write(csvPath, csv.bytes, TempName::Fixed);
    return csv.headers;
}
