// The field simulator's race: short races converge, the same seed gives the same report byte
// for byte, a lossy race reports figures that fit together, the airtime floor counts one relay
// per repeater, restarts happen, the report's lines, and the command line's values and errors.
#include "field_options.h"
#include "field_report.h"
#include "field_run.h"

#include <QtTest>

#include <set>

using namespace Qt::StringLiterals;
using namespace fieldsim;

Q_DECLARE_METATYPE(fieldsim::FieldRunOptions)

namespace {

FieldRunOptions race(int tents, int repeaters, double loss, int changes, double hours,
                     Protocol protocol = Protocol::classic, quint64 seed = 1)
{
    FieldRunOptions o;
    o.tents = tents;
    o.repeaters = repeaters;
    o.loss = loss;
    o.changes = changes;
    o.hours = hours;
    o.protocol = protocol;
    o.seed = seed;
    return o;
}

// The report's lines as name -> value; fails the test on a line without ": " or a name twice.
QMap<QString, QString> report_values(const QString& report)
{
    QMap<QString, QString> values;
    const QStringList lines = report.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(u": "_s);
        if (colon <= 0)
            return {};
        if (values.contains(line.left(colon)))
            return {};
        values.insert(line.left(colon), line.mid(colon + 2));
    }
    return values;
}

} // namespace

class TestFieldRun : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void short_races_converge_data();
    void short_races_converge();
    void same_seed_same_report_data();
    void same_seed_same_report();
    void a_lossy_race_reports_plausibly();
    void the_floor_counts_one_relay_per_repeater_data();
    void the_floor_counts_one_relay_per_repeater();
    void restarts_happen_and_are_caught_up();
    void the_report_has_one_line_per_figure();
    void a_whole_race_meets_the_field_targets_data();
    void a_whole_race_meets_the_field_targets();
    void repairs_stay_near_what_differs_data();
    void repairs_stay_near_what_differs();
    void legacy_tents_data();
    void legacy_tents();
    void a_mixed_network_converges_data();
    void a_mixed_network_converges();
    void options_data();
    void options();
    void option_errors_data();
    void option_errors();
};

void TestFieldRun::short_races_converge_data()
{
    QTest::addColumn<FieldRunOptions>("options");
    QTest::addColumn<qint64>("within_s");

    QTest::newRow("one tent: nothing to agree on") << race(1, 0, 0, 20, 0.2) << qint64(0);
    // The classic lines have no repair: a calm channel, where nothing is lost for good.
    QTest::newRow("classic lines, 3 tents, 1 repeater, 60 changes in an hour")
        << race(3, 1, 0, 60, 1) << qint64(30);
    QTest::newRow("field lines, 3 tents, 1 repeater, 60 changes in 10 minutes")
        << race(3, 1, 0, 60, 1.0 / 6, Protocol::field) << qint64(300);
    QTest::newRow("field lines, 3 tents, 1 repeater, 10 % loss")
        << race(3, 1, 0.1, 60, 1.0 / 6, Protocol::field) << qint64(300);
}

void TestFieldRun::short_races_converge()
{
    QFETCH(FieldRunOptions, options);
    QFETCH(qint64, within_s);
    const FieldResult r = run_field(options);
    QCOMPARE(r.changes, options.changes);
    QVERIFY(r.converged_after_us.has_value());
    QVERIFY2(*r.converged_after_us <= within_s * 1'000'000,
             qPrintable(QString::number(*r.converged_after_us)));
    QCOMPARE(r.disagreeing_at_end, 0);
    QCOMPARE(r.end_us, r.last_change_us + options.settle_s * 1'000'000);
}

void TestFieldRun::same_seed_same_report_data()
{
    QTest::addColumn<FieldRunOptions>("options");
    QTest::newRow("classic lines, 4 tents, 2 repeaters, lossy")
        << race(4, 2, 0.2, 300, 0.5, Protocol::classic, 7);
    FieldRunOptions restarts = race(3, 1, 0.1, 120, 0.25, Protocol::classic, 3);
    restarts.restarts = 2;
    restarts.backstop = true;
    QTest::newRow("with restarts and the backstop") << restarts;
    FieldRunOptions field = race(4, 2, 0.2, 300, 0.5, Protocol::field, 7);
    field.restarts = 1;
    field.capture_db = 6;
    QTest::newRow("field lines, a restart, capture") << field;
}

