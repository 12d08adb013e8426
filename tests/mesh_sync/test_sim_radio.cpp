// The simulated radio itself, through a raw app on its TCP port: command replies, channel texts
// between radios (legacy and V3 frames), repeater echoes and paths, the receive-log size limit,
// the offline queue's cap, link replacement and drops, misbehaving radios, the pseudo-terminal.
#include "air_packet.h"
#include "channel_crypto.h"
#include "companion_frames.h"
#include "failure.h"
#include "frame_codec.h"
#include "sim_air.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <optional>

using namespace Qt::StringLiterals;
using namespace sim_radio;

namespace {

// Upper bound for waits that expect something to happen. Each wait ends as soon as its condition
// holds, so passing tests rarely take this long.
constexpr int DEADLINE_MS = 10000;
// How long a check that something does NOT arrive listens: many airtimes and relay delays of
// the fast air below.
constexpr int QUIET_MS = 400;

// Short airtimes and relay delays keep flood tests fast. A 400 ms quiet wait spans about two
// hundred 2 ms airtimes, or more than twenty relays at the 15 ms maximum.
SimAirOptions fast_air()
{
    SimAirOptions o;
    o.airtime_ms = 2;
    o.relay_delay_min_ms = 5;
    o.relay_delay_max_ms = 15;
    return o;
}

// Only the name is set; every other field keeps its SimRadioSpec default until a test changes it.
SimRadioSpec radio_named(const QString& name)
{
    SimRadioSpec spec;
    spec.name = name;
    return spec;
}

// Each int is narrowed to one char, so {0x12, 39} becomes the two bytes 12 27 in hex.
QByteArray bytes(std::initializer_list<int> list)
{
    QByteArray out;
    for (int b : list)
        out.append(char(b));
    return out;
}

// Little-endian: 1700000000 is 0x6553F100, which gives the bytes 00 F1 53 65.
QByteArray u32_le(std::uint32_t v)
{
    return bytes({int(v & 0xff), int((v >> 8) & 0xff), int((v >> 16) & 0xff), int(v >> 24)});
}

// Inverse of u32_le. The caller must make sure bytes at through at + 3 exist in the frame.
std::uint32_t u32_at(const QByteArray& f, qsizetype at)
{
    return std::uint32_t(quint8(f[at])) | std::uint32_t(quint8(f[at + 1])) << 8 |
           std::uint32_t(quint8(f[at + 2])) << 16 | std::uint32_t(quint8(f[at + 3])) << 24;
}

// The name is padded or cut to 32 bytes (truncate is true). With a 16-byte secret the frame is 1 +
// 1 + 32 + 16 = 50 bytes. answers_commands shows the radio rejects 49 bytes and a 32-byte secret.
QByteArray set_channel(int index, const QByteArray& name, const QByteArray& secret)
{
    return bytes({meshcore::command::SET_CHANNEL, index}) + name.leftJustified(32, '\0', true) +
           secret;
}

// Layout: code, text type, slot, 4-byte little-endian timestamp, then the text with no terminator.
QByteArray channel_text(int index, std::uint32_t timestamp, const QByteArray& text, int type = 0)
{
    return bytes({meshcore::command::SEND_CHANNEL_TXT_MSG, type, index}) + u32_le(timestamp) + text;
}

// A GRP_TXT flood packet as another radio would send it.
QByteArray group_packet(const QByteArray& secret, std::uint32_t timestamp, const QString& text)
{
    // Only the payload is set; the header and path keep their AirPacket defaults.
    meshcore::AirPacket p;
    p.payload = meshcore::encrypt_group_text(secret, {timestamp, 0, text});
    return meshcore::build_air_packet(p);
}

// An app on a radio's TCP port, reading with blocking waits (the radios run on their own thread).
class RawApp {
public:
    // This only starts the connection; connected() blocks until it is up.
    explicit RawApp(quint16 port) { socket_.connectToHost(QHostAddress::LocalHost, port); }

