// Start-up of the station window from its command-line overrides and settings.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "prompts.h"
#include "sync_engine.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Starts the station window from command-line overrides and a settings path inside a temporary
// directory, using a fixed manual clock and scripted prompts. Each test then checks the title,
// geometry, status text and labels, the loaded roster, and whether the settings file was written.
// kRoster is a two-runner CSV roster written out as a fixture. read_all and write_all read and
// write whole files for the checks.
const QByteArray kRoster = "Bib,Last,First\r\n1,Ames,Al\r\n2,Baker,Bea\r\n";

QByteArray read_all(const QString& path)
{
    // A file that cannot be opened reads as an empty array rather than stopping the test.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void write_all(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write or an unopenable path aborts the run, since every later check depends on a
    // complete fixture.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write a fixture file");
}

} // namespace

class AppStartup : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void station_placement_data();
    void station_placement();
    void no_roster_configured();
    void station_override_keeps_settings_file();
    void csv_override_missing_file_opens_nothing();
    void config_override_is_the_file_in_use();

private:
    // One fixed clock serves all tests, so anything the window derives from the time does not
    // depend on when the tests run.
    ManualClock clock_{QDateTime(QDate(2026, 6, 13), QTime(9, 0))};
};

void AppStartup::station_placement_data()
{
    // Each row gives a station override and the window position it must produce, so different
    // stations open at different spots.
    QTest::addColumn<QString>("station");
    QTest::addColumn<QPoint>("pos");
    QTest::newRow("A: s=65") << u"A"_s << QPoint(430, 90);
    QTest::newRow("B: s=66") << u"B"_s << QPoint(30, 150);
    QTest::newRow("AB: s=131") << u"AB"_s << QPoint(430, 210);
}

void AppStartup::station_placement()
{
    QFETCH(QString, station);
    QFETCH(QPoint, pos);
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    Overrides o;
    o.station = station;
    // The settings path lies in an empty temporary directory, so only the station override and the
    // defaults shape the window.
    App app(o, dir.filePath(u"cfg.json"_s), clock_, prompts);
    QCOMPARE(app.windowTitle(), u"Vantorel - Station %1"_s.arg(station));
    QCOMPARE(app.pos(), pos);
    // With a station set, the window opens at a fixed 1040 by 700, is not maximised and cannot
    // shrink below 840 by 560.
    QCOMPARE(app.size(), QSize(1040, 700));
    QCOMPARE(app.minimumSize(), QSize(840, 560));
    QVERIFY(!app.start_maximized());
}

void AppStartup::no_roster_configured()
{
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    // With no overrides and no settings file, the title is the bare application name and the
    // window starts maximised at 1100 by 720.
    App app(Overrides{}, dir.filePath(u"cfg.json"_s), clock_, prompts);
    QCOMPARE(app.windowTitle(), u"Vantorel"_s);
    QVERIFY(app.start_maximized());
    QCOMPARE(app.size(), QSize(1100, 720));
    QVERIFY(app.session().rows().empty());
    QCOMPARE(app.status_text(), u"No database loaded - open Setup to import your roster."_s);
    QCOMPARE(app.mesh_label()->text(), u"Mesh: off"_s);
    QCOMPARE(app.processed_label()->text(), u"Processed: 0"_s);
    // A start-up with nothing to load must not create the settings file.
    QVERIFY(!QFile::exists(dir.filePath(u"cfg.json"_s))); // nothing wrote the settings
}

