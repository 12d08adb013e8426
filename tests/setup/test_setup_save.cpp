// Setup's Save through the real dialog: values written, beacon and port rules, the time-format
// rewrite, reopening rosters (and the merged changes written first), the Save error and retry,
// presses during a save, the Coverage button, the detail panel, sync and phone-list restarts.
#include "setup_station.h"

#include "change_journal.h"
#include "csv.h"
#include "detail_panel.h"
#include "event_line.h"
#include "fonts.h"
#include "mesh_node.h"
#include "sync_engine.h"

#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTcpServer>

using namespace setup_test;

namespace {

// Sync on over a bus file in the station's folder.
Config sync_settings(const QString& mode)
{
    // mesh_mode takes the caller's stored value, such as "receive" or "both". The other keys fix
    // station S1 and the demo transport over the bus file.
    Config s = Config::object();
    s["mesh_mode"] = to_json_text(mode);
    s["mesh_station"] = "S1";
    s["mesh_transport"] = "demo";
    s["mesh_bus"] = "bus.log"; // beside the settings file
    return s;
}

QString value_on_disk(const QString& csv, int row, const QString& column)
{
    // The file is read fresh from disk rather than from the session, so it shows what a save
    // actually wrote. row is a zero-based index into the data rows.
    const CsvTable table = load_csv(csv);
    return table.rows.at(size_t(row))->value(column);
}

bool has_label(QWidget* root, const QString& text)
{
    // Only labels that would be visible when root is shown count, so a hidden label with the same
    // text does not satisfy the check.
    for (QLabel* l : root->findChildren<QLabel*>()) {
        if (l->text() == text && l->isVisibleTo(root))
            return true;
    }
    return false;
}

} // namespace

class SetupSaveTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void beacon_and_port_data();
    void beacon_and_port();
    void values_reach_the_file_and_the_window();
    void time_format_switch_rewrites_the_roster();
    void new_roster_and_time_switch_in_one_save();
    void reopen_writes_merged_changes_first();
    void roster_path_naming_no_file_moves_the_roster_there();
    void roster_that_cannot_be_loaded_keeps_the_old_one();
    void save_error_keeps_the_dialog_for_a_retry();
    void presses_during_a_save_are_ignored();
    void coverage_button_follows_the_routing_log();
    void detail_panel_reloads_or_clears();
    void font_only_save_restarts_sync_and_phone_list();
};

void SetupSaveTest::beacon_and_port_data()
{
    // Each row gives the text typed into the beacon and port fields, then the heartbeat in ms and
    // the web port the save must produce. The station opens with a 120 s beacon, so "abc" keeps
    // 120000. A port that is not a whole number, such as "80x" or "8.5", falls back to 8000.
    QTest::addColumn<QString>("beacon");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("heartbeat_ms");
    QTest::addColumn<int>("web_port");
    QTest::newRow("empty beacon is off, empty port 8000") << QString() << QString() << 0 << 8000;
    QTest::newRow("30 s raised to 60") << u"30"_s << u"8080"_s << 60000 << 8080;
    QTest::newRow("60 s") << u"60"_s << u" 9000 "_s << 60000 << 9000;
    QTest::newRow("negative is off") << u"-5"_s << u"80x"_s << 0 << 8000;
    QTest::newRow("abc keeps the previous") << u"abc"_s << u"8.5"_s << 120000 << 8000;
    QTest::newRow("600 s") << u"600"_s << u"8000"_s << 600000 << 8000;
}

void SetupSaveTest::beacon_and_port()
{
    QFETCH(QString, beacon);
    QFETCH(QString, port);
    QFETCH(int, heartbeat_ms);
    QFETCH(int, web_port);
    SetupStation st;
    SetupDialog* d = st.open();
    // The entry opens at 120, the station's stored beacon in seconds, which is the value the "abc"
    // row keeps.
    QCOMPARE(d->beacon_entry()->text(), u"120"_s);
    retype(d->beacon_entry(), beacon);
    retype(d->port_entry(), port);
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    // The in-memory settings and the file on disk must both hold the result.
    QCOMPARE(cfg_int(st.app->session().config_for_edit(), "heartbeat_ms"), heartbeat_ms);
    QCOMPARE(cfg_int(st.app->session().config_for_edit(), "web_port"), web_port);
    QCOMPARE(cfg_int(st.on_disk(), "heartbeat_ms"), heartbeat_ms);
    QCOMPARE(cfg_int(st.on_disk(), "web_port"), web_port);
}