    bool connected() { return socket_.waitForConnected(DEADLINE_MS); }
    // Wraps the frame in a TO_RADIO stream frame. flush pushes the bytes out now, since this class
    // never returns to an event loop.
    void send(const QByteArray& frame)
    {
        socket_.write(meshcore::encode_stream_frame(frame, meshcore::TO_RADIO));
        socket_.flush();
    }
    // The next frame from the radio (pushes included), or nothing within `ms`.
    std::optional<QByteArray> next(int ms = DEADLINE_MS)
    {
        // Complete frames already in the deframer are returned first. Only when none is ready does
        // pump read more, using the time left. Every returned frame is also appended to log_.
        QDeadlineTimer deadline(ms);
        for (;;) {
            if (QByteArray f = deframer_.next(); !f.isEmpty()) {
                log_.append(f);
                return f;
            }
            // Gives up when the deadline has passed or when pump saw no data in the remaining
            // time.
            if (deadline.hasExpired() || !pump(int(deadline.remainingTime())))
                return std::nullopt;
        }
    }
    // The next frame with this code, skipping others (kept in log()).
    std::optional<QByteArray> next_with(std::uint8_t code, int ms = DEADLINE_MS)
    {
        // One deadline covers all skipped frames, so a stream of non-matching frames cannot
        // stretch the wait past ms.
        QDeadlineTimer deadline(ms);
        while (auto f = next(int(deadline.remainingTime())))
            if (std::uint8_t(f->at(0)) == code)
                return f;
        return std::nullopt;
    }
    // Sends a command and returns its reply: the next frame that is not a push.
    std::optional<QByteArray> ask(const QByteArray& frame)
    {
        send(frame);
        QDeadlineTimer deadline(DEADLINE_MS);
        // Pushes that arrive before the reply are skipped but stay in log(). This relies on the
        // radio answering each command with exactly one non-push frame.
        while (auto f = next(int(deadline.remainingTime())))
            if (!meshcore::is_push(std::uint8_t(f->at(0))))
                return f;
        return std::nullopt;
    }
    // True when the radio closes the link within `ms`.
    bool closed_by_radio(int ms = DEADLINE_MS)
    {
        QDeadlineTimer deadline(ms);
        // Keeps reading so the socket notices the remote close. Data read here goes to the
        // deframer and is not returned.
        while (socket_.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired())
            pump(int(deadline.remainingTime()));
        return socket_.state() != QAbstractSocket::ConnectedState;
    }
    const QList<QByteArray>& log() const { return log_; }
    // Bytes the deframer threw away as part of no frame. misbehaving_radios compares this with
    // received() to detect pure noise.
    qsizetype skipped() const { return deframer_.skipped(); }
    qsizetype received() const { return received_; }

private:
    // Waits at least 1 ms, so a negative remainder never reaches waitForReadyRead, where -1 would
    // mean no timeout. Returns false only when nothing arrived.
    bool pump(int ms)
    {
        if (socket_.bytesAvailable() == 0 && !socket_.waitForReadyRead(std::max(ms, 1)))
            return false;
        const QByteArray in = socket_.readAll();
        // Counts raw bytes before deframing, so noise is included.
        received_ += in.size();
        deframer_.feed(in);
        return true;
    }

    QTcpSocket socket_;
    // Accepts only frames travelling in the radio-to-app direction.
    meshcore::StreamDeframer deframer_{meshcore::FROM_RADIO};
    QList<QByteArray> log_;
    qsizetype received_ = 0;
};

// The next frame's code, or -1 for none.
int code_of(const std::optional<QByteArray>& f)
{
    // An empty frame also gives -1, so no caller reads past the end of a frame.
    return f && !f->isEmpty() ? quint8(f->at(0)) : -1;
}

} // namespace

// Each slot ending in _data supplies the rows for the test slot of the same name.
class TestSimRadio : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_commands_data();
    void answers_commands();
    void device_time_moves_forward_only();
    void channel_text_reaches_other_radios_data();
    void channel_text_reaches_other_radios();
    void long_text_is_cut_at_160_bytes();
    void repeater_relays_once_and_echo_reaches_sender_log();
    void receive_log_only_for_packets_that_fit_data();
    void receive_log_only_for_packets_that_fit();
    void offline_queue_keeps_newest_256_in_order();
    void new_connection_replaces_old_and_drop_closes();
    void misbehaving_radios_data();
    void misbehaving_radios();
    void pseudo_terminal_link();
    void radio_sends_text_without_an_app();
    void bad_arguments_fail();
};

