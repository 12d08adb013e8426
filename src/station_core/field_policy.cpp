// Trickle-paced value-aware heartbeats, digest peer states, bucket repair and the field lines.
#include "field_policy.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <utility>

namespace {

constexpr qint64 MEMORY_MS = qint64(FieldPolicy::FIELD_MEMORY_SEC) * 1000;
constexpr qint64 CAPABILITY_MS = qint64(FieldPolicy::CAPABILITY_MEMORY_SEC) * 1000;
constexpr qint64 PLAIN_ONLY_MS = qint64(FieldPolicy::PLAIN_ONLY_AFTER_SEC) * 1000;
constexpr qint64 PAST_MS = qint64(FieldPolicy::PAST_MEMORY_SEC) * 1000;

} // namespace

FieldPolicy::FieldPolicy(QString station, Params params, TrickleTimer::Random random,
                         BucketRecords bucket_records)
    : station_(std::move(station)), params_(params), random_(std::move(random)),
      bucket_records_(std::move(bucket_records)), trickle_({params.imin_ms, 0, params.k}, random_)
{
}

void FieldPolicy::reset_trickle(qint64 now_ms, int slow_ms)
{
    slow_ms_ = slow_ms;
    // The longest interval reaches the slow period, so a calm network beats no more often than
    // a station on the plain lines. With heartbeats off nothing is sent; the intervals then
    // only pace the ticks, as if the slow period were its shortest.
    const int doublings =
        TrickleTimer::doublings_to_reach(params_.imin_ms, slow_ms > 0 ? slow_ms : 60'000);
    trickle_ = TrickleTimer({params_.imin_ms, doublings, params_.k}, random_);
    trickle_.start(now_ms);
    floor_ms_ = trickle_.imin_ms();
}

void FieldPolicy::start(qint64 now_ms, int slow_ms)
{
    started_ = true;
    reset_trickle(now_ms, slow_ms);
    // The keep-alive counts from here: a station whose first beats are all suppressed still
    // beats within one slow period.
    last_beat_ms_ = now_ms;
    for (Repair& r : repairs_)
        r.window_ms = params_.repair_min_ms;
}

void FieldPolicy::inconsistency(qint64 now_ms)
{
    const qint64 imax = trickle_.imax_ms();
    const qint64 calm = params_.calm_ms > 0 ? params_.calm_ms : imax;
    const qint64 busy = params_.busy_floor_ms > 0 ? params_.busy_floor_ms : imax * 3 / 4;
    if (!last_inconsistency_ms_ || now_ms - *last_inconsistency_ms_ >= calm)
        floor_ms_ = trickle_.imin_ms();
    else
        floor_ms_ = std::min(std::max(floor_ms_ * 2, trickle_.imin_ms()), std::max(busy, 1LL));
    last_inconsistency_ms_ = now_ms;
    trickle_.hear_inconsistent(now_ms, floor_ms_);
}

void FieldPolicy::note_change(qint64 now_ms)
{
    if (started_)
        inconsistency(now_ms);
}

void FieldPolicy::note_own_digest(const DigestValue& value, qint64 now_ms)
{
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        QList<PastValue>& past = past_[size_t(b)];
        const quint32 before = own_.buckets[size_t(b)];
        if (before != value.buckets[size_t(b)])
            past.append({before, now_ms, before ^ value.buckets[size_t(b)]});
        qsizetype old = 0;
        while (old < past.size() &&
               (past.size() - old > MAX_PAST_VALUES || past.at(old).left_ms < now_ms - PAST_MS))
            ++old;
        past.remove(0, old);
    }
    own_ = value;
    if (own_history_.isEmpty() || own_history_.last().second != value)
        own_history_.append({now_ms, value});
    // An entry is held from its time until the next one's; those given up before the memory
    // began are not needed.
    const qint64 memory_start = now_ms - params_.lag_memory_ms;
    qsizetype drop = 0;
    while (drop + 1 < own_history_.size() && own_history_.at(drop + 1).first < memory_start)
        ++drop;
    own_history_.remove(0, drop);
}

