// The radio's side of the companion protocol: the frames a MeshCore companion (firmware v1.17.1)
// sends to its app, and the app's commands as the radio reads them.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <variant>

namespace sim_radio {

inline constexpr int DEFAULT_MAX_CHANNELS = 40;
inline constexpr std::uint8_t FIRMWARE_PROTOCOL_CODE = 13;
inline constexpr char FIRMWARE_VERSION[] = "v1.17.1";
inline constexpr qsizetype DEVICE_INFO_SIZE = 82;
inline constexpr qsizetype SELF_INFO_SIZE = 58; // without the node name
inline constexpr qsizetype CHANNEL_INFO_SIZE = 50;
inline constexpr qsizetype SET_CHANNEL_SIZE = 50;
inline constexpr qsizetype MAX_NAME_BYTES = 31; // node and channel names
// "<name>: <text>" in a channel packet; the radio cuts longer texts.
inline constexpr qsizetype MAX_GROUP_TEXT = 160;

namespace err {
inline constexpr std::uint8_t UNSUPPORTED_CMD = 1, NOT_FOUND = 2, TABLE_FULL = 3, BAD_STATE = 4,
                              FILE_IO_ERROR = 5, ILLEGAL_ARG = 6;
}

QByteArray ok_frame();
QByteArray err_frame(std::uint8_t code);
QByteArray device_info_frame(int max_channels);

struct SelfInfo {
    QByteArray public_key; // 32 bytes
    QString name;          // UTF-8, cut at MAX_NAME_BYTES
    std::int8_t tx_power_dbm = 22;
    std::int8_t max_tx_power_dbm = 22;
    std::uint32_t frequency_khz = 869525;
    std::uint32_t bandwidth_hz = 250000;
    std::uint8_t spreading_factor = 11;
    std::uint8_t coding_rate = 5;
};
QByteArray self_info_frame(const SelfInfo& info);

// `name` as stored bytes (no NUL); an empty slot has an empty name and 16 zero bytes.
QByteArray channel_info_frame(int index, QByteArrayView name, QByteArrayView secret);

// One received channel message as the radio queues it for SYNC_NEXT_MESSAGE.
struct ChannelMessage {
    int slot = 0;                // the receiver's slot for the channel
    std::uint8_t path_len = 0;   // the packet's encoded path-length byte, 0xFF when direct
    std::uint32_t timestamp = 0; // the sender's timestamp
    QByteArray text;             // "<sender>: <text>"; cut so the frame stays within the limit
    double snr = 0;              // dB, only in the V3 frame
};
// CHANNEL_MSG_RECV_V3 (0x11) for apps that announced version 3 or later, else the legacy 0x08.
QByteArray channel_message_frame(const ChannelMessage& message, bool v3);
QByteArray no_more_messages_frame();
QByteArray msg_waiting_frame();
QByteArray curr_time_frame(std::uint32_t epoch_seconds);

// The app's commands the radio understands, read from one frame.
struct DeviceQuery {
    std::uint8_t app_version = 0;
};
struct AppStart {
    QByteArray app_name;
};
struct GetChannel {
    int index = 0;
};
struct SetChannel {
    int index = 0;
    QByteArray name; // up to the first NUL, at most MAX_NAME_BYTES
    QByteArray secret;
};
struct SendChannelText {
    std::uint8_t text_type = 0;
    int index = 0;
    std::uint32_t timestamp = 0;
    QByteArray text;
};
struct SyncNextMessage {};
struct GetDeviceTime {};
struct SetDeviceTime {
    std::uint32_t epoch_seconds = 0;
};
struct SetAdvertName {
    QByteArray name; // at most MAX_NAME_BYTES
};
// An unknown command, or a known one whose frame is too short (or, for SET_CHANNEL, too long).
struct Unsupported {
    std::uint8_t code = 0;
};
using AppCommand =
    std::variant<DeviceQuery, AppStart, GetChannel, SetChannel, SendChannelText, SyncNextMessage,
                 GetDeviceTime, SetDeviceTime, SetAdvertName, Unsupported>;

AppCommand parse_app_command(QByteArrayView frame);

// `bytes` cut to at most `limit` bytes without splitting a UTF-8 sequence.
QByteArray cut_utf8(QByteArrayView bytes, qsizetype limit);

} // namespace sim_radio
