// make_transport for the radio kinds: which link, which slot, the TCP host and port, the
// routing log beside the roster, and the texts for a missing port.
#include "meshcore_transport.h"
#include "transport_factory.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestTransportFactory : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each row feeds one radio kind, raw port text, a channel written as JSON and a roster path
    // into the config, then lists the MeshCoreOptions fields the built transport must carry:
    // serial port, BLE address, TCP host, TCP port, channel slot and routing log path.
    void radio_options_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("port_text");
        // Parsed with Config::parse, so "2" becomes a JSON number and "\"4\"" a JSON string; the
        // rows show that both forms give a slot.
        QTest::addColumn<QString>("channel"); // JSON
        QTest::addColumn<bool>("route_log");
        QTest::addColumn<QString>("roster");
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("tcp_port");
        QTest::addColumn<int>("slot");
        QTest::addColumn<QString>("route_log_path");
        // The blanks around the port text are dropped, and for a serial link only the port field
        // is filled; address and host stay empty.
        QTest::newRow("serial, slot 2")
            << u"serial"_s << u" /dev/ttyACM0 "_s << u"2"_s << false << u"/r/roster.csv"_s
            << u"/dev/ttyACM0"_s << QString() << QString() << 5000 << 2 << QString();
        // A slot of 0 is raised to 1, so the smallest slot the options ever hold in these rows is
        // 1.
        QTest::newRow("slot 0 counts as 1")
            << u"serial"_s << u"COM3"_s << u"0"_s << false << QString() << u"COM3"_s << QString()
            << QString() << 5000 << 1 << QString();
        QTest::newRow("slot as text")
            << u"serial"_s << u"COM3"_s << u"\"4\""_s << false << QString() << u"COM3"_s
            << QString() << QString() << 5000 << 4 << QString();
        // A slot string that is no number falls back to slot 1, the same as slot 0.
        QTest::newRow("slot not a number")
            << u"serial"_s << u"COM3"_s << u"\"x\""_s << false << QString() << u"COM3"_s
            << QString() << QString() << 5000 << 1 << QString();
        // For BLE the port text lands in the address field, not in the port field.
        QTest::newRow("ble") << u"ble"_s << u"AA:BB:CC:DD:EE:FF"_s << u"1"_s << false << QString()
                             << QString() << u"AA:BB:CC:DD:EE:FF"_s << QString() << 5000 << 1
                             << QString();
        // No colon in the text: the whole text is the host, and the port compares as 5000.
        QTest::newRow("tcp host only")
            << u"tcp"_s << u"127.0.4.1"_s << u"1"_s << false << QString() << QString() << QString()
            << u"127.0.4.1"_s << 5000 << 1 << QString();
        // The text is split at the colon and each half is trimmed: "radio.lan : 4403" gives host
        // "radio.lan" and port 4403.
        QTest::newRow("tcp host and port")
            << u"tcp"_s << u"radio.lan : 4403"_s << u"1"_s << false << QString() << QString()
            << QString() << u"radio.lan"_s << 4403 << 1 << QString();
        // A port after the colon that is no number keeps the host and compares as 5000, the same
        // as no port at all.
        QTest::newRow("tcp port not a number")
            << u"tcp"_s << u"radio.lan:abc"_s << u"1"_s << false << QString() << QString()
            << QString() << u"radio.lan"_s << 5000 << 1 << QString();
        // The routing log is put in the roster's directory under the name mesh_routing.log.
        QTest::newRow("routing log beside the roster")
            << u"serial"_s << u"COM3"_s << u"1"_s << true << u"/races/2026/roster.csv"_s
            << u"COM3"_s << QString() << QString() << 5000 << 1
            << u"/races/2026/mesh_routing.log"_s;
        // With no roster path there is nowhere to put the log, so the path stays empty even though
        // route_log is on.
        QTest::newRow("routing log without a roster")
            << u"serial"_s << u"COM3"_s << u"1"_s << true << QString() << u"COM3"_s << QString()
            << QString() << 5000 << 1 << QString();
    }
    void radio_options()
    {
        QFETCH(QString, kind);
        QFETCH(QString, port_text);
        QFETCH(QString, channel);
        QFETCH(bool, route_log);
        QFETCH(QString, roster);
        QFETCH(QString, serial);
        QFETCH(QString, address);
        QFETCH(QString, host);
        QFETCH(int, tcp_port);
        QFETCH(int, slot);
        QFETCH(QString, route_log_path);
        // Starting from DEFAULT_CONFIG means only the keys set below differ from row to row.
        Config cfg = DEFAULT_CONFIG;
        cfg["mesh_transport"] = kind.toStdString();
        cfg["mesh_port"] = port_text.toStdString();
        cfg["mesh_channel"] = Config::parse(channel.toStdString());
        // Every row pads the channel name with blanks; the check on channel_name expects "Race",
        // so the factory trims it.
        cfg["mesh_channel_name"] = " Race ";
        cfg["route_log"] = route_log;
        // The third element of the brace list is the row's roster path, which is what decides
        // route_log_path.
        TransportChoice choice = make_transport(cfg, {u"/cfg"_s, {}, roster});
        QVERIFY(choice.problem.isEmpty());
        // dynamic_cast gives null for any other transport type, and the QVERIFY after it then
        // fails the row.
        const auto* radio = dynamic_cast<const MeshCoreTransport*>(choice.transport.get());
        QVERIFY(radio);
        const MeshCoreOptions& o = radio->options();
        QCOMPARE(o.port, serial);
        QCOMPARE(o.address, address);
        QCOMPARE(o.tcp_host, host);
        // Compared through tcp_port_number, so rows with no usable port expect 5000 from it.
        QCOMPARE(tcp_port_number(o.tcp_port), tcp_port);
        QCOMPARE(o.channel, slot);
        QCOMPARE(o.channel_name, u"Race"_s);
        QCOMPARE(o.route_log_path, route_log_path);
    }

    // One row per kind, each with the exact text make_transport puts in problem when the port is
    // missing.
    void missing_port_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");
        QTest::newRow("serial") << u"serial"_s << u"Mesh needs a COM port - set it in Setup."_s;
        QTest::newRow("tcp") << u"tcp"_s << u"Mesh needs a radio IP address - set it in Setup."_s;
        QTest::newRow("ble") << u"ble"_s << u"Mesh needs a Bluetooth address - set it in Setup."_s;
    }
    void missing_port()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        Config cfg = DEFAULT_CONFIG;
        cfg["mesh_transport"] = kind.toStdString();
        // Only blanks: the port counts as missing, so the text is trimmed before it is checked for
        // emptiness.
        cfg["mesh_port"] = "  ";
        // The empty brace list gives no paths at all; a missing port is refused before any path is
        // needed.
        const TransportChoice choice = make_transport(cfg, {});
        // A choice that carries a problem has no transport.
        QVERIFY(!choice.transport);
        QCOMPARE(choice.problem, problem);
    }
};

QTEST_GUILESS_MAIN(TestTransportFactory)
#include "test_transport_factory.moc"
