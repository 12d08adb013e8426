// Quick entry: check-in and check-out by bib, the tent picker, clipboard and status texts, "Did
// you mean" for an unknown bib, and the bar readable at every window and font size.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "csv.h"
#include "detail_panel.h"
#include "list_pane.h"
#include "prompts.h"
#include "quick_entry.h"
#include "roster_views.h"
#include "touch_button.h"
#include "window_station.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The tests lean on these three rows: 123 has no tent and no times, 200 already has the tent
// Parkway, and 300 has no tent but an InTime of 09:00. Any other bib, such as 999 or 3000, is
// unknown.
const QByteArray kRoster = "Bib,Last,First,Age,Tent,InTime,OutTime,Comment\r\n"
                           "123,Kim,Ann,34,,,,\r\n"
                           "200,Lee,Bo,41,Parkway,,,\r\n"
                           "300,Ng,Cy,29,,09:00,,\r\n";

// One station window over a small roster in a temporary folder, at 14:03 local time.
struct Station : WindowStation {
    // default_tent indexes tent_names, so 1 picks "Brewery" and -1 leaves the station with no tent
    // of its own. The clock is fixed at 14:03:59, so every recorded time reads 14:03 in 24-hour
    // mode and 2:03 PM in 12-hour mode.
    explicit Station(int default_tent, const QString& time_format = u"24"_s)
        : WindowStation(kRoster,
                        {{"tent_names", {"Finish Line", "Brewery", "Parkway", "Info", "UCC"}},
                         {"default_tent_index", default_tent},
                         {"time_format", to_json_text(time_format)},
                         {"mesh_mode", "off"}},
                        QDateTime(QDate(2026, 6, 13), QTime(14, 3, 59)))
    {
    }
    // Returns the window's quick-entry bar by reference; the helpers and tests below reach the bib
    // field, buttons and picker through it.
    QuickEntry& qe() const { return *app->quick(); }
    QString on_disk(const QString& bib, const QString& column) const
    {
        // Waits for pending saves first, so the CSV read next sees the writes that the preceding
        // taps and keys asked for.
        app->session().wait_for_saves();
        const CsvTable t = load_csv(csv_path);
        for (const auto& r : t.rows)
            if (r->value(u"Bib"_s) == bib)
                return r->value(column);
        // "<missing>" tells a bib that is absent from the file apart from a present bib whose
        // column is empty, which returns an empty string.
        return u"<missing>"_s;
    }
    void type_and_enter(const QString& text) const
    {
        // Clearing first makes the typed text replace the field rather than append to it. Return
        // then submits in whatever mode the bar is already in.
        qe().bib_field()->clear();
        QTest::keyClicks(qe().bib_field(), text);
        QTest::keyClick(qe().bib_field(), Qt::Key_Return);
    }
};

void tap(TouchButton* b)
{
    // QTest::mouseClick without a position clicks the centre of the button, the same as an
    // operator's tap.
    QTest::mouseClick(b, Qt::LeftButton);
}

QStringList texts_of(const QList<TouchButton*>& buttons)
{
    QStringList out;
    for (TouchButton* b : buttons)
        out.append(b->text());
    return out;
}

// Why a label of the bar does not show its whole text inside the bar, or an empty text.
QString unreadable(const QLabel* l, const QWidget* bar)
{
    // A hidden label is reported by its text before any measuring, so its size is never compared.
    if (!l->isVisible())
        return u"'%1' is hidden"_s.arg(l->text());
    // Measures the text on a single line in the label's own font. A label whose contents rectangle
    // is narrower or shorter than that needs to wrap or clip, so it counts as unreadable.
    const QSize text = l->fontMetrics().size(Qt::TextSingleLine, l->text());
    const QRect inside = l->contentsRect();
    if (text.width() > inside.width() || text.height() > inside.height())
        return u"'%1' needs %2x%3, has %4x%5"_s.arg(l->text())
            .arg(text.width())
            .arg(text.height())
            .arg(inside.width())
            .arg(inside.height());
    // A label can fit its text and still stick out of the bar. For example, a label at x 990 with
    // width 60 in a bar 1024 wide ends at 1050 and fails here.
    const QRect in_bar(l->mapTo(bar, QPoint(0, 0)), l->size());
    if (!bar->rect().contains(in_bar))
        return u"'%1' at %2,%3 %4x%5 is outside the bar (%6x%7)"_s.arg(l->text())
            .arg(in_bar.x())
            .arg(in_bar.y())
            .arg(in_bar.width())
            .arg(in_bar.height())
            .arg(bar->width())
            .arg(bar->height());
    // An empty string means readable; callers compare the result with QString().
    return {};
}

