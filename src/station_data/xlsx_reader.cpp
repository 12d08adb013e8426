// The .xlsx reader: libzip opens the package, expat streams each part; no DOCTYPE, bounded
// inflation.
#include "xlsx_reader.h"

#include "failure.h"

#include <QFileInfo>

#include <expat.h>
#include <zip.h>

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr int CHUNK = 64 * 1024;
constexpr qint64 MAX_DAYS = 3000000; // beyond any date of years 1..9999 from either epoch

QString size_text(qint64 bytes)
{
    if (bytes >= (qint64(1) << 20) && bytes % (qint64(1) << 20) == 0)
        return QStringLiteral("%1 MiB").arg(bytes >> 20);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// --- names and attributes (elements may carry a namespace prefix such as "x:") ---

const char* local_name(const char* name)
{
    const char* colon = std::strrchr(name, ':');
    return colon ? colon + 1 : name;
}

bool named(const char* name, const char* local)
{
    return std::strcmp(local_name(name), local) == 0;
}

// An unprefixed attribute by exact name.
const char* attr(const char** atts, const char* name)
{
    for (; *atts; atts += 2)
        if (std::strcmp(atts[0], name) == 0)
            return atts[1];
    return nullptr;
}

// An attribute by local name under any prefix (r:id), never a namespace declaration.
const char* prefixed_attr(const char** atts, const char* local)
{
    for (; *atts; atts += 2)
        if (std::strncmp(atts[0], "xmlns", 5) != 0 && std::strcmp(local_name(atts[0]), local) == 0)
            return atts[1];
    return nullptr;
}

QString attr_text(const char** atts, const char* name)
{
    const char* v = attr(atts, name);
    return v ? QString::fromUtf8(v) : QString();
}

bool xml_true(const char* v)
{
    return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0);
}

// A non-negative decimal integer, saturating at `cap`; false when the text is not one.
bool parse_count(std::string_view s, qint64 cap, qint64& out)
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

bool parse_count(const char* s, qint64 cap, qint64& out)
{
    return s && parse_count(std::string_view(s), cap, out);
}

// Column of a reference such as "B7" (1-based; XLSX_MAX_COLUMNS + 1 when beyond), 0 if none.
int ref_column(const char* r)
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

// Text as Excel stores it: "_xHHHH_" stands for one UTF-16 code unit.
QString decode_xstring(std::string_view utf8)
{
    QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    if (utf8.find("_x") == std::string_view::npos)
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok && QStringView(s).mid(i + 2, 4).size() == 4) {
                out.append(QChar(char16_t(code)));
                i += 6;
                continue;
            }
        }
        out.append(s[i]);
    }
    return out;
}

std::string_view trim_ascii(std::string_view s)
{
    while (!s.empty() && std::strchr(" \t\r\n", s.front()))
        s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back()))
        s.remove_suffix(1);
    return s;
}

// Whether a decimal text too large or small for a double overflows (else it underflows).
bool decimal_overflows(std::string_view s)
{
    qint64 exp10 = 0;
    const size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view ex = s.substr(e + 1);
        const bool neg = !ex.empty() && ex.front() == '-';
        if (!ex.empty() && (ex.front() == '-' || ex.front() == '+'))
            ex.remove_prefix(1);
        qint64 v = 0;
        for (char c : ex)
            v = std::min<qint64>(100000000, v * 10 + (c - '0'));
        exp10 = neg ? -v : v;
        s = s.substr(0, e);
    }
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const size_t first = whole.find_first_not_of('0');
    if (first != std::string_view::npos)
        return exp10 + qint64(whole.size() - first) > 0;
    return exp10 > 0; // only fractional digits: the magnitude is below one before the exponent
}

// A stored number: an optional sign and digits, or a decimal/exponent form. False otherwise.
bool parse_stored_number(std::string_view s, double& out)
{
    const bool neg = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+'))
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const bool point_or_exp = s.find_first_of(".eE") != std::string_view::npos;
    const char* allowed = point_or_exp ? "0123456789.eE+-" : "0123456789";
    if (s.front() == '-' || s.front() == '+' ||
        s.find_first_not_of(allowed) != std::string_view::npos)
        return false;
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ptr != s.data() + s.size())
        return false;
    if (ec == std::errc::result_out_of_range)
        out = decimal_overflows(s) ? HUGE_VAL : 0.0;
    else if (ec != std::errc())
        return false;
    if (neg)
        out = -out;
    return true;
}

qint64 days_from_civil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