bool FieldPolicy::recent_digest(const DigestValue& value, qint64 now_ms) const
{
    const qint64 memory_start = now_ms - params_.lag_memory_ms;
    for (qsizetype i = 0; i < own_history_.size(); ++i) {
        const bool held_lately =
            i + 1 == own_history_.size() || own_history_.at(i + 1).first >= memory_start;
        if (held_lately && own_history_.at(i).second == value)
            return true;
    }
    return false;
}

bool FieldPolicy::recent_bucket(int bucket, quint32 value, qint64 now_ms) const
{
    const qint64 memory_start = now_ms - params_.lag_memory_ms;
    for (qsizetype i = 0; i < own_history_.size(); ++i) {
        const bool held_lately =
            i + 1 == own_history_.size() || own_history_.at(i + 1).first >= memory_start;
        if (held_lately && own_history_.at(i).second.buckets[size_t(bucket)] == value)
            return true;
    }
    return false;
}

QList<qint64> FieldPolicy::lacking_changes(int bucket, quint32 difference) const
{
    // Singles, pairs and triples of the latest changes: a peer seldom lacks more of them at
    // once without also lacking everything since (which left_value finds).
    constexpr qsizetype LATEST = 40;
    const QList<PastValue>& past = past_[size_t(bucket)];
    const qsizetype first = std::max<qsizetype>(0, past.size() - LATEST);
    for (qsizetype i = past.size() - 1; i >= first; --i) {
        const quint32 a = past.at(i).delta;
        if (a == difference)
            return {past.at(i).left_ms};
    }
    for (qsizetype i = past.size() - 1; i >= first; --i) {
        for (qsizetype j = i - 1; j >= first; --j) {
            const quint32 ab = past.at(i).delta ^ past.at(j).delta;
            if (ab == difference)
                return {past.at(i).left_ms, past.at(j).left_ms};
        }
    }
    for (qsizetype i = past.size() - 1; i >= first; --i) {
        for (qsizetype j = i - 1; j >= first; --j) {
            const quint32 ab = past.at(i).delta ^ past.at(j).delta;
            for (qsizetype k = j - 1; k >= first; --k) {
                if ((ab ^ past.at(k).delta) == difference)
                    return {past.at(i).left_ms, past.at(j).left_ms, past.at(k).left_ms};
            }
        }
    }
    return {};
}

const QList<qint64>& FieldPolicy::lacking_of(const Beacon& beacon, int bucket) const
{
    Beacon::Lacking& l = beacon.lacking[size_t(bucket)];
    const quint32 own = own_.buckets[size_t(bucket)];
    const QList<PastValue>& past = past_[size_t(bucket)];
    const qint64 last_change = past.isEmpty() ? 0 : past.last().left_ms;
    if (!l.known || l.own != own || l.changes != past.size() || l.last_change_ms != last_change) {
        l = {true, own, past.size(), last_change,
             lacking_changes(bucket, beacon.value.buckets[size_t(bucket)] ^ own)};
    }
    return l.moments;
}

std::optional<qint64> FieldPolicy::left_value(int bucket, quint32 value) const
{
    const QList<PastValue>& past = past_[size_t(bucket)];
    for (qsizetype i = past.size() - 1; i >= 0; --i) {
        if (past.at(i).value == value)
            return past.at(i).left_ms;
    }
    return std::nullopt;
}

bool FieldPolicy::live(const Beacon& b, qint64 now_ms, qint64 live_ms) const
{
    return now_ms - b.seen_ms <= live_ms;
}

