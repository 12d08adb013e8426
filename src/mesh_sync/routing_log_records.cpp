// Reads a routing log's lines into records, and what a logged message says.
#include "routing_log_records.h"

#include "field_text.h"

#include "code_points.h"

#include <QDateTime>

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

namespace coverage {

namespace {

bool is_digit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

qsizetype skip_blanks(QStringView s, qsizetype i)
{
    while (i < s.size() && s[i] == u' ')
        ++i;
    return i;
}

// Where the value after the first occurrence of `key` starts (blanks skipped), or -1.
qsizetype value_after(QStringView body, QStringView key)
{
    const qsizetype at = body.indexOf(key);
    return at < 0 ? -1 : skip_blanks(body, at + key.size());
}

// The run of digits, minus signs and points at `at`, read as a real number.
std::optional<double> read_real(QStringView body, qsizetype at)
{
    if (at < 0)
        return std::nullopt;
    std::string run;
    bool seen_point = false;
    bool int_nonzero = false;
    int digits = 0;
    for (qsizetype i = at; i < body.size(); ++i) {
        const QChar c = body[i];
        if (is_digit(c)) {
            ++digits;
            int_nonzero = int_nonzero || (!seen_point && c != u'0');
        } else if (c == u'.') {
            if (seen_point)
                return std::nullopt;
            seen_point = true;
        } else if (c == u'-') {
            if (!run.empty())
                return std::nullopt;
        } else {
            break;
        }
        run += char(c.unicode());
    }
    if (digits == 0)
        return std::nullopt;
    double value = 0;
    const auto res = std::from_chars(run.data(), run.data() + run.size(), value);
    if (res.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: infinity or zero, as other readers give.
        value = int_nonzero ? std::numeric_limits<double>::infinity() : 0.0;
        if (run.front() == '-')
            value = -value;
    } else if (res.ec != std::errc() || res.ptr != run.data() + run.size()) {
        return std::nullopt;
    }
    return value;
}

// The digits at `at` without leading zeros ("0" for zero); empty when there is no digit.
// Kept as text so that any length of number compares and prints exactly.
QString read_digits(QStringView body, qsizetype at)
{
    if (at < 0)
        return {};
    qsizetype end = at;
    while (end < body.size() && is_digit(body[end]))
        ++end;
    if (end == at)
        return {};
    qsizetype start = at;
    while (start + 1 < end && body[start] == u'0')
        ++start;
    return body.mid(start, end - start).toString();
}

// The text between single quotes at `at`, with no quote inside.
QString read_plain_quoted(QStringView body, qsizetype at)
{
    if (at < 0 || at >= body.size() || body[at] != u'\'')
        return {};
    const qsizetype close = body.indexOf(u'\'', at + 1);
    return close < 0 ? QString() : body.mid(at + 1, close - at - 1).toString();
}

// The inner text of the quoted value at `at` (either quote, backslash escapes allowed), as written.
QString read_escaped_quoted(QStringView body, qsizetype at)
{
    if (at < 0 || at >= body.size() || (body[at] != u'\'' && body[at] != u'"'))
        return {};
    const QChar quote = body[at];
    for (qsizetype i = at + 1; i < body.size(); ++i) {
        if (body[i] == u'\\')
            ++i;
        else if (body[i] == quote)
            return body.mid(at + 1, i - at - 1).toString();
    }
    return {};
}

// The inner text of the quoted value after the first "msg=" whose value closes the line.
QString read_closing_msg(QStringView body)
{
    qsizetype end = body.size();
    while (end > 0 && body[end - 1] == u' ')
        --end;
    if (end == 0 || (body[end - 1] != u'\'' && body[end - 1] != u'"'))
        return {};
    const QChar quote = body[end - 1];
    for (qsizetype at = body.indexOf(u"msg="); at >= 0; at = body.indexOf(u"msg=", at + 1)) {
        const qsizetype open = at + 4;
        if (open < end - 1 && body[open] == quote)
            return body.mid(open + 1, end - 1 - (open + 1)).toString();
    }
    return {};
}

// Where a reception line spells its signal and path fields.
struct FieldKeys {
    QStringView snr, rssi, path, path_len;
};
constexpr FieldKeys RAW_KEYS{u"'snr':", u"'rssi':", u"'path':", u"'path_len':"};
constexpr FieldKeys SUMMARY_KEYS{u"snr=", u"rssi=", u"path=", u"path_len="};

// A reception's signal and path fields; its message is the caller's.
Reception read_reception(QStringView body, const QString& ts, const FieldKeys& keys)
{
    Reception r;
    r.ts = ts;
    r.snr = read_real(body, value_after(body, keys.snr));
    r.rssi = read_real(body, value_after(body, keys.rssi));
    r.path = read_plain_quoted(body, value_after(body, keys.path));
    const QString hops = read_digits(body, value_after(body, keys.path_len));
    if (!hops.isEmpty())
        r.path_len = hops;
    return r;
}

void read_line(QStringView line, LogRecords& log)
{
    // UTF-16 offsets of the first 22 code points decide the stamp (19) and the body (from 21).
    qsizetype offset[23];
    qsizetype cps = 0;
    for (qsizetype i = 0; cps < 23; ++cps) {
        offset[cps] = i;
        if (i >= line.size())
            break;
        i = skip_code_points(line, i, 1);
    }
    QString ts;
    if (cps >= 19 && line[offset[4]] == u'-' && line[offset[7]] == u'-') {
        ts = line.left(offset[19]).toString();
        if (log.first_ts.isEmpty())
            log.first_ts = ts;
        log.last_ts = ts;
    }
    const QStringView body = cps > 21 ? line.mid(offset[21]) : line;

    if (line.contains(u"=== routing log started")) {
        ++log.sessions;
    } else if (body.startsWith(u"[TX]")) {
        log.sends.push_back({ts, read_closing_msg(body)});
    } else if (body.startsWith(u"[RX-RAW]")) {
        Reception& r = log.raw.emplace_back(read_reception(body, ts, RAW_KEYS));
        r.msg = read_escaped_quoted(body, value_after(body, u"'message':"));
        r.mhash = read_digits(body, value_after(body, u"'msg_hash':"));
    } else if (body.startsWith(u"[RX]")) {
        log.summary.emplace_back(read_reception(body, ts, SUMMARY_KEYS)).msg =
            read_closing_msg(body);
    } else if (body.startsWith(u"[EVT")) {
        log.events.push_back({ts, body.toString()});
    }
}

// ---- What a message says -----------------------------------------------------------------

// The field lines ("eb1~", "hb2~") escape every "~" and "|" in their texts, so their tags never
// appear inside one.
constexpr QStringView TAGS[] = {u"v1|", u"hb1|", u"chat1|", u"eb1~", u"hb2~"};

} // namespace

LogRecords read_log(QStringView text)
{
    LogRecords log;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && text[end] != u'\n' && text[end] != u'\r')
            ++end;
        read_line(text.mid(start, end - start), log);
        if (end + 1 < text.size() && text[end] == u'\r' && text[end + 1] == u'\n')
            ++end;
        start = end + 1;
    }
    return log;
}

