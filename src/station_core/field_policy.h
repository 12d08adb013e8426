// FieldPolicy: the sync policy among stations that send value-aware heartbeats: Trickle-paced
// beats, peer states from record digests, targeted repair of the buckets that differ, and which
// lines the station may speak. Pure: every input carries the time; digests are opaque values.
#pragma once

#include "peer_states.h"
#include "trickle_timer.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

// What a station's stamped records add up to, as its value-aware heartbeat carries it. The
// station's own digest must be given in the same form (buckets cut as the wire cuts them), so
// equal records give equal values.
struct DigestValue {
    static constexpr int BUCKETS = 16;
    using Buckets = std::array<quint32, BUCKETS>;

    qint64 stamped = 0; // how many records are stamped
    quint32 digest = 0; // over every stamped record
    Buckets buckets{};  // over the stamped records of each bucket of bibs

    bool operator==(const DigestValue&) const = default;
};

// A value-aware heartbeat as the policy reads it.
struct DigestBeat {
    QString station;
    qint64 count = 0; // processed bibs and their checksum, as a plain heartbeat has them
    QString checksum;
    DigestValue value;
    qint64 capability = 0; // 1 and up: understands the field lines
};

// One stamped record, as a repair needs it.
struct RecordStamp {
    QString bib;
    QString stamp_station;
    qint64 ts = 0;
    qint64 held_ms = 0; // since when this station holds it (0: not known, so it may be new)

    bool operator==(const RecordStamp&) const = default;
};

class FieldPolicy {
public:
    // A station heard within this long counts as present; a field line is spoken only while
    // every station present is known to understand field lines.
    static constexpr int FIELD_MEMORY_SEC = 300;
    // Any field line a station sends (a batch, a value-aware heartbeat) says it understands
    // them, and that stays known this long: far stations are heard mostly by their event lines,
    // their heartbeats only now and then.
    static constexpr int CAPABILITY_MEMORY_SEC = 3600;
    // A station that keeps sending plain heartbeats with no field line heard from it for this
    // long speaks only plain lines now (one on field lines sends both while it has to, and one
    // of the two may be lost).
    static constexpr int PLAIN_ONLY_AFTER_SEC = 600;
    static constexpr int MAX_PEERS = 256;
    // Record stamps heard from others remembered at most (per bib); older ones go first.
    static constexpr int MAX_HEARD_STAMPS = 65536;
    // Each bucket's earlier values are remembered this long, and at most MAX_PAST_VALUES of
    // them: a peer that still holds one of them lacks exactly what came since.
    static constexpr int PAST_MEMORY_SEC = 3600;
    static constexpr int MAX_PAST_VALUES = 256;

    struct Params {
        // Trickle: one beat and its relays by three repeaters take about four seconds of air;
        // a listen-only half interval shorter than that could not hear the beats that should
        // suppress this station's own. Two consistent beats heard suppress a third: one lost
        // on a lossy link still leaves one.
        qint64 imin_ms = 8000;
        int k = 2;
        // While inconsistencies keep coming, each one within `calm_ms` of the last lets the
        // interval fall only to twice the level of the one before, up to `busy_floor_ms`
        // (0: three quarters of the longest interval): a busy race does not keep every station
        // beating at Imin. In the field simulator, half the longest interval cost about 6 % more
        // airtime at 8 tents over 20 seeds, for no faster agreement. After calm_ms without one
        // (0: the longest interval) a change is quick again.
        qint64 busy_floor_ms = 0;
        qint64 calm_ms = 0;
        // A peer holding a digest this station held this recently is only behind.
        qint64 lag_memory_ms = 90'000;
        // A bucket that differs waits a random time in [R/2, R) before it is repaired; R starts
        // here and doubles with every repair of the bucket up to the slow period.
        qint64 repair_min_ms = 16'000;
        // Once this station's records have not changed for this long, a peer whose bucket
        // holds what this station never held is sent every record of the bucket: what it lacks
        // may be records whose authors it does not hear.
        qint64 escalate_ms = 120'000;
    };