void civil_from_days(qint64 z, int& y, int& m, int& d)
{
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(qint64(yoe) + era * 400 + (m <= 2));
}

void set_time_of_day(qint64 ms, CellDateTime& t)
{
    t.hour = int(ms / 3600000);
    t.minute = int(ms / 60000 % 60);
    t.second = int(ms / 1000 % 60);
    t.msec = int(ms % 1000);
}

int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads `n` digits at s[i] into v.
bool digits_at(std::string_view s, size_t& i, int n, int& v)
{
    if (i + size_t(n) > s.size())
        return false;
    v = 0;
    for (int k = 0; k < n; ++k, ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// An ISO 8601 cell value (t="d"): a date, a date with time, or a time alone.
bool parse_iso_datetime(std::string_view s, CellValue& v)
{
    CellDateTime t;
    size_t i = 0;
    bool has_date = false;
    if (s.size() >= 10 && s[4] == '-') {
        if (!digits_at(s, i, 4, t.year) || s[i++] != '-' || !digits_at(s, i, 2, t.month) ||
            s[i++] != '-' || !digits_at(s, i, 2, t.day))
            return false;
        if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
            t.day > days_in_month(t.year, t.month))
            return false;
        has_date = true;
        if (i < s.size() && (s[i] == 'T' || s[i] == ' '))
            ++i;
    }
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (!digits_at(s, i, 2, t.hour) || i >= s.size() || s[i++] != ':' ||
            !digits_at(s, i, 2, t.minute))
            return false;
        if (i < s.size() && s[i] == ':' && !digits_at(s, ++i, 2, t.second))
            return false;
        if (i < s.size() && s[i] == '.') {
            int scale = 100;
            for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
                t.msec += (s[i] - '0') * scale;
        }
        if (t.hour > 23 || t.minute > 59 || t.second > 59)
            return false;
    } else if (!has_date) {
        return false;
    }
    // A zone suffix ("Z", "+02:00") is accepted and ignored: the stored wall time is kept.
    if (i < s.size() && s[i] != 'Z' && s[i] != '+' && s[i] != '-')
        return false;
    v.kind = has_date ? CellKind::DateTime : CellKind::TimeOfDay;
    v.when = t;
    return true;
}

// --- the package and its parts ---

[[noreturn]] void fail(const QString& file, const QString& detail)
{
    throw Failure(QStringLiteral("Cannot read workbook %1: %2").arg(file, detail));
}

class XmlSink {
public:
    virtual ~XmlSink() = default;
    virtual void start(const char* name, const char** atts) = 0;
    virtual void end(const char* name) = 0;
    virtual void text(const char*, int) {}
    bool done = false; // set to end the parse early, without error
};

struct ParseContext {
    XML_Parser parser = nullptr;
    XmlSink* sink = nullptr;
    std::exception_ptr error;
    bool doctype = false;
};

void XMLCALL on_start(void* ud, const XML_Char* name, const XML_Char** atts)
{
    auto* c = static_cast<ParseContext*>(ud);
    try {
        c->sink->start(name, atts);
    } catch (...) {
        c->error = std::current_exception();
    }
    if (c->error || c->sink->done)
        XML_StopParser(c->parser, XML_FALSE);
}

void XMLCALL on_end(void* ud, const XML_Char* name)
{
    auto* c = static_cast<ParseContext*>(ud);
    try {
        c->sink->end(name);
    } catch (...) {
        c->error = std::current_exception();
    }
    if (c->error || c->sink->done)
        XML_StopParser(c->parser, XML_FALSE);
}

void XMLCALL on_text(void* ud, const XML_Char* s, int len)
{
    auto* c = static_cast<ParseContext*>(ud);
    c->sink->text(s, len);
}