bool is_vl(QStringView msg)
{
    return std::any_of(std::begin(TAGS), std::end(TAGS),
                       [&](QStringView tag) { return msg.contains(tag); });
}

QStringView wire_text(QStringView msg)
{
    qsizetype first = -1;
    for (QStringView tag : TAGS) {
        const qsizetype at = msg.indexOf(tag);
        if (at >= 0 && (first < 0 || at < first))
            first = at;
    }
    if (first >= 0)
        return msg.mid(first);
    const qsizetype colon = msg.indexOf(u": ");
    return colon >= 0 ? msg.mid(colon + 2) : msg;
}

QString station_of(QStringView msg)
{
    const QStringView wire = wire_text(msg);
    if (wire.startsWith(u"eb1~") || wire.startsWith(u"hb2~")) {
        const QStringView rest = wire.mid(4);
        const qsizetype next = rest.indexOf(FIELD_SEP);
        return field_unescaped(rest.left(next)).value_or(QString()).trimmed();
    }
    const qsizetype bar = wire.indexOf(u'|');
    if (bar < 0)
        return {};
    const QStringView tag = wire.left(bar);
    if (tag != u"v1" && tag != u"hb1" && tag != u"chat1")
        return {};
    const qsizetype next = wire.indexOf(u'|', bar + 1);
    return wire.mid(bar + 1, next < 0 ? -1 : next - bar - 1).trimmed().toString();
}

QString device_of(QStringView msg)
{
    const qsizetype colon = msg.indexOf(u": ");
    if (colon < 0)
        return {};
    const qsizetype position = count_code_points(msg.left(colon), 41);
    return position >= 1 && position <= 40 ? msg.left(colon).trimmed().toString() : QString();
}

QString message_key(const Reception& r)
{
    return r.mhash.isEmpty() ? u'=' + r.msg : u'#' + r.mhash;
}

// Seconds of a "%Y-%m-%d %H:%M:%S" local-time stamp; 0 when it cannot be read.
qint64 stamp_seconds(const QString& ts)
{
    static constexpr char layout[] = "dddd-dd-dd dd:dd:dd";
    if (ts.size() != 19)
        return 0;
    int fields[6] = {};
    int field = 0;
    for (int i = 0; i < 19; ++i) {
        const QChar c = ts[i];
        if (layout[i] == 'd') {
            if (!is_digit(c))
                return 0;
            fields[field] = fields[field] * 10 + (c.unicode() - u'0');
        } else if (c != QLatin1Char(layout[i])) {
            return 0;
        } else {
            ++field;
        }
    }
    const QDate date(fields[0], fields[1], fields[2]);
    if (!date.isValid() || fields[3] > 23 || fields[4] > 59 || fields[5] > 61)
        return 0;
    // Seconds 60 and 61 (leap seconds) roll into the next minute.
    const QDateTime local(date, QTime(fields[3], fields[4]));
    return local.isValid() ? local.toSecsSinceEpoch() + fields[5] : 0;
}

} // namespace coverage
