// The race: the number of changes, runners passing the tents in order and checked out after
// they are checked in, the extras inside a stay, values that follow the runner, the bunched
// start, the same race for the same seed.
#include "failure.h"
#include "race_profile.h"

#include <QtTest>

#include <map>

using namespace Qt::StringLiterals;
using namespace fieldsim;

// Lets RaceOptions travel as a test data column.
Q_DECLARE_METATYPE(fieldsim::RaceOptions)

namespace {

// Only these four options vary; everything else keeps its RaceOptions default.
RaceOptions options(int tents, int changes, double hours, quint64 seed = 1)
{
    RaceOptions o;
    o.tents = tents;
    o.changes = changes;
    o.hours = hours;
    o.seed = seed;
    return o;
}

using Key = std::pair<QString, int>; // bib, tent

} // namespace

class TestRaceProfile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changes_come_close_to_the_target_data();
    void changes_come_close_to_the_target();
    void runners_pass_the_tents_in_order_data();
    void runners_pass_the_tents_in_order();
    void values_follow_the_runner();
    void the_start_is_bunched();
    void same_seed_same_race();
    void race_clock_data();
    void race_clock();
    void rejects_an_impossible_race();
};

void TestRaceProfile::changes_come_close_to_the_target_data()
{
    QTest::addColumn<RaceOptions>("race");
    QTest::addColumn<int>("total");
    QTest::addColumn<int>("runners");

    QTest::newRow("8 tents, 2,000 changes") << options(8, 2000, 2) << 2000 << 118;
    QTest::newRow("8 tents, 4,000 changes") << options(8, 4000, 2) << 4000 << 237;
    QTest::newRow("4 tents, 100 changes") << options(4, 100, 1) << 100 << 11;
    QTest::newRow("one tent, 5 changes") << options(1, 5, 0.5) << 5 << 2;
    // A runner needs a check-in and a check-out at each of 8 tents, 16 changes, so a target of 10
    // is exceeded rather than met.
    QTest::newRow("too few for one runner and the extras: one runner, no extras")
        << options(8, 10, 0.1) << 16 << 1;
}

void TestRaceProfile::changes_come_close_to_the_target()
{
    QFETCH(RaceOptions, race);
    QFETCH(int, total);
    QFETCH(int, runners);
    const RaceProfile p = race_profile(race);
    // When at least one full runner fits, the target is met exactly; the runner count and the bib
    // list must agree.
    QCOMPARE(p.operations.size(), total);
    QCOMPARE(p.runners, runners);
    QCOMPARE(p.bibs.size(), runners);
}

void TestRaceProfile::runners_pass_the_tents_in_order_data()
{
    QTest::addColumn<RaceOptions>("race");

    QTest::newRow("8 tents, 2,000 changes, 2 hours") << options(8, 2000, 2);
    QTest::newRow("another seed") << options(8, 2000, 2, 99);
    QTest::newRow("3 tents, 300 changes, 6 minutes") << options(3, 300, 0.1);
    QTest::newRow("20 tents, 1,000 changes, 5 hours") << options(20, 1000, 5, 7);
}

