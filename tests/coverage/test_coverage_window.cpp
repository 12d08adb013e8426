// The toolbar's Coverage button and report window in a real station window: the button follows
// `route_log` without a restart, the three messages, a log with bad UTF-8, Copy and modality,
// the report built on a worker while the window shows a busy bar.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "coverage_report.h"
#include "prompts.h"
#include "report_window.h"
#include "touch_button.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// One-runner roster with CRLF line ends; writing it gives the station a roster folder, where the
// routing log is looked for.
const QByteArray kRoster = "Bib,Last Name,First Name,Tent,InTime,OutTime,Comment\r\n"
                           "101,Smith,John,,,,\r\n";

// Two stations heard on the channel; the second name carries a byte that is not UTF-8.
QByteArray routing_log(int extra_lines)
{
    // A start line, then one RX message from Aid1 and one heartbeat from a station whose name
    // holds the byte 0xff.
    QByteArray log =
        "2025-06-01 07:40:00  === routing log started  channel=1 name='RaceNet' ===\n"
        "2025-06-01 07:41:00  [RX] snr=9.5 rssi=-88 path='' path_len=0 channel_idx=1 | "
        "msg='Aid1: v1|Aid1|1|1748763660|101|Aid1|07:41||1|'\n"
        "2025-06-01 07:43:00  [RX] snr=-2.5 rssi=-112 path='a1' path_len=1 channel_idx=1 | "
        "msg='Ridge\xff: hb1|Ridge\xff|12|0badf00d'\n";
    // Each extra line is an Aid1 heartbeat; i % 10 cycles the minute and i % 12 the SNR, so i = 13
    // gives 07:53, snr=1.0 and sequence 13.
    for (int i = 0; i < extra_lines; ++i)
        log += "2025-06-01 07:5" + QByteArray::number(i % 10) +
               ":00  [RX] snr=" + QByteArray::number(i % 12) +
               ".0 rssi=-90 path='a1' path_len=1 channel_idx=1 | "
               "msg='Aid1: hb1|Aid1|" +
               QByteArray::number(i) + "|0badf00d'\n";
    return log;
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed open or a short write ends the whole test run through qFatal.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A station window over its own temporary folder: config with route_log as given, mesh station
// Aid2 and five tent names, plus the roster only when with_roster is true.
struct Station {
    Station(bool route_log, bool with_roster)
    {
        if (!dir.isValid())
            qFatal("no temporary folder");
        csv_path = dir.filePath(u"roster.csv"_s);
        Config cfg = DEFAULT_CONFIG;
        cfg["route_log"] = route_log;
        cfg["mesh_station"] = "Aid2";
        cfg["tent_names"] = {"Aid1", "Aid2", "", "", ""};
        if (with_roster) {
            write_file(csv_path, kRoster);
            // csv_path is set only with a roster; without it routing_log_path() is empty.
            cfg["csv_path"] = to_json_text(csv_path);
        }
        config_path = dir.filePath(u"vantorel_config.json"_s);
        save_config(cfg, config_path);
        // clock and prompts are declared before app, so they exist when App is built and are
        // destroyed after it.
        app = std::make_unique<App>(Overrides{}, config_path, clock, prompts);
        // A no-op exit hook, so any exit request from the App does not end the test process.
        app->exit_process = [](int) {};
        install_report_window(*app);
        app->show();
        // Visibility and geometry checks need the window really shown.
        if (!QTest::qWaitForWindowExposed(app.get()))
            qFatal("window not shown");
    }
    // mesh_routing.log in the temporary folder, the same folder as the roster.
    QString log_path() const { return dir.filePath(u"mesh_routing.log"_s); }
    // Null when no report window is open.
    ReportWindow* report_window() const { return app->findChild<ReportWindow*>(); }

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2025, 6, 1), QTime(8, 0))};
    ScriptedPrompts prompts;
    QString csv_path;
    QString config_path;
    std::unique_ptr<App> app;
};

void click(QWidget* w)
{
    // Clicks at the widget's centre, inside its bounds whatever its size.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

} // namespace

class CoverageWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void button_follows_route_log_without_restart()
    {
        Station off(false, true);
        QVERIFY(!off.app->coverage_button()->isVisible());
        // The setting is changed in the live session config; refresh_cov_btn alone must apply it.
        off.app->session().config_for_edit()["route_log"] = true;
        off.app->refresh_cov_btn();
        QTRY_VERIFY(off.app->coverage_button()->isVisible());
        // It takes its start-up place: left of the mesh label.
        QVERIFY(off.app->coverage_button()->geometry().right() < off.app->mesh_label()->x());
        off.app->session().config_for_edit()["route_log"] = false;
        off.app->refresh_cov_btn();
        QVERIFY(!off.app->coverage_button()->isVisible());

        Station on(true, true);
        QVERIFY(on.app->coverage_button()->isVisible());
    }

    void nothing_to_read_messages()
    {
        Station no_roster(true, false);
        // No roster means no log location, so the button can only show an info message.
        QVERIFY(no_roster.app->routing_log_path().isEmpty());
        click(no_roster.app->coverage_button());
        QCOMPARE(no_roster.prompts.shown.size(), 1);
        QCOMPARE(no_roster.prompts.shown[0].kind, u"info"_s);
        QCOMPARE(no_roster.prompts.shown[0].title, u"Coverage report"_s);
        QCOMPARE(no_roster.prompts.shown[0].text,
                 u"No roster loaded, so there's no routing-log location yet."_s);

        Station no_log(true, true);
        QCOMPARE(QFileInfo(no_log.app->routing_log_path()).absoluteFilePath(),
                 QFileInfo(no_log.log_path()).absoluteFilePath());
        // Calls the report directly, the same path the button uses.
        no_log.app->show_coverage_report();
        QCOMPARE(no_log.prompts.shown.size(), 1);
        QCOMPARE(no_log.prompts.shown[0].kind, u"info"_s);
        QCOMPARE(no_log.prompts.shown[0].text,
                 u"No mesh_routing.log found next to your roster yet.\n\nTurn on 'Log mesh "
                 "routing' in Setup, connect the radio, and let some traffic flow - then open "
                 "this again.\n\nLooked in:\n"_s +
                     no_log.app->routing_log_path());
        // No message opens a report window.
        QVERIFY(!no_log.report_window());

        // Something that exists at the path but cannot be read as a file.
        Station unreadable(true, true);
        // A directory at the log path exists but cannot be read as a file.
        QVERIFY(QDir().mkpath(unreadable.log_path()));
        unreadable.app->show_coverage_report();
        QCOMPARE(unreadable.prompts.shown.size(), 1);
        QCOMPARE(unreadable.prompts.shown[0].kind, u"error"_s);
        QVERIFY(
            unreadable.prompts.shown[0].text.startsWith(u"Could not read the routing log:\n"_s));
        // The prefix is 32 characters, so a length above 33 requires at least two characters of
        // reason after it.
        QVERIFY(unreadable.prompts.shown[0].text.size() > 33);
        QVERIFY(!unreadable.report_window());
    }

    // The button opens the window at once with a busy bar; the report comes from the worker
    // through the event loop, so it can never be there before the click returns.
    void report_built_on_a_worker()
    {
        Station s(true, true);
        // 20000 extra lines give the worker a sizeable log to process.
        const QByteArray log = routing_log(20000);
        write_file(s.log_path(), log);
        click(s.app->coverage_button());
        ReportWindow* w = s.report_window();
        QVERIFY(w);
        QVERIFY(w->building());
        QVERIFY(w->progress()->isVisible());
        // The label shows the size in megabytes with one decimal: 2,345,678 bytes would read 2.3
        // MB.
        QCOMPARE(w->progress()->findChild<QLabel*>()->text(),
                 u"Building the report from mesh_routing.log (%1 MB)..."_s.arg(
                     QString::number(double(log.size()) / 1e6, 'f', 1)));
        // Until the report arrives the text is empty and Copy is disabled.
        QVERIFY(w->text_area()->toPlainText().isEmpty());
        QVERIFY(w->copy_button()->is_disabled());
        QCOMPARE(QApplication::activeModalWidget(), w);
        // The station window keeps taking its events meanwhile: a timer of its own fires.
        bool ticked = false;
        // A zero-delay timer on the station window firing proves the GUI thread keeps running its
        // event loop while the worker builds.
        QTimer::singleShot(0, s.app.get(), [&] { ticked = true; });
        QTRY_VERIFY(ticked);

        // Building may take up to 60 seconds before failing.
        QTRY_VERIFY_WITH_TIMEOUT(!w->building(), 60000);
        // The window's report must equal one built directly from the same text, path, tent names
        // and station.
        QCOMPARE(w->report(),
                 build_coverage_report(QString::fromUtf8(log), s.app->routing_log_path(),
                                       {u"Aid1"_s, u"Aid2"_s, u""_s, u""_s, u""_s}, u"Aid2"_s));
        QCOMPARE(w->text_area()->toPlainText(), w->report());
        QVERIFY(!w->copy_button()->is_disabled());
        QVERIFY(s.prompts.shown.isEmpty());
    }

    // Closed before its report is ready, the window takes no result; a second one gets its own.
    void closed_while_building()
    {
        Station s(true, true);
        const QByteArray log = routing_log(20000);
        write_file(s.log_path(), log);
        click(s.app->coverage_button());
        QPointer<ReportWindow> first = s.report_window();
        QVERIFY(first && first->building());
        // Closing deletes the window, which the QPointer shows by turning null.
        first->close();
        QTRY_VERIFY(!first);
        // A second click opens a fresh window with its own worker.
        click(s.app->coverage_button());
        ReportWindow* second = s.report_window();
        QVERIFY(second);
        QTRY_VERIFY_WITH_TIMEOUT(!second->building(), 60000);
        QCOMPARE(second->report(),
                 build_coverage_report(QString::fromUtf8(log), s.app->routing_log_path(),
                                       {u"Aid1"_s, u"Aid2"_s, u""_s, u""_s, u""_s}, u"Aid2"_s));
        QVERIFY(s.prompts.shown.isEmpty());
    }

    // The worker's read failure reaches the operator as the station's error text.
    void unreadable_log_from_the_button()
    {
        Station s(true, true);
        // The directory makes the read fail on the worker rather than before the window opens.
        QVERIFY(QDir().mkpath(s.log_path()));
        click(s.app->coverage_button());
        QTRY_COMPARE(s.prompts.shown.size(), 1);
        QCOMPARE(s.prompts.shown[0].kind, u"error"_s);
        QCOMPARE(s.prompts.shown[0].title, u"Coverage report"_s);
        QVERIFY(s.prompts.shown[0].text.startsWith(u"Could not read the routing log:\n"_s));
        QVERIFY(s.prompts.shown[0].text.size() > 33);
        // After the error the report window goes away.
        QTRY_VERIFY(!s.report_window());
    }

    void report_window_shows_copies_and_blocks_the_main_window()
    {
        Station s(true, true);
        // A short log, finished quickly, but still over 30 report lines.
        const QByteArray log = routing_log(120);
        write_file(s.log_path(), log);
        click(s.app->coverage_button());
        QVERIFY(s.prompts.shown.isEmpty());
        ReportWindow* w = s.report_window();
        QVERIFY(w);
        QTRY_VERIFY(w->isVisible());
        QTRY_VERIFY(!w->building());
        QVERIFY(!w->progress()->isVisible());
        QCOMPARE(w->windowTitle(), u"Mesh Coverage Report"_s);
        // The window opens at a fixed 760 by 620.
        QCOMPARE(w->size(), QSize(760, 620));
        QCOMPARE(QApplication::activeModalWidget(), w);

        const QString expected =
            build_coverage_report(QString::fromUtf8(log), s.app->routing_log_path(),
                                  {u"Aid1"_s, u"Aid2"_s, u""_s, u""_s, u""_s}, u"Aid2"_s);
        QCOMPARE(w->report(), expected);
        QCOMPARE(w->text_area()->toPlainText(), expected);
        QVERIFY(w->text_area()->isReadOnly());
        QCOMPARE(w->text_area()->lineWrapMode(), QPlainTextEdit::NoWrap);
        // The bad byte arrives as a replacement character, not as a failure.
        QVERIFY(expected.contains(u"Ridge\uFFFD"_s));

        // Copy takes every line, including those scrolled out of view.
        QGuiApplication::clipboard()->setText(u"something else"_s);
        click(w->copy_button());
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        // More than 30 lines ensures some were scrolled out of view yet still copied.
        QVERIFY(expected.count(u'\n') > 30);
        QVERIFY(w->isVisible());

        click(w->close_button());
        // Close may hide the window or delete it; either passes.
        QTRY_VERIFY(!s.report_window() || !s.report_window()->isVisible());
        QVERIFY(QApplication::activeModalWidget() != w);
    }
};

// A full QApplication is created, as real widgets and the clipboard need one.
QTEST_MAIN(CoverageWindow)
#include "test_coverage_window.moc"