// No document type, hence no entity can ever be declared or expanded.
void XMLCALL on_doctype(void* ud, const XML_Char*, const XML_Char*, const XML_Char*, int)
{
    auto* c = static_cast<ParseContext*>(ud);
    c->doctype = true;
    XML_StopParser(c->parser, XML_FALSE);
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

class Package {
public:
    explicit Package(Origin& origin) : origin_(origin)
    {
        const QString& file = origin.file;
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* source =
            origin.in_memory
                ? zip_source_buffer_create(origin.bytes.constData(),
                                           zip_uint64_t(origin.bytes.size()), 0, &err)
                : zip_source_file_create(QFile::encodeName(file).constData(), 0, -1, &err);
        if (source)
            zip_ = zip_open_from_source(source, ZIP_RDONLY, &err);
        if (!zip_) {
            if (source)
                zip_source_free(source);
            const QString why = QString::fromUtf8(zip_error_strerror(&err));
            zip_error_fini(&err);
            fail(file, QStringLiteral("not an xlsx file (zip open failed: %1)").arg(why));
        }
        zip_error_fini(&err);
        if (zip_get_num_entries(zip_, 0) <= 0) {
            zip_discard(zip_);
            fail(file, QStringLiteral("not an xlsx file (the archive is empty)"));
        }
    }
    ~Package() { zip_discard(zip_); }
    Package(const Package&) = delete;
    Package& operator=(const Package&) = delete;

    bool has(const QString& part) const
    {
        return zip_name_locate(zip_, part.toUtf8().constData(), ZIP_FL_NOCASE) >= 0;
    }

    // Streams one part through expat into `sink`; `read`/`size` follow the inflated bytes.
    void parse(const QString& part, XmlSink& sink, qint64* read = nullptr, qint64* size = nullptr)
    {
        const zip_int64_t index = zip_name_locate(zip_, part.toUtf8().constData(), ZIP_FL_NOCASE);
        if (index < 0)
            fail(file(), QStringLiteral("missing part %1").arg(part));
        zip_stat_t st;
        zip_stat_init(&st);
        if (size && zip_stat_index(zip_, zip_uint64_t(index), 0, &st) == 0 &&
            (st.valid & ZIP_STAT_SIZE))
            *size = qint64(
                std::min<zip_uint64_t>(st.size, zip_uint64_t(origin_.limits.max_part_bytes)));
        std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> f(
            zip_fopen_index(zip_, zip_uint64_t(index), 0), zip_fclose);
        if (!f)
            fail(file(), QStringLiteral("cannot read part %1 (%2)")
                             .arg(part, QString::fromUtf8(zip_strerror(zip_))));
        std::unique_ptr<std::remove_pointer_t<XML_Parser>, void (*)(XML_Parser)> p(
            XML_ParserCreate(nullptr), XML_ParserFree);
        if (!p)
            fail(file(), QStringLiteral("out of memory"));
        ParseContext ctx;
        ctx.parser = p.get();
        ctx.sink = &sink;
        XML_SetUserData(p.get(), &ctx);
        XML_SetElementHandler(p.get(), on_start, on_end);
        XML_SetCharacterDataHandler(p.get(), on_text);
        XML_SetStartDoctypeDeclHandler(p.get(), on_doctype);

        qint64 part_read = 0;
        for (;;) {
            void* buf = XML_GetBuffer(p.get(), CHUNK);
            if (!buf)
                fail(file(), QStringLiteral("out of memory reading part %1").arg(part));
            const zip_int64_t n = zip_fread(f.get(), buf, CHUNK);
            if (n < 0)
                fail(file(), QStringLiteral("cannot read part %1 (%2)")
                                 .arg(part, QString::fromUtf8(zip_file_strerror(f.get()))));
            part_read += n;
            const XlsxLimits& limits = origin_.limits;
            if (part_read > limits.max_part_bytes)
                fail(file(), QStringLiteral("part %1 inflates to more than %2")
                                 .arg(part, size_text(limits.max_part_bytes)));
            if ((origin_.total_read += n) > limits.max_total_bytes)
                fail(file(), QStringLiteral("the workbook inflates to more than %1 in total")
                                 .arg(size_text(limits.max_total_bytes)));
            if (read)
                *read = part_read;
            if (XML_ParseBuffer(p.get(), int(n), n == 0) == XML_STATUS_ERROR) {
                if (ctx.error)
                    std::rethrow_exception(ctx.error);
                if (ctx.doctype)
                    fail(file(),
                         QStringLiteral("part %1 has a document type declaration (DOCTYPE), "
                                        "which is not allowed")
                             .arg(part));
                if (sink.done && XML_GetErrorCode(p.get()) == XML_ERROR_ABORTED)
                    return;
                fail(file(),
                     QStringLiteral("part %1 is not well-formed XML (line %2: %3)")
                         .arg(part)
                         .arg(XML_GetCurrentLineNumber(p.get()))
                         .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(p.get())))));
            }
            if (n == 0)
                return;
        }
    }

    const QString& file() const { return origin_.file; }

private:
    Origin& origin_;
    zip_t* zip_ = nullptr;
};

// --- the small parts ---

struct Relationship {
    QString id, type, target;
};

