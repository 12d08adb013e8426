// The detail panel driven through its real widgets: loading, the dirty rule, the comment cap,
// tent buttons, CLEAR, SAVE (also when the file cannot be written), the wrap rule and the guard.
#include "app.h"
#include "capture_stdout.h"
#include "clock.h"
#include "config.h"
#include "csv.h"
#include "detail_panel.h"
#include "event_line.h"
#include "prompts.h"
#include "quick_entry.h"
#include "roles.h"
#include "runner_history_view.h"
#include "sync_engine.h"
#include "time_text.h"
#include "touch_button.h"
#include "window_station.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Bib 12 appears twice: the bib map holds the second row.
const QByteArray kRoster = "Bib,Last Name,First Name,Age,Shirt,Tent,InTime,OutTime,Comment\r\n"
                           "123,Smith,John,34,M,,,,\r\n"
                           "124,Jones,Mary,29,S,Parkway,09:30,10:15,knee\r\n"
                           "125,Noon,Nora,51,L,Info,noon,,\r\n"
                           "12,Dup,First,40,M,,,,\r\n"
                           "12,Dup,Second,41,M,,,,\r\n";

// A station window over a copy of kRoster in a folder of its own, clock at 14:03:59.
struct Station : WindowStation {
    // The base settings give tent index 1 and no mesh unless a case's own settings set those keys;
    // the roster lies in a roster subfolder, which lets failing_save_keeps_values rename the
    // folder away, and the clock stands at 14:03:59, so "Now" gives 14:03 or 2:03 PM.
    explicit Station(const Config& settings = {}, Prompts* prompts = nullptr)
        : WindowStation(
              kRoster, settings_with({{"default_tent_index", 1}, {"mesh_mode", "off"}}, settings),
              QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59)), prompts, u"roster/roster.csv"_s)
    {
    }

    // The panel under test is the application's own detail pane, not a separate instance.
    DetailPanel* panel() const { return app->detail(); }
    // Rows are indexed in file order: row 0 is bib 123, row 1 bib 124, row 2 bib 125, rows 3 and 4
    // the two bib 12 rows; the pointer is only borrowed from the session.
    Record* record(int row) const { return app->session().rows().at(size_t(row)).get(); }
    // The record the file holds now for a row.
    QString on_disk(int row, const QString& column) const
    {
        // Saves can finish after the click returns, so the file is only reread once they are done;
        // reading it fresh shows what the next start would load.
        app->session().wait_for_saves();
        const CsvTable table = load_csv(csv_path);
        return table.rows.at(size_t(row))->value(column);
    }
    // A tent counts as selected on screen when its button's shown background equals the palette's
    // GREEN.
    QStringList green_tents() const
    {
        QStringList out;
        for (TouchButton* b : panel()->tent_buttons()) {
            if (b->shown_background() == app->palette().GREEN)
                out.append(b->text());
        }
        return out;
    }
};

void click(QWidget* w)
{
    // Clicks the middle of the widget, as a finger would.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// Replaces a one-line entry's text by typing, as the operator does.
void retype(QLineEdit* edit, const QString& text)
{
    // Selecting, deleting and typing sends real key events, so the panel's edit handlers run as
    // they do for the operator, unlike a setText call.
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, text);
}

TouchButton* tent_button(DetailPanel* panel, const QString& name)
{
    for (TouchButton* b : panel->tent_buttons()) {
        if (b->text() == name)
            return b;
    }
    // Null when no button carries that name.
    return nullptr;
}

// Counts the stdout lines that start with "[MESH " and contain "SEND", one per mesh send printed.
int send_lines(const QString& log)
{
    int n = 0;
    for (const QString& line : log.split(u'\n')) {
        if (line.startsWith(u"[MESH ") && line.contains(u"SEND"))
            ++n;
    }
    return n;
}

} // namespace

// Most cases build a fresh Station, drive the panel through clicks and typing, then compare the
// widgets, the record in memory and the file on disk.
class DetailPanelTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void default_tent_preselection_data();
    void default_tent_preselection();
    void times_shown_in_configured_form_data();
    void times_shown_in_configured_form();
    void dirty_rule_data();
    void dirty_rule();
    void comment_cap_on_key_release_data();
    void comment_cap_on_key_release();
    void comment_paste_cut_at_once_data();
    void comment_paste_cut_at_once();
    void clear_then_save();
    void blank_tent_names_data();
    void blank_tent_names();
    void displayed_fields_follow_setting();
    void wrap_rule_data();
    void wrap_rule();
    void wrap_follows_pane_width();
    void guard_answers_data();
    void guard_answers();
    void guard_through_real_message_box();
    void failing_save_keeps_values();
    void repeated_bib_rows_data();
    void repeated_bib_rows();
    void unknown_bib_and_clear();
    void roster_replaced_under_loaded_runner();
    void history_text_data();
    void history_text();
    void history_follows_the_loaded_runner_data();
    void history_follows_the_loaded_runner();
    void layout_holds_at_window_and_font_data();
    void layout_holds_at_window_and_font();
};

// The station's own tent is preselected only where the runner has none; the preselection
// alone leaves the panel clean, and a save writes it.
void DetailPanelTest::default_tent_preselection_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("own_index");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QStringList>("green");
    // Copied so the rows that keep the default names can be written as plain values.
    const QStringList defaults = DEFAULT_TENT_NAMES;
    // Row 0 is bib 123 with no tent, row 1 bib 124 in Parkway, row 2 bib 125 in Info; index 1 in
    // the default names is Brewery.
    QTest::newRow("no tent, own tent Brewery: Brewery preselected")
        << 0 << 1 << defaults << u"Brewery"_s << QStringList{u"Brewery"_s};
    QTest::newRow("runner's own tent wins over the station's")
        << 1 << 1 << defaults << u"Parkway"_s << QStringList{u"Parkway"_s};
    QTest::newRow("no own tent (index -1): nothing selected")
        << 0 << -1 << defaults << QString() << QStringList{};
    // Index 1 points at a blank name here, so there is no tent to preselect.
    QTest::newRow("own tent's name blank: nothing selected")
        << 0 << 1 << QStringList{u"Finish Line"_s, u"  "_s, u"Parkway"_s, u"Info"_s, u"UCC"_s}
        << QString() << QStringList{};
    // Seven is past the last of the five names.
    QTest::newRow("index past the names: nothing selected")
        << 0 << 7 << defaults << QString() << QStringList{};
    // Info is missing from these names, so bib 125 keeps Info as its selection while no button
    // turns green.
    QTest::newRow("tent not configured: kept, no button green")
        << 2 << 1 << QStringList{u"Finish Line"_s, u"Brewery"_s, u"Parkway"_s, u"UCC"_s, u"X"_s}
        << u"Info"_s << QStringList{};
}