void FieldPolicy::on_digest_beat(const DigestBeat& beat, qint64 now_ms, qint64 live_ms)
{
    if (beat.station.isEmpty() || beat.station == station_)
        return;
    if (beat.capability >= 1)
        note_field_line(beat.station, now_ms);
    else
        note_plain_beat(beat.station, now_ms);
    if (!beacons_.contains(beat.station) && beacons_.size() >= MAX_PEERS) {
        const auto oldest = std::min_element(
            beacons_.cbegin(), beacons_.cend(),
            [](const Beacon& a, const Beacon& b) { return a.seen_ms < b.seen_ms; });
        beacons_.erase(oldest);
    }
    Beacon beacon{beat.value, now_ms, {}};
    const Beacon before = beacons_.value(beat.station);
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        const quint32 v = beat.value.buckets[size_t(b)];
        if (v == own_.buckets[size_t(b)] || left_value(b, v))
            continue;
        const qint64 since = before.apart_since[size_t(b)];
        beacon.apart_since[size_t(b)] = since > 0 ? since : now_ms;
    }
    beacons_.insert(beat.station, beacon);
    if (!started_)
        return;
    const std::optional<PeerState> state = state_of(beat.station, now_ms, live_ms);
    if (state == PeerState::match)
        trickle_.hear_consistent();
    else if (state == PeerState::diff)
        inconsistency(now_ms);
    // A peer that only lags learns this station's digest from its own inconsistency.
    schedule_repairs(now_ms, live_ms);
}

FieldPolicy::Heard& FieldPolicy::heard_entry(const QString& sender)
{
    if (!heard_.contains(sender) && heard_.size() >= MAX_PEERS) {
        const auto oldest =
            std::min_element(heard_.cbegin(), heard_.cend(),
                             [](const Heard& a, const Heard& b) { return a.last_ms < b.last_ms; });
        heard_.erase(oldest);
    }
    return heard_[sender];
}

void FieldPolicy::note_heard(const QString& sender, qint64 now_ms)
{
    if (sender.isEmpty() || sender == station_)
        return;
    heard_entry(sender).last_ms = now_ms;
}

void FieldPolicy::note_field_line(const QString& sender, qint64 now_ms)
{
    if (sender.isEmpty() || sender == station_)
        return;
    Heard& h = heard_entry(sender);
    h.last_ms = now_ms;
    h.field_ms = now_ms;
}

void FieldPolicy::note_plain_beat(const QString& sender, qint64 now_ms)
{
    if (sender.isEmpty() || sender == station_)
        return;
    Heard& h = heard_entry(sender);
    h.last_ms = now_ms;
    h.plain_ms = now_ms;
}

bool FieldPolicy::understands_field_lines(const QString& station, qint64 now_ms) const
{
    const auto it = heard_.constFind(station);
    if (it == heard_.cend() || !it->field_ms || now_ms - *it->field_ms > CAPABILITY_MS)
        return false;
    return !it->plain_ms || *it->plain_ms - *it->field_ms < PLAIN_ONLY_MS;
}

void FieldPolicy::note_stamp_heard(const QString& sender, const RecordStamp& stamp, qint64 now_ms)
{
    if (sender == station_ || stamp.bib.isEmpty())
        return;
    if (!heard_stamps_.contains(stamp.bib) && heard_stamps_.size() >= MAX_HEARD_STAMPS)
        prune_heard_stamps(now_ms);
    heard_stamps_.insert(stamp.bib, HeardStamp{stamp.ts, stamp.stamp_station, now_ms});
}

void FieldPolicy::prune_heard_stamps(qint64 now_ms)
{
    // A stamp matters only to a repair scheduled before it was heard; none waits longer than
    // the oldest scheduled one.
    qint64 keep_from = now_ms;
    for (const Repair& r : repairs_) {
        if (r.due_ms)
            keep_from = std::min(keep_from, r.scheduled_ms);
    }
    for (auto it = heard_stamps_.begin(); it != heard_stamps_.end();) {
        if (it->at_ms < keep_from)
            it = heard_stamps_.erase(it);
        else
            ++it;
    }
    if (heard_stamps_.size() >= MAX_HEARD_STAMPS)
        heard_stamps_.clear(); // a flood of made-up bibs: at worst a stamp is resent twice
}

