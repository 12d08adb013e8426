// Fuzzes the roster CSV reader: any bytes either parse or are refused with a Failure, and
// what is read survives a write and re-read unchanged.
#include "csv.h"
#include "failure.h"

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
    CsvTable t;
    try {
        t = parse_csv(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    } catch (const Failure&) {
        return 0; // not UTF-8, an unclosed quote or too many columns
    }
    const Headers& headers = *t.headers;
    for (const QString& col : APP_COLS)
        check(headers.contains(col));
    for (const auto& r : t.rows)
        check(r->headers().size() == headers.size());

    // What the writer wrote, the reader takes back: a Failure here escapes and is reported.
    const QByteArray written = encode_csv(headers, t.rows);
    check(!written.startsWith("\xEF\xBB\xBF"));
    const CsvTable back = parse_csv(written);
    check(back.headers->names() == headers.names());
    check(back.rows.size() == t.rows.size());
    for (size_t i = 0; i < t.rows.size(); ++i) {
        for (const QString& name : headers.names())
            check(back.rows[i]->value(name) == t.rows[i]->value(name));
    }
    return 0;
}
