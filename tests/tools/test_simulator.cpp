// The two-station simulator driven through its real widgets on a temporary bus file.
#include "chat_line.h"
#include "fake_mesh.h"
#include "heartbeat.h"
#include "simulator.h"
#include "station_panel.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Generous: the bus is polled every 0.15 s and drained every 0.1 s.
constexpr int kSyncDeadlineMs = 10000;
// highlighted() counts a row only when every column's background equals exactly this colour, so
// the panel must paint its latest row with this same value.
const QColor kHighlight(u"#3a4a44"_s);

// Both stations on a fresh bus file, started and shown, with a clock standing at 07:45.
struct SimFixture {
    // Members are built in declaration order, so dir exists before bus reads its path from it.
    // They are destroyed in reverse order, so the window goes first, then the clock, and the
    // temporary folder last.
    QTemporaryDir dir;
    QString bus = dir.filePath(u"mesh_bus.log"_s);
    // The clock moves only when a test calls advance_seconds. Every change a test makes without
    // advancing it therefore carries the time 07:45.
    ManualClock clock{QDateTime(QDate(2025, 6, 1), QTime(7, 45))};
    std::unique_ptr<SimulatorWindow> window;
    // Both panel pointers stay nullptr until the constructor has started and shown the window.
    StationPanel* a = nullptr;
    StationPanel* b = nullptr;

    // With an empty bus_path the bus stays in the fixture's own temporary folder.
    // failed_bus_write_is_shown_not_fatal passes a path in a folder it removes later.
    explicit SimFixture(const QString& bus_path = QString())
    {
        if (!bus_path.isEmpty())
            bus = bus_path;
        window = std::make_unique<SimulatorWindow>(bus, clock);
        window->start();
        window->show();
        a = window->panel_a();
        b = window->panel_b();
    }
};

// The entry text is set exactly as given, untrimmed and possibly empty, so the panel's own
// handling of blanks is what gets tested. Then either the OUT or the IN button is clicked.
void click(StationPanel* panel, const QString& entry, bool check_out)
{
    panel->entry()->setText(entry);
    QTest::mouseClick(check_out ? panel->check_out_button() : panel->check_in_button(),
                      Qt::LeftButton);
}

// Returns the text of every column of each top-level row, in list order, or an empty list when
// nothing is listed. A record that exists but is not shown does not appear.
QList<QStringList> listed(const StationPanel* panel)
{
    QList<QStringList> rows;
    const QTreeWidget* list = panel->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        QStringList row;
        for (int c = 0; c < list->columnCount(); ++c)
            row << item->text(c);
        rows << row;
    }
    return rows;
}

// The bibs whose rows carry the highlight colour, in list order.
QStringList highlighted(const StationPanel* panel)
{
    QStringList bibs;
    const QTreeWidget* list = panel->list();
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = list->topLevelItem(i);
        // A row whose background is coloured in only some of its columns does not count as
        // highlighted.
        bool all = true;
        for (int c = 0; c < list->columnCount(); ++c)
            all = all && item->background(c).color() == kHighlight;
        if (all)
            bibs << item->text(0);
    }
    return bibs;
}

// Reads the four synced fields in the fixed order Tent, InTime, OutTime, Comment. The record
// pointer is dereferenced directly, so the bib must be one the panel knows.
QStringList synced_columns(const StationPanel* panel, const QString& bib)
{
    const Record* r = panel->record(bib);
    return {r->value(u"Tent"_s), r->value(u"InTime"_s), r->value(u"OutTime"_s),
            r->value(u"Comment"_s)};
}

// True once the panel's node has recorded the pair (station, seq). The tests use seq 1 for a
// station's first change.
bool has_seen(const StationPanel* panel, const QString& station, qint64 seq)
{
    return panel->node().seen.contains({station, seq});
}

// True only if every row still has empty Tent, InTime and OutTime and a zero _ts. Comment is not
// examined.
bool untouched(const StationPanel* panel)
{
    for (const auto& [bib, record] : panel->rows()) {
        if (!record->value(u"Tent"_s).isEmpty() || !record->value(u"InTime"_s).isEmpty() ||
            !record->value(u"OutTime"_s).isEmpty() || record->_ts != 0)
            return false;
    }
    return true;
}

} // namespace