void SetupSaveTest::values_reach_the_file_and_the_window()
{
    // x_note is a key that Setup does not show; the save must carry it over unchanged.
    Config s = Config::object();
    s["x_note"] = "kept";
    SetupStation st(s);
    SetupDialog* d = st.open();
    // Entries are typed with surrounding blanks, and the checks below expect them trimmed on save.
    retype(d->title_entry(), u"  North Aid  "_s);
    retype(d->tent_entry(4), u" Summit "_s);
    QVERIFY(pick(d->mode_pick(), u"Send only"_s));
    retype(d->station_entry(), u" S7 "_s);
    retype(d->radio_entry(), u" COM9 "_s);
    QVERIFY(pick(d->transport_pick(), u"Demo Mode"_s));
    // A bus entry of blanks only is stored as an empty string.
    retype(d->bus_entry(), u"   "_s);
    // Send-comments starts ticked, so this single toggle saves it as off.
    toggle(d->send_comments_check());
    toggle(d->field_checks().at(4)); // Shirt
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);

    const Config saved = st.on_disk();
    QCOMPARE(cfg_string(saved, "app_title"), u"North Aid"_s);
    QCOMPARE(cfg_string_list(saved, "tent_names").at(4), u"Summit"_s);
    QCOMPARE(cfg_string(saved, "mesh_mode"), u"send"_s);
    QCOMPARE(cfg_string(saved, "mesh_station"), u"S7"_s);
    QCOMPARE(cfg_string(saved, "mesh_port"), u"COM9"_s);
    QCOMPARE(cfg_string(saved, "mesh_transport"), u"demo"_s);
    QCOMPARE(cfg_string(saved, "mesh_bus"), QString());
    QVERIFY(!cfg_bool(saved, "mesh_send_comments"));
    QCOMPARE(cfg_string(saved, "x_note"), u"kept"_s);
    const auto fields = cfg_bool_map(saved, "displayed_fields");
    QCOMPARE(fields.size(), 5);
    QCOMPARE(fields.at(4), std::make_pair(u"Shirt"_s, true));
    // has_label only counts visible labels, so the new title is shown in the main window.
    QVERIFY(has_label(st.app.get(), u"North Aid"_s)); // the toolbar title at once
    // The sync runs from the new settings: sending only, as S7, on the default bus file.
    QVERIFY(st.app->session().sync().node());
    QVERIFY(st.app->session().sync().sending());
    QVERIFY(!st.app->session().sync().receiving());
    QCOMPARE(st.app->session().sync().node()->station, u"S7"_s);
}

void SetupSaveTest::time_format_switch_rewrites_the_roster()
{
    SetupStation st;
    st.app->detail()->load_detail(u"101"_s);
    // Row 0 of the station's roster is bib 101, with InTime 14:05.
    QCOMPARE(st.app->detail()->in_edit()->text(), u"14:05"_s);
    SetupDialog* d = st.open();
    QVERIFY(pick(d->time_format_pick(), u"12-hour AM/PM"_s));
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(cfg_string(st.on_disk(), "time_format"), u"12"_s);
    // The 12-hour switch rewrites every stored time, for example 14:05 to 2:05 PM and 9:30 to 9:30
    // AM. An empty time stays empty.
    QCOMPARE(value_on_disk(st.csv_path, 0, u"InTime"_s), u"2:05 PM"_s);
    QCOMPARE(value_on_disk(st.csv_path, 2, u"InTime"_s), u"9:30 AM"_s);
    QCOMPARE(value_on_disk(st.csv_path, 2, u"OutTime"_s), u"10:15 AM"_s);
    QCOMPARE(value_on_disk(st.csv_path, 1, u"InTime"_s), QString());
    // The detail panel stays on bib 101 and shows its time in the new format.
    QCOMPARE(st.app->detail()->current_bib, std::optional<QString>(u"101"_s));
    QCOMPARE(st.app->detail()->in_edit()->text(), u"2:05 PM"_s);
}

