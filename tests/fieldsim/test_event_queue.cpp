// Virtual time: actions run in time order and, at one time, in the order they were scheduled;
// run_until stops at its time and sets the clock there; cancelled actions never run; the station
// clock read from it.
#include "event_queue.h"
#include "failure.h"
#include "virtual_clock.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using fieldsim::EventQueue;
using Times = QList<qint64>;
using Names = QStringList;

// Test slots run in declaration order, and each *_data slot feeds rows to the slot that shares its
// name.
class TestEventQueue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void runs_in_time_then_scheduling_order_data();
    void runs_in_time_then_scheduling_order();
    void run_until_stops_at_its_time_data();
    void run_until_stops_at_its_time();
    void actions_scheduled_while_running_take_their_turn();
    void cancelled_actions_never_run();
    void refuses_the_past();
    void the_clock_reads_virtual_time_data();
    void the_clock_reads_virtual_time();
};

// In the last row, times 9, 4, 9, 4, 0 run as index 4 at time 0, then indices 1 and 3 at time 4,
// then 0 and 2 at time 9. Equal times keep the order in which they were scheduled.
void TestEventQueue::runs_in_time_then_scheduling_order_data()
{
    QTest::addColumn<Times>("times"); // action i is named by its index
    QTest::addColumn<Names>("order");

    QTest::newRow("already in order") << Times{1, 2, 3} << Names{u"0"_s, u"1"_s, u"2"_s};
    QTest::newRow("reversed") << Times{30, 20, 10} << Names{u"2"_s, u"1"_s, u"0"_s};
    QTest::newRow("ties keep scheduling order")
        << Times{5, 5, 5, 5} << Names{u"0"_s, u"1"_s, u"2"_s, u"3"_s};
    QTest::newRow("ties among others")
        << Times{9, 4, 9, 4, 0} << Names{u"4"_s, u"1"_s, u"3"_s, u"0"_s, u"2"_s};
}

void TestEventQueue::runs_in_time_then_scheduling_order()
{
    QFETCH(Times, times);
    QFETCH(Names, order);
    EventQueue q;
    Names ran;
    Times clock;
    // Each lambda captures i by value, so it names its own index. ran, clock and q are captured by
    // reference.
    for (qsizetype i = 0; i < times.size(); ++i)
        q.at(times[i], [&, i] {
            ran.append(QString::number(i));
            // Recording now_us inside each action checks that the clock has moved to that action's
            // own time when it runs.
            clock.append(q.now_us());
        });
    QCOMPARE(q.pending(), times.size());
    // run_next returns false once nothing is left, so this drains the queue one action per call.
    while (q.run_next()) {
    }
    QCOMPARE(ran, order);
    Times sorted = times;
    std::sort(sorted.begin(), sorted.end());
    QCOMPARE(clock, sorted);
    QCOMPARE(q.pending(), 0);
    QCOMPARE(q.executed(), quint64(times.size()));
}

void TestEventQueue::run_until_stops_at_its_time_data()
{
    // The actions sit at 10, 20 and 30. An action exactly at until runs, so until = 20 runs two of
    // them.
    QTest::addColumn<qint64>("until");
    QTest::addColumn<int>("ran");

    // Actions at 10, 20, 30.
    QTest::newRow("before the first") << qint64(9) << 0;
    QTest::newRow("exactly at one: it runs") << qint64(20) << 2;
    QTest::newRow("past all") << qint64(100) << 3;
}

void TestEventQueue::run_until_stops_at_its_time()
{
    QFETCH(qint64, until);
    QFETCH(int, ran);
    EventQueue q;
    int count = 0;
    for (const qint64 t : {10, 20, 30})
        q.at(t, [&] { ++count; });
    q.run_until(until);
    QCOMPARE(count, ran);
    // The clock lands on until even when no action is due there, for example 9 or 100.
    QCOMPARE(q.now_us(), until);
    QCOMPARE(q.pending(), 3 - ran);
    // An earlier time leaves everything alone.
    q.run_until(until - 5);
    QCOMPARE(q.now_us(), until);
}