void TestRaceProfile::runners_pass_the_tents_in_order()
{
    QFETCH(RaceOptions, race);
    const RaceProfile p = race_profile(race);
    // Every change must fall in the half-open span from 0 to race_ms.
    const qint64 race_ms = qint64(race.hours * 3'600'000);

    // Times are grouped per runner and tent; a check-in may repeat, so each key holds a list.
    std::map<Key, QList<qint64>> ins;
    std::map<Key, QList<qint64>> outs;
    std::map<Key, QList<qint64>> extras; // comment edits and clears
    QList<RaceOperation> corrections;
    qint64 previous = 0;
    for (const RaceOperation& op : p.operations) {
        // Operations come sorted by time, ties allowed.
        QVERIFY(op.at_ms >= previous); // in time order
        previous = op.at_ms;
        QVERIFY(op.at_ms >= 0 && op.at_ms < race_ms);
        QVERIFY(op.tent >= 0 && op.tent < race.tents);
        const Key key{op.bib, op.tent};
        switch (op.kind) {
        case OperationKind::check_in:
            ins[key].append(op.at_ms);
            break;
        case OperationKind::check_out:
            outs[key].append(op.at_ms);
            break;
        case OperationKind::comment:
        case OperationKind::clear:
            extras[key].append(op.at_ms);
            break;
        case OperationKind::correction:
            corrections.append(op);
            break;
        }
    }
    // Together with the per-bib loop, this allows exactly one check-out per runner per tent and
    // none for any other key.
    QCOMPARE(qsizetype(outs.size()), qsizetype(p.runners) * race.tents);
    for (const QString& bib : p.bibs) {
        // −1 lets a first-tent check-in at time 0 pass the order check.
        qint64 left_previous = -1;
        for (int k = 0; k < race.tents; ++k) {
            const Key key{bib, k};
            QCOMPARE(outs[key].size(), 1);
            QVERIFY(!ins[key].isEmpty());
            const qint64 out = outs[key][0];
            // Every check-in at a tent, repeats included, comes before the single check-out there.
            for (const qint64 in : ins[key])
                QVERIFY2(in < out, qPrintable(u"%1 at tent %2"_s.arg(bib).arg(k)));
            // Comment edits and clears fall strictly inside the stay, after the first check-in and
            // before the check-out.
            for (const qint64 extra : extras[key])
                QVERIFY(extra > ins[key][0] && extra < out);
            // Tents in order: in at this tent after out at the one before.
            QVERIFY2(ins[key][0] > left_previous, qPrintable(u"%1 at tent %2"_s.arg(bib).arg(k)));
            left_previous = out;
        }
    }
    // Exactly one correction, in the last tenth of the race, at a tent before the last, after that
    // runner has left the last tent. With one tent the bound std::max(1, 0) = 1 lets tent 0
    // through.
    QCOMPARE(corrections.size(), 1);
    const RaceOperation& fix = corrections[0];
    QVERIFY(fix.at_ms >= qint64(race_ms * 0.9));
    QVERIFY((fix.tent < std::max(1, race.tents - 1)));
    const Key finish{fix.bib, race.tents - 1};
    QVERIFY(fix.at_ms > outs[finish][0]);
}

void TestRaceProfile::values_follow_the_runner()
{
    const RaceOptions race = options(5, 600, 1, 3);
    const RaceProfile p = race_profile(race);
    // Maps start empty, so a bib never edited reads an empty comment, and each of its changes must
    // carry that.
    std::map<QString, QString> comment;
    std::map<Key, QString> intime;
    int clears = 0;
    int edits = 0;
    for (const RaceOperation& op : p.operations) {
        const Key key{op.bib, op.tent};
        switch (op.kind) {
        case OperationKind::check_in:
            // A check-in's time is the race clock at that moment, and it carries no out time.
            QCOMPARE(op.intime, fieldsim::race_clock(race, op.at_ms));
            QCOMPARE(op.outtime, QString());
            intime[key] = op.intime;
            break;
        case OperationKind::check_out:
            // A check-out repeats the in time written at that tent's check-in.
            QCOMPARE(op.intime, intime[key]);
            QCOMPARE(op.outtime, fieldsim::race_clock(race, op.at_ms));
            break;
        case OperationKind::comment:
            QVERIFY(!op.comment.isEmpty());
            QCOMPARE(op.intime, intime[key]);
            // Comments belong to the runner, not the tent: the latest edit per bib is checked on
            // each later change at any tent.
            comment[op.bib] = op.comment;
            ++edits;
            break;
        case OperationKind::clear:
            // A clear empties both times but still carries the runner's comment, as the check
            // after the switch demands.
            QCOMPARE(op.intime, QString());
            QCOMPARE(op.outtime, QString());
            ++clears;
            break;
        case OperationKind::correction:
            // A few minutes earlier than first written.
            QVERIFY(op.intime < intime[key]);
            QVERIFY(!op.outtime.isEmpty());
            break;
        }
        QCOMPARE(op.comment, comment[op.bib]);
    }
    // These counts hold for seed 3 and would move with any change to how the race is drawn.
    QCOMPARE(clears, 6);
    QCOMPARE(edits, 27); // 3 % of 600, plus what 56 runners leave over
}