class RelsSink final : public XmlSink {
public:
    std::vector<Relationship> rels;
    void start(const char* name, const char** atts) override
    {
        if (!named(name, "Relationship"))
            return;
        const char* mode = attr(atts, "TargetMode");
        if (mode && std::strcmp(mode, "External") == 0)
            return;
        rels.push_back({attr_text(atts, "Id"), attr_text(atts, "Type"), attr_text(atts, "Target")});
    }
    void end(const char*) override {}
};

struct SheetEntry {
    QString name, rel_id;
};

class WorkbookSink final : public XmlSink {
public:
    std::vector<SheetEntry> sheets;
    qint64 active_tab = 0;
    bool date1904 = false;
    void start(const char* name, const char** atts) override
    {
        if (named(name, "workbookPr")) {
            date1904 = xml_true(attr(atts, "date1904"));
        } else if (named(name, "workbookView") && !seen_view_) {
            seen_view_ = true;
            parse_count(attr(atts, "activeTab"), 1 << 20, active_tab);
        } else if (named(name, "sheet")) {
            const char* id = prefixed_attr(atts, "id");
            sheets.push_back({attr_text(atts, "name"), id ? QString::fromUtf8(id) : QString()});
        }
    }
    void end(const char*) override {}

private:
    bool seen_view_ = false;
};

// Collects the text of <t> elements inside `item` (<si> or <is>), skipping phonetic runs.
class RichText {
public:
    std::string buf;
    void start(const char* local)
    {
        if (std::strcmp(local, "rPh") == 0)
            ++phonetic_;
        else if (std::strcmp(local, "t") == 0 && phonetic_ == 0)
            capture_ = true;
    }
    void end(const char* local)
    {
        if (std::strcmp(local, "rPh") == 0)
            --phonetic_;
        else if (std::strcmp(local, "t") == 0)
            capture_ = false;
    }
    void text(const char* s, int len)
    {
        if (capture_)
            buf.append(s, size_t(len));
    }
    void reset()
    {
        buf.clear();
        phonetic_ = 0;
        capture_ = false;
    }

private:
    int phonetic_ = 0;
    bool capture_ = false;
};

class SharedStringsSink final : public XmlSink {
public:
    explicit SharedStringsSink(std::vector<QString>& out) : out_(out) {}
    void start(const char* name, const char**) override
    {
        const char* local = local_name(name);
        if (std::strcmp(local, "si") == 0) {
            in_item_ = true;
            rich_.reset();
        } else if (in_item_) {
            rich_.start(local);
        }
    }
    void end(const char* name) override
    {
        const char* local = local_name(name);
        if (std::strcmp(local, "si") == 0) {
            in_item_ = false;
            out_.push_back(decode_xstring(rich_.buf));
        } else if (in_item_) {
            rich_.end(local);
        }
    }
    void text(const char* s, int len) override { rich_.text(s, len); }

private:
    std::vector<QString>& out_;
    RichText rich_;
    bool in_item_ = false;
};

class StylesSink final : public XmlSink {
public:
    std::map<qint64, QString> custom;
    std::vector<qint64> xf_format_ids;
    void start(const char* name, const char** atts) override
    {
        const char* local = local_name(name);
        if (std::strcmp(local, "cellXfs") == 0) {
            in_cell_xfs_ = true;
        } else if (std::strcmp(local, "xf") == 0 && in_cell_xfs_) {
            qint64 id = 0;
            parse_count(attr(atts, "numFmtId"), 1 << 20, id);
            xf_format_ids.push_back(id);
        } else if (std::strcmp(local, "numFmts") == 0) {
            in_num_fmts_ = true;
        } else if (std::strcmp(local, "numFmt") == 0 && in_num_fmts_) {
            qint64 id = 0;
            if (parse_count(attr(atts, "numFmtId"), 1 << 20, id))
                custom[id] = attr_text(atts, "formatCode");
        }
    }
    void end(const char* name) override
    {
        if (named(name, "cellXfs"))
            in_cell_xfs_ = false;
        else if (named(name, "numFmts"))
            in_num_fmts_ = false;
    }

private:
    bool in_cell_xfs_ = false;
    bool in_num_fmts_ = false;
};

QString resolve_target(const QString& base_dir, const QString& target)
{
    const QString joined = target.startsWith(u'/') ? target.mid(1)
                           : base_dir.isEmpty()    ? target
                                                   : base_dir + u'/' + target;
    QStringList out;
    for (const QString& seg : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == u"..") {
            if (!out.isEmpty())
                out.removeLast();
        } else if (seg != u".") {
            out.append(seg);
        }
    }
    return out.join(u'/');
}

