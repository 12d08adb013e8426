// The field lines: batched events ("eb1~") and the value-aware heartbeat ("hb2~"). Neither holds
// a "|", so a station that knows only the "|" lines finds no tag inside them and reads one
// field: it drops them as lines it does not know.
#pragma once

#include "event_line.h"
#include "record_digest.h"

#include <QString>
#include <QStringView>

#include <span>
#include <variant>
#include <vector>

inline const QString BATCH_TAG = QStringLiteral("eb1~");
inline const QString FIELD_BEAT_TAG = QStringLiteral("hb2~");
// What a station that sends hb2 understands: 1 = eb1 and hb2.
inline constexpr qint64 FIELD_CAPABILITY = 1;
// Bits of each bucket digest an hb2 carries.
inline constexpr int BUCKET_BITS = 24;
inline constexpr quint32 BUCKET_MASK = (1u << BUCKET_BITS) - 1;

// Events of one sender in one line. Every event keeps its own seq, ts and stamp station, so the
// seen set and the merge take each as if it had come alone.
struct EventBatch {
    QString station;                 // the sender; every event's `station`
    std::vector<MeshEvent> events{}; // at least one

    bool operator==(const EventBatch&) const = default;
};

// The heartbeat of a station that speaks the field lines.
struct FieldBeat {
    QString station;
    qint64 capability = FIELD_CAPABILITY;
    qint64 clock = 0;        // the sender's clock when it sent, epoch seconds
    qint64 count = 0;        // as in hb1: processed bibs
    QString checksum{};      // as in hb1: 8 lower-case hex digits
    qint64 stamped = 0;      // stamped records
    quint32 digest = 0;      // StationDigest::digest
    BucketDigests buckets{}; // each cut to BUCKET_BITS

    bool operator==(const FieldBeat&) const = default;
};

// An event can travel in a batch when seq and ts are not negative and a comment that does not
// travel (csend false) is empty.
bool batchable(const MeshEvent& event);

// "eb1~<station>" then per event "~seq~ts~stamp~bib~tent~in~out~comment": the first event's seq
// and ts in base 36, each later one's as the base-36 difference to the event before; texts
// escaped; a comment that does not travel written "\-"; a text field equal to the same field of
// the event before and longer than two characters written "\^". Throws Failure when the batch
// has no event, an event is not batchable or belongs to another station.
QString serialize_batch(const EventBatch& batch);
// The batch of a line, or why it is not one.
std::variant<EventBatch, QString> parse_batch(QStringView line);

// The events of `waiting`, from the first on, that one eb1 line of at most `budget` UTF-8
// bytes holds (budget < 0: all); each event whole and in order. The packing stops before the
// first event that is not batchable or not from `station`.
struct PackedBatch {
    QString line;        // empty when count is 0
    qsizetype count = 0; // events taken from the front of `waiting`
    qsizetype bytes = 0; // UTF-8 bytes of line
};
PackedBatch pack_batch(const QString& station, std::span<const MeshEvent> waiting,
                       qsizetype budget);

// "hb2~<station>~<capability>~<clock>~<count>~<checksum>~<stamped>~<digest>~<buckets>":
// numbers in base 36, checksum and digest as 6 base-64 digits, the 16 buckets as 4 base-64
// digits each, run together. Throws Failure for a negative number, a checksum that is not 8
// lower-case hex digits or a bucket wider than BUCKET_BITS.
QString serialize_field_beat(const FieldBeat& beat);
// The beat of a line, or why it is not one. Fields after the ninth (a later capability's) are
// skipped.
std::variant<FieldBeat, QString> parse_field_beat(QStringView line);

// The beat of a station from its hb1 values and its digest (buckets cut to BUCKET_BITS).
FieldBeat make_field_beat(const QString& station, qint64 clock, qint64 count,
                          const QString& checksum, const StationDigest& digest);
