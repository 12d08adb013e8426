// Builds the coverage report: reads the routing log's records, then writes the report sections.
#include "coverage_report.h"

#include "code_points.h"
#include "quoted_form.h"

#include <QDateTime>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace {

// printf's %-Ns for text measured in code points.
QString pad_right(QString s, qsizetype width)
{
    const qsizetype n = count_code_points(s, width);
    if (n < width)
        s += QString(width - n, u' ');
    return s;
}

QString pad_left(const QString& s, qsizetype width)
{
    return s.size() < width ? QString(width - s.size(), u' ') + s : s;
}

// ---- Numbers -----------------------------------------------------------------------------

// printf's %.Nf in the C locale (round half to even on the binary value); nan and inf as
// "nan", "inf", "-inf".
QString fixed(double v, int precision)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[400];
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return QString::fromLatin1(buf, res.ptr - buf);
}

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

bool digits_less(const QString& a, const QString& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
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

// ---- Records of the log ------------------------------------------------------------------

struct SendRecord {
    QString ts;
    QString msg;
};

struct Reception {
    QString ts;
    std::optional<double> snr;
    std::optional<double> rssi;
    QString path;
    QString path_len = QStringLiteral("0");
    QString msg;
    QString mhash; // empty when absent
};

struct EventEntry {
    QString ts;
    QString body;
};

struct LogRecords {
    std::vector<SendRecord> sends;
    std::vector<Reception> raw;
    std::vector<Reception> summary;
    std::vector<EventEntry> events;
    qsizetype sessions = 0;
    QString first_ts;
    QString last_ts;
};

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
        log.summary.emplace_back(read_reception(body, ts, SUMMARY_KEYS)).msg = read_closing_msg(body);
    } else if (body.startsWith(u"[EVT")) {
        log.events.push_back({ts, body.toString()});
    }
}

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

// ---- What a message says -----------------------------------------------------------------

constexpr QStringView TAGS[] = {u"v1|", u"hb1|", u"chat1|"};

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

// ---- Signal figures ----------------------------------------------------------------------

struct Figures {
    double min = 0;
    double max = 0;
    double sum = 0;
    qsizetype n = 0;

    void add(double v)
    {
        if (n == 0 || v < min)
            min = v;
        if (n == 0 || v > max)
            max = v;
        sum += v;
        ++n;
    }
    double mean() const { return sum / double(n); }
    // "min/mean/max" with `precision` decimals.
    QString text(int precision) const
    {
        return fixed(min, precision) + u'/' + fixed(mean(), precision) + u'/' + fixed(max, precision);
    }
};

struct Signal {
    Figures snr;
    Figures rssi;

    void add(const Reception& r)
    {
        if (r.snr)
            snr.add(*r.snr);
        if (r.rssi)
            rssi.add(*r.rssi);
    }
    QString summary() const
    {
        QString s;
        if (snr.n)
            s += QStringLiteral("  SNR ") + snr.text(1);
        if (rssi.n)
            s += QStringLiteral("  RSSI ") + rssi.text(0);
        return s;
    }
};

// ---- Time stamps -------------------------------------------------------------------------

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

// Stamp texts read as seconds, each distinct text once.
class StampTimes {
public:
    qint64 seconds(const QString& ts)
    {
        if (ts.isEmpty())
            return 0;
        auto it = cache_.constFind(ts);
        if (it == cache_.cend())
            it = cache_.insert(ts, stamp_seconds(ts));
        return *it;
    }

private:
    QHash<QString, qint64> cache_;
};

// ---- TX echo check -----------------------------------------------------------------------

// Number of characters an escaped (quoted-form inner) text stands for.
qsizetype unescaped_length(QStringView s)
{
    auto hex_run = [&](qsizetype from, qsizetype n) {
        if (from + n > s.size())
            return false;
        for (qsizetype k = from; k < from + n; ++k) {
            const char16_t c = s[k].unicode();
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
                return false;
        }
        return true;
    };
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); ++count) {
        if (s[i] != u'\\' || i + 1 >= s.size()) {
            i = skip_code_points(s, i, 1);
            continue;
        }
        const QChar kind = s[i + 1];
        const qsizetype hex = kind == u'x' ? 2 : kind == u'u' ? 4 : kind == u'U' ? 8 : 0;
        i += hex && hex_run(i + 2, hex) ? 2 + hex : 2;
    }
    return count;
}

