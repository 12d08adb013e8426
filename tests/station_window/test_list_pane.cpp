// The list pane through its real widgets: filter keys, scope and view cycles, the Processed
// counter, rows with blank or repeated bibs, in-place row refresh, the unsaved-edits
// questions, and the list's look (row height, column widths, colours, focus).
#include "app.h"
#include "clock.h"
#include "config.h"
#include "csv.h"
#include "detail_panel.h"
#include "list_pane.h"
#include "prompts.h"
#include "quick_entry.h"
#include "roster_model.h"
#include "touch_button.h"

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Bib 12 twice (r1 and r6: the bib map holds r6), two blank bibs (r7, r8), a padded tent
// (r5), an out row (r2) and an out-only row (r9). Five runners are processed; Parkway has
// three of them, two in and one out.
const QByteArray ROSTER = "Id,Bib,Last Name,First Name,Age,Tent,InTime,OutTime,Comment\r\n"
                          "r1,12,Smith,John,34,Parkway,09:00,,\r\n"
                          "r2,120,Smith,John,9,Parkway,09:10,09:50,\r\n"
                          "r3,12A,smith,Jane,,Info,,,\r\n"
                          "r4,1200,Adams,Al,40,,,,\r\n"
                          "r5,3,Jones,Mary,29, Parkway ,10:00,,\r\n"
                          "r6,12,Dup,Second,41,,,,\r\n"
                          "r7,,Blank,One,50,,,,\r\n"
                          "r8,,Blank,Two,51,Finish Line,11:00,,water\r\n"
                          "r9,5,Taylor,Tom,22,UCC,,12:00,\r\n";

// The whole roster as it is listed with no filter: numeric bibs by value (3, 5, 12, 12, 120,
// 1200), the two bib-12 rows in file order, then 12A, then the two blank bibs in file order.
const QStringList ALL_BY_BIB = {u"r5"_s, u"r9"_s, u"r1"_s, u"r6"_s, u"r2"_s,
                                u"r4"_s, u"r3"_s, u"r7"_s, u"r8"_s};

// Ends the whole test program through qFatal when a fixture step fails. A broken setup then stops
// the run with the step named in `what`, instead of showing up later as a confusing failed
// comparison.
void require(bool ok, const char* what)
{
    if (!ok)
        qFatal("fixture: %s", what);
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure too: the file must open and every byte of `bytes` must be
    // written.
    require(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), "roster file");
}

// A shown station window over ROSTER (or no roster); the second tent name is blank and the
// station has no tent of its own.
struct Window {
    // tweak changes the settings before the window opens.
    explicit Window(bool with_roster = true, const std::function<void(Config&)>& tweak = {})
    {
        // The temporary folder holds both the roster and the settings file. Nothing below can be
        // written without it.
        require(dir.isValid(), "temporary folder");
        csv_path = dir.filePath(u"roster.csv"_s);
        write_file(csv_path, ROSTER);
        // Starts from the default settings and overrides only what these tests rely on. The tent
        // list has a blank second name, index -1 gives the station no tent of its own, and mesh
        // mode is off.
        Config cfg = DEFAULT_CONFIG;
        cfg["tent_names"] = {"Finish Line", "", "Parkway", "Info", "UCC"};
        cfg["default_tent_index"] = -1;
        cfg["mesh_mode"] = "off";
        // `tweak` runs after the overrides above, so a test can replace any of them, for example
        // `default_tent_index` or `font_size`.
        if (tweak)
            tweak(cfg);
        // The window reads its settings from this file by path, so the settings are saved before
        // the App is built.
        const QString config_path = dir.filePath(u"vantorel_config.json"_s);
        save_config(cfg, config_path);
        Overrides o;
        // Without a roster, the override names a file that is never written into the temporary
        // folder. The check on the next line then expects no rows.
        o.csv = with_roster ? csv_path : dir.filePath(u"missing.csv"_s);
        app = std::make_unique<App>(o, config_path, clock, prompts);
        // Nine matches the nine data rows of ROSTER.
        require(app->session().rows().size() == (with_roster ? 9 : 0), "roster open");
        // Shown and exposed before any test clicks or grabs, so mouse events and pictures act on a
        // laid-out, painted window.
        app->show();
        require(QTest::qWaitForWindowExposed(app.get()), "window shown");
    }

    // The rows go before the records they point to (see ListPane::clear_rows).
    ~Window()
    {
        if (app && app->list())
            app->list()->clear_rows();
    }

    ListPane* list() const { return app->list(); }
    // Scans the session's rows for the Id column. It is a linear search, which is enough for nine
    // rows.
    Record* rec(const QString& id) const
    {
        for (const auto& r : app->session().rows()) {
            if (r->value(u"Id"_s) == id)
                return r.get();
        }
        // qFatal does not return, so a test never receives a null record from `rec`.
        qFatal("no record %s", qPrintable(id));
    }
    // Ids in the model's row order. Comparisons with it check the order as well as which runners
    // are listed.
    QStringList listed() const
    {
        QStringList out;
        for (const Record* r : list()->model()->records())
            out.append(r->value(u"Id"_s));
        return out;
    }
    // For example "Parkway / CHECKED IN": the scope caption, then the view caption.
    QString captions() const
    {
        return list()->scope_button()->text() + u" / "_s + list()->view_button()->text();
    }
    QString counter() const { return app->processed_label()->text(); }
    // Reads a cell back from the roster file itself, to prove that an edit reached the disk.
    // Returns "<missing>" when no row has the Id, a text no expected value equals.
    QString on_disk(const QString& id, const QString& column) const
    {
        // Waits first, because a save still running could otherwise leave the old value in the
        // file.
        app->session().wait_for_saves();
        for (const auto& r : load_csv(csv_path).rows) {
            if (r->value(u"Id"_s) == id)
                return r->value(column);
        }
        return u"<missing>"_s;
    }

    // Members are destroyed in reverse order. The App therefore goes first, before the prompts and
    // clock it was given and before the temporary folder with its files is removed.
    QTemporaryDir dir;
    QString csv_path;
    // Starts at 14:03. The overdue tests move it with `set` to other times on the same day.
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(14, 3))};
    // Records each question asked in `shown`, with its kind, title and text. It answers with the
    // value given to `set_next_answer`.
    ScriptedPrompts prompts;
    std::unique_ptr<App> app;
};

