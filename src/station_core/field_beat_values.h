// The field policy's view of the field lines: digests in the form a value-aware heartbeat
// carries them, so equal records give equal values here and at every peer.
#pragma once

#include "field_lines.h"
#include "field_policy.h"
#include "record_digest.h"

// This station's digest with its buckets cut to the bits a heartbeat carries.
DigestValue digest_value(const StationDigest& digest);
// A value-aware heartbeat heard from another station.
DigestBeat digest_beat(const FieldBeat& beat);
