// The roster import: the active worksheet of an .xlsx workbook becomes the working CSV.
#pragma once

#include "xlsx_reader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>

// Called now and then while rows are read: worksheet rows done, and an estimate of all.
using ImportProgress = std::function<void(qint64 rows_done, qint64 rows_total_estimate)>;

struct ImportOptions {
    ImportProgress progress;
    const std::atomic<bool>* cancel = nullptr; // set to stop: the import fails, writing nothing
    XlsxLimits limits;
    qint64 max_csv_bytes = qint64(512) << 20; // a crafted sheet may not make the CSV unbounded
};

struct ImportedCsv {
    QStringList headers;
    QByteArray bytes;
};

// A cell's stored text, given its column's header name.
QString cell_to_str(const QString& header, const CellValue& value);

// Reads the reader's active worksheet into CSV bytes. Throws Failure.
ImportedCsv workbook_to_csv(XlsxReader& reader, const ImportOptions& options = {});

// Writes the CSV (through "<csvPath>.tmp" and one atomic rename) and returns its headers.
// Throws Failure; on any failure the existing CSV is left as it was.
QStringList import_excel_to_csv(const QString& xlsxPath, const QString& csvPath,
                                const ImportOptions& options = {});
