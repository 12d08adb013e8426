// Builds the coverage report: reads the routing log's records, then writes the report sections.
#include "coverage_report.h"

#include "code_points.h"
#include "coverage_echo.h"
#include "python_float.h"
#include "routing_log_records.h"

#include <QSet>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

using namespace coverage;

namespace {

// printf's %-Ns for text measured in code points.
QString pad_right(QString s, qsizetype width)
{
    // The count is compared with width, and padding is added only when the text is shorter. Text
    // at or past width comes back unchanged and is never cut, so a long label pushes the later
    // columns to the right.
    const qsizetype n = count_code_points(s, width);
    if (n < width)
        s += QString(width - n, u' ');
    return s;
}

// Measures in UTF-16 units, not code points. The callers here pass only decimal numbers from num,
// where the two measures agree.
QString pad_left(const QString& s, qsizetype width)
{
    return s.size() < width ? QString(width - s.size(), u' ') + s : s;
}

// printf's %.Nf in the C locale (round half to even on the binary value); nan and inf as
// "nan", "inf", "-inf".
QString fixed(double v, int precision)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // 400 chars is enough for any finite double in fixed form at the small precisions used here (0
    // or 1). The largest double has 309 integer digits.
    char buf[400];
    // to_chars writes no terminator, so the length comes from res.ptr. Example: 5.25 at precision
    // 1 gives "5.2", because the binary value is exactly 5.25 and the tie rounds to even.
    const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
    return QString::fromLatin1(buf, res.ptr - buf);
}

// Orders decimal strings without leading zeros by value. A shorter string is smaller, and equal
// lengths compare as text, so "9" < "10" although "10" < "9" as plain text.
bool digits_less(const QString& a, const QString& b)
{
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// ---- Signal figures ----------------------------------------------------------------------

struct Figures {
    double min = 0;
    double max = 0;
    double sum = 0;
    qsizetype n = 0;

    // The first value sets both min and max, so the zero defaults never leak into a range.
    // Example: adding -12 then -8 gives min -12, max -8, sum -20, n 2.
    void add(double v)
    {
        if (n == 0 || v < min)
            min = v;
        if (n == 0 || v > max)
            max = v;
        sum += v;
        ++n;
    }
    // With n == 0 this is 0/0, which is nan. Every caller here checks n, or knows it is non-zero,
    // before asking for the mean.
    double mean() const { return sum / double(n); }
    // "min/mean/max" with `precision` decimals.
    QString text(int precision) const
    {
        return fixed(min, precision) + u'/' + fixed(mean(), precision) + u'/' +
               fixed(max, precision);
    }
};

// SNR and RSSI are tallied separately because a reception may carry either, both or neither, so
// snr.n and rssi.n can differ.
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
    // Empty when neither figure has values. Each part starts with two blanks so it can follow a
    // count column directly.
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

// ---- The report --------------------------------------------------------------------------

QString plural(qsizetype n)
{
    return n == 1 ? QString() : QStringLiteral("s");
}

QString num(qsizetype n)
{
    return QString::number(n);
}

// A non-blank given station wins after trimming. Otherwise the station named by the most sends is
// taken. Only a strictly higher count replaces best, so ties go to the station seen first: sends
// A,B,B,A give A. The result is empty when no send names a station.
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

// One reception with its station and vl flag decided once in build_coverage_report. r points into
// the LogRecords vectors held there, which outlive every section writer.
struct Analysed {
    const Reception* r;
    QString station;
    bool vl;
};

void add_hops_and_paths(QStringList& out, const std::vector<Analysed>& rx)
{
    // Buckets by path_len as text: "0" is direct, "1" is one hop, and any other text, including
    // empty, counts as 2+.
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
        // Length and path together form the key, so the same path text at different hop counts
        // gives separate groups.
        const QString key = len + u'|' + a.r->path;
        auto it = group_index.constFind(key);
        if (it == group_index.cend()) {
            // group_index maps a key to its slot in groups. This keeps lookups hashed while the
            // groups stay in a vector that can be sorted below.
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

    // Sorts by hop count in numeric order, then by path in code-point order. Example: lengths "2",
    // "10" and "1" come out as 1, 2, 10.
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.path_len != b.path_len)
            return digits_less(a.path_len, b.path_len);
        return code_point_less(a.path, b.path);
    });
    out << QStringLiteral("BY PATH (repeater hash):");
    for (const Group& g : groups) {
        // A zero hop count or an empty path is labelled direct. Otherwise "s" is added unless
        // path_len is exactly "1".
        const QString label = g.path_len == u"0" || g.path.isEmpty()
                                  ? QStringLiteral("direct (0 hop)")
                                  : QStringLiteral("via ") + g.path + QStringLiteral(" (") +
                                        g.path_len + QStringLiteral(" hop") +
                                        (g.path_len == u"1" ? QString() : QStringLiteral("s")) +
                                        u')';
        QString line = QStringLiteral("  ") + pad_right(label, 20) + QStringLiteral(" pkts=") +
                       pad_right(num(g.size), 4);
        if (g.signal.snr.n)
            line += QStringLiteral(" SNR ") + g.signal.snr.text(1);
        if (g.signal.rssi.n)
            line += QStringLiteral(" RSSI ") + g.signal.rssi.text(0);
        out << line;
    }
    out << QStringLiteral("  (min/avg/max; SNR in dB, RSSI in dBm)") << QString();
}

