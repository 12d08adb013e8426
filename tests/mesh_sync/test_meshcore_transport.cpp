// MeshCoreTransport against simulated companion radios on one air: connection sequence and
// channel lookup, receive handling, paced and ordered sends, failures within the time-out,
// the routing log, over TCP and over a serial pseudo-terminal.
#include "meshcore_transport.h"

#include "channel_crypto.h"
#include "failure.h"
#include "sim_air.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;
using namespace sim_radio;

namespace {

// Lines one transport received, from its radio thread.
class Heard {
public:
    // Called from the transport's radio thread while the test thread reads, hence the lock.
    void add(const QString& line)
    {
        std::lock_guard lock(mutex_);
        lines_.append(line);
    }
    // Returns a copy taken under the lock, so the caller can count and index it while new lines
    // keep arriving.
    QStringList lines() const
    {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // The lambda captures this, so a Heard must outlive the transport it is handed to.
    Transport::LineHandler handler()
    {
        return [this](const QString& line) { add(line); };
    }

private:
    // Mutable so the const lines() can still lock it.
    mutable std::mutex mutex_;
    QStringList lines_;
};

// The "Race" channel, keyed by the secret derived from "#race". Radios that hold it can read each
// other's lines, whatever slot each keeps it in.
SimChannel race_channel()
{
    return {u"Race"_s, meshcore::hashtag_secret(u"#race"_s)};
}

// Options for reaching one simulated radio over its loopback TCP port. connect_timeout is in
// seconds, as the "within 3s" failure texts below show.
MeshCoreOptions tcp_options(const SimAir& air, int radio, int channel = 1)
{
    MeshCoreOptions o;
    o.channel = channel;
    o.tcp_host = u"127.0.0.1"_s;
    o.tcp_port = QString::number(air.tcp_port(radio));
    o.connect_timeout = 20;
    return o;
}

// A TCP port on loopback that nothing listens on.
quint16 closed_port()
{
    // Port 0 lets the system pick a free port. The server closes when s goes out of scope, so
    // nothing listens on the returned port.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

} // namespace

class TestMeshcoreTransport : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Anything that is not a whole number from 1 to 65535 after trimming falls back to 5000.
    void tcp_port_rules_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("port");
        QTest::newRow("empty") << QString() << 5000;
        QTest::newRow("zero") << u"0"_s << 5000;
        QTest::newRow("not a number") << u"radio"_s << 5000;
        QTest::newRow("too large") << u"70000"_s << 5000;
        QTest::newRow("blanks around") << u" 5001 "_s << 5001;
    }
    void tcp_port_rules()
    {
        QFETCH(QString, text);
        QFETCH(int, port);
        QCOMPARE(tcp_port_number(text), port);
    }

    // An argument starting with "tcp:" sets the host and an optional ":port", and anything else is
    // taken as a serial device path. The port is kept as text, so a bad one only becomes 5000 when
    // read through tcp_port_number.
    void port_argument_data()
    {
        QTest::addColumn<QString>("arg");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::newRow("serial") << u"/dev/ttyACM0"_s << u"/dev/ttyACM0"_s << QString() << 5000;
        QTest::newRow("windows") << u"COM7"_s << u"COM7"_s << QString() << 5000;
        QTest::newRow("tcp host") << u"tcp:radio.local"_s << QString() << u"radio.local"_s << 5000;
        QTest::newRow("tcp host port")
            << u"tcp:127.0.0.9:4403"_s << QString() << u"127.0.0.9"_s << 4403;
        QTest::newRow("tcp bad port")
            << u"tcp:127.0.0.9:x"_s << QString() << u"127.0.0.9"_s << 5000;
    }
    void port_argument()
    {
        QFETCH(QString, arg);
        QFETCH(QString, serial);
        QFETCH(QString, host);
        QFETCH(int, port);
        // The second argument is passed through unchanged as the channel.
        const MeshCoreOptions o = radio_options_for_port(arg, 2);
        QCOMPARE(o.channel, 2);
        QCOMPARE(o.port, serial);
        QCOMPARE(o.tcp_host, host);
        QCOMPARE(tcp_port_number(o.tcp_port), port);
    }