void SetupSaveTest::new_roster_and_time_switch_in_one_save()
{
    SetupStation st;
    const QString other = st.path(u"other.csv"_s);
    // In the new roster, 15:00 would read 3:00 PM if it were converted; its unchanged bytes show
    // that only the old roster was rewritten.
    const QByteArray other_bytes = "Bib,Last Name,Tent,InTime,OutTime,Comment\r\n"
                                   "7,Seven,Parkway,15:00,,\r\n";
    QVERIFY(write_file(other, other_bytes));
    SetupDialog* d = st.open();
    st.files.answer(other);
    // The Open CSV button asks for a file, and the queued answer makes "other" the roster entry.
    click(d->open_csv_button());
    QVERIFY(pick(d->time_format_pick(), u"12-hour AM/PM"_s));
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    // The old roster is converted in its own file; the new one is left as it was.
    QCOMPARE(value_on_disk(st.csv_path, 0, u"InTime"_s), u"2:05 PM"_s);
    QCOMPARE(read_file(other), other_bytes);
    QCOMPARE(st.app->session().roster_file(), other);
    QCOMPARE(int(st.app->session().rows().size()), 1);
    QCOMPARE(cfg_string(st.on_disk(), "csv_path"), other);
    // The status line counts the single runner of the newly opened roster.
    QCOMPARE(st.app->status_text(), u"Showing 1 runner(s)."_s);
}

void SetupSaveTest::reopen_writes_merged_changes_first()
{
    // Receive mode, so an event from another station is merged into this roster.
    SetupStation st(sync_settings(u"receive"_s));
    QVERIFY(st.app->session().sync().node());
    MeshEvent event;
    event.station = u"S2"_s;
    event.seq = 1;
    // The event is stamped five seconds after the station clock's current time.
    event.ts = st.clock.epoch_seconds() + 5;
    event.bib = u"102"_s;
    event.tent = u"Parkway"_s;
    event.intime = u"14:10"_s;
    // Putting the serialized event into the inbox and draining it merges the event before the
    // checks run.
    st.app->session().sync().inbox().put(serialize(event));
    st.app->session().sync().mesh_drain();
    // Durable at the end of the drain: the journal beside the roster holds it with its stamp.
    const JournalContents journal = read_journal(read_file(journal_path_for(st.csv_path)));
    QVERIFY(std::any_of(journal.entries.begin(), journal.entries.end(), [&](const JournalEntry& e) {
        return e.bib == u"102"_s && e.tent == u"Parkway"_s && e.ts == event.ts &&
               e.ts_station == u"S2"_s && e.origin == ChangeOrigin::mesh;
    }));

    SetupDialog* d = st.open();
    click(d->save_button()); // reopens the same roster
    QTRY_VERIFY(!st.dialog);
    // Row 1 is bib 102. The file on disk already holds the merged tent and time, so the reopen
    // wrote the merged changes before loading the file again.
    QCOMPARE(value_on_disk(st.csv_path, 1, u"Tent"_s), u"Parkway"_s);
    QCOMPARE(value_on_disk(st.csv_path, 1, u"InTime"_s), u"14:10"_s);
    const Record* r = st.app->session().find(u"102"_s);
    QVERIFY(r);
    QCOMPARE(r->value(u"Tent"_s), u"Parkway"_s);
}

// Nothing is opened; the roster stays in memory and its next save creates the new file.
void SetupSaveTest::roster_path_naming_no_file_moves_the_roster_there()
{
    SetupStation st(sync_settings(u"both"_s));
    QVERIFY(st.app->session().sync().node());
    // Moving the clock forward gives a node built after this point a seq that differs from the
    // first node's.
    st.clock.advance_seconds(100);
    SetupDialog* d = st.open();
    const QString missing = st.path(u"roster/new.csv"_s);
    retype(d->roster_entry(), missing);
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(st.app->session().roster_file(), missing);
    QCOMPARE(int(st.app->session().rows().size()), 3);
    QCOMPARE(cfg_string(st.on_disk(), "csv_path"), missing);
    // Setup's Save does not create the file at the new path.
    QVERIFY(!QFileInfo::exists(missing));
    // The sync was rebuilt from the new settings all the same.
    QVERIFY(st.app->session().sync().node());
    // seq equals the current epoch ms, which shows a node built after the clock advanced rather
    // than the one from the start.
    QCOMPARE(st.app->session().sync().node()->seq, st.clock.epoch_ms());
    QVERIFY(st.prompts.shown.isEmpty());

    const QByteArray old_bytes = read_file(st.csv_path);
    // Saving the roster writes its three rows to the new path, while the old file keeps its bytes.
    QVERIFY(st.app->session().save_all());
    QVERIFY(QFileInfo::exists(missing));
    QCOMPARE(int(load_csv(missing).rows.size()), 3);
    QCOMPARE(read_file(st.csv_path), old_bytes);
}

