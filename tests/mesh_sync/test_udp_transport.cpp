// The UDP broadcast transport over loopback: datagrams, tags, splitting, failures, two processes.
#include "failure.h"
#include "heard_lines.h"
#include "peer_process.h"
#include "receive_gate.h"
#include "udp_transport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Set in a child's environment to "<mode> <port>"; the child runs that mode instead of the tests.
constexpr char CHILD_VAR[] = "VANTOREL_UDP_CHILD";
// The bound for every wait here, in the tests and in the child processes.
constexpr int DEADLINE_MS = 10000;
const QString LOOPBACK_BROADCAST = u"127.255.255.255"_s;

// A transport on port at the loopback broadcast address, recording what it hears; not started.
struct UdpStation {
    // The receive callback writes into heard from the transport's thread; start() is left to each
    // test.
    explicit UdpStation(quint16 port, const QString& tag = {})
        : udp(QString::number(port), LOOPBACK_BROADCAST, tag)
    {
        udp.on_receive = heard.sink();
    }
    Heard heard; // outlives the transport, whose thread writes to it
    UDPBroadcastTransport udp;
};

// A port no socket holds now: the system picks it for a socket that shares nothing.
quint16 free_udp_port()
{
    // Binds AnyIPv4 to match the stations, so a port the system gives here is free for them on
    // every address.
    QUdpSocket probe;
    return probe.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress) ? probe.localPort()
                                                                              : 0;
}

// Sends raw bytes to every station on the port, as another program would.
void broadcast_raw(quint16 port, const QByteArray& datagram)
{
    // The check is inside a void helper, so on failure it returns from the helper only and the
    // test goes on.
    QUdpSocket socket;
    QCOMPARE(socket.writeDatagram(datagram, QHostAddress(LOOPBACK_BROADCAST), port),
             qint64(datagram.size()));
}

void print_line(const QString& text)
{
    // Each line is written as UTF-8 with a line feed and flushed at once, so a parent reading the
    // child's output sees it without delay.
    const QByteArray out = text.toUtf8() + '\n';
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

// The two-process test's other station: wait for the parent's line, answer it.
int run_peer(const QString& port)
{
    std::mutex mutex;
    std::condition_variable heard_parent;
    bool got = false;
    UDPBroadcastTransport udp(port, LOOPBACK_BROADCAST, {});
    // Called on the transport's receive thread; every heard line is printed, and only the parent's
    // line sets got, under the mutex the main thread waits on.
    udp.on_receive = [&](const QString& line) {
        print_line(u"heard: "_s + line);
        if (line == u"v1|from-parent"_s) {
            const std::lock_guard lock(mutex);
            got = true;
            heard_parent.notify_all();
        }
    };
    udp.start();
    // "ready" is printed only once start() has returned, so the socket is bound by the time it
    // appears.
    print_line(u"ready"_s);
    std::unique_lock lock(mutex);
    // The predicate form also handles a line heard before the wait began; with no parent line by
    // DEADLINE_MS the child exits with 3.
    if (!heard_parent.wait_for(lock, std::chrono::milliseconds(DEADLINE_MS), [&] { return got; }))
        return 3;
    udp.send(u"v1|from-child"_s);
    return 0;
}

// Runs with MESH_DEBUG set: a send before start and one after stop, which must both return.
int run_send_around_stop(const QString& port)
{
    // The tag "7" shows up in the start line the parent checks for.
    UDPBroadcastTransport udp(port, LOOPBACK_BROADCAST, u"7"_s);
    // This send before start and the one after stop must both return; the parent sees one send
    // failure line and then "returned".
    udp.send(u"v1|before-start"_s);
    udp.start();
    udp.stop();
    udp.send(u"v1|after-stop"_s);
    print_line(u"returned"_s);
    return 0;
}

int run_child(const QString& setting)
{
    // The setting must be exactly two words; an unknown mode or any other shape exits with 2.
    const QStringList words = setting.split(u' ');
    if (words.size() == 2 && words[0] == u"peer"_s)
        return run_peer(words[1]);
    if (words.size() == 2 && words[0] == u"send-around-stop"_s)
        return run_send_around_stop(words[1]);
    return 2;
}

QProcessEnvironment child_environment(const QString& setting)
{
    // The child gets the whole system environment plus CHILD_VAR, so its main takes the run_child
    // branch.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(CHILD_VAR), setting);
    return env;
}

} // namespace