void click(QWidget* w)
{
    // Stops the run with a message when a lookup such as `key_button` gives no widget.
    require(w != nullptr, "button exists");
    // Clicks the centre of the widget, as a finger on the touch screen would.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// Presses filter keys by their captions; '<' stands for the backspace key, '#' for Clear.
void press(ListPane* list, const QString& keys)
{
    // One click per character. For example "SM<" presses S, then M, then backspace, which leaves
    // the filter at "S".
    for (const QChar c : keys) {
        if (c == u'<')
            click(list->backspace_button());
        else if (c == u'#')
            click(list->clear_button());
        else
            click(list->key_button(c));
    }
}

void click_row(ListPane* list, const Record* record)
{
    // A negative row means the record is not in the current list. The click would then land on
    // nothing, so the fixture stops.
    const int row = list->model()->row_of(record);
    require(row >= 0, "record listed");
    const QModelIndex index = list->model()->index(row, int(ListColumn::name));
    // Scrolls first so that `visualRect` gives a rectangle inside the viewport. Rows below the
    // fold would otherwise not receive the click.
    list->view_widget()->scrollTo(index);
    QTest::mouseClick(list->view_widget()->viewport(), Qt::LeftButton, {},
                      list->view_widget()->visualRect(index).center());
}

// Replaces the text through key events rather than `setText`. The field then reacts as it does to
// typing, which is what marks the detail panel as edited.
void retype(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

// How many pixels of an image area have exactly this colour.
int pixels_of(const QImage& image, const QRect& area, const QColor& colour)
{
    int n = 0;
    // Clamps the area to the image, so a rectangle partly outside the grab counts only its visible
    // pixels.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
        for (int x = r.left(); x <= r.right(); ++x) {
            // Compares `rgb()`, which leaves out alpha. Only exact matches count, so antialiased
            // edges in blended shades are not included.
            if (image.pixelColor(x, y).rgb() == colour.rgb())
                ++n;
        }
    }
    return n;
}

} // namespace

// QtTest runs each private slot as a test. A slot ending in `_data` supplies the rows of the test
// with the same name.
class ListPaneTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opens_showing_everything();
    void filter_keys_data();
    void filter_keys();
    void keys_without_roster();
    void filter_key_resets_scope_and_view();
    void view_button_empties_filter();
    void scope_and_view_cycles();
    void counter_texts_data();
    void counter_texts();
    void counter_counts_view_when_not_given();
    void blank_and_repeated_bibs_each_listed();
    void refresh_row_keeps_row_in_place();
    void refresh_row_of_unlisted_bib_does_nothing();
    void unsaved_edits_on_pane_keys_data();
    void unsaved_edits_on_pane_keys();
    void selecting_with_unsaved_edits_data();
    void selecting_with_unsaved_edits();
    void program_selection_does_not_load();
    void reopened_roster_is_listed();
    void row_height_follows_font_size();
    void columns_and_alignment();
    void column_widths_share_extra_width();
    void drawn_colours();
    void keyboard_focus_stays_in_quick_entry();
    void columns_fit_window_and_font_data();
    void columns_fit_window_and_font();
    void light_theme_text_is_readable();
    void overdue_runners_marked_data();
    void overdue_runners_marked();
    void overdue_follows_changes_and_the_minute();
    void toolbar_counts_overdue();
    void merged_check_out_ends_overdue();
};

void ListPaneTest::opens_showing_everything()
{
    Window w;
    QCOMPARE(w.listed(), ALL_BY_BIB);
    QCOMPARE(w.captions(), u"ALL / IN DATABASE"_s);
    QCOMPARE(w.list()->filter_display()->text(), u"(all)"_s);
    // Five runners have a time: r1, r2, r5 and r8 have an in time, and r9 only an out time.
    QCOMPARE(w.counter(), u"Processed: 5"_s);
    QCOMPARE(w.app->status_text(), u"Showing 9 runner(s)."_s);
}

void ListPaneTest::filter_keys_data()
{
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QStringList>("ids");

    // A bib prefix is matched as text, so "12" also finds 120, 1200 and 12A. Numeric bibs come
    // first by value, then 12A.
    QTest::newRow("1, 2: bibs starting 12, numeric, repeated bib in file order, then 12A")
        << u"12"_s << u"12"_s << QStringList{u"r1"_s, u"r6"_s, u"r2"_s, u"r4"_s, u"r3"_s};
    // The letter replaces the digits typed before it. Matching ignores case, so "smith" (r3) is
    // found. Jane comes before John, and the two Johns are ordered by age, 9 before 34.
    QTest::newRow("1, 2, S: a letter starts a new text")
        << u"12S"_s << u"S"_s << QStringList{u"r3"_s, u"r2"_s, u"r1"_s};
    // The comma splits last-name and first-name prefixes. Both John Smiths match, and the younger
    // (r2, age 9) comes first.
    QTest::newRow("S, M, I, comma, J, O: last and first prefixes; age orders equal names")
        << u"SMI,JO"_s << u"SMI,JO"_s << QStringList{u"r2"_s, u"r1"_s};
    // From Adams, through Blank One and Blank Two (ordered by first name), to Taylor. Both sorting
    // and matching ignore case, so smith Jane falls between Jones and the Smith Johns.
    QTest::newRow("comma alone: everyone by last, first, age")
        << u","_s << u","_s << QStringList{u"r4"_s, u"r7"_s, u"r8"_s, u"r6"_s, u"r5"_s,
                                           u"r3"_s, u"r2"_s, u"r1"_s, u"r9"_s};
    QTest::newRow("S, then 3: a digit starts a new text")
        << u"S3"_s << u"3"_s << QStringList{u"r5"_s};
    QTest::newRow("backspace removes the last key")
        << u"SM<"_s << u"S"_s << QStringList{u"r3"_s, u"r2"_s, u"r1"_s};
    QTest::newRow("backspace on one key shows the whole roster")
        << u"S<"_s << u"(all)"_s << ALL_BY_BIB;
    QTest::newRow("backspace on nothing") << u"<"_s << u"(all)"_s << ALL_BY_BIB;
    QTest::newRow("Clear") << u"12#"_s << u"(all)"_s << ALL_BY_BIB;
    // The typed key stays on display even when nothing matches, and the list is empty.
    QTest::newRow("no match") << u"Q"_s << u"Q"_s << QStringList{};
}

void ListPaneTest::filter_keys()
{
    QFETCH(QString, keys);
    QFETCH(QString, display);
    QFETCH(QStringList, ids);
    Window w;
    press(w.list(), keys);
    QCOMPARE(w.list()->filter_display()->text(), display);
    QCOMPARE(w.listed(), ids);
    QCOMPARE(w.captions(), u"ALL / IN DATABASE"_s);
    // The status line counts the listed rows, while the Processed counter below stays at the
    // roster-wide five.
    QCOMPARE(w.app->status_text(), u"Showing %1 runner(s)."_s.arg(ids.size()));
    QCOMPARE(w.counter(), u"Processed: 5"_s);
    // With no edits in the detail panel, no filter key asks anything.
    QVERIFY(w.prompts.shown.isEmpty()); // no edits: the guard never asks
}

