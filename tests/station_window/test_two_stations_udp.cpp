// Two station processes over UDP broadcast on one loopback port: check-ins cross, panels agree.
#include "driven_station.h"
#include "palette.h"

#include <QHostAddress>
#include <QTemporaryDir>
#include <QUdpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Both stations start from these same bytes, so any InTime or Tent later found in b.csv can only
// have come over the mesh.
const QByteArray kRoster = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n"
                           "101,Alvarez,Maria,,,,\r\n"
                           "102,Brooks,Daniel,,,,\r\n";

// Tests never broadcast beyond the loopback network.
const QString kLoopbackBroadcast = u"127.255.255.255"_s;

// Generous: one datagram, one drain, then the deferred save about 2 s later.
constexpr int CROSS_MS = 15000;

// A UDP port nothing on loopback uses right now.
quint16 free_udp_port()
{
    // Binding port 0 lets the system choose an unused port. The probe closes on return, which
    // frees the port for the stations, and a failed bind gives 0, which initTestCase rejects.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        return 0;
    return probe.localPort();
}

} // namespace

class TwoStationsUdp : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void checkin_reaches_the_other_roster_file();
    void both_panels_turn_green_once_heartbeats_agree();

private:
    // Writes the station's own roster file and a settings file named after id, then launches the
    // driver with both.
    bool start_station(DrivenStation& s, const QString& id, int own_tent, const QString& csv);

    QTemporaryDir dir_;
    Palette palette_;
    quint16 port_ = 0;
    QString csv_a_, csv_b_;
    // Declared after dir_, so the stations are destroyed first: their processes end before the
    // temporary folder holding their files is removed.
    DrivenStation a_, b_;
};

bool TwoStationsUdp::start_station(DrivenStation& s, const QString& id, int own_tent,
                                   const QString& csv)
{
    if (!write_file(csv, kRoster))
        return false;
    // No --station override: it would choose the bus file; the settings choose UDP.
    const QString settings =
        write_station_settings(dir_.path(), id + u".json"_s,
                               {{"default_tent_index", own_tent},
                                {"mesh_mode", "both"},
                                {"mesh_station", id.toStdString()},
                                {"mesh_transport", "udp"},
                                {"mesh_udp_address", kLoopbackBroadcast.toStdString()},
                                {"mesh_port", QString::number(port_).toStdString()},
                                {"heartbeat_ms", 60000}});
    return s.start({u"--config"_s, settings, u"--csv"_s, csv});
}

void TwoStationsUdp::initTestCase()
{
    QVERIFY(dir_.isValid());
    port_ = free_udp_port();
    QVERIFY(port_ != 0);
    csv_a_ = dir_.filePath(u"a.csv"_s);
    csv_b_ = dir_.filePath(u"b.csv"_s);
    // The check-in answers below expect Brewery from A (tent 1) and Parkway from B (tent 2). Each
    // station is checked right after its own start.
    for (auto [s, id, tent, csv] :
         {std::tuple{&b_, u"B"_s, 2, csv_b_}, std::tuple{&a_, u"A"_s, 1, csv_a_}}) {
        QVERIFY2(start_station(*s, id, tent, csv), qPrintable(s->why()));
        const QJsonValue status = s->ask(u"status"_s);
        // A station with the wrong address is told to quit before it broadcasts, and the QCOMPARE
        // below then fails the test.
        if (status[u"udp_address"_s].toString() != kLoopbackBroadcast)
            s->quit(); // before its first heartbeat, 3 s after start
        QCOMPARE(status[u"udp_address"_s].toString(), kLoopbackBroadcast);
        QCOMPARE(status[u"mesh"_s].toString(), u"Network: send+recv  -  %1"_s.arg(id));
    }
}

void TwoStationsUdp::checkin_reaches_the_other_roster_file()
{
    // The answer must name the tent, which comes from A's default_tent_index of 1.
    QVERIFY2(a_.ask(u"checkin 101"_s).toString().startsWith(u"Checked IN bib 101 -> Brewery at "_s),
             qPrintable(a_.why()));
    QCOMPARE(a_.text(u"saved"_s), QString());
    const QString in_time = roster_cell(csv_a_, u"101"_s, u"InTime"_s);
    QVERIFY(!in_time.isEmpty());
    // QTRY re-reads b.csv until it holds the exact InTime text A wrote, or CROSS_MS runs out.
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv_b_, u"101"_s, u"InTime"_s), in_time, CROSS_MS);
    QCOMPARE(roster_cell(csv_b_, u"101"_s, u"Tent"_s), u"Brewery"_s);
    // B's stamp for bib 101 names A as the station the change came from.
    QCOMPARE(b_.ask(u"stamp 101"_s)[u"station"_s].toString(), u"A"_s);
    // B's sync log is filled only by ask() calls, which gather the non-answer lines printed before
    // each answer.
    QVERIFY(b_.sync_log().contains(u"[MESH B] APPLIED inbound bib=101"_s));
}

void TwoStationsUdp::both_panels_turn_green_once_heartbeats_agree()
{
    PeerShown shown;
    // shown is assigned inside the condition, so a timeout message shows the last reading. One
    // check-in so far gives a count of 1.
    QTRY_VERIFY2_WITH_TIMEOUT((shown = peer_shown(b_.ask(u"health"_s), u"A"_s)).state == u"match" &&
                                  shown.colour == palette_.GREEN && shown.count == 1,
                              qPrintable(shown.text()), CROSS_MS);

    QVERIFY2(b_.ask(u"checkin 102"_s).toString().startsWith(u"Checked IN bib 102 -> Parkway"_s),
             qPrintable(b_.why()));
    // The reverse direction: B's check-in must reach A's file.
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv_a_, u"102"_s, u"Tent"_s), u"Parkway"_s, CROSS_MS);
    // After the second check-in, A must show B agreeing with a count of 2.
    QTRY_VERIFY2_WITH_TIMEOUT((shown = peer_shown(a_.ask(u"health"_s), u"B"_s)).state == u"match" &&
                                  shown.colour == palette_.GREEN && shown.count == 2,
                              qPrintable(shown.text()), CROSS_MS);
}

QTEST_MAIN(TwoStationsUdp)
#include "test_two_stations_udp.moc"
