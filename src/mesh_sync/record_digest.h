// Record digests: an order-free summary of which stamps (bib, time, stamp station) a station
// holds, whole and in 16 buckets of bibs, kept up to date one record change at a time.
#pragma once

#include "record.h"

#include <QHash>
#include <QString>

#include <array>

inline constexpr int DIGEST_BUCKETS = 16;
using BucketDigests = std::array<quint32, DIGEST_BUCKETS>;

// The 32-bit hash of one stamped record: FNV-1a 64 over the UTF-8 of
// "<bib>\x1f<ts in decimal>\x1f<stamp station>", mixed by the MurmurHash3 64-bit finalizer and
// folded to 32 bits (high half XOR low half). Not CRC-32: a CRC is linear, so the XOR of the
// CRCs of two records changed by the same bit flip would cancel out.
quint32 record_hash(const QString& bib, qint64 ts, const QString& stamp_station);
// The bucket (0..15) of a bib: the same hash over the trimmed bib's UTF-8, modulo 16.
int bucket_of(const QString& bib);

// What a station's records add up to. Only stamped records (ts > 0) count.
struct StationDigest {
    quint32 digest = 0;      // XOR of every stamped record's hash (= XOR of the buckets)
    qint64 stamped = 0;      // how many records are stamped
    BucketDigests buckets{}; // XOR of the hashes of the stamped records in each bucket

    bool operator==(const StationDigest&) const = default;
};

// The digest of a whole roster, from scratch.
StationDigest station_digest(const RowsByBib& rows_by_bib);

// The station's digest kept current: a 50,000-runner roster is hashed once, then every change
// costs two hashes.
class RecordDigests {
public:
    // Starts over from every record of a roster.
    void rebuild(const RowsByBib& rows_by_bib);
    // The record rows_by_bib holds for this bib changed (or is gone: nullptr).
    void update(const QString& bib, const Record* record);

    const StationDigest& value() const { return value_; }

private:
    void add(const QString& bib, const Record& record);

    struct Held {
        quint32 hash;
        int bucket;
    };
    StationDigest value_;
    QHash<QString, Held> held_; // what each stamped bib put in, so a change can take it out
};
