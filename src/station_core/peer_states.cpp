// Health states of the stations heard and the texts about them.
#include "peer_states.h"

#include "event_line.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// A reading exactly window_ms old still counts as live: seen 1000, now 4000 and window 3000 give
// 3000 <= 3000, so true. A seen time later than now gives a negative age, which also counts as
// live.
bool live(qint64 seen_ms, qint64 now_ms, qint64 window_ms)
{
    return now_ms - seen_ms <= window_ms;
}

QString num(qint64 n)
{
    return QString::number(n);
}

} // namespace

// Silent leaves the switch and shares the final return, so any value the cases do not match also
// reads "silent".
QString state_name(PeerState state)
{
    switch (state) {
    case PeerState::match:
        return u"match"_s;
    case PeerState::diff:
        return u"diff"_s;
    case PeerState::quiet:
        return u"quiet"_s;
    case PeerState::catching_up:
        return u"catching up"_s;
    case PeerState::silent:
        break;
    }
    return u"silent"_s;
}

// A negative slow period is treated as zero. The period is rounded up to whole seconds before the
// allowance is added: 2500 ms with silent_sec 10 gives 2 + 1 + 10 = 13, and 3000 ms gives 3 + 0 +
// 10 = 13.
int beacon_live_seconds(int slow_interval_ms, int silent_sec)
{
    const int slow = std::max(0, slow_interval_ms);
    return slow / 1000 + (slow % 1000 != 0 ? 1 : 0) + silent_sec;
}

QList<PeerStatus> compute_peer_states(const PeerMap& peers, const CheckinSeenMap& checkin_seen,
                                      qint64 now_ms, const QString& my_checksum,
                                      LiveWindows windows, const QStringList& recent)
{
    // Stations heard only through check-in lines are added after the beacon stations, and only
    // when the beacon map lacks them, so each station appears once. The sort then orders the list
    // the same way whichever map a station came from.
    QStringList stations = peers.keys();
    for (auto it = checkin_seen.begin(); it != checkin_seen.end(); ++it) {
        if (!peers.contains(it.key()))
            stations.append(it.key());
    }
    std::sort(stations.begin(), stations.end(),
              [](const QString& a, const QString& b) { return code_point_compare(a, b) < 0; });

    QList<PeerStatus> out;
    out.reserve(stations.size());
    for (const QString& station : std::as_const(stations)) {
        PeerStatus s{station};
        const auto beacon = peers.constFind(station);
        const bool heard = beacon != peers.cend();
        // The count comes from any heartbeat, even a stale one, so a quiet or silent station still
        // reports its last count.
        if (heard)
            s.count = beacon->count;
        if (heard && live(beacon->seen_ms, now_ms, windows.beacon_ms)) {
            // Equality with my_checksum is tested first, so a checksum that is both current and in
            // `recent` is a match rather than catching up.
            s.state = beacon->chk == my_checksum     ? PeerState::match
                      : recent.contains(beacon->chk) ? PeerState::catching_up
                                                     : PeerState::diff;
        } else {
            // Without a live beacon, a live check-in line makes the station quiet. A station with
            // neither, including one whose only heartbeat is stale, is silent.
            const auto checkin = checkin_seen.constFind(station);
            const bool arriving =
                checkin != checkin_seen.cend() && live(*checkin, now_ms, windows.checkin_ms);
            s.state = arriving ? PeerState::quiet : PeerState::silent;
        }
        out.append(s);
    }
    return out;
}

bool any_diff(const QList<PeerStatus>& states)
{
    return std::any_of(states.begin(), states.end(),
                       [](const PeerStatus& s) { return s.state == PeerState::diff; });
}

QStringList recent_checksums(const ChecksumHistory& history, qint64 now_ms, qint64 memory_ms)
{
    // An entry is held from its time until the next entry's.
    QStringList out;
    // Entry i is held from its own time until entry i+1's time. It is kept when that end falls at
    // or after now_ms - memory_ms. The last entry is held until now, so it is always kept. For
    // example, with (0,a), (5000,b), (9000,c), now 10000 and memory 4000, the limit is 6000: a
    // ends at 5000 and is dropped, while b and c are kept. A repeated checksum is listed once, at
    // its first kept position, and an empty history gives an empty list.
    for (qsizetype i = 0; i < history.size(); ++i) {
        const bool last = i + 1 == history.size();
        if ((last || history.at(i + 1).first >= now_ms - memory_ms) &&
            !out.contains(history.at(i).second))
            out.append(history.at(i).second);
    }
    return out;
}

bool any_disagreement(const QList<PeerStatus>& states)
{
    return std::any_of(states.begin(), states.end(), [](const PeerStatus& s) {
        return s.state == PeerState::diff || s.state == PeerState::catching_up;
    });
}

bool all_silent(const QList<PeerStatus>& states)
{
    // An empty list is not "all silent", so a station that has heard no one gets no no-signal
    // message.
    return !states.isEmpty() && std::all_of(states.begin(), states.end(), [](const PeerStatus& s) {
        return s.state == PeerState::silent;
    });
}

QString mismatch_status_text(const QList<PeerStatus>& states, qint64 my_count)
{
    // Every station is listed with its heartbeat count, including matching, quiet and silent ones,
    // not only the differing ones.
    QString text = u"Sync mismatch: you "_s + num(my_count);
    for (const PeerStatus& s : states)
        text += u", "_s + s.station + u' ' + num(s.count);
    return text + u"   (double-click the dot to copy your bib list)"_s;
}

QString health_status_message(const QList<PeerStatus>& states, qint64 my_count)
{
    // When no station is in diff, the result is empty, even when some stations are catching up.
    if (all_silent(states))
        return NO_SIGNAL_TEXT;
    if (any_diff(states))
        return mismatch_status_text(states, my_count);
    return {};
}

QString sync_warning_text(const QList<PeerStatus>& states, qint64 my_count,
                          const QStringList& clock_texts)
{
    // The clock texts come first. An empty health message adds no part, so no trailing separator
    // is left, and with no clock texts either the result is empty.
    QStringList parts = clock_texts;
    const QString health = health_status_message(states, my_count);
    if (!health.isEmpty())
        parts.append(health);
    return parts.join(u"   "_s);
}

QStringList health_detail_texts(const QList<PeerStatus>& states, qint64 my_count,
                                int silent_after_sec)
{
    // With no stations, this single line replaces the header and every per-station line.
    if (states.isEmpty())
        return {u"Sync: no other stations heard yet."_s};
    QStringList lines{u"This station: %1 checked in"_s.arg(my_count)};
    for (const PeerStatus& s : states) {
        switch (s.state) {
        case PeerState::silent:
            // Concatenated, not chained .arg(): a station named "%2" must stay as it is.
            lines.append(s.station + u": no signal (silent > %1s)"_s.arg(silent_after_sec));
            break;
        case PeerState::quiet:
            lines.append(s.station + u": alive (beacon off; check-ins arriving)"_s);
            break;
        case PeerState::match:
            lines.append(s.station + u": "_s + num(s.count) + u"  in sync"_s);
            break;
        case PeerState::diff:
            lines.append(s.station + u": "_s + num(s.count) + u"  MISMATCH (you have "_s +
                         num(my_count) + u')');
            break;
        case PeerState::catching_up:
            lines.append(s.station + u": "_s + num(s.count) + u"  catching up (you have "_s +
                         num(my_count) + u')');
            break;
        }
    }
    // This note follows the per-station lines and is added only when every listed station is
    // silent.
    if (all_silent(states))
        lines.append(u"(All stations silent - likely THIS radio is unplugged or out of range.)"_s);
    return lines;
}
