// Building command frames and decoding what the radio sends.
#include "companion_frames.h"

#include "failure.h"

using namespace Qt::StringLiterals;

namespace meshcore {
namespace {

// The value is written little-endian: 0x12345678 becomes 78 56 34 12.
void put_u32(QByteArray& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xff));
}

// Bounds-checked little-endian reads of one frame; a read past the end reports false and the
// decoder leaves that field (and the ones after it) out.
class Reader {
public:
    explicit Reader(QByteArrayView f) : f_(f) {}
    // Negative offsets and ranges past the frame's end are rejected before any read.
    bool has(qsizetype at, qsizetype n) const { return at >= 0 && n >= 0 && at + n <= f_.size(); }
    qint64 u8(qsizetype at) const { return quint8(f_[at]); }
    qint64 i8(qsizetype at) const { return qint8(f_[at]); }
    // Little-endian: bytes 0x34 0x12 give 0x1234.
    qint64 u16(qsizetype at) const { return u8(at) | (u8(at + 1) << 8); }
    qint64 u32(qsizetype at) const { return u16(at) | (u16(at + 2) << 16); }
    // The unsigned value is reinterpreted as signed, so 0xFFFFFFFF gives -1.
    qint64 i32(qsizetype at) const { return qint32(quint32(u32(at))); }
    // Text of a fixed field up to its first NUL.
    QString text(qsizetype at, qsizetype n) const
    {
        QByteArrayView v = f_.sliced(at, n);
        const qsizetype nul = v.indexOf('\0');
        // A field with no NUL is used in full.
        return QString::fromUtf8(nul < 0 ? v : v.first(nul));
    }
    // At the frame's end this yields empty text, because the slice has length zero.
    QString rest_text(qsizetype at) const { return text(at, f_.size() - at); }
    QString hex(qsizetype at, qsizetype n) const
    {
        // Hex comes out in lowercase, two characters per byte.
        return QString::fromLatin1(f_.sliced(at, n).toByteArray().toHex());
    }
    qsizetype size() const { return f_.size(); }

private:
    QByteArrayView f_;
};

LogValue device_info(const Reader& r)
{
    LogValue m = LogValue::Map{};
    // Each field is added only when its bytes exist, so a short frame yields a partial map.
    if (!r.has(1, 1))
        return m;
    m.insert(u"fw_ver"_s, r.u8(1));
    if (r.has(2, 2)) {
        // The byte is doubled: 50 becomes 100.
        m.insert(u"max_contacts"_s, r.u8(2) * 2);
        m.insert(u"max_channels"_s, r.u8(3));
    }
    if (r.has(4, 4))
        m.insert(u"ble_pin"_s, r.u32(4));
    if (r.has(8, 12))
        m.insert(u"fw_build"_s, r.text(8, 12));
    if (r.has(20, 40))
        m.insert(u"model"_s, r.text(20, 40));
    if (r.has(60, 20))
        m.insert(u"ver"_s, r.text(60, 20));
    return m;
}

LogValue self_info(const Reader& r)
{
    LogValue m = LogValue::Map{};
    // The fixed fields need bytes 1 to 57; the name after them may be empty.
    if (!r.has(1, 57))
        return m;
    m.insert(u"adv_type"_s, r.u8(1));
    m.insert(u"tx_power"_s, r.i8(2));
    m.insert(u"max_tx_power"_s, r.i8(3));
    m.insert(u"public_key"_s, r.hex(4, 32));
    // Signed integers divided by a million: 47123456 gives 47.123456. Bytes 44 to 47 are not read.
    m.insert(u"adv_lat"_s, double(r.i32(36)) / 1e6);
    m.insert(u"adv_lon"_s, double(r.i32(40)) / 1e6);
    // Divided by 1000: 869525 gives 869.525.
    m.insert(u"radio_freq"_s, double(r.u32(48)) / 1000.0);
    m.insert(u"radio_bw"_s, double(r.u32(52)) / 1000.0);
    m.insert(u"radio_sf"_s, r.u8(56));
    m.insert(u"radio_cr"_s, r.u8(57));
    m.insert(u"name"_s, r.rest_text(58));
    return m;
}

LogValue channel_info(const Reader& r)
{
    LogValue m = LogValue::Map{};
    // The code byte, index, 32-byte name and 16-byte secret make 50 bytes, which has(1, 49)
    // requires.
    if (!r.has(1, 49))
        return m;
    m.insert(u"channel_idx"_s, r.u8(1));
    m.insert(u"channel_name"_s, r.text(2, 32));
    // The secret is given as 32 hex characters, which CompanionClient::get_channel turns back into
    // bytes.
    m.insert(u"channel_secret"_s, r.hex(34, 16));
    return m;
}