void SetupSaveTest::roster_that_cannot_be_loaded_keeps_the_old_one()
{
    SetupStation st;
    const QString folder = st.path(u"roster"_s); // exists, but is no roster file
    SetupDialog* d = st.open();
    retype(d->roster_entry(), folder);
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    // The failed load shows one "Load error" box, and the session keeps the old roster's path and
    // its three rows.
    QCOMPARE(st.prompts.titles(), QStringList{u"Load error"_s});
    QCOMPARE(st.app->session().roster_file(), st.csv_path);
    QCOMPARE(int(st.app->session().rows().size()), 3);
    QCOMPARE(cfg_string(st.on_disk(), "csv_path"), folder); // tried again at the next start
}

void SetupSaveTest::save_error_keeps_the_dialog_for_a_retry()
{
    SetupStation st;
    // The settings folder becomes a plain file: no write can go through it, even as root.
    const QString folder = st.path(u"config"_s);
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(write_file(folder, "in the way"));

    SetupDialog* d = st.open();
    retype(d->title_entry(), u"Retry Tent"_s);
    click(d->save_button());
    QCOMPARE(st.prompts.shown.size(), 1);
    const RecordingPrompts::Shown box = st.prompts.shown.at(0);
    QCOMPARE(box.kind, u"error"_s);
    QCOMPARE(box.title, u"Save error"_s);
    QVERIFY2(box.text.startsWith(u"Could not save settings:\n"_s), qPrintable(box.text));
    QVERIFY2(box.text.endsWith(u"\n\n(%1)"_s.arg(st.config_path)), qPrintable(box.text));
    // 25 is the length of "Could not save settings:\n". The tail removed is "\n\n(", the path and
    // ")", that is 4 characters plus the path length, which leaves only the reason text.
    const QString why = box.text.mid(25, box.text.size() - 25 - st.config_path.size() - 4);
    QVERIFY2(!why.trimmed().isEmpty(), qPrintable(box.text));
    QVERIFY(st.dialog && st.dialog->isVisible());
    // The button's label and state, the saving flag and the busy cursor are all back to normal
    // after the failure.
    QCOMPARE(d->save_button()->text(), u"Save"_s);
    QVERIFY(!d->save_button()->is_disabled());
    QVERIFY(!d->saving());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(cfg_string(st.app->session().config_for_edit(), "app_title"),
             u"Retry Tent"_s); // in memory already

    // Fixed: the same dialog saves.
    QVERIFY(QFile::remove(folder));
    QVERIFY(QDir().mkdir(folder));
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(cfg_string(st.on_disk(), "app_title"), u"Retry Tent"_s);
}

void SetupSaveTest::presses_during_a_save_are_ignored()
{
    SetupStation st;
    const QString folder = st.path(u"roster"_s);
    SetupDialog* d = st.open();
    retype(d->roster_entry(), folder); // opening it shows "Load error" mid-save
    QString label_during;
    bool disabled_during = false;
    bool busy_cursor = false;
    // while_open runs while a box is showing. Here that is in the middle of the save, so the
    // presses inside it arrive while the save is still in progress.
    st.prompts.while_open = [&](const RecordingPrompts::Shown&) {
        label_during = d->save_button()->text();
        disabled_during = d->save_button()->is_disabled();
        busy_cursor = QApplication::overrideCursor() != nullptr;
        click(d->save_button()); // shown inactive: ignores the press
        d->save();               // and the save itself refuses to start again
        click(d->cancel_button());
        d->close();
    };
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    // A single box shows that none of the presses started a second save.
    QCOMPARE(st.prompts.titles(), QStringList{u"Load error"_s}); // one save, one box
    QCOMPARE(label_during, u"Saving..."_s);
    QVERIFY(disabled_during);
    QVERIFY(busy_cursor);
    // The busy cursor is released once the save ends.
    QVERIFY(!QApplication::overrideCursor());

    // A Save error box: a second press while it is open does not save again.
    SetupStation st2;
    QVERIFY(QDir(st2.path(u"config"_s)).removeRecursively());
    QVERIFY(write_file(st2.path(u"config"_s), "x"));
    SetupDialog* d2 = st2.open();
    // The same presses are repeated while the "Save error" box is open.
    st2.prompts.while_open = [&](const RecordingPrompts::Shown&) {
        click(d2->save_button());
        d2->save();
    };
    click(d2->save_button());
    // Still one box, and the dialog stays open for a retry.
    QCOMPARE(st2.prompts.titles(), QStringList{u"Save error"_s});
    QVERIFY(st2.dialog && st2.dialog->isVisible());
}

