// The heartbeat schedule, the peers heard, and the automatic resend backstop, on the caller's time.
#include "sync_policy.h"

#include <algorithm>
#include <climits>
#include <utility>

void SyncPolicy::start(qint64 now_ms, const Conditions& c)
{
    if (field_) {
        last_slow_ms_ = c.slow_interval_ms;
        field_->start(now_ms, c.slow_interval_ms);
        follow_field(now_ms);
        return;
    }
    arm_tick(now_ms, FIRST_TICK_MS);
}

void SyncPolicy::follow_field(qint64 now_ms)
{
    if (!field_->started())
        return;
    qint64 due = field_->next_due_ms();
    // With heartbeats off the ticks still come every HB_FAST_MS, so the panel is redrawn; lines
    // heard in between do not put that tick off.
    if (last_slow_ms_ == 0)
        due = std::min(due, last_tick_ms_.value_or(now_ms) + HB_FAST_MS);
    due = std::max(due, now_ms);
    if (tick_pending_ && due == tick_due_ms_)
        return;
    arm_tick(now_ms, int(std::min<qint64>(due - now_ms, INT_MAX)));
}

void SyncPolicy::enable_field_mode(const QString& station, const FieldPolicy::Params& params,
                                   TrickleTimer::Random random, FieldPolicy::BucketRecords records,
                                   qint64 now_ms, const Conditions& c)
{
    field_.emplace(station, params, std::move(random), std::move(records));
    // A station already beating goes over to Trickle at once.
    if (tick_pending_) {
        last_slow_ms_ = c.slow_interval_ms;
        field_->start(now_ms, c.slow_interval_ms);
        follow_field(now_ms);
    }
}

void SyncPolicy::on_digest_beat(const DigestBeat& beat, qint64 now_ms, const Conditions& c)
{
    if (!field_)
        return; // without field mode the line is one this station does not know
    hear_beat({beat.station, beat.count, beat.checksum}, now_ms, c);
    field_->on_digest_beat(beat, now_ms, qint64(beacon_live_sec(c.slow_interval_ms)) * 1000);
    follow_field(now_ms);
}

void SyncPolicy::note_own_digest(const DigestValue& value, qint64 now_ms)
{
    if (field_)
        field_->note_own_digest(value, now_ms);
}

void SyncPolicy::note_line_heard(const QString& sender, qint64 now_ms)
{
    if (field_)
        field_->note_heard(sender, now_ms);
}

void SyncPolicy::note_field_line_heard(const QString& sender, qint64 now_ms)
{
    if (field_)
        field_->note_field_line(sender, now_ms);
}

void SyncPolicy::note_stamp_heard(const QString& sender, const RecordStamp& stamp, qint64 now_ms)
{
    if (field_)
        field_->note_stamp_heard(sender, stamp, now_ms);
}

bool SyncPolicy::speak_field_lines(qint64 now_ms) const
{
    return field_ && field_->speak_field_lines(now_ms);
}

void SyncPolicy::arm_tick(qint64 now_ms, int ms)
{
    tick_pending_ = true;
    tick_interval_ms_ = ms;
    tick_due_ms_ = now_ms + ms;
    ++arm_count_;
}

int SyncPolicy::beacon_live_sec(int slow_interval_ms)
{
    return beacon_live_seconds(slow_interval_ms, HB_SILENT_SEC);
}

SyncPolicy::Snapshot SyncPolicy::snapshot(qint64 now_ms, const Conditions& c) const
{
    Snapshot s;
    s.now_ms = now_ms;
    s.link_down = c.link_down;
    s.my_count = own_.count();
    s.my_checksum = own_.checksum();
    s.states = compute_peer_states(
        peers_, checkin_seen_, now_ms, s.my_checksum,
        {qint64(beacon_live_sec(c.slow_interval_ms)) * 1000, qint64(HB_SILENT_SEC) * 1000},
        recent_checksums(own_checksums_, now_ms, qint64(OWN_CHECKSUM_MEMORY_SEC) * 1000));
    if (field_)
        field_->judge(s.states, now_ms, qint64(beacon_live_sec(c.slow_interval_ms)) * 1000);
    s.clocks_ahead = clocks_.ahead(now_ms);
    return s;
}

bool SyncPolicy::any_mismatch(qint64 now_ms, const Conditions& c) const
{
    return any_diff(snapshot(now_ms, c).states);
}

