// Sizes of channel texts on the air.
#include "group_text_size.h"

#include <algorithm>

namespace fieldsim {
namespace {

// Builds the text the radio sends and counts the bytes of its channel packet from fixed field
// sizes. The body plus 5 bytes of timestamp and flags is padded to whole 16-byte blocks. Header,
// path length, one byte per hop, channel hash and MAC are then added around it.
constexpr int HEADER = 1;
constexpr int PATH_LEN = 1;
constexpr int CHANNEL_HASH = 1;
constexpr int MAC = 2;
constexpr int TIMESTAMP_AND_FLAGS = 5;
constexpr int BLOCK = 16;

} // namespace

QByteArray group_text_body(const QString& radio_name, const QString& line)
{
    QByteArray body = radio_name.toUtf8();
    body += ": ";
    body += line.toUtf8();
    if (body.size() > GROUP_TEXT_MAX)
        body.truncate(GROUP_TEXT_MAX);
    return body;
}

int group_text_bytes(qsizetype body_bytes, int path_hops)
{
    const int plain = TIMESTAMP_AND_FLAGS + int(std::min(body_bytes, GROUP_TEXT_MAX));
    // Rounds up to whole cipher blocks: a 20-byte body gives 25 plain bytes and 32 cipher bytes,
    // so with 2 hops the packet is 1+1+2+1+2+32 = 39 bytes.
    const int cipher = (plain + BLOCK - 1) / BLOCK * BLOCK;
    return HEADER + PATH_LEN + path_hops + CHANNEL_HASH + MAC + cipher;
}

int group_text_bytes(const QString& radio_name, const QString& line, int path_hops)
{
    return group_text_bytes(group_text_body(radio_name, line).size(), path_hops);
}

} // namespace fieldsim