void TestSimRadio::answers_commands_data()
{
    // Each row holds a command frame, the bytes its reply must start with, and the reply's full
    // length.
    QTest::addColumn<QByteArray>("command");
    QTest::addColumn<QByteArray>("reply_start");
    QTest::addColumn<int>("reply_size");
    namespace c = meshcore::command;
    // 16 bytes, the secret size the set-channel rows show the radio accepts.
    const QByteArray secret = QByteArray::fromHex("00112233445566778899aabbccddeeff");

    // The fourth reply byte is 40, the slot count. This matches slot 39 being valid and slot 40
    // being past the last.
    QTest::newRow("device query: info with 40 slots")
        << bytes({c::DEVICE_QUERY, 3}) << bytes({0x0d, 13, 100, 40}) << 82;
    // The self-info reply grows with the name: 58 bytes plus 5 for "Alpha", the radio built in
    // answers_commands.
    QTest::newRow("app start: self info with the name")
        << bytes({c::APP_START, 1, 0, 0, 0, 0, 0, 0}) << bytes({0x05, 1, 22, 22}) << 58 + 5;
    // Reply layout: 0x12, slot, 32-byte name, 16-byte secret, for 50 bytes in total.
    QTest::newRow("slot 0 is Public")
        << bytes({c::GET_CHANNEL, 0})
        << bytes({0x12, 0}) + QByteArray("Public").leftJustified(32, '\0') +
               meshcore::public_channel_secret()
        << 50;
    // An empty slot still answers with 50 bytes, its name and secret all zero.
    QTest::newRow("empty slot") << bytes({c::GET_CHANNEL, 39})
                                << bytes({0x12, 39}) + QByteArray(48, '\0') << 50;
    // Errors are two bytes, 0x01 and a code. In these rows a bad or empty slot gives 2, a
    // malformed frame gives 1, and a backwards clock gives 6.
    QTest::newRow("slot past the last") << bytes({c::GET_CHANNEL, 40}) << bytes({0x01, 2}) << 2;
    QTest::newRow("set channel") << set_channel(5, "Ops", secret) << bytes({0x00}) << 1;
    QTest::newRow("set channel past the last")
        << set_channel(40, "Ops", secret) << bytes({0x01, 2}) << 2;
    // chopped(1) leaves 49 bytes, one short of the 50 expected.
    QTest::newRow("set channel 49 bytes")
        << set_channel(5, "Ops", secret).chopped(1) << bytes({0x01, 1}) << 2;
    // A 32-byte secret makes a 66-byte frame, which is also refused as malformed.
    QTest::newRow("set channel with 32-byte secret")
        << set_channel(5, "Ops", secret + secret) << bytes({0x01, 1}) << 2;
    QTest::newRow("text on Public") << channel_text(0, 1700000000, "hi") << bytes({0x00}) << 1;
    QTest::newRow("text of type 1")
        << channel_text(0, 1700000000, "hi", 1) << bytes({0x01, 1}) << 2;
    QTest::newRow("text on an empty slot")
        << channel_text(7, 1700000000, "hi") << bytes({0x01, 2}) << 2;
    QTest::newRow("text past the last slot")
        << channel_text(40, 1700000000, "hi") << bytes({0x01, 2}) << 2;
    // Only 4 bytes: too short to hold the 4-byte timestamp after code, type and slot.
    QTest::newRow("text frame cut short")
        << bytes({c::SEND_CHANNEL_TXT_MSG, 0, 0, 1}) << bytes({0x01, 1}) << 2;
    // 0x0a is the reply when the message queue is empty.
    QTest::newRow("sync with nothing queued")
        << bytes({c::SYNC_NEXT_MESSAGE}) << bytes({0x0a}) << 1;
    // Time 1 is before the radio's current clock, so it is refused with code 6.
    QTest::newRow("clock set backwards")
        << bytes({c::SET_DEVICE_TIME}) + u32_le(1) << bytes({0x01, 6}) << 2;
    QTest::newRow("set time cut short")
        << bytes({c::SET_DEVICE_TIME, 1, 2}) << bytes({0x01, 1}) << 2;
    QTest::newRow("device query cut short") << bytes({c::DEVICE_QUERY}) << bytes({0x01, 1}) << 2;
    QTest::newRow("set advert name")
        << bytes({c::SET_ADVERT_NAME, 'Z', 'e', 'd'}) << bytes({0x00}) << 1;
    QTest::newRow("unknown command") << bytes({0x7f, 1, 2}) << bytes({0x01, 1}) << 2;
    // Command code 4 is not simulated and is answered the same way as an unknown code.
    QTest::newRow("get contacts (not simulated)") << bytes({4}) << bytes({0x01, 1}) << 2;
}

void TestSimRadio::answers_commands()
{
    QFETCH(QByteArray, command);
    QFETCH(QByteArray, reply_start);
    QFETCH(int, reply_size);
    // Each row gets a new air and a new radio, so no state carries over from one row to the next.
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    RawApp app(air.tcp_port(alpha));
    QVERIFY(app.connected());
    const auto reply = app.ask(command);
    QVERIFY(reply);
    QCOMPARE(reply->size(), reply_size);
    // Comparing as hex makes a mismatch print readable bytes.
    QCOMPARE(reply->left(reply_start.size()).toHex(), reply_start.toHex());
    // The frame is recorded as the app sent it.
    const auto frames = air.app_frames(alpha);
    // Exactly one recorded frame: the radio recorded the command once, with the stream framing
    // already removed.
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].bytes, command);
    QCOMPARE(frames[0].code, std::uint8_t(command[0]));
}