class TestUdpTransport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void port_from_text_data();
    void port_from_text();
    void address_and_tag_from_text_data();
    void address_and_tag_from_text();
    void datagram_lines_for_a_tag_data();
    void datagram_lines_for_a_tag();
    void start_rejects_unusable_settings_data();
    void start_rejects_unusable_settings();
    void start_fails_on_a_port_held_exclusively();
    void stations_hear_themselves_and_each_other();
    void tags_keep_stations_apart_data();
    void tags_keep_stations_apart();
    void datagram_with_two_lines_hands_on_both_in_order();
    void long_lines_arrive_whole_data();
    void long_lines_arrive_whole();
    void receive_datagram_tells_a_cut_one_data();
    void receive_datagram_tells_a_cut_one();
    void datagram_longer_than_taken_is_dropped_data();
    void datagram_longer_than_taken_is_dropped();
    void send_around_stop_is_logged_and_returns();
    void stop_does_not_wait_for_the_receiver_data();
    void stop_does_not_wait_for_the_receiver();
    void start_after_stop_binds_the_port_again_data();
    void start_after_stop_binds_the_port_again();
    void sends_on_one_thread_stop_on_another();
    void two_processes_hear_each_other();
};

// Text that is no whole number gives 4000, blanks are trimmed, and a whole number outside the port
// range is kept as it is for start() to refuse.
void TestUdpTransport::port_from_text_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("port");
    QTest::newRow("letters give 4000") << u"abc"_s << qint64(4000);
    QTest::newRow("empty gives 4000") << QString() << qint64(4000);
    QTest::newRow("fraction gives 4000") << u"4001.5"_s << qint64(4000);
    QTest::newRow("whole number kept") << u"4711"_s << qint64(4711);
    QTest::newRow("blanks around ignored") << u" 4712 "_s << qint64(4712);
    QTest::newRow("out of range kept for start to refuse") << u"70000"_s << qint64(70000);
}

void TestUdpTransport::port_from_text()
{
    QFETCH(QString, text);
    // QTEST compares the parsed port with the row's "port" column.
    QTEST(UDPBroadcastTransport(text).port(), "port");
}

void TestUdpTransport::address_and_tag_from_text_data()
{
    QTest::addColumn<QString>("address_text");
    QTest::addColumn<QString>("tag_text");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("tag");
    QTest::newRow("empty: broadcast, no tag")
        << QString() << QString() << u"255.255.255.255"_s << QString();
    QTest::newRow("blank: broadcast, no tag")
        << u"  "_s << u" "_s << u"255.255.255.255"_s << QString();
    QTest::newRow("both trimmed") << u" 127.255.255.255 "_s << u" 1 "_s << LOOPBACK_BROADCAST
                                  << u"1"_s;
}

void TestUdpTransport::address_and_tag_from_text()
{
    QFETCH(QString, address_text);
    QFETCH(QString, tag_text);
    const UDPBroadcastTransport udp(u"4000"_s, address_text, tag_text);
    QTEST(udp.address(), "address");
    QTEST(udp.tag(), "tag");
}

