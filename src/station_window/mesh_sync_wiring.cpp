// The window's sync wiring: building node and transport, draining the inbox, sending changes.
#include "mesh_sync_wiring.h"

#include "app.h"
#include "chat_line.h"
#include "debug_log.h"
#include "csv.h"
#include "detail_panel.h"
#include "failure.h"
#include "fake_mesh.h"
#include "heartbeat.h"
#include "list_pane.h"
#include "mesh_node.h"
#include "quick_entry.h"
#include "quoted_form.h"
#include "udp_transport.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The radio kinds cannot start in this build; they fail like a radio that does not answer.
class RadioUnavailable final : public Transport {
public:
    // Throwing here sends `_init_mesh` down the same path as a radio that does not answer: a
    // status message, node and transport dropped, and `_mesh_failed` set for the health panel.
    void start() override
    {
        throw Failure(u"radio support (serial, tcp, ble) is not part of this version yet"_s);
    }
    // Nothing to send with: `start` always throws, and `_init_mesh` drops this transport in its
    // catch before anything could send through it.
    void send(const QString&) override {}
};

// A `Failure` gives its own text; any other exception gives its `what()` read as UTF-8.
QString failure_text(const std::exception& e)
{
    if (const auto* f = dynamic_cast<const Failure*>(&e))
        return f->text();
    return QString::fromUtf8(e.what());
}

// `mesh_channel` as the text the UDP tag uses: a number or a text, trimmed; others empty.
QString channel_text(const Config& cfg)
{
    // A missing key gives an empty tag. An integer 7 gives "7" and a string " 7 " gives "7";
    // booleans, floats, arrays and objects give an empty tag.
    const auto it = cfg.find("mesh_channel");
    if (it == cfg.end())
        return {};
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    if (it->is_string())
        return from_json_text(it->get<std::string>()).trimmed();
    return {};
}

// Turns the configured mode into the label's word: "receive" becomes "recv" and "both" becomes
// "send+recv"; "send" and any unknown word pass through unchanged.
QString mode_word(const QString& mode)
{
    if (mode == u"send")
        return u"send"_s;
    if (mode == u"receive")
        return u"recv"_s;
    if (mode == u"both")
        return u"send+recv"_s;
    return mode;
}

// Writes a flag as True or False in the mesh log lines.
QString py_bool(bool b)
{
    return b ? u"True"_s : u"False"_s;
}

} // namespace

// The drain timer is single-shot and only `_mesh_drain` restarts it, so a slow drain never
// overlaps the next tick. It starts here, so the inbox is polled every DRAIN_MS even while no node
// exists; `drain_line` then logs each line and drops it.
MeshWiring::MeshWiring(App& app) : QObject(&app), app_(app)
{
    drain_timer_ = new QTimer(this);
    drain_timer_->setSingleShot(true);
    connect(drain_timer_, &QTimer::timeout, this, [this] { _mesh_drain(); });
    drain_timer_->start(DRAIN_MS);

    // Also single-shot: `resend_step` rearms it, RESEND_PACE_MS later, for as long as its queue
    // holds bibs.
    resend_timer_ = new QTimer(this);
    resend_timer_->setSingleShot(true);
    connect(resend_timer_, &QTimer::timeout, this, [this] { resend_step(); });
}

MeshWiring::~MeshWiring()
{
    // Stops a running transport before the members, the inbox its receive callback writes to among
    // them, are destroyed.
    stop_transport();
}

void MeshWiring::stop_transport()
{
    if (!transport_)
        return;
    // Exceptions from `stop` are swallowed so the destructor and `_init_mesh` can carry on; the
    // transport object is freed later by `reset` or by member destruction.
    try {
        transport_->stop();
    } catch (...) {
        // A transport that fails to stop is dropped all the same.
    }
}