QString folder_of(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash);
}

QString rels_of(const QString& part)
{
    const QString dir = folder_of(part);
    const QString file = part.mid(part.lastIndexOf(u'/') + 1);
    return (dir.isEmpty() ? QString() : dir + u'/') + QStringLiteral("_rels/") + file +
           QStringLiteral(".rels");
}

const Relationship* find_type(const std::vector<Relationship>& rels, const char* suffix)
{
    for (const Relationship& r : rels)
        if (r.type.endsWith(QLatin1String(suffix)))
            return &r;
    return nullptr;
}

} // namespace

bool CellValue::stored_with_point_or_exponent() const
{
    return text.contains(u'.') || text.contains(u'e') || text.contains(u'E');
}

bool excel_serial_to_datetime(double serial, bool date1904, CellDateTime& out, bool& time_of_day)
{
    if (!std::isfinite(serial))
        return false;
    // Python's divmod(serial, 1): a floored day and a fraction in [0, 1).
    double day = std::trunc(serial);
    double frac = serial - day;
    if (frac < 0) {
        frac += 1.0;
        day -= 1.0;
    }
    if (std::fabs(day) > double(MAX_DAYS))
        return false;
    const qint64 ms = qint64(std::nearbyint(frac * 86400.0 * 1000.0)); // ties to even
    out = CellDateTime{};
    if (serial >= 0 && serial < 1 && ms < 86400000) {
        time_of_day = true;
        set_time_of_day(ms, out);
        return true;
    }
    time_of_day = false;
    qint64 days = qint64(day) + ms / 86400000;
    // Excel's 1900 system counts a 29 February 1900 that never was: serials below 60 are one
    // day early against the real calendar, and 60 itself lands on 28 February.
    if (!date1904 && serial > 0 && serial < 60)
        days += 1;
    const qint64 epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    civil_from_days(epoch + days, out.year, out.month, out.day);
    if (out.year < 1 || out.year > 9999)
        return false;
    set_time_of_day(ms % 86400000, out);
    return true;
}

NumberFormatClass classify_builtin_format(int id)
{
    if (id == 46)
        return NumberFormatClass::Duration;
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 ||
        (id >= 50 && id <= 58))
        return NumberFormatClass::Date;
    return NumberFormatClass::Plain;
}

NumberFormatClass classify_format_code(const QString& code)
{
    bool date = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const char16_t c = code[i].unicode();
        if (c == u'"') {
            const qsizetype close = code.indexOf(u'"', i + 1);
            i = close < 0 ? code.size() : close;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            ++i; // an escaped, padding or fill character
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i + 1);
            const QString inside = code.mid(i + 1, close < 0 ? -1 : close - i - 1).toLower();
            if (!inside.isEmpty() && QStringLiteral("hms").contains(inside[0]) &&
                inside.count(inside[0]) == inside.size())
                return NumberFormatClass::Duration; // [h], [mm], [ss]: elapsed time
            i = close < 0 ? code.size() : close;    // colour, locale or condition
        } else if (c == u';') {
            break; // only the first section decides
        } else if (QStringLiteral("dmhysDMHYS").contains(QChar(c))) {
            date = true;
        }
    }
    return date ? NumberFormatClass::Date : NumberFormatClass::Plain;
}

// --- the worksheet ---

namespace {

// Collects each row's cells as stored; interpreting them is left to XlsxReader::decode.
class SheetSink final : public XmlSink {
public:
    SheetSink(const std::function<bool(XlsxRawRow&)>& on_row, qint64& dimension_last_row)
        : on_row_(on_row), dimension_last_row_(dimension_last_row)
    {
    }

    void start(const char* name, const char** atts) override
    {
        const char* local = local_name(name);
        if (in_cell_) {
            if (std::strcmp(local, "v") == 0) {
                in_v_ = has_v_ = true;
            } else if (std::strcmp(local, "is") == 0) {
                in_is_ = has_is_ = true;
            } else if (in_is_) {
                rich_.start(local);
            }
        } else if (in_row_) {
            if (std::strcmp(local, "c") == 0)
                begin_cell(atts);
        } else if (in_data_) {
            if (std::strcmp(local, "row") == 0) {
                qint64 r = 0;
                row_.index =
                    parse_count(attr(atts, "r"), qint64(1) << 40, r) && r > 0 ? r : row_.index + 1;
                // The callee may have taken the last row's storage; size anew like it.
                row_.cells.clear();
                row_.text.clear();
                row_.cells.reserve(last_cells_);
                row_.text.reserve(last_text_);
                column_ = 0;
                in_row_ = true;
            }
        } else if (std::strcmp(local, "sheetData") == 0) {
            in_data_ = true;
        } else if (std::strcmp(local, "dimension") == 0) {
            const char* ref = attr(atts, "ref");
            if (ref) {
                const char* last = std::strrchr(ref, ':');
                last = last ? last + 1 : ref;
                while (*last && !(*last >= '0' && *last <= '9'))
                    ++last;
                parse_count(last, 1048576, dimension_last_row_);
            }
        }
    }