void TestEventQueue::actions_scheduled_while_running_take_their_turn()
{
    EventQueue q;
    Names ran;
    // Action a schedules a+0 for time 10 and a+15 for time 25. Action b was already due at 10, so
    // b runs before a+0.
    q.at(10, [&] {
        ran.append(u"a"_s);
        q.after(0, [&] { ran.append(u"a+0"_s); }); // same time, after what is already due
        q.after(15, [&] { ran.append(u"a+15"_s); });
    });
    q.at(10, [&] { ran.append(u"b"_s); });
    q.at(20, [&] { ran.append(u"c"_s); });
    // Stopping at 24 leaves only a+15 pending at 25, which next_time then reports.
    q.run_until(24);
    QCOMPARE(ran, (Names{u"a"_s, u"b"_s, u"a+0"_s, u"c"_s}));
    QCOMPARE(q.next_time(), std::optional<qint64>(25));
    // run_all returns how many actions it ran, and here that is the single remaining one.
    QCOMPARE(q.run_all(1'000), quint64(1));
    QCOMPARE(ran.last(), u"a+15"_s);
}

void TestEventQueue::cancelled_actions_never_run()
{
    EventQueue q;
    Names ran;
    // at() returns an id that can be passed to cancel().
    const auto a = q.at(1, [&] { ran.append(u"a"_s); });
    const auto b = q.at(2, [&] { ran.append(u"b"_s); });
    q.at(3, [&] { ran.append(u"c"_s); });
    QVERIFY(q.cancel(b));
    QVERIFY(!q.cancel(b)); // only once
    // A cancelled action no longer counts as pending: three were scheduled, one was cancelled, and
    // two remain.
    QCOMPARE(q.pending(), 2);
    q.run_until(10);
    QCOMPARE(ran, (Names{u"a"_s, u"c"_s}));
    QVERIFY(!q.cancel(a)); // already ran
    // An id that was never issued is refused in the same way as a spent one.
    QVERIFY(!q.cancel(12345));
    QCOMPARE(q.next_time(), std::nullopt);
}

void TestEventQueue::refuses_the_past()
{
    EventQueue q;
    // After the clock is moved to 100, any earlier absolute time is refused, and so is a negative
    // delay.
    q.run_until(100);
    QVERIFY_THROWS_EXCEPTION(Failure, q.at(99, [] {}));
    QVERIFY_THROWS_EXCEPTION(Failure, q.after(-1, [] {}));
    q.at(100, [] {}); // now is allowed
    QCOMPARE(q.pending(), 1);
}

void TestEventQueue::the_clock_reads_virtual_time_data()
{
    // at_us is in microseconds: 7'200'123'000 µs is 7200.123 s, which is two hours and 123 ms
    // later in the text and 7200 more epoch seconds.
    QTest::addColumn<qint64>("at_us");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("epoch_seconds");

    // The epoch: 2024-06-10 06:13:20 UTC.
    QTest::newRow("the start") << qint64(0) << u"2024-06-10 06:13:20.000"_s
                               << qint64(1'718'000'000);
    QTest::newRow("microseconds below a millisecond are dropped")
        << qint64(999) << u"2024-06-10 06:13:20.000"_s << qint64(1'718'000'000);
    QTest::newRow("two hours on") << qint64(7'200'123'000) << u"2024-06-10 08:13:20.123"_s
                                  << qint64(1'718'007'200);
}

void TestEventQueue::the_clock_reads_virtual_time()
{
    QFETCH(qint64, at_us);
    QFETCH(QString, text);
    QFETCH(qint64, epoch_seconds);
    EventQueue q;
    // The clock's start is given in milliseconds. 1'718'000'000'000 ms matches the expected
    // 1'718'000'000 epoch seconds at time 0.
    const fieldsim::VirtualClock clock(q, 1'718'000'000'000);
    QString seen;
    // The clock is read inside a scheduled action, so it reflects the queue's virtual time at
    // at_us rather than wall time.
    q.at(at_us, [&] { seen = clock.now().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s); });
    q.run_until(at_us);
    QCOMPARE(seen, text);
    QCOMPARE(clock.epoch_seconds(), epoch_seconds);
    QCOMPARE(clock.now().timeSpec(), Qt::UTC);
}

// The tests run without an application object, since the event queue supplies time instead of a Qt
// event loop.
QTEST_APPLESS_MAIN(TestEventQueue)
#include "test_event_queue.moc"
