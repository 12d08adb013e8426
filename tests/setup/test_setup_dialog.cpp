// The Setup dialog driven through its real widgets: opening values, the default-tent and channel
// pick lists, font preview, Cancel and the frame's close, the wheel, modality, "Open existing
// CSV...".
#include "setup_station.h"

#include "fonts.h"

#include <QCheckBox>
#include <QLabel>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

using namespace setup_test;

using ChannelList = QList<std::pair<int, QString>>;

namespace {

// Builds a settings object for one channel case, to be laid over the station's defaults: each pair
// becomes a two-element array [slot, name], so {{0, "Public"}, {1, "Race"}} gives [[0, "Public"],
// [1, "Race"]].
Config channel_settings(const ChannelList& list, const Config& channel, const QString& name)
{
    Config cfg = Config::object();
    Config entries = Config::array();
    for (const auto& [slot, n] : list)
        entries.push_back(Config::array({slot, to_json_text(n)}));
    cfg["mesh_channel_list"] = entries;
    cfg["mesh_channel"] = channel;
    // A null name means none is stored, so the key is left out and the default stays; an empty but
    // non-null string would still be written.
    if (!name.isNull())
        cfg["mesh_channel_name"] = to_json_text(name);
    return cfg;
}

// Builds a vertical wheel event at the widget's centre with only an angle delta (120 per notch,
// negative toward the operator) and no pixel delta, so the handler has to work in notches.
void send_wheel(QWidget* target, int delta)
{
    const QPointF pos(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    // Sent directly rather than posted, so the scroll position can be compared on the very next
    // line without running the event loop.
    QApplication::sendEvent(target, &event);
}

} // namespace

// QTest runs the private slots in the order declared; each slot ending in _data fills the rows for
// the slot of the same name.
class SetupDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void opening_values_from_settings();
    void window_and_modality();
    void one_dialog_at_a_time();
    void displayed_fields_follow_the_roster();
    void no_roster_lists_no_fields();
    void default_tent_pick_sets_title_data();
    void default_tent_pick_sets_title();
    void tent_names_rebuild_the_default_pick_list();
    void channel_control_data();
    void channel_control();
    void picking_a_channel_sets_number_and_name();
    void font_preview_and_cancel_restores_it();
    void cancel_without_changes_closes_at_once();
    void cancel_asks_when_anything_changed_data();
    void cancel_asks_when_anything_changed();
    void frame_close_and_escape_are_cancel();
    void wheel_scrolls_the_body_not_the_pick_lists();
    void pick_csv_replaces_the_roster_path();
    void screenshot_for_review();
    void rows_readable_at_every_font_data();
    void rows_readable_at_every_font();
};

