// Frames between the app and a companion radio: the commands we send, and every reply and
// push the radio sends, decoded into a typed event (a name and a payload map).
#pragma once

#include "quoted_form.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace meshcore {

namespace command {
inline constexpr std::uint8_t APP_START = 1, SEND_CHANNEL_TXT_MSG = 3, GET_DEVICE_TIME = 5,
                              SET_DEVICE_TIME = 6, SET_ADVERT_NAME = 8, SYNC_NEXT_MESSAGE = 10,
                              DEVICE_QUERY = 22, GET_CHANNEL = 31, SET_CHANNEL = 32;
}
namespace reply {
inline constexpr std::uint8_t OK = 0, ERR = 1, SELF_INFO = 5, CONTACT_MSG_RECV = 7,
                              CHANNEL_MSG_RECV = 8, CURR_TIME = 9, NO_MORE_MESSAGES = 10,
                              DEVICE_INFO = 13, DISABLED = 15, CONTACT_MSG_RECV_V3 = 16,
                              CHANNEL_MSG_RECV_V3 = 17, CHANNEL_INFO = 18;
}
namespace push {
inline constexpr std::uint8_t ADVERT = 0x80, PATH_UPDATED = 0x81, SEND_CONFIRMED = 0x82,
                              MSG_WAITING = 0x83, RAW_DATA = 0x84, LOG_RX_DATA = 0x88,
                              NEW_ADVERT = 0x8A;
}
// Codes from 0x80 up are pushes the radio sends unasked; below are replies to a command.
inline bool is_push(std::uint8_t code)
{
    return code >= 0x80;
}

// The app protocol version we announce: 3 and up makes the radio send messages with SNR.
inline constexpr std::uint8_t APP_PROTOCOL_VERSION = 3;
// Text of one SEND_CHANNEL_TXT_MSG frame at most (frame limit minus its 7-byte head).
inline constexpr qsizetype MAX_COMMAND_TEXT = 169;

QByteArray device_query_frame(std::uint8_t app_version = APP_PROTOCOL_VERSION);
QByteArray app_start_frame(const QString& app_name);
QByteArray get_channel_frame(int index);
// Plain text (type 0) on a channel slot, stamped with the sender's time in epoch seconds.
// Throws Failure when the UTF-8 text is longer than MAX_COMMAND_TEXT.
QByteArray send_channel_text_frame(int index, std::uint32_t timestamp, const QString& text);
QByteArray sync_next_message_frame();

// One frame from the radio as an event: its code, a type name ("OK", "ERROR", "DEVICE_INFO",
// "SELF_INFO", "CHANNEL_INFO", "CHANNEL_MSG_RECV", "NO_MORE_MESSAGES", "MESSAGES_WAITING",
// "RX_LOG_DATA", ...) and a payload map, or None for frames that carry nothing.
struct RadioEvent {
    std::uint8_t code = 0;
    QString type;
    LogValue payload;
};

// Decodes any frame from the radio. Fields it cannot read (a frame cut short) are left out;
// an unknown code gives "UNKNOWN_0x.." with the frame's bytes. LOG_RX_DATA gets the signal
// fields and the packet's plain fields only; decryption is rx_log_payload's (rx_log.h).
RadioEvent decode_radio_frame(QByteArrayView frame);
// The type name of a code, as decode_radio_frame gives it.
QString event_type_name(std::uint8_t code);

} // namespace meshcore
