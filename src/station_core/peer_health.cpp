// Heartbeat schedule, the peers heard, and the automatic resend backstop.
#include "peer_health.h"

#include "config.h"
#include "debug_log.h"
#include "event_line.h"
#include "failure.h"
#include "station_session.h"
#include "sync_engine.h"

#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int DEFAULT_SLOW_MS = 120000;

QString py_bool(bool b)
{
    return b ? u"True"_s : u"False"_s;
}

// The automatic resend runs only where airtime costs nothing: the LAN and the bus file.
bool cheap_link(const QString& kind)
{
    return kind == u"udp" || kind == u"demo" || kind == u"bridge" || kind == u"fake";
}

// `heartbeat_ms` as a whole number; nothing when it is not one.
std::optional<qint64> whole_ms(const Config& v)
{
    if (v.is_number_unsigned()) {
        const auto n = v.get<Config::number_unsigned_t>();
        return n > Config::number_unsigned_t(LLONG_MAX) ? LLONG_MAX : qint64(n);
    }
    if (v.is_number_integer())
        return qint64(v.get<Config::number_integer_t>());
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d))
            return d >= 9.0e18 ? LLONG_MAX : d <= -9.0e18 ? LLONG_MIN : qint64(d);
        return std::nullopt;
    }
    if (v.is_string())
        return parse_decimal(from_json_text(v.get<std::string>()));
    return std::nullopt;
}

} // namespace

PeerHealth::PeerHealth(StationSession& session, SyncEngine& engine)
    : session_(session), engine_(engine)
{
    tick_ = new QTimer(this);
    tick_->setSingleShot(true);
    connect(tick_, &QTimer::timeout, this, [this] { heartbeat_tick(); });
}

void PeerHealth::start()
{
    session_.log(
        u"HB-TICK scheduled (adaptive: fast %1s during activity, slow safety-net otherwise)"_s.arg(
            HB_FAST_MS / 1000));
    arm_tick(FIRST_TICK_MS);
}

void PeerHealth::arm_tick(int ms)
{
    tick_->start(ms);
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
    return session_.clock().epoch_ms();
}

int PeerHealth::slow_interval_ms() const
{
    const Config& cfg = session_.config();
    const auto it = cfg.find("heartbeat_ms");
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
    return beacon_live_seconds(slow_interval_ms(), HB_SILENT_SEC);
}

PeerHealth::Snapshot PeerHealth::snapshot() const
{
    Snapshot s;
    s.now_ms = now_ms();
    s.link_down = engine_.link_down();
    s.my_count = own_.count();
    s.my_checksum = own_.checksum();
    s.states = compute_peer_states(
        peers_, checkin_seen_, s.now_ms, s.my_checksum,
        {qint64(beacon_live_sec()) * 1000, qint64(HB_SILENT_SEC) * 1000},
        recent_checksums(own_checksums_, s.now_ms, qint64(OWN_CHECKSUM_MEMORY_SEC) * 1000));
    s.clocks_ahead = clocks_.ahead(s.now_ms);
    return s;
}

QList<PeerStatus> PeerHealth::peer_states() const
{
    return snapshot().states;
}

bool PeerHealth::any_mismatch() const
{
    return any_diff(snapshot().states);
}

QString PeerHealth::sync_warning() const
{
    return sync_warning_text(last_.states, last_.my_count, clock_ahead_texts(last_.clocks_ahead));
}

void PeerHealth::reset_peers()
{
    peers_.clear();
    diff_since_.clear();
    first_heard_ms_.reset();
    refresh();
}

void PeerHealth::on_heartbeat(const Heartbeat& heartbeat)
{
    const QString& station = heartbeat.station;
    session_.log(u"HB-RECV from %1 count=%2 chk=%3"_s.arg(
        clip_for_log(station), QString::number(heartbeat.count), clip_for_log(heartbeat.checksum)));
    const qint64 now = now_ms();
    // A beacon that had aged out means the station was not in "diff" all along.
    const auto old = peers_.constFind(station);
    if (old != peers_.cend() && now - old->seen_ms > qint64(beacon_live_sec()) * 1000)
        diff_since_.remove(station);
    if (!first_heard_ms_)
        first_heard_ms_ = now;
    if (old == peers_.cend() && peers_.size() >= MAX_PEERS) {
        const auto oldest = std::min_element(
            peers_.cbegin(), peers_.cend(),
            [](const PeerBeacon& a, const PeerBeacon& b) { return a.seen_ms < b.seen_ms; });
        diff_since_.remove(oldest.key());
        peers_.erase(oldest);
    }
    peers_.insert(station, PeerBeacon{heartbeat.count, heartbeat.checksum, now});
    // Inside a drain the views are told once when the slice ends, not per heartbeat.
    if (!engine_.draining())
        refresh();
}

void PeerHealth::note_checkin_peer(const QString& station)
{
    if (station.isEmpty() || station == session_.station_id())
        return;
    if (!checkin_seen_.contains(station) && checkin_seen_.size() >= MAX_PEERS) {
        const auto oldest = std::min_element(checkin_seen_.cbegin(), checkin_seen_.cend());
        checkin_seen_.erase(oldest);
    }
    checkin_seen_.insert(station, now_ms());
}

