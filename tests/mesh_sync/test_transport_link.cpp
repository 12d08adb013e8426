// TransportLink on its own: states, lines kept while connecting, sends refused when down, closing
// during a start that blocks, results of retired transports, channels, and teardown under a flood
// of datagrams (the ThreadSanitizer build runs this file).
#include "failure.h"
#include "probe_transport.h"
#include "transport_link.h"
#include "udp_transport.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// Registers SyncState as a metatype so it can be a QTest data column, as in
// kept_lines_refused_when_up_data.
Q_DECLARE_METATYPE(SyncState)

char* toString(SyncState state)
{
    // With this overload a failed QCOMPARE of two states prints their names rather than numbers.
    return QTest::toString(sync_state_name(state));
}

namespace {

using probe_limits::DEADLINE_MS;
// The loopback broadcast address keeps the flood's datagrams on this host.
const QString LOOPBACK_BROADCAST = u"127.255.255.255"_s;
// close() and open() run on the UI thread and must never wait for a start.
constexpr qint64 PROMPT_MS = 1000;

// The probe is shared, so the test keeps its own reference after the link takes the transport and
// can still ask whether it was stopped or destroyed.
std::unique_ptr<Transport> transport_for(const std::shared_ptr<Probe>& probe)
{
    return std::make_unique<ProbeTransport>(probe);
}

// Every state the link reported, as "state" or "state: reason".
struct StateLog {
    explicit StateLog(TransportLink& link)
    {
        // The link is the connection's context, so the lambda is disconnected when the link is
        // destroyed.
        QObject::connect(&link, &TransportLink::state_changed, &link,
                         [this](SyncState state, const QString& reason) {
                             entries.append(reason.isEmpty()
                                                ? sync_state_name(state)
                                                : sync_state_name(state) + u": "_s + reason);
                         });
    }
    QStringList entries;
};

QStringList numbered_lines(int n)
{
    QStringList lines;
    lines.reserve(n);
    for (int i = 0; i < n; ++i)
        lines.append(u"v1|line %1"_s.arg(i));
    return lines;
}

// The text of the Failure that send throws, or "<no failure>".
QString send_failure(TransportLink& link)
{
    // send is the only call here; a Failure it throws is turned into its text, and a normal return
    // gives the marker string.
    try {
        link.send(u"v1|x"_s);
    } catch (const Failure& f) {
        return f.text();
    }
    return u"<no failure>"_s;
}

// Runs the event loop until the link's start has an outcome; QTRY's 50 ms steps would make a
// loop of many starts slow.
bool wait_started(TransportLink& link)
{
    // Any state other than connecting counts as started, so a link that was never opened returns
    // true at once.
    if (link.state() != SyncState::connecting)
        return true;
    QEventLoop loop;
    // The first state change after this ends the wait, whether the start went up or failed.
    QObject::connect(&link, &TransportLink::state_changed, &loop, &QEventLoop::quit);
    // The timer bounds the wait to DEADLINE_MS; because it also quits the loop, the state is
    // checked again on the way out.
    QTimer::singleShot(DEADLINE_MS, &loop, &QEventLoop::quit);
    loop.exec();
    return link.state() != SyncState::connecting;
}

// A port no socket holds now: the system picks it for a socket that shares nothing.
quint16 free_udp_port()
{
    // Binding to port 0 lets the system choose the port; a failed bind gives 0, which callers turn
    // down with QVERIFY(port != 0). The socket closes on return, so the port is free but not
    // reserved.
    QUdpSocket probe;
    return probe.bind(QHostAddress::LocalHost, 0, QUdpSocket::DontShareAddress) ? probe.localPort()
                                                                                : 0;
}

} // namespace