// Stores values the dialog cannot show as they are, then checks what it shows instead: tent index
// 7 falls past the five tents to the none entry, mode "loud" shows Off, transport "ble" shows the
// serial entry, channel 0 shows 1 and an empty bus name shows the default log.
void SetupDialogTest::opening_values_from_settings()
{
    Config s = Config::object();
    s["mesh_transport"] = "ble";
    s["default_tent_index"] = 7;
    s["mesh_mode"] = "loud";
    s["time_format"] = "12";
    s["heartbeat_ms"] = 90500;
    s["mesh_channel"] = 0;
    s["mesh_bus"] = "";
    s["mesh_station"] = "S1";
    s["mesh_port"] = "COM5";
    s["font_size"] = 14;
    s["web_port"] = 8123;
    s["route_log"] = true;
    s["mesh_send_comments"] = false;
    s["app_title"] = "Aid Tent";
    SetupStation st(s);
    SetupDialog* d = st.open();
    QCOMPARE(d->roster_entry()->text(), st.csv_path);
    QCOMPARE(d->title_entry()->text(), u"Aid Tent"_s);
    QCOMPARE(d->tent_entry(1)->text(), u"Brewery"_s);
    QCOMPARE(d->default_tent_pick()->currentText(), u"(none - Info station)"_s);
    // The none entry plus one entry for each of the five tent positions.
    QCOMPARE(d->default_tent_pick()->count(), 6);
    QCOMPARE(d->font_pick()->currentText(), u"14"_s);
    QCOMPARE(d->time_format_pick()->currentText(), u"12-hour AM/PM"_s);
    QCOMPARE(d->beacon_entry()->text(), u"90"_s); // 90.5 s, the half to the even neighbour
    QCOMPARE(d->mode_pick()->currentText(), u"Off"_s);
    QVERIFY(!d->send_comments_check()->isChecked());
    QCOMPARE(d->station_entry()->text(), u"S1"_s);
    QVERIFY(d->channel_entry());
    // Without a mesh_channel_list in the settings there is no list to pick from, so the channel is
    // a plain entry.
    QVERIFY(!d->channel_pick());
    QCOMPARE(d->channel_entry()->text(), u"1"_s);
    QCOMPARE(d->transport_pick()->currentText(), u"MeshCore (Serial USB)"_s);
    QCOMPARE(d->bus_entry()->text(), u"mesh_bus.log"_s);
    QCOMPARE(d->radio_entry()->text(), u"COM5"_s);
    QVERIFY(d->route_log_check()->isChecked());
    QVERIFY(!d->web_check()->isChecked());
    QCOMPARE(d->port_entry()->text(), u"8123"_s);
    // What the dialog shows on opening is its baseline, so values it had to adjust on the way in,
    // such as 90500 becoming 90, do not count as a change.
    QVERIFY(!setup_changed(d->opening_values(), d->current_values()));

    // Nothing typed: Save still writes the values the dialog can show.
    click(d->save_button());
    // The dialog is deleted through the event loop, so this polls until the QPointer in the
    // station goes null.
    QTRY_VERIFY(!st.dialog);
    const Config saved = st.on_disk();
    // Save writes the shown values back, not the stored ones: "ble" becomes "serial", 7 becomes
    // -1, and 90 s becomes 90000 ms.
    QCOMPARE(cfg_string(saved, "mesh_transport"), u"serial"_s);
    QCOMPARE(cfg_int(saved, "default_tent_index"), -1);
    QCOMPARE(cfg_string(saved, "mesh_mode"), u"off"_s);
    QCOMPARE(cfg_int(saved, "heartbeat_ms"), 90000);
    QCOMPARE(cfg_int(saved, "mesh_channel"), 1);
}

// The dialog is modal for the whole application, parented to the main window, starts 580 wide, and
// has a height kept between 420 and 900.
void SetupDialogTest::window_and_modality()
{
    SetupStation st;
    SetupDialog* d = st.open();
    QCOMPARE(d->windowTitle(), u"Setup"_s);
    QCOMPARE(d->windowModality(), Qt::ApplicationModal);
    QCOMPARE(d->parentWidget(), st.app.get());
    QCOMPARE(QApplication::activeModalWidget(), d);
    QCOMPARE(d->width(), 580);
    QVERIFY(d->height() >= 420 && d->height() <= 900);
    QCOMPARE(d->minimumSize(), QSize(520, 420));
    QCOMPARE(d->save_button()->text(), u"Save"_s);
    QCOMPARE(d->save_button()->bt_bg, st.app->palette().ACCENT);
    QCOMPARE(d->cancel_button()->bt_bg, st.app->palette().BTN_BG);
    QCOMPARE(d->import_button()->text(), u"Import Excel -> CSV..."_s);
    QCOMPARE(d->open_csv_button()->text(), u"Open existing CSV..."_s);
}

// A second open request while the dialog is up must bring no second dialog; the one already open
// stays the only child.
void SetupDialogTest::one_dialog_at_a_time()
{
    SetupStation st;
    SetupDialog* first = st.open();
    st.app->open_setup();
    QCOMPARE(st.app->findChildren<SetupDialog*>().size(), 1);
    QCOMPARE(st.app->findChild<SetupDialog*>(), first);
}