void ListPaneTest::keys_without_roster()
{
    Window w(false);
    // Keys still build the filter text without a roster; the digits are replaced by the letter as
    // usual.
    press(w.list(), u"12S"_s);
    QCOMPARE(w.list()->filter_display()->text(), u"S"_s);
    QCOMPARE(w.list()->model()->rowCount(), 0);
    click(w.list()->scope_button());
    // The first scope click goes to the first named tent in PROCESSED view and clears the filter.
    QCOMPARE(w.captions(), u"Finish Line / PROCESSED"_s);
    QCOMPARE(w.list()->filter_display()->text(), u"(all)"_s);
    QCOMPARE(w.list()->model()->rowCount(), 0);
    // The counter names the tent in capitals and shows zero for both counts.
    QCOMPARE(w.counter(), u"Processed: 0 - FINISH LINE: 0"_s);
}

void ListPaneTest::filter_key_resets_scope_and_view()
{
    Window w;
    click(w.list()->scope_button());
    click(w.list()->view_button());
    // The first view click after a tent scope moves from PROCESSED to CHECKED IN.
    QCOMPARE(w.captions(), u"Finish Line / CHECKED IN"_s);
    press(w.list(), u"S"_s);
    // Any filter key goes back to ALL / IN DATABASE, whatever scope and view were chosen.
    QCOMPARE(w.captions(), u"ALL / IN DATABASE"_s);
    QVERIFY(w.list()->scope().is_all());
    QCOMPARE(w.list()->view(), View::INDB);
    QCOMPARE(w.listed(), (QStringList{u"r3"_s, u"r2"_s, u"r1"_s}));
}

void ListPaneTest::view_button_empties_filter()
{
    Window w;
    press(w.list(), u"S"_s);
    click(w.list()->view_button());
    // From IN DATABASE the view key moves to PROCESSED and drops the typed filter.
    QCOMPARE(w.captions(), u"ALL / PROCESSED"_s);
    QCOMPARE(w.list()->filter_text(), QString());
    QCOMPARE(w.list()->filter_display()->text(), u"(all)"_s);
    // Only the five processed runners remain, still in bib order with the blank bib (r8) last.
    QCOMPARE(w.listed(), (QStringList{u"r5"_s, u"r9"_s, u"r1"_s, u"r2"_s, u"r8"_s}));
}

void ListPaneTest::scope_and_view_cycles()
{
    Window w;
    QStringList scopes;
    // Five clicks go through the four named tents and back to ALL.
    for (int i = 0; i < 5; ++i) {
        click(w.list()->scope_button());
        scopes.append(w.captions());
    }
    // The blank second tent name is skipped; each tent starts in PROCESSED.
    QCOMPARE(scopes,
             (QStringList{u"Finish Line / PROCESSED"_s, u"Parkway / PROCESSED"_s,
                          u"Info / PROCESSED"_s, u"UCC / PROCESSED"_s, u"ALL / IN DATABASE"_s}));

    // From ALL, two clicks reach Parkway. The list includes r5, whose tent is written " Parkway "
    // with spaces, so tent names are matched without their padding.
    click(w.list()->scope_button());
    click(w.list()->scope_button());
    QCOMPARE(w.listed(), (QStringList{u"r5"_s, u"r1"_s, u"r2"_s}));
    QStringList views;
    QList<QStringList> rows;
    // Three view clicks: CHECKED IN, then CHECKED OUT, then back to PROCESSED.
    for (int i = 0; i < 3; ++i) {
        click(w.list()->view_button());
        views.append(w.captions());
        rows.append(w.listed());
    }
    QCOMPARE(views, (QStringList{u"Parkway / CHECKED IN"_s, u"Parkway / CHECKED OUT"_s,
                                 u"Parkway / PROCESSED"_s}));
    QCOMPARE(rows,
             (QList<QStringList>{{u"r5"_s, u"r1"_s}, {u"r2"_s}, {u"r5"_s, u"r1"_s, u"r2"_s}}));
}

// Each row gives how many scope and view clicks to make from ALL / IN DATABASE, and the counter
// text expected afterwards.
void ListPaneTest::counter_texts_data()
{
    QTest::addColumn<int>("scope_clicks");
    QTest::addColumn<int>("view_clicks");
    QTest::addColumn<QString>("text");

    QTest::newRow("ALL") << 0 << 0 << u"Processed: 5"_s;
    QTest::newRow("ALL / PROCESSED") << 0 << 1 << u"Processed: 5"_s;
    // Finish Line has one processed runner, r8. Parkway has three: r1 and r5 in, r2 out.
    QTest::newRow("Finish Line / PROCESSED") << 1 << 0 << u"Processed: 5 - FINISH LINE: 1"_s;
    QTest::newRow("Parkway / PROCESSED") << 2 << 0 << u"Processed: 5 - PARKWAY: 3"_s;
    QTest::newRow("Parkway / CHECKED IN") << 2 << 1 << u"Processed: 5 - Checked IN: 2"_s;
    QTest::newRow("Parkway / CHECKED OUT") << 2 << 2 << u"Processed: 5 - Checked OUT: 1"_s;
    // Four scope clicks reach UCC. Its only runner, r9, has an out time but no in time, so it does
    // not count as checked in.
    QTest::newRow("UCC / CHECKED IN: out without in")
        << 4 << 1 << u"Processed: 5 - Checked IN: 0"_s;
}

void ListPaneTest::counter_texts()
{
    QFETCH(int, scope_clicks);
    QFETCH(int, view_clicks);
    QFETCH(QString, text);
    Window w;
    for (int i = 0; i < scope_clicks; ++i)
        click(w.list()->scope_button());
    for (int i = 0; i < view_clicks; ++i)
        click(w.list()->view_button());
    QCOMPARE(w.counter(), text);
}

// After a change that the list does not show yet, the counter counts the records the
// scope and view would list now.
void ListPaneTest::counter_counts_view_when_not_given()
{
    // In Parkway scope. Adams (r4) is then given a Parkway tent and an in time directly on the
    // record, with no list refresh.
    Window w;
    click(w.list()->scope_button());
    click(w.list()->scope_button());
    QCOMPARE(w.counter(), u"Processed: 5 - PARKWAY: 3"_s);
    Record* adams = w.rec(u"r4"_s);
    adams->set(u"Tent"_s, u"Parkway"_s);
    adams->set(u"InTime"_s, u"14:03"_s);
    // With no argument the counter recounts both numbers from the records, giving 6 and 4. The
    // model still lists only three rows, so the count does not come from the listed rows.
    w.list()->update_processed();
    QCOMPARE(w.counter(), u"Processed: 6 - PARKWAY: 4"_s);
    QCOMPARE(w.list()->model()->rowCount(), 3);
    // A count passed in replaces the scope's own count, while the roster-wide Processed number
    // stays at 6.
    w.list()->update_processed(7);
    QCOMPARE(w.counter(), u"Processed: 6 - PARKWAY: 7"_s);
}