// With VANTOREL_SHOTS naming a folder, the window's picture goes there for a person to look at.
void save_for_review(QWidget& window, const QString& name)
{
    const QString folder = qEnvironmentVariable("VANTOREL_SHOTS");
    // Without the variable nothing is saved, so normal runs write no files.
    if (folder.isEmpty())
        return;
    // The short wait lets pending layout and paint events run before the window is grabbed.
    QTest::qWait(30);
    // QVERIFY in a helper records the failure and returns only from this helper; the calling test
    // then goes on.
    QVERIFY(QDir().mkpath(folder));
    QVERIFY(window.grab().save(QDir(folder).filePath(name + u".png"_s)));
}

// Every label and button of the bar readable, and no two of them on top of each other.
QString bar_faults(const QWidget* bar)
{
    QStringList faults;
    QList<QPair<QRect, QString>> placed;
    // unreadable() also accepts TouchButton pointers, so TouchButton is a QLabel.
    // findChildren<QLabel*> searches recursively, which means the tent and suggestion buttons are
    // checked here along with the plain labels.
    for (const QLabel* l : bar->findChildren<QLabel*>()) {
        if (!l->isVisible())
            continue;
        if (const QString fault = unreadable(l, bar); !fault.isEmpty())
            faults.append(fault);
        const QRect r(l->mapTo(bar, QPoint(0, 0)), l->size());
        // Each label is compared only with those placed before it, so each overlapping pair is
        // reported once, with the later label named first.
        for (const auto& [other, text] : std::as_const(placed))
            if (other.intersects(r))
                faults.append(u"'%1' overlaps '%2'"_s.arg(l->text(), text));
        placed.append({r, l->text()});
    }
    // Takes the first QLineEdit found under the bar and checks it against every visible label and
    // against the bar's own rectangle.
    const QLineEdit* field = bar->findChild<QLineEdit*>();
    const QRect field_rect(field->mapTo(bar, QPoint(0, 0)), field->size());
    for (const auto& [other, text] : std::as_const(placed))
        if (other.intersects(field_rect))
            faults.append(u"'%1' overlaps the bib field"_s.arg(text));
    if (!bar->rect().contains(field_rect))
        faults.append(u"the bib field is outside the bar"_s);
    // Joining with "; " keeps "no faults" an empty string, and a failing QCOMPARE prints every
    // fault at once.
    return faults.join(u"; "_s);
}

} // namespace

class QuickEntryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Each _data slot supplies the rows for the test slot of the same name; the test runner calls
    // the test once per row.
    void checkin_tent_choice_data();
    void checkin_tent_choice();
    void picker_completes_checkin();
    void checkout_in_twelve_hour_mode();
    void lookup_keeps_the_field();
    void unknown_bib();
    void buttons_follow_field_and_dirty_panel();
    void resend_button_tracks_recorded_bib();
    void checkin_jumps_to_runner_outside_view();
    void did_you_mean_data();
    void did_you_mean();
    void suggestion_tap_looks_the_bib_up();
    void bar_readable_at_every_size_data();
    void bar_readable_at_every_size();
};

