// A newcomer's first run, through the real widgets only: no roster and default settings, then
// Setup imports a workbook, names the tents and the station, picks a transport and saves; the
// station checks runners in with sync running both ways, and a restart finds it all again.
#include "setup_station.h"

#include "change_journal.h"

#include "csv.h"
#include "event_line.h"
#include "list_pane.h"
#include "quick_entry.h"
#include "sync_engine.h"
#include "xlsx_fixture.h"

#include <QComboBox>
#include <QFile>

#include <algorithm>
#include <variant>

using namespace setup_test;

namespace {

bool make_workbook(const QString& path)
{
    XlsxFixture book(path);
    book.text("A1", u"Bib"_s);
    book.text("B1", u"Last Name"_s);
    book.text("C1", u"First Name"_s);
    book.number("A2", 501);
    book.text("B2", u"Quinn"_s);
    book.text("C2", u"Ada"_s);
    book.number("A3", 502);
    book.text("B3", u"Reyes"_s);
    book.text("C3", u"Bo"_s);
    return book.save();
}

QString bus_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString cell(const QString& csv, const QString& bib, const QString& column)
{
    for (const auto& r : load_csv(csv).rows)
        if (r->value(u"Bib"_s) == bib)
            return r->value(column);
    return {};
}

} // namespace

class SetupFirstRunTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void from_nothing_to_checking_in_with_sync();
};

void SetupFirstRunTest::from_nothing_to_checking_in_with_sync()
{
    Config blank = Config::object();
    blank["default_tent_index"] = -1;
    blank["tent_names"] = {"", "", "", "", ""};
    SetupStation st(blank, false);
    QVERIFY(st.app->session().roster_file().isEmpty());
    QCOMPARE(st.app->status_text(), u"No database loaded - open Setup to import your roster."_s);

    const QString xlsx = st.path(u"race.xlsx"_s);
    QVERIFY(make_workbook(xlsx));
    const QString csv = st.path(u"roster/race.csv"_s);
    SetupDialog* d = st.open();
    st.files.answer(xlsx);
    st.files.answer(csv);
    click(d->import_button());
    QTRY_VERIFY_WITH_TIMEOUT(!d->import_job(), 30000);
    QCOMPARE(st.prompts.titles(), QStringList{u"Import complete"_s});

    retype(d->tent_entry(0), u"Summit"_s);
    retype(d->tent_entry(1), u"Brewery"_s);
    QVERIFY(pick(d->default_tent_pick(), u"Brewery"_s));
    QCOMPARE(d->title_entry()->text(), u"Brewery Tent"_s);
    QVERIFY(pick(d->mode_pick(), u"Send + Receive"_s));
    retype(d->station_entry(), u"BRW"_s);
    QVERIFY(pick(d->transport_pick(), u"Demo Mode"_s));
    click(d->save_button());
    QTRY_VERIFY(!st.dialog);

    // The imported roster is open and the sync runs on the bus beside the settings.
    QCOMPARE(st.app->session().roster_file(), csv);
    QCOMPARE(int(st.app->session().rows().size()), 2);
    QVERIFY(st.app->session().sync().node());
    QVERIFY(st.app->session().sync().sending() && st.app->session().sync().receiving());
    const QString bus = st.path(u"config/mesh_bus.log"_s);

    // Check-in at the quick entry: journalled at once, in the roster file right after, and sent.
    QTest::keyClicks(st.app->quick()->bib_field(), u"501"_s);
    click(st.app->quick()->checkin_button());
    QVERIFY(read_journal(read_file(journal_path_for(csv))).entries.size() == 1);
    QCOMPARE(st.app->session().wait_for_saves(), QString());
    QCOMPARE(cell(csv, u"501"_s, u"Tent"_s), u"Brewery"_s);
    QCOMPARE(cell(csv, u"501"_s, u"InTime"_s), u"14:03"_s);
    QTRY_VERIFY(bus_text(bus).contains(u"|BRW|"_s));
    const QStringList sent = bus_text(bus).split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(std::any_of(sent.begin(), sent.end(), [](const QString& line) {
        const ParseResult r = parse(line);
        const auto* e = std::get_if<MeshEvent>(&r);
        return e && e->bib == u"501" && e->tent == u"Brewery";
    }));

    // Another tent's check-in arrives on the bus and reaches the roster file.
    MeshEvent other;
    other.station = u"SUM"_s;
    other.seq = 1;
    other.ts = st.clock.epoch_seconds() + 30;
    other.bib = u"502"_s;
    other.tent = u"Summit"_s;
    other.intime = u"14:04"_s;
    {
        QFile f(bus);
        QVERIFY(f.open(QIODevice::Append));
        f.write((serialize(other) + u'\n').toUtf8());
    }
    QTRY_COMPARE_WITH_TIMEOUT(cell(csv, u"502"_s, u"Tent"_s), u"Summit"_s, 10000);

    // Everything is in the settings file for the next start.
    const Config saved = st.on_disk();
    QCOMPARE(cfg_string(saved, "csv_path"), csv);
    QCOMPARE(cfg_string(saved, "mesh_station"), u"BRW"_s);
    QCOMPARE(cfg_string(saved, "mesh_transport"), u"demo"_s);
    QCOMPARE(cfg_string(saved, "mesh_mode"), u"both"_s);
    QCOMPARE(cfg_int(saved, "default_tent_index"), 1);
    QCOMPARE(cfg_string(saved, "app_title"), u"Brewery Tent"_s);

    // A restart opens the same roster with its check-ins and the sync running.
    App again(Overrides{}, st.config_path, st.clock, st.prompts);
    again.exit_process = [](int) {};
    QCOMPARE(again.session().roster_file(), csv);
    const Record* r = again.session().find(u"501"_s);
    QVERIFY(r);
    QCOMPARE(r->value(u"Tent"_s), u"Brewery"_s);
    QVERIFY(again.session().sync().node());
    QCOMPARE(again.session().my_tent_name(), u"Brewery"_s);
}

QTEST_MAIN(SetupFirstRunTest)
#include "test_setup_first_run.moc"