void SetupSaveTest::coverage_button_follows_the_routing_log()
{
    SetupStation st;
    // The station starts with route logging off, so the Coverage button is hidden.
    QVERIFY(st.app->coverage_button()->isHidden());
    SetupDialog* d = st.open();
    toggle(d->route_log_check());
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QVERIFY(!st.app->coverage_button()->isHidden());
    QVERIFY(cfg_bool(st.on_disk(), "route_log"));

    // Reopening shows the saved tick; clearing it and saving hides the button again.
    d = st.open();
    QVERIFY(d->route_log_check()->isChecked());
    toggle(d->route_log_check());
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QVERIFY(st.app->coverage_button()->isHidden());
}

void SetupSaveTest::detail_panel_reloads_or_clears()
{
    SetupStation st;
    st.app->detail()->load_detail(u"103"_s);
    // Typing into the comment marks the panel dirty without saving anything.
    st.app->detail()->comment_edit()->setPlainText(u"typed, never saved"_s);
    QVERIFY(st.app->detail()->detail_dirty());
    SetupDialog* d = st.open();
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    // Loaded again from the reopened roster; the unsaved edit is dropped without a question.
    QCOMPARE(st.app->detail()->current_bib, std::optional<QString>(u"103"_s));
    // "knee" is the comment stored for bib 103 in the station's roster, so the typed text was
    // discarded.
    QCOMPARE(st.app->detail()->comment_edit()->toPlainText(), u"knee"_s);
    QVERIFY(!st.app->detail()->detail_dirty());
    QVERIFY(st.prompts.shown.isEmpty());

    // A roster without that runner: the panel is cleared.
    const QString other = st.path(u"other.csv"_s);
    // This roster holds only bib 7, so bib 103 cannot be found after the reopen.
    QVERIFY(write_file(other, "Bib,Last Name,Tent,InTime,OutTime,Comment\r\n7,Seven,,,,\r\n"));
    d = st.open();
    retype(d->roster_entry(), other);
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QVERIFY(!st.app->detail()->current_bib);
}

void SetupSaveTest::font_only_save_restarts_sync_and_phone_list()
{
    // A listener on the loopback address holds the port, so the phone list's start on it fails
    // with a status message: that message shows the start was attempted, without opening any
    // port beyond loopback.
    QTcpServer blocker;
    QVERIFY(blocker.listen(QHostAddress::LocalHost, 0));
    // Listening on port 0 lets the system pick a free port; serverPort returns the one actually
    // bound.
    const int port = blocker.serverPort();
    Config s = sync_settings(u"both"_s);
    s["web_enabled"] = true;
    s["web_port"] = port;
    SetupStation st(s);
    const QString refused = u"Phone list: port %1 unavailable"_s.arg(port);
    QVERIFY2(st.app->status_text().startsWith(refused), qPrintable(st.app->status_text()));
    QVERIFY(st.app->session().sync().node());

    // The status is cleared first, so the refusal message checked at the end must come from a new
    // start after Save.
    st.app->set_status(QString());
    st.clock.advance_seconds(100);
    SetupDialog* d = st.open();
    // Only the font size changes, yet both the sync and the phone list are started again.
    QVERIFY(pick(d->font_pick(), u"14"_s));
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);
    QCOMPARE(st.app->fonts().base_size(), 14);
    QCOMPARE(cfg_int(st.on_disk(), "font_size"), 14);
    QVERIFY(st.app->session().sync().node());
    QCOMPARE(st.app->session().sync().node()->seq, st.clock.epoch_ms()); // a new node
    QVERIFY2(st.app->status_text().startsWith(refused), qPrintable(st.app->status_text()));
}

QTEST_MAIN(SetupSaveTest)
#include "test_setup_save.moc"