void TestSimRadio::device_time_moves_forward_only()
{
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    RawApp app(air.tcp_port(alpha));
    QVERIFY(app.connected());
    // 100000 s ahead of the host clock, so setting it moves the radio's clock forward.
    const std::uint32_t later = std::uint32_t(QDateTime::currentSecsSinceEpoch()) + 100000;
    QCOMPARE(code_of(app.ask(bytes({meshcore::command::SET_DEVICE_TIME}) + u32_le(later))), 0);
    const auto now = app.ask(bytes({meshcore::command::GET_DEVICE_TIME}));
    QCOMPARE(code_of(now), int(meshcore::reply::CURR_TIME));
    // The clock keeps running from the value set. The 60 s bound allows for test delays.
    QVERIFY(u32_at(*now, 1) >= later && u32_at(*now, 1) < later + 60);
    // 10 s before the value just set counts as backwards and is refused, even though it is still
    // ahead of the host clock.
    QCOMPARE(code_of(app.ask(bytes({meshcore::command::SET_DEVICE_TIME}) + u32_le(later - 10))),
             int(meshcore::reply::ERR));
}

void TestSimRadio::channel_text_reaches_other_radios_data()
{
    // The version sent in DEVICE_QUERY selects the frame format that SYNC_NEXT_MESSAGE later
    // returns.
    QTest::addColumn<int>("app_version");
    QTest::addColumn<bool>("v3");
    QTest::newRow("app version 1: legacy frame") << 1 << false;
    QTest::newRow("app version 3: V3 frame with SNR") << 3 << true;
}

// Alpha sends on its slot 1; Bravo holds the same secret in slot 3 and hears it.
void TestSimRadio::channel_text_reaches_other_radios()
{
    QFETCH(int, app_version);
    QFETCH(bool, v3);
    // Both radios hold the same derived secret in different slots. Receiving therefore matches on
    // the secret, not on the slot number.
    const QByteArray secret = meshcore::hashtag_secret(u"#ops"_s);
    SimAir air(fast_air());
    SimRadioSpec a = radio_named(u"Alpha"_s);
    a.channels[1] = {u"#ops"_s, secret};
    SimRadioSpec b = radio_named(u"Bravo"_s);
    b.channels[3] = {u"#ops"_s, secret};
    const int alpha = air.add_radio(a);
    const int bravo = air.add_radio(b);
    // Sets the SNR and RSSI that Bravo reports for packets heard from Alpha, as the log checks
    // below show.
    air.set_signal(bravo, alpha, 5.25, -70);

    RawApp app_b(air.tcp_port(bravo));
    QVERIFY(app_b.connected());
    // Only Bravo's app announces a version; it governs the frame Bravo's SYNC_NEXT_MESSAGE
    // returns.
    QCOMPARE(code_of(app_b.ask(bytes({meshcore::command::DEVICE_QUERY, app_version}))), 0x0d);
    RawApp app_a(air.tcp_port(alpha));
    QVERIFY(app_a.connected());
    // The check mark is non-ASCII, so the test also shows that UTF-8 text passes through intact.
    const QString text = u"bib 42 in \u2713"_s;
    QCOMPARE(code_of(app_a.ask(channel_text(1, 1700000123, text.toUtf8()))), 0);

    // The receive log comes first, then MSG_WAITING.
    const auto log = app_b.next();
    QCOMPARE(code_of(log), int(meshcore::push::LOG_RX_DATA));
    // SNR is sent in quarter decibels: 5.25 × 4 = 21.
    QCOMPARE(qint8(log->at(1)), qint8(21)); // 5.25 dB x 4
    QCOMPARE(qint8(log->at(2)), qint8(-70));
    // After the code, SNR and RSSI bytes, the rest of the push is the raw air packet.
    const QByteArray raw = log->mid(3);
    QCOMPARE(code_of(app_b.next()), int(meshcore::push::MSG_WAITING));

    const auto air_packets = air.air_packets();
    QCOMPARE(air_packets.size(), 1);
    QCOMPARE(air_packets[0].sender, alpha);
    QCOMPARE(air_packets[0].sender_name, u"Alpha"_s);
    QCOMPARE(air_packets[0].raw, raw);
    const auto packet = meshcore::parse_air_packet(raw);
    QVERIFY(packet);
    // The second raw byte is the path length, 0 for a packet nobody relayed.
    QCOMPARE(raw.left(2).toHex(), QByteArray("1500"));
    const auto plain = meshcore::decrypt_group_text(secret, packet->payload);
    QVERIFY(plain);
    // The sender's name and ": " are added inside the encrypted text, not sent as separate fields.
    QCOMPARE(plain->text, u"Alpha: "_s + text);
    QCOMPARE(plain->timestamp, 1700000123u);
    const auto sent = air.sent_texts(alpha);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].slot, 1);
    QCOMPARE(sent[0].timestamp, 1700000123u);
    QCOMPARE(sent[0].text, text);

    const auto message = app_b.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}));
    QVERIFY(message);
    const QByteArray body = (u"Alpha: "_s + text).toUtf8();
    // The V3 frame carries the SNR byte (21) and Bravo's slot 3. The legacy frame carries slot 3
    // first, then path length and type, with the timestamp at offset 4 and the text at 8. Other
    // tests read these offsets.
    if (v3)
        QCOMPARE(message->toHex(),
                 (bytes({0x11, 21, 0, 0, 3, 0, 0}) + u32_le(1700000123) + body).toHex());
    else
        QCOMPARE(message->toHex(), (bytes({0x08, 3, 0, 0}) + u32_le(1700000123) + body).toHex());
    // The queue held exactly one message.
    QCOMPARE(code_of(app_b.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}))), 0x0a);
    // The sender logs nothing of its own packet and queues nothing.
    QCOMPARE(code_of(app_a.next(QUIET_MS)), -1);
}

