// SyncPolicy: when this station beats, what the stations it hears are doing, and when a resend
// may help one. Pure: every input carries the time, and the caller carries out what comes back
// (sends, timers, log lines, drawing), so a simulator drives the same decisions as the window.
#pragma once

#include "clock_check.h"
#include "field_policy.h"
#include "heartbeat.h"
#include "peer_states.h"
#include "processed_bibs.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

class SyncPolicy {
public:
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
    static constexpr int FIRST_TICK_MS = 3000;
    static constexpr int LOCAL_CHANGE_TICK_MS = 300;
    // A peer must disagree this long, without a break, before a resend may help it.
    static constexpr int DIVERGED_SEC = 60;

    // What the caller knows about its link and settings at the moment of a call.
    struct Conditions {
        int slow_interval_ms = 120000; // 0: heartbeats are off
        bool link_down = false;        // the link failed or was lost
        bool can_resend = false;       // a node exists and the mode sends
        bool cheap_link = false;       // a whole-roster resend costs no airtime on this link
    };

    // What the health panel shows, all taken at one moment.
    struct Snapshot {
        qint64 now_ms = 0;
        bool link_down = false; // one red dot
        qint64 my_count = 0;
        QString my_checksum;
        QList<PeerStatus> states;
        QList<ClockCheck::Ahead> clocks_ahead; // stations whose clocks run ahead of this one's
    };

    // What a tick asks of the caller.
    struct TickOutcome {
        bool beat = false; // heartbeats are on: send one now (with own_count and own_checksum)
        bool fast = false; // the beat is in fast mode ("FAST" rather than "SLOW")
        bool auto_resend = false; // start an automatic Resend All; report it if it started
        QStringList repair;       // field mode: bibs to resend now, their stamps unchanged
    };

    // Arms the first tick FIRST_TICK_MS from now (field mode: the first Trickle interval).
    void start(qint64 now_ms, const Conditions& c);
    void start(qint64 now_ms) { start(now_ms, Conditions()); }
    // Forgets the heartbeats heard (a rebuilt sync); check-in stations are kept.
    void reset_peers(qint64 now_ms, const Conditions& c);
    // Another station's plain heartbeat.
    void on_heartbeat(const Heartbeat& heartbeat, qint64 now_ms, const Conditions& c);
    // Another station's event line was heard.
    void note_checkin_peer(const QString& station, qint64 now_ms);
    // This station's operator changed a record: heartbeats go fast and one follows soon.
    void note_local_change(qint64 now_ms);
    // A change from another station was applied here: one heartbeat follows soon. Changes in
    // quick succession share that one beat, put off by each for LOCAL_CHANGE_TICK_MS but by all
    // together for at most MERGED_BEAT_MAX_WAIT_MS; the schedule after it stays as it was.
    void note_merged_change(qint64 now_ms);
    // This station's checksum may have changed: it joins those a peer may still hold.
    void note_own_checksum(qint64 now_ms);
    // An event line that `station` stamped `stamp_sec` (epoch seconds), and a chat id from
    // `sender`; true when the stations shown as ahead changed.
    bool note_event_clock(const QString& station, qint64 stamp_sec, qint64 now_ms);
    bool note_chat_clock(const QString& sender, const QString& msgid, qint64 now_ms);
    // A record changed (nullptr: gone) or the roster was replaced.
    void note_record(const QString& bib, const Record* record) { own_.update(bib, record); }
    void rebuild_own(const RowsByBib& rows) { own_.rebuild(rows); }

    // The pending tick is due: what to do now. The next tick is armed.
    TickOutcome tick(qint64 now_ms, const Conditions& c);
    // The automatic resend a tick asked for did start.
    void note_auto_resend_started(qint64 now_ms) { last_auto_resend_ = now_ms; }
    // Takes a snapshot and notes what the backstop needs.
    void refresh(qint64 now_ms, const Conditions& c);