// The weakest reception is the one with the lowest SNR. On ties the first one heard stays, since
// only a strictly lower value replaces it.
void add_signal(QStringList& out, const std::vector<Analysed>& rx)
{
    Signal all;
    const Reception* weakest = nullptr;
    for (const Analysed& a : rx) {
        all.add(*a.r);
        if (a.r->snr && (!weakest || *a.r->snr < *weakest->snr))
            weakest = a.r;
    }
    // weakest is set only when some reception has an SNR. So the section is left out entirely when
    // none has one, even if RSSI values exist, and all.snr.n is non-zero below, which keeps the
    // mean away from nan.
    if (!weakest)
        return;
    out << QStringLiteral("SIGNAL:")
        << QStringLiteral("  SNR  %1 to %2 dB  (avg %3)")
               .arg(fixed(all.snr.min, 1), fixed(all.snr.max, 1), fixed(all.snr.mean(), 1));
    if (all.rssi.n) {
        out << QStringLiteral("  RSSI %1 to %2 dBm (avg %3)")
                   .arg(fixed(all.rssi.min, 0), fixed(all.rssi.max, 0), fixed(all.rssi.mean(), 0));
    }
    // The weakest reception's RSSI goes through format_real_python instead of fixed, and reads
    // "None" when absent.
    out << QStringLiteral("  Weakest: SNR ") + fixed(*weakest->snr, 1) +
               QStringLiteral(" dB, RSSI ") +
               (weakest->rssi ? format_real_python(*weakest->rssi) : QStringLiteral("None")) +
               QStringLiteral(" dBm at ") + weakest->ts + QStringLiteral(" via ") +
               (weakest->path.isEmpty() ? QStringLiteral("direct") : weakest->path)
        << QString();
}

void add_per_tent(QStringList& out, const std::vector<Analysed>& rx, const QString& own,
                  const QStringList& tents)
{
    out << QStringLiteral("PER-TENT COVERAGE (how each tent's messages reach you):");
    if (own.isEmpty()) {
        out << QStringLiteral("  (Own station unknown - can't separate your own echoes.)");
    } else {
        // Own echoes are counted twice: per reception (own_count), and per message through
        // message_key, so repeats of one send count once in own_keys.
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
            line +=
                QStringLiteral(
                    "  Your own sends echoed back: %1 reception(s), %2 unique (all via repeater).")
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
    // Skips receptions from this station or with no station. Within a peer, each message, keyed by
    // message_key, is flagged direct when a copy came with an empty path and repeater otherwise. A
    // message heard both ways ends up with both flags.
    for (const Analysed& a : rx) {
        if (a.station.isEmpty() || a.station == own)
            continue;
        Peer& peer = peers[a.station];
        peer.rx.push_back(a.r);
        Message& m = peer.messages[message_key(*a.r)];
        (a.r->path.isEmpty() ? m.direct : m.repeater) = true;
    }
    // Heard peers come first, in code-point order. Entries from index `heard` on are expected
    // tents not heard, appended in the order given.
    QStringList shown = peers.keys();
    std::sort(shown.begin(), shown.end(),
              [](const QString& a, const QString& b) { return code_point_less(a, b); });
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
            out << QStringLiteral("  From ") + station +
                       QStringLiteral(":  SILENT - expected but not heard (gap)")
                << QString();
            continue;
        }
        const Peer& peer = peers[station];
        qsizetype direct_only = 0, repeater_only = 0, both = 0;
        // Each message lands in exactly one bucket: both flags mean both, otherwise the single
        // flag that is set.
        for (const Message& m : peer.messages)
            ++(m.direct && m.repeater ? both : m.direct ? direct_only : repeater_only);
        Signal direct_only_sig, repeater_only_sig, both_direct, both_repeater;
        QSet<QString> path_set;
        // Signals are split per reception. For a message heard both ways, each copy goes to
        // both_direct or both_repeater according to its own path.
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
        // The note lists the distinct repeater paths of this peer, sorted and joined with '/', for
        // example " [a1/b2]".
        QStringList paths = path_set.values();
        std::sort(paths.begin(), paths.end(),
                  [](const QString& a, const QString& b) { return code_point_less(a, b); });
        const QString note =
            paths.isEmpty() ? QString() : QStringLiteral(" [") + paths.join(u'/') + u']';
        out << QStringLiteral("  From ") + station + QStringLiteral(" - ") +
                   num(peer.messages.size()) + QStringLiteral(" message(s):")
            << QStringLiteral("     ") + pad_right(QStringLiteral("Direct only:"), 20) +
                   pad_left(num(direct_only), 3) + direct_only_sig.summary()
            << QStringLiteral("     ") +
                   pad_right(QStringLiteral("Repeater only") + note + u':', 20) +
                   pad_left(num(repeater_only), 3) + repeater_only_sig.summary()
            << QStringLiteral("     ") + pad_right(QStringLiteral("Both paths:"), 20) +
                   pad_left(num(both), 3);
        if (both) {
            // summary starts with blanks, so the text is trimmed. An empty result means neither
            // SNR nor RSSI was recorded on that side.
            const auto or_none = [](const QString& s) {
                return s.trimmed().isEmpty() ? QStringLiteral("(no signal)") : s.trimmed();
            };
            out << QStringLiteral("        via direct:  ") + or_none(both_direct.summary())
                << QStringLiteral("        via repeater: ") + or_none(both_repeater.summary());
        }
        out << QString();
    }
}