void TestSimRadio::long_text_is_cut_at_160_bytes()
{
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    const int bravo = air.add_radio(radio_named(u"Bravo"_s));
    RawApp app_a(air.tcp_port(alpha));
    QVERIFY(app_a.connected());
    // 169 bytes, the most a command frame holds.
    const QByteArray text = QByteArray(160, 'x') + "\u00e9\u00e9\u00e9\u00e9" + "y";
    QCOMPARE(text.size(), 169);
    // The radio accepts the long text even though less than this is transmitted.
    QCOMPARE(code_of(app_a.ask(channel_text(0, 1700000000, text))), 0);
    // Bravo's app connects only after the send, so the message waits in Bravo's queue. That is why
    // the test polls queued_messages instead of waiting for a push.
    RawApp app_b(air.tcp_port(bravo));
    QVERIFY(app_b.connected());
    QVERIFY(air.wait_for([&] { return air.link(bravo).queued_messages == 1; }, DEADLINE_MS));
    const auto message = app_b.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}));
    QCOMPARE(code_of(message), 0x08);
    // The 160-byte limit covers the "Alpha: " prefix too: 7 + 153 = 160. The cut lands inside the
    // 'x' run, so the é bytes and 'y' are lost whole.
    QCOMPARE(message->mid(8), QByteArray("Alpha: ") + QByteArray(153, 'x'));
}

// Alpha and Charlie are out of each other's reach; two repeaters hear everyone.
void TestSimRadio::repeater_relays_once_and_echo_reaches_sender_log()
{
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    const int charlie = air.add_radio(radio_named(u"Charlie"_s));
    const int r1 = air.add_repeater(u"R1"_s);
    const int r2 = air.add_repeater(u"R2"_s);
    // Alpha and Charlie cannot hear each other, so Charlie can only get the text through a
    // repeater.
    air.set_link(alpha, charlie, false);
    RawApp app_a(air.tcp_port(alpha));
    RawApp app_c(air.tcp_port(charlie));
    QVERIFY(app_a.connected());
    QVERIFY(app_c.connected());
    QCOMPARE(code_of(app_a.ask(channel_text(0, 1700000000, "hello"))), 0);

    // The original and one relay from each repeater; each repeater drops the other's copy.
    QVERIFY(air.wait_for([&] { return air.air_packets().size() >= 3; }, DEADLINE_MS));
    QTest::qSleep(QUIET_MS);
    const auto packets = air.air_packets();
    QCOMPARE(packets.size(), 3);
    QCOMPARE(packets[0].sender, alpha);
    // Relay order follows the random relay delays, so the senders are sorted before comparing.
    QList<int> relayers{packets[1].sender, packets[2].sender};
    std::sort(relayers.begin(), relayers.end());
    QCOMPARE(relayers, (QList<int>{r1, r2}));
    for (int i = 1; i < 3; ++i) {
        const auto p = meshcore::parse_air_packet(packets[i].raw);
        QVERIFY(p);
        // Each relay adds one path byte, the first byte of the relayer's public key. A path length
        // of 1 shows neither repeater relayed the other's relay.
        QCOMPARE(p->path_len_byte(), std::uint8_t(1));
        QCOMPARE(p->path, air.public_key(packets[i].sender).left(1));
        QCOMPARE(p->payload, meshcore::parse_air_packet(packets[0].raw)->payload);
    }

    // Alpha's app sees both echoes in its receive log, and no message.
    for (int i = 0; i < 2; ++i) {
        const auto echo = app_a.next();
        QCOMPARE(code_of(echo), int(meshcore::push::LOG_RX_DATA));
        // Raw bytes start at offset 3 of the push, so offset 4 is raw byte 1, the path length.
        QCOMPARE(quint8(echo->at(4)), quint8(1)); // path_len of the raw packet
    }
    // No third log arrives, because Alpha does not log its own original.
    QCOMPARE(code_of(app_a.next(QUIET_MS)), -1);
    // Echoes of Alpha's own text are logged but never queued as messages.
    QCOMPARE(code_of(app_a.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}))), 0x0a);

    // Charlie gets the text once, one hop away.
    const auto message = app_c.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}));
    QCOMPARE(code_of(message), 0x08);
    // Offset 2 of the legacy frame is the path length: one hop. Charlie heard both relays but
    // queued the text once.
    QCOMPARE(quint8(message->at(2)), quint8(1));
    QCOMPARE(message->mid(8), QByteArray("Alpha: hello"));
    QCOMPARE(code_of(app_c.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}))), 0x0a);
}