void QuickEntryTest::checkin_tent_choice_data()
{
    QTest::addColumn<int>("own_tent");
    QTest::addColumn<QString>("bib");
    QTest::addColumn<QString>("tent");
    // Station tent index 1 is "Brewery". Bib 123 has no tent on record, so it takes the station's
    // tent.
    QTest::newRow("no tent on record: the station's own") << 1 << u"123"_s << u"Brewery"_s;
    QTest::newRow("record's tent wins over the station's") << 1 << u"200"_s << u"Parkway"_s;
    // With own_tent -1 the station has no tent, but 200 needs none because its record already
    // holds Parkway, so no picker appears.
    QTest::newRow("record's tent at a station with none") << -1 << u"200"_s << u"Parkway"_s;
}

// Tap Check-IN once, then Enter does check-ins: saved, listed green, copied, confirmed.
void QuickEntryTest::checkin_tent_choice()
{
    QFETCH(int, own_tent);
    QFETCH(QString, bib);
    QFETCH(QString, tent);
    Station st(own_tent);
    QTest::keyClicks(st.qe().bib_field(), bib);
    // One tap both submits the typed bib and switches the bar into check-in mode.
    tap(st.qe().checkin_button());
    QCOMPARE(st.qe().mode(), u"checkin"_s);
    // The in-memory record is checked here and the file below it, so a change kept only in memory
    // would fail on disk.
    QCOMPARE(st.app->session().find(bib)->value(u"Tent"_s), tent);
    QCOMPARE(st.app->session().find(bib)->value(u"InTime"_s), u"14:03"_s);
    QCOMPARE(st.on_disk(bib, u"Tent"_s), tent);
    QCOMPARE(st.on_disk(bib, u"InTime"_s), u"14:03"_s);
    // The clipboard gets "bib, tent, time", for example "123, Brewery, 14:03".
    QCOMPARE(QGuiApplication::clipboard()->text(), u"%1, %2, 14:03"_s.arg(bib, tent));
    QCOMPARE(st.app->status_text(),
             u"Checked IN bib %1 -> %2 at 14:03.  (saved, copied to clipboard)"_s.arg(bib, tent));
    QVERIFY(st.qe().bib_field()->text().isEmpty());
    QVERIFY(st.qe().bib_field()->hasFocus());
    // The picker stays empty because a tent was found without asking.
    QVERIFY(st.qe().tent_picker()->findChildren<TouchButton*>().isEmpty());

    // The mode stays: the next bib needs only Enter (300 has no tent: it needs the own one).
    if (own_tent < 0)
        return;
    // 14:03:59 plus 60 s is 14:04:59, shown as 14:04. This proves each entry reads the clock again
    // rather than reusing the first time.
    st.clock.advance_seconds(60);
    st.type_and_enter(u"300"_s);
    QCOMPARE(st.on_disk(u"300"_s, u"InTime"_s), u"14:04"_s);
}

void QuickEntryTest::picker_completes_checkin()
{
    // Neither the station nor bib 123 has a tent, so check-in must ask for one.
    Station st(-1);
    QTest::keyClicks(st.qe().bib_field(), u"123"_s);
    tap(st.qe().checkin_button());
    QCOMPARE(st.app->status_text(), u"Bib 123: select the tent."_s);
    const QList<TouchButton*> picks = st.qe().tent_picker()->findChildren<TouchButton*>();
    QStringList names;
    for (TouchButton* b : picks)
        names.append(b->text());
    QCOMPARE(names,
             (QStringList{u"Finish Line"_s, u"Brewery"_s, u"Parkway"_s, u"Info"_s, u"UCC"_s}));
    // Nothing is recorded until a tent is chosen.
    QVERIFY(st.app->session().find(u"123"_s)->value(u"InTime"_s).isEmpty());
    // The picker keeps the bib it was shown for, whatever the field holds by then.
    st.qe().bib_field()->setText(u"300"_s);
    // picks.at(2) is "Parkway", since the buttons follow tent_names order.
    tap(picks.at(2));
    QCOMPARE(st.on_disk(u"123"_s, u"Tent"_s), u"Parkway"_s);
    QCOMPARE(st.on_disk(u"123"_s, u"InTime"_s), u"14:03"_s);
    // Bib 300, now in the field, is left untouched, so the picker wrote to the bib it was opened
    // for.
    QCOMPARE(st.on_disk(u"300"_s, u"Tent"_s), QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), u"123, Parkway, 14:03"_s);
}