void FieldPolicy::forget_beats()
{
    beacons_.clear();
    for (Repair& r : repairs_) {
        r.due_ms.reset();
        r.repaired_ms.reset();
        r.window_ms = params_.repair_min_ms;
    }
}

std::optional<PeerState> FieldPolicy::state_of(const QString& station, qint64 now_ms,
                                               qint64 live_ms) const
{
    const auto it = beacons_.constFind(station);
    if (it == beacons_.cend() || !live(*it, now_ms, live_ms))
        return std::nullopt;
    const DigestValue& theirs = it->value;
    if (theirs == own_)
        return PeerState::match;
    if (recent_digest(theirs, now_ms))
        return PeerState::catching_up;
    // Behind in every bucket where it differs, perhaps on lines of several stations at once.
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        const quint32 v = theirs.buckets[size_t(b)];
        if (v != own_.buckets[size_t(b)] && !recent_bucket(b, v, now_ms))
            return PeerState::diff;
    }
    // Buckets all lag, yet the whole differs (stamped count or digest): records this station
    // cannot place; they count as a difference, not as lag.
    const bool buckets_equal = theirs.buckets == own_.buckets;
    return buckets_equal ? PeerState::diff : PeerState::catching_up;
}

QList<int> FieldPolicy::differing_buckets(const QString& station, qint64 now_ms,
                                          qint64 live_ms) const
{
    QList<int> out;
    if (state_of(station, now_ms, live_ms) != PeerState::diff)
        return out;
    const DigestValue& theirs = beacons_.value(station).value;
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        const quint32 v = theirs.buckets[size_t(b)];
        if (v != own_.buckets[size_t(b)] && !recent_bucket(b, v, now_ms))
            out.append(b);
    }
    return out;
}

void FieldPolicy::judge(QList<PeerStatus>& states, qint64 now_ms, qint64 live_ms) const
{
    for (PeerStatus& s : states) {
        if (const std::optional<PeerState> state = state_of(s.station, now_ms, live_ms)) {
            // A plain heartbeat newer than the digest that matches, and not matching itself,
            // shows a change since that digest.
            const auto heard = heard_.constFind(s.station);
            const bool newer_plain = heard != heard_.cend() && heard->plain_ms &&
                                     *heard->plain_ms > beacons_.value(s.station).seen_ms;
            if (*state != PeerState::match || s.state == PeerState::match || !newer_plain)
                s.state = *state;
        }
        // A plain checksum covers only which bibs are processed: a station known to speak
        // field lines matches only by its digest.
        else if (s.state == PeerState::match && understands_field_lines(s.station, now_ms))
            s.state = PeerState::catching_up;
    }
}

QStringList FieldPolicy::stations_present(qint64 now_ms) const
{
    QStringList out;
    for (auto it = heard_.cbegin(); it != heard_.cend(); ++it) {
        if (now_ms - it->last_ms <= MEMORY_MS)
            out.append(it.key());
    }
    return out;
}

bool FieldPolicy::speak_field_lines(qint64 now_ms) const
{
    bool any = false;
    for (auto it = heard_.cbegin(); it != heard_.cend(); ++it) {
        if (now_ms - it->last_ms > MEMORY_MS)
            continue;
        if (!understands_field_lines(it.key(), now_ms))
            return false;
        any = true;
    }
    return any;
}

bool FieldPolicy::orphaned(const QString& stamp_station, qint64 now_ms) const
{
    if (stamp_station == station_)
        return false;
    const auto it = heard_.constFind(stamp_station);
    if (it == heard_.cend() || now_ms - it->last_ms > MEMORY_MS)
        return true;
    // A station on the plain lines never repairs: its records are everyone's to resend.
    return !understands_field_lines(stamp_station, now_ms);
}

quint32 FieldPolicy::wanted_buckets(qint64 now_ms, qint64 live_ms) const
{
    quint32 mask = 0;
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        const Wanted w = wanted_in(b, now_ms, live_ms);
        if (w.behind_since || !w.lacking.isEmpty() || w.diverged)
            mask |= 1u << b;
    }
    return mask;
}