    // This station's stamped records in one bucket, as the caller's roster holds them now.
    using BucketRecords = std::function<QList<RecordStamp>(int bucket)>;

    FieldPolicy(QString station, Params params, TrickleTimer::Random random,
                BucketRecords bucket_records);

    // Begins beating; slow_ms is the slow period (0: no beats), the longest beat interval.
    void start(qint64 now_ms, int slow_ms);
    bool started() const { return started_; }
    // This station's digest, after every change of its records.
    void note_own_digest(const DigestValue& value, qint64 now_ms);
    // A local change or a merged one: the others should hear this station's new digest soon.
    void note_change(qint64 now_ms);
    // Another station's value-aware heartbeat; live_ms is how long a beat stays live.
    void on_digest_beat(const DigestBeat& beat, qint64 now_ms, qint64 live_ms);
    // Any line from another station (its sender).
    void note_heard(const QString& sender, qint64 now_ms);
    // A field line from another station: it understands field lines.
    void note_field_line(const QString& sender, qint64 now_ms);
    // A plain heartbeat from another station: unless field lines are heard from it too, it
    // speaks only plain lines.
    void note_plain_beat(const QString& sender, qint64 now_ms);
    // A record stamp heard in another station's event line: a repair of this very stamp that
    // this station still has to send is no longer needed.
    void note_stamp_heard(const QString& sender, const RecordStamp& stamp, qint64 now_ms);
    // Forgets the digests heard (a rebuilt sync); who was heard is kept.
    void forget_beats();

    struct TickOutcome {
        bool beat = false;  // send a value-aware heartbeat now
        bool fast = false;  // the beat interval is below its longest
        QStringList repair; // bibs to resend now, with their stamps unchanged
    };
    // Does what is due at now_ms.
    TickOutcome tick(qint64 now_ms, int slow_ms, qint64 live_ms);
    // When the next thing is due (beat, keep-alive beat or repair).
    qint64 next_due_ms() const;

    // The state of a station whose value-aware heartbeat is live, or nothing.
    std::optional<PeerState> state_of(const QString& station, qint64 now_ms, qint64 live_ms) const;
    // Replaces the state of every listed station that has a live value-aware heartbeat; one
    // known to speak field lines without one does not match by its plain heartbeat.
    void judge(QList<PeerStatus>& states, qint64 now_ms, qint64 live_ms) const;
    // The buckets in which a live peer differs from this station without merely lagging.
    QList<int> differing_buckets(const QString& station, qint64 now_ms, qint64 live_ms) const;
    // Every station heard within FIELD_MEMORY_SEC understands the field lines (and one was).
    bool speak_field_lines(qint64 now_ms) const;
    // The station sent a field line within CAPABILITY_MEMORY_SEC and no plain heartbeat came
    // from it PLAIN_ONLY_AFTER_SEC or more after its last field line.
    bool understands_field_lines(const QString& station, qint64 now_ms) const;
    // Stations heard within FIELD_MEMORY_SEC, in code point order.
    QStringList stations_present(qint64 now_ms) const;
    // A record stamped by this station cannot be repaired by its author: the author was not
    // heard within FIELD_MEMORY_SEC, or speaks only plain lines.
    bool orphaned(const QString& stamp_station, qint64 now_ms) const;
    // Buckets with a repair waiting, and when each is due.
    QMap<int, qint64> repairs_waiting() const;
    const TrickleTimer& trickle() const { return trickle_; }

private:
    struct Beacon {
        DigestValue value;
        qint64 seen_ms = 0;
        // Per bucket: since which beat of the peer it showed values never held here (0: not).
        std::array<qint64, DigestValue::BUCKETS> apart_since{};
        // Per bucket: the changes it lacks, as last worked out, and what this station's bucket
        // and its changes were then; worked out again only when they moved on.
        struct Lacking {
            bool known = false;
            quint32 own = 0;
            qsizetype changes = 0;
            qint64 last_change_ms = 0;
            QList<qint64> moments;
        };
        mutable std::array<Lacking, DigestValue::BUCKETS> lacking{};
    };
    struct Heard {
        qint64 last_ms = 0;
        std::optional<qint64> field_ms; // the last field line
        std::optional<qint64> plain_ms; // the last plain heartbeat
    };
    struct HeardStamp {
        qint64 ts = 0;
        QString stamp_station;
        qint64 at_ms = 0;
    };
    struct PastValue {
        quint32 value = 0;
        qint64 left_ms = 0; // when this station's bucket moved on from it
        quint32 delta = 0;  // what the change then did to the bucket's value (old XOR new)
    };
    struct Repair {
        qint64 window_ms = 0;
        std::optional<qint64> due_ms;
        qint64 scheduled_ms = 0;
        std::optional<qint64> repaired_ms;
    };
    using History = QList<std::pair<qint64, DigestValue>>; // since when each was held