// A [TX] line keeps 80 characters and "..." of a longer send: such a send's kept part, else empty.
QString kept_part_of_cut_send(const QString& msg)
{
    if (!msg.endsWith(u"..."))
        return {};
    const QStringView kept = QStringView(msg).chopped(3);
    return unescaped_length(kept) == 80 ? kept.toString() : QString();
}

// The pool entries one send may match, ordered by time, with the earliest unused pool position
// of any time range found by a minimum tree over their positions.
class Candidates {
public:
    static constexpr qsizetype USED = std::numeric_limits<qsizetype>::max();

    // (time, pool position) of every member.
    explicit Candidates(std::vector<std::pair<qint64, qsizetype>> members) : n_(qsizetype(members.size()))
    {
        std::sort(members.begin(), members.end());
        times_.reserve(members.size());
        tree_.assign(2 * members.size(), USED);
        for (qsizetype k = 0; k < n_; ++k) {
            times_.push_back(members[k].first);
            tree_[n_ + k] = members[k].second;
        }
        for (qsizetype k = n_ - 1; k > 0; --k)
            tree_[k] = std::min(tree_[2 * k], tree_[2 * k + 1]);
    }
    qsizetype size() const { return n_; }
    // Pool position held in `slot` (slots are in time order).
    qsizetype position(qsizetype slot) const { return tree_[n_ + slot]; }
    // Earliest unused pool position with a time in [lo, hi], or USED.
    qsizetype first_in(qint64 lo, qint64 hi) const
    {
        qsizetype a = std::lower_bound(times_.begin(), times_.end(), lo) - times_.begin() + n_;
        qsizetype b = std::upper_bound(times_.begin(), times_.end(), hi) - times_.begin() + n_;
        qsizetype best = USED;
        for (; a < b; a /= 2, b /= 2) {
            if (a & 1)
                best = std::min(best, tree_[a++]);
            if (b & 1)
                best = std::min(best, tree_[--b]);
        }
        return best;
    }
    void mark_used(qsizetype slot)
    {
        qsizetype k = slot + n_;
        tree_[k] = USED;
        for (k /= 2; k >= 1; k /= 2)
            tree_[k] = std::min(tree_[2 * k], tree_[2 * k + 1]);
    }

private:
    qsizetype n_;
    std::vector<qint64> times_;
    std::vector<qsizetype> tree_;
};

struct EchoResult {
    qsizetype sends = 0;
    qsizetype echoed = 0;
    std::vector<const SendRecord*> missing;
};

