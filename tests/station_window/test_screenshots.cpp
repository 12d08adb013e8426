// Saves pictures of the main window in both themes into the build tree for review.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "prompts.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

class Screenshots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void window_in_both_themes_data();
    void window_in_both_themes();
};

void Screenshots::window_in_both_themes_data()
{
    QTest::addColumn<bool>("light");
    QTest::newRow("dark") << false;
    QTest::newRow("light") << true;
}

void Screenshots::window_in_both_themes()
{
    QFETCH(bool, light);
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"roster.csv"_s);
    // The sample roster is read from the tree named by VANTOREL_SOURCE; if that variable is unset
    // the path is wrong and the copy fails the test.
    QVERIFY(QFile::copy(qEnvironmentVariable("VANTOREL_SOURCE") + u"/samples/sample_roster.csv"_s,
                        csv));
    // Gives the owner read and write access, whatever permissions the copy came with.
    QFile::setPermissions(csv, QFile::ReadOwner | QFile::WriteOwner);
    Config cfg = DEFAULT_CONFIG;
    cfg["light_mode"] = light;
    cfg["default_tent_index"] = 1;
    const QString config_path = dir.filePath(u"vantorel_config.json"_s);
    save_config(cfg, config_path);

    // A fixed clock makes each picture show the same time.
    ManualClock clock(QDateTime(QDate(2026, 6, 13), QTime(14, 3, 0)));
    ScriptedPrompts prompts;
    App app(Overrides{}, config_path, clock, prompts);
    // A no-op exit_process keeps an exit request from the app from ending the test process.
    app.exit_process = [](int) {};
    QVERIFY(app.open_csv(csv));
    app.resize(1400, 800);
    app.show();
    QVERIFY(QTest::qWaitForWindowExposed(&app));
    // The short wait lets pending paints finish before the window is grabbed.
    QTest::qWait(50);

    // Pictures go into a screenshots folder under the current working directory.
    const QString out_dir = QDir::current().filePath(u"screenshots"_s);
    QDir().mkpath(out_dir);
    const QString file =
        out_dir + (light ? u"/main_window_light.png"_s : u"/main_window_dark.png"_s);
    const QImage shot = app.grab().toImage();
    QVERIFY(shot.save(file));
    QVERIFY(!shot.isNull());
    // The toolbar strip carries the palette's SIDEBAR colour.
    QCOMPARE(shot.pixelColor(4, 4).name(), light ? u"#e7e9ee"_s : u"#272c36"_s);
}

QTEST_MAIN(Screenshots)
#include "test_screenshots.moc"