// The stored map names Bib, Age and Shirt only; the two name columns missing from it come ticked.
void SetupDialogTest::displayed_fields_follow_the_roster()
{
    Config s = Config::object();
    s["displayed_fields"] = {{"Bib", true}, {"Age", false}, {"Shirt", true}};
    SetupStation st(s);
    SetupDialog* d = st.open();
    QStringList captions;
    QList<bool> ticks;
    for (QCheckBox* c : d->field_checks()) {
        captions.append(c->text());
        ticks.append(c->isChecked());
    }
    // Every column but the program's own four, in file order.
    QCOMPARE(captions,
             QStringList({u"Bib"_s, u"Last Name"_s, u"First Name"_s, u"Age"_s, u"Shirt"_s}));
    // open_csv completed the map for the names (role columns default to shown).
    QCOMPARE(ticks, QList<bool>({true, true, true, false, true}));
    // The field list sits in an area of fixed height, whatever the number of columns.
    QCOMPARE(d->fields_area()->height(), 140);
}

void SetupDialogTest::no_roster_lists_no_fields()
{
    // With open_roster false no csv_path is written, so the program starts without a roster.
    SetupStation st({}, false);
    QVERIFY(st.app->session().roster_file().isEmpty());
    SetupDialog* d = st.open();
    QVERIFY(d->field_checks().isEmpty());
    QCOMPARE(d->roster_entry()->text(), QString());
}

// Each row types a name into the third tent entry, picks a label and expects a title; a tent label
// is the text as typed, spaces included, while the title uses the trimmed name followed by "
// Tent".
void SetupDialogTest::default_tent_pick_sets_title_data()
{
    QTest::addColumn<QString>("tent_text");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("title");
    QTest::newRow("a tent names the title") << u"Summit"_s << u"Summit"_s << u"Summit Tent"_s;
    QTest::newRow("name trimmed") << u"  Summit  "_s << u"  Summit  "_s << u"Summit Tent"_s;
    QTest::newRow("none leaves the title")
        << u"Summit"_s << u"(none - Info station)"_s << u"Tent Check-In"_s;
}

void SetupDialogTest::default_tent_pick_sets_title()
{
    QFETCH(QString, tent_text);
    QFETCH(QString, label);
    QFETCH(QString, title);
    Config s = Config::object();
    s["default_tent_index"] = 4; // UCC, so every pick below is a change
    SetupStation st(s);
    SetupDialog* d = st.open();
    // Tent entry 2 is list position 3, as position 0 is the none entry.
    retype(d->tent_entry(2), tent_text);
    QVERIFY(pick(d->default_tent_pick(), label));
    QCOMPARE(d->title_entry()->text(), title);
}

// Renaming or blanking a tent rebuilds the pick list in place, so position 2, the second tent,
// stays selected even when its name is emptied.
void SetupDialogTest::tent_names_rebuild_the_default_pick_list()
{
    SetupStation st; // Brewery (position 2) is the default tent
    SetupDialog* d = st.open();
    retype(d->tent_entry(0), u"Start"_s);
    // List position 1 shows the first tent, renamed from its previous name to Start.
    QCOMPARE(d->default_tent_pick()->itemText(1), u"Start"_s);
    QCOMPARE(d->default_tent_pick()->currentIndex(), 2);
    retype(d->tent_entry(1), QString());
    QCOMPARE(d->default_tent_pick()->currentIndex(), 2); // the same position stays selected
    QCOMPARE(d->default_tent_pick()->currentText(), QString());
    QCOMPARE(d->title_entry()->text(), u"Tent Check-In"_s);

    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    // A selected tent with a blank name is saved as no default tent at all.
    QCOMPARE(cfg_int(st.app->session().config_for_edit(), "default_tent_index"),
             -1); // a blank tent is no tent
    QCOMPARE(cfg_string_list(st.app->session().config_for_edit(), "tent_names").at(0), u"Start"_s);
}