    void reset_trickle(qint64 now_ms, int slow_ms);
    void inconsistency(qint64 now_ms);
    bool recent_digest(const DigestValue& value, qint64 now_ms) const;
    bool recent_bucket(int bucket, quint32 value, qint64 now_ms) const;
    // When this station's bucket last moved on from `value` (nothing: never held it lately).
    std::optional<qint64> left_value(int bucket, quint32 value) const;
    // Of the live peers that show the bucket differing by a beat newer than its last repair:
    // the earliest moment from which one of them lacks everything (it holds a value this
    // station held then), and whether one holds a value never held here.
    struct Wanted {
        std::optional<qint64> behind_since;
        QList<qint64> lacking; // the changes of these moments, found missing at some peer
        bool diverged = false;
        bool escalated = false; // diverged in a calm bucket
    };
    // The moments of up to three recent changes of this station's bucket whose values, taken
    // together, make up the difference to a peer's value: the changes it lacks.
    QList<qint64> lacking_changes(int bucket, quint32 difference) const;
    const QList<qint64>& lacking_of(const Beacon& beacon, int bucket) const;
    Wanted wanted_in(int bucket, qint64 now_ms, qint64 live_ms) const;
    bool live(const Beacon& b, qint64 now_ms, qint64 live_ms) const;
    // Buckets some live peer differs in, shown by a beat newer than their last repair.
    quint32 wanted_buckets(qint64 now_ms, qint64 live_ms) const;
    // Buckets every live peer holds as this station does.
    quint32 settled_buckets(qint64 now_ms, qint64 live_ms) const;
    void schedule_repairs(qint64 now_ms, qint64 live_ms);
    qint64 random_in(qint64 low, qint64 high);
    QStringList repair_records(int bucket, qint64 now_ms, qint64 live_ms) const;
    bool keeps_orphans(int bucket, qint64 now_ms, qint64 live_ms) const;
    Heard& heard_entry(const QString& sender);
    void prune_heard_stamps(qint64 now_ms);

    QString station_;
    Params params_;
    TrickleTimer::Random random_;
    BucketRecords bucket_records_;
    TrickleTimer trickle_;
    bool started_ = false;
    int slow_ms_ = 0;
    std::optional<qint64> last_beat_ms_;
    qint64 floor_ms_ = 0;
    std::optional<qint64> last_inconsistency_ms_;
    DigestValue own_;
    History own_history_;
    QMap<QString, Beacon> beacons_;
    QMap<QString, Heard> heard_;
    QMap<QString, HeardStamp> heard_stamps_; // bib -> the last stamp heard for it
    std::array<Repair, DigestValue::BUCKETS> repairs_{};
    std::array<QList<PastValue>, DigestValue::BUCKETS> past_{}; // oldest first
};
