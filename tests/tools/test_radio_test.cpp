// The radio test: its printed lines, its pings, listen-only, failed and interrupted connects,
// and the real program against a TCP port where no radio answers.
#include "event_line.h"
#include "fake_radio.h"
#include "mesh_test_values.h"
#include "radio_test.h"

#include <QProcess>
#include <QTcpServer>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// The fixed start time for ManualClock. Pings carry the clock's time in seconds, as the expected
// lines below show.
const QDateTime T0 = QDateTime::fromSecsSinceEpoch(1700000000);

// A TCP port on loopback that nobody listens on (it was free a moment ago).
quint16 closed_port()
{
    QTcpServer server;
    // Port 0 lets the system pick a free port. Returning 0 signals failure, and callers QVERIFY
    // it.
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    // After close nothing listens on the port, but another process could take it before the test
    // connects.
    server.close();
    return port;
}

QString sync_program()
{
    return qEnvironmentVariable("VANTOREL_BIN") + u"/vantorel-sync"_s;
}

} // namespace

class TestRadioTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ping_line_is_an_event_line();
    void pings_every_five_seconds_until_interrupted();
    void receptions_printed();
    void listen_only_sends_nothing();
    void connect_failure_data();
    void connect_failure();
    void interrupted_while_connecting();
    void port_printed_as_given();

    void program_without_radio_data();
    void program_without_radio();
    void program_interrupted_while_connecting();
};

void TestRadioTest::ping_line_is_an_event_line()
{
    // Only the ping number and the time fill the ping's fields; everything else is fixed.
    QCOMPARE(radio_test_ping(7, 1700000000), u"v1|RADIOTEST|7|1700000000|0|ping|||0|"_s);
    const ParseResult parsed = parse(radio_test_ping(1, 1700000123));
    // The ping must parse as a MeshEvent, not as an error or another kind of line.
    QVERIFY(std::holds_alternative<MeshEvent>(parsed));
    QCOMPARE(std::get<MeshEvent>(parsed),
             (MeshEvent{u"RADIOTEST"_s, 1, 1700000123, u"0"_s, u"ping"_s, {}, {}, {}, false}));
}

void TestRadioTest::pings_every_five_seconds_until_interrupted()
{
    FakeRadio radio;
    CapturedConsole out;
    ManualClock clock(T0);
    ScriptedRun run;
    // Each of two steps advances the clock by 5 s; the third wait is the interruption.
    run.rounds = 2;
    run.step = [&](int) { clock.advance_seconds(5); };
    const int status = run_radio_test(
        {u"/dev/ttyACM0"_s, 2, false}, [&]() -> Transport& { return radio; }, out.console(),
        run.hooks(), clock);
    QCOMPARE(status, 0);
    // Three pings: one right after connecting and one after each of the two steps.
    QCOMPARE(out.lines(),
             (QStringList{u"Connecting to radio on /dev/ttyACM0 (channel 2) ..."_s,
                          u"Connected. Listening; sending a ping every 5s. Ctrl-C to stop."_s,
                          u"  -> SENT ping #1"_s, u"  -> SENT ping #2"_s, u"  -> SENT ping #3"_s,
                          u"stopped."_s}));
    // The ping times follow the clock: 1700000000, then +5, then +10.
    QCOMPARE(radio.sent(), (QStringList{u"v1|RADIOTEST|1|1700000000|0|ping|||0|"_s,
                                        u"v1|RADIOTEST|2|1700000005|0|ping|||0|"_s,
                                        u"v1|RADIOTEST|3|1700000010|0|ping|||0|"_s}));
    // Three waits of 5000 ms, the last of them interrupted.
    QCOMPARE(run.waits, (std::vector<std::chrono::milliseconds>(3, 5000ms)));
    QVERIFY(radio.stopped());
}