void TestSimRadio::receive_log_only_for_packets_that_fit_data()
{
    QTest::addColumn<int>("raw_size");
    QTest::addColumn<bool>("logged");
    // 173 bytes is the largest raw packet still logged; at 174 the log push is left out. A 2-byte
    // packet, header and zero path length only, is still logged.
    QTest::newRow("173 bytes") << 173 << true;
    QTest::newRow("174 bytes") << 174 << false;
    QTest::newRow("2 bytes") << 2 << true;
}

void TestSimRadio::receive_log_only_for_packets_that_fit()
{
    QFETCH(int, raw_size);
    QFETCH(bool, logged);
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    const int other = air.add_repeater(u"Other"_s);
    RawApp app(air.tcp_port(alpha));
    QVERIFY(app.connected());
    QCOMPARE(code_of(app.ask(bytes({meshcore::command::DEVICE_QUERY, 3}))), 0x0d);
    // A direct packet (the repeater would not relay it) of that size, then a short marker.
    const QByteArray big = bytes({0x0a, 0}) + QByteArray(raw_size - 2, '\x5a');
    const QByteArray marker = bytes({0x0a, 0, 1, 2, 3});
    // The marker is sent right after big, so once the marker's log arrives the test knows whether
    // big was logged, without a quiet wait.
    air.transmit_raw(other, big);
    air.transmit_raw(other, marker);
    QList<QByteArray> raws;
    while (raws.isEmpty() || raws.last() != marker) {
        const auto f = app.next_with(meshcore::push::LOG_RX_DATA);
        QVERIFY(f);
        // Strips the code, SNR and RSSI bytes, leaving the raw packet.
        raws.append(f->mid(3));
    }
    QCOMPARE(raws.contains(big), logged);
}

void TestSimRadio::offline_queue_keeps_newest_256_in_order()
{
    SimAirOptions options = fast_air();
    // Zero airtime lets all 258 packets pass quickly. A send queue limit of 400 is above 258, and
    // the test checks that all of them reach the air.
    options.airtime_ms = 0;
    options.send_queue_limit = 400;
    SimAir air(options);
    const int bravo = air.add_radio(radio_named(u"Bravo"_s));
    const int other = air.add_repeater(u"Other"_s);
    // 258 = 256 + 2, so the two oldest messages must be dropped.
    const int total = 258;
    for (int i = 0; i < total; ++i)
        air.transmit_raw(other, group_packet(meshcore::public_channel_secret(),
                                             1700000000 + std::uint32_t(i), u"X: n%1"_s.arg(i)));
    QVERIFY(air.wait_for([&] { return air.air_packets().size() == total; }, DEADLINE_MS));
    // No app is connected, so messages pile up in Bravo's queue, which stops at 256.
    QVERIFY(air.wait_for([&] { return air.link(bravo).queued_messages == 256; }, DEADLINE_MS));
    QTest::qSleep(50); // the last airtime is over: nothing else arrives
    QCOMPARE(air.link(bravo).queued_messages, 256);

    RawApp app(air.tcp_port(bravo));
    QVERIFY(app.connected());
    // Starts at i = 2: n0 and n1 were dropped, and the rest come out oldest first.
    for (int i = total - 256; i < total; ++i) {
        const auto m = app.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}));
        QCOMPARE(code_of(m), 0x08);
        QCOMPARE(m->mid(8), u"X: n%1"_s.arg(i).toUtf8());
        // No DEVICE_QUERY was sent, so replies use the legacy frame, with the timestamp at offset
        // 4.
        QCOMPARE(u32_at(*m, 4), 1700000000u + std::uint32_t(i));
    }
    QCOMPARE(code_of(app.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}))), 0x0a);
    // Each sync removed one message, leaving the queue empty.
    QCOMPARE(air.link(bravo).queued_messages, 0);
}