// --station runs a demo station on the bus; opening the roster does not save the settings.
void AppStartup::station_override_keeps_settings_file()
{
    // A mode text that names no mode stays as it is and is shown as it is.
    const QStringList modes = {u"send"_s, u"off"_s, u"loud"_s};
    // Each mode gets a fresh directory, roster and settings file, so no pass sees another pass's
    // bus or settings.
    for (const QString& mode : modes) {
        QTemporaryDir dir;
        const QString csv = dir.filePath(u"r.csv"_s);
        write_all(csv, kRoster);
        Config cfg = DEFAULT_CONFIG;
        cfg["mesh_mode"] = to_json_text(mode);
        cfg["csv_path"] = to_json_text(csv);
        const QString cfg_path = dir.filePath(u"cfg.json"_s);
        save_config(cfg, cfg_path);
        // The saved bytes are kept so that, after start-up, the file can be shown to be unchanged.
        const QByteArray before = read_all(cfg_path);

        ScriptedPrompts prompts;
        Overrides o;
        o.station = u"A"_s;
        // The bus override names a file in the same directory; that file must exist once the bus
        // is up.
        o.bus = dir.filePath(u"bus.log"_s);
        App app(o, cfg_path, clock_, prompts);
        // With the station override, a saved mode of off shows as both and the transport becomes
        // demo, while send and loud stay as written.
        QCOMPARE(cfg_string(app.session().config_for_edit(), "mesh_mode"),
                 mode == u"off" ? u"both"_s : mode);
        QCOMPARE(cfg_string(app.session().config_for_edit(), "mesh_transport"), u"demo"_s);
        QCOMPARE(app.session().rows().size(), size_t(2));
        // A sync node exists as soon as the constructor returns, even though the bus comes up
        // later.
        QVERIFY(app.session().sync().node() != nullptr);
        // The bus starts in the background; the label says so until it is up.
        QTRY_COMPARE(app.mesh_label()->text(),
                     u"Mesh: %1  -  A"_s.arg(mode == u"off" ? u"send+recv"_s : mode));
        QVERIFY(QFile::exists(o.bus));
        QCOMPARE(read_all(cfg_path), before);
    }
}

void AppStartup::csv_override_missing_file_opens_nothing()
{
    QTemporaryDir dir;
    const QString good = dir.filePath(u"good.csv"_s);
    write_all(good, kRoster);
    Config cfg = DEFAULT_CONFIG;
    cfg["csv_path"] = to_json_text(good);
    const QString cfg_path = dir.filePath(u"cfg.json"_s);
    save_config(cfg, cfg_path);
    ScriptedPrompts prompts;
    Overrides o;
    // The override names a file that does not exist, while the saved settings name a good roster.
    o.csv = dir.filePath(u"missing.csv"_s);
    App app(o, cfg_path, clock_, prompts);
    // The missing override is not replaced by the configured path: there are no rows, no roster
    // file name, and the no-database status is shown.
    QVERIFY(app.session().rows().empty());
    QVERIFY(app.session().roster_file().isEmpty());
    QCOMPARE(app.status_text(), u"No database loaded - open Setup to import your roster."_s);
}

void AppStartup::config_override_is_the_file_in_use()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"r.csv"_s);
    write_all(csv, kRoster);
    Config cfg = DEFAULT_CONFIG;
    cfg["csv_path"] = to_json_text(csv);
    cfg["app_title"] = "Aid 7";
    // The settings live in a subdirectory under another name, to show that the file passed in is
    // the one both read and written.
    const QString cfg_path = dir.filePath(u"elsewhere/mine.json"_s);
    QVERIFY(QDir().mkpath(dir.filePath(u"elsewhere"_s)));
    save_config(cfg, cfg_path);
    ScriptedPrompts prompts;
    App app(Overrides{}, cfg_path, clock_, prompts);
    QCOMPARE(app.session().rows().size(), size_t(2));
    // Opening the roster completed displayed_fields and saved the map to that same file.
    const Config saved = load_config(cfg_path);
    QCOMPARE(cfg_string(saved, "app_title"), u"Aid 7"_s);
    // Last is a header of the fixture roster, so its presence shows the field list was filled from
    // the roster just opened.
    QVERIFY(saved["displayed_fields"].contains("Last"));
}

QTEST_MAIN(AppStartup)
#include "test_app_startup.moc"
