// PeerHealth: the timer, the sends and the log lines around SyncPolicy.
#include "peer_health.h"

#include "config.h"
#include "debug_log.h"
#include "event_line.h"
#include "failure.h"
#include "field_beat_values.h"
#include "station_session.h"
#include "sync_engine.h"

#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Used when `heartbeat_ms` is absent or unreadable: 120000 ms, two minutes between safety-net
// beats.
constexpr int DEFAULT_SLOW_MS = 120000;

// Writes True or False in the "HB-SEND skipped" log line.
QString py_bool(bool b)
{
    return b ? u"True"_s : u"False"_s;
}

// The automatic resend runs only where airtime costs nothing: the LAN and the bus file.
bool cheap_link(const QString& kind)
{
    // Any other kind, including an empty or unset transport, counts as costly, so the cheap-link
    // condition passed to the policy is false.
    return kind == u"udp" || kind == u"demo" || kind == u"bridge" || kind == u"fake";
}

// `heartbeat_ms` as a whole number; nothing when it is not one.
std::optional<qint64> whole_ms(const Config& v)
{
    // Unsigned values above LLONG_MAX are capped at LLONG_MAX instead of wrapping to a negative
    // number.
    if (v.is_number_unsigned()) {
        const auto n = v.get<Config::number_unsigned_t>();
        return n > Config::number_unsigned_t(LLONG_MAX) ? LLONG_MAX : qint64(n);
    }
    if (v.is_number_integer())
        return qint64(v.get<Config::number_integer_t>());
    // A float counts only when it is finite and whole: 2500.0 gives 2500, while 2500.5 or NaN
    // gives nothing, and the caller then falls back to the default.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d))
            return d >= 9.0e18 ? LLONG_MAX : d <= -9.0e18 ? LLONG_MIN : qint64(d);
        return std::nullopt;
    }
    // Text goes through parse_decimal, and its result is returned as it stands.
    if (v.is_string())
        return parse_decimal(from_json_text(v.get<std::string>()));
    return std::nullopt;
}

} // namespace

PeerHealth::PeerHealth(StationSession& session, SyncEngine& engine)
    : session_(session), engine_(engine)
{
    // Parented to this object, so Qt deletes it with PeerHealth. Being single-shot, each arming
    // fires once, and follow_schedule must start it again.
    tick_ = new QTimer(this);
    tick_->setSingleShot(true);
    connect(tick_, &QTimer::timeout, this, [this] { heartbeat_tick(); });
}

void PeerHealth::start()
{
    session_.log(
        u"HB-TICK scheduled (adaptive: fast %1s during activity, slow safety-net otherwise)"_s.arg(
            HB_FAST_MS / 1000));
    // Set before the policy starts; set_field_mode reads it to decide whether a fresh policy
    // should begin beating at once.
    started_ = true;
    policy_.start(now_ms(), conditions());
    // Starts the timer only if the policy's arm_count moved since the last look.
    follow_schedule();
}

void PeerHealth::note_record(const QString& bib, const Record* record)
{
    policy_.note_record(bib, record);
    // The digest is updated before the field-mode check below, so the policy hears the value that
    // already includes this record.
    digests_.update(bib, record);
    // Stamped on every change, with the time taken now. rebuild_own clears the map, so records
    // held at open have no entry, and bucket_records then reads 0 for them.
    held_since_ms_.insert(bib, now_ms());
    if (policy_.field_mode())
        policy_.note_own_digest(digest_value(digests_.value()), now_ms());
}

void PeerHealth::rebuild_own(const RowsByBib& rows)
{
    policy_.rebuild_own(rows);
    digests_.rebuild(rows);
    held_since_ms_.clear();
    if (policy_.field_mode())
        policy_.note_own_digest(digest_value(digests_.value()), now_ms());
}

void PeerHealth::set_field_mode(bool on)
{
    // Turning off while already off does nothing. Turning on while already in field mode still
    // replaces the policy with a fresh one.
    if (!on && !policy_.field_mode())
        return;
    const qint64 now = now_ms();
    if (policy_.field_mode()) {
        // A policy never leaves field mode: a fresh one takes over, with this station's records.
        tick_->stop();
        policy_ = SyncPolicy();
        armed_ = 0;
        policy_.rebuild_own(session_.by_bib());
        // A started station that leaves field mode starts beating at once. One not yet started
        // waits for start().
        if (!on && started_)
            policy_.start(now, conditions());
    }
    if (on) {
        const auto bucket_records = [this](int bucket) {
            QList<RecordStamp> out;
            for (const auto& [bib, record] : session_.by_bib())
                if (record->_ts > 0 && bucket_of(bib) == bucket)
                    out.append({bib, record->_ts_station, record->_ts, held_since_ms_.value(bib)});
            return out;
        };
        // Trickle's waits as the field simulator draws them, from this station's own generator.
        policy_.enable_field_mode(
            session_.station_id(), FieldPolicy::Params(), [this] { return random_.generate(); },
            bucket_records, now, conditions());
        // The fresh policy hears the current digest at once, not on the next record change.
        policy_.note_own_digest(digest_value(digests_.value()), now);
        // A fresh policy of a station already beating starts beating at once.
        if (started_ && !policy_.tick_pending())
            policy_.start(now, conditions());
    }
    follow_schedule();
    Q_EMIT health_changed();
}