void TestFieldRun::same_seed_same_report()
{
    QFETCH(FieldRunOptions, options);
    const QString first = field_report(run_field(options));
    QCOMPARE(field_report(run_field(options)), first);
    FieldRunOptions other = options;
    ++other.seed;
    QVERIFY(field_report(run_field(other)) != first);
}

void TestFieldRun::a_lossy_race_reports_plausibly()
{
    const FieldRunOptions options = race(3, 1, 0.3, 200, 1);
    const FieldResult r = run_field(options);
    QVERIFY(r.totals.lost_loss > 0);
    // Nothing repairs a lost line of the classic protocol on a radio: some runner stays apart.
    QVERIFY(!r.converged_after_us.has_value());
    QVERIFY(r.disagreeing_at_end > 0);
    QVERIFY(r.disagreeing_at_end <= r.runners);
    QVERIFY(r.false_green_s <= r.green_differing_s);
    QVERIFY(r.green_differing_s <= r.end_us / 1'000'000);

    qint64 airtime = 0;
    quint64 v1 = 0;
    quint64 sent = 0;
    for (const NodeFigures& n : r.nodes) {
        airtime += n.stats.airtime_us;
        sent += n.stats.sent;
        QVERIFY(n.race_busy_us <= r.last_change_us);
        if (n.repeater) {
            QCOMPARE(n.stats.sent, quint64(0));
            continue;
        }
        v1 += n.lines.v1;
        QCOMPARE(n.stats.sent, n.lines.v1 + n.lines.hb1);
        QVERIFY(n.max_queue_us > 0);
    }
    QCOMPARE(airtime, r.total_airtime_us());
    QCOMPARE(sent, r.totals.sent);
    // Every change went out once as an event line; nothing else carries events here.
    QCOMPARE(v1, quint64(r.changes));
    QVERIFY(r.floor_airtime_us > 0);
    QCOMPARE(r.airtime_ratio(), double(r.total_airtime_us()) / double(r.floor_airtime_us));
}

void TestFieldRun::the_floor_counts_one_relay_per_repeater_data()
{
    QTest::addColumn<int>("repeaters");
    QTest::newRow("one repeater") << 1;
    QTest::newRow("three repeaters in a row") << 3;
}

void TestFieldRun::the_floor_counts_one_relay_per_repeater()
{
    QFETCH(int, repeaters);
    const FieldResult alone = run_field(race(2, 0, 0, 40, 0.5));
    const FieldResult relayed = run_field(race(2, repeaters, 0, 40, 0.5));
    // A relay is the same packet with a path byte per hop: at most a few symbols longer.
    const double ratio = double(relayed.floor_airtime_us) / double(alone.floor_airtime_us);
    QVERIFY2(ratio >= repeaters + 1 && ratio < (repeaters + 1) * 1.05,
             qPrintable(QString::number(ratio)));
}

void TestFieldRun::restarts_happen_and_are_caught_up()
{
    FieldRunOptions options = race(3, 0, 0, 90, 1);
    options.restarts = 2;
    const FieldResult r = run_field(options);
    quint64 resent = 0;
    for (const NodeFigures& n : r.nodes)
        resent += n.resent_records;
    // The operator presses Resend All once the station is back.
    QVERIFY(resent > 0);
    const QMap<QString, QString> values = report_values(field_report(r));
    QCOMPARE(values.value(u"restarts"_s), u"2"_s);
}

void TestFieldRun::the_report_has_one_line_per_figure()
{
    const FieldRunOptions options = race(3, 1, 0.2, 60, 0.2);
    const QString report = field_report(run_field(options));
    QVERIFY(report.endsWith(u'\n'));
    const QMap<QString, QString> values = report_values(report);
    QVERIFY(!values.isEmpty());
    for (const QString& name :
         {u"changes"_s, u"converged_after_s"_s, u"false_green_s"_s, u"airtime_ratio"_s,
          u"max_queue_airtime_s"_s, u"busiest_node"_s, u"busiest_occupancy"_s, u"airtime_s.Aid01"_s,
          u"airtime_s.Rpt1"_s, u"occupancy.Rpt1"_s, u"max_queue_s.Aid03"_s})
        QVERIFY2(values.contains(name), qPrintable(name));
    QCOMPARE(values.value(u"changes"_s), u"60"_s);
    QCOMPARE(values.value(u"protocol"_s), u"spec"_s);
    const QString converged = values.value(u"converged_after_s"_s);
    bool number = false;
    converged.toDouble(&number);
    QVERIFY(converged == u"never"_s || number);
}

