// A flood of received lines: the window keeps getting its turn between drain slices, every
// line is still handled, and heartbeats from made-up stations cannot grow the peers without
// bound.
#include "csv.h"
#include "event_line.h"
#include "health_view.h"
#include "list_pane.h"
#include "mesh_node.h"
#include "peer_health.h"
#include "sync_engine.h"
#include "window_station.h"

#include <QLabel>

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QByteArray roster(int runners)
{
    QByteArray out = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n";
    for (int i = 1; i <= runners; ++i)
        out += QByteArray::number(i) + ",Runner,Ann,,,,\r\n";
    return out;
}

Config receiving()
{
    return {{"mesh_mode", "both"},
            {"mesh_station", "B"},
            {"mesh_transport", "demo"},
            {"mesh_bus", "bus.log"},
            {"heartbeat_ms", 60000}};
}

} // namespace

class Flood : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void drain_yields_between_slices();
    void heard_stations_stay_bounded();
};

// 100,000 lines wait in the inbox at once. A repeating UI timer must keep firing while they
// are drained, and every change must be applied and journalled by the end.
void Flood::drain_yields_between_slices()
{
    const int runners = 5000;
    const int lines = 100000;
    WindowStation st(roster(runners), receiving(), QDateTime(QDate(2026, 6, 13), QTime(9, 0)));
    QVERIFY(st.app->session().sync().node());
    MeshInbox& inbox = st.app->session().sync().inbox();
    for (int i = 0; i < lines; ++i) {
        const MeshEvent e{
            u"A"_s,       qint64(i + 1), 1700000000 + i, QString::number(i % runners + 1),
            u"Brewery"_s, u"10:00"_s,    QString(),      u"c%1"_s.arg(i)};
        inbox.put(serialize(e));
    }
    int ticks_while_draining = 0;
    QTimer ui;
    ui.setInterval(5);
    QObject::connect(&ui, &QTimer::timeout, [&] {
        if (inbox.size() > 0)
            ++ticks_while_draining;
    });
    ui.start();
    QTRY_VERIFY_WITH_TIMEOUT(inbox.size() == 0, 120000);
    QCOMPARE(st.app->processed_label()->text(), u"Processed: %1"_s.arg(runners));
    // A single drain of everything would have let the timer fire at most once.
    QVERIFY2(ticks_while_draining >= 10, qPrintable(QString::number(ticks_while_draining)));
    // The newest line for each bib won, in memory and on disk.
    const Record* last = st.app->session().find(QString::number(runners));
    QVERIFY(last);
    QCOMPARE(last->value(u"Comment"_s), u"c%1"_s.arg(lines - 1));
    QCOMPARE(st.app->session().wait_for_saves(), QString());
    const CsvTable disk = load_csv(st.csv_path);
    QCOMPARE(disk.rows.back()->value(u"Comment"_s), u"c%1"_s.arg(lines - 1));
}

void Flood::heard_stations_stay_bounded()
{
    WindowStation st(roster(10), receiving(), QDateTime(QDate(2026, 6, 13), QTime(9, 0)));
    QVERIFY(st.app->session().sync().node());
    for (int i = 0; i < 5000; ++i) {
        st.app->session().sync().inbox().put(u"hb1|X%1|0|00000000"_s.arg(i));
        st.app->session().sync().inbox().put(
            serialize(MeshEvent{u"Y%1"_s.arg(i), 1, 1, u"404"_s, {}, {}, {}, {}}));
    }
    QTRY_VERIFY(st.app->session().sync().inbox().size() == 0);
    const QList<PeerStatus> peers = st.app->session().sync().health().peer_states();
    QVERIFY2(peers.size() <= 2 * PeerHealth::MAX_PEERS, qPrintable(QString::number(peers.size())));
    // The newest stations are the ones kept.
    QVERIFY(std::any_of(peers.begin(), peers.end(),
                        [](const PeerStatus& p) { return p.station == u"X4999"_s; }));
}

QTEST_MAIN(Flood)
#include "test_flood.moc"