std::unique_ptr<Transport> MeshWiring::_make_transport(const QString& station)
{
    Q_UNUSED(station);
    // The kind comes from mesh_transport. UDP defaults a blank port to "4000" and passes channel
    // tag "0" as an empty tag. The demo, bridge and fake kinds take their bus file from the
    // override, else mesh_bus, else "mesh_bus.log"; a relative bus sits beside the config file, so
    // config "dir/cfg.json" with bus "bus.log" gives "dir/bus.log". Serial, BLE and TCP need
    // mesh_port and then get RadioUnavailable. Any other kind sets a status message and gives
    // nullptr.
    const Config& cfg = app_.cfg;
    const QString kind = cfg_string(cfg, "mesh_transport");
    if (kind == u"udp") {
        QString port = cfg_string(cfg, "mesh_port").trimmed();
        if (port.isEmpty())
            port = u"4000"_s;
        const QString tag = channel_text(cfg);
        return std::make_unique<UDPBroadcastTransport>(
            port, cfg_string(cfg, "mesh_udp_address").trimmed(), tag == u"0" ? QString() : tag);
    }
    if (kind == u"demo" || kind == u"bridge" || kind == u"fake") {
        QString bus = app_.overrides.bus;
        if (bus.isEmpty())
            bus = cfg_string(cfg, "mesh_bus").trimmed();
        if (bus.isEmpty())
            bus = u"mesh_bus.log"_s;
        if (QFileInfo(bus).isRelative())
            bus = QFileInfo(app_.config_path).absoluteDir().filePath(bus);
        return std::make_unique<FakeMesh>(bus);
    }
    if (kind != u"serial" && kind != u"ble" && kind != u"tcp") {
        app_._set_status(u"Unknown mesh transport '%1'."_s.arg(kind));
        return nullptr;
    }
    // The message names what mesh_port holds for each radio kind: a Bluetooth address for ble, an
    // IP address for tcp, a COM port for serial.
    if (cfg_string(cfg, "mesh_port").trimmed().isEmpty()) {
        const QString what = kind == u"ble"   ? u"Bluetooth address"_s
                           : kind == u"tcp"   ? u"radio IP address"_s
                                              : u"COM port"_s;
        app_._set_status(u"Mesh needs a %1 - set it in Setup."_s.arg(what));
        return nullptr;
    }
    return std::make_unique<RadioUnavailable>();
}

