// Two stations on one bus file: this process's window (A) and a real `vantorel` process (B).
#include "app.h"
#include "clock.h"
#include "config.h"
#include "driven_station.h"
#include "health_panel.h"
#include "health_view.h"
#include "peer_health.h"
#include "prompts.h"
#include "quick_entry.h"
#include "sync_engine.h"
#include "touch_button.h"

#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRoster = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n"
                           "101,Alvarez,Maria,,,,\r\n"
                           "102,Brooks,Daniel,,,,\r\n";

QString settings_for(const QString& dir, const QString& name, int own_tent)
{
    Config cfg = DEFAULT_CONFIG;
    cfg["default_tent_index"] = own_tent;
    cfg["mesh_mode"] = "both";
    cfg["heartbeat_ms"] = 60000; // the shortest slow beat, so agreement shows within a minute
    const QString path = dir + u"/"_s + name;
    save_config(cfg, path);
    return path;
}

} // namespace

class TwoStations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checkin_reaches_the_other_station();
};

void TwoStations::checkin_reaches_the_other_station()
{
    QTemporaryDir dir;
    const QString bus = dir.filePath(u"bus.log"_s);
    const QString csv_a = dir.filePath(u"a.csv"_s);
    const QString csv_b = dir.filePath(u"b.csv"_s);
    QVERIFY(write_file(csv_a, kRoster));
    QVERIFY(write_file(csv_b, kRoster));
    QVERIFY(write_file(bus, {}));

    // Station B: the real program, offscreen, on the same bus.
    QProcess b;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, dir.filePath(u"xdg"_s));
    b.setProcessEnvironment(env);
    b.setProcessChannelMode(QProcess::MergedChannels);
    b.start(qEnvironmentVariable("VANTOREL_BIN") + u"/vantorel"_s,
            {u"--station"_s, u"B"_s, u"--csv"_s, csv_b, u"--bus"_s, bus, u"--config"_s,
             settings_for(dir.path(), u"b.json"_s, 2)});
    QVERIFY(b.waitForStarted(10000));
    // B is listening once its first heartbeat (3 s after start) is on the bus.
    QTRY_VERIFY_WITH_TIMEOUT(QFile(bus).size() > 0, 20000);

    // Station A: this process, with the real clock, checking in by bib and Enter.
    ScriptedPrompts prompts;
    Overrides o;
    o.station = u"A"_s;
    o.csv = csv_a;
    o.bus = bus;
    App a(o, settings_for(dir.path(), u"a.json"_s, 1), system_clock(), prompts);
    a.exit_process = [](int) {};
    a.show();
    QVERIFY(QTest::qWaitForWindowExposed(&a));
    QVERIFY(a.session().sync().node());
    QTest::keyClicks(a.quick()->bib_field(), u"101"_s);
    QTest::mouseClick(a.quick()->checkin_button(), Qt::LeftButton);
    QCOMPARE(a.session().wait_for_saves(), QString());
    QCOMPARE(roster_cell(csv_a, u"101"_s, u"Tent"_s), u"Brewery"_s);
    const QString in_time = roster_cell(csv_a, u"101"_s, u"InTime"_s);
    QVERIFY(!in_time.isEmpty());

    // B merges it and writes its roster file within its deferred save.
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv_b, u"101"_s, u"InTime"_s), in_time, 10000);
    QCOMPARE(roster_cell(csv_b, u"101"_s, u"Tent"_s), u"Brewery"_s);

    // A hears B's next heartbeat carrying the same processed set: B's dot turns green.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const auto dots = a.health_area()->dots();
            return dots.size() == 1 && dots.first().colour.name() == a.palette().GREEN;
        }(),
        90000);

    b.kill();
    b.waitForFinished(5000);
}

QTEST_MAIN(TwoStations)
#include "test_two_stations.moc"