    // Field mode, off until turned on: heartbeats paced by Trickle, peers that send value-aware
    // heartbeats judged by their digests ("match" only when the digests are equal), and
    // targeted repair of the buckets that differ instead of the automatic Resend All for them.
    // Stations that send only plain heartbeats keep the rules above. In field mode a beat is a
    // value-aware heartbeat, and also a plain one while speak_field_lines() is false: older
    // stations hear the plain one, and the others learn from the value-aware one that this
    // station could speak field lines.
    void enable_field_mode(const QString& station, const FieldPolicy::Params& params,
                           TrickleTimer::Random random, FieldPolicy::BucketRecords records,
                           qint64 now_ms, const Conditions& c);
    bool field_mode() const { return field_.has_value(); }
    const FieldPolicy* field() const { return field_ ? &*field_ : nullptr; }
    // Another station's value-aware heartbeat (ignored outside field mode).
    void on_digest_beat(const DigestBeat& beat, qint64 now_ms, const Conditions& c);
    // This station's digest, after every change of its records.
    void note_own_digest(const DigestValue& value, qint64 now_ms);
    // Any line from another station, by its sender (heartbeats and event lines already count).
    void note_line_heard(const QString& sender, qint64 now_ms);
    // A field line (a batch or a value-aware heartbeat) from another station: it understands
    // field lines. The value-aware heartbeats given to on_digest_beat count already.
    void note_field_line_heard(const QString& sender, qint64 now_ms);
    // A record stamp in another station's event line.
    void note_stamp_heard(const QString& sender, const RecordStamp& stamp, qint64 now_ms);
    // Field lines may be spoken: field mode is on and every station heard lately advertised them.
    bool speak_field_lines(qint64 now_ms) const;

    // The tick schedule: at most one tick is pending. Every arming counts up `arm_count`, so a
    // caller with a timer restarts it with `tick_interval_ms` whenever the count moved.
    bool tick_pending() const { return tick_pending_; }
    int tick_interval_ms() const { return tick_interval_ms_; }
    qint64 tick_due_ms() const { return tick_due_ms_; }
    quint64 arm_count() const { return arm_count_; }

    const Snapshot& last_snapshot() const { return last_; }
    Snapshot snapshot(qint64 now_ms, const Conditions& c) const;
    bool any_mismatch(qint64 now_ms, const Conditions& c) const;
    // The status bar's sync warning for the last snapshot (empty: none).
    QString sync_warning() const;
    QStringList health_detail_lines(qint64 now_ms, const Conditions& c) const;
    qint64 own_count() const { return own_.count(); }
    const QString& own_checksum() const { return own_.checksum(); }
    // Seconds a heartbeat stays live: the slow period plus HB_SILENT_SEC.
    static int beacon_live_sec(int slow_interval_ms);

private:
    void arm_tick(qint64 now_ms, int ms);
    // A heartbeat of either kind: the peer's count and checksum, and that it was heard.
    void hear_beat(const Heartbeat& heartbeat, qint64 now_ms, const Conditions& c);
    // Field mode: the tick follows the field policy's next due time.
    void follow_field(qint64 now_ms);
    void remember_own_checksum(qint64 now_ms, const QString& checksum);
    void track_disagreement(const Snapshot& s);
    bool lasting_divergence(const Snapshot& s, qint64 live_ms) const;
    bool auto_resend_due(const Snapshot& s, const Conditions& c) const;

    PeerMap peers_;
    CheckinSeenMap checkin_seen_;
    qint64 fast_until_ = 0; // epoch ms
    bool tick_pending_ = false;
    int tick_interval_ms_ = 0;
    qint64 tick_due_ms_ = 0;
    quint64 arm_count_ = 0;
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
    std::optional<FieldPolicy> field_;
    int last_slow_ms_ = 0;               // field mode: the slow period the last call knew
    std::optional<qint64> last_tick_ms_; // field mode: when the last tick ran
};