void PeerHealth::on_field_beat(const FieldBeat& beat)
{
    session_.log(u"HB2-RECV from %1 count=%2 chk=%3 stamped=%4 digest=%5 cap=%6"_s.arg(
        clip_for_log(beat.station), QString::number(beat.count), clip_for_log(beat.checksum),
        QString::number(beat.stamped), QString::number(beat.digest, 16),
        QString::number(beat.capability)));
    policy_.on_digest_beat(digest_beat(beat), now_ms(), conditions());
    follow_schedule();
    // Inside a drain the views are told once when the slice ends, not per heartbeat.
    if (!engine_.draining())
        refresh();
}

void PeerHealth::note_line_heard(const QString& sender)
{
    // Lines with no sender, and this station's own echoes, are not counted as peers heard.
    if (sender.isEmpty() || sender == session_.station_id())
        return;
    policy_.note_line_heard(sender, now_ms());
}

void PeerHealth::note_field_line_heard(const QString& sender)
{
    if (sender.isEmpty() || sender == session_.station_id())
        return;
    policy_.note_field_line_heard(sender, now_ms());
}

void PeerHealth::note_stamps_heard(const QString& sender, const std::vector<MeshEvent>& events)
{
    // This station's own stamps, heard back, are ignored.
    if (sender == session_.station_id())
        return;
    const qint64 now = now_ms();
    for (const MeshEvent& e : events)
        policy_.note_stamp_heard(sender, {e.bib, e.stamped_by(), e.ts}, now);
}

bool PeerHealth::speak_field_lines() const
{
    return policy_.speak_field_lines(now_ms());
}

void PeerHealth::follow_schedule()
{
    // Comparing arm counts means repeated calls leave a running timer alone; it restarts only when
    // the policy armed a new tick.
    if (policy_.arm_count() == armed_)
        return;
    armed_ = policy_.arm_count();
    // The timer counts real time from now; the policy's clock may be one a test moves.
    tick_->start(policy_.tick_interval_ms());
}

bool PeerHealth::pending_tick_active() const
{
    return tick_->isActive();
}

int PeerHealth::pending_tick_interval_ms() const
{
    return tick_->interval();
}

qint64 PeerHealth::now_ms() const
{
    // Every policy call takes its time from the session clock, in epoch milliseconds.
    return session_.clock().epoch_ms();
}

SyncPolicy::Conditions PeerHealth::conditions() const
{
    // Recomputed on each call, so a changed config or link state takes effect at the next policy
    // call.
    return {slow_interval_ms(), engine_.link_down(), engine_.can_send(),
            cheap_link(cfg_string(session_.config(), "mesh_transport"))};
}

int PeerHealth::slow_interval_ms() const
{
    const Config& cfg = session_.config();
    const auto it = cfg.find("heartbeat_ms");
    // Traced cases: absent gives 120000; null or a blank string gives 0 (off); unreadable text
    // gives 120000; 0 or less gives 0; 1000 is raised to HB_SLOW_MIN_MS; 5000000000 is clamped to
    // INT_MAX.
    if (it == cfg.end())
        return DEFAULT_SLOW_MS;
    if (it->is_null())
        return 0;
    if (it->is_string() && from_json_text(it->get<std::string>()).trimmed().isEmpty())
        return 0;
    const std::optional<qint64> ms = whole_ms(*it);
    if (!ms)
        return DEFAULT_SLOW_MS;
    if (*ms <= 0)
        return 0;
    return int(std::clamp<qint64>(*ms, HB_SLOW_MIN_MS, INT_MAX));
}

int PeerHealth::beacon_live_sec() const
{
    return SyncPolicy::beacon_live_sec(slow_interval_ms());
}

QList<PeerStatus> PeerHealth::peer_states() const
{
    return policy_.snapshot(now_ms(), conditions()).states;
}

bool PeerHealth::any_mismatch() const
{
    return policy_.any_mismatch(now_ms(), conditions());
}

