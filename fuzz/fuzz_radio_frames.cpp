// Fuzzes what a radio sends: any byte stream deframes without reading past its end, every frame
// decodes, every receive-log frame decodes (with keys and decryption on), and a packet that
// parses builds back to the same bytes.
#include "air_packet.h"
#include "channel_crypto.h"
#include "companion_frames.h"
#include "frame_codec.h"
#include "rx_log.h"

#include <QByteArray>

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const std::vector<meshcore::ChannelKey>& keys()
{
    static const std::vector<meshcore::ChannelKey> k = {
        {0, meshcore::public_channel_secret()},
        {1, meshcore::hashtag_secret(QStringLiteral("#race"))}};
    return k;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    meshcore::StreamDeframer deframer;
    deframer.feed(bytes);
    qsizetype taken = 0;
    for (QByteArray f = deframer.next(); !f.isEmpty(); f = deframer.next()) {
        check(f.size() <= meshcore::MAX_FRAME_SIZE);
        taken += f.size() + 3;
        const meshcore::RadioEvent e = meshcore::decode_radio_frame(f);
        check(!e.type.isEmpty());
    }
    check(taken + deframer.skipped() <= bytes.size());

    // The whole input as one frame, and as a receive-log frame around a packet.
    meshcore::decode_radio_frame(bytes);
    const LogValue payload =
        meshcore::rx_log_payload(meshcore::rx_log_frame(-3.25, -90, bytes), keys(), true);
    check(payload.find(QStringLiteral("snr")) != nullptr);

    if (const auto packet = meshcore::parse_air_packet(bytes))
        check(meshcore::build_air_packet(*packet) == bytes);
    return 0;
}