void PeerHealth::note_local_change()
{
    const qint64 now = now_ms();
    fast_until_ = now + HB_FAST_HOLD_MS;
    remember_own_checksum(now, own_.checksum());
    tick_->stop();
    arm_tick(LOCAL_CHANGE_TICK_MS);
}

void PeerHealth::note_merged_change()
{
    const qint64 now = now_ms();
    if (!merged_unannounced_since_)
        merged_unannounced_since_ = now;
    else if (now - *merged_unannounced_since_ >= MERGED_BEAT_MAX_WAIT_MS && tick_->isActive())
        return; // the beat armed by the last merge comes, however many follow
    tick_->stop();
    arm_tick(LOCAL_CHANGE_TICK_MS);
}

void PeerHealth::note_own_checksum()
{
    remember_own_checksum(now_ms(), own_.checksum());
}

bool PeerHealth::note_event_clock(const QString& station, qint64 stamp_sec)
{
    const qint64 now = now_ms();
    // Most stamps are in the past, and those change nothing: the flood path stays cheap.
    if (stamp_sec <= (now + ClockCheck::LIMIT_MS) / 1000)
        return false;
    const QList<ClockCheck::Ahead> before = clocks_.ahead(now);
    clocks_.note_event(station, stamp_sec, now);
    return clocks_.ahead(now) != before;
}

bool PeerHealth::note_chat_clock(const QString& sender, const QString& msgid)
{
    const qint64 now = now_ms();
    const QList<ClockCheck::Ahead> before = clocks_.ahead(now);
    clocks_.note_chat_id(sender, msgid, now);
    return clocks_.ahead(now) != before;
}

void PeerHealth::heartbeat_tick()
{
    merged_unannounced_since_.reset();
    const int slow = slow_interval_ms();
    const Snapshot s = snapshot();
    if (slow != 0) {
        // A station catching up keeps the beats fast too: its agreement is then heard soon.
        const bool fast = s.now_ms < fast_until_ || any_disagreement(s.states);
        MeshNode* node = engine_.node();
        if (node && engine_.sending() && engine_.state() == SyncState::up) {
            try {
                engine_.link().send(make_heartbeat(node->station, s.my_count, s.my_checksum));
                session_.log(u"HB-SEND count=%1 mode=%2"_s.arg(s.my_count)
                                 .arg(fast ? u"FAST"_s : u"SLOW"_s));
            } catch (const Failure& f) {
                session_.log(u"HB-SEND error: "_s + f.text());
            } catch (const std::exception& e) {
                session_.log(u"HB-SEND error: "_s + QString::fromUtf8(e.what()));
            }
        } else {
            session_.log(u"HB-SEND skipped: mesh=%1 send=%2"_s.arg(node ? u"MeshNode"_s : u"None"_s,
                                                                   py_bool(engine_.sending())));
        }
        arm_tick(fast ? HB_FAST_MS : slow);
    } else {
        arm_tick(HB_FAST_MS);
    }
    refresh();
    maybe_auto_resend(last_);
}

void PeerHealth::refresh()
{
    Snapshot s = snapshot();
    if (!s.link_down) {
        remember_own_checksum(s.now_ms, s.my_checksum);
        track_disagreement(s);
    }
    last_ = std::move(s);
    Q_EMIT health_changed();
}

void PeerHealth::remember_own_checksum(qint64 now, const QString& checksum)
{
    if (own_checksums_.isEmpty() || own_checksums_.last().second != checksum)
        own_checksums_.append({now, checksum});
    // Keep the newest entry already held at the start of the memory, and all after it.
    const qint64 memory_start = now - qint64(OWN_CHECKSUM_MEMORY_SEC) * 1000;
    qsizetype first = 0;
    for (qsizetype i = 0; i < own_checksums_.size(); ++i) {
        if (own_checksums_.at(i).first <= memory_start)
            first = i;
    }
    own_checksums_.remove(0, first);
}

void PeerHealth::track_disagreement(const Snapshot& s)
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

bool PeerHealth::lasting_divergence(const Snapshot& s) const
{
    for (const PeerStatus& p : s.states) {
        if (p.state != PeerState::diff)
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

void PeerHealth::maybe_auto_resend(const Snapshot& s)
{
    if (s.link_down || !engine_.can_send())
        return;
    if (!cheap_link(cfg_string(session_.config(), "mesh_transport")))
        return;
    if (last_auto_resend_ && s.now_ms - *last_auto_resend_ < qint64(AUTORESEND_MIN_GAP) * 1000)
        return;
    // Until it has heard the others for a slow period, a station cannot tell "they are behind"
    // from "I am behind", and a resend would only echo what it has.
    const qint64 listen_ms = std::max(slow_interval_ms(), HB_FAST_MS);
    if (!first_heard_ms_ || s.now_ms - *first_heard_ms_ < listen_ms)
        return;
    if (!lasting_divergence(s))
        return;
    // The engine logs and shows the AUTO-RESEND texts when the paced run ends.
    if (engine_.start_paced_resend_all(true) > 0)
        last_auto_resend_ = s.now_ms;
}

QStringList PeerHealth::health_detail_lines() const
{
    const Snapshot s = snapshot();
    return ::health_detail_texts(s.states, s.my_count, beacon_live_sec()) +
           clock_ahead_texts(s.clocks_ahead);
}
