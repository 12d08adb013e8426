// The simulator's random source: known outputs of splitmix64 and xoshiro256**, repeatable
// seeds and streams, and the ranges and rates of its own draws.
#include "failure.h"
#include "rng.h"

#include <QtTest>

#include <set>

using fieldsim::Rng;
using Words = QList<quint64>;

class TestRng : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void splitmix64_known_outputs();
    void xoshiro256starstar_known_outputs_data();
    void xoshiro256starstar_known_outputs();
    void same_seed_same_draws_data();
    void same_seed_same_draws();
    void uniform_stays_in_range_data();
    void uniform_stays_in_range();
    void uniform_int_reaches_every_value_and_no_other_data();
    void uniform_int_reaches_every_value_and_no_other();
    void uniform_int_rejects_an_empty_range();
    void bernoulli_rate_data();
    void bernoulli_rate();
};

// `splitmix64` takes its state by reference and advances it. Three calls on the same variable,
// started at zero, are checked against three successive reference outputs.
void TestRng::splitmix64_known_outputs()
{
    std::uint64_t state = 0;
    QCOMPARE(fieldsim::splitmix64(state), 0xe220a8397b1dcdafULL);
    QCOMPARE(fieldsim::splitmix64(state), 0x6e789e6aa1b965f4ULL);
    QCOMPARE(fieldsim::splitmix64(state), 0x06c45d188009454fULL);
}

void TestRng::xoshiro256starstar_known_outputs_data()
{
    QTest::addColumn<bool>("from_seed");
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<Words>("outputs");

    // The reference generator from the state {1, 2, 3, 4}.
    QTest::newRow("state 1 2 3 4")
        << false << quint64(0)
        << Words{11520ULL, 0ULL, 1509978240ULL, 1215971899390074240ULL, 1216172134540287360ULL};
    // Seeded through splitmix64, worked out with an independent implementation.
    QTest::newRow("seed 42") << true << quint64(42)
                             << Words{0x15780b2e0c2ec716ULL, 0x6104d9866d113a7eULL,
                                      0xae17533239e499a1ULL};
}

void TestRng::xoshiro256starstar_known_outputs()
{
    QFETCH(bool, from_seed);
    QFETCH(quint64, seed);
    QFETCH(Words, outputs);
    // Rows with `from_seed` false skip seeding and load the raw state directly, so their seed
    // column is ignored; the row passes 0 only to fill it.
    Rng rng = from_seed ? Rng(seed) : Rng::from_state({1, 2, 3, 4});
    for (const quint64 expected : outputs)
        QCOMPARE(rng.next(), expected);
}

void TestRng::same_seed_same_draws_data()
{
    QTest::addColumn<quint64>("seed_a");
    QTest::addColumn<quint64>("stream_a");
    QTest::addColumn<quint64>("seed_b");
    QTest::addColumn<quint64>("stream_b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same seed and stream")
        << quint64(7) << quint64(3) << quint64(7) << quint64(3) << true;
    QTest::newRow("next seed") << quint64(7) << quint64(3) << quint64(8) << quint64(3) << false;
    QTest::newRow("next stream") << quint64(7) << quint64(3) << quint64(7) << quint64(4) << false;
    QTest::newRow("seed and stream swapped")
        << quint64(3) << quint64(7) << quint64(7) << quint64(3) << false;
}

void TestRng::same_seed_same_draws()
{
    QFETCH(quint64, seed_a);
    QFETCH(quint64, stream_a);
    QFETCH(quint64, seed_b);
    QFETCH(quint64, stream_b);
    QFETCH(bool, equal);
    // Streams are built from a (seed, stream) pair. The swapped row shows the two numbers are not
    // mixed symmetrically, since (3, 7) must differ from (7, 3).
    Rng a = Rng::stream(seed_a, stream_a);
    Rng b = Rng::stream(seed_b, stream_b);
    Words da;
    Words db;
    // The test compares 64 draws rather than one, so a pair of streams that only agrees at the
    // start still counts as different.
    for (int i = 0; i < 64; ++i) {
        da.append(a.next());
        db.append(b.next());
    }
    QCOMPARE(da == db, equal);
}

void TestRng::uniform_stays_in_range_data()
{
    QTest::addColumn<double>("low");
    QTest::addColumn<double>("high");

    QTest::newRow("unit") << 0.0 << 1.0;
    QTest::newRow("negative to positive") << -3.5 << 2.25;
    QTest::newRow("narrow") << 1000.0 << 1000.001;
}

