// The raw receive-log event (LOG_RX_DATA): signal, route, path and, for channel packets the
// radio holds a key for, the decrypted text and the packet hash.
#pragma once

#include "quoted_form.h"

#include <QByteArray>
#include <QByteArrayView>

#include <vector>

namespace meshcore {

// A channel slot and its secret, as GET_CHANNEL reported them.
struct ChannelKey {
    int index = 0;
    QByteArray secret;
};

// The payload map of a LOG_RX_DATA frame, keys in this order: snr (real, dB), rssi (integer,
// dBm), raw_hex, route, payload_type, path (hex, empty when heard directly), path_len (hops);
// then, when `decrypt` is on and the packet is a group text whose channel hash and MAC match
// one of `keys` (first match in the given order): channel_idx, sender_timestamp, message
// ("name: text") and msg_hash (the first 4 bytes of the packet hash, big-endian, as an
// unsigned integer; equal for every reception of one packet). A packet that cannot be parsed
// keeps only the signal fields and raw_hex.
LogValue rx_log_payload(QByteArrayView frame, const std::vector<ChannelKey>& keys, bool decrypt);

// The frame a radio pushes for one packet heard: code 0x88, SNR x 4, RSSI, the raw packet.
QByteArray rx_log_frame(double snr, int rssi, QByteArrayView raw_packet);

// A received packet longer than this produces no LOG_RX_DATA (3 + raw must fit a frame).
inline constexpr qsizetype MAX_LOGGED_PACKET = 173;

} // namespace meshcore
