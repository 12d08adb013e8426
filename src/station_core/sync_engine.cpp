// SyncEngine: building node and link, draining the inbox, sending changes, resends and chat.
#include "sync_engine.h"

#include "debug_log.h"
#include "failure.h"
#include "quoted_form.h"
#include "station_session.h"
#include "sync_mode.h"
#include "wire_line.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The status label's word for the mode setting; a text that names no mode is shown as it is.
QString mode_word(const QString& text)
{
    const std::optional<SyncMode> mode = parse_sync_mode(text);
    return mode ? sync_mode_word(*mode) : text;
}

QString py_bool(bool b)
{
    return b ? u"True"_s : u"False"_s;
}

// The kinds that talk to a companion radio, whose connection may take up to its time-out.
bool radio_kind(const QString& kind)
{
    return kind == u"serial" || kind == u"tcp" || kind == u"ble";
}

// The LAN and a bus file read by station windows only ("bridge" is a bus a radio transmits).
bool airtime_free_kind(const QString& kind)
{
    return kind == u"udp" || kind == u"demo" || kind == u"fake";
}

// The status bar's text when the link failed to start, was cancelled while starting, or was lost.
QString link_down_text(SyncState state, const QString& reason, bool cancelled)
{
    if (cancelled)
        return u"Radio connection cancelled  -  no sync until fixed; Save in Setup to connect "
               "again."_s;
    if (state == SyncState::failed)
        return u"RADIO NOT CONNECTED: %1  -  check the cable/COM port; close meshcore.exe; no "
               "sync until fixed."_s.arg(reason);
    return u"SYNC LINK LOST: %1  -  no sync until fixed; check the radio or network, then Save "
           "in Setup to connect again."_s.arg(reason);
}

} // namespace

SyncEngine::SyncEngine(StationSession& session)
    : QObject(nullptr), session_(session), maker_(make_transport)
{
    health_ = std::make_unique<PeerHealth>(session_, *this);
    connect(&link_, &TransportLink::state_changed, this, &SyncEngine::on_link_state);
    connect(&link_, &TransportLink::send_failed, this,
            [this](const QString& why) { session_.log(u"SEND error: "_s + why); });
    connect(&session_, &StationSession::record_changed, this,
            [this](const QString& bib, ChangeOrigin) {
                health_->note_record(bib, session_.find(bib));
            });
    connect(&session_, &StationSession::roster_replaced, this,
            [this] { health_->rebuild_own(session_.by_bib()); });

    drain_timer_ = new QTimer(this);
    drain_timer_->setSingleShot(true);
    connect(drain_timer_, &QTimer::timeout, this, [this] { mesh_drain(); });
    drain_timer_->start(DRAIN_MS);

    resend_timer_ = new QTimer(this);
    resend_timer_->setSingleShot(true);
    connect(resend_timer_, &QTimer::timeout, this, [this] { resend_step(); });
}

SyncEngine::~SyncEngine()
{
    // The node's callbacks reach into this engine; it goes before the rest. Nobody hears the
    // link close: the session around this engine is going too.
    node_.reset();
    disconnect(&link_, nullptr, this, nullptr);
    link_.close();
}

void SyncEngine::stop()
{
    cancelled_ = false;
    link_.close();
}

void SyncEngine::cancel_connect()
{
    if (link_.state() != SyncState::connecting)
        return;
    cancelled_ = true;
    link_.close(); // reported as the failed state through on_link_state
}

bool SyncEngine::link_down() const
{
    return state() == SyncState::failed || state() == SyncState::lost;
}