void ListPaneTest::blank_and_repeated_bibs_each_listed()
{
    Window w;
    // All nine records have rows, including both bib-12 rows and both blank bibs, so the list does
    // not key rows by bib.
    QCOMPARE(w.list()->model()->rowCount(), 9);
    for (const auto& r : w.app->session().rows())
        QVERIFY2(w.list()->has_row(r.get()), qPrintable(r->value(u"Id"_s)));

    // The first of the two bib-12 rows is its own runner, though the bib map holds the other.
    click_row(w.list(), w.rec(u"r1"_s));
    QCOMPARE(w.app->detail()->current_record(), w.rec(u"r1"_s));
    QCOMPARE(w.list()->selected_record(), w.rec(u"r1"_s));
    // Loading a runner by a click copies its bib into the quick-entry field.
    QCOMPARE(w.app->quick()->bib_field()->text(), u"12"_s);

    click_row(w.list(), w.rec(u"r6"_s));
    QCOMPARE(w.app->detail()->current_record(), w.rec(u"r6"_s));

    // Blank-bib runners load as themselves and leave the quick-entry bib field empty.
    for (const QString& id : {u"r7"_s, u"r8"_s}) {
        click_row(w.list(), w.rec(id));
        QCOMPARE(w.app->detail()->current_record(), w.rec(id));
        QCOMPARE(w.list()->selected_record(), w.rec(id));
        QCOMPARE(w.app->quick()->bib_field()->text(), QString());
    }
    QVERIFY(w.prompts.shown.isEmpty());
}

void ListPaneTest::refresh_row_keeps_row_in_place()
{
    Window w;
    // Two scope clicks and one view click lead to Parkway / CHECKED IN, which lists r5 and r1.
    click(w.list()->scope_button());
    click(w.list()->scope_button());
    click(w.list()->view_button());
    QCOMPARE(w.captions(), u"Parkway / CHECKED IN"_s);
    QCOMPARE(w.listed(), (QStringList{u"r5"_s, u"r1"_s}));

    // A change received from another station checks Jones (bib 3) out.
    RosterModel* model = w.list()->model();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    // The record is changed directly, as a merge would do. `refresh_row` is then told only the
    // bib.
    w.rec(u"r5"_s)->set(u"OutTime"_s, u"13:00"_s);
    w.list()->refresh_row(u"3"_s);

    QCOMPARE(w.listed(), (QStringList{u"r5"_s, u"r1"_s}));
    // One dataChanged covering row 0 alone: the row is repainted in place, not re-sorted or
    // removed, though r5 no longer belongs in CHECKED IN.
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 0);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 0);
    const QModelIndex status = model->index(0, int(ListColumn::status));
    QCOMPARE(status.data().toString(), u"OUT 13:00"_s);
    QCOMPARE(status.data(Qt::ForegroundRole).value<QColor>(), QColor(w.app->palette().MUTED));

    // Only a full refresh applies the view again and drops r5.
    w.list()->refresh_view();
    QCOMPARE(w.listed(), QStringList{u"r1"_s});
}

void ListPaneTest::refresh_row_of_unlisted_bib_does_nothing()
{
    Window w;
    press(w.list(), u"S"_s);
    QSignalSpy changed(w.list()->model(), &QAbstractItemModel::dataChanged);
    // Neither bib emits dataChanged: one belongs to a runner outside the filter, the other to no
    // runner, and the list stays as it was.
    w.list()->refresh_row(u"1200"_s); // Adams: not shown under S
    w.list()->refresh_row(u"999"_s);  // no such runner
    QCOMPARE(changed.count(), 0);
    QCOMPARE(w.listed(), (QStringList{u"r3"_s, u"r2"_s, u"r1"_s}));
}

// Every key of the pane asks about unsaved edits first: Cancel changes nothing; No drops
// the edits, Yes saves them; either way the panel is emptied and the key does its work.
void ListPaneTest::unsaved_edits_on_pane_keys_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("captions");
    QTest::addColumn<QString>("display");

    // The answers are stored as int in the data table and turned back into `Prompts::Answer` in
    // the test.
    const int cancel = int(Prompts::Answer::Cancel);
    const int no = int(Prompts::Answer::No);
    const int yes = int(Prompts::Answer::Yes);
    // Cancel leaves captions and filter as they were. No and Yes let the key act, so "S" shows as
    // the filter.
    QTest::newRow("letter, Cancel") << u"S"_s << cancel << u"ALL / IN DATABASE"_s << u"(all)"_s;
    QTest::newRow("letter, No") << u"S"_s << no << u"ALL / IN DATABASE"_s << u"S"_s;
    QTest::newRow("letter, Yes") << u"S"_s << yes << u"ALL / IN DATABASE"_s << u"S"_s;
    QTest::newRow("digit, Yes") << u"1"_s << yes << u"ALL / IN DATABASE"_s << u"1"_s;
    QTest::newRow("backspace, Cancel") << u"<"_s << cancel << u"ALL / IN DATABASE"_s << u"(all)"_s;
    QTest::newRow("Clear, No") << u"#"_s << no << u"ALL / IN DATABASE"_s << u"(all)"_s;
    QTest::newRow("scope, Cancel") << u"scope"_s << cancel << u"ALL / IN DATABASE"_s << u"(all)"_s;
    // After Yes the scope key does its normal first step, to Finish Line / PROCESSED.
    QTest::newRow("scope, Yes") << u"scope"_s << yes << u"Finish Line / PROCESSED"_s << u"(all)"_s;
    QTest::newRow("view, No") << u"view"_s << no << u"ALL / PROCESSED"_s << u"(all)"_s;
}

void ListPaneTest::unsaved_edits_on_pane_keys()
{
    QFETCH(QString, key);
    QFETCH(int, answer);
    QFETCH(QString, captions);
    QFETCH(QString, display);
    Window w;
    Record* jones = w.rec(u"r5"_s);
    // Loads Jones (bib 3) and changes the in time from 10:00 to 10:30 without saving. This is the
    // unsaved edit each key must ask about.
    click_row(w.list(), jones);
    retype(w.app->detail()->in_edit(), u"10:30"_s);
    QVERIFY(w.app->detail()->detail_dirty());

    w.prompts.set_next_answer(Prompts::Answer(answer));
    if (key == u"scope")
        click(w.list()->scope_button());
    else if (key == u"view")
        click(w.list()->view_button());
    else
        press(w.list(), key);

    // Exactly one question, with Cancel offered, naming the bib of the edited runner.
    QCOMPARE(w.prompts.shown.size(), 1);
    QCOMPARE(w.prompts.shown.at(0).kind, u"yes_no_cancel"_s);
    QCOMPARE(w.prompts.shown.at(0).title, u"Unsaved changes"_s);
    QCOMPARE(w.prompts.shown.at(0).text, u"Save changes to bib 3 before continuing?"_s);
    QCOMPARE(w.captions(), captions);
    QCOMPARE(w.list()->filter_display()->text(), display);
    const bool cancelled = answer == int(Prompts::Answer::Cancel);
    const bool saved = answer == int(Prompts::Answer::Yes);
    // Cancel keeps Jones loaded and still edited. No and Yes both empty the panel.
    QCOMPARE(w.app->detail()->current_record(), cancelled ? jones : nullptr);
    QCOMPARE(w.app->detail()->detail_dirty(), cancelled);
    if (cancelled)
        QCOMPARE(w.listed(), ALL_BY_BIB);
    // Only Yes writes 10:30, both to the record and to the roster file.
    QCOMPARE(jones->value(u"InTime"_s), saved ? u"10:30"_s : u"10:00"_s);
    QCOMPARE(w.on_disk(u"r5"_s, u"InTime"_s), saved ? u"10:30"_s : u"10:00"_s);
}