// The whole race with the field lines, at the sizes the field sync is meant for (8 tents, 3
// repeaters, 20 % loss per link, 2,000 changes in two hours): every tent holds the same values
// within 5 minutes of the last change, no panel is green while records differ, all airtime
// stays within 1.5 times the floor and no queue ever holds more than 60 s of airtime.
void TestFieldRun::a_whole_race_meets_the_field_targets_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::newRow("seed 1") << quint64(1);
    QTest::newRow("seed 2") << quint64(2);
    QTest::newRow("seed 3") << quint64(3);
}

void TestFieldRun::a_whole_race_meets_the_field_targets()
{
    QFETCH(quint64, seed);
    FieldRunOptions o;
    o.seed = seed;
    QCOMPARE(o.protocol, Protocol::field);
    const FieldResult r = run_field(o);
    QVERIFY(r.converged_after_us.has_value());
    QVERIFY2(*r.converged_after_us <= 300'000'000,
             qPrintable(QString::number(double(*r.converged_after_us) / 1e6)));
    QCOMPARE(r.false_green_s, qint64(0));
    QVERIFY2(r.airtime_ratio() <= 1.5, qPrintable(QString::number(r.airtime_ratio())));
    for (const NodeFigures& n : r.nodes)
        QVERIFY2(n.max_queue_us <= 60'000'000, qPrintable(n.name));
}

// Targeted repair on a lossy channel: the records resent stay within twice the changes made,
// at least half of them bring some tent a stamp it lacked, and events travel in batches. (Sending
// each differing bucket's records to every peer apart, as a plain union of differences does,
// resends several times the changes, most of them to tents that already hold them.)
void TestFieldRun::repairs_stay_near_what_differs_data()
{
    QTest::addColumn<FieldRunOptions>("options");
    QTest::newRow("4 tents, 2 repeaters, 20 % loss")
        << race(4, 2, 0.2, 300, 0.5, Protocol::field, 1);
    QTest::newRow("8 tents, 3 repeaters, 20 % loss")
        << race(8, 3, 0.2, 500, 0.5, Protocol::field, 1);
}

void TestFieldRun::repairs_stay_near_what_differs()
{
    QFETCH(FieldRunOptions, options);
    const FieldResult r = run_field(options);
    quint64 repaired = 0;
    quint64 news = 0;
    for (const NodeFigures& n : r.nodes) {
        repaired += n.lines.repaired;
        news += n.lines.repaired_news;
    }
    QVERIFY2(repaired > 0, "a lossy race needs some repair");
    QVERIFY2(repaired <= 2 * quint64(r.changes),
             qPrintable(u"%1 records repaired for %2 changes"_s.arg(repaired).arg(r.changes)));
    QVERIFY2(2 * news >= repaired,
             qPrintable(u"%1 of %2 repaired records were news"_s.arg(news).arg(repaired)));
    // The events leave mostly in batches: the tents soon know that the others speak field
    // lines, and do not forget it.
    quint64 v1 = 0;
    for (const NodeFigures& n : r.nodes)
        v1 += n.lines.v1;
    QVERIFY2(v1 * 4 <= quint64(r.changes), qPrintable(u"%1 event lines"_s.arg(v1)));
    QVERIFY(r.converged_after_us.has_value());
}

void TestFieldRun::legacy_tents_data()
{
    QTest::addColumn<int>("tents");
    QTest::addColumn<int>("legacy");
    QTest::addColumn<QString>("named"); // the report's line

    QTest::newRow("none") << 8 << 0 << u"none"_s;
    QTest::newRow("one of eight: the middle") << 8 << 1 << u"Aid05"_s;
    QTest::newRow("two of eight: the middles of each half") << 8 << 2 << u"Aid03 Aid07"_s;
    QTest::newRow("three of seven") << 7 << 3 << u"Aid02 Aid04 Aid06"_s;
    QTest::newRow("all of three") << 3 << 3 << u"Aid01 Aid02 Aid03"_s;
    QTest::newRow("one alone") << 1 << 1 << u"Aid01"_s;
}