void DetailPanelTest::default_tent_preselection()
{
    QFETCH(int, row);
    QFETCH(int, own_index);
    QFETCH(QStringList, names);
    QFETCH(QString, selected);
    QFETCH(QStringList, green);
    Config settings;
    settings["default_tent_index"] = own_index;
    // The names are written as a JSON array, one text value per name, replacing the default list.
    settings["tent_names"] = Config::array();
    for (const QString& n : names)
        settings["tent_names"].push_back(to_json_text(n));
    Station st(settings);
    DetailPanel* p = st.panel();

    // Loads by record pointer instead of by bib.
    p->load_record(st.record(row));
    QCOMPARE(p->selected_tent(), selected);
    QCOMPARE(st.green_tents(), green);
    QVERIFY(!p->detail_dirty());
    QVERIFY(p->save_button()->is_disabled());

    // The preselection alone leaves SAVE disabled, so an IN edit is needed before the save can
    // write the preselected tent.
    retype(p->in_edit(), u"10:05"_s);
    QVERIFY(p->detail_dirty());
    QVERIFY(!p->save_button()->is_disabled());
    click(p->save_button());

    QCOMPARE(st.record(row)->value(u"Tent"_s), selected);
    QCOMPARE(st.record(row)->value(u"InTime"_s), u"10:05"_s);
    QCOMPARE(st.on_disk(row, u"Tent"_s), selected);
    QCOMPARE(st.on_disk(row, u"InTime"_s), u"10:05"_s);
    // The status names the bib of the loaded runner.
    QCOMPARE(st.app->status_text(), u"Saved bib %1."_s.arg(*p->current_bib));
    QVERIFY(!p->detail_dirty());
    QVERIFY(p->save_button()->is_disabled());
}

// Stored times show in the configured form (unparseable text as is); "Now" stamps the clock.
void DetailPanelTest::times_shown_in_configured_form_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("in_124");
    QTest::addColumn<QString>("in_125");
    QTest::addColumn<QString>("now");
    // Bib 124 holds 09:30 and bib 125 holds "noon", which does not parse and so shows as stored;
    // Now takes the clock's 14:03:59 and drops the seconds.
    QTest::newRow("24-hour") << u"24"_s << u"09:30"_s << u"noon"_s << u"14:03"_s;
    QTest::newRow("12-hour") << u"12"_s << u"9:30 AM"_s << u"noon"_s << u"2:03 PM"_s;
}

void DetailPanelTest::times_shown_in_configured_form()
{
    QFETCH(QString, format);
    Config settings;
    settings["time_format"] = to_json_text(format);
    Station st(settings);
    DetailPanel* p = st.panel();

    p->load_detail(u"124"_s);
    QTEST(p->in_edit()->text(), "in_124");
    p->load_detail(u"125"_s);
    QTEST(p->in_edit()->text(), "in_125");
    QVERIFY(!p->detail_dirty());
    // Stamping OUT is an edit like any other, so the panel turns dirty.
    click(p->out_now_button());
    QTEST(p->out_edit()->text(), "now");
    QVERIFY(p->detail_dirty());
}

// Dirty exactly when the trimmed values differ from those loaded; SAVE and the quick-entry
// action buttons follow at once.
void DetailPanelTest::dirty_rule_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("dirty");
    // Values are compared trimmed, so " 09:30 " equals the loaded 09:30, and two blanks equal an
    // empty IN.
    QTest::newRow("IN blank to two blanks") << u"123"_s << u"in"_s << u"  "_s << false;
    QTest::newRow("IN blank to a time") << u"123"_s << u"in"_s << u"10:00"_s << true;
    QTest::newRow("IN same time with blanks around")
        << u"124"_s << u"in"_s << u" 09:30 "_s << false;
    QTest::newRow("OUT emptied") << u"124"_s << u"out"_s << QString() << true;
    QTest::newRow("comment with blanks around")
        << u"124"_s << u"comment"_s << u"  knee  "_s << false;
    QTest::newRow("comment changed") << u"124"_s << u"comment"_s << u"knee ok"_s << true;
    // Pressing Parkway, the tent already selected, changes nothing, while Info does.
    QTest::newRow("selected tent pressed again") << u"124"_s << u"tent"_s << u"Parkway"_s << false;
    QTest::newRow("another tent") << u"124"_s << u"tent"_s << u"Info"_s << true;
    // The undo row types 11:11 and then the loaded text back, which must make the panel clean
    // again.
    QTest::newRow("edit undone") << u"124"_s << u"undo"_s << u"11:11"_s << false;
}

void DetailPanelTest::dirty_rule()
{
    QFETCH(QString, bib);
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(bool, dirty);
    Station st;
    DetailPanel* p = st.panel();
    p->load_detail(bib);
    // With a bib typed in quick entry its lookup button starts enabled, so it can be seen to turn
    // disabled while the panel is dirty.
    st.app->quick()->set_bib_text(bib);
    QVERIFY(!st.app->quick()->lookup_button()->is_disabled());

    if (field == u"in") {
        retype(p->in_edit(), text);
    } else if (field == u"out") {
        retype(p->out_edit(), text);
    } else if (field == u"comment") {
        // The comment is a QPlainTextEdit, so it is emptied by hand instead of through retype.
        p->comment_edit()->selectAll();
        QTest::keyClick(p->comment_edit(), Qt::Key_Delete);
        QTest::keyClicks(p->comment_edit(), text);
    } else if (field == u"tent") {
        click(tent_button(p, text));
    } else if (field == u"undo") {
        // Holds the IN text as loaded, which is what typing it back must restore.
        const QString before = p->in_edit()->text();
        retype(p->in_edit(), text);
        QVERIFY(p->detail_dirty());
        retype(p->in_edit(), before);
    }
    QCOMPARE(p->detail_dirty(), dirty);
    QCOMPARE(p->save_button()->is_disabled(), !dirty);
    QCOMPARE(st.app->quick()->lookup_button()->is_disabled(), dirty);
}