    // Reprime is on only when the reconnect text is exactly "1". The settle delay defaults to 3.0
    // s, stays 3.0 when the text is not a number, and a negative value clamps to 0.0.
    void connect_modes_data()
    {
        QTest::addColumn<QByteArray>("reconnect");
        QTest::addColumn<QByteArray>("delay");
        QTest::addColumn<bool>("reprime");
        QTest::addColumn<double>("settle");
        QTest::newRow("absent") << QByteArray() << QByteArray() << false << 3.0;
        QTest::newRow("one") << QByteArray("1") << QByteArray("0.5") << true << 0.5;
        QTest::newRow("true is not one") << QByteArray("true") << QByteArray() << false << 3.0;
        QTest::newRow("one with blank") << QByteArray("1 ") << QByteArray() << false << 3.0;
        QTest::newRow("delay not a number") << QByteArray("1") << QByteArray("soon") << true << 3.0;
        QTest::newRow("negative delay") << QByteArray("1") << QByteArray("-2") << true << 0.0;
    }
    void connect_modes()
    {
        QFETCH(QByteArray, reconnect);
        QFETCH(QByteArray, delay);
        QFETCH(bool, reprime);
        QFETCH(double, settle);
        const ConnectMode m = connect_mode(reconnect, delay);
        QCOMPARE(m.reprime, reprime);
        QCOMPARE(m.settle_s, settle);
    }

    // The slot comes from the name when one is set: exact, case counts, the lowest slot wins.
    void channel_lookup_data()
    {
        QTest::addColumn<int>("configured");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("used");
        // Configured slot 1 does not hold Race, and the name lookup finds it on slot 3.
        QTest::newRow("found on another slot") << 1 << u"Race"_s << 3;
        QTest::newRow("name with blanks") << 1 << u"  Race "_s << 3;
        // Matching is case sensitive, so "race" misses and the configured slot 1 is kept.
        QTest::newRow("case differs") << 1 << u"race"_s << 1;
        // "Ops" is on slots 5 and 9, and slot 5 is chosen.
        QTest::newRow("duplicate name: lower slot") << 1 << u"Ops"_s << 5;
        QTest::newRow("no name") << 2 << QString() << 2;
        QTest::newRow("not on this radio") << 4 << u"Nowhere"_s << 4;
    }
    void channel_lookup()
    {
        QFETCH(int, configured);
        QFETCH(QString, name);
        QFETCH(int, used);
        SimAir air;
        SimRadioSpec spec{u"R1"_s, 40, {}, {}, false};
        spec.channels[3] = race_channel();
        spec.channels[5] = {u"Ops"_s, meshcore::hashtag_secret(u"#ops"_s)};
        spec.channels[9] = {u"Ops"_s, meshcore::hashtag_secret(u"#ops2"_s)};
        const int r = air.add_radio(spec);
        MeshCoreOptions o = tcp_options(air, r, configured);
        o.channel_name = name;
        MeshCoreTransport t(o);
        t.start();
        // start() resolves the slot before it returns, so channel() already holds the result.
        QCOMPARE(t.channel(), used);
        // Only filled slots are listed, in slot order, and this includes the Public channel on
        // slot 0, which the spec never set.
        const QList<QPair<int, QString>> expected = {
            {0, u"Public"_s}, {3, u"Race"_s}, {5, u"Ops"_s}, {9, u"Ops"_s}};
        QCOMPARE(t.channels(), expected);
        // Sent only to see which slot the command names, not whether the text arrives.
        t.send(u"v1|A|1|1700000000|7|Aid|||0|"_s);
        // Empty slots refuse the text, so look at the command the radio got.
        const auto send_frame = [&] {
            // Scans every frame the app sent this radio for code 3, the channel text command, and
            // returns the first one's bytes.
            for (const AppFrame& f : air.app_frames(r)) {
                if (f.code == 3)
                    return f.bytes;
            }
            return QByteArray();
        };
        QVERIFY(air.wait_for([&] { return !send_frame().isEmpty(); }, 10000));
        // Byte 2 of that command is the channel slot, in the same position send_channel_text_frame
        // writes it.
        QCOMPARE(int(quint8(send_frame().at(2))), used);
        // The radio's name and ": " come in front of every line, inside the radio's limit.
        QCOMPARE(t.line_budget(), 139 - 2 - 2);
    }