// Each slot ending in _data supplies the rows for the slot of the same name without that suffix,
// and QtTest runs that slot once per row.
class Simulator : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void check_in_shows_here_at_once_and_there_soon();
    void check_out_elsewhere_keeps_tent_and_time();
    void check_out_without_check_in_stays_unlisted_data();
    void check_out_without_check_in_stays_unlisted();
    void entry_not_on_roster_only_changes_status_data();
    void entry_not_on_roster_only_changes_status();
    void same_second_changes_end_with_b_data();
    void same_second_changes_end_with_b();
    void lines_from_other_writers_data();
    void lines_from_other_writers();
    void failed_bus_write_is_shown_not_fatal();
    void window_texts();
    void run_mode_prints_bus_and_ends_on_close();
    void run_mode_reports_bus_that_cannot_open();
};

void Simulator::check_in_shows_here_at_once_and_there_soon()
{
    SimFixture sim;
    // The IN time is the fixture clock's 07:45, and Tent 1 is station A's default tent.
    const QStringList row101{u"101"_s, u"Alvarez, Maria"_s, u"Tent 1"_s, u"07:45"_s, QString()};

    click(sim.a, u"101"_s, false);
    // A lists the row right after the click, without waiting for the bus.
    QCOMPARE(listed(sim.a), QList<QStringList>{row101});
    QCOMPARE(highlighted(sim.a), QStringList{u"101"_s});
    QCOMPARE(sim.a->status()->text(), u"checked IN 101 @ Tent 1"_s);
    // A successful check-in clears the entry field.
    QCOMPARE(sim.a->entry()->text(), QString());

    // B only learns of the change after reading the bus, so the comparison is retried until the
    // deadline.
    QTRY_COMPARE_WITH_TIMEOUT(listed(sim.b), QList<QStringList>{row101}, kSyncDeadlineMs);
    QCOMPARE(highlighted(sim.b), QStringList{u"101"_s});
    QCOMPARE(sim.b->status()->text(), u"<- synced bib 101 from mesh"_s);
    // A's own line comes back over the bus; its node drops it, the panel still reports it.
    QTRY_COMPARE_WITH_TIMEOUT(sim.a->status()->text(), u"<- synced bib 101 from mesh"_s,
                              kSyncDeadlineMs);
    // Both sides end with the same four field values.
    QCOMPARE(synced_columns(sim.a, u"101"_s), synced_columns(sim.b, u"101"_s));

    // The highlight follows the latest change and leaves the earlier row.
    sim.clock.advance_seconds(60);
    // The blanks around the bib are trimmed, since the resulting row reads "110".
    click(sim.a, u"  110 "_s, false);
    QTRY_COMPARE_WITH_TIMEOUT(highlighted(sim.b), QStringList{u"110"_s}, kSyncDeadlineMs);
    // The earlier row 101 stays first, so row 110 sits at index 1.
    QCOMPARE(listed(sim.b).size(), 2);
    QCOMPARE(listed(sim.b).at(1),
             (QStringList{u"110"_s, u"Jackson, Ava"_s, u"Tent 1"_s, u"07:46"_s, QString()}));
}

void Simulator::check_out_elsewhere_keeps_tent_and_time()
{
    SimFixture sim;
    click(sim.a, u"104"_s, false);
    // Waiting for A's first change at B makes B's check-out apply to an existing check-in.
    QTRY_VERIFY_WITH_TIMEOUT(has_seen(sim.b, u"A"_s, 1), kSyncDeadlineMs);

    // 07:45 plus 30 minutes gives the OUT time 08:15.
    sim.clock.advance_seconds(30 * 60);
    click(sim.b, u"104"_s, true);
    QCOMPARE(sim.b->status()->text(), u"checked OUT 104"_s);
    // Tent and IN time come from A's change, and only OUT comes from B.
    const QStringList row104{u"104"_s, u"Davis, Olivia"_s, u"Tent 1"_s, u"07:45"_s, u"08:15"_s};
    QCOMPARE(listed(sim.b), QList<QStringList>{row104});

    QTRY_COMPARE_WITH_TIMEOUT(listed(sim.a), QList<QStringList>{row104}, kSyncDeadlineMs);
    QCOMPARE(synced_columns(sim.a, u"104"_s), synced_columns(sim.b, u"104"_s));
}

void Simulator::check_out_without_check_in_stays_unlisted_data()
{
    QTest::addColumn<bool>("on_b");
    QTest::addColumn<QString>("tent");
    // Each row gives the station that clicks and that station's default tent, which the record
    // takes.
    QTest::newRow("at A takes Tent 1") << false << u"Tent 1"_s;
    QTest::newRow("at B takes Brewery") << true << u"Brewery"_s;
}