void TestFieldRun::legacy_tents()
{
    QFETCH(int, tents);
    QFETCH(int, legacy);
    QFETCH(QString, named);
    FieldRunOptions o = race(tents, 0, 0, 10, 0.05, Protocol::field);
    o.legacy = legacy;
    o.settle_s = 60;
    const FieldResult r = run_field(o);
    QCOMPARE(report_values(field_report(r)).value(u"legacy_tents"_s), named);
    int classic = 0;
    for (int t = 0; t < tents; ++t) {
        const LineCounts& l = r.nodes.at(size_t(t)).lines;
        // An older tent never sends a field line.
        if (o.legacy_tent(t)) {
            ++classic;
            QCOMPARE(l.eb1 + l.hb2, quint64(0));
        }
    }
    QCOMPARE(classic, legacy);
}

// Older tents among field tents: everyone speaks the classic lines, and what is heard is
// merged by all. On a calm channel every tent ends alike; on a lossy one the field tents still
// repair each other (with records they stamped: a classic line would rename the stamp
// station of any other), while what an older tent never heard stays missing there.
void TestFieldRun::a_mixed_network_converges_data()
{
    QTest::addColumn<int>("tents");
    QTest::addColumn<int>("legacy");
    QTest::addColumn<double>("loss");
    QTest::addColumn<int>("changes");
    QTest::newRow("three tents, the middle one older") << 3 << 1 << 0.0 << 60;
    QTest::newRow("four tents, two older") << 4 << 2 << 0.0 << 60;
    QTest::newRow("eight tents, one older, 20 % loss") << 8 << 1 << 0.2 << 500;
}

void TestFieldRun::a_mixed_network_converges()
{
    QFETCH(int, tents);
    QFETCH(int, legacy);
    QFETCH(double, loss);
    QFETCH(int, changes);
    FieldRunOptions o = race(tents, 1, loss, changes, 0.5, Protocol::field);
    o.legacy = legacy;
    const FieldResult r = run_field(o);
    QCOMPARE(r.disagreeing_newer_at_end, 0);
    if (loss > 0)
        return;
    QVERIFY(r.converged_after_us.has_value());
    QCOMPARE(r.disagreeing_at_end, 0);
    quint64 batches = 0;
    for (const NodeFigures& n : r.nodes)
        batches += n.lines.eb1;
    QCOMPARE(batches, quint64(0));
}

void TestFieldRun::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<FieldRunOptions>("expected");

    const FieldRunOptions defaults;
    QTest::newRow("none: the defaults") << QStringList{} << defaults;
    FieldRunOptions all = race(3, 1, 0.05, 60, 0.25, Protocol::classic, 42);
    all.restarts = 2;
    all.backstop = true;
    all.capture_db = 6;
    all.legacy = 1;
    const QStringList every{
        u"--tents"_s,    u"3"_s,    u"--repeaters"_s, u"1"_s,    u"--loss"_s,     u"0.05"_s,
        u"--changes"_s,  u"60"_s,   u"--hours"_s,     u"0.25"_s, u"--seed"_s,     u"42"_s,
        u"--protocol"_s, u"spec"_s, u"--restarts"_s,  u"2"_s,    u"--backstop"_s, u"on"_s,
        u"--capture"_s,  u"6"_s,    u"--legacy"_s,    u"1"_s};
    QTest::newRow("every option") << every << all;
    FieldRunOptions later = defaults;
    later.tents = 5;
    QTest::newRow("a repeat: the later value")
        << QStringList{u"--tents"_s, u"4"_s, u"--tents"_s, u" 5 "_s} << later;
    FieldRunOptions all_legacy = defaults;
    all_legacy.tents = 4;
    all_legacy.legacy = 4;
    QTest::newRow("every tent an older one, tents given after")
        << QStringList{u"--legacy"_s, u"4"_s, u"--tents"_s, u"4"_s} << all_legacy;
    FieldRunOptions edges = defaults;
    edges.tents = 64;
    edges.repeaters = 0;
    edges.loss = 1;
    edges.seed = 18446744073709551615ull;
    edges.protocol = Protocol::field;
    QTest::newRow("the edges of the ranges")
        << QStringList{u"--tents"_s,    u"64"_s,   u"--repeaters"_s, u"0"_s,
                       u"--loss"_s,     u"1"_s,    u"--seed"_s,      u"18446744073709551615"_s,
                       u"--protocol"_s, u"field"_s}
        << edges;
}