    // Two stations, a repeater that both hear: each line reaches the other twice (direct and
    // relayed), and the sender hears its own line once, through the repeater.
    void lines_travel_with_echoes()
    {
        SimAir air;
        // RA keeps Race on slot 1 and RB on slot 2, and each transport is told its own slot.
        const int a = air.add_radio({u"RA"_s, 40, {{1, race_channel()}}, {}, false});
        const int b = air.add_radio({u"RB"_s, 40, {{2, race_channel()}}, {}, false});
        air.add_repeater(u"Rep"_s);
        Heard heard_a;
        Heard heard_b;
        MeshCoreTransport ta(tcp_options(air, a, 1));
        MeshCoreTransport tb(tcp_options(air, b, 2));
        ta.on_receive = heard_a.handler();
        tb.on_receive = heard_b.handler();
        ta.start();
        tb.start();
        // A station named "Xv1": the heartbeat tag comes first in the text, not "v1|".
        const QStringList lines = {u"v1|A|1|1700000000|7|Aid|07:01:02||0|"_s,
                                   u"hb1|Xv1|3|00ff00ff"_s, u"chat1|A|ALL|A-1|hello: v1| inside"_s};
        for (const QString& l : lines)
            ta.send(l);
        // Waits for at least 6 lines at RB (three lines, twice each) and 3 at RA, then checks the
        // exact count of each line. The received text must equal the sent text, so the sender
        // prefix is removed without touching the later ": " or "v1|" in the chat line.
        QVERIFY(air.wait_for([&] { return heard_b.lines().size() >= 6; }, 20000));
        QVERIFY(air.wait_for([&] { return heard_a.lines().size() >= 3; }, 20000));
        for (const QString& l : lines) {
            QCOMPARE(heard_b.lines().count(l), 2);
            QCOMPARE(heard_a.lines().count(l), 1);
        }
        QVERIFY(!tb.channels().isEmpty());
    }