void TestRng::uniform_stays_in_range()
{
    QFETCH(double, low);
    QFETCH(double, high);
    Rng rng(99);
    // Each extreme starts at the opposite end, so the first draw replaces both.
    double lowest = high;
    double highest = low;
    for (int i = 0; i < 20'000; ++i) {
        const double x = rng.uniform(low, high);
        // The range is half-open: `low` can be drawn, `high` never.
        QVERIFY(x >= low && x < high);
        lowest = std::min(lowest, x);
        highest = std::max(highest, x);
    }
    // The draws spread over the range: both ends' tenths are reached.
    QVERIFY(lowest < low + (high - low) * 0.1);
    QVERIFY(highest > high - (high - low) * 0.1);
    // An empty range with `low` equal to `high` yields `low` and does not fail.
    QCOMPARE(rng.uniform(5, 5), 5.0);
}

void TestRng::uniform_int_reaches_every_value_and_no_other_data()
{
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");

    QTest::newRow("one value") << qint64(4) << qint64(4);
    QTest::newRow("dice") << qint64(1) << qint64(6);
    QTest::newRow("around zero") << qint64(-5) << qint64(5);
    QTest::newRow("not a power of two") << qint64(0) << qint64(98);
}

void TestRng::uniform_int_reaches_every_value_and_no_other()
{
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    // 20,000 draws is about 200 times the largest range here (0 to 98, which is 99 values), so
    // every value is expected to appear under this fixed seed.
    Rng rng(5);
    std::set<qint64> seen;
    for (int i = 0; i < 20'000; ++i) {
        const qint64 x = rng.uniform_int(low, high);
        QVERIFY2(x >= low && x <= high, qPrintable(QString::number(x)));
        seen.insert(x);
    }
    // Every draw was checked to lie in range, so a set of exactly `high - low + 1` values means
    // each value was reached.
    QCOMPARE(qint64(seen.size()), high - low + 1);
}

void TestRng::uniform_int_rejects_an_empty_range()
{
    Rng rng(1);
    // `high` below `low` must throw `Failure`.
    QVERIFY_THROWS_EXCEPTION(Failure, rng.uniform_int(3, 2));
    // The whole 64-bit range is one draw, not an overflow.
    const auto lo = std::numeric_limits<std::int64_t>::min();
    const auto hi = std::numeric_limits<std::int64_t>::max();
    Rng a(1);
    Rng b(1);
    // A span of 2^64 does not fit in 64 bits. The full range is expected to take exactly one raw
    // draw, reinterpreted as signed, which is checked against a twin generator with the same seed.
    QCOMPARE(a.uniform_int(lo, hi), std::int64_t(b.next()));
}

void TestRng::bernoulli_rate_data()
{
    QTest::addColumn<double>("p");
    // Both bounds are inclusive counts of hits in 100,000 trials.
    QTest::addColumn<int>("at_least"); // hits of 100,000
    QTest::addColumn<int>("at_most");

    QTest::newRow("never") << 0.0 << 0 << 0;
    // The rows expect p at or below 0 to never hit and p at or above 1 to always hit, with exact
    // counts.
    QTest::newRow("below zero: never") << -0.5 << 0 << 0;
    QTest::newRow("always") << 1.0 << 100'000 << 100'000;
    QTest::newRow("above one: always") << 1.5 << 100'000 << 100'000;
    // Fixed seed: the counts are repeatable; the bounds are about five standard deviations.
    QTest::newRow("a fifth") << 0.2 << 19'370 << 20'630;
    // The standard deviation is sqrt(100,000 × 0.5 × 0.5) ≈ 158, and five of them is ≈ 790, hence
    // 49,200 to 50,800. For 0.2 it is ≈ 126, giving ±630.
    QTest::newRow("half") << 0.5 << 49'200 << 50'800;
    // The mean is 100 hits with a standard deviation ≈ 10, so ±50 is five deviations.
    QTest::newRow("one in a thousand") << 0.001 << 50 << 150;
}

void TestRng::bernoulli_rate()
{
    QFETCH(double, p);
    QFETCH(int, at_least);
    QFETCH(int, at_most);
    // The fixed seed makes the count the same on every run, so the bounds never fail by chance.
    Rng rng(2024);
    int hits = 0;
    for (int i = 0; i < 100'000; ++i)
        hits += rng.bernoulli(p) ? 1 : 0;
    QVERIFY2(hits >= at_least && hits <= at_most, qPrintable(QString::number(hits)));
}

QTEST_APPLESS_MAIN(TestRng)
#include "test_rng.moc"