// Legacy message frames (0x07, 0x08) and V3 ones (0x10, 0x11) differ only by the SNR block after
// the code: the map gets its type and SNR, and the offset of the fields that follow comes back
// (-1 when the frame is cut inside the SNR block).
qsizetype message_start(const Reader& r, LogValue& m, const QString& type, bool v3)
{
    m.insert(u"type"_s, type);
    if (!v3)
        return 1;
    // Only the first of the three bytes after the code is read, as SNR. The signed byte 0xF6 (-10)
    // gives -2.5.
    if (!r.has(1, 3))
        return -1;
    m.insert(u"SNR"_s, double(r.i8(1)) / 4.0);
    return 4;
}

LogValue channel_message(const Reader& r, bool v3)
{
    LogValue m = LogValue::Map{};
    const qsizetype at = message_start(r, m, u"CHAN"_s, v3);
    // The channel index, path length, text type and 4-byte timestamp fill the 7 fixed bytes before
    // the text.
    if (at < 0 || !r.has(at, 7))
        return m;
    m.insert(u"channel_idx"_s, r.u8(at));
    m.insert(u"path_len"_s, r.u8(at + 1));
    m.insert(u"txt_type"_s, r.u8(at + 2));
    m.insert(u"sender_timestamp"_s, r.u32(at + 3));
    m.insert(u"text"_s, r.rest_text(at + 7));
    return m;
}

LogValue contact_message(const Reader& r, bool v3)
{
    LogValue m = LogValue::Map{};
    const qsizetype at = message_start(r, m, u"PRIV"_s, v3);
    if (at < 0 || !r.has(at, 12))
        return m;
    m.insert(u"pubkey_prefix"_s, r.hex(at, 6));
    m.insert(u"path_len"_s, r.u8(at + 6));
    const qint64 txt_type = r.u8(at + 7);
    m.insert(u"txt_type"_s, txt_type);
    m.insert(u"sender_timestamp"_s, r.u32(at + 8));
    qsizetype text_at = at + 12;
    // Text type 2 puts a 4-byte signature before the text; other types start the text right after
    // the timestamp.
    if (txt_type == 2 && r.has(text_at, 4)) {
        m.insert(u"signature"_s, r.hex(text_at, 4));
        text_at += 4;
    }
    // When the text starts exactly at the frame's end, an empty text is still recorded.
    if (text_at <= r.size())
        m.insert(u"text"_s, r.rest_text(text_at));
    return m;
}

LogValue raw_bytes(QByteArrayView frame)
{
    LogValue m = LogValue::Map{};
    // Everything after the code byte is kept as hex.
    m.insert(u"raw"_s, QString::fromLatin1(frame.sliced(1).toByteArray().toHex()));
    return m;
}

} // namespace

QByteArray device_query_frame(std::uint8_t app_version)
{
    QByteArray out;
    out.append(char(command::DEVICE_QUERY));
    out.append(char(app_version));
    return out;
}

QByteArray app_start_frame(const QString& app_name)
{
    // The frame is the code, 0x01, six zero bytes, and then the UTF-8 app name.
    QByteArray out(8, '\0');
    out[0] = char(command::APP_START);
    out[1] = 0x01;
    out.append(app_name.toUtf8());
    return out;
}

QByteArray get_channel_frame(int index)
{
    QByteArray out;
    out.append(char(command::GET_CHANNEL));
    // Only the low 8 bits of the index are sent: 257 becomes 1.
    out.append(char(quint8(index)));
    return out;
}

QByteArray send_channel_text_frame(int index, std::uint32_t timestamp, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // The limit counts UTF-8 bytes, not characters, so non-ASCII text reaches it sooner. The
    // Failure is caught in CompanionClient::send_channel_text.
    if (utf8.size() > MAX_COMMAND_TEXT)
        throw Failure(
            u"text of %1 bytes does not fit one channel message (at most %2)"_s.arg(utf8.size())
                .arg(MAX_COMMAND_TEXT));
    QByteArray out;
    out.append(char(command::SEND_CHANNEL_TXT_MSG));
    // The payload order is text type, slot index, timestamp, then the text.
    out.append('\0'); // plain text
    out.append(char(quint8(index)));
    put_u32(out, timestamp);
    out.append(utf8);
    return out;
}

QByteArray sync_next_message_frame()
{
    return QByteArray(1, char(command::SYNC_NEXT_MESSAGE));
}