// Typed text is cut to 50 code points when the key is released (line breaks count).
void DetailPanelTest::comment_cap_on_key_release_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("kept");
    // Fifty letters fill the cap, so a 51st keystroke must be dropped.
    const QString a50 = QString(50, u'a');
    QTest::newRow("51st letter") << a50 << a50;
    // Thirty letters, a line break and nineteen letters make 50, so here too the next key is cut.
    QTest::newRow("line break counts as a character")
        << QString(30, u'a') + u'\n' + QString(19, u'b')
        << QString(30, u'a') + u'\n' + QString(19, u'b');
}

void DetailPanelTest::comment_cap_on_key_release()
{
    QFETCH(QString, before);
    QFETCH(QString, kept);
    Station st;
    DetailPanel* p = st.panel();
    p->load_detail(u"123"_s);
    QPlainTextEdit* c = p->comment_edit();
    c->setFocus();
    for (const QChar ch : before) {
        if (ch == u'\n')
            QTest::keyClick(c, Qt::Key_Return);
        else
            QTest::keyClicks(c, QString(ch));
    }
    QCOMPARE(c->toPlainText(), before);

    // Press and release are sent apart to show that the cut comes on release, not when the key is
    // typed.
    QTest::keyPress(c, 'z');
    QCOMPARE(c->toPlainText(), before + u'z'); // typed on press, still there
    QTest::keyRelease(c, 'z');
    QCOMPARE(c->toPlainText(), kept);
    QVERIFY(p->detail_dirty());

    // Once at the cap, further typing is cut away too.
    QTest::keyClicks(c, u"more"_s);
    QCOMPARE(c->toPlainText(), kept);
}

// A paste is cut at once, without waiting for a key release; loading never cuts.
void DetailPanelTest::comment_paste_cut_at_once_data()
{
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("kept");
    // Eighty emoji are 160 UTF-16 units; keeping 50 whole emoji means 100 units, never half of
    // one.
    const QString grin = u"\U0001F600"_s; // two UTF-16 units, one character
    QTest::newRow("80 letters keep their first 50")
        << QString() << QString(80, u'x') << QString(50, u'x');
    QTest::newRow("80 emoji keep 50 whole emoji")
        << QString() << grin.repeated(80) << grin.repeated(50);
    QTest::newRow("line break counts as a character")
        << QString() << QString(30, u'a') + u'\n' + QString(30, u'b')
        << QString(30, u'a') + u'\n' + QString(19, u'b');
    // Forty loaded letters leave room for only 10 of the 20 pasted.
    QTest::newRow("appended after 40 loaded characters")
        << QString(40, u'o') << QString(20, u'p') << QString(40, u'o') + QString(10, u'p');
    QTest::newRow("under the cap kept whole") << QString() << u"short note"_s << u"short note"_s;
}

void DetailPanelTest::comment_paste_cut_at_once()
{
    QFETCH(QString, existing);
    QFETCH(QString, pasted);
    QFETCH(QString, kept);
    Station st;
    DetailPanel* p = st.panel();
    // The comment is set on the record before loading, so it shows as the existing text.
    st.record(0)->set(u"Comment"_s, existing);
    p->load_detail(u"123"_s);
    QPlainTextEdit* c = p->comment_edit();
    QCOMPARE(c->toPlainText(), existing);
    // The cursor goes to the end so the paste appends to what was loaded.
    c->moveCursor(QTextCursor::End);
    QGuiApplication::clipboard()->setText(pasted);
    c->paste();
    QCOMPARE(c->toPlainText(), kept);
    // The panel is dirty only when the paste changed the text.
    QCOMPARE(p->detail_dirty(), kept != existing);
    QCOMPARE(p->save_button()->is_disabled(), kept == existing);
}

void DetailPanelTest::clear_then_save()
{
    Station st;
    DetailPanel* p = st.panel();
    p->load_detail(u"124"_s);
    QCOMPARE(st.green_tents(), QStringList{u"Parkway"_s});

    // CLEAR empties IN, OUT and the tent but leaves the comment, and nothing reaches the record
    // until SAVE.
    click(p->clear_button());
    QVERIFY(p->in_edit()->text().isEmpty());
    QVERIFY(p->out_edit()->text().isEmpty());
    QCOMPARE(p->selected_tent(), QString());
    QCOMPARE(st.green_tents(), QStringList{});
    QCOMPARE(p->comment_edit()->toPlainText(), u"knee"_s);
    QVERIFY(p->detail_dirty());
    QVERIFY(!p->save_button()->is_disabled());
    QCOMPARE(st.record(1)->value(u"InTime"_s), u"09:30"_s); // nothing saved yet

    click(p->save_button());
    // SAVE writes the three emptied columns both to the record and to the file, while the comment
    // stays.
    for (const QString& column : {u"Tent"_s, u"InTime"_s, u"OutTime"_s}) {
        QCOMPARE(st.record(1)->value(column), QString());
        QCOMPARE(st.on_disk(1, column), QString());
    }
    QCOMPARE(st.record(1)->value(u"Comment"_s), u"knee"_s);
    QCOMPARE(st.on_disk(1, u"Comment"_s), u"knee"_s);
    QVERIFY(!p->detail_dirty());
}

// One button per non-blank name, in order; the configuration can change while running.
void DetailPanelTest::blank_tent_names_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QStringList>("buttons");
    QTest::newRow("blanks among names")
        << QStringList{u"Finish Line"_s, QString(), u"Parkway"_s, u"   "_s, u"UCC"_s}
        << QStringList{u"Finish Line"_s, u"Parkway"_s, u"UCC"_s};
    // Empty text, spaces and a tab all count as blank names.
    QTest::newRow("five blank names: empty row")
        << QStringList{QString(), QString(), u" "_s, QString(), u"\t"_s} << QStringList{};
    QTest::newRow("all named") << DEFAULT_TENT_NAMES << DEFAULT_TENT_NAMES;
}

