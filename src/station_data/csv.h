// The roster CSV: RFC 4180 quoting, UTF-8 without BOM, CR LF after every row.
#pragma once

#include "record.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class FileOps;

struct CsvTable {
    HeadersPtr headers;
    RecordList rows;
};

// Reads a roster file; appends missing app columns to the header. Throws Failure.
CsvTable load_csv(const QString& path);
// Parses CSV text already in memory (same rules as load_csv).
CsvTable parse_csv(const QByteArray& bytes);

// Appends one CSV row (quoted where needed, ended by CR LF) to out.
void append_csv_row(QByteArray& out, const QStringList& cells);
// The whole file's bytes for a header row and records.
QByteArray encode_csv(const Headers& headers, const RecordList& rows);

// Writes the roster atomically (see atomic_write). Throws Failure.
void save_csv(const QString& path, const Headers& headers, const RecordList& rows);
void save_csv(const QString& path, const Headers& headers, const RecordList& rows, FileOps& ops);
