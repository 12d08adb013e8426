// Heartbeat schedule, the peers heard, the health panel and the automatic resend backstop.
#include "sync_health.h"

#include "app.h"
#include "clock.h"
#include "config.h"
#include "debug_log.h"
#include "event_line.h"
#include "failure.h"
#include "health_panel.h"
#include "heartbeat.h"
#include "mesh_node.h"
#include "mesh_sync_wiring.h"
#include "transport.h"

#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Heartbeat period used when `heartbeat_ms` is missing from the config or is not a whole number: a
// new heartbeat every two minutes outside fast mode.
constexpr int DEFAULT_SLOW_MS = 120000;

// Writes the log's send flag as "True" or "False", capitalised, in the HB-SEND skipped line.
QString py_bool(bool b)
{
    return b ? u"True"_s : u"False"_s;
}

// The automatic resend runs only where airtime costs nothing: the LAN and the bus file.
bool cheap_link(const QString& kind)
{
    // Exact, case-sensitive match, so a kind written "UDP" counts as costly and gets no automatic
    // resend.
    return kind == u"udp" || kind == u"demo" || kind == u"bridge" || kind == u"fake";
}

// `heartbeat_ms` as a whole number; nothing when it is not one.
std::optional<qint64> whole_ms(const Config& v)
{
    // An unsigned value above LLONG_MAX saturates instead of wrapping negative, so the caller's
    // clamp to INT_MAX still applies.
    if (v.is_number_unsigned()) {
        const auto n = v.get<Config::number_unsigned_t>();
        return n > Config::number_unsigned_t(LLONG_MAX) ? LLONG_MAX : qint64(n);
    }
    if (v.is_number_integer())
        return qint64(v.get<Config::number_integer_t>());
    // A float counts only when finite and integral: 90000.0 gives 90000, while 90000.5, NaN or
    // infinity give nothing. Values beyond ±9e18 saturate before the cast, which would otherwise
    // overflow.
    if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d))
            return d >= 9.0e18 ? LLONG_MAX : d <= -9.0e18 ? LLONG_MIN : qint64(d);
        return std::nullopt;
    }
    // A string goes through parse_decimal, whose empty result also sends the caller to the
    // default.
    if (v.is_string())
        return parse_decimal(from_json_text(v.get<std::string>()));
    return std::nullopt;
}

} // namespace

// The single-shot timer is owned by this object; every tick re-arms it, so there is one chain of
// ticks. Without a health panel no click handlers are connected.
SyncHealth::SyncHealth(App& app) : QObject(&app), app_(app)
{
    _hb_after_id = new QTimer(this);
    _hb_after_id->setSingleShot(true);
    connect(_hb_after_id, &QTimer::timeout, this, [this] { _heartbeat_tick(); });
    if (HealthPanel* panel = app_.health_area()) {
        panel->set_ring_colour(QColor(app_.palette.MUTED));
        connect(panel, &HealthPanel::clicked, this, [this] { _show_health_status(); });
        connect(panel, &HealthPanel::double_clicked, this, [this] { _copy_checkedin_bibs(); });
    }
}

// The first tick comes 3 s after start; every later one is armed by the tick before it.
void SyncHealth::start()
{
    app_._mlog(u"HB-TICK scheduled (adaptive: fast %1s during activity, slow safety-net otherwise)"_s
                   .arg(HB_FAST_MS / 1000));
    arm_tick(FIRST_TICK_MS);
}

// QTimer::start on a running timer restarts it, so a new arm replaces the pending tick instead of
// adding another.
void SyncHealth::arm_tick(int ms)
{
    _hb_after_id->start(ms);
}

bool SyncHealth::pending_tick_active() const
{
    return _hb_after_id->isActive();
}

int SyncHealth::pending_tick_interval_ms() const
{
    return _hb_after_id->interval();
}

qint64 SyncHealth::now_ms() const
{
    return app_.clock.epoch_ms();
}

