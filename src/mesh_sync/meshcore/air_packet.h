// A packet as it travels over the air: header (route and payload type, version), transport
// codes for the transport route types, the encoded path length, the path, the payload.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace meshcore {

enum class RouteType : std::uint8_t {
    transport_flood = 0,
    flood = 1,
    direct = 2,
    transport_direct = 3
};

namespace payload_type {
inline constexpr std::uint8_t REQ = 0, RESPONSE = 1, TXT_MSG = 2, ACK = 3, ADVERT = 4, GRP_TXT = 5,
                              GRP_DATA = 6, ANON_REQ = 7, PATH = 8, TRACE = 9, MULTIPART = 10,
                              CONTROL = 11, RAW_CUSTOM = 15;
}

// The radio carries at most this many bytes; the payload at most 184, the path at most 64.
inline constexpr qsizetype MAX_AIR_PACKET = 255;
inline constexpr qsizetype MAX_AIR_PAYLOAD = 184;
inline constexpr qsizetype MAX_AIR_PATH = 64;

struct AirPacket {
    RouteType route = RouteType::flood;
    std::uint8_t payload_type = payload_type::GRP_TXT;
    std::uint8_t version = 0;
    std::optional<std::array<std::uint16_t, 2>> transport_codes;
    int hash_size = 1; // bytes per hop in the path: 1, 2 or 3
    QByteArray path;   // hop hashes, hop count x hash_size bytes
    QByteArray payload;

    int hop_count() const { return hash_size > 0 ? int(path.size() / hash_size) : 0; }
    // The encoded path-length byte: hop count in bits 0-5, hash size minus 1 in bits 6-7.
    std::uint8_t path_len_byte() const;
};

// Reads a raw packet; nothing when it is cut short, has an impossible path or a reserved
// hash size.
std::optional<AirPacket> parse_air_packet(QByteArrayView raw);
// The packet's bytes.
QByteArray build_air_packet(const AirPacket& packet);

// Names used in receive-log events: "FLOOD", "DIRECT", "TRANSPORT_FLOOD", "TRANSPORT_DIRECT";
// "GRP_TXT", "ADVERT", ... ("TYPE_12" for codes without a name).
QString route_name(RouteType route);
QString payload_type_name(std::uint8_t type);

} // namespace meshcore