void SyncEngine::init_mesh()
{
    resend_timer_->stop();
    resend_queue_.clear();
    cancelled_ = false;
    // Events still waiting go out on the link they were made for, while it is there.
    if (node_ && !waiting_events_.empty()) {
        try {
            send_waiting_events();
        } catch (const std::exception& e) {
            session_.log(u"SEND error: "_s + failure_text(e));
        }
    }
    waiting_events_.clear();
    radio_ = false;
    beat_after_merge_ = false;
    field_ = false;
    link_.close();
    if (node_)
        last_seq_ = std::max(last_seq_, node_->seq);
    node_.reset();
    send_ = false;
    recv_ = false;
    health_->reset_peers();

    const Config& cfg = session_.config();
    // A mode text that names no mode still builds a node; it neither sends nor merges.
    const std::optional<SyncMode> mode = parse_sync_mode(cfg_string(cfg, "mesh_mode"));
    const auto finish = [this] {
        health_->set_field_mode(false);
        Q_EMIT state_changed(link_.state(), link_.reason());
    };
    if (mode == SyncMode::off || session_.by_bib().empty())
        return finish();
    const QString station = session_.station_id();
    if (station.isEmpty()) {
        session_.set_status(u"Mesh is on but Station ID is blank - set it in Setup."_s);
        return finish();
    }
    TransportChoice choice = maker_(cfg, {QFileInfo(session_.config_path()).absolutePath(),
                                          session_.overrides().bus, session_.roster_file()});
    if (!choice.transport) {
        session_.set_status(choice.problem);
        return finish();
    }
    node_ = std::make_unique<MeshNode>(
        station, session_.records_for_sync(), [this](const QString& line) { link_.send(line); },
        [this](const QString& bib, ChangeOrigin origin) { on_update(bib, origin); },
        cfg_bool(cfg, "mesh_send_comments"),
        [this](const Heartbeat& heartbeat) { health_->on_heartbeat(heartbeat); }, session_.clock());
    // Peers keep a high-water mark per station, so numbers must only grow. Milliseconds: a
    // station never sends 1,000 lines a second, so a restarted station numbers its lines above
    // all it sent before; a node rebuilt in this process goes on from the last one.
    node_->seq = std::max(session_.clock().epoch_ms(), last_seq_);
    // Until the radio has told its name, the budget assumes the longest name it can have.
    node_->line_budget = choice.transport->line_budget();
    send_ = mode_sends(mode);
    recv_ = mode_receives(mode);
    radio_ = radio_kind(cfg_string(cfg, "mesh_transport"));
    beat_after_merge_ = airtime_free_kind(cfg_string(cfg, "mesh_transport"));
    // Only where airtime is scarce: the LAN and the bus files keep the plain lines (a bus a
    // radio bridge transmits has no line budget to pack batches into).
    field_ = radio_ && cfg_bool(cfg, "field_sync");
    if (field_) {
        node_->field_lines = true;
        node_->on_field_beat = [this](const FieldBeat& beat) { health_->on_field_beat(beat); };
        node_->event_sink = [this](const MeshEvent& event) { take_event(event); };
    }
    health_->set_field_mode(field_);
    // State "connecting" now; the start's outcome arrives through on_link_state.
    link_.open(std::move(choice.transport));
}

void SyncEngine::on_link_state(SyncState state, QString reason)
{
    // The close of a cancelled start is what the rest of the window sees as a failure.
    const bool cancelled = cancelled_ && state == SyncState::off;
    if (cancelled) {
        state = SyncState::failed;
        reason = CANCELLED_REASON;
    }
    if (state == SyncState::connecting) {
        connecting_since_ms_ = session_.clock().epoch_ms();
    } else if (state == SyncState::up) {
        if (node_ && link_.transport())
            node_->line_budget = link_.transport()->line_budget();
        const auto channels = link_.channels();
        if (!channels.isEmpty()) {
            Config& cfg = session_.config_for_edit();
            Config::array_t list;
            for (const auto& [index, name] : channels)
                list.push_back(Config::array({index, to_json_text(name)}));
            cfg["mesh_channel_list"] = list;
            try {
                save_config(cfg, session_.config_path());
            } catch (const std::exception&) {
                // The list is offered again at the next connection.
            }
        }
    } else if (state == SyncState::failed || state == SyncState::lost) {
        if (node_)
            last_seq_ = std::max(last_seq_, node_->seq);
        node_.reset();
        waiting_events_.clear();
        resend_timer_->stop();
        resend_queue_.clear();
        session_.set_status(link_down_text(state, reason, cancelled));
        session_.log(u"LINK %1: %2"_s.arg(sync_state_name(state), reason));
    }
    health_->refresh();
    Q_EMIT state_changed(state, reason);
}

