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

// The most columns a roster may have, its app columns included.
constexpr int MAX_ROSTER_COLUMNS = 4096;

// Reads a roster file; appends missing app columns to the header. Throws Failure, naming
// the file and the line, for text that is not UTF-8, a quoted field that is never closed
// and a header wider than MAX_ROSTER_COLUMNS. Byte-order marks before the header are skipped.
CsvTable load_csv(const QString& path);
// Parses CSV bytes already in memory by the same rules; source names them in a Failure.
CsvTable parse_csv(const QByteArray& bytes, const QString& source = QStringLiteral("CSV text"));

// Appends one CSV row (quoted where needed, ended by CR LF) to out. As the first row of an
// empty out, its first cell loses any leading byte-order marks: a file never starts with one.
void append_csv_row(QByteArray& out, const QStringList& cells);
// The whole file's bytes for a header row and records.
QByteArray encode_csv(const Headers& headers, const RecordList& rows);

// Writes the roster atomically (see atomic_write). Throws Failure.
void save_csv(const QString& path, const Headers& headers, const RecordList& rows);
void save_csv(const QString& path, const Headers& headers, const RecordList& rows, FileOps& ops);