// Only receptions with vl false are counted. They are grouped by device_of name, and all those
// without a name share one "(unnamed device)" entry.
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
    out << QStringLiteral("OTHER TRAFFIC ON THIS CHANNEL: ") + num(total) +
               QStringLiteral(" packet(s)");
    if (total == 0) {
        out << QStringLiteral("  (none - everything heard was Vantorel's.)");
        return;
    }
    out << QStringLiteral("  Not Vantorel messages. They can't affect your data, but they")
        << QStringLiteral("  share the airtime with your check-ins.");
    // stable_sort by count, highest first, keeps first-heard order among devices with equal
    // counts.
    std::stable_sort(devices.begin(), devices.end(),
                     [](const Device& a, const Device& b) { return a.count > b.count; });
    for (const Device& d : devices) {
        QString line = QStringLiteral("    ") + pad_right(d.name, 24) + u' ' + num(d.count) +
                       QStringLiteral(" packet(s)");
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
    // At most 20 events are listed, each body cut to 100 code points. The rest are only counted in
    // the "more" line.
    const qsizetype shown = std::min<qsizetype>(qsizetype(events.size()), 20);
    for (qsizetype i = 0; i < shown; ++i)
        out << QStringLiteral("  ") + events[i].ts + QStringLiteral("  ") +
                   cut_code_points(events[i].body, 100);
    if (qsizetype(events.size()) > shown)
        out << QStringLiteral("  ... (") + num(qsizetype(events.size()) - shown) +
                   QStringLiteral(" more)");
}

void add_echo_check(QStringList& out, const std::vector<SendRecord>& sends,
                    const std::vector<Analysed>& rx, const QString& own)
{
    std::vector<const Reception*> pool;
    for (const Analysed& a : rx) {
        // The echo candidates are receptions from this station. When it is unknown, every
        // reception with non-empty text becomes a candidate.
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
        // At most 25 unechoed sends are listed, in the order check_echoes returns them. The
        // remainder is summarised as a count.
        const qsizetype listed = std::min<qsizetype>(missing, 25);
        for (qsizetype i = 0; i < listed; ++i) {
            out << QStringLiteral("    ") + echo.missing[i]->ts + QStringLiteral("  ") +
                       cut_code_points(echo.missing[i]->msg, 60);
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
    // Raw receptions are used whenever there are any. The summary list is a fallback only when the
    // raw list is empty.
    const std::vector<Reception>& used = log.raw.empty() ? log.summary : log.raw;
    const QString own = own_station_of(my_station, log.sends);

    std::vector<Analysed> rx;
    rx.reserve(used.size());
    qsizetype own_count = 0, peer_count = 0, other_count = 0;
    for (const Reception& r : used) {
        Analysed a{&r, station_of(r.msg), is_vl(r.msg)};
        // The three counts are tallied independently: own only when own is known, peer for any
        // named station other than own, other for every non-vl reception.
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
        << QStringLiteral("RECEIVED PACKETS: ") + num(qsizetype(rx.size())) +
               QStringLiteral("  (physical receptions, incl. duplicates)");
    // With nothing received, the path, signal and per-tent sections are skipped. Other traffic,
    // events and the echo check still print, so sends can still show as unechoed.
    if (rx.empty()) {
        out << QStringLiteral("  (Nothing received yet - another node must transmit on the")
            << QStringLiteral("   same channel for any RX/coverage data to appear.)");
    } else {
        if (!own.isEmpty()) {
            QString line = QStringLiteral("  = your own echoes ") + num(own_count) +
                           QStringLiteral(" + peer receptions ") + num(peer_count);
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
    // Lines are joined with "\n", so there is no newline after the last one.
    return out.join(u'\n');
}