void Simulator::check_out_without_check_in_stays_unlisted()
{
    QFETCH(bool, on_b);
    QFETCH(QString, tent);
    SimFixture sim;
    StationPanel* here = on_b ? sim.b : sim.a;
    StationPanel* there = on_b ? sim.a : sim.b;

    click(here, u"105"_s, true);
    QCOMPARE(here->status()->text(), u"checked OUT 105"_s);
    // The record gets a tent and an OutTime but no InTime. It is stored and synced, yet neither
    // list shows it.
    const QStringList expected{tent, QString(), u"07:45"_s, QString()};
    QCOMPARE(synced_columns(here, u"105"_s), expected);
    QTRY_COMPARE_WITH_TIMEOUT(synced_columns(there, u"105"_s), expected, kSyncDeadlineMs);
    QCOMPARE(there->status()->text(), u"<- synced bib 105 from mesh"_s);
    // Neither list shows the row, even though the record exists on both sides.
    QCOMPARE(listed(here), QList<QStringList>{});
    QCOMPARE(listed(there), QList<QStringList>{});
}

void Simulator::entry_not_on_roster_only_changes_status_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("check_out");
    QTest::addColumn<QString>("status");
    // The bib in the status is trimmed and quoted with single quotes. An empty or all-blank entry
    // gives ''.
    QTest::newRow("unknown bib, IN") << u"999"_s << false << u"bib '999' not on roster"_s;
    QTest::newRow("unknown bib, OUT") << u"999"_s << true << u"bib '999' not on roster"_s;
    QTest::newRow("empty entry, IN") << QString() << false << u"bib '' not on roster"_s;
    QTest::newRow("empty entry, OUT") << QString() << true << u"bib '' not on roster"_s;
    QTest::newRow("blanks only") << u"   "_s << false << u"bib '' not on roster"_s;
    QTest::newRow("blanks around an unknown bib")
        << u" 999 "_s << true << u"bib '999' not on roster"_s;
    // An apostrophe inside the bib makes the message quote it with double quotes instead.
    QTest::newRow("apostrophe switches to double quotes")
        << u"10'1"_s << false << u"bib \"10'1\" not on roster"_s;
    QTest::newRow("markup stays text")
        << u"<b>101</b>"_s << false << u"bib '<b>101</b>' not on roster"_s;
}

void Simulator::entry_not_on_roster_only_changes_status()
{
    QFETCH(QString, entry);
    QFETCH(bool, check_out);
    QFETCH(QString, status);
    SimFixture sim;

    click(sim.a, entry, check_out);
    QCOMPARE(sim.a->status()->text(), status);
    // Plain text makes an entry such as "<b>101</b>" show literally instead of as bold.
    QCOMPARE(sim.a->status()->textFormat(), Qt::PlainText);
    // On failure the entry keeps exactly what was typed, blanks included.
    QCOMPARE(sim.a->entry()->text(), entry);
    // A size of 0 means nothing was appended to the bus.
    QCOMPARE(QFileInfo(sim.bus).size(), 0); // nothing went out
    // B's status never leaves "ready", so B received nothing.
    QCOMPARE(sim.b->status()->text(), u"ready"_s);
    QVERIFY(untouched(sim.a));
    QVERIFY(untouched(sim.b));
    QCOMPARE(listed(sim.a), QList<QStringList>{});
}

void Simulator::same_second_changes_end_with_b_data()
{
    QTest::addColumn<bool>("b_first");
    QTest::newRow("A clicks first") << false;
    QTest::newRow("B clicks first") << true;
}

void Simulator::same_second_changes_end_with_b()
{
    QFETCH(bool, b_first);
    // Both changes carry the same ts, so the winner depends only on the station and not on the
    // click order.
    SimFixture sim; // the clock stands still: both changes carry the same ts
    click(b_first ? sim.b : sim.a, u"101"_s, false);
    click(b_first ? sim.a : sim.b, u"101"_s, false);

    // Each side must hold the other's first change before the outcome is compared.
    QTRY_VERIFY_WITH_TIMEOUT(has_seen(sim.a, u"B"_s, 1) && has_seen(sim.b, u"A"_s, 1),
                             kSyncDeadlineMs);
    // In both row orders B's change wins: tent Brewery, IN 07:45, no OUT, no comment.
    const QStringList b_change{u"Brewery"_s, u"07:45"_s, QString(), QString()};
    QCOMPARE(synced_columns(sim.a, u"101"_s), b_change);
    QCOMPARE(synced_columns(sim.b, u"101"_s), b_change);
    // _ts_station names B as the author of the kept value.
    QCOMPARE(sim.a->record(u"101"_s)->_ts_station, u"B"_s);
    QCOMPARE(listed(sim.a), listed(sim.b));
    QCOMPARE(listed(sim.a).at(0).at(2), u"Brewery"_s);
}