// Each send, in stamp order, takes the first unused pool entry (in stamp order) whose wire text
// is the send's text (or, for a cut send, starts with its kept part) and whose time lies from
// 1 s before to ECHO_WINDOW s after the send's. Indexed so that large logs stay fast.
EchoResult check_echoes(const std::vector<SendRecord>& sends, const std::vector<const Reception*>& pool_in)
{
    const auto by_stamp = [](const auto* a, const auto* b) { return code_point_less(a->ts, b->ts); };
    std::vector<const Reception*> pool = pool_in;
    std::stable_sort(pool.begin(), pool.end(), by_stamp);
    std::vector<const SendRecord*> ordered;
    for (const SendRecord& s : sends)
        ordered.push_back(&s);
    std::stable_sort(ordered.begin(), ordered.end(), by_stamp);

    StampTimes times;
    QHash<QString, std::vector<qsizetype>> by_wire;
    std::vector<qint64> pool_time;
    for (qsizetype p = 0; p < qsizetype(pool.size()); ++p) {
        by_wire[wire_text(pool[p]->msg).toString()].push_back(p);
        pool_time.push_back(times.seconds(pool[p]->ts));
    }
    QStringList wires = by_wire.keys();
    std::sort(wires.begin(), wires.end());

    // One candidate set per distinct send text; every pool entry knows the sets it is in.
    std::vector<Candidates> sets;
    std::vector<std::vector<std::pair<qsizetype, qsizetype>>> member_of(pool.size());
    QHash<QString, qsizetype> set_of_key;
    std::vector<qsizetype> set_of_send;
    for (const SendRecord* send : ordered) {
        const QString kept = kept_part_of_cut_send(send->msg);
        const QString key = kept.isEmpty() ? u'=' + send->msg : u'^' + kept;
        auto found = set_of_key.constFind(key);
        if (found == set_of_key.cend()) {
            std::vector<qsizetype> members;
            if (kept.isEmpty()) {
                members = by_wire.value(send->msg);
            } else {
                for (auto w = std::lower_bound(wires.cbegin(), wires.cend(), kept);
                     w != wires.cend() && w->startsWith(kept); ++w) {
                    const std::vector<qsizetype>& more = by_wire[*w];
                    members.insert(members.end(), more.begin(), more.end());
                }
            }
            std::vector<std::pair<qint64, qsizetype>> by_time;
            for (qsizetype p : members)
                by_time.emplace_back(pool_time[p], p);
            const qsizetype id = qsizetype(sets.size());
            const Candidates& set = sets.emplace_back(std::move(by_time));
            for (qsizetype slot = 0; slot < set.size(); ++slot)
                member_of[set.position(slot)].emplace_back(id, slot);
            found = set_of_key.insert(key, id);
        }
        set_of_send.push_back(*found);
    }

    EchoResult result;
    result.sends = qsizetype(ordered.size());
    for (qsizetype i = 0; i < qsizetype(ordered.size()); ++i) {
        const qint64 t = times.seconds(ordered[i]->ts);
        const qsizetype p = sets[set_of_send[i]].first_in(t - 1, t + ECHO_WINDOW);
        if (p == Candidates::USED) {
            result.missing.push_back(ordered[i]);
            continue;
        }
        ++result.echoed;
        for (const auto& [set, slot] : member_of[p])
            sets[set].mark_used(slot);
    }
    return result;
}

// ---- The report --------------------------------------------------------------------------

QString plural(qsizetype n)
{
    return n == 1 ? QString() : QStringLiteral("s");
}

QString num(qsizetype n)
{
    return QString::number(n);
}

QString own_station_of(const QString& my_station, const std::vector<SendRecord>& sends)
{
    const QString given = my_station.trimmed();
    if (!given.isEmpty())
        return given;
    QHash<QString, qsizetype> count;
    QStringList order;
    for (const SendRecord& s : sends) {
        const QString st = station_of(s.msg);
        if (st.isEmpty())
            continue;
        if (count[st]++ == 0)
            order << st;
    }
    QString best;
    qsizetype best_count = 0;
    for (const QString& st : order) {
        if (count[st] > best_count) {
            best = st;
            best_count = count[st];
        }
    }
    return best;
}

struct Analysed {
    const Reception* r;
    QString station;
    bool vl;
};

void add_hops_and_paths(QStringList& out, const std::vector<Analysed>& rx)
{
    qsizetype hops[3] = {};
    struct Group {
        QString path;
        QString path_len;
        qsizetype size = 0;
        Signal signal;
    };
    std::vector<Group> groups;
    QHash<QString, qsizetype> group_index;
    for (const Analysed& a : rx) {
        const QString& len = a.r->path_len;
        ++hops[len == u"0" ? 0 : len == u"1" ? 1 : 2];
        const QString key = len + u'|' + a.r->path;
        auto it = group_index.constFind(key);
        if (it == group_index.cend()) {
            it = group_index.insert(key, qsizetype(groups.size()));
            groups.push_back({a.r->path, len, 0, {}});
        }
        Group& g = groups[*it];
        ++g.size;
        g.signal.add(*a.r);
    }
    out << QStringLiteral("  Direct (0 hops):     ") + num(hops[0])
        << QStringLiteral("  Via 1 repeater hop:  ") + num(hops[1])
        << QStringLiteral("  Via 2+ hops:         ") + num(hops[2]) << QString();

    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.path_len != b.path_len)
            return digits_less(a.path_len, b.path_len);
        return code_point_less(a.path, b.path);
    });
    out << QStringLiteral("BY PATH (repeater hash):");
    for (const Group& g : groups) {
        const QString label = g.path_len == u"0" || g.path.isEmpty()
            ? QStringLiteral("direct (0 hop)")
            : QStringLiteral("via ") + g.path + QStringLiteral(" (") + g.path_len + QStringLiteral(" hop")
                + (g.path_len == u"1" ? QString() : QStringLiteral("s")) + u')';
        QString line = QStringLiteral("  ") + pad_right(label, 20) + QStringLiteral(" pkts=") + pad_right(num(g.size), 4);
        if (g.signal.snr.n)
            line += QStringLiteral(" SNR ") + g.signal.snr.text(1);
        if (g.signal.rssi.n)
            line += QStringLiteral(" RSSI ") + g.signal.rssi.text(0);
        out << line;
    }
    out << QStringLiteral("  (min/avg/max; SNR in dB, RSSI in dBm)") << QString();
}

