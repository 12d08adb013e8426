// Frames of a simulated companion radio, laid out byte for byte as firmware v1.17.1 sends them.
#include "radio_frames.h"

#include "companion_frames.h"
#include "frame_codec.h"

#include <cmath>

namespace sim_radio {
namespace {

// Little-endian order: 0x01020304 is appended as 04 03 02 01.
void put_u32(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// Reads four little-endian bytes starting at `at`. Callers first check that the frame holds at + 4
// bytes.
std::uint32_t u32_at(QByteArrayView frame, qsizetype at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(quint8(frame[at + i])) << (8 * i);
    return v;
}

// `text` in a field of `size` bytes, NUL padded (and cut when longer).
void put_padded(QByteArray& out, QByteArrayView text, qsizetype size)
{
    // For example, "abc" in a field of 5 becomes "abc\0\0". A text longer than the field keeps
    // only its first `size` bytes, with no NUL.
    const qsizetype n = std::min(text.size(), size);
    out.append(text.data(), n);
    out.append(size - n, '\0');
}

QByteArray up_to_nul(QByteArrayView field)
{
    // With no NUL in the field, the whole field is returned.
    const qsizetype nul = field.indexOf('\0');
    return (nul < 0 ? field : field.first(nul)).toByteArray();
}

std::int8_t snr_quarters(double snr)
{
    // SNR is sent in quarter-dB steps, rounded and clamped to a signed byte. For example, 7.3 dB
    // gives 29.2, which rounds to 29, and 40 dB gives 160, which is clamped to 127.
    return std::int8_t(std::clamp(std::lround(snr * 4), -128L, 127L));
}

} // namespace

QByteArray ok_frame()
{
    return QByteArray(1, char(meshcore::reply::OK));
}

QByteArray err_frame(std::uint8_t code)
{
    QByteArray out;
    out.append(char(meshcore::reply::ERR));
    out.append(char(code));
    return out;
}

// The fields add up to 1+1+1+1+4+12+40+20+1+1 = 82 bytes, which is DEVICE_INFO_SIZE.
QByteArray device_info_frame(int max_channels)
{
    QByteArray out;
    out.append(char(meshcore::reply::DEVICE_INFO));
    out.append(char(FIRMWARE_PROTOCOL_CODE));
    out.append(char(100)); // max contacts / 2
    // The channel count is cut to a single byte.
    out.append(char(std::uint8_t(max_channels)));
    put_u32(out, 123456); // BLE PIN
    put_padded(out, "13 Nov 2025", 12);
    put_padded(out, "Vantorel simulated radio", 40);
    put_padded(out, FIRMWARE_VERSION, 20);
    out.append(char(0)); // client repeat off
    out.append(char(0)); // path hashes of 1 byte
    return out;
}

// The fixed part adds up to 58 bytes, which is SELF_INFO_SIZE. The name follows with no padding
// and no NUL, and is at most MAX_NAME_BYTES long.
QByteArray self_info_frame(const SelfInfo& info)
{
    QByteArray out;
    out.append(char(meshcore::reply::SELF_INFO));
    out.append(char(1)); // chat node
    out.append(char(info.tx_power_dbm));
    out.append(char(info.max_tx_power_dbm));
    // The key is padded with NULs, or cut, to exactly 32 bytes.
    put_padded(out, info.public_key, 32);
    put_u32(out, 0);     // latitude
    put_u32(out, 0);     // longitude
    out.append(char(0)); // multi-ACKs
    out.append(char(0)); // advert location policy
    out.append(char(0)); // telemetry modes
    out.append(char(0)); // manual-add-contacts
    put_u32(out, info.frequency_khz);
    put_u32(out, info.bandwidth_hz);
    out.append(char(info.spreading_factor));
    out.append(char(info.coding_rate));
    out.append(cut_utf8(info.name.toUtf8(), MAX_NAME_BYTES));
    return out;
}

// The frame is 1+1+32+16 = 50 bytes, which is CHANNEL_INFO_SIZE.
QByteArray channel_info_frame(int index, QByteArrayView name, QByteArrayView secret)
{
    QByteArray out;
    out.append(char(meshcore::reply::CHANNEL_INFO));
    out.append(char(std::uint8_t(index)));
    put_padded(out, name, 32);
    put_padded(out, secret, 16);
    return out;
}

QByteArray channel_message_frame(const ChannelMessage& m, bool v3)
{
    QByteArray out;
    // The V3 header is the code, the SNR byte and two zero bytes; after that, both layouts share
    // the same fields.
    if (v3) {
        out.append(char(meshcore::reply::CHANNEL_MSG_RECV_V3));
        out.append(char(snr_quarters(m.snr)));
        out.append(2, '\0');
    } else {
        out.append(char(meshcore::reply::CHANNEL_MSG_RECV));
    }
    out.append(char(std::uint8_t(m.slot)));
    out.append(char(m.path_len));
    out.append(char(0)); // plain text
    put_u32(out, m.timestamp);
    // The header takes 8 bytes in the legacy layout and 11 in V3. The text is cut by bytes to
    // whatever room MAX_FRAME_SIZE leaves after it.
    out.append(m.text.first(std::min(m.text.size(), meshcore::MAX_FRAME_SIZE - out.size())));
    return out;
}

QByteArray no_more_messages_frame()
{
    return QByteArray(1, char(meshcore::reply::NO_MORE_MESSAGES));
}

QByteArray msg_waiting_frame()
{
    return QByteArray(1, char(meshcore::push::MSG_WAITING));
}

QByteArray curr_time_frame(std::uint32_t epoch_seconds)
{
    QByteArray out;
    out.append(char(meshcore::reply::CURR_TIME));
    put_u32(out, epoch_seconds);
    return out;
}

// Each known command checks a minimum length, and a frame too short for it breaks out to
// Unsupported carrying its code. An empty frame gives Unsupported with code 0.
AppCommand parse_app_command(QByteArrayView f)
{
    namespace cmd = meshcore::command;
    if (f.isEmpty())
        return Unsupported{};
    const auto code = std::uint8_t(f[0]);
    switch (code) {
    case cmd::DEVICE_QUERY:
        if (f.size() >= 2)
            return DeviceQuery{std::uint8_t(f[1])};
        break;
    case cmd::APP_START:
        // The app name is everything from byte 8 on, and may be empty; bytes 1 to 7 are not read.
        if (f.size() >= 8)
            return AppStart{f.sliced(8).toByteArray()};
        break;
    case cmd::GET_CHANNEL:
        if (f.size() >= 2)
            return GetChannel{quint8(f[1])};
        break;
    case cmd::SET_CHANNEL:
        // A 32-byte secret (66 bytes and more) is refused like a frame cut short.
        if (f.size() >= SET_CHANNEL_SIZE && f.size() < SET_CHANNEL_SIZE + 16)
            return SetChannel{quint8(f[1]), cut_utf8(up_to_nul(f.sliced(2, 32)), MAX_NAME_BYTES),
                              f.sliced(34, 16).toByteArray()};
        break;
    case cmd::SEND_CHANNEL_TXT_MSG:
        if (f.size() >= 7)
            return SendChannelText{std::uint8_t(f[1]), quint8(f[2]), u32_at(f, 3),
                                   f.sliced(7).toByteArray()};
        break;
    case cmd::SYNC_NEXT_MESSAGE:
        // This command and GET_DEVICE_TIME have no length check, so any extra bytes are ignored.
        return SyncNextMessage{};
    case cmd::GET_DEVICE_TIME:
        return GetDeviceTime{};
    case cmd::SET_DEVICE_TIME:
        if (f.size() >= 5)
            return SetDeviceTime{u32_at(f, 1)};
        break;
    case cmd::SET_ADVERT_NAME:
        if (f.size() >= 2)
            return SetAdvertName{cut_utf8(f.sliced(1), MAX_NAME_BYTES)};
        break;
    default:
        break;
    }
    return Unsupported{code};
}

QByteArray cut_utf8(QByteArrayView bytes, qsizetype limit)
{
    if (bytes.size() <= limit)
        return bytes.toByteArray();
    qsizetype cut = limit;
    // Back off over continuation bytes (10xxxxxx) to the start of the split sequence.
    while (cut > 0 && (quint8(bytes[cut]) & 0xc0) == 0x80)
        --cut;
    return bytes.first(cut).toByteArray();
}

} // namespace sim_radio
