// SyncEngine: the station's end of the sync: node and transport from the settings, the inbox
// and its 150 ms drain, broadcasts, Resend and Resend All, chat out, and the peers' health.
#pragma once

#include "mesh_node.h"
#include "peer_health.h"
#include "sync_state.h"
#include "transport_factory.h"
#include "transport_link.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class StationSession;
class QTimer;

class SyncEngine : public QObject {
    Q_OBJECT
public:
    explicit SyncEngine(StationSession& session);
    ~SyncEngine() override;

    static constexpr int DRAIN_MS = 150;
    // Work one drain tick may do before the window gets its turn, and lines taken at a time.
    static constexpr int DRAIN_SLICE_MS = 8;
    static constexpr int DRAIN_BATCH = 64;
    static constexpr int RESEND_PACE_MS = 50;

    using TransportMaker = std::function<TransportChoice(const Config&, const TransportPlace&)>;
    // Replaces make_transport (tests use transports of their own).
    void set_transport_maker(TransportMaker maker) { maker_ = std::move(maker); }

    // Rebuilds node and transport from the settings; the transport starts in the background.
    void init_mesh();
    // Closes the link; its threads end on their own.
    void stop();
    // Gives up a link that is still connecting: closing it stops the transport, which ends its
    // start and frees the radio's port. The sync then counts as failed with CANCELLED_REASON
    // (one red dot) until the next init_mesh.
    void cancel_connect();
    static inline const QString CANCELLED_REASON = QStringLiteral("connection cancelled");

    SyncState state() const { return cancelled_ ? SyncState::failed : link_.state(); }
    QString state_reason() const { return cancelled_ ? CANCELLED_REASON : link_.reason(); }
    // The transport is a companion radio ("serial", "tcp" or "ble" at the last init_mesh).
    bool radio_link() const { return radio_; }
    // A merged change is followed by a heartbeat soon: on the LAN and a bus file, where a
    // line costs nothing. Not on the air (a radio, or a bus a radio bridge transmits): there
    // every station would answer every change with a beat of its own.
    bool beat_after_merge() const { return beat_after_merge_; }
    // The field mode is on: a companion radio with the `field_sync` setting (at the last
    // init_mesh). Events then wait for the next drain tick and leave together, as many to a
    // batch line as the radio's packet holds, while every station heard speaks the field lines;
    // value-aware heartbeats go out, and what a peer's digests show missing is repaired.
    bool field_mode() const { return field_; }
    // Events numbered and not yet on a line (field mode).
    qsizetype waiting_events() const { return qsizetype(waiting_events_.size()); }
    // When the link began connecting (the session clock's epoch ms); kept after it ends.
    qint64 connecting_since_ms() const { return connecting_since_ms_; }
    MeshNode* node() const { return node_.get(); }
    bool sending() const { return send_; }
    bool receiving() const { return recv_; }
    // The link failed to start or was lost.
    bool link_down() const;
    bool resend_all_running() const;
    bool draining() const { return draining_; }
    // "Mesh: off", "Mesh: send+recv  -  A", "Network: ...", with "(connecting)" while it connects.
    QString mesh_status_text() const;
    MeshInbox& inbox() { return link_.inbox(); }
    TransportLink& link() { return link_; }
    const TransportLink& link() const { return link_; }
    PeerHealth& health() { return *health_; }
    const PeerHealth& health() const { return *health_; }

    // Sends one bib's state (logs "SEND skipped" while there is nothing to send with).
    void broadcast(const QString& bib);
    // Resend of one runner at its stamped time; the status tells the outcome.
    void resend(const QString& bib);
    // Resend All, paced on a timer so the window keeps painting.
    void resend_all();
    // Returns the number of records that will be sent; 0 when nothing or already running.
    int start_paced_resend_all(bool automatic);
    // A chat line; false when it could not be sent (the status says why). `sent_text` gets the
    // text as it went out, cut to what one line of the medium holds.
    bool send_chat(const QString& recipient, const QString& text, QString* sent_text = nullptr);
    // A node exists and the mode sends (lines wait while the link connects).
    bool can_send() const { return node_ && send_; }
    // One slice of the inbox (the timer calls it; tests may too). In field mode the events
    // waiting go out after it.
    void mesh_drain();
    // Resends these records at their stamps, with their stamps' own stations where the line
    // can carry them (the field mode's targeted repair).
    void repair(const QStringList& bibs);

Q_SIGNALS:
    void state_changed(SyncState state, const QString& reason);
    void chat_received(const QString& sender, const QString& recipient, const QString& text,
                       const QString& msgid);

private:
    void on_update(const QString& bib, ChangeOrigin origin);
    void on_link_state(SyncState state, QString reason);
    void resend_step();
    void drain_line(const QString& line);
    // The clock check's look at an event line, before it is merged.
    void check_event_clock(const MeshEvent& event);
    // An event the node numbered, in field mode: it waits while field lines may be spoken, else
    // it goes out at once on its own line (a failing send throws, as without the field mode).
    void take_event(const MeshEvent& event);
    // Sends every waiting event: as many to a batch line as fit while field lines may be
    // spoken, else one event line each. A failing send drops the first waiting event and
    // throws; the rest wait for the next call.
    void send_waiting_events();

    StationSession& session_;
    TransportLink link_;
    std::unique_ptr<MeshNode> node_;
    std::unique_ptr<PeerHealth> health_;
    TransportMaker maker_;
    bool send_ = false;
    bool recv_ = false;
    bool radio_ = false;
    bool beat_after_merge_ = false;
    bool field_ = false;
    std::vector<MeshEvent> waiting_events_; // field mode: numbered, marked seen, not yet sent
    bool cancelled_ = false; // cancel_connect closed the link; cleared by init_mesh and stop
    qint64 connecting_since_ms_ = 0;
    bool draining_ = false;           // mesh_drain is running
    bool drain_merged_ = false;       // a merge happened in the running drain
    bool heartbeats_pending_ = false; // the health panel is redone when the slice ends
    qint64 last_seq_ = 0;             // the last sequence number of the node before this one
    QTimer* drain_timer_ = nullptr;
    QTimer* resend_timer_ = nullptr;
    QStringList resend_queue_;
    int resend_total_ = 0;
    int resend_sent_ = 0;
    bool resend_automatic_ = false;
};