    void end(const char* name) override
    {
        const char* local = local_name(name);
        if (in_cell_) {
            if (std::strcmp(local, "c") == 0) {
                end_cell();
            } else if (std::strcmp(local, "v") == 0) {
                in_v_ = false;
            } else if (std::strcmp(local, "is") == 0) {
                in_is_ = false;
            } else if (in_is_) {
                rich_.end(local);
            }
        } else if (in_row_ && std::strcmp(local, "row") == 0) {
            in_row_ = false;
            last_cells_ = row_.cells.size();
            last_text_ = row_.text.size();
            if (!on_row_(row_))
                done = true;
        } else if (in_data_ && std::strcmp(local, "sheetData") == 0) {
            done = true; // nothing after the cells matters
        }
    }

    void text(const char* s, int len) override
    {
        if (in_v_)
            row_.text.append(s, size_t(len));
        else if (in_is_)
            rich_.text(s, len);
    }

private:
    void begin_cell(const char** atts)
    {
        in_cell_ = true;
        has_v_ = has_is_ = in_v_ = in_is_ = false;
        rich_.reset();
        text_start_ = row_.text.size();
        const char* r = attr(atts, "r");
        const int col = r ? ref_column(r) : 0;
        column_ = col > 0 ? col : std::min(XLSX_MAX_COLUMNS + 1, column_ + 1);
        const char* t = attr(atts, "t");
        kind_ = !t || std::strcmp(t, "n") == 0     ? RawKind::Number
                : std::strcmp(t, "s") == 0         ? RawKind::Shared
                : std::strcmp(t, "inlineStr") == 0 ? RawKind::Inline
                : std::strcmp(t, "b") == 0         ? RawKind::Bool
                : std::strcmp(t, "e") == 0         ? RawKind::Error
                : std::strcmp(t, "d") == 0         ? RawKind::Iso
                                                   : RawKind::Text; // "str" and unknown kinds
        qint64 style = 0;
        style_ = parse_count(attr(atts, "s"), 1 << 20, style) ? int(style) : 0;
    }

    void end_cell()
    {
        in_cell_ = in_v_ = in_is_ = false;
        if (kind_ == RawKind::Inline) {
            row_.text.resize(text_start_); // an inline string's <v>, if any, does not count
            if (has_is_)
                row_.text += rich_.buf;
            else
                kind_ = RawKind::Empty;
        } else if (!has_v_ || row_.text.size() == text_start_) {
            kind_ = RawKind::Empty;
        }
        if (column_ > XLSX_MAX_COLUMNS) {
            row_.text.resize(text_start_); // no worksheet has such a column; drop the cell
            return;
        }
        place({column_, kind_, style_, text_start_, row_.text.size() - text_start_});
    }

    // Keeps cells sorted by column; a repeated column replaces the earlier cell.
    void place(const XlsxRawCell& cell)
    {
        auto& cells = row_.cells;
        if (cells.empty() || cells.back().column < cell.column) {
            cells.push_back(cell);
            return;
        }
        auto it = std::lower_bound(cells.begin(), cells.end(), cell.column,
                                   [](const XlsxRawCell& c, int k) { return c.column < k; });
        if (it != cells.end() && it->column == cell.column)
            *it = cell;
        else
            cells.insert(it, cell);
    }

    const std::function<bool(XlsxRawRow&)>& on_row_;
    qint64& dimension_last_row_;

