// SyncHealth: heartbeats on the adaptive schedule, the peers heard, and the health panel.
#pragma once

#include "peer_states.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>

#include <optional>
#include <utility>

class App;
class QTimer;

class SyncHealth : public QObject {
    Q_OBJECT
public:
    explicit SyncHealth(App& app);

    static constexpr int HB_SILENT_SEC = 60;
    static constexpr int HB_FAST_MS = 15000;
    static constexpr int HB_SLOW_MIN_MS = 60000;
    static constexpr int HB_FAST_HOLD_MS = 15000;
    static constexpr int _AUTORESEND_MIN_GAP = 30;
    // Stations remembered at most (heartbeats and check-ins heard); past it the station heard
    // least recently is forgotten, so made-up station names cannot grow memory.
    static constexpr int MAX_PEERS = 256;

    // Writes the "HB-TICK scheduled ..." line and arms the first tick 3000 ms from now.
    void start();
    // Forgets the heartbeats heard (a rebuilt sync); check-in stations are kept.
    void reset_peers();
    void _on_heartbeat(const QString& station, qint64 count, const QString& checksum);
    void _note_checkin_peer(const QString& line);
    void note_local_change();
    // A record changed (local, merged or a roster opened): this station's checksum is
    // recomputed at its next use instead of at every heartbeat heard.
    void note_roster_changed() { own_valid_ = false; }
    void _heartbeat_tick();
    void _draw_health();
    bool _any_mismatch() const;
    void _show_health_status();
    void _copy_checkedin_bibs();
    int _slow_interval_ms() const;

    // The pending tick (at most one exists).
    bool pending_tick_active() const;
    int pending_tick_interval_ms() const;
    // The stations heard and their states at this moment, in panel order.
    QList<PeerStatus> peer_states() const;
    // Seconds a heartbeat stays live: the slow period plus HB_SILENT_SEC.
    int beacon_live_sec() const;
    QStringList _health_detail_lines() const;

private:
    // This station's processed bibs and the peers' states, all taken at one moment.
    struct Snapshot {
        qint64 now_ms = 0;
        QStringList my_bibs;
        QString my_checksum;
        QList<PeerStatus> states;
    };

    static constexpr int FIRST_TICK_MS = 3000;
    static constexpr int LOCAL_CHANGE_TICK_MS = 300;
    // A peer must disagree this long, without a break, before a resend may help it.
    static constexpr int DIVERGED_SEC = 60;
    // A peer holding any checksum this station held this recently is merely behind.
    static constexpr int OWN_CHECKSUM_MEMORY_SEC = 90;

    qint64 now_ms() const;
    Snapshot snapshot() const;
    void draw(const Snapshot& s);
    void arm_tick(int ms);
    // Notes the checksum this station holds now and forgets those older than the memory.
    void remember_own_checksum(qint64 now_ms, const QString& checksum);
    // Starts and ends the unbroken disagreement runs of the stations.
    void track_disagreement(const Snapshot& s);
    bool lasting_divergence(const Snapshot& s) const;
    void maybe_auto_resend(const Snapshot& s);
    // This station's processed bibs and checksum, recomputed only after a change.
    const std::pair<QStringList, QString>& own_bibs() const;

    App& app_;
    PeerMap _peers;
    CheckinSeenMap _checkin_seen;
    qint64 _fast_until = 0; // epoch ms
    QTimer* _hb_after_id = nullptr;
    bool _health_msg_shown = false;
    QString last_health_msg_;
    // Station -> when (epoch ms) its current unbroken run in "diff" was first seen.
    QMap<QString, qint64> diff_since_;
    // (first seen, epoch ms; checksum) of this station's own checksums, oldest first.
    QList<std::pair<qint64, QString>> own_checksums_;
    std::optional<qint64> last_auto_resend_; // epoch ms
    // When (epoch ms) the first heartbeat of this sync was heard: a station that has just
    // started holds back its automatic resend until it has listened for a whole slow period.
    std::optional<qint64> first_heard_ms_;
    mutable bool own_valid_ = false;
    mutable std::pair<QStringList, QString> own_;
};