void add_signal(QStringList& out, const std::vector<Analysed>& rx)
{
    Signal all;
    const Reception* weakest = nullptr;
    for (const Analysed& a : rx) {
        all.add(*a.r);
        if (a.r->snr && (!weakest || *a.r->snr < *weakest->snr))
            weakest = a.r;
    }
    if (!weakest)
        return;
    out << QStringLiteral("SIGNAL:")
        << QStringLiteral("  SNR  %1 to %2 dB  (avg %3)")
               .arg(fixed(all.snr.min, 1), fixed(all.snr.max, 1), fixed(all.snr.mean(), 1));
    if (all.rssi.n) {
        out << QStringLiteral("  RSSI %1 to %2 dBm (avg %3)")
                   .arg(fixed(all.rssi.min, 0), fixed(all.rssi.max, 0), fixed(all.rssi.mean(), 0));
    }
    out << QStringLiteral("  Weakest: SNR ") + fixed(*weakest->snr, 1) + QStringLiteral(" dB, RSSI ")
            + (weakest->rssi ? format_real_python(*weakest->rssi) : QStringLiteral("None"))
            + QStringLiteral(" dBm at ") + weakest->ts + QStringLiteral(" via ")
            + (weakest->path.isEmpty() ? QStringLiteral("direct") : weakest->path)
        << QString();
}