void ListPaneTest::selecting_with_unsaved_edits_data()
{
    QTest::addColumn<bool>("save");
    QTest::newRow("No drops the edits") << false;
    QTest::newRow("Yes saves them") << true;
}

void ListPaneTest::selecting_with_unsaved_edits()
{
    QFETCH(bool, save);
    Window w;
    Record* jones = w.rec(u"r5"_s);
    Record* taylor = w.rec(u"r9"_s);
    click_row(w.list(), jones);
    retype(w.app->detail()->in_edit(), u"10:30"_s);

    // Choosing a row asks a yes/no question with no Cancel, so the new runner is loaded whatever
    // the answer.
    w.prompts.set_next_answer(save ? Prompts::Answer::Yes : Prompts::Answer::No);
    click_row(w.list(), taylor);

    QCOMPARE(w.prompts.shown.size(), 1);
    QCOMPARE(w.prompts.shown.at(0).kind, u"yes_no"_s);
    QCOMPARE(w.prompts.shown.at(0).title, u"Unsaved changes"_s);
    QCOMPARE(w.prompts.shown.at(0).text, u"Save changes to bib 3?  (No discards them)"_s);
    // The runner picked is loaded and stays selected, also after the save re-selected Jones.
    QCOMPARE(w.app->detail()->current_record(), taylor);
    QCOMPARE(w.list()->selected_record(), taylor);
    // Taylor's bib is copied into quick entry, and the panel holds no edits afterwards.
    QCOMPARE(w.app->quick()->bib_field()->text(), u"5"_s);
    QVERIFY(!w.app->detail()->detail_dirty());
    const QString in = save ? u"10:30"_s : u"10:00"_s;
    QCOMPARE(jones->value(u"InTime"_s), in);
    QCOMPARE(w.on_disk(u"r5"_s, u"InTime"_s), in);
}

// Selections the program makes (quick entry's jump, re-selection after a save) load nothing,
// ask nothing and leave the quick-entry field as typed.
void ListPaneTest::program_selection_does_not_load()
{
    Window w;
    // The spaces in " 3 " show that a program selection does not rewrite the field.
    w.app->quick()->bib_field()->setText(u" 3 "_s);
    w.list()->select_record(w.rec(u"r5"_s));
    QCOMPARE(w.list()->selected_record(), w.rec(u"r5"_s));
    QCOMPARE(w.app->detail()->current_record(), nullptr);
    QCOMPARE(w.app->quick()->bib_field()->text(), u" 3 "_s);

    click_row(w.list(), w.rec(u"r9"_s));
    retype(w.app->detail()->in_edit(), u"12:30"_s);
    // Program selections, of the loaded runner and of another one, neither ask about the edit nor
    // replace the loaded runner.
    w.list()->select_record(w.rec(u"r9"_s));
    w.list()->select_record(w.rec(u"r4"_s));
    QVERIFY(w.prompts.shown.isEmpty());
    QCOMPARE(w.app->detail()->current_record(), w.rec(u"r9"_s));
    QVERIFY(w.app->detail()->detail_dirty());

    // A record that is not listed leaves the selection alone.
    w.prompts.set_next_answer(Prompts::Answer::No);
    press(w.list(), u"T"_s);
    QCOMPARE(w.listed(), QStringList{u"r9"_s});
    w.list()->select_record(w.rec(u"r4"_s));
    // r4 is not listed under T, so nothing ends up selected.
    QCOMPARE(w.list()->selected_record(), nullptr);
}

// The list orders are kept per roster: another roster opened is listed and filtered as itself.
void ListPaneTest::reopened_roster_is_listed()
{
    Window w;
    press(w.list(), u"S"_s);
    const QString other = w.dir.filePath(u"other.csv"_s);
    // Bibs 1 to 9, with bib 1 on the second line, so listing by bib differs from file order.
    write_file(other, "Id,Bib,Last Name,First Name\r\nx1,2,Sand,Ann\r\nx2,1,Stone,Bo\r\n"
                      "x3,3,Adler,Cy\r\nx4,4,Smith,Di\r\nx5,5,Quinn,Ed\r\nx6,6,Ross,Fi\r\n"
                      "x7,7,Vance,Gus\r\nx8,8,Wolf,Hal\r\nx9,9,Young,Ivy\r\n");
    QVERIFY(w.app->open_csv(other));
    QCOMPARE(w.listed(), (QStringList{u"x2"_s, u"x1"_s, u"x3"_s, u"x4"_s, u"x5"_s, u"x6"_s, u"x7"_s,
                                      u"x8"_s, u"x9"_s}));
    // Opening another roster resets the filter typed against the old one.
    QCOMPARE(w.list()->filter_display()->text(), u"(all)"_s);
    press(w.list(), u"S"_s);
    // Sand, Smith and Stone follow last-name order, not bib order.
    QCOMPARE(w.listed(), (QStringList{u"x1"_s, u"x4"_s, u"x2"_s}));
    // Clear, then comma: the whole roster by last name, with Adler first.
    press(w.list(), u"#,"_s);
    QCOMPARE(w.listed().first(), u"x3"_s);
}

void ListPaneTest::row_height_follows_font_size()
{
    Window w;
    QTreeView* view = w.list()->view_widget();
    // Row height is twice the point size plus 6: 28 px at the 11-point size these windows open
    // with, 38 px at 16.
    QCOMPARE(w.list()->row_height(), 11 * 2 + 6);
    QCOMPARE(view->visualRect(w.list()->model()->index(0, 0)).height(), 28);
    w.app->apply_font_size(16);
    QCOMPARE(w.list()->row_height(), 38);
    QCOMPARE(view->visualRect(w.list()->model()->index(0, 0)).height(), 38);
    // The second row starts right where the first ends, so rows have no gap.
    QCOMPARE(view->visualRect(w.list()->model()->index(1, 0)).top(), 38);
    QCOMPARE(view->font().pointSize(), 16);
    QCOMPARE(view->header()->font().pointSize(), 16);
    QVERIFY(view->header()->font().bold());
    // At 16 points the filter display uses 18 points, two more than the list.
    QCOMPARE(w.list()->filter_display()->font().pointSize(), 18);
    // Keys take the key font, and draw smaller only where their cell cannot hold it.
    const TouchButton* key = w.list()->key_button(u'A');
    // The key keeps its given 18-point font, though it may draw smaller. The next two checks allow
    // a smaller drawn font, as long as one line fits inside the key.
    QCOMPARE(key->given_font().pointSize(), 18);
    QVERIFY(key->font().pointSize() <= 18);
    QVERIFY(QFontMetrics(key->font()).height() <= key->contentsRect().height());
}