void DetailPanelTest::blank_tent_names()
{
    QFETCH(QStringList, names);
    QFETCH(QStringList, buttons);
    Station st;
    DetailPanel* p = st.panel();
    // The names are replaced in the live session settings after the station is built, so the next
    // load has to build the buttons from the new list.
    st.app->session().config_for_edit()["tent_names"] = Config::array();
    for (const QString& n : names)
        st.app->session().config_for_edit()["tent_names"].push_back(to_json_text(n));
    p->load_detail(u"124"_s);
    QStringList shown;
    for (TouchButton* b : p->tent_buttons()) {
        // Waits for each button to show, since the rebuilt row may only appear after events run.
        QTRY_VERIFY(b->isVisible());
        shown.append(b->text());
    }
    QCOMPARE(shown, buttons);
    // Pressing a named tent selects it; a blank name can never be chosen.
    if (!buttons.isEmpty()) {
        click(tent_button(p, buttons.last()));
        QCOMPARE(p->selected_tent(), buttons.last());
        QCOMPARE(st.green_tents(), QStringList{buttons.last()});
    }
}

// Roster columns shown: the core roles by default, others by the setting; values as stored.
void DetailPanelTest::displayed_fields_follow_setting()
{
    Config settings;
    // Age is turned off and Shirt on; Bib, Last Name and First Name show whatever the setting
    // says.
    settings["displayed_fields"] = {{"Age", false}, {"Shirt", true}};
    Station st(settings);
    DetailPanel* p = st.panel();
    QCOMPARE(p->field_columns(),
             (QStringList{u"Bib"_s, u"Last Name"_s, u"First Name"_s, u"Shirt"_s}));
    p->load_detail(u"124"_s);
    QStringList values;
    for (FieldValueLabel* l : p->field_value_labels()) {
        // Plain text, so a value with markup shows as typed.
        QCOMPARE(l->textFormat(), Qt::PlainText);
        values.append(l->text());
    }
    QCOMPARE(values, (QStringList{u"124"_s, u"Jones"_s, u"Mary"_s, u"S"_s}));
    // Clearing the panel empties every value label.
    p->clear_detail();
    for (FieldValueLabel* l : p->field_value_labels())
        QVERIFY(l->text().isEmpty());
}

void DetailPanelTest::wrap_rule_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("wrap");
    // The wrap width is the width less 150, never below 140: 290 gives exactly 140, 291 gives 141,
    // 500 gives 350, and 100 stays at 140.
    QTest::newRow("narrow: floor 140") << 100 << 140;
    QTest::newRow("290: floor reached exactly") << 290 << 140;
    QTest::newRow("291: one above the floor") << 291 << 141;
    QTest::newRow("500: width less 150") << 500 << 350;
}

void DetailPanelTest::wrap_rule()
{
    QFETCH(int, width);
    QFETCH(int, wrap);
    Station st;
    DetailPanel* p = st.panel();
    // Without labels the loop below would pass without checking anything.
    QVERIFY(!p->field_value_labels().isEmpty());
    p->update_detail_wrap(width);
    for (FieldValueLabel* l : p->field_value_labels())
        QCOMPARE(l->wrap_width(), wrap);
}

// Resizing the pane re-applies the rule; a long value wraps within the width, long words too.
void DetailPanelTest::wrap_follows_pane_width()
{
    Station st;
    DetailPanel* p = st.panel();
    // A long name with a word too long for any line, so the label has to break words too.
    st.record(0)->set(
        u"Last Name"_s,
        u"Wolfeschlegelsteinhausenbergerdorffvoralternwarengewissenhaftschaferswessen "
        "Smith-Jones of the Very Long Family Name"_s);
    p->load_detail(u"123"_s);
    // The panel is the middle pane of a three-pane splitter.
    auto* split = qobject_cast<QSplitter*>(p->parentWidget());
    QVERIFY(split);
    // A wide window leaves room for both pane widths tried below.
    st.app->resize(1800, 800);
    QTRY_VERIFY(split->width() > 1700);
    for (const int pane : {360, 700}) {
        const int total = split->sizes().at(0) + split->sizes().at(1) + split->sizes().at(2);
        // Keeps the splitter total, gives the right pane 400 px, the middle pane the width tried,
        // and the left pane the rest.
        split->setSizes({total - pane - 400, pane, 400});
        QTRY_COMPARE(p->width(), pane);
        // The rule of wrap_rule, applied to the width of the fields area inside the panel.
        const int expected = std::max(140, p->fields_area()->width() - 150);
        // Index 1 is Last Name, the second of the default fields.
        FieldValueLabel* last_name = p->field_value_labels().at(1);
        for (FieldValueLabel* l : p->field_value_labels())
            QCOMPARE(l->wrap_width(), expected);
        // The value wraps, its hint stays within the wrap width, and the label is given at least
        // its hint width and the height that width needs, so no line is cut off.
        QVERIFY(last_name->line_count() > 1);
        QVERIFY(last_name->sizeHint().width() <= expected);
        QTRY_VERIFY(last_name->width() >= last_name->sizeHint().width());
        QTRY_VERIFY(last_name->height() >= last_name->heightForWidth(last_name->width()));
    }
}

// Cancel: nothing changes. No: edits stay visible but no longer count. Yes: saved first.
void DetailPanelTest::guard_answers_data()
{
    QTest::addColumn<bool>("edit");
    QTest::addColumn<Prompts::Answer>("answer");
    QTest::addColumn<bool>("go_on");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("dirty_after");
    // The answer is scripted but never asked for, so the guard must return true with no question
    // shown.
    QTest::newRow("clean panel: no question")
        << false << Prompts::Answer::Cancel << true << QString() << false;
    QTest::newRow("Cancel") << true << Prompts::Answer::Cancel << false << QString() << true;
    QTest::newRow("No") << true << Prompts::Answer::No << true << QString() << false;
    QTest::newRow("Yes") << true << Prompts::Answer::Yes << true << u"10:00"_s << false;
}

