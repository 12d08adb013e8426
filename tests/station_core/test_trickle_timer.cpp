// The Trickle timer on a virtual clock: intervals doubling up to Imax, the random point t in the
// second half, suppression by consistent transmissions, the fall on inconsistency, a caller that
// comes late or whose clock went back, and the same seed giving the same run.
#include "trickle_timer.h"

#include <QSet>
#include <QTest>

#include <memory>
#include <random>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 T0 = 1'700'000'000'000;
constexpr qint64 SEC = 1000;

// A "random" source that always gives the same value: 0 puts t at I/2, all ones just before I.
TrickleTimer::Random constant(quint32 value)
{
    return [value] { return value; };
}

TrickleTimer::Random seeded(quint32 seed)
{
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine] { return quint32((*engine)()); };
}

// Runs the timer from T0 to T0 + until_ms, waking it exactly when it says something is due and
// at each event's time; gives the transmissions as ms after T0.
//   "c@<ms>"   a consistent transmission heard
//   "i@<ms>"   an inconsistency (to Imin)
//   "f<floor>@<ms>"  an inconsistency with a floor of <floor> ms
//   "s@<ms>"   this station transmitted for a reason of its own
QList<qint64> run(TrickleTimer& timer, const QStringList& events, qint64 until_ms)
{
    QList<qint64> sent;
    const auto wake = [&](qint64 t) {
        while (timer.next_due_ms() <= t) {
            const qint64 due = timer.next_due_ms();
            if (timer.advance(due))
                sent.append(due - T0);
        }
        if (timer.advance(t))
            sent.append(t - T0);
    };
    timer.start(T0);
    for (const QString& e : events) {
        const qsizetype at = e.indexOf(u'@');
        const qint64 t = T0 + e.mid(at + 1).toLongLong();
        wake(t);
        if (e.startsWith(u'c'))
            timer.hear_consistent();
        else if (e.startsWith(u'i'))
            timer.hear_inconsistent(t);
        else if (e.startsWith(u'f'))
            timer.hear_inconsistent(t, e.mid(1, at - 1).toLongLong());
        else if (e.startsWith(u's'))
            timer.note_transmitted();
    }
    wake(T0 + until_ms);
    return sent;
}

} // namespace

