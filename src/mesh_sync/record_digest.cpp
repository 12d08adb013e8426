// Record hashes, bucket choice and the station digest, whole or kept by changes.
#include "record_digest.h"

#include <QByteArray>

namespace {

constexpr quint64 kFnvOffset = 0xcbf29ce484222325ULL;
constexpr quint64 kFnvPrime = 0x100000001b3ULL;

// This is 64-bit FNV-1a: each byte is XORed in, then the result is multiplied by the prime.
quint64 fnv1a(quint64 h, const QByteArray& bytes)
{
    for (const char c : bytes) {
        h ^= quint8(c);
        h *= kFnvPrime;
    }
    return h;
}

// MurmurHash3's fmix64: every input bit reaches every output bit.
quint64 mix(quint64 h)
{
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

quint32 fold(quint64 h)
{
    // Folds the 64-bit mix to 32 bits by XORing its high and low halves.
    return quint32(h ^ (h >> 32));
}

} // namespace

quint32 record_hash(const QString& bib, qint64 ts, const QString& stamp_station)
{
    QByteArray text = bib.toUtf8();
    // The separator keeps fields apart: bib "1" with ts 23 and bib "12" with ts 3 would otherwise
    // hash the same text.
    text += '\x1f';
    text += QByteArray::number(ts);
    text += '\x1f';
    text += stamp_station.toUtf8();
    return fold(mix(fnv1a(kFnvOffset, text)));
}

int bucket_of(const QString& bib)
{
    // The bucket uses the trimmed bib, while record_hash uses the bib as given. So " 12" and "12"
    // share a bucket but hash differently.
    return int(fold(mix(fnv1a(kFnvOffset, bib.trimmed().toUtf8()))) % DIGEST_BUCKETS);
}

StationDigest station_digest(const RowsByBib& rows_by_bib)
{
    StationDigest d;
    for (const auto& [bib, record] : rows_by_bib) {
        // Unstamped records (_ts of zero or less) add nothing and are not counted in stamped.
        if (record->_ts <= 0)
            continue;
        const quint32 h = record_hash(bib, record->_ts, record->_ts_station);
        // XOR makes the digest independent of order. XORing the same hash again removes it, which
        // update() relies on.
        d.digest ^= h;
        d.buckets[size_t(bucket_of(bib))] ^= h;
        ++d.stamped;
    }
    return d;
}

void RecordDigests::rebuild(const RowsByBib& rows_by_bib)
{
    value_ = {};
    held_.clear();
    held_.reserve(rows_by_bib.size());
    for (const auto& [bib, record] : rows_by_bib)
        add(bib, *record);
}

void RecordDigests::update(const QString& bib, const Record* record)
{
    // The old contribution is taken out using the stored hash and bucket, since the record passed
    // in may already hold new values.
    if (const auto it = held_.constFind(bib); it != held_.constEnd()) {
        value_.digest ^= it->hash;
        value_.buckets[size_t(it->bucket)] ^= it->hash;
        --value_.stamped;
        held_.erase(it);
    }
    // A null record only removes the old contribution.
    if (record)
        add(bib, *record);
}

void RecordDigests::add(const QString& bib, const Record& record)
{
    if (record._ts <= 0)
        return;
    const Held held{record_hash(bib, record._ts, record._ts_station), bucket_of(bib)};
    value_.digest ^= held.hash;
    value_.buckets[size_t(held.bucket)] ^= held.hash;
    ++value_.stamped;
    // held_ holds only stamped bibs, so a later update of an unstamped bib has nothing to take
    // out.
    held_.insert(bib, held);
}