// Rows trace how a stored channel number and name choose what is shown: a known name wins over the
// number, so channel 3 with "Public" shows "Public  (ch 0)" but keeps 3; an unknown slot with no
// name falls to the last entry, giving Race and 1; a stored 0 is read as 1; a list whose only name
// is blank gives a plain entry, and " Race " is kept trimmed as "Race".
void SetupDialogTest::channel_control_data()
{
    QTest::addColumn<ChannelList>("list");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    // A pick-list label is the name, two spaces, then "(ch N)".
    QTest::addColumn<QString>("shown"); // the pick list's label, or the entry's text
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("name_after");
    const ChannelList two{{0, u"Public"_s}, {1, u"Race"_s}};
    QTest::newRow("stored name picks its label")
        << two << 1 << u"Race"_s << u"Race  (ch 1)"_s << u"1"_s << u"Race"_s;
    QTest::newRow("no name, unknown slot: last label sets the number")
        << two << 5 << QString() << u"Race  (ch 1)"_s << u"1"_s << u"Race"_s;
    QTest::newRow("by name keeps the stored number")
        << two << 3 << u"Public"_s << u"Public  (ch 0)"_s << u"3"_s << u"Public"_s;
    QTest::newRow("by slot sets the name")
        << two << 1 << QString() << u"Race  (ch 1)"_s << u"1"_s << u"Race"_s;
    QTest::newRow("a stored zero is channel 1")
        << ChannelList{{0, u"Public"_s}, {1, u"Race"_s}, {2, u"Ops"_s}} << 0 << QString()
        << u"Race  (ch 1)"_s << u"1"_s << u"Race"_s;
    QTest::newRow("no usable entry: plain entry, name kept")
        << ChannelList{{2, u"  "_s}} << 4 << u" Race "_s << u"4"_s << u"4"_s << u"Race"_s;
    QTest::newRow("no list, zero shows 1")
        << ChannelList{} << 0 << QString() << u"1"_s << u"1"_s << QString();
}

// Exactly one of the two channel controls exists; the case is then taken through Save to check
// that the number and name shown are the ones written.
void SetupDialogTest::channel_control()
{
    QFETCH(ChannelList, list);
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(QString, shown);
    QFETCH(QString, number);
    QFETCH(QString, name_after);
    SetupStation st(channel_settings(list, channel, name));
    SetupDialog* d = st.open();
    if (d->channel_pick()) {
        QVERIFY(!d->channel_entry());
        QCOMPARE(d->channel_pick()->currentText(), shown);
    } else {
        QVERIFY(d->channel_entry());
        QCOMPARE(d->channel_entry()->text(), shown);
    }
    QCOMPARE(d->channel_number(), number);
    QCOMPARE(d->channel_name(), name_after);

    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(cfg_int(st.on_disk(), "mesh_channel"), number.toInt());
    QCOMPARE(cfg_string(st.on_disk(), "mesh_channel_name"), name_after);
}

// Picking an entry from the list sets both the number and the name, and that counts as a change to
// save.
void SetupDialogTest::picking_a_channel_sets_number_and_name()
{
    SetupStation st(
        channel_settings({{0, u"Public"_s}, {1, u"Race"_s}, {6, u"Ops"_s}}, 1, u"Race"_s));
    SetupDialog* d = st.open();
    QVERIFY(pick(d->channel_pick(), u"Ops  (ch 6)"_s));
    QCOMPARE(d->channel_number(), u"6"_s);
    QCOMPARE(d->channel_name(), u"Ops"_s);
    QVERIFY(setup_changed(d->opening_values(), d->current_values()));
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(cfg_int(st.on_disk(), "mesh_channel"), 6);
    QCOMPARE(cfg_string(st.on_disk(), "mesh_channel_name"), u"Ops"_s);
}