QString SyncEngine::mesh_status_text() const
{
    const QString mode = cfg_string(session_.config(), "mesh_mode");
    if (parse_sync_mode(mode) == SyncMode::off || !node_)
        return u"Mesh: off"_s;
    const QString medium =
        cfg_string(session_.config(), "mesh_transport") == u"udp" ? u"Network"_s : u"Mesh"_s;
    const QString text = u"%1: %2  -  %3"_s.arg(medium, mode_word(mode), node_->station);
    return link_.state() == SyncState::connecting ? text + u" (connecting)"_s : text;
}

void SyncEngine::broadcast(const QString& bib)
{
    if (!node_ || !send_) {
        session_.log(u"SEND skipped: mesh=%1 send=%2"_s.arg(node_ ? u"MeshNode"_s : u"None"_s,
                                                            py_bool(send_)));
        return;
    }
    const Record* r = session_.by_bib().find(bib);
    if (!r) {
        session_.log(u"SEND skipped: no rec for bib %1"_s.arg(bib));
        return;
    }
    session_.log(u"SEND bib=%1 tent=%2 in=%3 out=%4"_s.arg(bib, quoted(r->value(u"Tent"_s)),
                                                           quoted(r->value(u"InTime"_s)),
                                                           quoted(r->value(u"OutTime"_s))));
    try {
        node_->send_local(bib);
    } catch (const std::exception& e) {
        session_.set_status(u"Bib %1 saved here but NOT sent: %2"_s.arg(bib, failure_text(e)));
    }
    health_->note_local_change();
}

void SyncEngine::resend(const QString& bib)
{
    if (bib.isEmpty())
        return;
    const Record* r = session_.by_bib().find(bib);
    if (!r ||
        (r->value(u"InTime"_s).trimmed().isEmpty() && r->value(u"OutTime"_s).trimmed().isEmpty())) {
        session_.set_status(u"Nothing to resend for bib %1."_s.arg(bib));
        return;
    }
    if (!node_ || !send_) {
        session_.set_status(u"Resend needs mesh sending enabled (Setup -> Mesh)."_s);
        return;
    }
    bool sent = false;
    try {
        sent = node_->resend(bib);
    } catch (const std::exception&) {
        sent = false;
    }
    if (sent) {
        session_.log(u"RESEND bib=%1 in=%2 out=%3"_s.arg(bib, quoted(r->value(u"InTime"_s)),
                                                         quoted(r->value(u"OutTime"_s))));
        session_.set_status(u"Resent bib %1 (time unchanged)."_s.arg(bib));
    } else {
        session_.set_status(u"Could not resend bib %1."_s.arg(bib));
    }
}

void SyncEngine::resend_all()
{
    if (!node_ || !send_) {
        session_.set_status(u"Resend All needs mesh sending enabled (Setup -> Mesh)."_s);
        return;
    }
    start_paced_resend_all(false);
}

bool SyncEngine::resend_all_running() const
{
    return resend_timer_->isActive() || !resend_queue_.isEmpty();
}

int SyncEngine::start_paced_resend_all(bool automatic)
{
    if (!node_ || !send_ || resend_all_running())
        return 0;
    resend_queue_ = node_->resendable_bibs();
    resend_total_ = int(resend_queue_.size());
    resend_sent_ = 0;
    resend_automatic_ = automatic;
    if (resend_queue_.isEmpty()) {
        if (!automatic) {
            session_.log(u"RESEND ALL count=0"_s);
            session_.set_status(u"No recorded check-ins to resend."_s);
        }
        return 0;
    }
    resend_step();
    return resend_total_;
}