// On the wire a line is an optional tag, the byte 0x1f, then the text. A tagged station keeps only
// lines with exactly its tag; an untagged one strips any tag up to the first 0x1f and also keeps
// untagged lines. Any invalid UTF-8 drops the whole datagram.
void TestUdpTransport::datagram_lines_for_a_tag_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QStringList>("lines");
    const QStringList a{u"v1|a"_s};
    QTest::newRow("own tag: prefix removed") << QByteArray("1\x1fv1|a\n") << u"1"_s << a;
    QTest::newRow("other tag ignored") << QByteArray("2\x1fv1|a\n") << u"1"_s << QStringList();
    QTest::newRow("untagged ignored by a tagged station")
        << QByteArray("v1|a\n") << u"1"_s << QStringList();
    QTest::newRow("tag that merely starts with own tag ignored")
        << QByteArray("12\x1fv1|a\n") << u"1"_s << QStringList();
    QTest::newRow("no tag: any tag removed") << QByteArray("1\x1fv1|a\n") << QString() << a;
    // Only the first 0x1f is cut, so "1\x1f2\x1fv1|a" leaves "2\x1fv1|a".
    QTest::newRow("no tag: cut at the first separator only")
        << QByteArray("1\x1f"
                      "2\x1fv1|a\n")
        << QString() << QStringList{u"2\x1fv1|a"_s};
    QTest::newRow("no tag: untagged kept") << QByteArray("v1|a\n") << QString() << a;
    QTest::newRow("each line filtered on its own")
        << QByteArray("1\x1fv1|a\n2\x1fv1|b\n1\x1fv1|c\n") << u"1"_s
        << QStringList{u"v1|a"_s, u"v1|c"_s};
    // "\r\n", a lone "\r" and "\n" each end a line; each line is trimmed, and empty ones are
    // skipped.
    QTest::newRow("line ends, blanks and blank lines")
        << QByteArray(" v1|a \r\n\r\n\tv1|b\rv1|c") << QString()
        << QStringList{u"v1|a"_s, u"v1|b"_s, u"v1|c"_s};
    QTest::newRow("invalid UTF-8 dropped")
        << QByteArray("v1|\xffx\n") << QString() << QStringList();
    QTest::newRow("character cut at the end dropped")
        << QByteArray("v1|caf\xc3") << QString() << QStringList();
    // The valid first line is lost too, because decoding covers the whole datagram.
    QTest::newRow("invalid UTF-8 costs the whole datagram")
        << QByteArray("v1|a\nv1|\xc3\x28\n") << QString() << QStringList();
    QTest::newRow("encoded surrogate dropped")
        << QByteArray("v1|\xed\xa0\x80\n") << QString() << QStringList();
    QTest::newRow("empty datagram") << QByteArray() << QString() << QStringList();
    // A matching tag with nothing behind it gives no line.
    QTest::newRow("tag with nothing behind it") << QByteArray("1\x1f\n") << u"1"_s << QStringList();
}

void TestUdpTransport::datagram_lines_for_a_tag()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, tag);
    QTEST(udp_datagram_lines(datagram, tag), "lines");
}

// Only the start of the failure text is fixed; the system's reason follows it.
void TestUdpTransport::start_rejects_unusable_settings_data()
{
    QTest::addColumn<QString>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("failure");
    const QString bad_address = u"Cannot send to UDP address "_s;
    QTest::newRow("port 0") << u"0"_s << LOOPBACK_BROADCAST << u"Cannot bind UDP port 0: "_s;
    QTest::newRow("port above 65535")
        << u"70000"_s << LOOPBACK_BROADCAST << u"Cannot bind UDP port 70000: "_s;
    QTest::newRow("negative port")
        << u"-5"_s << LOOPBACK_BROADCAST << u"Cannot bind UDP port -5: "_s;
    // A host name is refused, so only numeric addresses are taken.
    QTest::newRow("host name as address")
        << u"4000"_s << u"example.org"_s << bad_address + u"example.org: "_s;
    QTest::newRow("address out of range")
        << u"4000"_s << u"127.0.0.300"_s << bad_address + u"127.0.0.300: "_s;
}

void TestUdpTransport::start_rejects_unusable_settings()
{
    QFETCH(QString, port);
    QFETCH(QString, address);
    QFETCH(QString, failure);
    UDPBroadcastTransport udp(port, address, {});
    try {
        udp.start();
        QFAIL("start returned normally");
    } catch (const Failure& error) {
        QVERIFY2(error.text().startsWith(failure), qPrintable(error.text()));
    }
}

void TestUdpTransport::start_fails_on_a_port_held_exclusively()
{
    // Held with DontShareAddress, so the transport's bind of the same port has to fail.
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 0, QUdpSocket::DontShareAddress));
    const QString port = QString::number(holder.localPort());
    UDPBroadcastTransport udp(port, LOOPBACK_BROADCAST, {});
    try {
        udp.start();
        QFAIL("start returned normally");
    } catch (const Failure& error) {
        const QString expected = u"Cannot bind UDP port %1: "_s.arg(port);
        // The text must be longer than the prefix, so a reason follows it.
        QVERIFY2(error.text().startsWith(expected) && error.text().size() > expected.size(),
                 qPrintable(error.text()));
    }
}