void ListPaneTest::columns_and_alignment()
{
    Window w;
    const RosterModel* model = w.list()->model();
    QStringList headings;
    for (int c = 0; c < model->columnCount(); ++c)
        headings.append(model->headerData(c, Qt::Horizontal).toString());
    // The first column, the flag, has no heading.
    QCOMPARE(headings, (QStringList{QString(), u"Bib"_s, u"Last, First"_s, u"Age"_s, u"Tent"_s,
                                    u"Status"_s}));

    const int row = model->row_of(w.rec(u"r8"_s));
    QStringList cells;
    QList<int> aligns;
    for (int c = 0; c < model->columnCount(); ++c) {
        cells.append(model->index(row, c).data().toString());
        aligns.append(model->index(row, c).data(Qt::TextAlignmentRole).toInt() &
                      Qt::AlignHorizontal_Mask);
    }
    // r8's row: its blank bib shows as an empty cell and its status as "IN 11:00".
    QCOMPARE(cells, (QStringList{u"\u25CF"_s, QString(), u"Blank, Two"_s, u"51"_s, u"Finish Line"_s,
                                 u"IN 11:00"_s}));
    QCOMPARE(aligns, (QList<int>{Qt::AlignHCenter, Qt::AlignRight, Qt::AlignLeft, Qt::AlignHCenter,
                                 Qt::AlignLeft, Qt::AlignLeft}));

    const auto colour = [&](const QString& id) {
        return model->index(model->row_of(w.rec(id)), 1).data(Qt::ForegroundRole);
    };
    // The bib column is coloured muted for r2 (out) and r9 (out only), and green for r1 (in). r4,
    // never processed, has no colour of its own, so the view's default is used.
    QCOMPARE(colour(u"r2"_s).value<QColor>(), QColor(w.app->palette().MUTED));
    QCOMPARE(colour(u"r9"_s).value<QColor>(), QColor(w.app->palette().MUTED));
    QCOMPARE(colour(u"r1"_s).value<QColor>(), QColor(w.app->palette().GREEN));
    QVERIFY(!colour(u"r4"_s).isValid());
}

// Columns other than the name are as wide as their content, at every window width; the name
// takes all the rest, so the list fills the viewport exactly.
void ListPaneTest::column_widths_share_extra_width()
{
    Window w;
    QTreeView* view = w.list()->view_widget();
    QHeaderView* h = view->header();
    QList<int> fixed;
    // Two widths, so the test can compare the fixed columns across them.
    for (const QSize size : {QSize(1100, 720), QSize(1700, 800)}) {
        w.app->resize(size);
        QTRY_COMPARE(view->viewport()->width(), w.list()->view_widget()->viewport()->width());
        QCoreApplication::processEvents();
        int total = 0;
        for (int c = 0; c < LIST_COLUMN_COUNT; ++c)
            total += h->sectionSize(c);
        // The sections add up to exactly the viewport width, so nothing is left over and nothing
        // scrolls.
        QCOMPARE(total, view->viewport()->width());
        // Every column but the name (index 2) keeps its width across window sizes.
        const QList<int> now{h->sectionSize(0), h->sectionSize(1), h->sectionSize(3),
                             h->sectionSize(4), h->sectionSize(5)};
        if (!fixed.isEmpty())
            QCOMPARE(now, fixed);
        fixed = now;
    }
    QVERIFY(view->viewport()->width() > 700);
    // The bib column holds "1200" and its heading, not a third of the list.
    QVERIFY(h->sectionSize(1) < view->fontMetrics().horizontalAdvance(u"000000"_s) + 12);
}

// What is painted: list body PANEL, headings SIDEBAR, selected row ACCENT, and the row
// colours GREEN for in and MUTED for out.
void ListPaneTest::drawn_colours()
{
    Window w;
    QTreeView* view = w.list()->view_widget();
    const Palette& p = w.app->palette();
    // Selects Adams by program, so the grab shows one selected row.
    w.list()->select_record(w.rec(u"r4"_s));
    const QImage body = view->viewport()->grab().toImage();
    const auto row_rect = [&](const QString& id, ListColumn column) {
        return view->visualRect(
            w.list()->model()->index(w.list()->model()->row_of(w.rec(id)), int(column)));
    };
    const QRect selected = row_rect(u"r4"_s, ListColumn::flag);
    // The flag cell's centre shows the selection colour on the selected row and the panel colour
    // on a plain row (r6).
    QCOMPARE(body.pixelColor(selected.center()), QColor(p.ACCENT));
    const QRect plain = row_rect(u"r6"_s, ListColumn::flag);
    QCOMPARE(body.pixelColor(plain.center()), QColor(p.PANEL));
    // A point two pixels in from the bottom-left corner, below the last row, shows that the empty
    // part of the list is painted in the panel colour too.
    QCOMPARE(body.pixelColor(body.rect().bottomLeft() - QPoint(-2, 2)), QColor(p.PANEL));
    QVERIFY(pixels_of(body, row_rect(u"r1"_s, ListColumn::name), QColor(p.GREEN)) > 0);
    QVERIFY(pixels_of(body, row_rect(u"r2"_s, ListColumn::name), QColor(p.MUTED)) > 0);
    QCOMPARE(pixels_of(body, row_rect(u"r1"_s, ListColumn::name), QColor(p.MUTED)), 0);
    // The selected row's text is drawn in ON_COLOUR, the colour used over the accent.
    QVERIFY(pixels_of(body, row_rect(u"r4"_s, ListColumn::name), QColor(Palette::ON_COLOUR)) > 0);

    const QImage header = view->header()->grab().toImage();
    // Pixel (2, 2) is heading background, away from any heading text.
    QCOMPARE(header.pixelColor(2, 2), QColor(p.SIDEBAR));
    QVERIFY(pixels_of(header, header.rect(), QColor(p.ACCENT)) > 0);
}

void ListPaneTest::keyboard_focus_stays_in_quick_entry()
{
    Window w;
    QLineEdit* field = w.app->quick()->bib_field();
    // The bib field has focus when the window opens, and pane keys do not take it away.
    QCOMPARE(w.app->focusWidget(), field);
    press(w.list(), u"S,"_s);
    click(w.list()->scope_button());
    click(w.list()->view_button());
    QCOMPARE(w.app->focusWidget(), field);
    // The list takes focus only from a click, so the only change comes when a row is tapped.
    QCOMPARE(w.list()->view_widget()->focusPolicy(), Qt::ClickFocus);
    click_row(w.list(), w.list()->model()->record_at(0));
    QCOMPARE(w.app->focusWidget(), w.list()->view_widget());
}

