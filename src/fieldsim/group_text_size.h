// The bytes a MeshCore channel text occupies on the air, computed without building it.
#pragma once

#include <QByteArray>
#include <QString>

namespace fieldsim {

// The companion radio sends at most this many bytes of "<name>: <text>" and cuts the rest.
inline constexpr qsizetype GROUP_TEXT_MAX = 160;

// "<radio_name>: <line>" in UTF-8, cut to GROUP_TEXT_MAX bytes as the radio cuts it (which
// may split a character).
QByteArray group_text_body(const QString& radio_name, const QString& line);
// A flooded GRP_TXT packet with 1-byte path hashes: header, path length, one byte per hop,
// channel hash, 2-byte MAC, and the timestamp, flags and body encrypted in 16-byte blocks.
int group_text_bytes(const QString& radio_name, const QString& line, int path_hops);
// The same for a body already at hand.
int group_text_bytes(qsizetype body_bytes, int path_hops);

} // namespace fieldsim