void TestUdpTransport::stations_hear_themselves_and_each_other()
{
    // Both stations bind the same port, and each hears its own send as well as the other's.
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    UdpStation a(port);
    UdpStation b(port);
    a.udp.start();
    b.udp.start();

    a.udp.send(u"v1|from-a"_s);
    b.udp.send(u"v1|from-b"_s);
    // Loopback delivers in sending order: once the marker is heard, so is all before it.
    broadcast_raw(port, "v1|end\n");
    const QStringList expected{u"v1|from-a"_s, u"v1|from-b"_s, u"v1|end"_s};
    // a sends before b, so both stations hear the same three lines in the same order.
    QTRY_COMPARE_WITH_TIMEOUT(a.heard.lines(), expected, DEADLINE_MS);
    QTRY_COMPARE_WITH_TIMEOUT(b.heard.lines(), expected, DEADLINE_MS);
}

void TestUdpTransport::tags_keep_stations_apart_data()
{
    QTest::addColumn<QString>("sender_tag");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QStringList>("heard_by_1");
    QTest::addColumn<QStringList>("heard_by_2");
    QTest::addColumn<QStringList>("heard_untagged");
    const QStringList line{u"v1|x"_s};
    // A tagged sender reaches only the station with the same tag, while the untagged station hears
    // every tag.
    QTest::newRow("tag 1") << u"1"_s << QByteArray("1\x1fv1|x\n") << line << QStringList() << line;
    QTest::newRow("tag 2") << u"2"_s << QByteArray("2\x1fv1|x\n") << QStringList() << line << line;
    QTest::newRow("no tag") << QString() << QByteArray("v1|x\n") << QStringList() << QStringList()
                            << line;
}

void TestUdpTransport::tags_keep_stations_apart()
{
    QFETCH(QString, sender_tag);
    QFETCH(QByteArray, wire);
    QFETCH(QStringList, heard_by_1);
    QFETCH(QStringList, heard_by_2);
    QFETCH(QStringList, heard_untagged);
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    // ShareAddress with ReuseAddressHint lets this plain socket share the port with the four
    // stations and read the raw bytes the sender wrote.
    QUdpSocket listener;
    QVERIFY(listener.bind(QHostAddress::AnyIPv4, port,
                          QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint));
    UdpStation station_1(port, u"1"_s);
    UdpStation station_2(port, u"2"_s);
    UdpStation untagged(port);
    UdpStation sender(port, sender_tag);
    for (UdpStation* station : {&station_1, &station_2, &untagged, &sender})
        station->udp.start();

    sender.udp.send(u"v1|x"_s);
    QVERIFY(listener.waitForReadyRead(DEADLINE_MS));
    // The buffer is sized from pendingDatagramSize, and the read must return exactly the wire
    // length.
    QByteArray datagram(int(listener.pendingDatagramSize()), '\0');
    QCOMPARE(listener.readDatagram(datagram.data(), datagram.size()), qint64(wire.size()));
    QCOMPARE(datagram, wire);

    // One marker line per tag; the untagged station hears all three.
    broadcast_raw(port, "1\x1fv1|end\n2\x1fv1|end\nv1|end\n");
    const QString end = u"v1|end"_s;
    // Waiting for each station's markers first lets the exact comparisons below run once all
    // traffic has arrived.
    QTRY_COMPARE_WITH_TIMEOUT(station_1.heard.lines().count(end), 1, DEADLINE_MS);
    QTRY_COMPARE_WITH_TIMEOUT(station_2.heard.lines().count(end), 1, DEADLINE_MS);
    QTRY_COMPARE_WITH_TIMEOUT(untagged.heard.lines().count(end), 3, DEADLINE_MS);
    QCOMPARE(station_1.heard.lines(), heard_by_1 + QStringList{end});
    QCOMPARE(station_2.heard.lines(), heard_by_2 + QStringList{end});
    QCOMPARE(untagged.heard.lines(), (heard_untagged + QStringList{end, end, end}));
}

void TestUdpTransport::datagram_with_two_lines_hands_on_both_in_order()
{
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    UdpStation station(port);
    station.udp.start();
    broadcast_raw(port, "v1|first\nhb1|second\n");
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), (QStringList{u"v1|first"_s, u"hb1|second"_s}),
                              DEADLINE_MS);
}