void ListPaneTest::columns_fit_window_and_font_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("font");
    QTest::addColumn<bool>("light");
    // Setup offers font sizes 9 to 24.
    for (const QSize size : {QSize(1024, 600), QSize(1040, 700), QSize(1100, 720)}) {
        for (const int font : {9, 11, 16, 24}) {
            for (const bool light : {false, true}) {
                const QString name = u"%1x%2 font %3 %4"_s.arg(size.width())
                                         .arg(size.height())
                                         .arg(font)
                                         .arg(light ? u"light"_s : u"dark"_s);
                QTest::newRow(qPrintable(name)) << size << font << light;
            }
        }
    }
}

// No sideways scroll bar; every listed flag, bib, age and status text fits its column; the
// headings fit and the name keeps a few characters.
void ListPaneTest::columns_fit_window_and_font()
{
    QFETCH(QSize, window);
    QFETCH(int, font);
    QFETCH(bool, light);
    Window w(true, [&](Config& cfg) {
        cfg["font_size"] = font;
        cfg["light_mode"] = light;
        // The 12-hour form gives the longest status text the columns must hold.
        cfg["time_format"] = "12"; // the longer time form
    });
    w.app->resize(window);
    QTreeView* view = w.list()->view_widget();
    QHeaderView* h = view->header();
    QTRY_VERIFY(view->isVisible() && w.app->size() == window);
    QCoreApplication::processEvents();
    QStringList sizes;
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c)
        sizes.append(QString::number(h->sectionSize(c)));
    // At 1100 px the list gets what the detail and chat panes leave above their minimums;
    // narrower windows leave it its least width.
    const bool list_too_narrow = font >= 24 && window.width() < 1100;
    // With Continue, an expected failure still lets the later checks run. If the check passes,
    // QtTest reports XPASS, which fails the test, so the condition must stay exact.
    if (list_too_narrow)
        QEXPECT_FAIL("",
                     qPrintable(u"at 24 points flag, bib, age and the 12-hour status take more "
                                "than the list's 430 px: "_s +
                                sizes.join(u' ')),
                     Continue);
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    int total = 0;
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c)
        total += h->sectionSize(c);
    if (list_too_narrow)
        QEXPECT_FAIL("", "the same", Continue);
    QVERIFY2(total <= view->viewport()->width(),
             qPrintable(u"columns %1 > viewport %2"_s.arg(total).arg(view->viewport()->width())));

    // Up to 11 points every heading fits; above, the list's least width (430 px) holds the
    // flag, bib, age and status columns first, and the tent and name give way.
    const QFontMetrics headings(h->font());
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c) {
        const QString heading = LIST_HEADINGS[size_t(c)];
        if (font > 11 && (c == int(ListColumn::name) || c == int(ListColumn::tent)))
            continue;
        // 8 px leaves room for the cell's padding beside the text.
        QVERIFY2(headings.horizontalAdvance(heading) + 8 <= h->sectionSize(c),
                 qPrintable(u"heading %1"_s.arg(heading)));
    }
    const QFontMetrics cells(view->font());
    const RosterModel* model = w.list()->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        for (const ListColumn c :
             {ListColumn::flag, ListColumn::bib, ListColumn::age, ListColumn::status}) {
            const QString text = model->index(row, int(c)).data().toString();
            // Every row's flag, bib, age and status must fit with the same 8 px of room. The name
            // and tent may be cut.
            QVERIFY2(cells.horizontalAdvance(text) + 8 <= h->sectionSize(int(c)),
                     qPrintable(u"row %1: %2"_s.arg(row).arg(text)));
        }
    }
    // At 24 points the name column may shrink below four average characters.
    if (font <= 16)
        QVERIFY(h->sectionSize(int(ListColumn::name)) >= cells.averageCharWidth() * 4);
}

// The in and out rows' text, the filter text and the headings reach 4.5:1 against their
// backgrounds in the light theme, each in its palette colour's hue.
void ListPaneTest::light_theme_text_is_readable()
{
    Window w(true, [](Config& cfg) { cfg["light_mode"] = true; });
    const Palette& p = w.app->palette();
    const RosterModel* model = w.list()->model();
    const auto colour = [&](const QString& id) {
        return model->index(model->row_of(w.rec(id)), 1).data(Qt::ForegroundRole).value<QColor>();
    };
    const QColor panel(p.PANEL);
    const QColor in = colour(u"r1"_s);
    const QColor out = colour(u"r2"_s);
    // Plain GREEN on the light panel stays under 4.5:1, which is why in rows use GREEN_TEXT
    // instead.
    QVERIFY(contrast_ratio(QColor(p.GREEN), panel) < 4.5); // the fault this mends
    QCOMPARE(in, QColor(p.GREEN_TEXT));
    QVERIFY(contrast_ratio(in, panel) >= 4.5);
    QVERIFY(contrast_ratio(out, panel) >= 4.5);
    // The readable in colour keeps GREEN's hue exactly. The out colour may drift by at most one
    // degree from MUTED's hue.
    QCOMPARE(in.hslHue(), QColor(p.GREEN).hslHue());
    QVERIFY(qAbs(out.hslHue() - QColor(p.MUTED).hslHue()) <= 1);

    const QImage shown = w.list()->filter_display()->grab().toImage();
    QColor darkest = panel;
    for (int y = 0; y < shown.height(); ++y) {
        for (int x = 0; x < shown.width(); ++x) {
            // Keeps the pixel with the highest contrast against the panel, which is the body of
            // the filter text.
            if (contrast_ratio(shown.pixelColor(x, y), panel) > contrast_ratio(darkest, panel))
                darkest = shown.pixelColor(x, y);
        }
    }
    QVERIFY2(contrast_ratio(darkest, panel) >= 4.5, qPrintable(darkest.name()));
    const QImage header = w.list()->view_widget()->header()->grab().toImage();
    // The headings are drawn in the accent colour as adjusted by `readable_colour` against the
    // heading background.
    QVERIFY(pixels_of(header, header.rect(), readable_colour(QColor(p.ACCENT), QColor(p.SIDEBAR))) >
            0);
    QVERIFY(contrast_ratio(readable_colour(QColor(p.ACCENT), QColor(p.SIDEBAR)),
                           QColor(p.SIDEBAR)) >= 4.5);
}

