// Clocks ahead of this station's, from event stamps and chat ids.
#include "clock_check.h"

#include "event_line.h"

#include <algorithm>
#include <climits>

using namespace Qt::StringLiterals;

namespace {

// Epoch ms of 9999-12-31: a larger time in a line is garbage, not a clock.
constexpr qint64 LATEST_MS = 253402300799000LL;

} // namespace

void ClockCheck::note_event(const QString& station, qint64 stamp_sec, qint64 now_ms)
{
    // Checking against LATEST_MS / 1000 before multiplying keeps stamp_sec * 1000 from overflowing
    // qint64; zero and negative stamps are dropped.
    if (stamp_sec <= 0 || stamp_sec > LATEST_MS / 1000)
        return;
    // clock_now is false: a stamp within the limit may be an old change resent, so it must not
    // clear a warning that a chat id would clear.
    note(station, stamp_sec * 1000 - now_ms, now_ms, false);
}

void ClockCheck::note_chat_id(const QString& sender, const QString& msgid, qint64 now_ms)
{
    const std::optional<qint64> sent_ms = chat_id_clock_ms(sender, msgid);
    if (sent_ms)
        note(sender, *sent_ms - now_ms, now_ms, true);
}

void ClockCheck::note(const QString& station, qint64 offset_ms, qint64 now_ms, bool clock_now)
{
    if (station.isEmpty())
        return;
    const auto it = ahead_.find(station);
    // An offset within LIMIT_MS removes the station only when it came from a chat id; from an
    // event the warning just runs out after EVIDENCE_MS.
    if (offset_ms <= LIMIT_MS) {
        if (clock_now && it != ahead_.end())
            ahead_.erase(it);
        return;
    }
    if (it != ahead_.end()) {
        // Evidence that has run out is not added to new evidence.
        const bool current = now_ms - it->seen_ms <= EVIDENCE_MS;
        // Within EVIDENCE_MS the largest offset is kept; after it the new one replaces it, e.g.
        // 600 000 seen 20 min ago, then 200 000 now, gives 200 000.
        it->ahead_ms = current ? std::max(it->ahead_ms, offset_ms) : offset_ms;
        it->seen_ms = now_ms;
        return;
    }
    // A new station past MAX_STATIONS pushes out the one with the oldest seen_ms, found by a
    // linear scan.
    if (ahead_.size() >= MAX_STATIONS) {
        const auto oldest =
            std::min_element(ahead_.begin(), ahead_.end(),
                             [](const Ahead& a, const Ahead& b) { return a.seen_ms < b.seen_ms; });
        ahead_.erase(oldest);
    }
    ahead_.insert(station, Ahead{station, offset_ms, now_ms});
}

QList<ClockCheck::Ahead> ClockCheck::ahead(qint64 now_ms) const
{
    QList<Ahead> out;
    for (const Ahead& a : ahead_) {
        // Stale entries stay stored until evicted or cleared; they are only filtered out here.
        if (now_ms - a.seen_ms <= EVIDENCE_MS)
            out.append(a);
    }
    std::sort(out.begin(), out.end(), [](const Ahead& a, const Ahead& b) {
        return code_point_compare(a.station, b.station) < 0;
    });
    return out;
}

std::optional<qint64> chat_id_clock_ms(const QString& sender, const QString& msgid)
{
    // The id must be longer than the sender plus the dash, so at least one digit follows: sender
    // "A" and id "A-123456" give 123456.
    if (sender.isEmpty() || msgid.size() <= sender.size() + 1 || !msgid.startsWith(sender) ||
        msgid.at(sender.size()) != u'-')
        return std::nullopt;
    const QStringView digits = QStringView(msgid).mid(sender.size() + 1);
    // 15 digits reach past the year 9999 in milliseconds; more cannot be a clock.
    if (digits.size() > 15)
        return std::nullopt;
    qint64 ms = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // At most 15 digits keep ms below 10^15, so this cannot overflow.
        ms = ms * 10 + (c.unicode() - u'0');
    }
    if (ms <= 0 || ms > LATEST_MS)
        return std::nullopt;
    return ms;
}

QString about_duration(qint64 ms)
{
    // Rounds to the nearest minute, negatives as 0: 89 999 ms gives 1 min, 90 000 gives 2.
    const qint64 minutes = (std::max<qint64>(0, ms) + 30'000) / 60'000;
    if (minutes < 120)
        return u"about %1 min"_s.arg(minutes);
    // From 120 min on it rounds to hours, and from 48 h on to days: 150 min gives (150 + 30) / 60
    // = 3 h.
    const qint64 hours = (minutes + 30) / 60;
    if (hours < 48)
        return u"about %1 h"_s.arg(hours);
    return u"about %1 days"_s.arg((hours + 12) / 24);
}

QStringList clock_ahead_texts(const QList<ClockCheck::Ahead>& ahead)
{
    QStringList out;
    for (const ClockCheck::Ahead& a : ahead)
        // Concatenated, not chained .arg(): a station named "%1" stays as it is.
        out.append(a.station + u"'s clock is "_s + about_duration(a.ahead_ms) + u" ahead"_s);
    return out;
}
