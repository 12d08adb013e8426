// Fuzzes the workbook reader and the import on arbitrary bytes: every input ends in CSV or a
// Failure.
#include "failure.h"
#include "workbook_import.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small caps keep each run quick; the caps themselves are under test too.
    XlsxLimits limits;
    limits.max_part_bytes = qint64(8) << 20;
    limits.max_total_bytes = qint64(24) << 20;
    ImportOptions options;
    options.limits = limits;
    options.max_csv_bytes = qint64(16) << 20;
    try {
        XlsxReader reader(
            QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)),
            QStringLiteral("fuzz.xlsx"), limits);
        const ImportedCsv csv = workbook_to_csv(reader, options);
        if (csv.headers.size() < 4 || csv.bytes.isEmpty())
            __builtin_trap(); // an import always has the app columns and a header row
    } catch (const Failure&) {
    }
    return 0;
}