void TestRadioTest::receptions_printed()
{
    FakeRadio radio;
    CapturedConsole out;
    ManualClock clock(T0);
    ScriptedRun run;
    run.rounds = 1;
    run.step = [&](int) {
        // Received lines are printed as they come, whether or not they are event lines.
        radio.hear(u"v1|B|4|1700000001|12|Aid 2|||1|"_s);
        radio.hear(u"hb1|B|9|ab12"_s);
    };
    run_radio_test(
        {u"COM3"_s, 0, true}, [&]() -> Transport& { return radio; }, out.console(), run.hooks(),
        clock);
    QCOMPARE(out.lines(),
             (QStringList{u"Connecting to radio on COM3 (channel 0) [listen-only] ..."_s,
                          u"Connected. LISTEN-ONLY (no pings). Ctrl-C to stop."_s,
                          u"  <- RECV: v1|B|4|1700000001|12|Aid 2|||1|"_s,
                          u"  <- RECV: hb1|B|9|ab12"_s, u"stopped."_s}));
}

void TestRadioTest::listen_only_sends_nothing()
{
    FakeRadio radio;
    CapturedConsole out;
    ManualClock clock(T0);
    ScriptedRun run;
    // Four rounds plus the interruption give five waits. Listen-only waits 1000 ms, not the 5000
    // ms ping interval.
    run.rounds = 4;
    QCOMPARE(run_radio_test(
                 {u"COM3"_s, 1, true}, [&]() -> Transport& { return radio; }, out.console(),
                 run.hooks(), clock),
             0);
    QCOMPARE(radio.sent(), QStringList());
    QCOMPARE(run.waits, (std::vector<std::chrono::milliseconds>(5, 1000ms)));
    QCOMPARE(out.lines().last(), u"stopped."_s);
    QVERIFY(radio.stopped());
}

void TestRadioTest::connect_failure_data()
{
    QTest::addColumn<bool>("listen_only");
    QTest::addColumn<bool>("factory_throws");
    QTest::newRow("pings, start fails") << false << false;
    QTest::newRow("listen-only, start fails") << true << false;
    QTest::newRow("transport cannot be built") << false << true;
}

void TestRadioTest::connect_failure()
{
    QFETCH(bool, listen_only);
    QFETCH(bool, factory_throws);
    FakeRadio radio(FakeRadio::Start::fails, u"radio did not respond to connect"_s);
    CapturedConsole out;
    ManualClock clock(T0);
    ScriptedRun run;
    run.rounds = 3;
    // Throwing here stands for a transport that cannot be built; otherwise the radio is returned
    // and its start fails.
    const RadioFactory make = [&]() -> Transport& {
        if (factory_throws)
            throw Failure(u"radio did not respond to connect"_s);
        return radio;
    };
    QCOMPARE(run_radio_test({u"COM4"_s, 0, listen_only}, make, out.console(), run.hooks(), clock),
             1);
    // Only the connecting line and the failure line are printed.
    QCOMPARE(out.lines().size(), 2);
    QCOMPARE(out.lines().last(), u"CONNECT FAILED: radio did not respond to connect"_s);
    QCOMPARE(radio.sent(), QStringList());
    // No wait at all, so the run ends without a single round.
    QVERIFY(run.waits.empty());
}

// Ctrl-C during a long connect stops the radio (which ends its start) instead of waiting it out.
void TestRadioTest::interrupted_while_connecting()
{
    FakeRadio radio(FakeRadio::Start::blocks_until_stopped);
    CapturedConsole out;
    ManualClock clock(T0);
    ScriptedRun run;
    run.interrupt_at_once = true;
    QCOMPARE(run_radio_test(
                 {u"COM4"_s, 0, false}, [&]() -> Transport& { return radio; }, out.console(),
                 run.hooks(), clock),
             0);
    // No "Connected" line, because start never returned normally.
    QCOMPARE(out.lines(),
             (QStringList{u"Connecting to radio on COM4 (channel 0) ..."_s, u"stopped."_s}));
    // start ran once; the stop ended it and it was not tried again.
    QCOMPARE(radio.starts(), 1);
    QVERIFY(radio.stopped());
    QCOMPARE(radio.sent(), QStringList());
}