void TestSimRadio::new_connection_replaces_old_and_drop_closes()
{
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    RawApp first(air.tcp_port(alpha));
    QVERIFY(first.connected());
    QCOMPARE(code_of(first.ask(bytes({meshcore::command::DEVICE_QUERY, 3}))), 0x0d);
    RawApp second(air.tcp_port(alpha));
    QVERIFY(second.connected());
    // The radio keeps one app link at a time: the second connection closes the first.
    QVERIFY(first.closed_by_radio());
    QCOMPARE(code_of(second.ask(bytes({meshcore::command::DEVICE_QUERY, 3}))), 0x0d);
    // Counts every link accepted so far, not just the open one.
    QCOMPARE(air.link(alpha).connections, 2);
    QVERIFY(air.link(alpha).app_connected);

    air.drop_link(alpha);
    QVERIFY(second.closed_by_radio());
    // app_connected clears a little after the socket closes, hence the wait.
    QVERIFY(air.wait_for([&] { return !air.link(alpha).app_connected; }, DEADLINE_MS));
    RawApp third(air.tcp_port(alpha));
    QVERIFY(third.connected());
    // After a drop the radio still accepts a new link and answers on it.
    QCOMPARE(code_of(third.ask(bytes({meshcore::command::GET_CHANNEL, 0}))), 0x12);
}

void TestSimRadio::misbehaving_radios_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("frames");
    QTest::addColumn<int>("answered"); // replies before the radio stops answering
    QTest::addColumn<bool>("closes");  // the radio closes the link
    QTest::addColumn<bool>("noise");   // bytes arrive that hold no frame
    using K = Behaviour::Kind;
    // A silent radio records the frames (checked below) but answers none of them.
    QTest::newRow("silent") << int(K::silent) << 0 << 0 << false << false;
    // A garbage radio sends bytes that hold no frame, so nothing is answered and every byte is
    // skipped.
    QTest::newRow("garbage") << int(K::garbage) << 0 << 0 << false << true;
    // Answers two of the three queries and then closes the link.
    QTest::newRow("drop after 2 frames") << int(K::drop_after_frames) << 2 << 2 << true << false;
    // With a count of 0 the link closes before any reply.
    QTest::newRow("drop at once") << int(K::drop_after_frames) << 0 << 0 << true << false;
}

void TestSimRadio::misbehaving_radios()
{
    QFETCH(int, kind);
    QFETCH(int, frames);
    QFETCH(int, answered);
    QFETCH(bool, closes);
    QFETCH(bool, noise);
    SimAir air(fast_air());
    SimRadioSpec spec = radio_named(u"Alpha"_s);
    spec.behaviour = {Behaviour::Kind(kind), frames};
    const int alpha = air.add_radio(spec);
    RawApp app(air.tcp_port(alpha));
    QVERIFY(app.connected());
    // All three commands are sent without waiting, so the reply count shows how many the radio
    // answered before it stopped.
    for (int i = 0; i < 3; ++i)
        app.send(bytes({meshcore::command::GET_CHANNEL, i}));
    int replies = 0;
    // Counts frames until QUIET_MS passes with nothing new.
    while (app.next(QUIET_MS))
        ++replies;
    QCOMPARE(replies, answered);
    QCOMPARE(app.closed_by_radio(QUIET_MS), closes);
    // Noise means at least one byte arrived and every byte was skipped. Requiring received() > 0
    // keeps a silent radio from passing this trivially.
    QCOMPARE(app.received() > 0 && app.skipped() == app.received(), noise);
    if (!closes)
        QVERIFY(air.wait_for([&] { return air.app_frames(alpha).size() == 3; }, DEADLINE_MS));
}

