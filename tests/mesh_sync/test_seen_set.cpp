// The seen set: duplicates, arrivals out of order, the window's lower edge, bounded stations.
#include "seen_set.h"

#include <QList>
#include <QRandomGenerator>
#include <QSet>
#include <QtTest>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Pair = SeenSet::Pair;
using Pairs = QList<Pair>;
using Results = QList<bool>;

constexpr qint64 W = SeenSet::WINDOW;
constexpr qint64 START = 1'700'000'000; // a station's first seq: its node's start in epoch seconds
constexpr qint64 MAX = std::numeric_limits<qint64>::max();
constexpr qint64 MIN = std::numeric_limits<qint64>::min();

Pair a(qint64 seq)
{
    return {u"A"_s, seq};
}

QString station_name(int i)
{
    return u"Station %1"_s.arg(i);
}

} // namespace

class TestSeenSet : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void insert_tells_new_from_seen_data();
    void insert_tells_new_from_seen();
    void contains_leaves_the_set_unchanged();
    void agrees_with_a_set_of_every_pair_within_the_window();
    void forgets_the_station_heard_least_recently();
    void stations_stay_bounded_under_many_events();
};

void TestSeenSet::insert_tells_new_from_seen_data()
{
    QTest::addColumn<Pairs>("inserts");
    QTest::addColumn<Results>("fresh"); // what each insert returns

    QTest::newRow("repeat is seen") << Pairs{a(START), a(START)} << Results{true, false};
    QTest::newRow("out of order within the window: each new once")
        << Pairs{a(START + 100), a(START + 98), a(START + 99), a(START + 98), a(START + 100)}
        << Results{true, true, true, false, false};
    QTest::newRow("lowest number still inside the window is new")
        << Pairs{a(START + W), a(START + 1), a(START + 1)} << Results{true, true, false};
    QTest::newRow("number below the window counts as seen")
        << Pairs{a(START + W), a(START)} << Results{true, false};
    QTest::newRow("restarted station numbers higher")
        << Pairs{a(START), a(START + 1), a(START + 5000), a(START + 5000)}
        << Results{true, true, true, false};
    QTest::newRow("jump past the window: older run below it, new run's gap open")
        << Pairs{a(START), a(START + 3 * W), a(START + 3 * W - 1), a(START + 1)}
        << Results{true, true, true, false};
    // START + W + 1 shares its slot with START + 1; moving up must clear it.
    QTest::newRow("number reusing an old number's slot is new")
        << Pairs{a(START + 1), a(START + W), a(START + W + 2), a(START + W + 1)}
        << Results{true, true, true, true};
    QTest::newRow("stations kept apart")
        << Pairs{{u"A"_s, START}, {u"B"_s, START}, {u"a"_s, START}, {u"B"_s, START}}
        << Results{true, true, true, false};
    const QString long_a = QString(100, u'x') + u'A';
    const QString long_b = QString(100, u'x') + u'B';
    QTest::newRow("long names differing only at the end kept apart")
        << Pairs{{long_a, 1}, {long_b, 1}, {long_a, 1}} << Results{true, true, false};
    QTest::newRow("empty station name is a station")
        << Pairs{{QString(), 1}, {QString(), 1}} << Results{true, false};
    QTest::newRow("largest number")
        << Pairs{a(MAX), a(MAX - 1), a(MAX)} << Results{true, true, false};
    QTest::newRow("smallest number, then up across zero")
        << Pairs{a(MIN), a(MIN + 1), a(MIN), a(-1), a(0), a(-1), a(1)}
        << Results{true, true, false, true, true, false, true};
    QTest::newRow("largest after smallest: the whole range is below the window")
        << Pairs{a(MIN), a(MAX), a(MIN), a(0)} << Results{true, true, false, false};
}

void TestSeenSet::insert_tells_new_from_seen()
{
    QFETCH(Pairs, inserts);
    QFETCH(Results, fresh);
    SeenSet seen;
    for (qsizetype i = 0; i < inserts.size(); ++i) {
        const Pair& pair = inserts[i];
        const bool known = seen.contains(pair);
        QVERIFY2(seen.insert(pair) == fresh[i], qPrintable(u"insert %1"_s.arg(i)));
        QVERIFY2(known == !fresh[i], qPrintable(u"contains before insert %1"_s.arg(i)));
        QVERIFY(seen.contains(pair));
    }
}