QString event_type_name(std::uint8_t code)
{
    switch (code) {
    case reply::OK:
        return u"OK"_s;
    case reply::ERR:
        return u"ERROR"_s;
    case 2:
        return u"CONTACTS_START"_s;
    case 3:
        return u"CONTACT"_s;
    case 4:
        return u"END_OF_CONTACTS"_s;
    case reply::SELF_INFO:
        return u"SELF_INFO"_s;
    case 6:
        return u"MSG_SENT"_s;
    case reply::CONTACT_MSG_RECV:
    case reply::CONTACT_MSG_RECV_V3:
        return u"CONTACT_MSG_RECV"_s;
    case reply::CHANNEL_MSG_RECV:
    case reply::CHANNEL_MSG_RECV_V3:
        return u"CHANNEL_MSG_RECV"_s;
    case reply::CURR_TIME:
        return u"CURRENT_TIME"_s;
    case reply::NO_MORE_MESSAGES:
        return u"NO_MORE_MESSAGES"_s;
    case 12:
        return u"BATTERY"_s;
    case reply::DEVICE_INFO:
        return u"DEVICE_INFO"_s;
    case reply::DISABLED:
        return u"DISABLED"_s;
    case reply::CHANNEL_INFO:
        return u"CHANNEL_INFO"_s;
    case push::ADVERT:
        return u"ADVERTISEMENT"_s;
    case push::PATH_UPDATED:
        return u"PATH_UPDATE"_s;
    case push::SEND_CONFIRMED:
        return u"ACK"_s;
    case push::MSG_WAITING:
        return u"MESSAGES_WAITING"_s;
    case push::RAW_DATA:
        return u"RAW_DATA"_s;
    case 0x85:
        return u"LOGIN_SUCCESS"_s;
    case 0x86:
        return u"LOGIN_FAILED"_s;
    case 0x87:
        return u"STATUS_RESPONSE"_s;
    case push::LOG_RX_DATA:
        return u"RX_LOG_DATA"_s;
    case 0x89:
        return u"TRACE_DATA"_s;
    case push::NEW_ADVERT:
        return u"NEW_CONTACT"_s;
    default:
        // Unnamed codes print as two lowercase hex digits, for example 0x2a gives "UNKNOWN_0x2a".
        // Named codes with no case in decode_radio_frame still get a raw_bytes payload.
        return u"UNKNOWN_0x%1"_s.arg(code, 2, 16, QLatin1Char('0'));
    }
}

RadioEvent decode_radio_frame(QByteArrayView frame)
{
    RadioEvent ev;
    if (frame.isEmpty()) {
        // An empty frame has no code byte to read, so only the type is set.
        ev.type = u"EMPTY"_s;
        return ev;
    }
    const Reader r(frame);
    ev.code = std::uint8_t(frame[0]);
    ev.type = event_type_name(ev.code);
    switch (ev.code) {
    // These frames carry nothing after the code, so the payload is left as it was.
    case reply::OK:
    case reply::NO_MORE_MESSAGES:
    case reply::DISABLED:
    case push::MSG_WAITING:
        break;
    case reply::ERR: {
        LogValue m = LogValue::Map{};
        if (r.has(1, 1))
            m.insert(u"error_code"_s, r.u8(1));
        ev.payload = std::move(m);
        break;
    }
    case reply::SELF_INFO:
        ev.payload = self_info(r);
        break;
    case reply::DEVICE_INFO:
        ev.payload = device_info(r);
        break;
    case reply::CHANNEL_INFO:
        ev.payload = channel_info(r);
        break;
    case reply::CHANNEL_MSG_RECV:
        ev.payload = channel_message(r, false);
        break;
    case reply::CHANNEL_MSG_RECV_V3:
        ev.payload = channel_message(r, true);
        break;
    case reply::CONTACT_MSG_RECV:
        ev.payload = contact_message(r, false);
        break;
    case reply::CONTACT_MSG_RECV_V3:
        ev.payload = contact_message(r, true);
        break;
    case reply::CURR_TIME: {
        LogValue m = LogValue::Map{};
        if (r.has(1, 4))
            m.insert(u"time"_s, r.u32(1));
        ev.payload = std::move(m);
        break;
    }
    case push::ADVERT:
    case push::PATH_UPDATED: {
        LogValue m = LogValue::Map{};
        if (r.has(1, 32))
            m.insert(u"public_key"_s, r.hex(1, 32));
        ev.payload = std::move(m);
        break;
    }
    case push::SEND_CONFIRMED: {
        LogValue m = LogValue::Map{};
        if (r.has(1, 8)) {
            m.insert(u"code"_s, r.hex(1, 4));
            m.insert(u"round_trip_ms"_s, r.u32(5));
        }
        ev.payload = std::move(m);
        break;
    }
    case push::LOG_RX_DATA: {
        LogValue m = LogValue::Map{};
        if (r.has(1, 2)) {
            // SNR is a signed byte divided by 4, RSSI is a signed byte, and the rest is kept as
            // hex for rx_log_payload to parse.
            m.insert(u"snr"_s, double(r.i8(1)) / 4.0);
            m.insert(u"rssi"_s, r.i8(2));
            // has(1, 2) guarantees at least 3 bytes, so the hex length is never negative.
            m.insert(u"raw_hex"_s, r.hex(3, r.size() - 3));
        }
        ev.payload = std::move(m);
        break;
    }
    default:
        // Every other code, known or not, keeps its bytes as hex under "raw".
        ev.payload = raw_bytes(frame);
        break;
    }
    return ev;
}

} // namespace meshcore
