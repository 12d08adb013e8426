// Inside the .xlsx reader: the zip package streamed part by part through an XML parser, and the
// helpers for element and attribute names that every part's reader uses.
#pragma once

#include "xlsx_reader.h"
#include "xlsx_xml.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

struct zip;

namespace xlsx {

// Throws Failure: "Cannot read workbook <file>: <detail>".
[[noreturn]] void fail(const QString& file, const QString& detail);
// A byte count for failure texts: "4 MiB" when whole mebibytes, else "1000 bytes".
QString size_text(qint64 bytes);

// --- names and attributes (elements may carry a namespace prefix such as "x:") ---

inline const char* local_name(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

inline bool named(const char* name, const char* local)
{
    return std::strcmp(local_name(name), local) == 0;
}

// An unprefixed attribute by exact name.
inline const char* attr(const char** atts, const char* name)
{
    for (; *atts; atts += 2)
        if (std::strcmp(atts[0], name) == 0)
            return atts[1];
    return nullptr;
}

// An attribute by local name under any prefix (r:id), never a namespace declaration.
inline const char* prefixed_attr(const char** atts, const char* local)
{
    for (; *atts; atts += 2)
        if (std::strncmp(atts[0], "xmlns", 5) != 0 && std::strcmp(local_name(atts[0]), local) == 0)
            return atts[1];
    return nullptr;
}

inline QString attr_text(const char** atts, const char* name)
{
    const char* v = attr(atts, name);
    return v ? QString::fromUtf8(v) : QString();
}

inline bool xml_true(const char* v)
{
    return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

// A non-negative decimal integer, saturating at `cap`; false when the text is not one.
inline bool parse_count(std::string_view s, qint64 cap, qint64& out)
{
    if (s.empty())
        return false;
    qint64 v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return false;
        v = std::min(cap, v * 10 + (c - '0'));
    }
    out = v;
    return true;
}

inline bool parse_count(const char* s, qint64 cap, qint64& out)
{
    return s && parse_count(std::string_view(s), cap, out);
}

// Column of a reference such as "B7" (1-based; XLSX_MAX_COLUMNS + 1 when beyond), 0 if none.
inline int ref_column(const char* r)
{
    int col = 0;
    for (; *r; ++r) {
        const char c = *r;
        int letter;
        if (c >= 'A' && c <= 'Z')
            letter = c - 'A' + 1;
        else if (c >= 'a' && c <= 'z')
            letter = c - 'a' + 1;
        else
            break;
        col = std::min(XLSX_MAX_COLUMNS + 1, col * 26 + letter);
    }
    return col;
}

// Where a workbook's bytes come from; each Package opens its own zip handle on them, so two
// handles can read different parts on two threads.
struct Origin {
    QString file;     // the path, or the name given for bytes in memory
    QByteArray bytes; // the bytes when in memory, else empty
    bool in_memory = false;
    XlsxLimits limits;
    std::atomic<qint64> total_read{0}; // inflated bytes over every handle
};

// One zip handle on an Origin.
class Package {
public:
    explicit Package(Origin& origin);
    ~Package();
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const QString& part) const;
    // The inflated size the archive states for a part (not checked: a bound is enforced
    // while reading), or 0.
    qint64 stated_size(const QString& part) const;
    // Streams one part through an XML parser into `sink`; `read`/`size` follow the inflated
    // bytes.
    void parse(const QString& part, XmlSink& sink, qint64* read = nullptr, qint64* size = nullptr);
    const QString& file() const { return origin_.file; }

private:
    Origin& origin_;
    zip* zip_ = nullptr;
};

} // namespace xlsx