void TestUdpTransport::long_lines_arrive_whole_data()
{
    QTest::addColumn<QString>("tag");
    QTest::addColumn<QString>("line");
    const QString event = u"v1|Brew|1700000001|1700000000|100|Tent 1|08:00||1|"_s;
    QTest::newRow("comment of 6,000 characters") << QString() << event + QString(6000, u'c');
    QTest::newRow("6,000 two-byte characters") << QString() << event + QString(6000, u'\u00e9');
    // 65,507 bytes with the tag, the separator and the line feed: the most a datagram holds.
    QTest::newRow("largest datagram, tagged")
        << u"7"_s << event + QString(UDPBroadcastTransport::MAX_DATAGRAM - 3 - event.size(), u'x');
}

void TestUdpTransport::long_lines_arrive_whole()
{
    QFETCH(QString, tag);
    QFETCH(QString, line);
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    UdpStation station(port, tag);
    station.udp.start();
    station.udp.send(line);
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines().size(), 1, DEADLINE_MS);
    // The sizes are compared first, so a cut line shows up as a size mismatch rather than a long
    // text diff.
    QCOMPARE(station.heard.lines().constFirst().size(), line.size());
    QCOMPARE(station.heard.lines().constFirst(), line);
}

void TestUdpTransport::receive_datagram_tells_a_cut_one_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("sent");
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<bool>("cut");
    // size is the number of bytes copied, never more than the capacity; cut is true only when the
    // datagram was longer than the buffer, so 16 bytes into 16 is whole.
    QTest::newRow("shorter than the buffer") << 16 << 15 << qsizetype(15) << false;
    QTest::newRow("fills the buffer exactly") << 16 << 16 << qsizetype(16) << false;
    QTest::newRow("one byte longer") << 16 << 17 << qsizetype(16) << true;
    QTest::newRow("much longer") << 16 << 6000 << qsizetype(16) << true;
}

void TestUdpTransport::receive_datagram_tells_a_cut_one()
{
    QFETCH(int, capacity);
    QFETCH(int, sent);
    QUdpSocket receiver;
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    QUdpSocket sender;
    const QByteArray datagram(sent, 'd');
    QCOMPARE(sender.writeDatagram(datagram, QHostAddress::LocalHost, receiver.localPort()),
             qint64(sent));
    QVERIFY(receiver.waitForReadyRead(DEADLINE_MS));
    QByteArray buffer(capacity, '\0');
    const DatagramRead got = receive_datagram(receiver, buffer.data(), buffer.size());
    QTEST(got.size, "size");
    QTEST(got.cut, "cut");
    // Whatever was copied matches the start of the datagram.
    QCOMPARE(buffer.first(got.size), datagram.first(got.size));
}

void TestUdpTransport::datagram_longer_than_taken_is_dropped_data()
{
    QTest::addColumn<int>("bytes"); // of the datagram, line feed included
    QTest::addColumn<bool>("heard");
    QTest::newRow("as long as taken: heard") << 64 << true;
    QTest::newRow("one byte longer: dropped") << 65 << false;
    QTest::newRow("far longer: dropped") << 6000 << false;
}

void TestUdpTransport::datagram_longer_than_taken_is_dropped()
{
    QFETCH(int, bytes);
    QFETCH(bool, heard);
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    UdpStation station(port);
    // The transport now takes at most 64 bytes per datagram, the bound the rows are built around.
    station.udp.set_max_datagram(64);
    station.udp.start();
    // "v1|" is 3 bytes, then bytes - 4 x's, then the line feed: 3 + 60 + 1 = 64 for the first row,
    // 65 for the second.
    const QByteArray line = "v1|" + QByteArray(bytes - 4, 'x');
    broadcast_raw(port, line + '\n');
    // Loopback delivers in sending order: once the marker is heard, the line was or is lost.
    broadcast_raw(port, "v1|end\n");
    QTRY_VERIFY_WITH_TIMEOUT(station.heard.lines().contains(u"v1|end"_s), DEADLINE_MS);
    const QStringList expected =
        heard ? QStringList{QString::fromLatin1(line), u"v1|end"_s} : QStringList{u"v1|end"_s};
    // An exact comparison shows that an overlong datagram is dropped whole, not cut and handed on.
    QCOMPARE(station.heard.lines(), expected);
}

