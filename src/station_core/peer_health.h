// PeerHealth: the station's side of SyncPolicy: one timer armed at the policy's next tick, the
// heartbeats and resends it asks for, the sync log lines. Draws nothing: views redraw on
// health_changed.
#pragma once

#include "field_lines.h"
#include "record_digest.h"
#include "sync_policy.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <vector>

class StationSession;
class SyncEngine;
class QTimer;

class PeerHealth : public QObject {
    Q_OBJECT
public:
    PeerHealth(StationSession& session, SyncEngine& engine);

    static constexpr int HB_SILENT_SEC = SyncPolicy::HB_SILENT_SEC;
    static constexpr int HB_FAST_MS = SyncPolicy::HB_FAST_MS;
    static constexpr int HB_SLOW_MIN_MS = SyncPolicy::HB_SLOW_MIN_MS;
    static constexpr int HB_FAST_HOLD_MS = SyncPolicy::HB_FAST_HOLD_MS;
    static constexpr int AUTORESEND_MIN_GAP = SyncPolicy::AUTORESEND_MIN_GAP;
    static constexpr int MAX_PEERS = SyncPolicy::MAX_PEERS;
    static constexpr int OWN_CHECKSUM_MEMORY_SEC = SyncPolicy::OWN_CHECKSUM_MEMORY_SEC;
    static constexpr int MERGED_BEAT_MAX_WAIT_MS = SyncPolicy::MERGED_BEAT_MAX_WAIT_MS;

    // What the health panel shows, all taken at one moment.
    using Snapshot = SyncPolicy::Snapshot;

    // Writes the "HB-TICK scheduled ..." line and arms the first tick 3000 ms from now.
    void start();
    // Forgets the heartbeats heard (a rebuilt sync); check-in stations are kept.
    void reset_peers();
    void on_heartbeat(const Heartbeat& heartbeat);
    // Another station's event line was heard.
    void note_checkin_peer(const QString& station);
    // This station's operator changed a record: heartbeats go fast and one follows soon.
    void note_local_change();
    // A change from another station was applied here: one heartbeat follows soon (see
    // SyncPolicy::note_merged_change).
    void note_merged_change();
    // This station's checksum may have changed (merges applied): it joins the checksums a
    // peer may still hold while it catches up.
    void note_own_checksum();
    // The time stamp (epoch seconds) of an event line that `station` stamped, and a chat id
    // from `sender`; true when the stations shown as ahead changed.
    bool note_event_clock(const QString& station, qint64 stamp_sec);
    bool note_chat_clock(const QString& sender, const QString& msgid);
    // A record changed (nullptr: gone) or the roster was replaced (rebuild). The record digest
    // follows, and in field mode the policy hears it.
    void note_record(const QString& bib, const Record* record);
    void rebuild_own(const RowsByBib& rows);

    // Field mode (see SyncPolicy::enable_field_mode), for this station's id. Turning it off, or
    // on again, starts a fresh policy: the peers heard are forgotten, as a rebuilt sync does.
    void set_field_mode(bool on);
    bool field_mode() const { return policy_.field_mode(); }
    // Another station's value-aware heartbeat.
    void on_field_beat(const FieldBeat& beat);
    // Any line from another station (chat included), by its sender.
    void note_line_heard(const QString& sender);
    // A batch line from another station: it understands field lines.
    void note_field_line_heard(const QString& sender);
    // The record stamps in another station's event line or batch.
    void note_stamps_heard(const QString& sender, const std::vector<MeshEvent>& events);
    // Field lines may be spoken now.
    bool speak_field_lines() const;
    // What this station's stamped records add up to.
    const StationDigest& own_digest() const { return digests_.value(); }
    void heartbeat_tick();
    // Takes a snapshot, notes what the backstop needs, and tells the views.
    void refresh();
    const Snapshot& last_snapshot() const { return policy_.last_snapshot(); }
    bool any_mismatch() const;
    // The status bar's sync warning for the last snapshot (empty: none).
    QString sync_warning() const { return policy_.sync_warning(); }
    int slow_interval_ms() const;

    // The pending tick (at most one exists).
    bool pending_tick_active() const;
    int pending_tick_interval_ms() const;
    // The stations heard and their states at this moment, in panel order.
    QList<PeerStatus> peer_states() const;
    // Seconds a heartbeat stays live: the slow period plus HB_SILENT_SEC.
    int beacon_live_sec() const;
    QStringList health_detail_lines() const;
    qint64 own_count() const { return policy_.own_count(); }
    const QString& own_checksum() const { return policy_.own_checksum(); }
    const SyncPolicy& policy() const { return policy_; }

Q_SIGNALS:
    void health_changed();

private:
    qint64 now_ms() const;
    SyncPolicy::Conditions conditions() const;
    // Restarts the timer when the policy armed a tick since the last look.
    void follow_schedule();

    StationSession& session_;
    SyncEngine& engine_;
    SyncPolicy policy_;
    QTimer* tick_ = nullptr;
    quint64 armed_ = 0;    // the policy's arm_count the timer follows
    bool started_ = false; // start() was called
    RecordDigests digests_;
    // bib -> when this station came to hold its record (not known for records held at open), so
    // a peer that is behind gets only what arrived since.
    QHash<QString, qint64> held_since_ms_;
    // Trickle's and the repairs' random waits; stations on one channel must not draw alike.
    QRandomGenerator random_{QRandomGenerator::system()->generate()};
};