// A font size picked in the list applies to the whole program and to the in-memory settings at
// once; only Cancel puts it back.
void SetupDialogTest::font_preview_and_cancel_restores_it()
{
    SetupStation st;
    const QByteArray file_before = read_file(st.config_path);
    SetupDialog* d = st.open();
    QVERIFY(pick(d->font_pick(), u"16"_s));
    // The preview is at once, for the whole program.
    QCOMPARE(st.app->fonts().base_size(), 16);
    // At base size 16 the big font comes out at 19 points.
    QCOMPARE(st.app->fonts().font(FontName::FONT_BIG).pointSize(), 19);
    QCOMPARE(d->title_entry()->font().pointSize(), 16);
    QCOMPARE(cfg_int(st.app->session().config_for_edit(), "font_size"), 16);

    // The prompts answer from the front of the queue, one answer per box shown; an emptied queue
    // falls back to each kind's own default.
    st.prompts.answers = {Prompts::Answer::No};
    click(d->cancel_button());
    QCOMPARE(st.prompts.titles(), QStringList{u"Discard changes?"_s});
    QCOMPARE(st.prompts.shown.at(0).text, u"You have unsaved Setup changes. Discard them?"_s);
    QVERIFY(st.dialog && st.dialog->isVisible());
    QCOMPARE(st.app->fonts().base_size(), 16);

    st.prompts.answers = {Prompts::Answer::Yes};
    click(d->cancel_button());
    QTRY_VERIFY(!st.dialog);
    // Answering Yes restores the opening size, 11, in both the fonts and the in-memory settings.
    QCOMPARE(st.app->fonts().base_size(), 11);
    QCOMPARE(cfg_int(st.app->session().config_for_edit(), "font_size"), 11);
    // The settings file is compared byte for byte: a preview never touches the disk.
    QCOMPARE(read_file(st.config_path), file_before);
}

// With nothing changed, Cancel closes without asking, and the settings file stays exactly as it
// was.
void SetupDialogTest::cancel_without_changes_closes_at_once()
{
    SetupStation st;
    const QByteArray file_before = read_file(st.config_path);
    SetupDialog* d = st.open();
    retype(d->station_entry(), u"  "_s); // blanks only count as no change
    click(d->cancel_button());
    QTRY_VERIFY(!st.dialog);
    QVERIFY(st.prompts.shown.isEmpty());
    QCOMPARE(read_file(st.config_path), file_before);
}

// Each row changes one control of a different kind: typed text, a tick box or a pick list.
void SetupDialogTest::cancel_asks_when_anything_changed_data()
{
    QTest::addColumn<QString>("what");
    QTest::newRow("header title") << u"title"_s;
    QTest::newRow("tent name") << u"tent"_s;
    QTest::newRow("beacon") << u"beacon"_s;
    QTest::newRow("displayed field tick") << u"field"_s;
    QTest::newRow("routing log tick") << u"route_log"_s;
    QTest::newRow("transport") << u"transport"_s;
    QTest::newRow("phone port") << u"port"_s;
}

void SetupDialogTest::cancel_asks_when_anything_changed()
{
    QFETCH(QString, what);
    SetupStation st;
    SetupDialog* d = st.open();
    if (what == u"title")
        retype(d->title_entry(), u"Brewery Tent"_s);
    else if (what == u"tent")
        retype(d->tent_entry(4), u"Summit"_s);
    else if (what == u"beacon")
        retype(d->beacon_entry(), u"300"_s);
    else if (what == u"field")
        toggle(d->field_checks().at(3));
    else if (what == u"route_log")
        toggle(d->route_log_check());
    else if (what == u"transport")
        QVERIFY(pick(d->transport_pick(), u"Demo Mode"_s));
    else
        retype(d->port_entry(), u"8080"_s);
    // Snapshot taken after the edit and before Cancel, so an equal result shows the edit never
    // reached the session while the dialog was open.
    const Config cfg_before = st.app->session().config_for_edit();
    st.prompts.answers = {Prompts::Answer::Yes};
    click(d->cancel_button());
    QCOMPARE(st.prompts.titles(), QStringList{u"Discard changes?"_s});
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(st.app->session().config_for_edit(), cfg_before); // nothing was applied
}

// Closing from the window frame and pressing Escape both take the Cancel path; with no answers
// queued, each prompt gets its fallback, which leaves the dialog open.
void SetupDialogTest::frame_close_and_escape_are_cancel()
{
    SetupStation st;
    SetupDialog* d = st.open();
    retype(d->title_entry(), u"Changed"_s);
    d->close(); // the window frame's close button
    QCOMPARE(st.prompts.titles(), QStringList{u"Discard changes?"_s});
    QVERIFY(st.dialog && st.dialog->isVisible()); // answered No

    QTest::keyClick(d, Qt::Key_Escape);
    // Escape raised a second prompt, so the first No did not stop later ones.
    QCOMPARE(st.prompts.shown.size(), 2);
    QVERIFY(st.dialog && st.dialog->isVisible());

    st.prompts.answers = {Prompts::Answer::Yes};
    d->close();
    QTRY_VERIFY(!st.dialog);
    // After Yes, the typed title is dropped and the stored title stays at its default.
    QCOMPARE(cfg_string(st.app->session().config_for_edit(), "app_title"), u"Tent Check-In"_s);
}

