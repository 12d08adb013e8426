// Over-the-air packet layout.
#include "air_packet.h"

#include "failure.h"

using namespace Qt::StringLiterals;

namespace meshcore {
namespace {

// Only these two route types carry two 16-bit transport codes right after the header byte.
bool has_transport_codes(RouteType r)
{
    return r == RouteType::transport_flood || r == RouteType::transport_direct;
}

} // namespace

std::uint8_t AirPacket::path_len_byte() const
{
    // Low 6 bits hold the hop count, top 2 bits hash_size - 1: 3 hops of 2-byte hashes give 0x43.
    return std::uint8_t((hop_count() & 0x3f) | ((hash_size - 1) << 6));
}

std::optional<AirPacket> parse_air_packet(QByteArrayView raw)
{
    if (raw.size() < 2 || raw.size() > MAX_AIR_PACKET)
        return std::nullopt;
    AirPacket p;
    // The header byte packs the route in bits 0-1, payload type in bits 2-5, version in bits 6-7.
    const auto header = std::uint8_t(raw[0]);
    p.route = RouteType(header & 0x03);
    p.payload_type = std::uint8_t((header >> 2) & 0x0f);
    p.version = std::uint8_t(header >> 6);
    qsizetype at = 1;
    if (has_transport_codes(p.route)) {
        if (raw.size() < at + 4)
            return std::nullopt;
        std::array<std::uint16_t, 2> codes{};
        for (int i = 0; i < 2; ++i)
            codes[size_t(i)] =
                std::uint16_t(quint8(raw[at + 2 * i]) | (quint8(raw[at + 2 * i + 1]) << 8));
        p.transport_codes = codes;
        at += 4;
    }
    if (raw.size() < at + 1)
        return std::nullopt;
    const auto path_len = std::uint8_t(raw[at++]);
    p.hash_size = (path_len >> 6) + 1;
    // The two bits allow hash sizes 1 to 4, but only 1 to 3 are accepted, matching the builder.
    if (p.hash_size == 4)
        return std::nullopt;
    // Path length is hops times hash size: 0x43 gives 3 × 2 = 6 bytes.
    const qsizetype path_bytes = qsizetype(path_len & 0x3f) * p.hash_size;
    if (path_bytes > MAX_AIR_PATH || raw.size() < at + path_bytes)
        return std::nullopt;
    p.path = raw.sliced(at, path_bytes).toByteArray();
    at += path_bytes;
    // Everything after the path is payload.
    p.payload = raw.sliced(at).toByteArray();
    if (p.payload.size() > MAX_AIR_PAYLOAD)
        return std::nullopt;
    return p;
}

QByteArray build_air_packet(const AirPacket& p)
{
    // These checks refuse any path that the 6-bit hop count and 2-bit hash size of path_len_byte
    // cannot describe.
    if (p.hash_size < 1 || p.hash_size > 3 || p.path.size() % p.hash_size != 0 ||
        p.path.size() > MAX_AIR_PATH || p.hop_count() > 63 || p.payload.size() > MAX_AIR_PAYLOAD)
        throw Failure(u"a packet with that path or payload cannot go on the air"_s);
    QByteArray out;
    out.append(
        char(std::uint8_t(p.route) | ((p.payload_type & 0x0f) << 2) | ((p.version & 0x03) << 6)));
    if (has_transport_codes(p.route)) {
        // Absent codes go out as four zero bytes for a route that needs them.
        const auto codes = p.transport_codes.value_or(std::array<std::uint16_t, 2>{});
        for (const std::uint16_t c : codes) {
            out.append(char(c & 0xff));
            out.append(char(c >> 8));
        }
    }
    out.append(char(p.path_len_byte()));
    out.append(p.path);
    out.append(p.payload);
    return out;
}

QString route_name(RouteType route)
{
    switch (route) {
    case RouteType::transport_flood:
        return u"TRANSPORT_FLOOD"_s;
    case RouteType::flood:
        return u"FLOOD"_s;
    case RouteType::direct:
        return u"DIRECT"_s;
    case RouteType::transport_direct:
        return u"TRANSPORT_DIRECT"_s;
    }
    // A route value outside the four named ones gives an empty name.
    return {};
}

QString payload_type_name(std::uint8_t type)
{
    static const char* const names[] = {"REQ",    "RESPONSE", "TXT_MSG",   "ACK",
                                        "ADVERT", "GRP_TXT",  "GRP_DATA",  "ANON_REQ",
                                        "PATH",   "TRACE",    "MULTIPART", "CONTROL"};
    // Types 0 to 11 index the table by number; others get RAW_CUSTOM or TYPE_ with the number.
    if (type < std::size(names))
        return QString::fromLatin1(names[type]);
    if (type == payload_type::RAW_CUSTOM)
        return u"RAW_CUSTOM"_s;
    return u"TYPE_%1"_s.arg(type);
}

} // namespace meshcore