void TestRaceProfile::the_start_is_bunched()
{
    const RaceOptions race = options(8, 2000, 2);
    const RaceProfile p = race_profile(race);
    QList<qint64> first;
    QList<qint64> last;
    for (const RaceOperation& op : p.operations) {
        // Only check-ins count, repeated ones included.
        if (op.kind != OperationKind::check_in)
            continue;
        if (op.tent == 0)
            first.append(op.at_ms);
        if (op.tent == race.tents - 1)
            last.append(op.at_ms);
    }
    std::sort(first.begin(), first.end());
    std::sort(last.begin(), last.end());
    // The spread is the 90th minus the 10th percentile of the sorted times; with 118 check-ins it
    // is t[106] − t[11].
    const auto spread = [](const QList<qint64>& t) {
        return t[t.size() * 9 / 10] - t[t.size() / 10];
    };
    // Most runners reach the first tent within a few minutes of each other; the field
    // stretches out along the course.
    QVERIFY2(spread(first) < 5 * 60'000, qPrintable(QString::number(spread(first))));
    QVERIFY(spread(last) > 3 * spread(first));
}

void TestRaceProfile::same_seed_same_race()
{
    const RaceProfile a = race_profile(options(8, 500, 1, 5));
    QCOMPARE(race_profile(options(8, 500, 1, 5)).operations, a.operations);
    // Another seed must give another race, so the seed really drives the draw.
    QVERIFY(race_profile(options(8, 500, 1, 6)).operations != a.operations);
}

void TestRaceProfile::race_clock_data()
{
    QTest::addColumn<int>("start_minute");
    QTest::addColumn<qint64>("at_ms");
    QTest::addColumn<QString>("text");

    QTest::newRow("the start") << 7 * 60 << qint64(0) << u"07:00"_s;
    // Seconds are dropped, not rounded, so 59,999 ms still reads minute 0.
    QTest::newRow("seconds dropped") << 7 * 60 << qint64(59'999) << u"07:00"_s;
    QTest::newRow("next minute") << 7 * 60 << qint64(60'000) << u"07:01"_s;
    QTest::newRow("hours on") << 7 * 60 << qint64(3 * 3'600'000 + 5 * 60'000) << u"10:05"_s;
    // The clock wraps at midnight: 23:59 plus two minutes reads 00:01.
    QTest::newRow("past midnight") << 23 * 60 + 59 << qint64(120'000) << u"00:01"_s;
}

void TestRaceProfile::race_clock()
{
    QFETCH(int, start_minute);
    QFETCH(qint64, at_ms);
    QFETCH(QString, text);
    RaceOptions o;
    // Only the start minute reaches the clock; the other options stay at their defaults.
    o.start_minute_of_day = start_minute;
    QCOMPARE(fieldsim::race_clock(o, at_ms), text);
}

void TestRaceProfile::rejects_an_impossible_race()
{
    // No tents, no changes, or a race of 3.6 seconds are each refused with a Failure.
    QVERIFY_THROWS_EXCEPTION(Failure, race_profile(options(0, 100, 1)));
    QVERIFY_THROWS_EXCEPTION(Failure, race_profile(options(8, 0, 1)));
    QVERIFY_THROWS_EXCEPTION(Failure, race_profile(options(8, 100, 0.001)));
}

QTEST_APPLESS_MAIN(TestRaceProfile)
#include "test_race_profile.moc"