void SetupDialogTest::wheel_scrolls_the_body_not_the_pick_lists()
{
    SetupStation st;
    SetupDialog* d = st.open();
    // At the minimum size the body overflows the scroll area; the wait below needs more than five
    // steps of range so that the largest move made here, four steps down, is never cut short by
    // the maximum.
    d->resize(520, 420);
    QScrollBar* bar = d->scroll_area()->verticalScrollBar();
    QTRY_VERIFY(bar->maximum() > 5 * bar->singleStep());
    const int step = bar->singleStep();
    QCOMPARE(bar->value(), 0);

    QComboBox* font = d->font_pick();
    // The pick list passes the wheel on: the body moves one step and the font size stays at 11.
    send_wheel(font, -120); // over a pick list: the body scrolls, the size stays
    QCOMPARE(bar->value(), step);
    QCOMPARE(font->currentText(), u"11"_s);
    QCOMPARE(st.app->fonts().base_size(), 11);

    send_wheel(d->title_entry(), -360);
    QCOMPARE(bar->value(), 4 * step);
    // Notches are 120 each and are truncated: 119 is none and 250 is two, so 4 steps minus 2
    // leaves 2.
    send_wheel(d->title_entry(), 119); // less than one unit: truncated to none
    QCOMPARE(bar->value(), 4 * step);
    send_wheel(d->field_checks().at(0), 250); // two units up
    QCOMPARE(bar->value(), 2 * step);

    // Outside the body the wheel is left alone.
    send_wheel(d->save_button(), -120);
    // The Save button lies outside the scroll area, so its wheel event does not reach the body.
    QCOMPARE(bar->value(), 2 * step);
}

void SetupDialogTest::pick_csv_replaces_the_roster_path()
{
    SetupStation st;
    SetupDialog* d = st.open();
    // Queues the path the file dialog will return, then checks how it was asked: an open dialog,
    // its title and parent, and CSV listed before all files.
    st.files.answer(st.path(u"other.csv"_s));
    click(d->open_csv_button());
    QCOMPARE(st.files.asked.size(), 1);
    const ScriptedFileDialogs::Asked& asked = st.files.asked.at(0);
    QCOMPARE(asked.kind, u"open"_s);
    QCOMPARE(asked.title, u"Open roster CSV"_s);
    QCOMPARE(asked.parent, d);
    QCOMPARE(asked.filters.at(0), u"CSV (*.csv)"_s);
    QVERIFY(asked.filters.at(1).startsWith(u"All files"_s));
    QCOMPARE(d->roster_entry()->text(), st.path(u"other.csv"_s));
    // Picking a file only fills the entry; the session keeps its roster until Save.
    QCOMPARE(st.app->session().roster_file(), st.csv_path); // nothing loaded before Save

    // With no answer queued the entry keeps the earlier choice.
    click(d->open_csv_button()); // no choice this time
    QCOMPARE(d->roster_entry()->text(), st.path(u"other.csv"_s));
}

// Saved under screenshots/ in the test folder, for a look at the layout; the header carries
// the dialog's own background.
void SetupDialogTest::screenshot_for_review()
{
    // The image goes to a screenshots folder under the working directory; the pixel at (3, 3) lies
    // in the header and must match the palette's Setup background colour.
    SetupStation st;
    SetupDialog* d = st.open();
    QVERIFY(QTest::qWaitForWindowExposed(d));
    const QImage shot = d->grab().toImage();
    QVERIFY(!shot.isNull());
    const QString out_dir = QDir::current().filePath(u"screenshots"_s);
    QDir().mkpath(out_dir);
    QVERIFY(shot.save(out_dir + u"/setup_dialog.png"_s));
    QCOMPARE(shot.pixelColor(3, 3).name(), st.app->palette().SETUP_BG);
}