void QuickEntryTest::checkout_in_twelve_hour_mode()
{
    // Index 1 with the 12-hour format, so 14:03 is written as 2:03 PM.
    Station st(1, u"12"_s);
    QTest::keyClicks(st.qe().bib_field(), u"200"_s);
    tap(st.qe().checkout_button());
    QCOMPARE(st.on_disk(u"200"_s, u"OutTime"_s), u"2:03 PM"_s);
    // Check-out keeps 200's existing tent; the station's Brewery does not replace it.
    QCOMPARE(st.on_disk(u"200"_s, u"Tent"_s), u"Parkway"_s);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"200, Parkway, 2:03 PM"_s);
    QCOMPARE(st.app->status_text(),
             u"Checked OUT bib 200 at 2:03 PM.  (saved, copied to clipboard)"_s);
    QVERIFY(st.qe().bib_field()->text().isEmpty());
}

void QuickEntryTest::lookup_keeps_the_field()
{
    Station st(1);
    // Enter with no button tapped leaves the bar in lookup mode. The spaces stay in the field
    // while the panel shows bib 123.
    st.type_and_enter(u" 123 "_s);
    QCOMPARE(st.qe().mode(), u"lookup"_s);
    QCOMPARE(st.app->detail()->current_bib.value_or(QString()), u"123"_s);
    QCOMPARE(st.qe().bib_field()->text(), u" 123 "_s);
    // A lookup writes no time.
    QVERIFY(st.on_disk(u"123"_s, u"InTime"_s).isEmpty());
}