    XlsxRawRow row_;
    bool in_data_ = false, in_row_ = false, in_cell_ = false;
    bool in_v_ = false, in_is_ = false, has_v_ = false, has_is_ = false;
    int column_ = 0;
    RawKind kind_ = RawKind::Number;
    int style_ = 0;
    size_t text_start_ = 0;
    size_t last_cells_ = 0, last_text_ = 0;
    RichText rich_;
};

void set_text(CellValue& v, CellKind kind, QString text)
{
    v.kind = kind;
    v.text = std::move(text);
}

void set_number(CellValue& v, std::string_view stored, NumberFormatClass format, bool date1904)
{
    const std::string_view s = trim_ascii(stored);
    double x = 0;
    if (!parse_stored_number(s, x))
        return set_text(v, CellKind::Text,
                        QString::fromUtf8(stored.data(), qsizetype(stored.size())));
    if (format == NumberFormatClass::Date) {
        bool time_of_day = false;
        if (excel_serial_to_datetime(x, date1904, v.when, time_of_day))
            v.kind = time_of_day ? CellKind::TimeOfDay : CellKind::DateTime;
        else
            set_text(v, CellKind::Error, QStringLiteral("#VALUE!"));
        return;
    }
    if (format == NumberFormatClass::Duration) {
        if (!(std::fabs(x) <= 999999999.0))
            return set_text(v, CellKind::Error, QStringLiteral("#VALUE!"));
        v.kind = CellKind::Duration;
        v.duration_ms = qint64(std::nearbyint(x * 86400000.0));
        return;
    }
    v.kind = CellKind::Number;
    v.number = x;
    v.text = QString::fromLatin1(s.data(), qsizetype(s.size()));
}

void set_bool(CellValue& v, std::string_view stored)
{
    const std::string_view s = trim_ascii(stored);
    double x = 0;
    v.kind = CellKind::Bool;
    if (s == "true" || s == "TRUE")
        v.boolean = true;
    else if (s == "false" || s == "FALSE")
        v.boolean = false;
    else if (parse_stored_number(s, x))
        v.boolean = x != 0;
    else
        set_text(v, CellKind::Text, QString::fromUtf8(stored.data(), qsizetype(stored.size())));
}

} // namespace

struct XlsxReader::Impl {
    Origin origin; // outlives the packages, which refer to it
    std::unique_ptr<Package> pkg;
    QString sheet_part, sheet_name, shared_part;
    bool date1904 = false;
    bool rows_read = false;
    std::atomic<bool> shared_loaded{false};
    std::mutex shared_mutex;
    std::vector<QString> shared;
    std::vector<NumberFormatClass> xf_class;
    qint64 bytes_read = 0, bytes_total = 0, dimension_last_row = 0;

    // Opens the first zip handle and reads the small parts that every read needs.
    void open(const XlsxLimits& limits)
    {
        origin.limits = limits;
        pkg = std::make_unique<Package>(origin);
        load();
    }

    void load()
    {
        const QString& file = pkg->file();
        QString workbook_part = QStringLiteral("xl/workbook.xml");
        if (pkg->has(QStringLiteral("_rels/.rels"))) {
            RelsSink root;
            pkg->parse(QStringLiteral("_rels/.rels"), root);
            if (const Relationship* r = find_type(root.rels, "/officeDocument"))
                workbook_part = resolve_target(QString(), r->target);
        }
        WorkbookSink wb;
        pkg->parse(workbook_part, wb);
        date1904 = wb.date1904;
        if (wb.sheets.empty())
            fail(file, QStringLiteral("the workbook lists no worksheet"));
        const SheetEntry& sheet =
            wb.sheets[wb.active_tab < qint64(wb.sheets.size()) ? size_t(wb.active_tab) : 0];
        sheet_name = sheet.name;

        RelsSink rels;
        pkg->parse(rels_of(workbook_part), rels);
        const QString dir = folder_of(workbook_part);
        for (const Relationship& r : rels.rels)
            if (r.id == sheet.rel_id)
                sheet_part = resolve_target(dir, r.target);
        if (sheet_part.isEmpty())
            fail(file, QStringLiteral("the active sheet '%1' has no part").arg(sheet.name));

        const Relationship* strings = find_type(rels.rels, "/sharedStrings");
        const QString strings_part = strings
                                         ? resolve_target(dir, strings->target)
                                         : resolve_target(dir, QStringLiteral("sharedStrings.xml"));
        if (strings || pkg->has(strings_part))
            shared_part = strings_part;

        const Relationship* styles = find_type(rels.rels, "/styles");
        const QString styles_part = styles ? resolve_target(dir, styles->target)
                                           : resolve_target(dir, QStringLiteral("styles.xml"));
        if (styles || pkg->has(styles_part)) {
            StylesSink sink;
            pkg->parse(styles_part, sink);
            xf_class.reserve(sink.xf_format_ids.size());
            for (qint64 id : sink.xf_format_ids) {
                const auto custom = sink.custom.find(id);
                xf_class.push_back(custom != sink.custom.end()
                                       ? classify_format_code(custom->second)
                                       : classify_builtin_format(int(id)));
            }
        }
    }
};