void add_per_tent(QStringList& out, const std::vector<Analysed>& rx, const QString& own,
                  const QStringList& tents)
{
    out << QStringLiteral("PER-TENT COVERAGE (how each tent's messages reach you):");
    if (own.isEmpty()) {
        out << QStringLiteral("  (Own station unknown - can't separate your own echoes.)");
    } else {
        qsizetype own_count = 0;
        QSet<QString> own_keys;
        for (const Analysed& a : rx) {
            if (a.station == own) {
                ++own_count;
                own_keys.insert(message_key(*a.r));
            }
        }
        QString line = QStringLiteral("  This node = station '") + own + QStringLiteral("'.");
        if (own_count) {
            line += QStringLiteral("  Your own sends echoed back: %1 reception(s), %2 unique (all via repeater).")
                        .arg(num(own_count), num(own_keys.size()));
        }
        out << line;
    }
    out << QString();

    struct Message {
        bool direct = false;
        bool repeater = false;
    };
    struct Peer {
        std::vector<const Reception*> rx;
        QHash<QString, Message> messages;
    };
    QHash<QString, Peer> peers;
    for (const Analysed& a : rx) {
        if (a.station.isEmpty() || a.station == own)
            continue;
        Peer& peer = peers[a.station];
        peer.rx.push_back(a.r);
        Message& m = peer.messages[message_key(*a.r)];
        (a.r->path.isEmpty() ? m.direct : m.repeater) = true;
    }
    QStringList shown = peers.keys();
    std::sort(shown.begin(), shown.end(), [](const QString& a, const QString& b) { return code_point_less(a, b); });
    const qsizetype heard = shown.size();
    for (const QString& tent : tents) {
        const QString name = tent.trimmed();
        if (!name.isEmpty() && !peers.contains(name) && name != own)
            shown << name;
    }
    if (shown.isEmpty())
        out << QStringLiteral("  (No peer tents heard yet.)");

    for (qsizetype i = 0; i < shown.size(); ++i) {
        const QString& station = shown[i];
        if (i >= heard) {
            out << QStringLiteral("  From ") + station + QStringLiteral(":  SILENT - expected but not heard (gap)")
                << QString();
            continue;
        }
        const Peer& peer = peers[station];
        qsizetype direct_only = 0, repeater_only = 0, both = 0;
        for (const Message& m : peer.messages)
            ++(m.direct && m.repeater ? both : m.direct ? direct_only : repeater_only);
        Signal direct_only_sig, repeater_only_sig, both_direct, both_repeater;
        QSet<QString> path_set;
        for (const Reception* r : peer.rx) {
            const Message& m = peer.messages[message_key(*r)];
            const bool direct = r->path.isEmpty();
            if (!direct)
                path_set.insert(r->path);
            if (m.direct && m.repeater)
                (direct ? both_direct : both_repeater).add(*r);
            else if (direct)
                direct_only_sig.add(*r);
            else
                repeater_only_sig.add(*r);
        }
        QStringList paths = path_set.values();
        std::sort(paths.begin(), paths.end(), [](const QString& a, const QString& b) { return code_point_less(a, b); });
        const QString note = paths.isEmpty() ? QString() : QStringLiteral(" [") + paths.join(u'/') + u']';
        out << QStringLiteral("  From ") + station + QStringLiteral(" - ") + num(peer.messages.size())
                + QStringLiteral(" message(s):")
            << QStringLiteral("     ") + pad_right(QStringLiteral("Direct only:"), 20) + pad_left(num(direct_only), 3)
                + direct_only_sig.summary()
            << QStringLiteral("     ") + pad_right(QStringLiteral("Repeater only") + note + u':', 20)
                + pad_left(num(repeater_only), 3) + repeater_only_sig.summary()
            << QStringLiteral("     ") + pad_right(QStringLiteral("Both paths:"), 20) + pad_left(num(both), 3);
        if (both) {
            const auto or_none = [](const QString& s) {
                return s.trimmed().isEmpty() ? QStringLiteral("(no signal)") : s.trimmed();
            };
            out << QStringLiteral("        via direct:  ") + or_none(both_direct.summary())
                << QStringLiteral("        via repeater: ") + or_none(both_repeater.summary());
        }
        out << QString();
    }
}

void add_other_traffic(QStringList& out, const std::vector<Analysed>& rx)
{
    struct Device {
        QString name;
        qsizetype count = 0;
        Figures snr;
    };
    std::vector<Device> devices;
    QHash<QString, qsizetype> index;
    qsizetype total = 0;
    for (const Analysed& a : rx) {
        if (a.vl)
            continue;
        ++total;
        QString name = device_of(a.r->msg);
        if (name.isEmpty())
            name = QStringLiteral("(unnamed device)");
        auto it = index.constFind(name);
        if (it == index.cend()) {
            it = index.insert(name, qsizetype(devices.size()));
            devices.push_back({name, 0, {}});
        }
        Device& d = devices[*it];
        ++d.count;
        if (a.r->snr)
            d.snr.add(*a.r->snr);
    }
    out << QStringLiteral("OTHER TRAFFIC ON THIS CHANNEL: ") + num(total) + QStringLiteral(" packet(s)");
    if (total == 0) {
        out << QStringLiteral("  (none - everything heard was Vantorel's.)");
        return;
    }
    out << QStringLiteral("  Not Vantorel messages. They can't affect your data, but they")
        << QStringLiteral("  share the airtime with your check-ins.");
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Device& a, const Device& b) { return a.count > b.count; });
    for (const Device& d : devices) {
        QString line = QStringLiteral("    ") + pad_right(d.name, 24) + u' ' + num(d.count) + QStringLiteral(" packet(s)");
        if (d.snr.n)
            line += QStringLiteral("   SNR ") + d.snr.text(1);
        out << line;
    }
}