void DetailPanelTest::guard_answers()
{
    QFETCH(bool, edit);
    QFETCH(Prompts::Answer, answer);
    QFETCH(bool, go_on);
    QFETCH(QString, stored);
    QFETCH(bool, dirty_after);
    Station st;
    DetailPanel* p = st.panel();
    p->load_detail(u"123"_s);
    if (edit)
        retype(p->in_edit(), u"10:00"_s);
    // Earlier prompts are dropped so only the guard's question is counted; the scripted answer is
    // the one that question gets.
    st.scripted.shown.clear();
    st.scripted.set_next_answer(answer);

    QCOMPARE(p->guard_unsaved(), go_on);
    if (edit) {
        QCOMPARE(st.scripted.shown.size(), 1);
        QCOMPARE(st.scripted.shown.at(0).kind, u"yes_no_cancel"_s);
        QCOMPARE(st.scripted.shown.at(0).title, u"Unsaved changes"_s);
        QCOMPARE(st.scripted.shown.at(0).text, u"Save changes to bib 123 before continuing?"_s);
        // Whatever the answer, the typed time stays in the entry.
        QCOMPARE(p->in_edit()->text(), u"10:00"_s);
    } else {
        QVERIFY(st.scripted.shown.isEmpty());
    }
    // The guard never unloads the runner.
    QCOMPARE(p->current_bib, std::optional<QString>(u"123"_s));
    // Only Yes writes the time, to the record and to the file alike.
    QCOMPARE(st.record(0)->value(u"InTime"_s), stored);
    QCOMPARE(st.on_disk(0, u"InTime"_s), stored);
    QCOMPARE(p->detail_dirty(), dirty_after);
    QCOMPARE(p->save_button()->is_disabled(), !dirty_after);
}

// The same question on a real message box, answered by clicking its No button.
void DetailPanelTest::guard_through_real_message_box()
{
    // Real prompts open a modal QMessageBox; the 20 ms timer runs inside that box's event loop,
    // finds it, reads its title and text and presses No.
    Prompts real;
    Station st({}, &real);
    DetailPanel* p = st.panel();
    p->load_detail(u"124"_s);
    retype(p->out_edit(), u"11:45"_s);

    QString title;
    QString text;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, this, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        poll.stop();
        title = box->windowTitle();
        text = box->text();
        // A Cancel button shows it is the three-way question.
        QVERIFY(box->button(QMessageBox::Cancel));
        box->button(QMessageBox::No)->click();
    });
    poll.start();
    // If the box is never found, it is closed after 20 s so guard_unsaved returns.
    QTimer deadline; // never leave the test stuck in the box's event loop
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, this, [] {
        if (QWidget* box = QApplication::activeModalWidget())
            box->close();
    });
    deadline.start(20000);

    QVERIFY(p->guard_unsaved());
    QCOMPARE(title, u"Unsaved changes"_s);
    QCOMPARE(text, u"Save changes to bib 124 before continuing?"_s);
    // After No the typed 11:45 stays visible, the panel counts as clean, and record and file keep
    // 10:15.
    QCOMPARE(p->out_edit()->text(), u"11:45"_s);
    QVERIFY(!p->detail_dirty());
    QCOMPARE(st.record(1)->value(u"OutTime"_s), u"10:15"_s);
    QCOMPARE(st.on_disk(1, u"OutTime"_s), u"10:15"_s);
}

// The roster's folder is gone while the roster file is rewritten: the values stay in memory,
// a "Save error" box and the status say the file is NOT saved and why, the file keeps its old
// content, and once the folder is back the change reaches the file with no further action.
void DetailPanelTest::failing_save_keeps_values()
{
    Station st;
    DetailPanel* p = st.panel();
    p->load_detail(u"123"_s);
    retype(p->in_edit(), u"10:00"_s);
    p->comment_edit()->setFocus();
    QTest::keyClicks(p->comment_edit(), u"late"_s);
    // Renaming the roster folder away makes rewriting the roster file fail, while the file's old
    // content stays in the renamed folder.
    const QString folder = st.dir.filePath(u"roster"_s);
    const QString away = st.dir.filePath(u"roster-away"_s);
    QVERIFY(QDir().rename(folder, away));
    st.scripted.shown.clear();

    click(p->save_button());

    // Waits because the error box may appear after the click returns.
    QTRY_COMPARE(st.scripted.shown.size(), 1);
    QCOMPARE(st.scripted.shown.at(0).title, u"Save error"_s);
    QVERIFY(!st.app->session().last_save_error().isEmpty());
    // The status embeds the session's last save error text.
    QCOMPARE(st.app->status_text(),
             u"Roster file NOT saved: %1 (changes are kept in the journal)"_s.arg(
                 st.app->session().last_save_error()));
    QCOMPARE(st.record(0)->value(u"InTime"_s), u"10:00"_s);
    QCOMPARE(st.record(0)->value(u"Comment"_s), u"late"_s);
    // The values count as saved in memory even though the file is not yet written.
    QVERIFY(!p->detail_dirty());
    // With the folder back, on_disk waits for pending saves, so the retried write must land
    // without another click.
    QVERIFY(QDir().rename(away, folder));
    QCOMPARE(st.on_disk(0, u"InTime"_s), u"10:00"_s);
    QCOMPARE(st.on_disk(0, u"Comment"_s), u"late"_s);
    // Still one box for the whole run of failures, including the retry.
    QCOMPARE(st.scripted.shown.size(), 1); // one box for the run of failures
}

// Two rows share bib 12; either can be loaded and saved. Only the row the bib map holds is
// sent to other stations, because theirs resolve bib 12 to that row.
void DetailPanelTest::repeated_bib_rows_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("other");
    QTest::addColumn<int>("sends");
    // Row 4 is the second bib 12 row, the one the bib map returns; sends is how many mesh SEND
    // lines the save must print.
    QTest::newRow("row the bib map holds: saved and sent") << 4 << 3 << 1;
    QTest::newRow("earlier row with the same bib: saved, not sent") << 3 << 4 << 0;
}