void PeerHealth::reset_peers()
{
    policy_.reset_peers(now_ms(), conditions());
    Q_EMIT health_changed();
}

void PeerHealth::on_heartbeat(const Heartbeat& heartbeat)
{
    session_.log(u"HB-RECV from %1 count=%2 chk=%3"_s.arg(clip_for_log(heartbeat.station),
                                                          QString::number(heartbeat.count),
                                                          clip_for_log(heartbeat.checksum)));
    policy_.on_heartbeat(heartbeat, now_ms(), conditions());
    // Inside a drain the views are told once when the slice ends, not per heartbeat.
    if (!engine_.draining())
        refresh();
}

void PeerHealth::note_checkin_peer(const QString& station)
{
    if (station == session_.station_id())
        return;
    policy_.note_checkin_peer(station, now_ms());
}

void PeerHealth::note_local_change()
{
    policy_.note_local_change(now_ms());
    follow_schedule();
}

void PeerHealth::note_merged_change()
{
    policy_.note_merged_change(now_ms());
    follow_schedule();
}

void PeerHealth::note_own_checksum()
{
    policy_.note_own_checksum(now_ms());
}

bool PeerHealth::note_event_clock(const QString& station, qint64 stamp_sec)
{
    return policy_.note_event_clock(station, stamp_sec, now_ms());
}

bool PeerHealth::note_chat_clock(const QString& sender, const QString& msgid)
{
    return policy_.note_chat_clock(sender, msgid, now_ms());
}

void PeerHealth::heartbeat_tick()
{
    const qint64 now = now_ms();
    const SyncPolicy::TickOutcome out = policy_.tick(now, conditions());
    if (out.beat) {
        MeshNode* node = engine_.node();
        // A beat goes out only when a node exists, sending is on and the engine is up. Otherwise
        // the beat is logged as skipped and the policy still counts the tick.
        if (node && engine_.sending() && engine_.state() == SyncState::up) {
            const QString mode = out.fast ? u"FAST"_s : u"SLOW"_s;
            const bool field = policy_.field_mode();
            // The plain beat is sent outside field mode, and in field mode whenever field lines
            // may not be spoken now. In that case both beats go out on the same tick.
            const bool plain = !field || !policy_.speak_field_lines(now);
            // The value-aware beat goes first: sent second it meets the repeaters' relays of
            // the first, and it is what tells far stations that this one speaks field lines.
            if (field) {
                const StationDigest& d = digests_.value();
                // A false return, meaning the line was refused or too long, is logged as an error,
                // and the plain beat still follows.
                if (node->send_field_beat(policy_.own_count(), policy_.own_checksum(), d))
                    session_.log(
                        u"HB2-SEND count=%1 stamped=%2 digest=%3 mode=%4"_s.arg(policy_.own_count())
                            .arg(d.stamped)
                            .arg(QString::number(d.digest, 16), mode));
                else
                    session_.log(u"HB2-SEND error: the line was refused or too long"_s);
            }
            // The plain beat, for stations that know only it.
            if (plain) {
                // Send failures are caught and logged, so the tick still reaches the repair,
                // re-arm and signal steps below.
                try {
                    engine_.link().send(
                        make_heartbeat(node->station, policy_.own_count(), policy_.own_checksum()));
                    session_.log(u"HB-SEND count=%1 mode=%2"_s.arg(policy_.own_count()).arg(mode));
                } catch (const Failure& f) {
                    session_.log(u"HB-SEND error: "_s + f.text());
                } catch (const std::exception& e) {
                    session_.log(u"HB-SEND error: "_s + QString::fromUtf8(e.what()));
                }
            }
        } else {
            session_.log(u"HB-SEND skipped: mesh=%1 send=%2"_s.arg(node ? u"MeshNode"_s : u"None"_s,
                                                                   py_bool(engine_.sending())));
        }
    }
    // Records another station lacks go out again at their own stamps.
    if (!out.repair.isEmpty())
        engine_.repair(out.repair);
    // Re-arms after every tick, whether or not a beat went out, and tells the views even when
    // nothing was sent.
    follow_schedule();
    Q_EMIT health_changed();
    // The engine logs and shows the AUTO-RESEND texts when the paced run ends.
    if (out.auto_resend && engine_.start_paced_resend_all(true) > 0)
        policy_.note_auto_resend_started(now);
}

void PeerHealth::refresh()
{
    policy_.refresh(now_ms(), conditions());
    Q_EMIT health_changed();
}

QStringList PeerHealth::health_detail_lines() const
{
    return policy_.health_detail_lines(now_ms(), conditions());
}
