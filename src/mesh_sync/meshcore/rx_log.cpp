// The receive-log payload.
#include "rx_log.h"

#include "air_packet.h"
#include "channel_crypto.h"
#include "companion_frames.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace meshcore {

LogValue rx_log_payload(QByteArrayView frame, const std::vector<ChannelKey>& keys, bool decrypt)
{
    LogValue m = LogValue::Map{};
    // Fewer than 3 bytes means no code, SNR and RSSI bytes, so the result is an empty map. Byte 0
    // is the code that rx_log_frame writes.
    if (frame.size() < 3)
        return m;
    // SNR travels as a signed byte in quarter-dB: a byte value of -10 gives -2.5.
    m.insert(u"snr"_s, double(qint8(frame[1])) / 4.0);
    m.insert(u"rssi"_s, qint64(qint8(frame[2])));
    const QByteArrayView raw = frame.sliced(3);
    // raw_hex is stored before parsing, so a packet that fails to parse still keeps it.
    m.insert(u"raw_hex"_s, QString::fromLatin1(raw.toByteArray().toHex()));
    const std::optional<AirPacket> packet = parse_air_packet(raw);
    if (!packet)
        return m;
    m.insert(u"route"_s, route_name(packet->route));
    m.insert(u"payload_type"_s, payload_type_name(packet->payload_type));
    m.insert(u"path"_s, QString::fromLatin1(packet->path.toHex()));
    m.insert(u"path_len"_s, qint64(packet->hop_count()));
    // payload[0] is read below, so an empty group payload stops here along with non-group packets
    // and decrypt off.
    if (!decrypt || packet->payload_type != payload_type::GRP_TXT || packet->payload.isEmpty())
        return m;
    const auto hash = std::uint8_t(packet->payload[0]);
    for (const ChannelKey& key : keys) {
        // The channel hash is a single byte and can match more than one key, so a key whose
        // decryption fails does not end the search.
        if (key.secret.size() != SECRET_SIZE || channel_hash(key.secret) != hash)
            continue;
        const std::optional<GroupText> text = decrypt_group_text(key.secret, packet->payload);
        if (!text)
            continue;
        const QByteArray h = packet_hash(packet->payload_type, packet->payload);
        // The first four hash bytes are read big-endian into a non-negative value. Bytes 01 02 03
        // 04 give 16909060.
        const qint64 msg_hash = (qint64(quint8(h[0])) << 24) | (qint64(quint8(h[1])) << 16) |
                                (qint64(quint8(h[2])) << 8) | qint64(quint8(h[3]));
        m.insert(u"channel_idx"_s, qint64(key.index));
        m.insert(u"sender_timestamp"_s, qint64(text->timestamp));
        m.insert(u"message"_s, text->text);
        m.insert(u"msg_hash"_s, msg_hash);
        // The first key that both matches and decrypts wins; later keys are not tried.
        break;
    }
    return m;
}

QByteArray rx_log_frame(double snr, int rssi, QByteArrayView raw_packet)
{
    QByteArray out;
    out.append(char(push::LOG_RX_DATA));
    // SNR is scaled by 4, rounded and clamped to a signed byte: -2.5 becomes -10, and 40.0 (160)
    // is capped at 127.
    out.append(char(qint8(std::clamp(std::lround(snr * 4.0), -128L, 127L))));
    // RSSI is clamped the same way: -140 is written as -128.
    out.append(char(qint8(std::clamp(rssi, -128, 127))));
    out.append(raw_packet.data(), raw_packet.size());
    return out;
}

} // namespace meshcore