void DetailPanelTest::repeated_bib_rows()
{
#ifndef Q_OS_UNIX
    // capture_stdout is written for Unix only, so other platforms skip the case.
    QSKIP("standard output capture is written for Unix");
#endif
    QFETCH(int, row);
    QFETCH(int, other);
    QFETCH(int, sends);
    Station st;
    DetailPanel* p = st.panel();
    // The bib map resolves bib 12 to the second row.
    QCOMPARE(st.app->session().find(u"12"_s), st.record(4));
    p->load_record(st.record(row));
    QCOMPARE(p->current_record(), st.record(row));
    QCOMPARE(p->current_bib, std::optional<QString>(u"12"_s));
    // Label 2 shows the first name, First or Second, which tells which of the two rows is loaded.
    QCOMPARE(p->field_value_labels().at(2)->text(), st.record(row)->value(u"First Name"_s));
    retype(p->in_edit(), u"08:00"_s);

    // Standard output is captured only during the click, so only this save's mesh lines are
    // counted.
    const QString log = capture_stdout([&] { click(p->save_button()); });

    QCOMPARE(send_lines(log), sends);
    QCOMPARE(st.record(row)->value(u"InTime"_s), u"08:00"_s);
    // The other row with the same bib is left untouched in memory and on disk.
    QCOMPARE(st.record(other)->value(u"InTime"_s), QString());
    QCOMPARE(st.on_disk(row, u"InTime"_s), u"08:00"_s);
    QCOMPARE(st.on_disk(other, u"InTime"_s), QString());
    QCOMPARE(st.app->status_text(), u"Saved bib 12."_s);
}

void DetailPanelTest::unknown_bib_and_clear()
{
    Station st;
    DetailPanel* p = st.panel();
    p->load_detail(u"124"_s);
    retype(p->in_edit(), u"12:00"_s);
    // An unknown bib loads nothing: bib 124 and its unsaved edit stay in the panel.
    p->load_detail(u"999"_s);
    QCOMPARE(p->current_bib, std::optional<QString>(u"124"_s));
    QCOMPARE(p->in_edit()->text(), u"12:00"_s);
    QVERIFY(p->detail_dirty());

    // Clearing drops the runner and its edits without asking.
    p->clear_detail();
    QVERIFY(!p->current_bib);
    QVERIFY(!p->current_record());
    QVERIFY(p->in_edit()->text().isEmpty());
    QVERIFY(p->out_edit()->text().isEmpty());
    QVERIFY(p->comment_edit()->toPlainText().isEmpty());
    QCOMPARE(st.green_tents(), QStringList{});
    QVERIFY(!p->detail_dirty());
    QVERIFY(p->save_button()->is_disabled());
    // With no runner loaded SAVE writes nothing, edits do not count and the guard asks nothing.
    retype(p->in_edit(), u"13:00"_s);
    QVERIFY(!p->detail_dirty());
    QVERIFY(p->guard_unsaved());
    QVERIFY(st.scripted.shown.isEmpty());
    p->save_current();
    QCOMPARE(st.record(1)->value(u"InTime"_s), u"09:30"_s);
}

// The roster is replaced while a runner is loaded (its records freed): SAVE goes to the new
// roster's record for that bib, never to the freed one.
void DetailPanelTest::roster_replaced_under_loaded_runner()
{
    Station st;
    DetailPanel* p = st.panel();
    p->load_detail(u"124"_s);
    retype(p->in_edit(), u"12:34"_s);
    {
        // Replaced without the panes hearing of it, so the panel still holds the old record.
        const QSignalBlocker quiet(st.app->session());
        QVERIFY(st.app->session().open_roster(st.csv_path));
    }

    // The panel's current record resolves to the new roster's row for bib 124.
    QCOMPARE(p->current_record(), st.record(1));
    p->save_current();
    QCOMPARE(st.record(1)->value(u"InTime"_s), u"12:34"_s);
    QCOMPARE(st.on_disk(1, u"InTime"_s), u"12:34"_s);
}

using HistoryItems = std::vector<HistoryItem>;
// Lets a vector of HistoryItem serve as a QTest column type.
Q_DECLARE_METATYPE(HistoryItems)

void DetailPanelTest::history_text_data()
{
    // t is the station clock's moment in seconds since the epoch.
    const qint64 t = QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59)).toSecsSinceEpoch();
    // Entered here by A, with the flag set and two changes, each given as field, old value and new
    // value; with no old value a change prints only its new value.
    const HistoryItem checked_in{
        t,
        u"A"_s,
        ChangeOrigin::local,
        true,
        {{HistoryField::tent, {}, u"Info"_s}, {HistoryField::in, {}, u"14:03"_s}}};
    // An hour later, received from a station whose name holds angle brackets, with the flag clear,
    // moving the tent from Info to Brewery.
    const HistoryItem moved{t + 3600,
                            u"Aid <2>"_s,
                            ChangeOrigin::mesh,
                            false,
                            {{HistoryField::tent, u"Info"_s, u"Brewery"_s}}};
    QTest::addColumn<HistoryItems>("items");
    QTest::addColumn<QString>("text");
    QTest::newRow("nothing yet") << HistoryItems{} << u"No changes recorded for this runner."_s;
    // The items are given oldest first but printed newest first; stamps use the 24-hour form, and
    // the 14:03 IN value goes through the 12-hour formatter, giving 2:03 PM.
    QTest::newRow("newest first") << HistoryItems{checked_in, moved}
                                  << u"15:03  Aid <2> (received)\n  Tent: Info -> Brewery\n"
                                     "14:03  A (entered here)\n  Tent: Info\n  In 2:03 PM"_s;
    // With no station name the stamp is followed directly by the origin.
    QTest::newRow("a station without a name")
        << HistoryItems{{t, {}, ChangeOrigin::local, true, {{HistoryField::out, {}, u"9:00"_s}}}}
        << u"14:03  (entered here)\n  Out 9:00 AM"_s;
    // With the flag set and no changes the item prints "no values"; with the flag clear and no
    // changes, as in the next row, it prints "values unchanged".
    QTest::newRow("a first change that set nothing")
        << HistoryItems{{t, u"A"_s, ChangeOrigin::local, true, {}}}
        << u"14:03  A (entered here)\n  no values"_s;
    QTest::newRow("only the stamp moved")
        << HistoryItems{checked_in, {t + 60, u"B"_s, ChangeOrigin::mesh, false, {}}}
        << u"14:04  B (received)\n  values unchanged\n"
           "14:03  A (entered here)\n  Tent: Info\n  In 2:03 PM"_s;
    // A day earlier than the date passed in, so the stamp carries its date; a comment with no new
    // value prints as cleared.
    QTest::newRow("yesterday's change has its date")
        << HistoryItems{{t - 86400,
                         u"A"_s,
                         ChangeOrigin::local,
                         false,
                         {{HistoryField::comment, u"a"_s, {}}}}}
        << u"2024-04-30 14:03  A (entered here)\n  Comment cleared"_s;
}