void TestSeenSet::contains_leaves_the_set_unchanged()
{
    SeenSet seen;
    QVERIFY(seen.isEmpty());
    QVERIFY(!seen.contains(a(START)));
    QVERIFY(seen.isEmpty());
    seen.insert(a(START));
    // Asking about a higher number must not move the window up.
    QVERIFY(!seen.contains(a(START + 2 * W)));
    QVERIFY(seen.insert(a(START + 1)));
    QCOMPARE(seen.stations(), qsizetype(1));
}

void TestSeenSet::agrees_with_a_set_of_every_pair_within_the_window()
{
    // Stations counting up with repeats and late arrivals that stay inside the window: there the
    // bounded set must answer exactly as a set of every pair would.
    QRandomGenerator rng(20240611);
    SeenSet seen;
    QSet<Pair> every;
    QHash<QString, qint64> next;
    for (int i = 0; i < 200'000; ++i) {
        const QString station = station_name(int(rng.bounded(6)));
        qint64& top = next[station];
        if (top == 0)
            top = START + rng.bounded(1000);
        qint64 seq = top;
        switch (rng.bounded(4)) {
        case 0: // a repeat or a late one, at most the window's width back
            seq = top - qint64(rng.bounded(int(W) - 1));
            break;
        case 1: // a gap: some numbers arrive later, or never
            top += rng.bounded(50);
            seq = top;
            break;
        default:
            ++top;
            seq = top;
        }
        const Pair pair{station, seq};
        const bool expected = !every.contains(pair);
        every.insert(pair);
        QVERIFY2(seen.insert(pair) == expected,
                 qPrintable(u"event %1: %2 %3"_s.arg(i).arg(station).arg(seq)));
    }
}

void TestSeenSet::forgets_the_station_heard_least_recently()
{
    SeenSet seen;
    for (int i = 0; i < SeenSet::MAX_STATIONS; ++i)
        seen.insert({station_name(i), START});
    QCOMPARE(seen.stations(), SeenSet::MAX_STATIONS);
    // Station 0 is heard again, so station 1 is now the one heard least recently.
    QVERIFY(seen.insert({station_name(0), START + 1}));
    QVERIFY(seen.insert({u"Newcomer"_s, START}));

    QCOMPARE(seen.stations(), SeenSet::MAX_STATIONS);
    QVERIFY(seen.contains({u"Newcomer"_s, START}));
    QVERIFY(seen.contains({station_name(0), START}));
    QVERIFY(seen.contains({station_name(2), START}));
    QVERIFY(!seen.contains({station_name(1), START}));
    // A forgotten station is tracked afresh when heard again.
    QVERIFY(seen.insert({station_name(1), START}));
    QVERIFY(!seen.contains({station_name(2), START}));
}

void TestSeenSet::stations_stay_bounded_under_many_events()
{
    // 1.5 million events from three times as many stations as are kept, round robin: every
    // event is new, and the set never tracks more than its bound.
    constexpr int STATIONS = 3 * int(SeenSet::MAX_STATIONS);
    constexpr int EVENTS = 1'500'000;
    QStringList names;
    for (int i = 0; i < STATIONS; ++i)
        names.append(station_name(i));
    SeenSet seen;
    qsizetype most = 0;
    int fresh = 0;
    for (int i = 0; i < EVENTS; ++i) {
        fresh += seen.insert({names[i % STATIONS], START + i / STATIONS});
        most = std::max(most, seen.stations());
    }
    QCOMPARE(fresh, EVENTS);
    QCOMPARE(most, SeenSet::MAX_STATIONS);
    // The last stations heard are the ones kept, and their last events are seen.
    for (int i = EVENTS - int(SeenSet::MAX_STATIONS); i < EVENTS; ++i)
        QVERIFY(seen.contains({names[i % STATIONS], START + i / STATIONS}));
}

QTEST_APPLESS_MAIN(TestSeenSet)
#include "test_seen_set.moc"