XlsxReader::XlsxReader(const QString& path, const XlsxLimits& limits, SharedStrings when)
    : d(new Impl)
{
    const QFileInfo info(path);
    if (!info.isFile())
        fail(path, QStringLiteral("no such file"));
    if (info.size() == 0)
        fail(path, QStringLiteral("not an xlsx file (the file is empty)"));
    d->origin.file = path;
    d->open(limits);
    if (when == SharedStrings::Now)
        load_shared_strings();
}

XlsxReader::XlsxReader(const QByteArray& bytes, const QString& name, const XlsxLimits& limits,
                       SharedStrings when)
    : d(new Impl)
{
    if (bytes.isEmpty())
        fail(name, QStringLiteral("not an xlsx file (the file is empty)"));
    d->origin.file = name;
    d->origin.bytes = bytes;
    d->origin.bytes.detach(); // the caller's array (perhaps raw data) may go away
    d->origin.in_memory = true;
    d->open(limits);
    if (when == SharedStrings::Now)
        load_shared_strings();
}

void XlsxReader::load_shared_strings()
{
    const std::lock_guard lock(d->shared_mutex);
    if (d->shared_loaded)
        return;
    if (!d->shared_part.isEmpty()) {
        // A handle of its own, so this may run while read_raw_rows uses the first one.
        Package pkg(d->origin);
        SharedStringsSink sink(d->shared);
        pkg.parse(d->shared_part, sink);
    }
    d->shared_loaded = true;
}

XlsxReader::~XlsxReader() = default;

QString XlsxReader::file_name() const
{
    return d->pkg->file();
}
QString XlsxReader::active_sheet_name() const
{
    return d->sheet_name;
}
bool XlsxReader::date1904() const
{
    return d->date1904;
}
qint64 XlsxReader::sheet_bytes_read() const
{
    return d->bytes_read;
}
qint64 XlsxReader::sheet_bytes_total() const
{
    return d->bytes_total;
}
qint64 XlsxReader::dimension_last_row() const
{
    return d->dimension_last_row;
}

void XlsxReader::read_raw_rows(const std::function<bool(XlsxRawRow&)>& on_row)
{
    if (d->rows_read)
        throw Failure(QStringLiteral("The worksheet of %1 was already read.").arg(d->pkg->file()));
    d->rows_read = true;
    SheetSink sink(on_row, d->dimension_last_row);
    d->pkg->parse(d->sheet_part, sink, &d->bytes_read, &d->bytes_total);
}

CellValue XlsxReader::decode(const XlsxRawRow& row, const XlsxRawCell& cell) const
{
    Q_ASSERT(d->shared_loaded);
    CellValue v;
    const std::string_view stored(row.text.data() + cell.offset, cell.size);
    switch (cell.kind) {
    case RawKind::Empty:
        break;
    case RawKind::Number: {
        const NumberFormatClass format = size_t(cell.style) < d->xf_class.size()
                                             ? d->xf_class[size_t(cell.style)]
                                             : NumberFormatClass::Plain;
        set_number(v, stored, format, d->date1904);
        break;
    }
    case RawKind::Shared: {
        qint64 i = 0;
        if (parse_count(trim_ascii(stored), qint64(1) << 40, i) && size_t(i) < d->shared.size())
            set_text(v, CellKind::Text, d->shared[size_t(i)]);
        else
            set_text(v, CellKind::Error, QStringLiteral("#REF!")); // no such shared string
        break;
    }
    case RawKind::Bool:
        set_bool(v, stored);
        break;
    case RawKind::Error:
        set_text(v, CellKind::Error, QString::fromUtf8(stored.data(), qsizetype(stored.size())));
        break;
    case RawKind::Iso:
        if (!parse_iso_datetime(trim_ascii(stored), v))
            set_text(v, CellKind::Text, decode_xstring(stored));
        break;
    case RawKind::Inline:
    case RawKind::Text:
        set_text(v, CellKind::Text, decode_xstring(stored));
        break;
    }
    return v;
}

void XlsxReader::read_rows(const std::function<bool(const XlsxRow&)>& on_row)
{
    load_shared_strings();
    XlsxRow row;
    read_raw_rows([&](XlsxRawRow& raw) {
        row.index = raw.index;
        row.cells.clear();
        for (const XlsxRawCell& c : raw.cells)
            row.cells.push_back({c.column, decode(raw, c)});
        return on_row(row);
    });
}
