// The roster import: header row, cell texts, app columns, and one atomic write of the CSV.
#include "workbook_import.h"

#include "atomic_write.h"
#include "csv.h"
#include "failure.h"
#include "python_float.h"
#include "record.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr qint64 PROGRESS_EVERY = 1024; // rows between progress reports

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
        return v.stored_with_point_or_exponent() ? format_real_python(v.number) : integer_digits(v.text);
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
        // Columns sharing a name share one value: the last such column's, even when empty.
        QHash<QString, std::vector<int>> positions;
        for (int p = 0; p < width; ++p) {
            positions[names_[p]].push_back(p);
            zip_.push_back(is_zip_header(names_[p]));
        }
        for (const std::vector<int>& same : std::as_const(positions))
            if (same.size() > 1)
                repeated_.push_back(same);
        for (qsizetype i = 0; i < headers_.size(); ++i)
            out_.append(QString());
    }

    const QStringList& headers() const { return headers_; }

    const QStringList& convert(const XlsxRow& row)
    {
        for (int p : touched_) // empty what the previous row filled
            out_[p].clear();
        touched_.clear();
        const int width = int(names_.size());
        for (const XlsxCell& c : row.cells) {
            if (c.column > width)
                break;
            out_[c.column - 1] = cell_text(zip_[size_t(c.column - 1)], c.value);
            touched_.push_back(c.column - 1);
        }
        for (const std::vector<int>& same : repeated_) {
            const QString text = out_[same.back()];
            for (int p : same) {
                out_[p] = text;
                touched_.push_back(p);
            }
        }
        return out_;
    }

private:
    QStringList names_, headers_, out_;
    std::vector<std::vector<int>> repeated_; // positions of each name used more than once
    std::vector<bool> zip_;
    std::vector<int> touched_;
};

bool row_is_blank(const XlsxRow& row)
{
    for (const XlsxCell& c : row.cells)
        if (!is_blank(c.value))
            return false;
    return true;
}

constexpr size_t BATCH_ROWS = 256;
constexpr size_t MAX_QUEUED = 8; // batches parsed ahead of the conversion

struct RowBatch {
    std::vector<XlsxRawRow> rows;
    qint64 bytes_read = 0, bytes_total = 0, dimension = 0; // the reader's progress when sent
};

// A bounded hand-over of row batches from the reading thread to the converting one.
class RowPipe {
public:
    // Waits for room; false once the consumer has stopped.
    bool push(RowBatch&& batch)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < MAX_QUEUED || stopped_; });
        if (stopped_)
            return false;
        queue_.push_back(std::move(batch));
        ready_.notify_one();
        return true;
    }
    // The producer is done, with the failure that ended it, if any.
    void finish(std::exception_ptr error)
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = std::move(error);
        ready_.notify_all();
    }
    // Waits for a batch; false when the producer has finished and all were taken.
    bool pop(RowBatch& batch)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || finished_; });
        if (queue_.empty())
            return false;
        batch = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return true;
    }
    void stop()
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }
    std::exception_ptr error()
    {
        const std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<RowBatch> queue_;
    bool finished_ = false, stopped_ = false;
    std::exception_ptr error_;
};

} // namespace

QString _cell_to_str(const QString& header, const CellValue& value)
{
    return cell_text(is_zip_header(header), value);
}

ImportedCsv workbook_to_csv(XlsxReader& reader, const ImportOptions& options)
{
    // One thread inflates and parses the sheet while this one reads the shared strings, then
    // interprets the cells and writes CSV.
    RowPipe pipe;
    std::thread producer([&] {
        std::exception_ptr error;
        try {
            RowBatch batch;
            const auto ship = [&] {
                batch.bytes_read = reader.sheet_bytes_read();
                batch.bytes_total = reader.sheet_bytes_total();
                batch.dimension = reader.dimension_last_row();
                return pipe.push(std::exchange(batch, RowBatch{}));
            };
            reader.read_raw_rows([&](XlsxRawRow& row) {
                batch.rows.push_back(std::move(row));
                return batch.rows.size() < BATCH_ROWS || ship();
            });
            if (!batch.rows.empty())
                ship();
        } catch (...) {
            error = std::current_exception();
        }
        pipe.finish(error);
    });
    struct Join { // whatever happens below, the reading thread ends before we return
        RowPipe& pipe;
        std::thread& thread;
        ~Join()
        {
            pipe.stop();
            thread.join();
        }
    } join{pipe, producer};

    reader.load_shared_strings(); // meanwhile, on a zip handle of its own

    std::unique_ptr<RowWriter> writer;
    ImportedCsv result;
    qint64 next_report = PROGRESS_EVERY;
    qint64 last_index = 0;
    RowBatch batch;
    XlsxRow row;
    while (pipe.pop(batch)) {
        for (const XlsxRawRow& raw : batch.rows) {
            row.index = raw.index;
            row.cells.clear();
            for (const XlsxRawCell& c : raw.cells)
                row.cells.push_back({c.column, reader.decode(raw, c)});
            if (options.cancel && options.cancel->load(std::memory_order_relaxed))
                throw Failure(QStringLiteral("Import cancelled."));
            last_index = row.index;
            if (options.progress && row.index >= next_report) {
                next_report = row.index + PROGRESS_EVERY;
                qint64 total = batch.dimension;
                if (total < row.index && batch.bytes_read > 0)
                    total = qint64(double(row.index) * double(batch.bytes_total) /
                                   double(batch.bytes_read));
                options.progress(row.index, std::max(total, row.index));
            }
            if (row_is_blank(row))
                continue;
            if (!writer) {
                writer = std::make_unique<RowWriter>(row);
                append_csv_row(result.bytes, writer->headers());
            } else {
                append_csv_row(result.bytes, writer->convert(row));
            }
            if (result.bytes.size() > options.max_csv_bytes) {
                const qint64 cap = options.max_csv_bytes;
                const QString limit = cap % (1 << 20) == 0 ? QStringLiteral("%1 MiB").arg(cap >> 20)
                                                           : QStringLiteral("%1 bytes").arg(cap);
                throw Failure(QStringLiteral("Cannot read workbook %1: the roster would take more "
                                             "than %2 as CSV")
                                  .arg(reader.file_name(), limit));
            }
        }
    }
    if (const std::exception_ptr error = pipe.error())
        std::rethrow_exception(error);
    if (!writer)
        throw Failure(QStringLiteral("No header row found in the spreadsheet."));
    if (options.progress)
        options.progress(last_index, last_index);
    result.headers = writer->headers();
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