void MeshWiring::_init_mesh()
{
    // The order matters. Any paced resend is cancelled first, because its queue came from the old
    // node. The transport is stopped before node and transport are freed. The old node's seq is
    // folded into last_seq_, so the next node numbers its lines above it.
    resend_timer_->stop();
    resend_queue_.clear();
    stop_transport();
    if (mesh_)
        last_seq_ = std::max(last_seq_, mesh_->seq);
    mesh_.reset();
    transport_.reset();
    _mesh_send = false;
    _mesh_recv = false;
    // The flags and the heard stations are cleared before any early return. So mode off, an empty
    // roster, a blank station or no transport each leave no node, and the label then reads "Mesh:
    // off".
    app_.sync_reset_heard();

    const QString mode = cfg_string(app_.cfg, "mesh_mode");
    if (mode == u"off" || app_.row_by_bib.empty()) {
        _refresh_mesh_label();
        return;
    }
    // A station override wins over the trimmed mesh_station setting.
    const QString station = !app_.overrides.station.isEmpty()
                                ? app_.overrides.station
                                : cfg_string(app_.cfg, "mesh_station").trimmed();
    if (station.isEmpty()) {
        app_._set_status(u"Mesh is on but Station ID is blank - set it in Setup."_s);
        _refresh_mesh_label();
        return;
    }
    std::unique_ptr<Transport> transport = _make_transport(station);
    if (!transport) {
        _refresh_mesh_label();
        return;
    }
    mesh_ = std::make_unique<MeshNode>(
        station, app_.row_by_bib, *transport,
        [this](const QString& bib, const QString& origin) { _on_mesh_update(bib, origin); },
        cfg_bool(app_.cfg, "mesh_send_comments"),
        [this](const QString& st, qint64 count, const QString& chk) {
            app_.sync_on_heartbeat(st, count, chk);
        },
        app_.clock);
    // Peers keep a high-water mark per station, so numbers must only grow. Milliseconds: a
    // station never sends 1,000 lines a second, so a restarted station numbers its lines above
    // all it sent before; a node rebuilt in this process goes on from the last one.
    mesh_->seq = std::max(app_.clock.epoch_ms(), last_seq_);
    // The callback only queues the line. Parsing and merging happen later, on the UI thread, in
    // `_mesh_drain`.
    transport->on_receive = [this](const QString& line) { _mesh_inbox.put(line); };
    transport_ = std::move(transport);
    // A mode other than send, receive or both leaves both flags false while the node still exists.
    _mesh_send = mode == u"send" || mode == u"both";
    _mesh_recv = mode == u"receive" || mode == u"both";

    try {
        transport_->start();
        _mesh_failed = false;
        app_.sync_redraw_health();
        // Channels the transport reports are stored as [index, name] pairs and saved. If that save
        // fails, the connection still counts as up.
        const auto channels = transport_->channels();
        if (!channels.isEmpty()) {
            Config::array_t list;
            for (const auto& [index, name] : channels)
                list.push_back(Config::array({index, to_json_text(name)}));
            app_.cfg["mesh_channel_list"] = list;
            try {
                save_config(app_.cfg, app_.config_path);
            } catch (const std::exception&) {
                // The list is offered again at the next connection.
            }
        }
    } catch (const std::exception& e) {
        app_._set_status(u"RADIO NOT CONNECTED: %1  -  check the cable/COM port; close meshcore.exe; "
                         "no sync until fixed."_s.arg(failure_text(e)));
        mesh_.reset();
        transport_.reset();
        _mesh_failed = true;
        app_.sync_redraw_health();
    }
    _refresh_mesh_label();
}

QString MeshWiring::_mesh_status_text() const
{
    // For example, mode both over UDP at station "A" gives "Network: send+recv  -  A".
    const QString mode = cfg_string(app_.cfg, "mesh_mode");
    if (mode == u"off" || !mesh_)
        return u"Mesh: off"_s;
    const QString medium = cfg_string(app_.cfg, "mesh_transport") == u"udp" ? u"Network"_s : u"Mesh"_s;
    return u"%1: %2  -  %3"_s.arg(medium, mode_word(mode), mesh_->station);
}

void MeshWiring::_refresh_mesh_label()
{
    app_.mesh_label()->setText(_mesh_status_text());
    if (app_.quick)
        app_.quick->_update_qe_buttons();
}

void MeshWiring::_mesh_broadcast(const QString& bib)
{
    // Skipped sends are only logged. `sync_note_local_change` runs when `send_local` was tried,
    // even if it threw, but not when the send was skipped.
    if (!mesh_ || !_mesh_send) {
        app_._mlog(u"SEND skipped: mesh=%1 send=%2"_s.arg(mesh_ ? u"MeshNode"_s : u"None"_s,
                                                          py_bool(_mesh_send)));
        return;
    }
    const Record* r = app_.row_by_bib.find(bib);
    if (!r) {
        app_._mlog(u"SEND skipped: no rec for bib %1"_s.arg(bib));
        return;
    }
    // The record's tent and times are logged before sending, so the log shows what was on hand
    // even when the send fails.
    const QString tent = r->value(u"Tent"_s);
    const QString in = r->value(u"InTime"_s);
    const QString out = r->value(u"OutTime"_s);
    app_._mlog(u"SEND bib=%1 tent=%2 in=%3 out=%4"_s.arg(bib, quoted(tent), quoted(in), quoted(out)));
    try {
        mesh_->send_local(bib);
    } catch (const std::exception& e) {
        app_._set_status(u"Bib %1 saved here but NOT sent: %2"_s.arg(bib, failure_text(e)));
    }
    app_.sync_note_local_change();
}