    // Sends leave one by one, in order, each at least 0.3 s after the one before.
    void sends_are_paced_and_ordered()
    {
        std::mutex m;
        QList<qint64> times;
        QElapsedTimer clock;
        clock.start();
        SimAirOptions options;
        // May run on another thread than the test, so times is guarded by m. With one radio and no
        // repeater, each send puts one packet on the air.
        options.on_packet = [&](const AirRecord&) {
            std::lock_guard lock(m);
            times.append(clock.elapsed());
        };
        SimAir air(options);
        const int r = air.add_radio({u"R1"_s, 40, {{1, race_channel()}}, {}, false});
        MeshCoreTransport t(tcp_options(air, r));
        t.start();
        QStringList sent;
        for (int i = 1; i <= 10; ++i) {
            sent.append(u"v1|A|%1|1700000000|%1|Aid|||0|"_s.arg(i));
            t.send(sent.last());
        }
        // sent_texts holds what the radio was asked to send, and its order must match the order of
        // the send calls.
        QVERIFY(air.wait_for([&] { return air.sent_texts(r).size() == 10; }, 20000));
        QStringList texts;
        for (const SentText& s : air.sent_texts(r))
            texts.append(s.text);
        QCOMPARE(texts, sent);
        // Locked before reading, since on_packet may still be writing to times.
        std::lock_guard lock(m);
        QCOMPARE(times.size(), 10);
        // 295 ms leaves 5 ms of timer slack under the 0.3 s spacing.
        for (int i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] >= 295,
                     qPrintable(u"gap %1 ms"_s.arg(times[i] - times[i - 1])));
    }

    // Before start and after a failed start a send does nothing and throws nothing.
    void send_without_a_radio()
    {
        MeshCoreOptions o;
        o.tcp_host = u"127.0.0.1"_s;
        // Nothing listens on that port and connect_timeout is 1 s, so start fails quickly.
        o.tcp_port = QString::number(closed_port());
        o.connect_timeout = 1;
        MeshCoreTransport t(o);
        // A send before start is dropped and does not throw.
        t.send(u"v1|A|1|1|1|x|||0|"_s);
        QVERIFY_THROWS_EXCEPTION(Failure, t.start());
        t.send(u"v1|A|2|1|1|x|||0|"_s);
        // A failed start leaves no channel list behind.
        QVERIFY(t.channels().isEmpty());
    }

    // Radios that fail: start fails with the text for it, within its time-out, and leaves the
    // port free.
    void failing_radios_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("failure");
        // A refused connection and an immediate drop both fail with "did not respond". A silent
        // radio or one sending garbage runs into the time-out, whose seconds appear in the text.
        QTest::newRow("nothing listening") << -1 << 20 << u"radio did not respond to connect"_s;
        QTest::newRow("silent") << int(Behaviour::Kind::silent) << 3
                                << u"radio did not connect within 3s"_s;
        QTest::newRow("garbage") << int(Behaviour::Kind::garbage) << 3
                                 << u"radio did not connect within 3s"_s;
        QTest::newRow("drops at once") << int(Behaviour::Kind::drop_after_frames) << 20
                                       << u"radio did not respond to connect"_s;
    }
    void failing_radios()
    {
        QFETCH(int, kind);
        QFETCH(int, timeout);
        QFETCH(QString, failure);
        SimAir air;
        MeshCoreOptions o;
        // r stays -1 when there is no simulated radio, which also skips the port check at the end.
        int r = -1;
        if (kind < 0) {
            o.tcp_host = u"127.0.0.1"_s;
            o.tcp_port = QString::number(closed_port());
        } else {
            // The row name ties the 0 given with drop_after_frames to a link that drops at once.
            r = air.add_radio({u"R1"_s, 40, {}, {Behaviour::Kind(kind), 0}, false});
            o = tcp_options(air, r);
        }
        o.connect_timeout = timeout;
        MeshCoreTransport t(o);
        QElapsedTimer clock;
        clock.start();
        try {
            t.start();
            QFAIL("start succeeded");
        } catch (const Failure& f) {
            QCOMPARE(f.text(), failure);
        }
        // Failing must take no longer than the time-out plus 3 s of slack.
        QVERIFY(clock.elapsed() < timeout * 1000 + 3000);
        // The simulated radio must see the app disconnect, which shows the transport closed its
        // side after failing.
        if (r >= 0)
            QVERIFY(air.wait_for([&] { return !air.link(r).app_connected; }, 5000));
    }

    // stop() from another thread ends a start that waits for a silent radio, and frees the port.
    void stop_cancels_a_connecting_start()
    {
        SimAir air;
        const int r = air.add_radio({u"R1"_s, 40, {}, {Behaviour::Kind::silent, 0}, false});
        MeshCoreTransport t(tcp_options(air, r));
        QVERIFY(air.wait_for([] { return true; }, 1));
        std::thread stopper([&] {
            // Waits until the transport has opened the link, so stop() lands while start is
            // waiting on the silent radio.
            air.wait_for([&] { return air.link(r).app_connected; }, 10000);
            t.stop();
        });
        QElapsedTimer clock;
        clock.start();
        // connect_timeout is 20 s here, so finishing under 10 s shows that stop() cut the wait
        // short.
        QVERIFY_THROWS_EXCEPTION(Failure, t.start());
        stopper.join();
        QVERIFY(clock.elapsed() < 10000);
        QVERIFY(air.wait_for([&] { return !air.link(r).app_connected; }, 5000));
    }

    // A radio that goes away mid-run is reported once through on_lost.
    void link_dropped_mid_run()
    {
        SimAir air;
        const int r = air.add_radio({u"R1"_s, 40, {}, {}, false});
        MeshCoreTransport t(tcp_options(air, r));
        std::mutex m;
        QStringList lost;
        t.on_lost = [&](const QString& why) {
            std::lock_guard lock(m);
            lost.append(why);
        };
        t.start();
        air.drop_link(r);
        QVERIFY(air.wait_for(
            [&] {
                std::lock_guard lock(m);
                return !lost.isEmpty();
            },
            10000));
        // After the loss, send neither throws nor reports again, so lost keeps exactly one entry.
        t.send(u"v1|A|1|1|1|x|||0|"_s); // dropped without a word
        std::lock_guard lock(m);
        QCOMPARE(lost.size(), 1);
        QVERIFY(lost.first().startsWith(u"radio link lost"_s));
    }

    // VL_RECONNECT=1: one open, a disconnect, the settle delay, then the kept connection.
    void reprime_mode_connects_twice()
    {
        // Set before the transport is built and started, and unset right after start, so later
        // tests get the single-connection default.
        qputenv("VL_RECONNECT", "1");
        qputenv("VL_RECONNECT_DELAY", "0.2");
        SimAir air;
        const int r = air.add_radio({u"R1"_s, 40, {}, {}, false});
        MeshCoreTransport t(tcp_options(air, r));
        t.start();
        qunsetenv("VL_RECONNECT");
        qunsetenv("VL_RECONNECT_DELAY");
        // The radio saw two connections, the priming one and the kept one, and the kept one is
        // still up.
        QCOMPARE(air.link(r).connections, 2);
        QVERIFY(air.link(r).app_connected);
    }

    // The serial link: the same radio over a pseudo-terminal.
    void serial_link_over_a_pty()
    {
        SimAir air;
        // The last spec field set to true puts RA behind a pseudo-terminal, which is reached by
        // path. RB stays on TCP.
        const int a = air.add_radio({u"RA"_s, 40, {{1, race_channel()}}, {}, true});
        const int b = air.add_radio({u"RB"_s, 40, {{1, race_channel()}}, {}, false});
        MeshCoreOptions oa;
        oa.channel = 1;
        oa.port = air.pty_path(a);
        MeshCoreTransport ta(oa);
        Heard heard_b;
        MeshCoreTransport tb(tcp_options(air, b));
        tb.on_receive = heard_b.handler();
        ta.start();
        tb.start();
        ta.send(u"v1|A|1|1700000000|7|Aid|||0|"_s);
        // There is no repeater here, so RB hears the line exactly once.
        QVERIFY(air.wait_for([&] { return heard_b.lines().size() == 1; }, 10000));
        QCOMPARE(heard_b.lines().first(), u"v1|A|1|1700000000|7|Aid|||0|"_s);
    }

    // The routing log of a run: session start, [TX], and [RX] with [RX-RAW] for each reception.
    void routing_log_of_a_run()
    {
        QTemporaryDir dir;
        SimAir air;
        const int a = air.add_radio({u"RA"_s, 40, {{1, race_channel()}}, {}, false});
        const int b = air.add_radio({u"RB"_s, 40, {{1, race_channel()}}, {}, false});
        MeshCoreOptions oa = tcp_options(air, a);
        oa.channel_name = u"Race"_s;
        // Only RA writes a log, and RB sends so that RA has a reception to record.
        oa.route_log_path = dir.filePath(u"mesh_routing.log"_s);
        MeshCoreTransport ta(oa);
        MeshCoreTransport tb(tcp_options(air, b));
        ta.start();
        tb.start();
        tb.send(u"hb1|B|1|00000000"_s);
        ta.send(u"v1|A|1|1700000000|7|Aid|||0|"_s);
        QFile log(oa.route_log_path);
        // Reopens the file on every poll while it is being written, until both a [TX] and an
        // [RX-RAW] entry are present.
        QVERIFY(air.wait_for(
            [&] {
                if (!log.open(QIODevice::ReadOnly))
                    return false;
                const QString text = QString::fromUtf8(log.readAll());
                log.close();
                return text.contains(u"[TX]"_s) && text.contains(u"[RX-RAW]"_s);
            },
            10000));
        QVERIFY(log.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n', Qt::SkipEmptyParts);
        // The first line ends with the session header naming the slot and channel name, after
        // whatever prefix comes before it.
        QVERIFY(lines.first().endsWith(u"=== routing log started  channel=1 name='Race' ==="_s));
        const qsizetype rx = lines.indexOf(
            QRegularExpression(u".*  \\[RX\\] snr=.*msg='RB: hb1\\|B\\|1\\|00000000'$"_s));
        QVERIFY(rx > 0);
        // Each [RX] line is followed directly by its [RX-RAW] line, a quoted-form map that starts
        // with snr.
        QVERIFY(lines[rx + 1].contains(u"  [RX-RAW] {'snr': "_s));
        // The [TX] line shows the text as sent, without the radio name, and appears exactly once.
        QVERIFY(lines.filter(u"  [TX] channel=1 | msg='v1|A|1|1700000000|7|Aid|||0|'"_s).size() ==
                1);
    }
};

QTEST_GUILESS_MAIN(TestMeshcoreTransport)
#include "test_meshcore_transport.moc"
