// The radio protocol's pure layer: stream framing, channel crypto against published vectors,
// packets, frames from the radio (also cut short), the receive-log payload.
#include "air_packet.h"
#include "channel_crypto.h"
#include "companion_frames.h"
#include "frame_codec.h"
#include "rx_log.h"

#include "failure.h"

#include <QTest>

using namespace Qt::StringLiterals;
using namespace meshcore;

namespace {

// Packets captured from a real mesh (A) and built with the Public key (B).
const QByteArray VECTOR_A = QByteArray::fromHex(
    "150011C3C1354D619BAE9590E4D177DB7EEAF982F5BDCF78005D75157D9535FA90178F785D");
// VECTOR_B is the packet that encrypt_group_text plus build_air_packet must reproduce byte for
// byte. It is also the base packet that path_and_hash_size and transport_codes_round_trip change
// and rebuild.
const QByteArray VECTOR_B = QByteArray::fromHex(
    "15001115aa142d6354877a2994275319d793c10694015ea49774464a0b985dd977ebdf04e6");

// Makes one char per integer. Values from 128 to 255 wrap into negative chars that hold the same
// byte, so rows can be written as plain numbers like {'>', 200, 1}.
QByteArray frame_of(std::initializer_list<int> bytes)
{
    QByteArray out;
    for (int b : bytes)
        out.append(char(b));
    return out;
}

} // namespace

class TestMeshcoreProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row gives a buffer, the status decode_stream_frame must report, how many leading bytes
    // it says to drop, and the body it returns. A frame is '>' followed by two length bytes and
    // then the body, so {'>', 2, 0, 0x0a, 0x0b} consumes 5 bytes and yields the 2-byte body.
    void stream_decode_data()
    {
        QTest::addColumn<QByteArray>("buffer");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("consumed");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("whole") << frame_of({'>', 2, 0, 0x0a, 0x0b}) << int(FrameStatus::complete)
                               << 5 << frame_of({0x0a, 0x0b});
        // Only the first frame is taken. The trailing '>' 1 stays in the buffer for the next call,
        // so consumed is 4 rather than 6.
        QTest::newRow("with a second behind") << frame_of({'>', 1, 0, 0x00, '>', 1})
                                              << int(FrameStatus::complete) << 4 << frame_of({0});
        // An incomplete frame consumes nothing, so the caller can append more bytes and decode
        // again from the same start marker.
        QTest::newRow("header only")
            << frame_of({'>', 3}) << int(FrameStatus::incomplete) << 0 << QByteArray();
        QTest::newRow("body short")
            << frame_of({'>', 3, 0, 1, 2}) << int(FrameStatus::incomplete) << 0 << QByteArray();
        // Bytes ahead of the start marker are reported as bad and dropped up to the '>' (3 here),
        // which leaves the frame at the front for the next call.
        QTest::newRow("garbage before start")
            << frame_of({1, 2, 3, '>', 1, 0, 9}) << int(FrameStatus::bad) << 3 << QByteArray();
        QTest::newRow("only garbage")
            << frame_of({1, 2, 3}) << int(FrameStatus::bad) << 3 << QByteArray();
        // A zero or oversized length drops only the start marker. A '>' inside what looked like a
        // header is then tried as a new start on the next call.
        QTest::newRow("zero length")
            << frame_of({'>', 0, 0, '>'}) << int(FrameStatus::bad) << 1 << QByteArray();
        QTest::newRow("length 177")
            << frame_of({'>', 177, 0}) << int(FrameStatus::bad) << 1 << QByteArray();
        // A frame marked '<' (app to radio) is skipped whole, so all 4 bytes count as consumed.
        QTest::newRow("app direction")
            << frame_of({'<', 1, 0, 5}) << int(FrameStatus::bad) << 4 << QByteArray();
    }
    void stream_decode()
    {
        QFETCH(QByteArray, buffer);
        QFETCH(int, status);
        QFETCH(int, consumed);
        QFETCH(QByteArray, frame);
        const FrameDecode d = decode_stream_frame(buffer);
        QCOMPARE(int(d.status), status);
        QCOMPARE(d.consumed, consumed);
        QCOMPARE(d.frame, frame);
    }

    // A deframer fed byte by byte through noise finds every frame, in order.
    void deframer_resyncs()
    {
        // Noise before the real frames: a stray byte, a zero-length header, and a lone 0x3e, which
        // is '>' again. The deframer has to resync more than once before it reaches the first good
        // frame.
        QByteArray stream = frame_of({0xff, '>', 0, 0, 0x3e});
        stream += encode_stream_frame(frame_of({0x0d, 1, 2}), FROM_RADIO);
        // This header's length is beyond the limit, and the max-size frame behind it must still be
        // found.
        stream += frame_of({'>', 200, 1});
        stream += encode_stream_frame(QByteArray(MAX_FRAME_SIZE, 'x'), FROM_RADIO);
        StreamDeframer d;
        QList<QByteArray> frames;
        // Feeding one byte at a time forces frames to be buffered across feeds. After every byte,
        // next() is drained until it returns an empty array.
        for (char c : std::as_const(stream)) {
            d.feed(QByteArrayView(&c, 1));
            for (QByteArray f = d.next(); !f.isEmpty(); f = d.next())
                frames.append(f);
        }
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[0], frame_of({0x0d, 1, 2}));
        QCOMPARE(frames[1], QByteArray(MAX_FRAME_SIZE, 'x'));
        // skipped() counts the bytes dropped while resyncing, so the noise and bad headers must
        // leave it above zero.
        QVERIFY(d.skipped() > 0);
    }

    void encode_rejects_bad_sizes()
    {
        // Empty and oversized bodies throw Failure instead of producing a frame that
        // decode_stream_frame would reject.
        QVERIFY_THROWS_EXCEPTION(Failure, encode_stream_frame(QByteArray()));
        QVERIFY_THROWS_EXCEPTION(Failure, encode_stream_frame(QByteArray(MAX_FRAME_SIZE + 1, 'x')));
        // With no direction given, the app's '<' marker is used, and the length 2 is written low
        // byte first as 2, 0.
        QCOMPARE(encode_stream_frame(frame_of({0x16, 3})), frame_of({'<', 2, 0, 0x16, 3}));
    }

    void channel_keys()
    {
        // hashtag_secret derives a 16-byte key from the tag text, which shows as 32 hex
        // characters.
        QCOMPARE(channel_hash(public_channel_secret()), std::uint8_t(0x11));
        QCOMPARE(hashtag_secret(u"#test"_s).toHex(),
                 QByteArray("9cd8fcf22a47333b591d96a2b848b73f"));
    }

    // Each row pairs a raw packet with the timestamp, text and 8-byte packet hash it must decode
    // to. Both rows use the Public channel secret.
    void vectors_decrypt_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<qint64>("timestamp");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("hash");
        QTest::newRow("A") << VECTOR_A << qint64(1758484279) << u"🌲 Tree: ☁️"_s
                           << QByteArray("b35e8ec0e974a30b");
        QTest::newRow("B") << VECTOR_B << qint64(1700000000) << u"Station 3: hello #42 ✓"_s
                           << QByteArray("8f7e6a411522b58a");
    }
    void vectors_decrypt()
    {
        QFETCH(QByteArray, raw);
        QFETCH(qint64, timestamp);
        QFETCH(QString, text);
        QFETCH(QByteArray, hash);
        const auto p = parse_air_packet(raw);
        QVERIFY(p);
        QCOMPARE(p->route, RouteType::flood);
        QCOMPARE(p->payload_type, payload_type::GRP_TXT);
        // The second byte of both vectors is 00, which parses as an empty path, so hop_count() is
        // 0.
        QCOMPARE(p->hop_count(), 0);
        const auto g = decrypt_group_text(public_channel_secret(), p->payload);
        QVERIFY(g);
        QCOMPARE(qint64(g->timestamp), timestamp);
        QCOMPARE(g->flags, std::uint8_t(0));
        QCOMPARE(g->text, text);
        // The packet hash is taken from the payload type and payload alone, so copies of a packet
        // with different paths hash the same.
        QCOMPARE(packet_hash(p->payload_type, p->payload).toHex(), hash);
        // Rebuilding the parsed packet must give back the exact input bytes, so parse has to keep
        // every field that build writes.
        QCOMPARE(build_air_packet(*p), raw);
        // Another key, or one flipped ciphertext bit, must not decrypt.
        QVERIFY(!decrypt_group_text(hashtag_secret(u"#test"_s), p->payload));
        QByteArray bent = p->payload;
        // Flipping the low bit of a single payload byte must make decryption return nothing, so
        // decryption checks the payload instead of returning garbled text.
        bent[5] = char(bent[5] ^ 0x01);
        QVERIFY(!decrypt_group_text(public_channel_secret(), bent));
    }

    // ECB is deterministic, so our encryption must give vector B byte for byte.
    void encrypt_gives_vector_b()
    {
        // Flags 0 as in row B. A default AirPacket with only its payload set must already carry
        // the route, type and empty path found in VECTOR_B's header.
        const QByteArray payload = encrypt_group_text(public_channel_secret(),
                                                      {1700000000, 0, u"Station 3: hello #42 ✓"_s});
        AirPacket p;
        p.payload = payload;
        QCOMPARE(build_air_packet(p).toHex(), VECTOR_B.toHex());
    }

    // Repeaters append their hash; the packet hash ignores the path.
    void path_and_hash_size_data()
    {
        QTest::addColumn<int>("hash_size");
        QTest::addColumn<QByteArray>("path");
        // The path holds hop count times hash_size bytes, so two 2-byte hops take 4 bytes.
        QTest::newRow("two 1-byte hops") << 1 << QByteArray::fromHex("a1b2");
        QTest::newRow("two 2-byte hops") << 2 << QByteArray::fromHex("a1a2b1b2");
        QTest::newRow("one 3-byte hop") << 3 << QByteArray::fromHex("c1c2c3");
    }
    void path_and_hash_size()
    {
        QFETCH(int, hash_size);
        QFETCH(QByteArray, path);
        // VECTOR_B is shown to parse in vectors_decrypt, so the optional is dereferenced directly.
        AirPacket p = *parse_air_packet(VECTOR_B);
        p.hash_size = hash_size;
        p.path = path;
        // Rebuilding with a new hash_size and path must parse back to the same path, hash size and
        // payload. The hash stays VECTOR_B's because the path is not part of it.
        const auto back = parse_air_packet(build_air_packet(p));
        QVERIFY(back);
        QCOMPARE(back->path, path);
        QCOMPARE(back->hash_size, hash_size);
        QCOMPARE(back->payload, p.payload);
        QCOMPARE(packet_hash(back->payload_type, back->payload).toHex(),
                 QByteArray("8f7e6a411522b58a"));
    }

    // Every row must make parse_air_packet return nothing instead of reading past the end.
    void packets_that_do_not_parse_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("header only") << QByteArray::fromHex("15");
        // Path length byte 05 asks for five 1-byte hops, but only two bytes follow.
        QTest::newRow("path longer than packet") << QByteArray::fromHex("1505a1b2");
        // In these rows the low six bits of the path length byte count hops and the top two give
        // hash size minus one. So 0x02 is two 1-byte hops and 0xbf is 63 hops of 3 bytes, while
        // 0xc1 has top bits 11, which this row names reserved.
        QTest::newRow("reserved hash size") << QByteArray::fromHex("15c1a1a2a3a411");
        // Header 0x14 is the transport flood route, which needs four bytes of codes after it, and
        // only two follow.
        QTest::newRow("transport codes cut") << QByteArray::fromHex("140102");
        // All 189 path bytes are present, yet the packet must still be rejected.
        QTest::newRow("path of 63 x 3 bytes")
            << (QByteArray::fromHex("15bf") + QByteArray(189, 'p'));
    }
    void packets_that_do_not_parse()
    {
        QFETCH(QByteArray, raw);
        QVERIFY(!parse_air_packet(raw));
    }

    void transport_codes_round_trip()
    {
        AirPacket p = *parse_air_packet(VECTOR_B);
        p.route = RouteType::transport_flood;
        p.transport_codes = std::array<std::uint16_t, 2>{0x1234, 0};
        const QByteArray raw = build_air_packet(p);
        // Header 0x14 is followed by the two transport codes, each low byte first: 0x1234 as 34
        // 12, then 0 as 00 00.
        QCOMPARE(raw.left(5).toHex(), QByteArray("1434120000"));
        const auto back = parse_air_packet(raw);
        QVERIFY(back);
        QCOMPARE(back->transport_codes->at(0), std::uint16_t(0x1234));
        QCOMPARE(back->payload, p.payload);
    }

    void command_frames()
    {
        // Multi-byte numbers go low byte first. In the channel text command, code 03 is followed
        // by a 00 byte, channel 1, timestamp 0x11223344 as 44 33 22 11, and then the text bytes.
        QCOMPARE(device_query_frame().toHex(), QByteArray("1603"));
        QCOMPARE(app_start_frame(u"vl"_s).toHex(), QByteArray("0101000000000000766c"));
        QCOMPARE(get_channel_frame(39).toHex(), QByteArray("1f27"));
        QCOMPARE(send_channel_text_frame(1, 0x11223344, u"hi"_s).toHex(),
                 QByteArray("0300014433221168 69").replace(' ', ""));
        QCOMPARE(sync_next_message_frame().toHex(), QByteArray("0a"));
        // Seven leading bytes plus MAX_COMMAND_TEXT one-byte characters come to exactly 176. One
        // more character makes the builder throw Failure.
        QCOMPARE(send_channel_text_frame(0, 0, QString(MAX_COMMAND_TEXT, u'x')).size(), 176);
        QVERIFY_THROWS_EXCEPTION(
            Failure, send_channel_text_frame(0, 0, QString(MAX_COMMAND_TEXT + 1, u'x')));
    }

    void channel_info_reply()
    {
        // A CHANNEL_INFO reply: code 0x12, slot 3, a 32-byte nul-padded name, then a 16-byte
        // secret.
        QByteArray f = frame_of({0x12, 3});
        // The name field is cut at the first nul, so the bytes after it must not reach
        // channel_name.
        QByteArray name("Race\0junk after nul", 19);
        name.resize(32, '\0');
        f += name + QByteArray(16, '\x5a');
        const RadioEvent e = decode_radio_frame(f);
        QCOMPARE(e.type, u"CHANNEL_INFO"_s);
        QCOMPARE(e.payload.find(u"channel_idx"_s)->as_integer(), 3);
        QCOMPARE(e.payload.find(u"channel_name"_s)->as_text(), u"Race"_s);
        // The secret comes back as lowercase hex. Sixteen 0x5a bytes give "5a" sixteen times,
        // which the replace builds from 32 '5's.
        QCOMPARE(e.payload.find(u"channel_secret"_s)->as_text(),
                 QString(32, u'5').replace(u"55"_s, u"5a"_s));
    }

    void channel_message_v3()
    {
        // Code 0x11, then SNR byte 0xf6, which as a signed byte is -10 and divided by 4 gives
        // -2.5. Then two unchecked bytes, channel 2 and path length 1. After one more unchecked
        // byte, 00 f1 53 65 read low byte first is 0x6553f100, and the text follows.
        QByteArray f = frame_of({0x11, 0xf6, 0, 0, 2, 1, 0, 0x00, 0xf1, 0x53, 0x65});
        f += "R1: v1|A|1|2|3||||0|";
        const RadioEvent e = decode_radio_frame(f);
        QCOMPARE(e.type, u"CHANNEL_MSG_RECV"_s);
        QCOMPARE(e.payload.find(u"SNR"_s)->as_real(), -2.5);
        QCOMPARE(e.payload.find(u"channel_idx"_s)->as_integer(), 2);
        QCOMPARE(e.payload.find(u"path_len"_s)->as_integer(), 1);
        QCOMPARE(e.payload.find(u"sender_timestamp"_s)->as_integer(), 0x6553f100);
        QCOMPARE(e.payload.find(u"text"_s)->as_text(), u"R1: v1|A|1|2|3||||0|"_s);
    }

    // Every prefix of every kind of frame decodes without reading past its end.
    void cut_frames_decode_safely()
    {
        // An 82-byte device info frame whose byte 3 is set to 40, which must come back as
        // max_channels.
        QByteArray device_info(82, '\0');
        device_info[0] = 0x0d;
        device_info[3] = 40;
        // One frame for each reply kind, plus an unknown code. Each is cut to every length from
        // one byte up to whole.
        const QList<QByteArray> frames = {device_info,
                                          QByteArray(70, '\x05'),
                                          frame_of({0x12, 1}) + QByteArray(48, 'a'),
                                          frame_of({0x11, 1, 0, 0, 1, 0, 0, 1, 2, 3, 4, 'x'}),
                                          frame_of({0x10, 1, 0, 0}) + QByteArray(20, 'k'),
                                          frame_of({0x07}) + QByteArray(20, 'k'),
                                          frame_of({0x82, 1, 2, 3, 4, 5, 6, 7, 8}),
                                          frame_of({0x88, 0xf0, 0xa0}) + VECTOR_B,
                                          frame_of({0x80}) + QByteArray(32, 'p'),
                                          frame_of({0x09, 1, 2, 3, 4}),
                                          frame_of({0x01, 2}),
                                          frame_of({0x99, 1, 2})};
        for (const QByteArray& f : frames) {
            for (qsizetype n = 1; n <= f.size(); ++n) {
                const RadioEvent e = decode_radio_frame(f.first(n));
                // Even a one-byte cut must decode to a named event type, never an empty one.
                QVERIFY(!e.type.isEmpty());
            }
        }
        const RadioEvent unknown = decode_radio_frame(frame_of({0x99, 1, 2}));
        // An unknown code gives a type named after the code in hex and keeps the remaining bytes
        // as hex text under "raw".
        QCOMPARE(unknown.type, u"UNKNOWN_0x99"_s);
        QCOMPARE(unknown.payload.find(u"raw"_s)->as_text(), u"0102"_s);
        const RadioEvent device = decode_radio_frame(device_info);
        QCOMPARE(device.payload.find(u"max_channels"_s)->as_integer(), 40);
        // A lone 0x83 decodes to an event whose payload is none.
        QVERIFY(decode_radio_frame(frame_of({0x83})).payload.is_none());
    }

    void rx_log_decrypts_known_channels()
    {
        // VECTOR_A was encrypted under the Public secret, which is listed with index 4. The #race
        // key at index 1 must fail to decrypt it, so channel_idx comes from the matching key's
        // number.
        const std::vector<ChannelKey> keys = {{1, hashtag_secret(u"#race"_s)},
                                              {4, public_channel_secret()}};
        QByteArray raw = VECTOR_A;
        // VECTOR_A's second byte was 00, meaning no hops. It becomes two 1-byte hops, and their
        // two bytes are inserted right after it.
        raw[1] = char(0x02); // two 1-byte hops
        raw.insert(2, QByteArray::fromHex("a1b2"));
        // Wraps the packet together with SNR and RSSI into a receive-log frame, which
        // rx_log_payload then unpacks.
        const QByteArray frame = rx_log_frame(-7.25, -98, raw);
        const LogValue on = rx_log_payload(frame, keys, true);
        QCOMPARE(on.find(u"snr"_s)->as_real(), -7.25);
        QCOMPARE(on.find(u"rssi"_s)->as_integer(), -98);
        QCOMPARE(on.find(u"route"_s)->as_text(), u"FLOOD"_s);
        QCOMPARE(on.find(u"payload_type"_s)->as_text(), u"GRP_TXT"_s);
        QCOMPARE(on.find(u"path"_s)->as_text(), u"a1b2"_s);
        QCOMPARE(on.find(u"path_len"_s)->as_integer(), 2);
        QCOMPARE(on.find(u"channel_idx"_s)->as_integer(), 4);
        QCOMPARE(on.find(u"message"_s)->as_text(), u"🌲 Tree: ☁️"_s);
        // msg_hash is the first four bytes of VECTOR_A's packet hash, b35e8ec0, read as an
        // integer. The path added above does not change it.
        QCOMPARE(on.find(u"msg_hash"_s)->as_integer(), qint64(0xb35e8ec0));
        // Off, or no matching key: signal and route only.
        QVERIFY(!rx_log_payload(frame, keys, false).find(u"message"_s));
        QVERIFY(!rx_log_payload(frame, {{1, hashtag_secret(u"#race"_s)}}, true).find(u"message"_s));
        // A packet that does not parse keeps the signal fields.
        const LogValue cut =
            rx_log_payload(rx_log_frame(1.0, -50, QByteArray::fromHex("15")), keys, true);
        QCOMPARE(cut.find(u"rssi"_s)->as_integer(), -50);
        QVERIFY(!cut.find(u"route"_s));
    }
};

QTEST_GUILESS_MAIN(TestMeshcoreProtocol)
#include "test_meshcore_protocol.moc"