FieldPolicy::Wanted FieldPolicy::wanted_in(int bucket, qint64 now_ms, qint64 live_ms) const
{
    Wanted out;
    const std::optional<qint64> repaired = repairs_[size_t(bucket)].repaired_ms;
    for (auto it = beacons_.cbegin(); it != beacons_.cend(); ++it) {
        // Only a beat heard after the last repair of the bucket can show that it failed.
        if (repaired && it->seen_ms <= *repaired)
            continue;
        if (!differing_buckets(it.key(), now_ms, live_ms).contains(bucket))
            continue;
        const quint32 theirs = it->value.buckets[size_t(bucket)];
        const std::optional<qint64> left = left_value(bucket, theirs);
        if (!left) {
            const QList<qint64>& lacking = lacking_of(*it, bucket);
            if (!lacking.isEmpty()) {
                out.lacking += lacking;
                continue;
            }
            // Values never held here are mostly changes on their way to this station; one that
            // two beats in a row show is not.
            const qint64 since = it->apart_since[size_t(bucket)];
            if (since == 0 || since >= it->seen_ms)
                continue;
            out.diverged = true;
            const bool calm =
                own_history_.isEmpty() || now_ms - own_history_.last().first >= params_.escalate_ms;
            if (calm)
                out.escalated = true;
        } else if (!out.behind_since || *left < *out.behind_since)
            out.behind_since = left;
    }
    return out;
}

quint32 FieldPolicy::settled_buckets(qint64 now_ms, qint64 live_ms) const
{
    quint32 mask = (1u << DigestValue::BUCKETS) - 1;
    for (const Beacon& beacon : beacons_) {
        if (!live(beacon, now_ms, live_ms))
            continue;
        for (int b = 0; b < DigestValue::BUCKETS; ++b) {
            if (beacon.value.buckets[size_t(b)] != own_.buckets[size_t(b)])
                mask &= ~(1u << b);
        }
    }
    return mask;
}

qint64 FieldPolicy::random_in(qint64 low, qint64 high)
{
    if (high <= low)
        return low;
    return low + qint64((quint64(random_()) * quint64(high - low)) >> 32);
}

void FieldPolicy::schedule_repairs(qint64 now_ms, qint64 live_ms)
{
    const quint32 wanted = wanted_buckets(now_ms, live_ms);
    const quint32 settled = settled_buckets(now_ms, live_ms);
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        Repair& r = repairs_[size_t(b)];
        if (settled & (1u << b))
            r.window_ms = params_.repair_min_ms; // the next trouble here starts afresh
        if (r.due_ms || !(wanted & (1u << b)))
            continue;
        r.scheduled_ms = now_ms;
        // A repair already waiting that falls within this one's window takes it along: their
        // records then share lines.
        const qint64 low = now_ms + r.window_ms / 2;
        const qint64 high = now_ms + r.window_ms;
        std::optional<qint64> join;
        for (const Repair& other : repairs_) {
            if (other.due_ms && *other.due_ms >= low && *other.due_ms < high &&
                (!join || *other.due_ms < *join))
                join = other.due_ms;
        }
        r.due_ms = join ? *join : now_ms + random_in(low - now_ms, high - now_ms);
    }
}

bool FieldPolicy::keeps_orphans(int bucket, qint64 now_ms, qint64 live_ms) const
{
    // Of the stations that hold the bucket as this one does, the first in code point order
    // resends the records nobody else can: the others would only send the same again.
    for (auto it = beacons_.cbegin(); it != beacons_.cend(); ++it) {
        if (it.key() < station_ && live(*it, now_ms, live_ms) &&
            it->value.buckets[size_t(bucket)] == own_.buckets[size_t(bucket)] &&
            understands_field_lines(it.key(), now_ms))
            return false;
    }
    return true;
}