// Cases: key missing gives 120000; null, a blank string or a value of zero or less gives 0, which
// turns off the slow mode; an unreadable value gives 120000. Anything else is clamped to at least
// 60000, so 30000 becomes 60000 and "90000" stays 90000.
int SyncHealth::_slow_interval_ms() const
{
    const auto it = app_.cfg.find("heartbeat_ms");
    if (it == app_.cfg.end())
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

int SyncHealth::beacon_live_sec() const
{
    return beacon_live_seconds(_slow_interval_ms(), HB_SILENT_SEC);
}

// Every field is taken at the same now_ms, so the log line, the mode and the drawing of one tick
// agree. The live window follows the slow period; the silent window is HB_SILENT_SEC.
SyncHealth::Snapshot SyncHealth::snapshot() const
{
    Snapshot s;
    s.now_ms = now_ms();
    const auto& [bibs, checksum] = own_bibs();
    s.my_bibs = bibs;
    s.my_checksum = checksum;
    s.states = _peer_states(_peers, _checkin_seen, s.now_ms, s.my_checksum,
                            {qint64(beacon_live_sec()) * 1000, qint64(HB_SILENT_SEC) * 1000});
    return s;
}

// Cached in mutable members and rebuilt only after note_roster_changed, note_local_change or
// reset_peers clears own_valid_. The reference points into the cache, so a caller that keeps the
// data must copy it.
const std::pair<QStringList, QString>& SyncHealth::own_bibs() const
{
    if (!own_valid_) {
        own_.first = checked_in_bibs(app_.row_by_bib);
        own_.second = bibset_checksum(own_.first);
        own_valid_ = true;
    }
    return own_;
}

QList<PeerStatus> SyncHealth::peer_states() const
{
    return snapshot().states;
}

// Any exception while building the snapshot or comparing reads as no mismatch.
bool SyncHealth::_any_mismatch() const
{
    try {
        return any_diff(snapshot().states);
    } catch (const std::exception&) {
        return false;
    }
}

// Clearing first_heard_ms_ makes a station wait a full listen period again before any automatic
// resend. Check-ins, own checksum memory and the last resend time are kept.
void SyncHealth::reset_peers()
{
    _peers.clear();
    diff_since_.clear();
    first_heard_ms_.reset();
    own_valid_ = false;
    _draw_health();
}

void SyncHealth::_on_heartbeat(const QString& station, qint64 count, const QString& checksum)
{
    app_._mlog(u"HB-RECV from %1 count=%2 chk=%3"_s.arg(clip_for_log(station), QString::number(count),
                                                        clip_for_log(checksum)));
    const qint64 now = now_ms();
    // A beacon that had aged out means the station was not in "diff" all along.
    const auto old = _peers.constFind(station);
    // A beacon older than the live window broke the disagreement run, so the station's run
    // restarts when it next shows "diff".
    if (old != _peers.cend() && now - old->seen_ms > qint64(beacon_live_sec()) * 1000)
        diff_since_.remove(station);
    // Set only once per sync, by the first heartbeat heard after start or reset_peers.
    if (!first_heard_ms_)
        first_heard_ms_ = now;
    // Eviction happens only for a new station when the map is full: the one least recently heard
    // goes, together with its disagreement run. With 256 stations known, a 257th evicts one.
    if (old == _peers.cend() && _peers.size() >= MAX_PEERS) {
        const auto oldest = std::min_element(_peers.cbegin(), _peers.cend(),
            [](const PeerBeacon& a, const PeerBeacon& b) { return a.seen_ms < b.seen_ms; });
        diff_since_.remove(oldest.key());
        _peers.erase(oldest);
    }
    // Replaces any earlier entry for the station and stamps it with the local receive time, not a
    // time sent by the peer.
    _peers.insert(station, PeerBeacon{count, checksum, now});
    // Inside a drain the panel is drawn once when the slice ends, not per heartbeat.
    if (app_.mesh && app_.mesh->draining())
        app_.mesh->note_heartbeat_during_drain();
    else
        _draw_health();
}

void SyncHealth::_note_checkin_peer(const QString& line)
{
    // Lines that are not mesh events, or that carry no station, are ignored.
    const ParseResult parsed = parse(line);
    const MeshEvent* event = std::get_if<MeshEvent>(&parsed);
    if (!event || event->station.isEmpty())
        return;
    // This station's identity as the node uses it (trimmed, or the --station override).
    const QString mine = !app_.overrides.station.isEmpty()
                             ? app_.overrides.station
                             : cfg_string(app_.cfg, "mesh_station").trimmed();
    // This station's own check-ins are left out, so it never lists itself as a peer.
    if (event->station == mine)
        return;
    if (!_checkin_seen.contains(event->station) && _checkin_seen.size() >= MAX_PEERS) {
        // The min_element call compares the stored times, so the station whose check-in was seen
        // longest ago is forgotten.
        const auto oldest = std::min_element(_checkin_seen.cbegin(), _checkin_seen.cend());
        _checkin_seen.erase(oldest);
    }
    _checkin_seen.insert(event->station, now_ms());
}

// Fast mode holds 15 s past each local change. The new checksum is remembered at once, so a peer
// still holding the old one counts as behind, not diverged.
void SyncHealth::note_local_change()
{
    const qint64 now = now_ms();
    _fast_until = now + HB_FAST_HOLD_MS;
    try {
        own_valid_ = false;
        remember_own_checksum(now, own_bibs().second);
    } catch (const std::exception&) {
        // Only the backstop's memory misses this one; the next drawing notes it.
    }
    _hb_after_id->stop();
    // Each change pushes the pending tick to 300 ms ahead, so a burst of edits gives one heartbeat
    // shortly after the last one.
    arm_tick(LOCAL_CHANGE_TICK_MS);
}

void SyncHealth::_heartbeat_tick()
{
    const int slow = _slow_interval_ms();
    // One look at the roster and the peers serves the mode, the log line and the drawing.
    Snapshot s;
    bool seen = true;
    try {
        s = snapshot();
    } catch (const std::exception&) {
        // When the snapshot fails, the heartbeat falls back to the node's own rows, and neither
        // drawing nor resend runs this tick.
        seen = false;
        s.now_ms = now_ms();
    }
    // With the slow mode off, no heartbeat is sent; the panel is still redrawn every 15 s.
    if (slow == 0) {
        try {
            if (seen) {
                draw(s);
                maybe_auto_resend(s);
            }
        } catch (const std::exception&) {
        }
        arm_tick(HB_FAST_MS);
        return;
    }
    // Fast while inside the hold after a local change, or while any peer disagrees.
    const bool fast = s.now_ms < _fast_until || any_diff(s.states);
    MeshWiring* wiring = app_.mesh;
    MeshNode* node = wiring ? wiring->node() : nullptr;
    // A heartbeat goes out only when there is a node, sending is on and a transport exists;
    // otherwise a skipped line with the reason is logged.
    if (node && wiring->sending() && wiring->transport()) {
        try {
            // Sent through the transport, not send_heartbeat(), to log the failure's own text.
            wiring->transport()->send(
                seen ? make_heartbeat(node->station, s.my_bibs.size(), s.my_checksum)
                     : make_heartbeat(node->station, node->rows));
            app_._mlog(u"HB-SEND count=%1 mode=%2"_s.arg(s.my_bibs.size()).arg(fast ? u"FAST"_s
                                                                                     : u"SLOW"_s));
        } catch (const Failure& f) {
            app_._mlog(u"HB-SEND error: "_s + f.text());
        } catch (const std::exception& e) {
            app_._mlog(u"HB-SEND error: "_s + QString::fromUtf8(e.what()));
        }
    } else {
        app_._mlog(u"HB-SEND skipped: mesh=%1 send=%2"_s.arg(node ? u"MeshNode"_s : u"None"_s,
                                                              py_bool(wiring && wiring->sending())));
    }
    // Errors here are swallowed so that the re-arm below always runs; an escaping exception would
    // end the tick chain.
    try {
        if (seen) {
            draw(s);
            maybe_auto_resend(s);
        }
    } catch (const std::exception&) {
    }
    // With the default 120000 and no disagreement after the hold, the next tick comes 120 s later;
    // in fast mode it comes after 15 s.
    arm_tick(fast ? HB_FAST_MS : slow);
}

void SyncHealth::_draw_health()
{
    draw(snapshot());
}

void SyncHealth::draw(const Snapshot& s)
{
    HealthPanel* panel = app_.health_area();
    // A failed mesh shows one red dot and skips the checksum memory and disagreement tracking.
    if (app_.mesh && app_.mesh->failed()) {
        panel->set_dots({{QColor(app_.palette.RED), true}});
        return;
    }
    // Called on every drawing, so checksums reached by merges are remembered too, not only local
    // edits.
    remember_own_checksum(s.now_ms, s.my_checksum);
    track_disagreement(s);
    if (s.states.isEmpty()) {
        panel->set_dots({});
        return;
    }
    QList<HealthPanel::Dot> dots;
    dots.reserve(s.states.size());
    for (const PeerStatus& p : s.states)
        dots.append({QColor(state_colour(p.state, app_.palette)), true});
    panel->set_dots(std::move(dots));

    // The status line is cleared only when it still shows the last health message, so another
    // part's message is left alone.
    const QString msg = health_status_message(s.states, s.my_bibs.size());
    if (!msg.isEmpty())
        app_._set_status(msg);
    else if (_health_msg_shown && app_.status_text() == last_health_msg_)
        app_._set_status(QString()); // only our own message: never wipe another one
    _health_msg_shown = !msg.isEmpty();
    last_health_msg_ = msg;
}

// Worked case: entries A at 0 s, B at 50 s, C at 120 s, now 150 s, memory start 60 s. A and B are
// at or before the start, so first is 1 and only A goes. B stays because it was still held at 60
// s.
void SyncHealth::remember_own_checksum(qint64 now, const QString& checksum)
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

// The map is rebuilt: a station still in "diff" keeps its start time, a newly disagreeing one
// starts now, and one that stopped disagreeing or vanished loses its run.
void SyncHealth::track_disagreement(const Snapshot& s)
{
    QMap<QString, qint64> runs;
    for (const PeerStatus& p : s.states) {
        if (p.state == PeerState::diff)
            runs.insert(p.station, diff_since_.value(p.station, s.now_ms));
    }
    diff_since_ = std::move(runs);
}

// True when some peer has disagreed for at least 60 s and its checksum matches none this station
// held in the last 90 s. A match means the peer is only behind.
bool SyncHealth::lasting_divergence(const Snapshot& s) const
{
    for (const PeerStatus& p : s.states) {
        if (p.state != PeerState::diff)
            continue;
        const auto since = diff_since_.constFind(p.station);
        if (since == diff_since_.cend() || s.now_ms - *since < qint64(DIVERGED_SEC) * 1000)
            continue;
        const QString chk = _peers.value(p.station).chk;
        const bool behind = std::any_of(own_checksums_.begin(), own_checksums_.end(),
                                        [&chk](const auto& held) { return held.second == chk; });
        if (!behind)
            return true;
    }
    return false;
}

void SyncHealth::maybe_auto_resend(const Snapshot& s)
{
    MeshWiring* wiring = app_.mesh;
    if (!wiring || !wiring->node() || !wiring->sending())
        return;
    if (!cheap_link(cfg_string(app_.cfg, "mesh_transport")))
        return;
    // At most one automatic resend per 30 s, counted from the last one that started.
    if (last_auto_resend_ && s.now_ms - *last_auto_resend_ < qint64(_AUTORESEND_MIN_GAP) * 1000)
        return;
    // Until it has heard the others for a slow period, a station cannot tell "they are behind"
    // from "I am behind", and a resend would only echo what it has.
    const qint64 listen_ms = std::max(_slow_interval_ms(), HB_FAST_MS);
    if (!first_heard_ms_ || s.now_ms - *first_heard_ms_ < listen_ms)
        return;
    if (!lasting_divergence(s))
        return;
    // The wiring logs and shows the AUTO-RESEND texts when the paced run ends.
    if (wiring->start_paced_resend_all(true) > 0)
        last_auto_resend_ = s.now_ms;
}

QStringList SyncHealth::_health_detail_lines() const
{
    const Snapshot s = snapshot();
    return ::_health_detail_lines(s.states, s.my_bibs.size(), beacon_live_sec());
}

void SyncHealth::_show_health_status()
{
    // The detail lines are joined with three spaces into a single status line.
    app_._set_status(u"Sync - "_s + _health_detail_lines().join(u"   "_s));
}

void SyncHealth::_copy_checkedin_bibs()
{
    const QStringList bibs = own_bibs().first;
    // A clipboard failure is ignored; the status still reports the count.
    try {
        app_._copy_to_clipboard(bibs.join(u'\n'));
    } catch (const std::exception&) {
    }
    app_._set_status(u"Copied %1 checked-in bibs to clipboard."_s.arg(bibs.size()));
}
