/*
 * Turns this station's digest and a heard heartbeat into the DigestValue and DigestBeat forms that
 * FieldPolicy compares; only the own digest's buckets are masked.
 */
#include "field_beat_values.h"

DigestValue digest_value(const StationDigest& digest)
{
    DigestValue v;
    v.stamped = digest.stamped;
    v.digest = digest.digest;
    for (int b = 0; b < DIGEST_BUCKETS; ++b)
        v.buckets[size_t(b)] = digest.buckets[size_t(b)] & BUCKET_MASK;
    return v;
}

DigestBeat digest_beat(const FieldBeat& beat)
{
    DigestBeat out;
    out.station = beat.station;
    out.count = beat.count;
    out.checksum = beat.checksum;
    out.value.stamped = beat.stamped;
    out.value.digest = beat.digest;
    for (int b = 0; b < DIGEST_BUCKETS; ++b)
        out.value.buckets[size_t(b)] = beat.buckets[size_t(b)];
    out.capability = beat.capability;
    return out;
}
