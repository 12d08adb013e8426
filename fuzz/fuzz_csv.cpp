// Fuzzes the roster CSV reader: any bytes parse, and what is read survives a write and re-read.
#include "csv.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const CsvTable t = parse_csv(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    const Headers& headers = *t.headers;
    for (const QString& col : APP_COLS)
        check(headers.contains(col));
    for (const auto& r : t.rows)
        check(r->headers().size() == headers.size());

    const CsvTable back = parse_csv(encode_csv(headers, t.rows));
    check(back.headers->names() == headers.names());
    check(back.rows.size() == t.rows.size());
    for (size_t i = 0; i < t.rows.size(); ++i) {
        for (const QString& name : headers.names())
            check(back.rows[i]->value(name) == t.rows[i]->value(name));
    }
    return 0;
}