void TestUdpTransport::send_around_stop_is_logged_and_returns()
{
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The child runs the send-around-stop mode with MESH_DEBUG on; HOME points at a fresh
    // directory and APPDATA is removed, so the debug log is written under that directory.
    QProcessEnvironment env = child_environment(u"send-around-stop %1"_s.arg(port));
    env.insert(u"MESH_DEBUG"_s, u"1"_s);
    env.insert(u"HOME"_s, home.path());
    env.remove(u"APPDATA"_s);
    QProcess child;
    child.setProcessEnvironment(env);
    // The child's error output is passed on to this process; only its standard output is read
    // back.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForFinished(DEADLINE_MS));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const QStringList out =
        QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // Exactly three lines: the start line, a single send failure line, and "returned".
    QCOMPARE(out.size(), 3);
    QCOMPARE(out[0], u"[NET] UDP broadcast on 127.255.255.255:%1 tag='7'"_s.arg(port));
    // 19 is the length of "[NET] send failed: ", so some reason has to follow it.
    QVERIFY2(out[1].startsWith(u"[NET] send failed: "_s) && out[1].size() > 19, qPrintable(out[1]));
    QCOMPARE(out[2], u"returned"_s);

    QFile log(home.filePath(u"Vantorel/mesh_debug.log"_s));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QStringList entries = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
    // The log holds the same two [NET] lines, each after a prefix that ends in two blanks.
    QCOMPARE(entries.size(), 2);
    QVERIFY2(entries[0].endsWith(u"  "_s + out[0]), qPrintable(entries[0]));
    QVERIFY2(entries[1].endsWith(u"  "_s + out[1]), qPrintable(entries[1]));
}

void TestUdpTransport::stop_does_not_wait_for_the_receiver_data()
{
    QTest::addColumn<bool>("from_receive_thread");
    QTest::newRow("from another thread while on_receive runs") << false;
    QTest::newRow("from on_receive on the receive thread") << true;
}

void TestUdpTransport::stop_does_not_wait_for_the_receiver()
{
    QFETCH(bool, from_receive_thread);
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    // The gate holds the receive thread inside on_receive, and it records when stop() has
    // returned.
    Gate gate;
    Heard heard;
    Heard lost;
    auto udp = std::make_unique<UDPBroadcastTransport>(QString::number(port), LOOPBACK_BROADCAST,
                                                       QString());
    UDPBroadcastTransport* const transport = udp.get();
    // record is copied into the lambda from heard's sink; the other names are captured by
    // reference.
    udp->on_receive = [&, record = heard.sink()](const QString& line) {
        record(line);
        if (!from_receive_thread) {
            gate.hold();
            return;
        }
        transport->stop(); // would never return if stop() joined the thread it runs on
        gate.note_stop_returned();
    };
    udp->on_lost = lost.sink();
    // Releases the gate on every way out, so the receive thread is never left held.
    const auto release = qScopeGuard([&gate] { gate.release(); });
    udp->start();

    // Two lines in one datagram: the stop comes while the first is being handed on, so the second
    // must never arrive.
    broadcast_raw(port, "v1|first\nv1|second\n");
    if (from_receive_thread) {
        QVERIFY(gate.wait_stop_returned(DEADLINE_MS));
    } else {
        QVERIFY(gate.wait_entered(DEADLINE_MS));
        // stop() runs on its own thread while the receive thread is held; if it waited for that
        // thread, it would not return before DEADLINE_MS.
        std::thread stopper([&] {
            transport->stop();
            gate.note_stop_returned();
        });
        // The receive thread is held inside on_receive all this time.
        const bool returned = gate.wait_stop_returned(DEADLINE_MS);
        // The gate is released before the join whether or not stop returned, so the stopper can
        // finish either way.
        gate.release();
        stopper.join();
        QVERIFY2(returned, "stop() waited for the receive thread");
    }
    udp.reset(); // joins the receive thread
    // The line after the stop is not handed on, and a stop is no lost link.
    QCOMPARE(heard.lines(), QStringList{u"v1|first"_s});
    // A stop is not reported through on_lost.
    QCOMPARE(lost.lines(), QStringList());
}