class TestTrickleTimer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Imin 8 s, Imax 128 s (four doublings), k 2.
    void transmissions_data()
    {
        QTest::addColumn<quint32>("random");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<qint64>("until");
        QTest::addColumn<QList<qint64>>("sent");

        // Intervals [0,8) [8,24) [24,56) [56,120) [120,248) [248,376): t at their middles.
        QTest::newRow("t at I/2: intervals double up to Imax")
            << quint32(0) << QStringList{} << qint64(400 * SEC)
            << QList<qint64>{4 * SEC, 16 * SEC, 40 * SEC, 88 * SEC, 184 * SEC, 312 * SEC};
        QTest::newRow("t just before the interval's end")
            << quint32(0xFFFFFFFF) << QStringList{} << qint64(60 * SEC)
            << QList<qint64>{8 * SEC - 1, 24 * SEC - 1, 56 * SEC - 1};
        QTest::newRow("k consistent transmissions before t suppress it")
            << quint32(0) << QStringList{u"c@1000"_s, u"c@2000"_s} << qint64(20 * SEC)
            << QList<qint64>{16 * SEC};
        QTest::newRow("k - 1 do not") << quint32(0) << QStringList{u"c@1000"_s} << qint64(20 * SEC)
                                      << QList<qint64>{4 * SEC, 16 * SEC};
        QTest::newRow("heard after t they count for nothing: the counter starts again")
            << quint32(0) << QStringList{u"c@5000"_s, u"c@6000"_s} << qint64(20 * SEC)
            << QList<qint64>{4 * SEC, 16 * SEC};
        QTest::newRow("a transmission of its own before t gives t up")
            << quint32(0) << QStringList{u"s@1000"_s} << qint64(20 * SEC)
            << QList<qint64>{16 * SEC};
        QTest::newRow("an inconsistency falls back to Imin and starts a new interval")
            << quint32(0) << QStringList{u"i@100000"_s} << qint64(130 * SEC)
            << QList<qint64>{4 * SEC, 16 * SEC, 40 * SEC, 88 * SEC, 104 * SEC, 116 * SEC};
        QTest::newRow("at Imin an inconsistency changes nothing")
            << quint32(0) << QStringList{u"i@1000"_s, u"i@3000"_s} << qint64(20 * SEC)
            << QList<qint64>{4 * SEC, 16 * SEC};
        QTest::newRow("a floor: to 32 s from 128 s")
            << quint32(0) << QStringList{u"f32000@130000"_s} << qint64(260 * SEC)
            << QList<qint64>{4 * SEC, 16 * SEC, 40 * SEC, 88 * SEC, 146 * SEC, 194 * SEC};
        QTest::newRow("a floor above the interval changes nothing")
            << quint32(0) << QStringList{u"f32000@10000"_s} << qint64(30 * SEC)
            << QList<qint64>{4 * SEC, 16 * SEC};
    }
    void transmissions()
    {
        QFETCH(quint32, random);
        QFETCH(QStringList, events);
        QFETCH(qint64, until);
        QFETCH(QList<qint64>, sent);
        TrickleTimer timer({8 * SEC, 4, 2}, constant(random));
        QCOMPARE(run(timer, events, until), sent);
    }

    void interval_after_inconsistency_data()
    {
        QTest::addColumn<qint64>("at");    // when it is heard, ms after the start
        QTest::addColumn<qint64>("floor"); // 0: Imin
        QTest::addColumn<bool>("fell");
        QTest::addColumn<qint64>("interval");
        QTest::addColumn<qint64>("start");

        QTest::newRow("in the first interval: nothing")
            << qint64(3000) << qint64(0) << false << qint64(8000) << qint64(0);
        QTest::newRow("in the third: Imin from then")
            << qint64(30'000) << qint64(0) << true << qint64(8000) << qint64(30'000);
        QTest::newRow("a floor below Imin counts as Imin")
            << qint64(30'000) << qint64(10) << true << qint64(8000) << qint64(30'000);
        QTest::newRow("a floor above Imax counts as Imax: nothing")
            << qint64(300'000) << qint64(10'000'000) << false << qint64(128'000) << qint64(248'000);
        QTest::newRow("a floor of 16 s in a 32 s interval")
            << qint64(30'000) << qint64(16'000) << true << qint64(16'000) << qint64(30'000);
    }
    void interval_after_inconsistency()
    {
        QFETCH(qint64, at);
        QFETCH(qint64, floor);
        QFETCH(bool, fell);
        QFETCH(qint64, interval);
        QFETCH(qint64, start);
        TrickleTimer timer({8 * SEC, 4, 2}, constant(0));
        timer.start(T0);
        timer.advance(T0 + at);
        QCOMPARE(timer.hear_inconsistent(T0 + at, floor), fell);
        QCOMPARE(timer.interval_ms(), interval);
        QCOMPARE(timer.interval_start_ms(), T0 + start);
        QCOMPARE(timer.counter(), 0);
    }

    // A caller away for hours is owed one transmission, not one per missed interval, and finds
    // the intervals where they would have been.
    void late_caller_gets_one_transmission()
    {
        TrickleTimer timer({8 * SEC, 4, 2}, constant(0));
        timer.start(T0);
        QVERIFY(timer.advance(T0 + 3600 * SEC + 5 * SEC));
        QCOMPARE(timer.interval_ms(), 128 * SEC);
        // Intervals at Imax begin at 120 s + n * 128 s; the one holding 3605 s began at 3576 s.
        QCOMPARE(timer.interval_start_ms(), T0 + 3576 * SEC);
        QVERIFY(!timer.advance(T0 + 3600 * SEC + 6 * SEC));
    }

    void clock_going_back_starts_the_interval_again()
    {
        TrickleTimer timer({8 * SEC, 4, 2}, constant(0));
        timer.start(T0);
        timer.advance(T0 + 30 * SEC); // in [24 s, 56 s)
        QVERIFY(!timer.advance(T0 - 3600 * SEC));
        QCOMPARE(timer.interval_start_ms(), T0 - 3600 * SEC);
        QCOMPARE(timer.interval_ms(), 32 * SEC);
        QCOMPARE(timer.next_due_ms(), T0 - 3600 * SEC + 16 * SEC);
    }

    void doublings_to_reach_data()
    {
        QTest::addColumn<qint64>("imin");
        QTest::addColumn<qint64>("target");
        QTest::addColumn<int>("doublings");
        QTest::newRow("8 s to the default slow period") << qint64(8000) << qint64(120'000) << 4;
        QTest::newRow("8 s to 60 s") << qint64(8000) << qint64(60'000) << 3;
        QTest::newRow("8 s to 64 s exactly") << qint64(8000) << qint64(64'000) << 3;
        QTest::newRow("8 s to 64 s and 1 ms") << qint64(8000) << qint64(64'001) << 4;
        QTest::newRow("already there") << qint64(8000) << qint64(8000) << 0;
        QTest::newRow("4 s to 120 s") << qint64(4000) << qint64(120'000) << 5;
    }
    void doublings_to_reach()
    {
        QFETCH(qint64, imin);
        QFETCH(qint64, target);
        QFETCH(int, doublings);
        QCOMPARE(TrickleTimer::doublings_to_reach(imin, target), doublings);
    }

    // With a real generator every t lies in [I/2, I) of its interval, and a seed gives one run.
    void seeded_points_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::newRow("seed 1") << quint32(1);
        QTest::newRow("seed 2") << quint32(2);
        QTest::newRow("seed 12345") << quint32(12345);
    }
    void seeded_points()
    {
        QFETCH(quint32, seed);
        TrickleTimer a({8 * SEC, 4, 2}, seeded(seed));
        TrickleTimer b({8 * SEC, 4, 2}, seeded(seed));
        a.start(T0);
        b.start(T0);
        QSet<qint64> offsets; // of t in its interval
        for (int i = 0; i < 40; ++i) {
            const qint64 start = a.interval_start_ms();
            const qint64 interval = a.interval_ms();
            QVERIFY(a.point_ms() >= start + interval / 2);
            QVERIFY(a.point_ms() < start + interval);
            QCOMPARE(b.point_ms(), a.point_ms());
            offsets.insert(a.point_ms() - start);
            a.advance(start + interval);
            b.advance(start + interval);
        }
        QVERIFY(offsets.size() > 30); // the generator is used, not one fixed point
    }
};

QTEST_GUILESS_MAIN(TestTrickleTimer)
#include "test_trickle_timer.moc"