void TestSimRadio::pseudo_terminal_link()
{
    SimAir air(fast_air());
    SimRadioSpec spec = radio_named(u"Alpha"_s);
    spec.pty = true;
    const int alpha = air.add_radio(spec);
    const QString path = air.pty_path(alpha);
    // The radio exposes the slave side of a pseudo-terminal.
    QVERIFY(path.startsWith(u"/dev/pts/"_s));

    // The serial side as a program opens it: raw bytes, one '<' frame out, one '>' frame back.
    const auto exchange = [](int fd) -> QByteArray {
        const QByteArray query =
            meshcore::encode_stream_frame(bytes({meshcore::command::DEVICE_QUERY, 3}));
        // A short write counts as failure. The empty result makes code_of give -1.
        if (::write(fd, query.constData(), size_t(query.size())) != query.size())
            return {};
        meshcore::StreamDeframer deframer;
        QDeadlineTimer deadline(DEADLINE_MS);
        while (!deadline.hasExpired()) {
            pollfd p{fd, POLLIN, 0};
            // Polls in 100 ms steps until the deadline; timeouts and poll errors simply loop
            // again.
            if (::poll(&p, 1, 100) <= 0)
                continue;
            char buffer[256];
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // End of file or a read error means the other side is gone.
            if (n <= 0)
                return {};
            deframer.feed(QByteArrayView(buffer, n));
            // Returns the first complete frame. A partial frame waits for more reads.
            if (QByteArray f = deframer.next(); !f.isEmpty())
                return f;
        }
        return {};
    };
    const auto open_raw = [](const QString& p) {
        // O_NOCTTY keeps the terminal from becoming the test process's controlling terminal.
        const int fd = ::open(p.toLocal8Bit().constData(), O_RDWR | O_NOCTTY);
        termios mode{};
        if (fd >= 0 && tcgetattr(fd, &mode) == 0) {
            // Raw mode turns off echo and line processing, so frame bytes pass unchanged. If
            // tcgetattr fails, the fd is returned as it is.
            cfmakeraw(&mode);
            tcsetattr(fd, TCSANOW, &mode);
        }
        return fd;
    };

    int fd = open_raw(path);
    QVERIFY(fd >= 0);
    QCOMPARE(code_of(exchange(fd)), 0x0d);
    QVERIFY(air.link(alpha).app_connected);
    ::close(fd);
    // Closing the terminal ends the app link as the radio sees it.
    QVERIFY(air.wait_for([&] { return !air.link(alpha).app_connected; }, DEADLINE_MS));

    // Opened again: the radio answers again.
    fd = open_raw(path);
    QVERIFY(fd >= 0);
    QCOMPARE(code_of(exchange(fd)), 0x0d);
    // Reopening the same path counts as a second connection.
    QCOMPARE(air.link(alpha).connections, 2);

    // Pulled: the open port hangs up, and the radio comes back under a new path.
    air.drop_link(alpha);
    pollfd p{fd, POLLIN, 0};
    // The drop shows up on the open descriptor as POLLHUP.
    QVERIFY(::poll(&p, 1, DEADLINE_MS) == 1 && (p.revents & POLLHUP));
    ::close(fd);
    const QString again = air.pty_path(alpha);
    QVERIFY(again.startsWith(u"/dev/pts/"_s));
    // The fresh path is opened, not the old one.
    fd = open_raw(again);
    QVERIFY(fd >= 0);
    QCOMPARE(code_of(exchange(fd)), 0x0d);
    ::close(fd);
}

void TestSimRadio::radio_sends_text_without_an_app()
{
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    const int bravo = air.add_radio(radio_named(u"Bravo"_s));
    RawApp app(air.tcp_port(alpha));
    QVERIFY(app.connected());
    // Version 1 makes SYNC_NEXT_MESSAGE return the legacy 0x08 frame, whose offsets the checks
    // below read.
    QCOMPARE(code_of(app.ask(bytes({meshcore::command::DEVICE_QUERY, 1}))), 0x0d);
    // Bravo transmits on slot 0 even though no app is connected to it.
    air.send_text(bravo, 0, 1700000321, u"v1|line"_s);
    // Skips the receive-log push that comes before MSG_WAITING.
    QVERIFY(app.next_with(meshcore::push::MSG_WAITING));
    const auto m = app.ask(bytes({meshcore::command::SYNC_NEXT_MESSAGE}));
    QCOMPARE(code_of(m), 0x08);
    QCOMPARE(m->mid(8), QByteArray("Bravo: v1|line"));
    QCOMPARE(u32_at(*m, 4), 1700000321u);
    // Texts sent this way are recorded in sent_texts like texts sent from an app.
    QCOMPARE(air.sent_texts(bravo).size(), 1);
}

void TestSimRadio::bad_arguments_fail()
{
    SimAir air(fast_air());
    const int alpha = air.add_radio(radio_named(u"Alpha"_s));
    const int rep = air.add_repeater(u"R"_s);
    // 7 names no radio in this air, which holds only two.
    QVERIFY_THROWS_EXCEPTION(Failure, air.set_hears(alpha, 7, false));
    // A repeater has no app link to drop.
    QVERIFY_THROWS_EXCEPTION(Failure, air.drop_link(rep));
    // Alpha's slot 3 holds no channel.
    QVERIFY_THROWS_EXCEPTION(Failure, air.send_text(alpha, 3, 1, u"empty slot"_s));
    QVERIFY_THROWS_EXCEPTION(Failure, air.send_text(alpha, 40, 1, u"no such slot"_s));
    SimRadioSpec bad = radio_named(u"Bad"_s);
    // Slot 40 is past the last of the 40 slots.
    bad.channels[40] = {u"x"_s, QByteArray(16, '\1')};
    QVERIFY_THROWS_EXCEPTION(Failure, air.add_radio(bad));
    // Replaces the whole channel map. The 15-byte secret is refused, one short of the 16 bytes
    // accepted elsewhere.
    bad.channels = {{2, {u"x"_s, QByteArray(15, '\1')}}};
    QVERIFY_THROWS_EXCEPTION(Failure, air.add_radio(bad));
}

QTEST_GUILESS_MAIN(TestSimRadio)
#include "test_sim_radio.moc"