void TestRadioTest::port_printed_as_given()
{
    // The port and the failure text contain %1 and %2, and the output must keep them literally,
    // with no placeholder substitution.
    FakeRadio radio(FakeRadio::Start::fails, u"no %1 here"_s);
    CapturedConsole out;
    ManualClock clock(T0);
    ScriptedRun run;
    run_radio_test(
        {u"tcp:host%2%1:5000"_s, 3, true}, [&]() -> Transport& { return radio; }, out.console(),
        run.hooks(), clock);
    QCOMPARE(
        out.lines(),
        (QStringList{u"Connecting to radio on tcp:host%2%1:5000 (channel 3) [listen-only] ..."_s,
                     u"CONNECT FAILED: no %1 here"_s}));
}

void TestRadioTest::program_without_radio_data()
{
    QTest::addColumn<bool>("bridge");
    QTest::newRow("radio test") << false;
    QTest::newRow("bridge") << true;
}

// Five connect attempts two seconds apart, then the failure line; nothing reaches the bus.
void TestRadioTest::program_without_radio()
{
    QFETCH(bool, bridge);
    const quint16 port = closed_port();
    QVERIFY(port != 0);
    const QString radio = u"tcp:127.0.0.1:%1"_s.arg(port);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bus = dir.filePath(u"bus.log"_s);
    QProcess p;
    // Bridge mode also takes the bus path; radio-test mode takes only the port and channel.
    p.start(sync_program(), bridge ? QStringList{u"--bridge"_s, radio, u"1"_s, bus}
                                   : QStringList{u"--radio"_s, radio, u"1"_s});
    // 90 s covers all the connect attempts before the program gives up on its own.
    QVERIFY2(p.waitForFinished(90000), "the program did not end");
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 1);
    if (bridge) {
        QCOMPARE(out,
                 u"Bridge connecting radio on %1 (channel 1)\n  bus: %2\n"
                 "BRIDGE CONNECT FAILED: radio did not respond to connect\n"_s.arg(radio, bus));
        // The bridge created the empty bus before trying the radio, and nothing was appended to
        // it.
        QVERIFY(QFileInfo(bus).exists());
        QCOMPARE(QFileInfo(bus).size(), qint64(0));
    } else {
        QCOMPARE(out, u"Connecting to radio on %1 (channel 1) ...\n"
                      "CONNECT FAILED: radio did not respond to connect\n"_s.arg(radio));
    }
}

// The real Ctrl-C: SIGINT while the radio is still trying to connect.
void TestRadioTest::program_interrupted_while_connecting()
{
#ifndef Q_OS_UNIX
    QSKIP("sends SIGINT");
#else
    const quint16 port = closed_port();
    QVERIFY(port != 0);
    const QString radio = u"tcp:127.0.0.1:%1"_s.arg(port);
    QProcess p;
    p.start(sync_program(), {u"--radio"_s, radio, u"0"_s});
    QVERIFY(p.waitForStarted());
    QByteArray out;
    // SIGINT is sent only after the connecting line appears, so it lands while connect attempts
    // are still running.
    QVERIFY(QTest::qWaitFor(
        [&] { return (out += p.readAllStandardOutput()).contains("Connecting to radio"); }, 20000));
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY2(p.waitForFinished(20000), "the program did not end");
    // Output printed between the last read and the exit is collected here.
    out += p.readAllStandardOutput();
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Interrupting a connect prints only "stopped." after the connecting line and exits with 0.
    QCOMPARE(QString::fromUtf8(out),
             u"Connecting to radio on %1 (channel 0) ...\nstopped.\n"_s.arg(radio));
#endif
}

QTEST_GUILESS_MAIN(TestRadioTest)
#include "test_radio_test.moc"