// One record per step, 50 ms apart, so the window keeps painting and the link is not flooded.
void SyncEngine::resend_step()
{
    if (!node_ || resend_queue_.isEmpty())
        return;
    const QString bib = resend_queue_.takeFirst();
    try {
        if (node_->resend(bib))
            ++resend_sent_;
    } catch (const std::exception& e) {
        if (resend_automatic_)
            session_.log(u"AUTO-RESEND error: %1"_s.arg(failure_text(e)));
    }
    if (!resend_queue_.isEmpty()) {
        if (!resend_automatic_)
            session_.set_status(u"Resending %1/%2..."_s.arg(resend_total_ - resend_queue_.size())
                                    .arg(resend_total_));
        resend_timer_->start(RESEND_PACE_MS);
        return;
    }
    if (resend_automatic_) {
        session_.log(u"AUTO-RESEND (persistent mismatch) count=%1"_s.arg(resend_sent_));
        session_.set_status(
            u"Auto-resend: pushed %1 records to help a station catch up."_s.arg(resend_sent_));
    } else {
        session_.log(u"RESEND ALL count=%1"_s.arg(resend_sent_));
        session_.set_status(
            resend_sent_ > 0
                ? u"Resent all %1 recorded check-ins (times unchanged)."_s.arg(resend_sent_)
                : u"No recorded check-ins to resend."_s);
    }
}

bool SyncEngine::send_chat(const QString& recipient, const QString& text, QString* sent_text)
{
    return node_ && send_ && node_->send_chat(recipient, text, QString(), sent_text);
}

void SyncEngine::mesh_drain()
{
    // One slice of the inbox per tick, so a flood never holds the window: lines are taken
    // until DRAIN_SLICE_MS of work is done, and the next slice follows at once while lines wait.
    // Merges refresh their own rows; the whole-roster views and the health panel are redone
    // once per slice.
    draining_ = true;
    drain_merged_ = false;
    bool more = false;
    {
        const QScopeGuard done([this] { draining_ = false; });
        MeshInbox& inbox = link_.inbox();
        QElapsedTimer work;
        work.start();
        do {
            for (const QString& line : inbox.take_up_to(DRAIN_BATCH))
                drain_line(line);
        } while (inbox.size() > 0 && work.elapsed() < DRAIN_SLICE_MS);
        more = inbox.size() > 0;
    }
    if (drain_merged_) {
        session_.sync_merged(); // received changes are durable before the drain ends
        health_->note_own_checksum();
        // News the others should hear soon; Trickle keeps the answers few.
        if (field_ && send_)
            health_->note_merged_change();
    }
    if (heartbeats_pending_) {
        heartbeats_pending_ = false;
        health_->refresh();
    }
    if (node_ && !waiting_events_.empty()) {
        try {
            send_waiting_events();
        } catch (const std::exception& e) {
            session_.log(u"SEND error: "_s + failure_text(e));
        }
    }
    drain_timer_->start(more ? 0 : DRAIN_MS);
}

void SyncEngine::drain_line(const QString& line)
{
    session_.log(u"RECV-RAW "_s + clip_for_log(line));
    if (!node_)
        return;
    const WireLine wire = classify_line(line);
    if (const auto* chat = std::get_if<ChatMessage>(&wire)) {
        if (chat->sender != node_->station) {
            health_->note_line_heard(chat->sender);
            if (health_->note_chat_clock(chat->sender, chat->msgid))
                heartbeats_pending_ = true;
        }
        Q_EMIT chat_received(chat->sender, chat->recipient, chat->text, chat->msgid);
        return;
    }
    if (std::holds_alternative<Heartbeat>(wire) || std::holds_alternative<FieldBeat>(wire)) {
        session_.log(u"HB-RAW arrived: "_s + clip_for_log(line));
        // Inside a drain the health panel is redrawn once when the slice ends.
        heartbeats_pending_ = true;
        node_->receive(wire);
        return;
    }
    // The events of a batch count one by one, as if each had come on its own line.
    const auto* event = std::get_if<MeshEvent>(&wire);
    const auto* batch = std::get_if<EventBatch>(&wire);
    if (event)
        check_event_clock(*event);
    if (batch)
        for (const MeshEvent& e : batch->events)
            check_event_clock(e);
    if (!recv_) {
        session_.log(u"RECV ignored: recv=%1"_s.arg(py_bool(recv_)));
        return;
    }
    if (event) {
        health_->note_checkin_peer(event->station);
        if (field_)
            health_->note_stamps_heard(event->station, {*event});
    }
    if (batch) {
        health_->note_checkin_peer(batch->station);
        if (field_) {
            health_->note_field_line_heard(batch->station);
            health_->note_stamps_heard(batch->station, batch->events);
        }
    }
    node_->receive(wire);
}