void MeshWiring::_resend_selected()
{
    // The bib comes from the quick-entry field, falling back to the detail panel's current record.
    QString bib = app_.quick->bib_field()->text().trimmed();
    if (bib.isEmpty() && app_.detail->current_bib)
        bib = *app_.detail->current_bib;
    if (bib.isEmpty())
        return;
    const Record* r = app_.row_by_bib.find(bib);
    // A record with both InTime and OutTime blank has nothing to resend. This check comes before
    // the mesh check, so that message shows even with the mesh off.
    if (!r || (r->value(u"InTime"_s).trimmed().isEmpty() && r->value(u"OutTime"_s).trimmed().isEmpty())) {
        app_._set_status(u"Nothing to resend for bib %1."_s.arg(bib));
        return;
    }
    if (!mesh_ || !_mesh_send) {
        app_._set_status(u"Resend needs mesh sending enabled (Setup -> Mesh)."_s);
        return;
    }
    // An exception counts as "not sent".
    bool sent = false;
    try {
        sent = mesh_->resend(bib);
    } catch (const std::exception&) {
        sent = false;
    }
    if (sent) {
        app_._mlog(u"RESEND bib=%1 in=%2 out=%3"_s.arg(bib, quoted(r->value(u"InTime"_s)),
                                                      quoted(r->value(u"OutTime"_s))));
        app_._set_status(u"Resent bib %1 (time unchanged)."_s.arg(bib));
    } else {
        app_._set_status(u"Could not resend bib %1."_s.arg(bib));
    }
}

void MeshWiring::_resend_all()
{
    if (!mesh_ || !_mesh_send) {
        app_._set_status(u"Resend All needs mesh sending enabled (Setup -> Mesh)."_s);
        return;
    }
    start_paced_resend_all(false);
}

bool MeshWiring::resend_all_running() const
{
    // Running while a step is scheduled or bibs are still queued.
    return resend_timer_->isActive() || !resend_queue_.isEmpty();
}

int MeshWiring::start_paced_resend_all(bool automatic)
{
    // Refuses while a run is in progress, so a manual and an automatic Resend All never
    // interleave; this case also returns 0.
    if (!mesh_ || !_mesh_send || resend_all_running())
        return 0;
    resend_queue_ = mesh_->resendable_bibs();
    resend_total_ = int(resend_queue_.size());
    resend_sent_ = 0;
    resend_automatic_ = automatic;
    // An automatic run with nothing to send stays silent; a manual one reports it.
    if (resend_queue_.isEmpty()) {
        if (!automatic) {
            app_._mlog(u"RESEND ALL count=0"_s);
            app_._set_status(u"No recorded check-ins to resend."_s);
        }
        return 0;
    }
    // The first bib goes at once and the rest by timer. With 3 bibs the status reads "Resending
    // 1/3...", then "Resending 2/3..." 50 ms later, then the final count after another 50 ms.
    resend_step();
    return resend_total_;
}

// One record per step, 50 ms apart, so the window keeps painting and the link is not flooded.
void MeshWiring::resend_step()
{
    // Once the node is gone the run ends here. `_init_mesh` also empties the queue.
    if (!mesh_ || resend_queue_.isEmpty())
        return;
    const QString bib = resend_queue_.takeFirst();
    try {
        if (mesh_->resend(bib))
            ++resend_sent_;
    } catch (const std::exception& e) {
        // Errors are logged only for automatic runs. In a manual run a failed bib just lowers the
        // final count.
        if (resend_automatic_)
            app_._mlog(u"AUTO-RESEND error: %1"_s.arg(failure_text(e)));
    }
    if (!resend_queue_.isEmpty()) {
        if (!resend_automatic_)
            app_._set_status(u"Resending %1/%2..."_s.arg(resend_total_ - resend_queue_.size()).arg(resend_total_));
        resend_timer_->start(RESEND_PACE_MS);
        return;
    }
    if (resend_automatic_) {
        app_._mlog(u"AUTO-RESEND (persistent mismatch) count=%1"_s.arg(resend_sent_));
        app_._set_status(u"Auto-resend: pushed %1 records to help a station catch up."_s.arg(resend_sent_));
    } else {
        app_._mlog(u"RESEND ALL count=%1"_s.arg(resend_sent_));
        app_._set_status(resend_sent_ > 0
                             ? u"Resent all %1 recorded check-ins (times unchanged)."_s.arg(resend_sent_)
                             : u"No recorded check-ins to resend."_s);
    }
}

