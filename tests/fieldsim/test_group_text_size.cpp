// The bytes of a channel text on the air, computed, against packets the radio client builds
// and encrypts; the radio's 160-byte cut of "<name>: <text>".
#include "air_packet.h"
#include "channel_crypto.h"
#include "group_text_size.h"

#include <QtTest>

using namespace Qt::StringLiterals;

class TestGroupTextSize : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void equals_a_built_packet_data();
    void equals_a_built_packet();
    void the_radio_cuts_at_160_bytes_data();
    void the_radio_cuts_at_160_bytes();
};

void TestGroupTextSize::equals_a_built_packet_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("hops");
    QTest::addColumn<int>("bytes");

    // Header, path length, path, channel hash, MAC 2, then 5 + body in 16-byte blocks.
    QTest::newRow("empty line: one block") << u"A"_s << QString() << 0 << 21;
    // Body "Tent: abcde" is 11 bytes. With the 5 bytes ahead of it, the plaintext fills one
    // 16-byte block exactly, so the total is 5 + 16 = 21.
    QTest::newRow("plaintext exactly 16 bytes: no extra block")
        << u"Tent"_s << u"abcde"_s << 0 << 21;
    QTest::newRow("plaintext 17 bytes: a second block") << u"Tent"_s << u"abcdef"_s << 0 << 37;
    QTest::newRow("three hops add three bytes") << u"Tent"_s << u"abcdef"_s << 3 << 40;
    // Name "Zelt Ä" is 7 UTF-8 bytes and each check mark is 3, so the body is 7 + 2 + 26 = 35
    // bytes. That is 40 with the 5 ahead, or 3 blocks, and 48 + 5 + 1 hop = 54.
    QTest::newRow("characters count in UTF-8 bytes")
        << u"Zelt Ä"_s << u"hb1|Zelt Ä|3|✓✓✓✓"_s << 1 << 54;
    // The body is 12 + 2 + 65 = 79 bytes, so the plaintext is 84 bytes, 6 blocks of 96; 96 + 5 + 2
    // hops = 103.
    QTest::newRow("event line")
        << u"Saddle Ridge"_s
        << u"v1|Saddle Ridge|1718000123|1718003456|1234|Saddle Ridge|14:30||1|"_s << 2 << 103;
    // Here 2 + 3 is the MAC plus header, path length and channel hash. "Aid: " plus 134 x is 139
    // bytes, 144 with the 5 ahead, exactly 9 blocks.
    QTest::newRow("plaintext of 144 bytes: 9 blocks")
        << u"Aid"_s << QString(134, u'x') << 0 << 2 + 3 + 9 * 16;
    QTest::newRow("plaintext of 145 bytes: 10 blocks")
        << u"Aid"_s << QString(135, u'x') << 0 << 2 + 3 + 10 * 16;
    QTest::newRow("body of 160 bytes: 11 blocks")
        << u"Aid"_s << QString(155, u'x') << 0 << 2 + 3 + 11 * 16;
    // A 305-byte body is cut to 160 first, so it costs the same 11 blocks as the row above, plus
    // one byte per hop.
    QTest::newRow("longer body cut to 160 bytes")
        << u"Aid"_s << QString(300, u'x') << 5 << 2 + 5 + 3 + 11 * 16;
}

void TestGroupTextSize::equals_a_built_packet()
{
    QFETCH(QString, name);
    QFETCH(QString, line);
    QFETCH(int, hops);
    QFETCH(int, bytes);

    // The same secret builds and decrypts the payload; the size under test depends on lengths, not
    // on the key.
    const QByteArray secret = meshcore::hashtag_secret(u"#fieldsim"_s);
    const QByteArray body = fieldsim::group_text_body(name, line);
    meshcore::AirPacket packet;
    packet.route = meshcore::RouteType::flood;
    packet.payload_type = meshcore::payload_type::GRP_TXT;
    // One path byte per hop; the byte value is filler and only the count reaches the size.
    packet.path = QByteArray(hops, '\x5a');
    packet.payload =
        meshcore::encrypt_group_text(secret, {1'718'000'123, 0, QString::fromUtf8(body)});
    const QByteArray raw = meshcore::build_air_packet(packet);

    // The built packet must match the row, and the size computed without building must match both.
    QCOMPARE(raw.size(), bytes);
    QCOMPARE(fieldsim::group_text_bytes(name, line, hops), bytes);
    // The packet holds exactly the body the size was computed from.
    const auto parsed = meshcore::parse_air_packet(raw);
    QVERIFY(parsed);
    QCOMPARE(parsed->hop_count(), hops);
    const auto text = meshcore::decrypt_group_text(secret, parsed->payload);
    QVERIFY(text);
    QCOMPARE(text->text.toUtf8(), body);
}

void TestGroupTextSize::the_radio_cuts_at_160_bytes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QByteArray>("body");

    QTest::newRow("short: whole") << u"Aid 3"_s << u"hello"_s << QByteArray("Aid 3: hello");
    QTest::newRow("157 bytes of text after 'A: ': whole")
        << u"A"_s << QString(157, u'y') << "A: " + QByteArray(157, 'y');
    QTest::newRow("158 bytes: the last byte goes")
        << u"A"_s << QString(158, u'y') << "A: " + QByteArray(157, 'y');
    // The radio counts bytes, not characters: the last two-byte character is split.
    QTest::newRow("split character")
        << u"A"_s << QString(100, u'é') << "A: " + QString(78, u'é').toUtf8() + "\xc3";
}

void TestGroupTextSize::the_radio_cuts_at_160_bytes()
{
    QFETCH(QString, name);
    QFETCH(QString, line);
    QFETCH(QByteArray, body);
    QCOMPARE(fieldsim::group_text_body(name, line), body);
    // The size from name and line must equal the size from the cut body's byte count alone, so the
    // cut happens before blocks are counted.
    QCOMPARE(fieldsim::group_text_bytes(name, line, 0), fieldsim::group_text_bytes(body.size(), 0));
}

QTEST_APPLESS_MAIN(TestGroupTextSize)
#include "test_group_text_size.moc"