QString SyncPolicy::sync_warning() const
{
    return sync_warning_text(last_.states, last_.my_count, clock_ahead_texts(last_.clocks_ahead));
}

QStringList SyncPolicy::health_detail_lines(qint64 now_ms, const Conditions& c) const
{
    const Snapshot s = snapshot(now_ms, c);
    return ::health_detail_texts(s.states, s.my_count, beacon_live_sec(c.slow_interval_ms)) +
           clock_ahead_texts(s.clocks_ahead);
}

void SyncPolicy::reset_peers(qint64 now_ms, const Conditions& c)
{
    peers_.clear();
    diff_since_.clear();
    first_heard_ms_.reset();
    if (field_)
        field_->forget_beats();
    refresh(now_ms, c);
}

void SyncPolicy::on_heartbeat(const Heartbeat& heartbeat, qint64 now_ms, const Conditions& c)
{
    hear_beat(heartbeat, now_ms, c);
    if (field_)
        field_->note_plain_beat(heartbeat.station, now_ms);
}

void SyncPolicy::hear_beat(const Heartbeat& heartbeat, qint64 now_ms, const Conditions& c)
{
    const QString& station = heartbeat.station;
    // A beacon that had aged out means the station was not in "diff" all along.
    const auto old = peers_.constFind(station);
    if (old != peers_.cend() &&
        now_ms - old->seen_ms > qint64(beacon_live_sec(c.slow_interval_ms)) * 1000)
        diff_since_.remove(station);
    if (!first_heard_ms_)
        first_heard_ms_ = now_ms;
    if (old == peers_.cend() && peers_.size() >= MAX_PEERS) {
        const auto oldest = std::min_element(
            peers_.cbegin(), peers_.cend(),
            [](const PeerBeacon& a, const PeerBeacon& b) { return a.seen_ms < b.seen_ms; });
        diff_since_.remove(oldest.key());
        peers_.erase(oldest);
    }
    peers_.insert(station, PeerBeacon{heartbeat.count, heartbeat.checksum, now_ms});
    note_line_heard(station, now_ms);
}

void SyncPolicy::note_checkin_peer(const QString& station, qint64 now_ms)
{
    if (station.isEmpty())
        return;
    if (!checkin_seen_.contains(station) && checkin_seen_.size() >= MAX_PEERS) {
        const auto oldest = std::min_element(checkin_seen_.cbegin(), checkin_seen_.cend());
        checkin_seen_.erase(oldest);
    }
    checkin_seen_.insert(station, now_ms);
    note_line_heard(station, now_ms);
}

void SyncPolicy::note_local_change(qint64 now_ms)
{
    remember_own_checksum(now_ms, own_.checksum());
    if (field_) {
        field_->note_change(now_ms);
        follow_field(now_ms);
        return;
    }
    fast_until_ = now_ms + HB_FAST_HOLD_MS;
    arm_tick(now_ms, LOCAL_CHANGE_TICK_MS);
}

void SyncPolicy::note_merged_change(qint64 now_ms)
{
    if (field_) {
        field_->note_change(now_ms);
        follow_field(now_ms);
        return;
    }
    if (!merged_unannounced_since_)
        merged_unannounced_since_ = now_ms;
    else if (now_ms - *merged_unannounced_since_ >= MERGED_BEAT_MAX_WAIT_MS && tick_pending_)
        return; // the beat armed by the last merge comes, however many follow
    arm_tick(now_ms, LOCAL_CHANGE_TICK_MS);
}

void SyncPolicy::note_own_checksum(qint64 now_ms)
{
    remember_own_checksum(now_ms, own_.checksum());
}

bool SyncPolicy::note_event_clock(const QString& station, qint64 stamp_sec, qint64 now_ms)
{
    // Most stamps are in the past, and those change nothing: the flood path stays cheap.
    if (stamp_sec <= (now_ms + ClockCheck::LIMIT_MS) / 1000)
        return false;
    const QList<ClockCheck::Ahead> before = clocks_.ahead(now_ms);
    clocks_.note_event(station, stamp_sec, now_ms);
    return clocks_.ahead(now_ms) != before;
}