// Times of the stamps in the station's format (24-hour here), times of values through the
// panel's time display (12-hour here, so the two are told apart).
void DetailPanelTest::history_text()
{
    QFETCH(HistoryItems, items);
    QFETCH(QString, text);
    // Value times are reformatted to 12-hour, so they differ visibly from the 24-hour stamps.
    const auto twelve = [](const QString& t) { return reformat_time(t, u"12"_s); };
    // Passes the items, the stamp format, the day to print stamps against and the formatter for
    // value times.
    QCOMPARE(runner_history_text(items, u"24"_s, QDate(2024, 5, 1), twelve), text);
}

void DetailPanelTest::history_follows_the_loaded_runner_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("saved");    // the history after SAVE of a new tent
    QTest::addColumn<QString>("received"); // the lines a received change adds on top
    QTest::newRow("24-hour") << u"24"_s
                             << u"14:03  A (entered here)\n  Tent: Brewery\n  In 09:30\n"
                                "  Out 10:15\n  Comment: knee"_s
                             << u"14:04  B (received)\n  Tent: Brewery -> Info\n  Out cleared\n"
                                "  Comment: <b>hi</b>\n"_s;
    QTest::newRow("12-hour") << u"12"_s
                             << u"2:03 PM  A (entered here)\n  Tent: Brewery\n  In 9:30 AM\n"
                                "  Out 10:15 AM\n  Comment: knee"_s
                             << u"2:04 PM  B (received)\n  Tent: Brewery -> Info\n"
                                "  Out cleared\n  Comment: <b>hi</b>\n"_s;
}

// The History button opens the loaded runner's history, newest first, in the station's time
// format; a received change shows at once, as plain text; other runners, loading and clearing
// change what is shown; closing hides it.
void DetailPanelTest::history_follows_the_loaded_runner()
{
    QFETCH(QString, format);
    QFETCH(QString, saved);
    QFETCH(QString, received);
    // The demo mesh as station A gives saves a station name and lets received events be queued and
    // merged in the test.
    Config settings{{"mesh_mode", "both"},
                    {"mesh_transport", "demo"},
                    {"mesh_station", "A"},
                    {"time_format", to_json_text(format)}};
    Station st(settings);
    DetailPanel* p = st.panel();
    RunnerHistoryView* h = p->history_view();
    const auto shown = [h] { return h->text_area()->toPlainText(); };
    QVERIFY(!h->text_area()->isVisible());
    QCOMPARE(h->toggle_button()->text(), u"History"_s);

    p->load_detail(u"124"_s);
    click(h->toggle_button());
    QVERIFY(h->text_area()->isVisible());
    QVERIFY(h->text_area()->isReadOnly());
    QCOMPARE(h->toggle_button()->text(), u"Hide history"_s);
    // Bib 124 has no recorded change before the first save.
    QCOMPARE(shown(), u"No changes recorded for this runner."_s);

    // The first save lists every value of the runner, the newly chosen tent included.
    click(tent_button(p, u"Brewery"_s));
    click(p->save_button());
    QCOMPARE(shown(), saved);

    // A minute on, so the received stamp reads 14:04 or 2:04 PM.
    st.clock.advance_seconds(60);
    SyncEngine& sync = st.app->session().sync();
    // From B for bib 124: the tent moves to Info, IN stays 09:30 and so is not listed, OUT is
    // empty and shows as cleared, and the comment holds markup that must stay as text.
    sync.inbox().put(serialize(MeshEvent{u"B"_s,
                                         1,
                                         st.clock.epoch_seconds(),
                                         u"124"_s,
                                         u"Info"_s,
                                         u"09:30"_s,
                                         {},
                                         u"<b>hi</b>"_s,
                                         true}));
    // A change for bib 123 that must not appear in bib 124's history.
    sync.inbox().put(serialize(MeshEvent{
        u"B"_s, 2, st.clock.epoch_seconds(), u"123"_s, u"Info"_s, u"10:00"_s, {}, {}, true}));
    // Merging the queued events updates the open history at once.
    sync.mesh_drain();
    QCOMPARE(shown(), received + saved);
    // The panel keeps what it loaded; only the history follows the merged change.
    QCOMPARE(p->selected_tent(), u"Brewery"_s);

    // Bib 123's history shows only B's change, nothing of 124's Brewery.
    p->load_detail(u"123"_s);
    QVERIFY(shown().contains(u"B (received)"_s));
    QVERIFY(!shown().contains(u"Brewery"_s));
    p->load_detail(u"125"_s);
    QCOMPARE(shown(), u"No changes recorded for this runner."_s);
    // With no runner loaded the history is empty.
    p->clear_detail();
    QCOMPARE(shown(), QString());

    click(h->toggle_button());
    QVERIFY(!h->text_area()->isVisible());
    QCOMPARE(h->toggle_button()->text(), u"History"_s);
    p->load_detail(u"124"_s);
    // Reopening after hide and reload shows bib 124's full history again.
    click(h->toggle_button());
    QCOMPARE(shown(), received + saved);
}