void ListPaneTest::overdue_runners_marked_data()
{
    QTest::addColumn<int>("tent_index");
    QTest::addColumn<int>("minutes");
    QTest::addColumn<QTime>("now");
    QTest::addColumn<QStringList>("marked");

    // Parkway holds r1 in at 09:00, r5 in at 10:00 (tent padded) and r2 out at 09:50.
    QTest::newRow("Parkway, 30 min, 14:03")
        << 2 << 30 << QTime(14, 3) << QStringList{u"r1"_s, u"r5"_s};
    // At 10:29, r5 (in at 10:00) has 29 minutes; at 10:30 it is marked, so the limit counts as
    // reached at exactly 30 minutes. r2 is checked out and never marked.
    QTest::newRow("just under for r5") << 2 << 30 << QTime(10, 29) << QStringList{u"r1"_s};
    QTest::newRow("exactly 30 for r5") << 2 << 30 << QTime(10, 30) << QStringList{u"r1"_s, u"r5"_s};
    QTest::newRow("0 is off") << 2 << 0 << QTime(14, 3) << QStringList{};
    // Finish Line's only runner, r8, is in since 11:00 but has a blank bib.
    QTest::newRow("Finish Line: its blank bib is not marked")
        << 0 << 30 << QTime(14, 3) << QStringList{};
    QTest::newRow("no own tent") << -1 << 30 << QTime(14, 3) << QStringList{};
}

void ListPaneTest::overdue_runners_marked()
{
    QFETCH(int, tent_index);
    QFETCH(int, minutes);
    QFETCH(QTime, now);
    QFETCH(QStringList, marked);
    Window w(true, [&](Config& cfg) {
        cfg["default_tent_index"] = tent_index;
        cfg["overdue_minutes"] = minutes;
    });
    // The clock is moved before `refresh_overdue`, because the marks are worked out from the time
    // at that call.
    w.clock.set(QDateTime(QDate(2024, 5, 1), now));
    w.list()->refresh_overdue();
    const RosterModel* model = w.list()->model();
    QStringList got;
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, int(ListColumn::flag)).data().toString() == OVERDUE_MARK)
            got.append(model->record_at(row)->value(u"Id"_s));
    }
    // Sorted because the rows come in bib order (r5 before r1), while `marked` is written sorted.
    got.sort();
    QCOMPARE(got, marked);
    QCOMPARE(w.list()->overdue_count(), marked.size());
}

// Checking a runner out takes the mark away at once; the minute tick adds the ones whose
// time ran out; each change of the count is told once.
void ListPaneTest::overdue_follows_changes_and_the_minute()
{
    Window w(true, [](Config& cfg) { cfg["default_tent_index"] = 2; });
    w.clock.set(QDateTime(QDate(2024, 5, 1), QTime(10, 20)));
    w.list()->refresh_overdue();
    QCOMPARE(w.list()->overdue_count(), 1); // r1 since 09:00; r5 since 10:00 is under 30 min
    // The spy starts after the first count, so it records only the changes made below.
    QSignalSpy count(w.list(), &ListPane::overdue_changed);

    QVERIFY(w.list()->overdue_timer()->isActive());
    QCOMPARE(w.list()->overdue_timer()->interval(), 60 * 1000);
    w.clock.set(QDateTime(QDate(2024, 5, 1), QTime(10, 31)));
    // Emitting the timer's signal runs the minute's work at once, without waiting 60 seconds. At
    // 10:31 r5 reaches 31 minutes and the count goes to 2.
    QMetaObject::invokeMethod(w.list()->overdue_timer(), "timeout");
    QCOMPARE(count.size(), 1);
    QCOMPARE(count.last().at(0).toInt(), 2);

    Record* r1 = w.rec(u"r1"_s);
    // Saving r1 with an out time of 10:31 removes its mark at once, without a timer tick.
    w.app->session().commit_edit(*r1, u"12"_s, {u"Parkway"_s, u"09:00"_s, u"10:31"_s, QString()});
    QCOMPARE(count.size(), 2);
    QCOMPARE(count.last().at(0).toInt(), 1);
    const RosterModel* model = w.list()->model();
    const auto flag = [&](const QString& id) {
        return model->index(model->row_of(w.rec(id)), int(ListColumn::flag)).data().toString();
    };
    QCOMPARE(flag(u"r1"_s), QString());
    QCOMPARE(flag(u"r5"_s), OVERDUE_MARK);
    // A tick that finds the same count emits nothing.
    QMetaObject::invokeMethod(w.list()->overdue_timer(), "timeout"); // nothing new: nothing told
    QCOMPARE(count.size(), 2);
}

// The toolbar counts the overdue runners beside Processed and hides the count at none.
void ListPaneTest::toolbar_counts_overdue()
{
    Window w(true, [](Config& cfg) { cfg["default_tent_index"] = 2; });
    w.clock.set(QDateTime(QDate(2024, 5, 1), QTime(10, 31)));
    w.list()->refresh_overdue();
    QLabel* label = w.app->overdue_label();
    QVERIFY(label->isVisibleTo(w.app.get()));
    // At 10:31 both r1 and r5 are overdue. The tool tip names the 30 minutes these windows use.
    QCOMPARE(label->text(), OVERDUE_MARK + u" 2 overdue"_s);
    QVERIFY(label->toolTip().contains(u"30 minutes"_s));
    const QRect counter = w.app->processed_label()->geometry();
    QVERIFY(!label->geometry().intersects(counter));

    for (const QString& id : {u"r1"_s, u"r5"_s}) {
        Record* r = w.rec(id);
        // Checking both runners out brings the count to zero, which hides the label.
        w.app->session().commit_edit(*r, r->value(u"Bib"_s),
                                     {u"Parkway"_s, r->value(u"InTime"_s), u"10:31"_s, QString()});
    }
    QVERIFY(!label->isVisibleTo(w.app.get()));
}

// A merged change that checks out a marked runner takes the mark away at once; merges that
// touch no marked runner leave the count to the minute's tick.
void ListPaneTest::merged_check_out_ends_overdue()
{
    Window w(true, [](Config& cfg) { cfg["default_tent_index"] = 2; });
    w.clock.set(QDateTime(QDate(2024, 5, 1), QTime(10, 31)));
    w.list()->refresh_overdue();
    QCOMPARE(w.list()->overdue_count(), 2);
    QSignalSpy count(w.list(), &ListPane::overdue_changed);

    Record* r5 = w.rec(u"r5"_s);
    // The out time is written on the record, and the session is then told about it as a merge
    // under bib 3.
    r5->set(u"OutTime"_s, u"10:31"_s);
    w.app->session().note_merged_change(u"3"_s, *r5);
    // The count drops at once, with one signal, and the toolbar label follows.
    QCOMPARE(w.list()->overdue_count(), 1);
    QCOMPARE(count.size(), 1);
    QCOMPARE(w.app->overdue_label()->text(), OVERDUE_MARK + u" 1 overdue"_s);
}

// Builds the application object and runs every test slot. The moc include is needed because the
// class with Q_OBJECT is declared in this file.
QTEST_MAIN(ListPaneTest)
#include "test_list_pane.moc"