class TestTransportLink : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The reason column is the probe's failure text; an empty one shows that the link then
    // supplies "the link did not start".
    void states_of_a_start_data()
    {
        QTest::addColumn<int>("how"); // Probe::Start
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("states");

        QTest::newRow("start succeeds")
            << int(Probe::Start::succeed) << QString() << QStringList{u"connecting"_s, u"up"_s};
        QTest::newRow("start fails")
            << int(Probe::Start::fail) << u"no radio on /dev/ttyUSB0"_s
            << QStringList{u"connecting"_s, u"failed: no radio on /dev/ttyUSB0"_s};
        QTest::newRow("start fails without a reason")
            << int(Probe::Start::fail) << QString()
            << QStringList{u"connecting"_s, u"failed: the link did not start"_s};
    }

    void states_of_a_start()
    {
        QFETCH(int, how);
        QFETCH(QString, reason);
        QFETCH(QStringList, states);
        TransportLink link;
        StateLog log(link);
        QCOMPARE(link.state(), SyncState::off);
        auto probe = std::make_shared<Probe>(Probe::Start(how), reason);
        link.open(transport_for(probe));
        // open() moves to connecting before it returns, while the start's outcome comes later
        // through the event loop, hence the QTRY on the log.
        QCOMPARE(link.state(), SyncState::connecting);
        QVERIFY(link.transport() != nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(log.entries, states, DEADLINE_MS);
        if (how == int(Probe::Start::fail)) {
            // When the start fails, the link at once drops the transport it had just taken.
            QCOMPARE(link.transport(), nullptr);
            // The failed transport is let go at once, not when the link goes.
            QVERIFY(probe->wait_destroyed());
        } else {
            QVERIFY(link.transport() != nullptr);
        }
        // close() after either outcome ends in off with an empty reason and adds one "off" entry
        // to the log.
        link.close();
        QCOMPARE(link.state(), SyncState::off);
        QCOMPARE(link.reason(), QString());
        QCOMPARE(log.entries, states + QStringList{u"off"_s});
        QVERIFY(probe->wait_destroyed());
    }

    // An empty loss reason is replaced by "the link was lost", both in reason() and in the log
    // entry.
    void lost_after_up_data()
    {
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("expected");
        QTest::newRow("with a reason") << u"serial port vanished"_s << u"serial port vanished"_s;
        QTest::newRow("without a reason") << QString() << u"the link was lost"_s;
    }

    void lost_after_up()
    {
        QFETCH(QString, reason);
        QFETCH(QString, expected);
        TransportLink link;
        StateLog log(link);
        auto probe = std::make_shared<Probe>();
        link.open(transport_for(probe));
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        // The probe reports the link lost after it was up, as a transport whose device went away
        // would.
        probe->report_lost(reason);
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::lost, DEADLINE_MS);
        QCOMPARE(link.reason(), expected);
        // On a loss the link stops the transport, lets go of it and destroys it; the three checks
        // that follow each see one of these steps.
        QCOMPARE(link.transport(), nullptr);
        QVERIFY(probe->is(probe->stopped));
        QVERIFY(probe->wait_destroyed());
        QCOMPARE(log.entries, (QStringList{u"connecting"_s, u"up"_s, u"lost: "_s + expected}));
        // After a loss, send throws, and its text carries the loss reason.
        QCOMPARE(send_failure(link), u"the sync link is down: "_s + expected);
    }

    // A transport that reports its link lost because it is being stopped: the link is closing
    // and says off, not lost.
    void lost_reported_while_closing_is_ignored()
    {
        TransportLink link;
        StateLog log(link);
        auto probe = std::make_shared<Probe>();
        // With lost_on_stop the probe reports a loss from inside stop(), the case this test is
        // about.
        probe->lost_on_stop = true;
        link.open(transport_for(probe));
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        link.close();
        QVERIFY(probe->wait_destroyed());
        QTest::qWait(50); // a report, had one been posted, would arrive now
        QCOMPARE(link.state(), SyncState::off);
        QCOMPARE(log.entries, (QStringList{u"connecting"_s, u"up"_s, u"off"_s}));
    }

    void lines_kept_while_connecting_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("first_kept");
        const int cap = int(TransportLink::PENDING_MAX);
        QTest::newRow("none") << 0 << 0;
        QTest::newRow("three") << 3 << 0;
        QTest::newRow("exactly the cap") << cap << 0;
        QTest::newRow("seven over the cap: the oldest seven go") << cap + 7 << 7;
    }

    void lines_kept_while_connecting()
    {
        QFETCH(int, count);
        QFETCH(int, first_kept);
        TransportLink link;
        // hold keeps the start blocked until release(), so the link stays in connecting while the
        // lines are sent.
        auto probe = std::make_shared<Probe>(Probe::Start::hold);
        link.open(transport_for(probe));
        // Waiting until the start is running makes sure every send below meets a link that is
        // still connecting.
        QVERIFY(probe->wait_entered());
        const QStringList lines = numbered_lines(count);
        for (const QString& line : lines)
            link.send(line);
        // Nothing reaches the transport while the start is blocked; the lines only wait in the
        // link.
        QCOMPARE(probe->sent_lines(), QStringList());
        probe->release();
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        // Once up, the kept lines go out in the order they were sent, minus any dropped at the
        // front.
        QCOMPARE(probe->sent_lines(), lines.mid(first_kept));
        // Once up, lines go out at once and after the kept ones.
        link.send(u"v1|after"_s);
        QCOMPARE(probe->sent_lines().size(), count - first_kept + 1);
        QCOMPARE(probe->sent_lines().last(), u"v1|after"_s);
    }

    // Lines kept for a start that never came up do not go out through the next transport.
    void kept_lines_die_with_their_start_data()
    {
        QTest::addColumn<QString>("ending");
        QTest::newRow("closed") << u"close"_s;
        QTest::newRow("replaced by another open") << u"open"_s;
        QTest::newRow("start failed") << u"fail"_s;
    }

    void kept_lines_die_with_their_start()
    {
        QFETCH(QString, ending);
        TransportLink link;
        auto first = std::make_shared<Probe>(Probe::Start::hold);
        link.open(transport_for(first));
        QVERIFY(first->wait_entered());
        link.send(u"v1|kept"_s);
        if (ending == u"close")
            link.close();
        if (ending == u"fail") {
            // release(false, reason) ends the held start as a failure carrying that reason.
            first->release(false, u"no answer"_s);
            QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::failed, DEADLINE_MS);
        }
        auto second = std::make_shared<Probe>();
        link.open(transport_for(second));
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        // Neither transport gets the kept line: the link throws its kept lines away when the start
        // that kept them ends, however it ends.
        QCOMPARE(second->sent_lines(), QStringList());
        QCOMPARE(first->sent_lines(), QStringList());
    }

    void send_refused_when_down_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("failure");
        // A link that was never up, or was closed, has no reason, so the text says only "not up";
        // a failed or lost link adds its reason after "down: ".
        QTest::newRow("never opened") << u"off"_s << u"the sync link is not up"_s;
        QTest::newRow("closed") << u"closed"_s << u"the sync link is not up"_s;
        QTest::newRow("start failed") << u"failed"_s << u"the sync link is down: no port"_s;
        QTest::newRow("lost") << u"lost"_s << u"the sync link is down: cable"_s;
    }

    void send_refused_when_down()
    {
        QFETCH(QString, state);
        QFETCH(QString, failure);
        TransportLink link;
        // The "no port" reason is only used in the failed row, where it becomes the text after
        // "down: ".
        auto probe = std::make_shared<Probe>(
            state == u"failed" ? Probe::Start::fail : Probe::Start::succeed, u"no port"_s);
        if (state != u"off") {
            link.open(transport_for(probe));
            // Waits until the start has an outcome, up or failed, before the state is changed
            // further.
            QTRY_VERIFY_WITH_TIMEOUT(link.state() != SyncState::connecting, DEADLINE_MS);
        }
        if (state == u"closed")
            link.close();
        if (state == u"lost") {
            probe->report_lost(u"cable"_s);
            QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::lost, DEADLINE_MS);
        }
        QCOMPARE(send_failure(link), failure);
        // A refused send never reaches the transport, whatever the state.
        QCOMPARE(probe->sent_lines(), QStringList());
    }

    // A kept line the transport refuses once up is reported, one report per line; a receiver
    // of the report may close the link, and the rest are dropped with it.
    void kept_lines_refused_when_up_data()
    {
        QTest::addColumn<bool>("close_on_failure");
        QTest::addColumn<int>("reports");
        QTest::addColumn<SyncState>("end_state");
        QTest::newRow("reported, link stays up") << false << 3 << SyncState::up;
        QTest::newRow("first report closes the link") << true << 1 << SyncState::off;
    }

    void kept_lines_refused_when_up()
    {
        QFETCH(bool, close_on_failure);
        QFETCH(int, reports);
        QFETCH(SyncState, end_state);
        TransportLink link;
        QStringList failures;
        // The handler runs once per refused line in the link's thread; closing from inside it
        // stops the lines still waiting, so only one report comes.
        connect(&link, &TransportLink::send_failed, &link, [&](const QString& why) {
            failures.append(why);
            if (close_on_failure)
                link.close();
        });
        auto probe = std::make_shared<Probe>(Probe::Start::hold);
        // A probe with refuses_sends throws from send; the link reports the text "refused: " plus
        // the line.
        probe->refuses_sends = true;
        link.open(transport_for(probe));
        QVERIFY(probe->wait_entered());
        for (const QString& line : numbered_lines(3))
            link.send(line);
        probe->release();
        QTRY_COMPARE_WITH_TIMEOUT(failures.size(), reports, DEADLINE_MS);
        QCOMPARE(failures.first(), u"refused: v1|line 0"_s);
        QCOMPARE(link.state(), end_state);
        // A short wait and a second count show that no further reports come once the expected
        // number has arrived.
        QTest::qWait(20);
        QCOMPARE(failures.size(), reports);
    }

    // channels() returns the transport's list only while the link is up; while connecting, after a
    // loss, after a failed start and after close it is empty.
    void channels_only_while_up()
    {
        TransportLink link;
        const QList<QPair<int, QString>> list{{0, u"Public"_s}, {1, u"Tents"_s}};
        auto probe = std::make_shared<Probe>(Probe::Start::hold);
        probe->channel_list = list;
        link.open(transport_for(probe));
        QVERIFY(probe->wait_entered());
        QCOMPARE(link.channels(), (QList<QPair<int, QString>>{}));
        probe->release();
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        QCOMPARE(link.channels(), list);
        probe->report_lost(u"gone"_s);
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::lost, DEADLINE_MS);
        QCOMPARE(link.channels(), (QList<QPair<int, QString>>{}));

        auto failing = std::make_shared<Probe>(Probe::Start::fail, u"no"_s);
        failing->channel_list = list;
        link.open(transport_for(failing));
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::failed, DEADLINE_MS);
        QCOMPARE(link.channels(), (QList<QPair<int, QString>>{}));

        auto again = std::make_shared<Probe>();
        again->channel_list = list;
        link.open(transport_for(again));
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        link.close();
        QCOMPARE(link.channels(), (QList<QPair<int, QString>>{}));
    }

    void received_lines_reach_the_inbox()
    {
        TransportLink link;
        auto probe = std::make_shared<Probe>();
        link.open(transport_for(probe));
        QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        probe->receive(u"v1|one"_s);
        probe->receive(u"hb1|B|0|00000000"_s);
        // The inbox holds received lines in arrival order and keeps heartbeat lines beside event
        // lines.
        QCOMPARE(link.inbox().take_up_to(10), (QStringList{u"v1|one"_s, u"hb1|B|0|00000000"_s}));
    }

    // close() while a start blocks returns at once; the link's destructor waits for that start
    // to return and the transport to be destroyed, whether stop() ends the start or not.
    void close_during_a_blocked_start_data()
    {
        QTest::addColumn<bool>("honours_stop");
        QTest::newRow("stop ends the start") << true;
        QTest::newRow("start ignores stop") << false;
    }

    void close_during_a_blocked_start()
    {
        QFETCH(bool, honours_stop);
        auto probe = std::make_shared<Probe>(Probe::Start::hold);
        probe->honours_stop = honours_stop;
        // The thread and the guard that joins it are declared before the link's block, so the
        // link's destructor runs first and the join also happens when a QVERIFY returns early.
        std::thread releaser;
        const auto join = qScopeGuard([&releaser] {
            if (releaser.joinable())
                releaser.join();
        });
        {
            TransportLink link;
            StateLog log(link);
            link.open(transport_for(probe));
            QVERIFY(probe->wait_entered());
            QElapsedTimer timer;
            timer.start();
            link.close();
            // close() must return within PROMPT_MS even though the start is still blocked inside
            // the probe.
            QVERIFY2(timer.elapsed() < PROMPT_MS, qPrintable(u"%1 ms"_s.arg(timer.elapsed())));
            QCOMPARE(link.state(), SyncState::off);
            // close() asks the transport to stop at once, before the start has returned.
            QVERIFY(probe->is(probe->stopped));
            if (!honours_stop) {
                // A start that ignores stop is still running after close() has returned.
                QVERIFY(!probe->is(probe->returned));
                // The release comes 200 ms later from another thread, while the link's destructor
                // is waiting for this start.
                releaser = std::thread([probe] {
                    std::this_thread::sleep_for(200ms);
                    probe->release();
                });
            }
            // The short wait lets any queued report arrive; the log must still end with off and
            // hold no failed or up entry.
            QTest::qWait(20);
            QCOMPARE(log.entries, (QStringList{u"connecting"_s, u"off"_s}));
        }
        // The destructor has returned: the start it waited for is over, its transport gone.
        QVERIFY(probe->is(probe->returned));
        QVERIFY(probe->is(probe->destroyed));
    }

    // A retired transport's start that ends later, succeeding or failing, never reaches the link.
    void results_of_a_retired_start_are_ignored_data()
    {
        QTest::addColumn<bool>("close_first");
        QTest::addColumn<bool>("late_success");
        QTest::addColumn<bool>("next_comes_up");
        // Three flags give eight rows: how the old start is retired, how it ends later, and
        // whether the new start is up at that time.
        for (const bool close_first : {true, false})
            for (const bool late_success : {true, false})
                for (const bool next_comes_up : {true, false})
                    QTest::addRow("%s, old start %s, new one %s",
                                  close_first ? "closed then opened" : "opened over it",
                                  late_success ? "succeeds" : "fails",
                                  next_comes_up ? "up" : "connecting")
                        << close_first << late_success << next_comes_up;
    }

    void results_of_a_retired_start_are_ignored()
    {
        QFETCH(bool, close_first);
        QFETCH(bool, late_success);
        QFETCH(bool, next_comes_up);
        TransportLink link;
        auto old_probe = std::make_shared<Probe>(Probe::Start::hold);
        // The old start then stays blocked through close() or the next open() until the test
        // releases it.
        old_probe->honours_stop = false;
        link.open(transport_for(old_probe));
        QVERIFY(old_probe->wait_entered());
        // A line kept for the old start, which must never reach either transport.
        link.send(u"v1|for the old one"_s);
        if (close_first)
            link.close();
        auto next =
            std::make_shared<Probe>(next_comes_up ? Probe::Start::succeed : Probe::Start::hold);
        link.open(transport_for(next));
        QVERIFY(next->wait_entered());
        const SyncState expected = next_comes_up ? SyncState::up : SyncState::connecting;
        if (next_comes_up)
            QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        // Created only now, so the log records only what the old start's late outcome might cause;
        // it has to stay empty.
        StateLog log(link);

        // The old start ends now, succeeding or failing as the row says.
        old_probe->release(late_success, u"late failure"_s);
        QVERIFY(old_probe->wait_destroyed());
        QTest::qWait(50); // a report, had one been posted, would arrive now
        QCOMPARE(log.entries, QStringList());
        QCOMPARE(link.state(), expected);
        QCOMPARE(link.reason(), QString());

        // If the new start is still connecting, this line is kept and goes out once it comes up;
        // either way only the new transport receives it.
        link.send(u"v1|for the new one"_s);
        if (!next_comes_up) {
            QCOMPARE(next->sent_lines(), QStringList());
            next->release();
            QTRY_COMPARE_WITH_TIMEOUT(link.state(), SyncState::up, DEADLINE_MS);
        }
        QCOMPARE(next->sent_lines(), QStringList{u"v1|for the new one"_s});
        QCOMPARE(old_probe->sent_lines(), QStringList());
    }

    // Open a UDP transport on a loopback port that another socket floods, then close and destroy,
    // at every stage of the start: nothing crashes, hangs or races.
    void teardown_under_a_flood()
    {
        const quint16 port = free_udp_port();
        QVERIFY(port != 0);
        std::atomic<bool> flooding{true};
        std::atomic<qint64> flooded{0};
        // The flood thread writes 20 datagrams, then sleeps 200 µs, for as long as flooding is
        // true; flooded counts only writes that succeeded.
        std::thread flood([&] {
            // Broadcast, so the transports still shutting down hear it too, not only the newest.
            QUdpSocket socket;
            const QHostAddress to(LOOPBACK_BROADCAST);
            const QByteArray datagram = "v1|F|1|1700000000|5|Info|08:00||1|\n";
            while (flooding.load()) {
                for (int i = 0; i < 20; ++i)
                    if (socket.writeDatagram(datagram, to, port) > 0)
                        flooded.fetch_add(1);
                std::this_thread::sleep_for(200us);
            }
        });
        // The guard stops and joins the flood on every way out, including a QVERIFY that returns
        // early.
        const auto stop_flood = qScopeGuard([&] {
            flooding = false;
            flood.join();
        });

        int came_up = 0;
        qsizetype heard = 0;
        // 200 rounds; i % 4 picks one of four teardown points, so each runs 50 times.
        for (int i = 0; i < 200; ++i) {
            auto link = std::make_unique<TransportLink>();
            link->open(
                std::make_unique<UDPBroadcastTransport>(QString::number(port), LOOPBACK_BROADCAST));
            switch (i % 4) {
            case 0: // destroyed while starting
                break;
            case 1: // closed while starting, then destroyed
                link->close();
                break;
            case 2: // up, a line out, then destroyed
            case 3: // up, then closed and opened again, then destroyed
                // Rounds 2 and 3 wait for the start and must end up up.
                QVERIFY(wait_started(*link));
                QCOMPARE(link->state(), SyncState::up);
                ++came_up;
                link->send(u"v1|S|1|1700000000|5|Info|08:00||1|"_s);
                // The inbox size is only sampled for the closing log line.
                heard += link->inbox().size();
                if (i % 4 == 3) {
                    link->close();
                    // The second transport binds the same port again and is then destroyed while
                    // it is starting.
                    link->open(std::make_unique<UDPBroadcastTransport>(QString::number(port),
                                                                       LOOPBACK_BROADCAST));
                }
                break;
            }
            // Destroys the link with its transport at whatever stage this round reached.
            link.reset();
        }
        // 100 is the 50 rounds of case 2 plus the 50 of case 3; no other case waits for up.
        QCOMPARE(came_up, 100);
        // A positive count shows that datagrams were really arriving during the teardowns.
        QVERIFY(flooded.load() > 0);
        qInfo("flood: %lld datagrams sent, %lld lines waiting in inboxes when sampled",
              qint64(flooded.load()), qint64(heard));
    }
};

QTEST_GUILESS_MAIN(TestTransportLink)
#include "test_transport_link.moc"