void TestUdpTransport::start_after_stop_binds_the_port_again_data()
{
    QTest::addColumn<QString>("next");
    QTest::newRow("the same transport started again") << u"same"_s;
    QTest::newRow("a new one while the stopped one still exists") << u"beside"_s;
    QTest::newRow("a new one after the stopped one is gone") << u"after"_s;
}

void TestUdpTransport::start_after_stop_binds_the_port_again()
{
    QFETCH(QString, next);
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    auto first = std::make_unique<UdpStation>(port);
    first->udp.start();
    // After stop() the port must be free again for each of the three ways of binding it below.
    first->udp.stop();
    std::unique_ptr<UdpStation> second;
    if (next == u"after"_s)
        first.reset();
    if (next != u"same"_s)
        second = std::make_unique<UdpStation>(port);
    // The second station when one was made, otherwise the first one, started again.
    UdpStation& station = second ? *second : *first;
    station.udp.start();

    station.udp.send(u"v1|again"_s);
    broadcast_raw(port, "v1|end\n");
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), (QStringList{u"v1|again"_s, u"v1|end"_s}),
                              DEADLINE_MS);
    // When both exist, the stopped one hears nothing, not even the lines meant for the new one.
    if (first && second)
        QCOMPARE(first->heard.lines(), QStringList());
}

void TestUdpTransport::sends_on_one_thread_stop_on_another()
{
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    Heard heard; // outlives the transport, whose thread writes to it
    auto udp = std::make_unique<UDPBroadcastTransport>(QString::number(port), LOOPBACK_BROADCAST,
                                                       QString());
    udp->on_receive = heard.sink();
    udp->start();
    constexpr int LINES = 200;
    QStringList sent;
    for (int i = 0; i < LINES; ++i)
        sent.append(u"v1|%1"_s.arg(i));
    // The sender thread sends all 200 lines while the main thread calls stop() part of the way
    // through.
    std::thread sender([&sent, transport = udp.get()] {
        for (const QString& line : sent)
            transport->send(line);
    });
    // Stopping once at least one line has been heard puts the stop in the middle of the sends.
    QTRY_VERIFY_WITH_TIMEOUT(!heard.lines().isEmpty(), DEADLINE_MS);
    udp->stop();
    // Joined after stop(): sends made after the stop must still return.
    sender.join();
    udp.reset();
    // Each line heard once, in sending order (loopback keeps it; a datagram may still be lost
    // when the receiver falls behind).
    const QStringList got = heard.lines();
    QVERIFY(!got.isEmpty());
    // Searching from next rejects both a repeat and a reordering, while gaps from lost datagrams
    // are allowed.
    qsizetype next = 0;
    for (const QString& line : got) {
        const qsizetype at = sent.indexOf(line, next);
        QVERIFY2(at >= 0, qPrintable(u"heard out of order or twice: "_s + line));
        next = at + 1;
    }
}

void TestUdpTransport::two_processes_hear_each_other()
{
    const quint16 port = free_udp_port();
    QVERIFY(port != 0);
    UdpStation station(port);
    station.udp.start();

    PeerProcess peer;
    // The child runs run_peer on the same port and prints what it hears.
    QVERIFY(peer.start(CHILD_VAR, u"peer %1"_s.arg(port), DEADLINE_MS));
    station.udp.send(u"v1|from-parent"_s);
    QTRY_VERIFY_WITH_TIMEOUT(station.heard.lines().contains(u"v1|from-child"_s), DEADLINE_MS);
    QVERIFY(peer.finished_cleanly(DEADLINE_MS));
    // The child's output must show that it heard the parent's own line.
    QVERIFY2(peer.output().contains("heard: v1|from-parent\n"), peer.output().constData());
}

int main(int argc, char** argv)
{
    // A child started with CHILD_VAR set runs only its mode and never builds the application or
    // runs the tests.
    const QString setting = qEnvironmentVariable(CHILD_VAR);
    if (!setting.isEmpty())
        return run_child(setting);
    QCoreApplication app(argc, argv);
    TestUdpTransport test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_udp_transport.moc"