// Every size from the minimum to the maximum is tried twice: stored before opening, or picked in
// the dialog after opening at the default size.
void SetupDialogTest::rows_readable_at_every_font_data()
{
    QTest::addColumn<int>("font");
    QTest::addColumn<bool>("opened_at_it");
    for (int font = FONT_SIZE_MIN; font <= FONT_SIZE_MAX; ++font) {
        QTest::addRow("font %d, saved", font) << font << true;
        QTest::addRow("font %d, picked in the dialog", font) << font << false;
    }
}

// Every caption of the body shows its whole text, and what the dialog's width cannot hold can
// be scrolled to; at the default font nothing scrolls sideways.
void SetupDialogTest::rows_readable_at_every_font()
{
    // A label counts as cut when its single-line text is wider or taller than its contents area,
    // or when it reaches past the body; word-wrapped, empty or hidden labels are skipped.
    QFETCH(int, font);
    QFETCH(bool, opened_at_it);
    Config s = Config::object();
    if (opened_at_it)
        s["font_size"] = font;
    SetupStation st(s);
    SetupDialog* d = st.open();
    if (!opened_at_it)
        QVERIFY(pick(d->font_pick(), QString::number(font)));
    QCOMPARE(st.app->fonts().base_size(), font);
    QVERIFY(QTest::qWaitForWindowExposed(d));
    QWidget* body = d->scroll_area()->widget();
    // Waits for layout to give the body at least its minimum width before measuring anything.
    QTRY_VERIFY(body->width() >= body->minimumSizeHint().width());
    QStringList cut;
    for (const QLabel* l : body->findChildren<QLabel*>()) {
        if (l->wordWrap() || l->text().isEmpty() || !l->isVisibleTo(body))
            continue;
        const QSize text = l->fontMetrics().size(Qt::TextSingleLine, l->text());
        const QRect in_body(l->mapTo(body, QPoint(0, 0)), l->size());
        if (text.width() > l->contentsRect().width() ||
            text.height() > l->contentsRect().height() || !body->rect().contains(in_body))
            cut.append(l->text());
    }
    QCOMPARE(cut.join(u", "_s), QString());
    QVERIFY(d->width() >= 580);
    if (d->screen())
        QVERIFY(d->width() <= std::max(580, d->screen()->availableGeometry().width()));
    // The body either fits the area or the sideways bar reaches its right edge.
    const int hidden = body->width() - d->scroll_area()->viewport()->width();
    QCOMPARE(d->scroll_area()->horizontalScrollBar()->maximum(), std::max(0, hidden));
    // At the default size the dialog keeps its opening width.
    if (font == 11)
        QCOMPARE(d->width(), 580);
    // Where the screen has the room, the dialog is as wide as its widest row.
    const int scroll_bar = d->scroll_area()->verticalScrollBar()->sizeHint().width();
    // The vertical bar's width is added because it takes room from the viewport whenever the body
    // scrolls up and down.
    if (d->screen() &&
        body->minimumSizeHint().width() + scroll_bar <= d->screen()->availableGeometry().width())
        QTRY_COMPARE(d->scroll_area()->horizontalScrollBar()->maximum(), 0);
    // Checks again after a short wait, as scroll bars appearing can change the viewport after the
    // first check passed.
    QTest::qWait(20); // and it stays so once the scroll bars have settled
    if (d->screen() &&
        body->minimumSizeHint().width() + scroll_bar <= d->screen()->availableGeometry().width())
        QCOMPARE(d->scroll_area()->horizontalScrollBar()->maximum(), 0);
    // Setting VANTOREL_SHOTS to a folder saves one image per font size there.
    if (!qEnvironmentVariableIsEmpty("VANTOREL_SHOTS"))
        QVERIFY(d->grab().save(QDir(qEnvironmentVariable("VANTOREL_SHOTS"))
                                   .filePath(u"setup_font%1.png"_s.arg(font))));
}

// Builds the application object and runs every slot; the moc include is needed because the test
// class with Q_OBJECT is declared in this file.
QTEST_MAIN(SetupDialogTest)
#include "test_setup_dialog.moc"