bool SyncPolicy::note_chat_clock(const QString& sender, const QString& msgid, qint64 now_ms)
{
    const QList<ClockCheck::Ahead> before = clocks_.ahead(now_ms);
    clocks_.note_chat_id(sender, msgid, now_ms);
    return clocks_.ahead(now_ms) != before;
}

SyncPolicy::TickOutcome SyncPolicy::tick(qint64 now_ms, const Conditions& c)
{
    tick_pending_ = false;
    merged_unannounced_since_.reset();
    TickOutcome out;
    const int slow = c.slow_interval_ms;
    if (field_ && field_->started()) {
        last_slow_ms_ = slow;
        last_tick_ms_ = now_ms;
        const FieldPolicy::TickOutcome f =
            field_->tick(now_ms, slow, qint64(beacon_live_sec(slow)) * 1000);
        out.beat = f.beat;
        out.fast = f.fast;
        out.repair = f.repair;
        follow_field(now_ms);
    } else if (slow != 0) {
        // A station catching up keeps the beats fast too: its agreement is then heard soon.
        out.fast = now_ms < fast_until_ || any_disagreement(snapshot(now_ms, c).states);
        out.beat = true;
        arm_tick(now_ms, out.fast ? HB_FAST_MS : slow);
    } else {
        arm_tick(now_ms, HB_FAST_MS);
    }
    refresh(now_ms, c);
    out.auto_resend = auto_resend_due(last_, c);
    return out;
}

void SyncPolicy::refresh(qint64 now_ms, const Conditions& c)
{
    Snapshot s = snapshot(now_ms, c);
    if (!s.link_down) {
        remember_own_checksum(s.now_ms, s.my_checksum);
        track_disagreement(s);
    }
    last_ = std::move(s);
}

void SyncPolicy::remember_own_checksum(qint64 now_ms, const QString& checksum)
{
    if (own_checksums_.isEmpty() || own_checksums_.last().second != checksum)
        own_checksums_.append({now_ms, checksum});
    // Keep the newest entry already held at the start of the memory, and all after it.
    const qint64 memory_start = now_ms - qint64(OWN_CHECKSUM_MEMORY_SEC) * 1000;
    qsizetype first = 0;
    for (qsizetype i = 0; i < own_checksums_.size(); ++i) {
        if (own_checksums_.at(i).first <= memory_start)
            first = i;
    }
    own_checksums_.remove(0, first);
}

void SyncPolicy::track_disagreement(const Snapshot& s)
{
    QMap<QString, qint64> runs;
    for (const PeerStatus& p : s.states) {
        // Catching up counts: a station that stays behind past the memory is in "diff" from
        // then on, and its run began when it first fell behind.
        if (p.state == PeerState::diff || p.state == PeerState::catching_up)
            runs.insert(p.station, diff_since_.value(p.station, s.now_ms));
    }
    diff_since_ = std::move(runs);
}

bool SyncPolicy::lasting_divergence(const Snapshot& s, qint64 live_ms) const
{
    for (const PeerStatus& p : s.states) {
        if (p.state != PeerState::diff)
            continue;
        // Stations judged by their digests are repaired bucket by bucket, not by the backstop.
        if (field_ && field_->state_of(p.station, s.now_ms, live_ms))
            continue;
        const auto since = diff_since_.constFind(p.station);
        if (since == diff_since_.cend() || s.now_ms - *since < qint64(DIVERGED_SEC) * 1000)
            continue;
        const QString chk = peers_.value(p.station).chk;
        const bool behind = std::any_of(own_checksums_.begin(), own_checksums_.end(),
                                        [&chk](const auto& held) { return held.second == chk; });
        if (!behind)
            return true;
    }
    return false;
}

bool SyncPolicy::auto_resend_due(const Snapshot& s, const Conditions& c) const
{
    if (s.link_down || !c.can_resend || !c.cheap_link)
        return false;
    if (last_auto_resend_ && s.now_ms - *last_auto_resend_ < qint64(AUTORESEND_MIN_GAP) * 1000)
        return false;
    // Until it has heard the others for a slow period, a station cannot tell "they are behind"
    // from "I am behind", and a resend would only echo what it has.
    const qint64 listen_ms = std::max(c.slow_interval_ms, HB_FAST_MS);
    if (!first_heard_ms_ || s.now_ms - *first_heard_ms_ < listen_ms)
        return false;
    return lasting_divergence(s, qint64(beacon_live_sec(c.slow_interval_ms)) * 1000);
}