void QuickEntryTest::unknown_bib()
{
    Station st(1);
    // Snapshot of the file's bytes before the attempt; it is empty if the file cannot be opened.
    const QByteArray before = [&] {
        QFile f(st.csv_path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }();
    QTest::keyClicks(st.qe().bib_field(), u"999"_s);
    tap(st.qe().checkin_button());
    QCOMPARE(st.app->status_text(), u"Bib 999 not found."_s);
    // The unknown bib stays in the field so the operator can correct it.
    QCOMPARE(st.qe().bib_field()->text(), u"999"_s);
    QFile f(st.csv_path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // A byte-for-byte match shows the failed check-in saved nothing.
    QCOMPARE(f.readAll(), before);
}

void QuickEntryTest::buttons_follow_field_and_dirty_panel()
{
    Station st(1);
    // With an empty field the check-in button starts disabled.
    QVERIFY(st.qe().checkin_button()->is_disabled());
    QTest::keyClicks(st.qe().bib_field(), u"123"_s);
    QVERIFY(!st.qe().checkin_button()->is_disabled());
    // Once enabled, check-in shows green and check-out shows yellow.
    QCOMPARE(st.qe().checkin_button()->shown_background(), st.app->palette().GREEN);
    QCOMPARE(st.qe().checkout_button()->shown_background(), st.app->palette().YELLOW);

    // Unsaved edits in the detail panel grey the actions, and a tap does nothing.
    st.app->detail()->load_detail(u"300"_s);
    // Editing the in time of bib 300 in the panel without saving makes the panel dirty.
    st.app->detail()->in_edit()->setText(u"10:00"_s);
    QVERIFY(st.app->detail()->detail_dirty());
    QVERIFY(st.qe().checkin_button()->is_disabled());
    // The tap on the greyed button is ignored: bib 123 stays without an in time on disk.
    tap(st.qe().checkin_button());
    QVERIFY(st.on_disk(u"123"_s, u"InTime"_s).isEmpty());
    // Enter still submits, after asking about the edits (Cancel: nothing happens).
    st.scripted.set_next_answer(Prompts::Answer::Cancel);
    QTest::keyClick(st.qe().bib_field(), Qt::Key_Return);
    QCOMPARE(st.scripted.shown.last().text, u"Save changes to bib 300 before continuing?"_s);
    QCOMPARE(st.app->detail()->current_bib.value_or(QString()), u"300"_s);
}

void QuickEntryTest::resend_button_tracks_recorded_bib()
{
    Station st(1);
    QTest::keyClicks(st.qe().bib_field(), u"30"_s);
    // The resend state is worked out again on every keystroke. "30" is not a bib.
    QVERIFY(st.qe().resend_button()->is_disabled());
    QTest::keyClicks(st.qe().bib_field(), u"0"_s); // 300 has an in time
    // "300" is on record with InTime 09:00, so resend is enabled.
    QVERIFY(!st.qe().resend_button()->is_disabled());
    QTest::keyClicks(st.qe().bib_field(), u"0"_s); // 3000 is another bib
    // "3000" is unknown, so resend turns off again.
    QVERIFY(st.qe().resend_button()->is_disabled());
}

void QuickEntryTest::checkin_jumps_to_runner_outside_view()
{
    Station st(1);
    // Appends '9' to the list filter; the next line proves runner 123 is then out of the list.
    st.app->list()->filter_append(u'9'); // a filter that hides runner 123
    QVERIFY(!st.app->list()->has_row(st.app->session().find(u"123"_s)));
    QTest::keyClicks(st.qe().bib_field(), u"123"_s);
    tap(st.qe().checkin_button());
    // Check-in resets the scope to all and the view to INDB, so the checked-in runner's row is
    // back in the list and its detail is shown.
    QVERIFY(st.app->list()->scope().is_all());
    QVERIFY(st.app->list()->view() == View::INDB);
    QVERIFY(st.app->list()->has_row(st.app->session().find(u"123"_s)));
    QCOMPARE(st.app->detail()->current_bib.value_or(QString()), u"123"_s);
}

void QuickEntryTest::did_you_mean_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("offered");
    // The roster holds 123, 200 and 300.
    QTest::newRow("two digits swapped") << u"lookup"_s << u"132"_s << QStringList{u"123"_s};
    // One extra digit: 1230 minus the 0 gives 123.
    QTest::newRow("a digit too many") << u"checkin"_s << u"1230"_s << QStringList{u"123"_s};
    // One digit short: 20 plus a 0 gives 200.
    QTest::newRow("a digit missing") << u"checkout"_s << u"20"_s << QStringList{u"200"_s};
    // 100 differs from 200 and from 300 only in its first digit, so both are offered in roster
    // order. 123 differs in two digits and is left out.
    QTest::newRow("one digit wrong: two near")
        << u"lookup"_s << u"100"_s << QStringList{u"200"_s, u"300"_s};
    // 777 is more than one edit from every bib, so the row under the bar stays hidden.
    QTest::newRow("nothing near") << u"checkin"_s << u"777"_s << QStringList{};
}

// An unknown bib says so in the status bar and offers the near bibs as buttons under the bar;
// typing again takes them away.
void QuickEntryTest::did_you_mean()
{
    QFETCH(QString, mode);
    QFETCH(QString, typed);
    QFETCH(QStringList, offered);
    Station st(1);
    // The mode is set before typing; lookup, check-in and check-out all give the same not-found
    // text.
    st.qe().set_mode(mode);
    st.type_and_enter(typed);
    QCOMPARE(st.app->status_text(), u"Bib %1 not found."_s.arg(typed));
    QCOMPARE(texts_of(st.qe().suggestion_buttons()), offered);
    QCOMPARE(st.qe().suggestions()->isVisible(), !offered.isEmpty());
    if (!offered.isEmpty()) {
        QCOMPARE(st.qe().suggestions()->findChild<QLabel*>()->text(), u"Did you mean:"_s);
        // The suggestion row must also keep the bar readable.
        QCOMPARE(bar_faults(&st.qe()), QString());
    }
    // Any edit, here a Backspace, takes the suggestions away.
    QTest::keyClick(st.qe().bib_field(), Qt::Key_Backspace);
    QVERIFY(!st.qe().suggestions()->isVisible());
    QVERIFY(st.qe().suggestion_buttons().isEmpty());
}

// A tap puts the bib in the field and shows its runner; in check-in mode it checks nobody in.
void QuickEntryTest::suggestion_tap_looks_the_bib_up()
{
    Station st(1);
    st.qe().set_mode(u"checkin"_s);
    // 213 swaps the first two digits of 123.
    st.type_and_enter(u"213"_s);
    const QList<TouchButton*> offered = st.qe().suggestion_buttons();
    QCOMPARE(texts_of(offered), (QStringList{u"123"_s}));
    tap(offered.first());
    QCOMPARE(st.qe().bib_field()->text(), u"123"_s);
    QCOMPARE(st.app->detail()->current_bib.value_or(QString()), u"123"_s);
    QVERIFY(!st.qe().suggestions()->isVisible());
    // The tap keeps check-in mode but records nothing; only the next Enter checks the runner in.
    QCOMPARE(st.qe().mode(), u"checkin"_s);
    QVERIFY(st.app->session().find(u"123"_s)->value(u"InTime"_s).isEmpty());
    // Enter now checks in the runner the operator meant.
    QTest::keyClick(st.qe().bib_field(), Qt::Key_Return);
    QCOMPARE(st.on_disk(u"123"_s, u"InTime"_s), u"14:03"_s);
}

void QuickEntryTest::bar_readable_at_every_size_data()
{
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("font");
    // Three window sizes times fonts 9 to 24 give 3 × 16 = 48 rows.
    for (const QSize window : {QSize(1024, 600), QSize(1040, 700), QSize(1100, 720)})
        for (int font = 9; font <= 24; ++font)
            QTest::addRow("%dx%d font %d", window.width(), window.height(), font) << window << font;
}

// The bar with the tent picker up, then with suggestions: every text whole, nothing overlapping,
// every tent button as wide as its name, all inside the bar.
void QuickEntryTest::bar_readable_at_every_size()
{
    QFETCH(QSize, window);
    QFETCH(int, font);
    // No station tent, so the check-in of 123 opens the picker, whose five buttons are then
    // measured.
    Station st(-1);
    // The font is applied before the resize, so the layout is tested at the final size with the
    // final font.
    st.app->apply_font_size(font);
    st.app->resize(window);
    QTest::keyClicks(st.qe().bib_field(), u"123"_s);
    tap(st.qe().checkin_button());
    QCOMPARE(st.app->status_text(), u"Bib 123: select the tent."_s);
    // QTRY waits for queued layout events, since the picker and bar geometry may settle after the
    // tap returns.
    QTRY_VERIFY(st.qe().tent_picker()->isVisible());
    QTRY_COMPARE(bar_faults(&st.qe()), QString());
    const QList<TouchButton*> tents = st.qe().tent_picker()->findChildren<TouchButton*>();
    QCOMPARE(tents.size(), 5);
    for (TouchButton* b : tents)
        QCOMPARE(unreadable(b, &st.qe()), QString());
    // The bar's rectangle is mapped into window coordinates so it can be checked against the
    // window's own rectangle.
    const QRect bar(st.qe().mapTo(st.app.get(), QPoint(0, 0)), st.qe().size());
    QVERIFY2(st.app->rect().contains(bar), "the bar is outside the window");
    save_for_review(*st.app,
                    u"picker_%1x%2_font%3"_s.arg(window.width()).arg(window.height()).arg(font));

    // Choosing Parkway ends the picker before the suggestion half of the test begins.
    tap(tents.at(2));
    QCOMPARE(st.on_disk(u"123"_s, u"Tent"_s), u"Parkway"_s);
    // "100" gives two suggestions (200 and 300), so the suggestion row with its label is measured
    // at this size too.
    st.type_and_enter(u"100"_s);
    QCOMPARE(st.qe().suggestion_buttons().size(), 2);
    QTRY_COMPARE(bar_faults(&st.qe()), QString());
    save_for_review(
        *st.app, u"suggestions_%1x%2_font%3"_s.arg(window.width()).arg(window.height()).arg(font));
}

// QTEST_MAIN creates the application object the widgets and clipboard need. The .moc include
// supplies the meta-object code for this Q_OBJECT class declared in a .cpp file.
QTEST_MAIN(QuickEntryTest)
#include "test_quick_entry.moc"