void add_events(QStringList& out, const std::vector<EventEntry>& events)
{
    out << QStringLiteral("ADVERTS / PATH EVENTS: ") + num(qsizetype(events.size()));
    if (events.empty()) {
        out << QStringLiteral("  (none - press Advertise on each repeater during a capture to")
            << QStringLiteral("   see whether adverts + SNR surface here.)");
        return;
    }
    const qsizetype shown = std::min<qsizetype>(qsizetype(events.size()), 20);
    for (qsizetype i = 0; i < shown; ++i)
        out << QStringLiteral("  ") + events[i].ts + QStringLiteral("  ") + cut_code_points(events[i].body, 100);
    if (qsizetype(events.size()) > shown)
        out << QStringLiteral("  ... (") + num(qsizetype(events.size()) - shown) + QStringLiteral(" more)");
}

void add_echo_check(QStringList& out, const std::vector<SendRecord>& sends, const std::vector<Analysed>& rx,
                    const QString& own)
{
    std::vector<const Reception*> pool;
    for (const Analysed& a : rx) {
        if (own.isEmpty() ? !a.r->msg.isEmpty() : a.station == own)
            pool.push_back(a.r);
    }
    const EchoResult echo = check_echoes(sends, pool);
    const qsizetype missing = qsizetype(echo.missing.size());
    out << QStringLiteral("COVERAGE (TX echo check):")
        << QStringLiteral("  Sends: %1   Echoed back (relayed): %2   No echo: %3")
               .arg(num(echo.sends), num(echo.echoed), num(missing));
    if (missing) {
        out << QStringLiteral("  Sends with no echo (possible out-of-range moments):");
        const qsizetype listed = std::min<qsizetype>(missing, 25);
        for (qsizetype i = 0; i < listed; ++i) {
            out << QStringLiteral("    ") + echo.missing[i]->ts + QStringLiteral("  ")
                    + cut_code_points(echo.missing[i]->msg, 60);
        }
        if (missing > listed)
            out << QStringLiteral("    ... (") + num(missing - listed) + QStringLiteral(" more)");
    }
    out << QStringLiteral("  (A send that never comes back = no repeater/peer heard it there.")
        << QStringLiteral("   On a site walk, unechoed bursts mark weak-coverage spots.)");
}

} // namespace

QString build_coverage_report(const QString& text, const QString& source, const QStringList& tents,
                              const QString& my_station)
{
    const LogRecords log = read_log(text);
    const std::vector<Reception>& used = log.raw.empty() ? log.summary : log.raw;
    const QString own = own_station_of(my_station, log.sends);

    std::vector<Analysed> rx;
    rx.reserve(used.size());
    qsizetype own_count = 0, peer_count = 0, other_count = 0;
    for (const Reception& r : used) {
        Analysed a{&r, station_of(r.msg), is_vl(r.msg)};
        own_count += !own.isEmpty() && a.station == own;
        peer_count += !a.station.isEmpty() && a.station != own;
        other_count += !a.vl;
        rx.push_back(std::move(a));
    }

    QStringList out;
    out << QStringLiteral("MESH COVERAGE REPORT");
    if (!source.isEmpty())
        out << QStringLiteral("Source: ") + source;
    if (!log.first_ts.isEmpty()) {
        out << QStringLiteral("Captured: %1  ->  %2   (%3 session%4)")
                   .arg(log.first_ts, log.last_ts, num(log.sessions), plural(log.sessions));
    }
    out << QString()
        << QStringLiteral("RECEIVED PACKETS: ") + num(qsizetype(rx.size()))
            + QStringLiteral("  (physical receptions, incl. duplicates)");
    if (rx.empty()) {
        out << QStringLiteral("  (Nothing received yet - another node must transmit on the")
            << QStringLiteral("   same channel for any RX/coverage data to appear.)");
    } else {
        if (!own.isEmpty()) {
            QString line = QStringLiteral("  = your own echoes ") + num(own_count)
                + QStringLiteral(" + peer receptions ") + num(peer_count);
            if (other_count)
                line += QStringLiteral(" + other traffic ") + num(other_count);
            out << line;
        }
        add_hops_and_paths(out, rx);
        add_signal(out, rx);
        add_per_tent(out, rx, own, tents);
    }
    add_other_traffic(out, rx);
    out << QString();
    add_events(out, log.events);
    out << QString();
    add_echo_check(out, log.sends, rx, own);
    return out.join(u'\n');
}
