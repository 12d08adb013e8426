// Fuzzes the workbook reader and the import on arbitrary bytes: every input ends in CSV or a
// Failure, and the CSV is what the plain cell values give, row by row, under the same rules.
#include "csv.h"
#include "failure.h"
#include "workbook_import.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>

namespace {

// The import done the slow, obvious way: every cell through CellValue and cell_to_str.
QByteArray plain_import(XlsxReader& reader, const QStringList& headers)
{
    QByteArray out;
    QStringList names;
    QHash<QString, int> last_of; // a repeated name takes its last column's text
    bool header_seen = false;
    reader.read_rows([&](const XlsxRow& row) {
        bool blank = true;
        for (const XlsxCell& c : row.cells)
            blank = blank && cell_to_str(QString(), c.value).isEmpty();
        if (blank)
            return true;
        if (!header_seen) {
            header_seen = true;
            names = headers.first(row.cells.back().column);
            for (int p = 0; p < names.size(); ++p)
                last_of[names[p]] = p;
            append_csv_row(out, headers);
            return true;
        }
        QStringList texts(names.size());
        for (const XlsxCell& c : row.cells)
            if (c.column <= names.size())
                texts[c.column - 1] = cell_to_str(names[c.column - 1], c.value);
        QStringList cells;
        for (const QString& name : headers)
            cells.append(last_of.contains(name) ? texts[last_of[name]] : QString());
        append_csv_row(out, cells);
        return true;
    });
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small caps keep each run quick; the caps themselves are under test too.
    XlsxLimits limits;
    limits.max_part_bytes = qint64(8) << 20;
    limits.max_total_bytes = qint64(24) << 20;
    limits.max_shared_strings_bytes = qint64(4) << 20;
    ImportOptions options;
    options.limits = limits;
    options.max_csv_bytes = qint64(16) << 20;
    const QByteArray bytes =
        QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    ImportedCsv csv;
    try {
        XlsxReader reader(bytes, QStringLiteral("fuzz.xlsx"), limits);
        csv = workbook_to_csv(reader, options);
    } catch (const Failure&) {
        return 0;
    }
    if (csv.headers.size() < 4 || csv.bytes.isEmpty())
        __builtin_trap(); // an import always has the app columns and a header row
    XlsxReader again(bytes, QStringLiteral("fuzz.xlsx"), limits);
    if (plain_import(again, csv.headers) != csv.bytes)
        __builtin_trap();
    return 0;
}