void DetailPanelTest::layout_holds_at_window_and_font_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("font");
    QTest::addColumn<bool>("history");
    // Setup offers font sizes 9 to 24.
    for (const QSize size : {QSize(1024, 600), QSize(1040, 700), QSize(1100, 720)}) {
        for (const int font : {9, 11, 16, 24}) {
            for (const bool history : {false, true}) {
                const QString name = u"%1x%2 font %3%4"_s.arg(size.width())
                                         .arg(size.height())
                                         .arg(font)
                                         .arg(history ? u", history open"_s : QString());
                QTest::newRow(qPrintable(name)) << size << font << history;
            }
        }
    }
}

// Every tent button shows its whole name (full name also as tool tip); the title, CLEAR and
// SAVE, the field rows, the tent buttons, the time rows and the comment never overlap; what
// does not fit the panel's height scrolls.
void DetailPanelTest::layout_holds_at_window_and_font()
{
    QFETCH(QSize, window);
    QFETCH(int, font);
    QFETCH(bool, history);
    Config settings;
    settings["font_size"] = font;
    // Three extra fields give the field rows more to lay out.
    settings["displayed_fields"] = {{"Last Name", true}, {"Age", true}, {"Shirt", true}};
    Station st(settings);
    st.app->resize(window);
    DetailPanel* panel = st.panel();
    panel->load_detail(u"124"_s);
    RunnerHistoryView* view = panel->history_view();
    if (history) {
        // A history with long values, so its lines wrap.
        for (const QString& tent : {u"Brewery"_s, u"Parkway"_s}) {
            click(tent_button(panel, tent));
            panel->comment_edit()->setPlainText(tent + u" "_s + QString(40, u'w'));
            click(panel->save_button());
        }
        // Opens the history as its toggle would.
        view->set_open(true);
        // Opening scrolls the section into view.
        QWidget* viewport = panel->scroll_area()->viewport();
        TouchButton* toggle = view->toggle_button();
        // Waits until the toggle lies wholly inside the scroll viewport.
        QTRY_VERIFY(
            viewport->rect().contains(QRect(toggle->mapTo(viewport, QPoint()), toggle->size())));
    }
    // Waits for the window to take the requested size, then lets pending layout events run.
    QTRY_COMPARE(st.app->size(), window);
    QCoreApplication::processEvents();
    QWidget* content = panel->scroll_area()->widget();

    const QList<TouchButton*> tents = panel->tent_buttons();
    // The five default tent names.
    QCOMPARE(tents.size(), 5);
    for (const TouchButton* b : tents) {
        // Each name needs its text width plus a 20 px margin within its button.
        QVERIFY2(b->fontMetrics().horizontalAdvance(b->text()) + 20 <= b->width(),
                 qPrintable(u"%1 in %2 px"_s.arg(b->text()).arg(b->width())));
        QVERIFY(b->toolTip().contains(b->text()));
    }

    // Every item listed here is checked against every later one for overlap.
    QList<QWidget*> items{panel->title_label(), panel->clear_button(), panel->save_button()};
    for (QLabel* l : panel->field_name_labels())
        items.append(l);
    for (FieldValueLabel* l : panel->field_value_labels())
        items.append(l);
    for (TouchButton* b : tents)
        items.append(b);
    items << panel->in_edit() << panel->in_now_button() << panel->out_edit()
          << panel->out_now_button() << panel->comment_edit() << view->toggle_button();
    if (history)
        items << view->text_area();
    QVERIFY(view->text_area()->isVisible() == history);
    QVERIFY(view->toggle_button()->fontMetrics().horizontalAdvance(view->toggle_button()->text()) +
                20 <=
            view->toggle_button()->width());
    // At least Bib, Last Name and First Name are shown.
    QVERIFY(panel->field_value_labels().size() >= 3);
    // Maps each widget into the scrolled content's coordinates, so widgets with different parents
    // compare.
    const auto rect_of = [&](const QWidget* w) {
        return QRect(w->mapTo(content, QPoint()), w->size());
    };
    for (int i = 0; i < items.size(); ++i) {
        QVERIFY(items.at(i)->isVisible());
        QVERIFY(!items.at(i)->size().isEmpty());
        for (int j = i + 1; j < items.size(); ++j) {
            QVERIFY2(!rect_of(items.at(i)).intersects(rect_of(items.at(j))),
                     qPrintable(u"items %1 and %2 overlap"_s.arg(i).arg(j)));
        }
    }
    const QLabel* title = panel->title_label();
    QVERIFY(title->fontMetrics().horizontalAdvance(title->text()) <= title->width());
    for (const TouchButton* b : {panel->clear_button(), panel->save_button()})
        QVERIFY(b->fontMetrics().horizontalAdvance(b->text()) + 20 <= b->width());
    for (const QLineEdit* e : {panel->in_edit(), panel->out_edit()}) {
        QVERIFY(!e->text().isEmpty());
        // IN and OUT hold bib 124's times, which must fit with a 4 px margin.
        QVERIFY(e->fontMetrics().horizontalAdvance(e->text()) + 4 <= e->width());
    }
    // Everything lies inside the scrolled content, which is never narrower than its rows.
    for (const QWidget* w : items)
        QVERIFY(content->rect().contains(rect_of(w)));
    // A hidden horizontal scroll bar shows the content fits the viewport's width; the message
    // gives both widths.
    QVERIFY2(!panel->scroll_area()->horizontalScrollBar()->isVisible(),
             qPrintable(u"content needs %1 px of %2"_s.arg(content->minimumSizeHint().width())
                            .arg(panel->scroll_area()->viewport()->width())));
    // A picture for review, where the layout test keeps its own.
    if (const QString shots = qEnvironmentVariable("VANTOREL_LAYOUT_SHOTS");
        history && !shots.isEmpty()) {
        QDir().mkpath(shots);
        const QString file = QDir(shots).filePath(
            u"detail_history_%1pt_%2x%3.png"_s.arg(font).arg(window.width()).arg(window.height()));
        // The file name carries the font size and the window size.
        QVERIFY2(st.app->grab().save(file), qPrintable(file));
    }
}

QTEST_MAIN(DetailPanelTest)
#include "test_detail_panel.moc"