void MeshWiring::_mesh_drain()
{
    // One slice of the inbox per tick, so a flood never holds the window: lines are taken
    // until DRAIN_SLICE_MS of work is done, and the next slice follows at once while lines wait.
    // Merges refresh their own rows; the Processed counter, the health panel and the phone
    // page, which read the whole roster, are redone once per slice.
    draining_ = true;
    // Reset on each tick, so one merge triggers the roster-wide redraws for this slice only.
    drain_merged_ = false;
    bool more = false;
    {
        // The guard clears draining_ even if a line throws. Later merges outside a drain then
        // still do their own save and redraws.
        const QScopeGuard done([this] { draining_ = false; });
        QElapsedTimer work;
        work.start();
        // The do-while takes at least one batch per tick even past the budget. With 200 lines
        // waiting, batches of up to DRAIN_BATCH are taken until the inbox is empty or
        // DRAIN_SLICE_MS has passed.
        do {
            for (const QString& line : _mesh_inbox.take_up_to(DRAIN_BATCH))
                drain_line(line);
        } while (_mesh_inbox.size() > 0 && work.elapsed() < DRAIN_SLICE_MS);
        more = _mesh_inbox.size() > 0;
    }
    // One save, counter update and phone-page rebuild for the whole slice, instead of one per
    // merged line.
    if (drain_merged_) {
        // Received changes are durable before the drain ends.
        app_.sync_merged();
        app_.list->_update_processed();
        app_.sync_rebuild_phone_page();
    }
    if (heartbeats_pending_) {
        heartbeats_pending_ = false;
        app_.sync_redraw_health();
    }
    // A zero delay lets the event loop paint between slices while a backlog keeps draining; an
    // empty inbox waits DRAIN_MS.
    drain_timer_->start(more ? 0 : DRAIN_MS);
}

void MeshWiring::drain_line(const QString& line)
{
    // Every raw line is logged, even with no node.
    app_._mlog(u"RECV-RAW "_s + clip_for_log(line));
    if (!mesh_)
        return;
    // Chat and heartbeats are handled whatever the mode; only check-in lines depend on receive
    // mode.
    if (const auto chat = parse_chat(line)) {
        app_.sync_on_chat(chat->sender, chat->recipient, chat->text, chat->msgid);
        return;
    }
    if (parse_heartbeat(line)) {
        app_._mlog(u"HB-RAW arrived: "_s + clip_for_log(line));
        mesh_->_on_text(line);
        return;
    }
    if (_mesh_recv) {
        app_.sync_note_checkin_peer(line);
        mesh_->_on_text(line);
    } else {
        app_._mlog(u"RECV ignored: recv=%1"_s.arg(py_bool(_mesh_recv)));
    }
}

void MeshWiring::_on_mesh_update(const QString& bib, const QString& origin)
{
    // Only updates that came from the mesh are handled here; other origins are ignored.
    if (origin != u"mesh")
        return;
    // Journalled first: a change this log line reports survives the process being killed.
    if (const Record* r = app_.row_by_bib.find(bib))
        app_.note_merged_change(bib, *r);
    app_._mlog(u"APPLIED inbound bib=%1"_s.arg(bib));
    app_.list->_refresh_row(bib);
    app_.sync_roster_changed();
    // Inside a drain the roster-wide work is left to the slice's end; outside one it is done now.
    if (draining_) {
        drain_merged_ = true;
        return;
    }
    app_.sync_merged();
    app_.list->_update_processed();
    app_.sync_rebuild_phone_page();
}