void SyncEngine::check_event_clock(const MeshEvent& event)
{
    // A resend carries the stamp of whoever made the change. A batch names that station; for an
    // event line, when this station already holds that very stamp from another station, the
    // stamp is that station's clock, not the sender's.
    QString stamper = event.stamped_by();
    if (const Record* r = session_.by_bib().find(event.bib);
        event.stamp_station.isEmpty() && r && r->_ts == event.ts && r->_ts_station != event.station)
        stamper = r->_ts_station;
    if (stamper == node_->station)
        return; // this station's own stamp, heard back
    if (health_->note_event_clock(stamper, event.ts))
        heartbeats_pending_ = true;
}

void SyncEngine::on_update(const QString& bib, ChangeOrigin origin)
{
    if (origin != ChangeOrigin::mesh)
        return;
    // Journalled first: a change this log line reports survives the process being killed.
    if (const Record* r = session_.by_bib().find(bib))
        session_.note_merged_change(bib, *r);
    session_.log(u"APPLIED inbound bib=%1"_s.arg(bib));
    if (beat_after_merge_ && send_)
        health_->note_merged_change();
    if (draining_) {
        drain_merged_ = true;
        return;
    }
    session_.sync_merged();
    health_->note_own_checksum();
    if (field_ && send_)
        health_->note_merged_change();
}

void SyncEngine::take_event(const MeshEvent& event)
{
    waiting_events_.push_back(event);
    if (!health_->speak_field_lines())
        send_waiting_events();
}

void SyncEngine::send_waiting_events()
{
    const bool batches = health_->speak_field_lines();
    while (node_ && !waiting_events_.empty()) {
        // An event that fits no batch line (or cannot travel in one) goes on its own line.
        const PackedBatch packed =
            batches ? pack_batch(node_->station, waiting_events_, node_->line_budget)
                    : PackedBatch{};
        qsizetype sent = 1;
        try {
            if (packed.count > 0)
                sent = std::max<qsizetype>(node_->send_batch(waiting_events_), 1);
            else
                node_->send_event_line(waiting_events_.front());
        } catch (...) {
            // Its line is lost, as a refused event line always was; resends heal it.
            waiting_events_.erase(waiting_events_.begin());
            throw;
        }
        if (packed.count > 0) {
            QStringList bibs;
            for (qsizetype i = 0; i < sent; ++i)
                bibs.append(waiting_events_[size_t(i)].bib);
            session_.log(u"BATCH-SEND events=%1 bytes=%2 bibs=%3"_s.arg(sent)
                             .arg(packed.bytes)
                             .arg(clip_for_log(bibs.join(u','))));
        }
        waiting_events_.erase(waiting_events_.begin(), waiting_events_.begin() + sent);
    }
}

void SyncEngine::repair(const QStringList& bibs)
{
    if (!node_ || !send_ || bibs.isEmpty())
        return;
    int sent = 0;
    for (const QString& bib : bibs) {
        try {
            if (node_ && node_->resend(bib, LineSet::field))
                ++sent;
        } catch (const std::exception& e) {
            session_.log(u"REPAIR error: "_s + failure_text(e));
        }
    }
    session_.log(u"REPAIR count=%1 bibs=%2"_s.arg(sent).arg(clip_for_log(bibs.join(u','))));
}