void TestFieldRun::options()
{
    QFETCH(QStringList, args);
    QFETCH(FieldRunOptions, expected);
    const auto parsed = parse_field_options(args);
    const auto* o = std::get_if<FieldRunOptions>(&parsed);
    if (!o)
        QFAIL(qPrintable(std::get<QString>(parsed)));
    QCOMPARE(o->tents, expected.tents);
    QCOMPARE(o->repeaters, expected.repeaters);
    QCOMPARE(o->loss, expected.loss);
    QCOMPARE(o->changes, expected.changes);
    QCOMPARE(o->hours, expected.hours);
    QCOMPARE(o->seed, expected.seed);
    QCOMPARE(o->protocol, expected.protocol);
    QCOMPARE(o->restarts, expected.restarts);
    QCOMPARE(o->backstop, expected.backstop);
    QCOMPARE(o->capture_db, expected.capture_db);
    QCOMPARE(o->legacy, expected.legacy);
}

void TestFieldRun::option_errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");

    const auto row = [](const char* name, QStringList args, const QString& error) {
        QTest::newRow(name) << args << error;
    };
    row("tents not a number", {u"--tents"_s, u"eight"_s},
        u"--tents must be a whole number from 1 to 64, got 'eight'"_s);
    row("no tents", {u"--tents"_s, u"0"_s},
        u"--tents must be a whole number from 1 to 64, got '0'"_s);
    row("too many tents", {u"--tents"_s, u"65"_s},
        u"--tents must be a whole number from 1 to 64, got '65'"_s);
    row("tents with a fraction", {u"--tents"_s, u"2.5"_s},
        u"--tents must be a whole number from 1 to 64, got '2.5'"_s);
    row("negative repeaters", {u"--repeaters"_s, u"-1"_s},
        u"--repeaters must be a whole number from 0 to 32, got '-1'"_s);
    row("loss above one", {u"--loss"_s, u"1.5"_s},
        u"--loss must be a number from 0 to 1, got '1.5'"_s);
    row("loss as a percentage", {u"--loss"_s, u"20%"_s},
        u"--loss must be a number from 0 to 1, got '20%'"_s);
    row("loss not finite", {u"--loss"_s, u"nan"_s},
        u"--loss must be a number from 0 to 1, got 'nan'"_s);
    row("no changes", {u"--changes"_s, u"0"_s},
        u"--changes must be a whole number from 1 to 1000000, got '0'"_s);
    row("a race too short", {u"--hours"_s, u"0.001"_s},
        u"--hours must be a number from 0.01 to 168, got '0.001'"_s);
    row("a negative seed", {u"--seed"_s, u"-3"_s},
        u"--seed must be a whole number from 0 to 18446744073709551615, got '-3'"_s);
    row("a seed beyond 64 bits", {u"--seed"_s, u"18446744073709551616"_s},
        u"--seed must be a whole number from 0 to 18446744073709551615, got '18446744073709551616'"_s);
    row("an unknown protocol", {u"--protocol"_s, u"Spec"_s},
        u"--protocol must be spec or field, got 'Spec'"_s);
    row("backstop yes", {u"--backstop"_s, u"yes"_s}, u"--backstop must be on or off, got 'yes'"_s);
    row("capture below zero", {u"--capture"_s, u"-1"_s},
        u"--capture must be a number of dB from 0 to 30, got '-1'"_s);
    row("capture with a unit", {u"--capture"_s, u"6dB"_s},
        u"--capture must be a number of dB from 0 to 30, got '6dB'"_s);
    row("more older tents than tents", {u"--legacy"_s, u"9"_s},
        u"--legacy must not be more than the 8 tents, got 9"_s);
    row("more older tents than the tents given", {u"--tents"_s, u"2"_s, u"--legacy"_s, u"3"_s},
        u"--legacy must not be more than the 2 tents, got 3"_s);
    row("negative older tents", {u"--legacy"_s, u"-1"_s},
        u"--legacy must be a whole number from 0 to 64, got '-1'"_s);
    row("a missing value", {u"--loss"_s, u"0.1"_s, u"--seed"_s}, u"--seed needs a value"_s);
    row("an unknown option", {u"--nodes"_s, u"4"_s}, u"unknown option '--nodes'"_s);
    row("a stray word", {u"fast"_s}, u"unexpected argument 'fast'"_s);
}

void TestFieldRun::option_errors()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    const auto parsed = parse_field_options(args);
    QVERIFY(std::holds_alternative<QString>(parsed));
    QCOMPARE(std::get<QString>(parsed), error);
}

QTEST_APPLESS_MAIN(TestFieldRun)
#include "test_field_run.moc"
