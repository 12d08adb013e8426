// PeerHealth: heartbeats on the adaptive schedule, the stations heard and their states, and the
// automatic resend when one disagrees for long. Draws nothing: views redraw on health_changed.
#pragma once

#include "clock_check.h"
#include "heartbeat.h"
#include "peer_states.h"
#include "processed_bibs.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

class StationSession;
class SyncEngine;
class QTimer;

class PeerHealth : public QObject {
    Q_OBJECT
public:
    PeerHealth(StationSession& session, SyncEngine& engine);

    static constexpr int HB_SILENT_SEC = 60;
    static constexpr int HB_FAST_MS = 15000;
    static constexpr int HB_SLOW_MIN_MS = 60000;
    static constexpr int HB_FAST_HOLD_MS = 15000;
    static constexpr int AUTORESEND_MIN_GAP = 30;
    // Stations remembered at most (heartbeats and check-ins heard); past it the station heard
    // least recently is forgotten, so made-up station names cannot grow memory.
    static constexpr int MAX_PEERS = 256;
    // A peer holding any checksum this station held this recently is merely behind: it is
    // shown as catching up, not as a mismatch.
    static constexpr int OWN_CHECKSUM_MEMORY_SEC = 90;
    // A flood of merges (another station's Resend All) never silences this station's beats.
    static constexpr int MERGED_BEAT_MAX_WAIT_MS = 2000;

    // What the health panel shows, all taken at one moment.
    struct Snapshot {
        qint64 now_ms = 0;
        bool link_down = false; // the link failed or was lost: one red dot
        qint64 my_count = 0;
        QString my_checksum;
        QList<PeerStatus> states;
        QList<ClockCheck::Ahead> clocks_ahead; // stations whose clocks run ahead of this one's
    };

    // Writes the "HB-TICK scheduled ..." line and arms the first tick 3000 ms from now.
    void start();
    // Forgets the heartbeats heard (a rebuilt sync); check-in stations are kept.
    void reset_peers();
    void on_heartbeat(const Heartbeat& heartbeat);
    // Another station's event line was heard.
    void note_checkin_peer(const QString& station);
    // This station's operator changed a record: heartbeats go fast and one follows soon.
    void note_local_change();
    // A change from another station was applied here: one heartbeat follows soon, so the
    // others see this station agree without waiting for a slow beat. Changes in quick
    // succession share that one beat, put off by each for 300 ms but by all together for at
    // most MERGED_BEAT_MAX_WAIT_MS; the schedule after it stays as it was.
    void note_merged_change();
    // This station's checksum may have changed (merges applied): it joins the checksums a
    // peer may still hold while it catches up.
    void note_own_checksum();
    // The time stamp (epoch seconds) of an event line that `station` stamped, and a chat id
    // from `sender`; true when the stations shown as ahead changed.
    bool note_event_clock(const QString& station, qint64 stamp_sec);
    bool note_chat_clock(const QString& sender, const QString& msgid);
    // A record changed (nullptr: gone) or the roster was replaced (rebuild).
    void note_record(const QString& bib, const Record* record) { own_.update(bib, record); }
    void rebuild_own(const RowsByBib& rows) { own_.rebuild(rows); }
    void heartbeat_tick();
    // Takes a snapshot, notes what the backstop needs, and tells the views.
    void refresh();
    const Snapshot& last_snapshot() const { return last_; }
    bool any_mismatch() const;
    // The status bar's sync warning for the last snapshot (empty: none).
    QString sync_warning() const;
    int slow_interval_ms() const;

    // The pending tick (at most one exists).
    bool pending_tick_active() const;
    int pending_tick_interval_ms() const;
    // The stations heard and their states at this moment, in panel order.
    QList<PeerStatus> peer_states() const;
    // Seconds a heartbeat stays live: the slow period plus HB_SILENT_SEC.
    int beacon_live_sec() const;
    QStringList health_detail_lines() const;
    qint64 own_count() const { return own_.count(); }
    const QString& own_checksum() const { return own_.checksum(); }

Q_SIGNALS:
    void health_changed();

private:
    static constexpr int FIRST_TICK_MS = 3000;
    static constexpr int LOCAL_CHANGE_TICK_MS = 300;
    // A peer must disagree this long, without a break, before a resend may help it.
    static constexpr int DIVERGED_SEC = 60;

    qint64 now_ms() const;
    Snapshot snapshot() const;
    void arm_tick(int ms);
    void remember_own_checksum(qint64 now_ms, const QString& checksum);
    void track_disagreement(const Snapshot& s);
    bool lasting_divergence(const Snapshot& s) const;
    void maybe_auto_resend(const Snapshot& s);

    StationSession& session_;
    SyncEngine& engine_;
    PeerMap peers_;
    CheckinSeenMap checkin_seen_;
    qint64 fast_until_ = 0; // epoch ms
    QTimer* tick_ = nullptr;
    Snapshot last_;
    // Station -> when (epoch ms) its current unbroken run in "diff" or "catching up" began.
    QMap<QString, qint64> diff_since_;
    // This station's own checksums, oldest first: none older than the memory needs.
    ChecksumHistory own_checksums_;
    ClockCheck clocks_;
    std::optional<qint64> last_auto_resend_; // epoch ms
    // When the first merged change not yet told by a heartbeat was applied (epoch ms).
    std::optional<qint64> merged_unannounced_since_;
    // When (epoch ms) the first heartbeat of this sync was heard: a station that has just
    // started holds back its automatic resend until it has listened for a whole slow period.
    std::optional<qint64> first_heard_ms_;
    ProcessedBibs own_;
};
