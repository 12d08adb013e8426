// A small read-only .xlsx reader: streams the active worksheet's stored values row by row.
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Bounds on what a workbook may make us inflate, so a crafted file cannot exhaust memory.
struct XlsxLimits {
    qint64 max_part_bytes = qint64(256) << 20; // inflated bytes of any one part
    qint64 max_total_bytes = qint64(1) << 30;  // inflated bytes of all parts read
    // Decoded shared strings held in memory: their UTF-8 text plus four bytes of index each.
    // A roster of 50,000 runners in 18 columns of distinct 30-byte texts takes about 30 MiB.
    qint64 max_shared_strings_bytes = qint64(128) << 20;
};

enum class CellKind {
    Empty,
    Text,
    Number, // `text` holds the stored text as written, `number` its value
    Bool,
    Error,     // `text` holds the error text, e.g. "#N/A"
    DateTime,  // a numeric cell with a date format, or an ISO date cell; `when`
    TimeOfDay, // a date-formatted value below one day; `when` (hour and below)
    Duration,  // a value with an elapsed-time format such as [h]:mm:ss; `duration_ms`
};

struct CellDateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0, msec = 0;
};

struct CellValue {
    CellKind kind = CellKind::Empty;
    QString text;
    double number = 0;
    bool boolean = false;
    CellDateTime when;
    qint64 duration_ms = 0;

    // For a number: whether its stored text had a decimal point or an exponent.
    bool stored_with_point_or_exponent() const;
};

struct XlsxCell {
    int column = 0; // 1-based, at most XLSX_MAX_COLUMNS
    CellValue value;
};

// One worksheet row: only the cells present in the file, in ascending column order.
struct XlsxRow {
    qint64 index = 0; // 1-based row number
    std::vector<XlsxCell> cells;
};

inline constexpr int XLSX_MAX_COLUMNS = 16384;

// A cell as the file stores it, before shared strings, styles and dates are applied.
enum class RawKind : quint8 { Empty, Number, Shared, Inline, Bool, Error, Iso, Text };

struct XlsxRawCell {
    int column = 0;
    RawKind kind = RawKind::Empty;
    int style = 0;     // index into the cell formats
    size_t offset = 0; // the stored text within XlsxRawRow::text
    size_t size = 0;
};

struct XlsxRawRow {
    qint64 index = 0;
    std::vector<XlsxRawCell> cells; // present cells in ascending column order
    std::string text;               // the cells' stored texts, back to back (UTF-8)
};

// Converts an Excel serial day number to a date-time (false outside the years 1 to 9999).
// Values in [0, 1) are a time of day. In the 1900 system serial 60, Excel's nonexistent
// 29 February 1900, gives 28 February.
bool excel_serial_to_datetime(double serial, bool date1904, CellDateTime& out, bool& time_of_day);

// How a number format code shows numbers, judged from its first section.
enum class NumberFormatClass { Plain, Date, Duration };
NumberFormatClass classify_format_code(const QString& code);
NumberFormatClass classify_builtin_format(int numFmtId);

class XlsxReader {
public:
    // Later: the shared strings wait for load_shared_strings(), which may then run on one
    // thread while read_raw_rows runs on another.
    enum class SharedStrings { Now, Later };

    // Opens a workbook file and reads its workbook, relationships, styles and (by default)
    // shared strings. Throws Failure with a text naming the file.
    explicit XlsxReader(const QString& path, const XlsxLimits& limits = {},
                        SharedStrings when = SharedStrings::Now);
    // The same for workbook bytes in memory; `name` stands for the file in error texts.
    XlsxReader(const QByteArray& bytes, const QString& name, const XlsxLimits& limits = {},
               SharedStrings when = SharedStrings::Now);
    ~XlsxReader();
    XlsxReader(const XlsxReader&) = delete;
    XlsxReader& operator=(const XlsxReader&) = delete;

    // The file (or the name given for bytes) that error texts name.
    QString file_name() const;
    QString active_sheet_name() const;
    bool date1904() const;

    // Streams the active worksheet's rows top to bottom, once. The row passed is reused
    // between calls. Returning false from on_row stops the reading. Throws Failure.
    void read_rows(const std::function<bool(const XlsxRow&)>& on_row);

    // The same in two stages, so parsing and interpreting can run on different threads:
    // read_raw_rows streams rows as stored (on_row may move their contents out), and
    // decode interprets one cell; it reads only what the constructor and
    // load_shared_strings loaded, and needs the shared strings loaded.
    void read_raw_rows(const std::function<bool(XlsxRawRow&)>& on_row);
    CellValue decode(const XlsxRawRow& row, const XlsxRawCell& cell) const;
    // Without building a CellValue: the UTF-8 text of a shared string cell (false when its
    // index names no string), and how a cell format shows numbers.
    bool shared_text(const XlsxRawRow& row, const XlsxRawCell& cell, std::string_view& out) const;
    NumberFormatClass number_format(int style) const;
    // Reads the shared strings part (once) through a zip handle of its own. Throws Failure.
    void load_shared_strings();

    // Progress through the worksheet part while read_rows runs.
    qint64 sheet_bytes_read() const;
    qint64 sheet_bytes_total() const;
    // The last row named by the sheet's <dimension>, or 0. An estimate only, never trusted.
    qint64 dimension_last_row() const;

    struct Impl;

private:
    std::unique_ptr<Impl> d;
};