QStringList FieldPolicy::repair_records(int bucket, qint64 now_ms, qint64 live_ms) const
{
    const qint64 scheduled = repairs_[size_t(bucket)].scheduled_ms;
    QStringList out;
    if (!bucket_records_)
        return out;
    const Wanted wanted = wanted_in(bucket, now_ms, live_ms);
    const bool orphans = wanted.diverged && keeps_orphans(bucket, now_ms, live_ms);
    // On the plain lines a resent record names this station as its sender and stamp station:
    // only the records it stamped itself go out unchanged.
    const bool own_only = !speak_field_lines(now_ms);
    for (const RecordStamp& r : bucket_records_(bucket)) {
        if (r.ts <= 0 || (own_only && r.stamp_station != station_))
            continue;
        // A peer that holds what this station held at some moment lacks what came since,
        // whoever stamped it; one that holds what this station never held gets what only
        // this station can give.
        const bool since =
            (wanted.behind_since && (r.held_ms <= 0 || r.held_ms >= *wanted.behind_since)) ||
            (r.held_ms > 0 && wanted.lacking.contains(r.held_ms));
        const bool mine = wanted.diverged && r.stamp_station == station_;
        const bool orphan = orphans && orphaned(r.stamp_station, now_ms);
        if (!since && !mine && !orphan && !wanted.escalated)
            continue;
        // Someone else sent this very stamp while this repair waited: it is out there.
        const auto heard = heard_stamps_.constFind(r.bib);
        if (heard != heard_stamps_.cend() && heard->at_ms >= scheduled && heard->ts == r.ts &&
            heard->stamp_station == r.stamp_station)
            continue;
        out.append(r.bib);
    }
    return out;
}

FieldPolicy::TickOutcome FieldPolicy::tick(qint64 now_ms, int slow_ms, qint64 live_ms)
{
    TickOutcome out;
    if (!started_)
        return out;
    if (slow_ms != slow_ms_ && slow_ms > 0)
        reset_trickle(now_ms, slow_ms);
    slow_ms_ = slow_ms; // 0: heartbeats off, no keep-alive either
    const bool trickle_turn = trickle_.advance(now_ms);
    const bool keep_alive = slow_ms > 0 && last_beat_ms_ && now_ms - *last_beat_ms_ >= slow_ms;
    if (slow_ms > 0 && (trickle_turn || keep_alive)) {
        out.beat = true;
        last_beat_ms_ = now_ms;
        trickle_.note_transmitted();
    }
    out.fast = trickle_.interval_ms() < trickle_.imax_ms();

    const quint32 wanted = wanted_buckets(now_ms, live_ms);
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        Repair& r = repairs_[size_t(b)];
        if (!r.due_ms || *r.due_ms > now_ms)
            continue;
        r.due_ms.reset();
        // Settled meanwhile (the records arrived, or a peer's newer beat agrees): quiet.
        if (!(wanted & (1u << b)))
            continue;
        out.repair += repair_records(b, now_ms, live_ms);
        r.repaired_ms = now_ms;
        const qint64 longest = std::max<qint64>(slow_ms, params_.repair_min_ms);
        r.window_ms = std::min(r.window_ms * 2, longest);
    }
    schedule_repairs(now_ms, live_ms);
    // Stamps heard before every waiting repair was scheduled can no longer suppress anything.
    if (std::none_of(repairs_.begin(), repairs_.end(), [](const Repair& r) { return r.due_ms; }))
        heard_stamps_.clear();
    return out;
}

qint64 FieldPolicy::next_due_ms() const
{
    qint64 due = trickle_.next_due_ms();
    if (slow_ms_ > 0 && last_beat_ms_)
        due = std::min(due, *last_beat_ms_ + slow_ms_);
    for (const Repair& r : repairs_) {
        if (r.due_ms)
            due = std::min(due, *r.due_ms);
    }
    return due;
}

QMap<int, qint64> FieldPolicy::repairs_waiting() const
{
    QMap<int, qint64> out;
    for (int b = 0; b < DigestValue::BUCKETS; ++b) {
        if (repairs_[size_t(b)].due_ms)
            out.insert(b, *repairs_[size_t(b)].due_ms);
    }
    return out;
}