void Simulator::lines_from_other_writers_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("highlight");
    QTest::addColumn<QString>("status");
    const QString synced101 = u"<- synced bib 101 from mesh"_s;
    // An empty roster for the heartbeat line.
    RowsByBib none;
    // Only this row is an event, so it is merged into both panels, highlights bib 103 and reports
    // it in the status.
    QTest::newRow("event of a third station")
        << u"v1|C|7|1748762000|103|Aid 3|08:00||1|"_s << QStringList{u"103"_s}
        << u"<- synced bib 103 from mesh"_s;
    // The heartbeat, chat and malformed rows change no record. The status keeps the earlier sync
    // message, and the highlight is cleared.
    QTest::newRow("heartbeat") << make_heartbeat(u"C"_s, none) << QStringList{} << synced101;
    QTest::newRow("chat") << make_chat(u"C"_s, u"ALL"_s, u"hello"_s, u"m1"_s) << QStringList{}
                          << synced101;
    QTest::newRow("not a wire line") << u"hello | there"_s << QStringList{} << synced101;
}

// Lines from other writers on the bus (a station window, a bridge) are merged or ignored, and
// every one refreshes the lists, clearing the last highlight.
void Simulator::lines_from_other_writers()
{
    QFETCH(QString, line);
    QFETCH(QStringList, highlight);
    QFETCH(QString, status);
    SimFixture sim;
    // Waiting until B highlights 101 and A reports its own returned line means both statuses read
    // the 101 sync message before the extra line arrives.
    click(sim.a, u"101"_s, false);
    QTRY_COMPARE_WITH_TIMEOUT(highlighted(sim.b), QStringList{u"101"_s}, kSyncDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(sim.a->status()->text(), u"<- synced bib 101 from mesh"_s,
                              kSyncDeadlineMs);

    // FakeMesh appends the line straight to the bus file, standing in for any other writer.
    FakeMesh(sim.bus).send(line);
    QTRY_COMPARE_WITH_TIMEOUT(highlighted(sim.a), highlight, kSyncDeadlineMs);
    QTRY_COMPARE_WITH_TIMEOUT(highlighted(sim.b), highlight, kSyncDeadlineMs);
    QCOMPARE(sim.a->status()->text(), status);
    QCOMPARE(sim.b->status()->text(), status);
    QCOMPARE(listed(sim.a), listed(sim.b));
    if (!highlight.isEmpty()) {
        // Row 101 is listed first, so the merged bib 103 sits at index 1.
        QCOMPARE(listed(sim.a).at(1),
                 (QStringList{u"103"_s, u"Chen, Wei"_s, u"Aid 3"_s, u"08:00"_s, QString()}));
    }
}

// A bus that cannot be written (its folder removed while running) must not end the program:
// the change stays on this side and the status says why it did not travel.
void Simulator::failed_bus_write_is_shown_not_fatal()
{
    QTemporaryDir outer;
    const QString folder = outer.filePath(u"shared"_s);
    QVERIFY(QDir().mkpath(folder));
    // The fixture puts its bus inside the folder, and the folder is then removed while the window
    // runs.
    SimFixture sim(folder + u"/mesh_bus.log"_s);
    QVERIFY(QDir(folder).removeRecursively());

    click(sim.a, u"102"_s, false);
    // QVERIFY2 prints the actual status if the prefix does not match.
    QVERIFY2(sim.a->status()->text().startsWith(u"Cannot append to bus file"_s),
             qPrintable(sim.a->status()->text()));
    // The entry keeps the bib after the failed write.
    QCOMPARE(sim.a->entry()->text(), u"102"_s);
    // The check-in still takes effect on A's side, and only B stays unchanged.
    QCOMPARE(listed(sim.a).size(), 1);
    QVERIFY(untouched(sim.b));
}

void Simulator::window_texts()
{
    SimFixture sim;
    // Waiting until the window is exposed gives it its real layout before the size and geometry
    // are checked.
    QVERIFY(QTest::qWaitForWindowExposed(sim.window.get()));
    QCOMPARE(sim.window->windowTitle(), u"Mesh sync sim - two stations on one bus"_s);
    QCOMPARE(sim.window->size(), QSize(940, 560));
    const auto* footer = sim.window->findChild<QLabel*>(u"footer"_s);
    QVERIFY(footer);
    QCOMPARE(footer->text(),
             u"bus: %1   -   check someone in on one side; watch it appear on the other"_s.arg(
                 QDir::toNativeSeparators(sim.bus)));
    QCOMPARE(footer->textFormat(), Qt::PlainText);
    // Panel A lies fully left of panel B, and both have the same width.
    QVERIFY(sim.a->geometry().right() < sim.b->geometry().left());
    QCOMPARE(sim.a->width(), sim.b->width());

    QCOMPARE(sim.a->heading()->text(), u"Station A   (default: Tent 1)"_s);
    QCOMPARE(sim.b->heading()->text(), u"Station B   (default: Brewery)"_s);
    for (const StationPanel* p : {sim.a, sim.b}) {
        QCOMPARE(p->check_in_button()->text(), u"Check IN"_s);
        QCOMPARE(p->check_out_button()->text(), u"Check OUT"_s);
        QCOMPARE(p->status()->text(), u"ready"_s);
        const QTreeWidgetItem* head = p->list()->headerItem();
        QStringList headings;
        for (int c = 0; c < p->list()->columnCount(); ++c)
            headings << head->text(c);
        QCOMPARE(headings, (QStringList{u"BIB"_s, u"NAME"_s, u"TENT"_s, u"IN"_s, u"OUT"_s}));
        // Each panel holds 10 roster rows, whether listed or not.
        QCOMPARE(p->rows().size(), 10);
    }
    QStringList labels;
    for (const QLabel* l : sim.a->findChildren<QLabel*>())
        labels << l->text();
    QVERIFY(labels.contains(u"Bib#"_s));
}

// The --sim mode itself: prints the bus path, runs until its window closes, then returns 0.
void Simulator::run_mode_prints_bus_and_ends_on_close()
{
    QTemporaryDir dir;
    const QString bus = dir.filePath(u"bus.log"_s);
    QString out_text;
    QString err_text;
    QTextStream out(&out_text);
    QTextStream err(&err_text);

    // Records whether the close request on the found window was accepted.
    bool closed_it = false;
    // run_simulator blocks in its event loop, so this timer polls every 20 ms for a visible
    // SimulatorWindow to close.
    QTimer closer;
    // If no window shows within 60 s, the application is quit so run_simulator returns and the
    // test fails instead of hanging.
    const QDeadlineTimer deadline(60000);
    connect(&closer, &QTimer::timeout, this, [&] {
        const auto windows = QApplication::topLevelWidgets();
        for (QWidget* w : windows) {
            if (qobject_cast<SimulatorWindow*>(w) && w->isVisible()) {
                closer.stop();
                closed_it = w->close();
                return;
            }
        }
        if (deadline.hasExpired()) {
            closer.stop();
            QCoreApplication::quit();
        }
    });
    // The timer must be started before run_simulator, which does not return until its window
    // closes.
    closer.start(20);

    QCOMPARE(run_simulator(bus, out, err), 0);
    QVERIFY(closed_it);
    out.flush();
    err.flush();
    // Standard output holds exactly one line with the bus path, and standard error stays empty.
    QCOMPARE(out_text, u"Sim bus file: %1\n"_s.arg(QDir::toNativeSeparators(bus)));
    QCOMPARE(err_text, QString());
    // The run creates the bus file.
    QVERIFY(QFileInfo::exists(bus));
}

void Simulator::run_mode_reports_bus_that_cannot_open()
{
    QTemporaryDir dir;
    // The folder "missing" is never created, so the bus file cannot be opened.
    const QString bus = dir.filePath(u"missing/bus.log"_s);
    QString out_text;
    QString err_text;
    QTextStream out(&out_text);
    QTextStream err(&err_text);

    // The path line is still printed before the failure, and the run returns 1.
    QCOMPARE(run_simulator(bus, out, err), 1);
    out.flush();
    err.flush();
    QVERIFY(out_text.startsWith(u"Sim bus file: "_s));
    QVERIFY2(err_text.startsWith(u"error: Cannot open bus file"_s), qPrintable(err_text));
    // No SimulatorWindow may remain among the top-level widgets after the failed start.
    for (const QWidget* w : QApplication::topLevelWidgets())
        QVERIFY(!qobject_cast<const SimulatorWindow*>(w));
}

// QTEST_MAIN builds a QApplication, which the widget tests need.
QTEST_MAIN(Simulator)
#include "test_simulator.moc"
