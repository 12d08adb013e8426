// The radio bridge: which bus lines go out over the radio, which radio lines reach the bus, echo
// avoidance both ways, failures on either side, and the printed run.
#include "debug_log.h"
#include "fake_radio.h"
#include "radio_bridge.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

#ifdef Q_OS_UNIX
#include <csignal>
#endif

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Two different event lines: tests use WINDOW_LINE as a line the station window writes to the bus
// and PEER_LINE as a line heard from another radio, so the two directions can be told apart.
const QString WINDOW_LINE = u"v1|Aid1|1700000001|1700000001|12|Aid 1|8:01 AM||1|"_s;
const QString PEER_LINE = u"v1|Aid2|1700000002|1700000002|40|Aid 2|8:02 AM||1|"_s;

// Appends bytes as another writer (the station window) would.
void append(const QString& path, const QByteArray& bytes)
{
    // append_whole_line returns an empty text on success and an error message otherwise. A failure
    // is recorded through qFail at this helper's line, and the calling test keeps running after
    // this returns.
    const QString error = append_whole_line(path, bytes);
    if (!error.isEmpty())
        QTest::qFail(qPrintable(error), __FILE__, __LINE__);
}

QString program(const QString& name)
{
    // Programs are looked up in the folder named by the VANTOREL_BIN environment variable.
    return qEnvironmentVariable("VANTOREL_BIN") + u'/' + name;
}

// A program of ours, its output gathered as it comes.
struct Child {
    QProcess process;
    QString out;

    void start(const QString& name, const QStringList& args)
    {
        // The child's stderr passes straight through to the test's own stderr, so only stdout is
        // collected into out.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(program(name), args);
    }
    bool wait_for_output(const QString& text, int deadline_ms)
    {
        // qWaitFor keeps processing events and re-reading stdout until the text appears anywhere
        // in everything gathered so far, or until the deadline in milliseconds passes.
        return QTest::qWaitFor([&] { return gather().contains(text); }, deadline_ms);
    }
    const QString& gather()
    {
        // Output is appended and never replaced. Text split across two reads still matches, and
        // out keeps the whole history for failure messages.
        out += QString::fromUtf8(process.readAllStandardOutput());
        return out;
    }
    // The texts after `prefix` on the lines that start with it.
    QStringList after(const QString& prefix)
    {
        QStringList found;
        // The last piece after the final '\n' may be a line still being written. Here it is only
        // used after the child has exited.
        for (const QString& line : gather().split(u'\n')) {
            if (line.startsWith(prefix))
                found.append(line.mid(prefix.size()));
        }
        return found;
    }
};

QByteArray bus_bytes(const QString& path)
{
    QFile f(path);
    // A missing file reads as this marker instead of empty bytes, so a test that expects an empty
    // bus fails rather than passes.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// A bridge on a bus file in a fresh folder, with a working fake radio.
struct Fixture {
    QTemporaryDir dir;
    // Members are built in declaration order: dir before bus, and bus and out before bridge. The
    // bridge therefore gets a real path and a live console.
    QString bus = dir.filePath(u"bus.log"_s);
    CapturedConsole out;
    FakeRadio radio;
    RadioBridge bridge{bus, out.console()};

    Fixture()
    {
        // Hearing on the fake radio calls the bridge's receive path directly on the calling
        // thread, standing in for the radio thread.
        radio.on_receive = [this](const QString& line) { bridge.on_radio_rx(line); };
    }
    // One main-loop round: the bridge reads bus bytes it has not read yet and sends complete lines
    // through this radio.
    void round() { bridge.poll_bus(radio); }
};

} // namespace

class TestRadioBridge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_before_start_never_sent();
    void bus_file_created_when_missing();
    void bus_in_missing_folder_fails();
    void bus_lines_sent_data();
    void bus_lines_sent();
    void radio_line_heard_twice_appended_twice_sent_never();
    void window_line_sent_once_relayed_copies_not_again();
    void blank_radio_lines_ignored();
    void radio_line_with_line_break_never_sent();
    void failed_append_takes_the_count_back();
    void unreadable_bus_prints_and_next_round_goes_on();
    void emptied_bus_read_from_its_start();
    void refused_send_prints_and_later_lines_still_go();
    void radio_lines_during_rounds_never_sent();

    void run_prints_both_directions();
    void run_connect_failure_data();
    void run_connect_failure();
    void run_interrupted_while_connecting();
    void run_bus_cannot_be_created();

    void bridge_between_simulated_radios();
};

void TestRadioBridge::lines_before_start_never_sent()
{
    Fixture f;
    QVERIFY(f.dir.isValid());
    append(f.bus, (WINDOW_LINE + u"\n"_s + PEER_LINE + u"\n"_s).toUtf8());
    // The size is taken before open_bus. The bridge's read position must land exactly there, so
    // lines already on the bus are treated as history and never sent.
    const qint64 size = QFileInfo(f.bus).size();
    f.bridge.open_bus();
    QCOMPARE(f.bridge.read_position(), size);
    f.round();
    QCOMPARE(f.radio.sent(), QStringList());

    append(f.bus, "hb1|Aid1|5|abcd\n");
    f.round();
    // The second round has no new bytes and checks that the line is not sent a second time.
    f.round();
    QCOMPARE(f.radio.sent(), QStringList{u"hb1|Aid1|5|abcd"_s});
    QCOMPARE(f.out.lines(), QStringList{u"  bus -> radio: hb1|Aid1|5|abcd"_s});
}

void TestRadioBridge::bus_file_created_when_missing()
{
    Fixture f;
    QVERIFY(!QFile::exists(f.bus));
    f.bridge.open_bus();
    QVERIFY(QFile::exists(f.bus));
    QCOMPARE(QFileInfo(f.bus).size(), qint64(0));
#ifdef Q_OS_UNIX
    // On Unix the bus file the bridge creates grants no write permission to group or others.
    QCOMPARE(QFileInfo(f.bus).permissions() & (QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
#endif
    append(f.bus, (WINDOW_LINE + u"\n"_s).toUtf8());
    f.round();
    QCOMPARE(f.radio.sent(), QStringList{WINDOW_LINE});
}

void TestRadioBridge::bus_in_missing_folder_fails()
{
    QTemporaryDir dir;
    CapturedConsole out;
    RadioBridge bridge(dir.filePath(u"gone/bus.log"_s), out.console());
    // open_bus throws Failure instead of creating the missing parent folder.
    QVERIFY_THROWS_EXCEPTION(Failure, bridge.open_bus());
}

void TestRadioBridge::bus_lines_sent_data()
{
    // Each row lists byte chunks, each appended before one round, and the lines the radio must
    // have received, in order.
    QTest::addColumn<QList<QByteArray>>("appends");
    QTest::addColumn<QStringList>("sent");
    QTest::newRow("empty and blank lines skipped")
        << QList<QByteArray>{"\n   \n\t\n" + WINDOW_LINE.toUtf8() + "\n\n"}
        << QStringList{WINDOW_LINE};
    QTest::newRow("blanks around a line trimmed")
        << QList<QByteArray>{"  " + WINDOW_LINE.toUtf8() + " \t\n"} << QStringList{WINDOW_LINE};
    // "\r\n" is one line end and a lone '\r' also ends a line, so this chunk yields three lines.
    QTest::newRow("CR LF and lone CR end lines")
        << QList<QByteArray>{WINDOW_LINE.toUtf8() + "\r\n" + PEER_LINE.toUtf8() + "\rhb1|x|1|y\n"}
        << QStringList{WINDOW_LINE, PEER_LINE, u"hb1|x|1|y"_s};
    QTest::newRow("three lines in one round keep their order")
        << QList<QByteArray>{"chat1|a\n", "hb1|b\n", "v1|c\n"}
        << QStringList{u"chat1|a"_s, u"hb1|b"_s, u"v1|c"_s};
    // The first chunk has no line end. The bridge holds it until the next chunk completes the
    // line, then sends it once.
    QTest::newRow("unfinished line waits for its end")
        << QList<QByteArray>{"hb1|Aid1|", "5|abcd\n"} << QStringList{u"hb1|Aid1|5|abcd"_s};
    // The bus bytes are the UTF-8 form of the expected string, so decoding must be UTF-8.
    QTest::newRow("letters outside ASCII")
        << QList<QByteArray>{"chat1|Z\xc3\xbcrich|\xe2\x9c\x93\n"}
        << QStringList{u"chat1|Z\u00fcrich|\u2713"_s};
}

// Each append is followed by one round.
void TestRadioBridge::bus_lines_sent()
{
    QFETCH(QList<QByteArray>, appends);
    QFETCH(QStringList, sent);
    Fixture f;
    f.bridge.open_bus();
    for (const QByteArray& bytes : appends) {
        append(f.bus, bytes);
        f.round();
    }
    // An extra round with nothing new shows that no line is sent late or twice.
    f.round();
    QCOMPARE(f.radio.sent(), sent);
}

void TestRadioBridge::radio_line_heard_twice_appended_twice_sent_never()
{
    Fixture f;
    f.bridge.open_bus();
    f.radio.hear(PEER_LINE);
    // The second hearing carries surrounding blanks and a line break; it is trimmed, so the bus
    // ends up with two identical lines.
    f.radio.hear(u"  "_s + PEER_LINE + u"\n"_s);
    QCOMPARE(bus_bytes(f.bus), (PEER_LINE + u"\n"_s + PEER_LINE + u"\n"_s).toUtf8());
    // unread_from_radio counts the copies of a line the bridge appended but has not read back yet;
    // here it is two.
    QCOMPARE(f.bridge.unread_from_radio(PEER_LINE), 2);
    // Reading each copy back uses up one count instead of sending the line, so the round sends
    // nothing and leaves the count at zero.
    f.round();
    QCOMPARE(f.radio.sent(), QStringList());
    QCOMPARE(f.bridge.unread_from_radio(PEER_LINE), 0);
    QCOMPARE(f.out.lines(),
             (QStringList{u"  radio -> bus: "_s + PEER_LINE, u"  radio -> bus: "_s + PEER_LINE}));

    // Counts are used up: the same line written by the window later is its own and goes out.
    append(f.bus, (PEER_LINE + u"\n"_s).toUtf8());
    // With its counts used up, the same text written by the window is sent like any other bus
    // line.
    f.round();
    QCOMPARE(f.radio.sent(), QStringList{PEER_LINE});
}

void TestRadioBridge::window_line_sent_once_relayed_copies_not_again()
{
    Fixture f;
    f.bridge.open_bus();
    append(f.bus, (WINDOW_LINE + u"\n"_s).toUtf8());
    f.round();
    QCOMPARE(f.radio.sent(), QStringList{WINDOW_LINE});

    // Two repeaters relay it back; one copy arrives before the round, one during the next.
    f.radio.hear(WINDOW_LINE);
    // The first relayed copy is appended and then read back in this round without being sent.
    f.round();
    f.radio.hear(WINDOW_LINE);
    // The second copy is heard between rounds and read back by this round or the next.
    f.round();
    f.round();
    QCOMPARE(f.radio.sent(), QStringList{WINDOW_LINE});
    // The bus holds three copies: the window's own and the two relayed ones. Only the window's
    // copy went out.
    QCOMPARE(bus_bytes(f.bus), (WINDOW_LINE + u"\n"_s).repeated(3).toUtf8());
}

void TestRadioBridge::blank_radio_lines_ignored()
{
    Fixture f;
    f.bridge.open_bus();
    // Empty and whitespace-only texts are dropped before they touch the bus or the console.
    f.radio.hear(QString());
    f.radio.hear(u" \t "_s);
    QCOMPARE(bus_bytes(f.bus), QByteArray());
    QCOMPARE(f.out.lines(), QStringList());
}

// A radio message is one text, but a line break inside it makes two bus lines; neither may go
// back out.
void TestRadioBridge::radio_line_with_line_break_never_sent()
{
    Fixture f;
    f.bridge.open_bus();
    // One received text containing '\n' and '\r' becomes three bus lines, each counted on its own.
    // All three are read back without being sent.
    f.radio.hear(PEER_LINE + u"\n"_s + WINDOW_LINE + u"\r"_s + u"hb1|x|1|y"_s);
    f.round();
    QCOMPARE(f.radio.sent(), QStringList());
    QCOMPARE(f.bridge.unread_from_radio(WINDOW_LINE), 0);
}

// With the folder gone the append fails: the line is reported, and its count does not make
// the bridge skip the same line when the window writes it later.
void TestRadioBridge::failed_append_takes_the_count_back()
{
    // This test does not use Fixture, because it needs the bus in a subfolder it can delete.
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"race"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString bus = folder + u"/bus.log"_s;
    CapturedConsole out;
    FakeRadio radio;
    RadioBridge bridge(bus, out.console());
    radio.on_receive = [&](const QString& line) { bridge.on_radio_rx(line); };
    bridge.open_bus();
    // Removing the folder after open_bus makes the bridge's next append fail.
    QVERIFY(QDir(folder).removeRecursively());

    radio.hear(PEER_LINE);
    // The count added for the failed append is taken back, so it is zero.
    QCOMPARE(bridge.unread_from_radio(PEER_LINE), 0);
    QCOMPARE(out.lines().size(), 1);
    QVERIFY2(out.lines().first().startsWith(u"  radio -> bus FAILED: "_s),
             qPrintable(out.lines().first()));
    // The failure line names the error and ends with the line that could not be appended.
    QVERIFY(out.lines().first().endsWith(u": "_s + PEER_LINE));

    QVERIFY(QDir().mkpath(folder));
    append(bus, (PEER_LINE + u"\n"_s).toUtf8());
    bridge.poll_bus(radio);
    // With no stale count left, the window's identical line goes out.
    QCOMPARE(radio.sent(), QStringList{PEER_LINE});
}

// A missing bus file prints the loop error each round; once a window writes it again, the
// bridge reads the new file from its start.
void TestRadioBridge::unreadable_bus_prints_and_next_round_goes_on()
{
    Fixture f;
    append(f.bus, "hb1|old|1|x\nhb1|old|2|x\n");
    f.bridge.open_bus();
    // The two old lines are already behind the read position when the file is removed.
    QVERIFY(QFile::remove(f.bus));
    f.round();
    f.round();
    const QStringList errors = f.out.lines();
    // Each round that cannot open the bus prints one loop error, so two rounds give two lines.
    QCOMPARE(errors.size(), 2);
    for (const QString& line : errors)
        QVERIFY2(line.startsWith(u"  bridge loop error: Cannot open bus file "_s),
                 qPrintable(line));
    QCOMPARE(f.radio.sent(), QStringList());

    append(f.bus, (WINDOW_LINE + u"\n"_s).toUtf8());
    f.round();
    // The recreated file is shorter than the old read position. It is read from its start, so
    // WINDOW_LINE is not skipped.
    QCOMPARE(f.radio.sent(), QStringList{WINDOW_LINE});
}

void TestRadioBridge::emptied_bus_read_from_its_start()
{
    Fixture f;
    append(f.bus, "hb1|old|1|x\nhb1|old|2|x\n");
    f.bridge.open_bus();
    QFile file(f.bus);
    // Truncating in place keeps the same file with zero size. The next round has to go back to the
    // start for the later append to be seen.
    QVERIFY(file.resize(0));
    f.round();
    append(f.bus, (WINDOW_LINE + u"\n"_s).toUtf8());
    f.round();
    QCOMPARE(f.radio.sent(), QStringList{WINDOW_LINE});
    QCOMPARE(f.out.lines(), QStringList{u"  bus -> radio: "_s + WINDOW_LINE});
}

void TestRadioBridge::refused_send_prints_and_later_lines_still_go()
{
    Fixture f;
    f.bridge.open_bus();
    // refuse makes send throw Failure for exactly this text.
    f.radio.refuse(PEER_LINE);
    append(f.bus, (PEER_LINE + u"\n"_s + WINDOW_LINE + u"\n"_s).toUtf8());
    f.round();
    QCOMPARE(f.radio.sent(), QStringList{WINDOW_LINE});
    // The refused line is reported as a loop error, and the same round goes on to send the next
    // line.
    QCOMPARE(f.out.lines(), (QStringList{u"  bridge loop error: radio refused the line"_s,
                                         u"  bus -> radio: "_s + WINDOW_LINE}));
}

// The radio thread appends while the main loop reads: every radio line is counted before it
// can be read back, so none goes out, and the window's lines go out once each.
void TestRadioBridge::radio_lines_during_rounds_never_sent()
{
    Fixture f;
    f.bridge.open_bus();
    // 400 hearings over 50 distinct texts, so each text is heard 8 times.
    constexpr int HEARD = 400;
    std::atomic<bool> done{false};
    std::thread radio_thread([&] {
        for (int i = 0; i < HEARD; ++i)
            f.radio.hear(u"hb1|peer|%1|x"_s.arg(i % 50)); // each text heard 8 times
        done = true;
    });
    QStringList window;
    // The loop appends one window line in each of its first 20 rounds. It keeps polling until the
    // radio thread is done, and runs at least 20 rounds.
    for (int i = 0; !done || i < 20; ++i) {
        if (i < 20) {
            window.append(u"hb1|window|%1|y"_s.arg(i));
            append(f.bus, (window.last() + u"\n"_s).toUtf8());
        }
        f.round();
    }
    radio_thread.join();
    // A last round after join reads back any radio copies the loop did not reach.
    f.round();
    // Only the window's lines were sent, once each and in order.
    QCOMPARE(f.radio.sent(), window);
    // Every append reached the bus: 400 from the radio plus 20 from the window.
    QCOMPARE(bus_bytes(f.bus).count('\n'), HEARD + 20);
}

void TestRadioBridge::run_prints_both_directions()
{
    QTemporaryDir dir;
    const QString bus = dir.filePath(u"bus.log"_s);
    // Already on the bus before the run, so it counts as history and is never sent.
    append(bus, "hb1|before|1|x\n");
    FakeRadio radio;
    CapturedConsole out;
    ScriptedRun run;
    // Waits 1 to 3 run the steps; wait 4 is the interruption.
    run.rounds = 3;
    run.step = [&](int n) {
        if (n == 1)
            append(bus, (WINDOW_LINE + u"\n"_s).toUtf8());
        if (n == 2)
            radio.hear(PEER_LINE);
        if (n == 3)
            radio.hear(WINDOW_LINE); // relayed back
    };
    // The settings are port, channel and bus path. The factory hands out the fake radio, and the
    // hooks replace the real waits and Ctrl-C.
    const int status = run_radio_bridge(
        {u"COM7"_s, 3, bus}, [&]() -> Transport& { return radio; }, out.console(), run.hooks());
    QCOMPARE(status, 0);
    QCOMPARE(
        out.lines(),
        (QStringList{u"Bridge connecting radio on COM7 (channel 3)"_s, u"  bus: "_s + bus,
                     u"Bridge up. App should use Bridge mode on the same bus.  Ctrl-C to stop."_s,
                     u"  bus -> radio: "_s + WINDOW_LINE, u"  radio -> bus: "_s + PEER_LINE,
                     u"  radio -> bus: "_s + WINDOW_LINE, u"bridge stopped."_s}));
    // The relayed WINDOW_LINE from step 3 is appended to the bus but not sent again.
    QCOMPARE(radio.sent(), QStringList{WINDOW_LINE});
    // Four waits of 200 ms each: three steps plus the one that ends the run.
    QCOMPARE(run.waits, (std::vector<std::chrono::milliseconds>(4, 200ms)));
    QVERIFY(radio.stopped());
}

void TestRadioBridge::run_connect_failure_data()
{
    QTest::addColumn<bool>("factory_throws");
    // false: the radio is built but its start throws. true: the factory throws before any
    // transport exists. Both must print the same failure.
    QTest::newRow("start fails") << false;
    QTest::newRow("transport cannot be built") << true;
}

void TestRadioBridge::run_connect_failure()
{
    QFETCH(bool, factory_throws);
    QTemporaryDir dir;
    const QString bus = dir.filePath(u"bus.log"_s);
    FakeRadio radio(FakeRadio::Start::fails, u"radio did not respond to connect"_s);
    CapturedConsole out;
    ScriptedRun run;
    run.rounds = 2;
    // The step would append a line if a round ever ran; the empty waits below show that none did.
    run.step = [&](int) { append(bus, (WINDOW_LINE + u"\n"_s).toUtf8()); };
    const RadioFactory make = [&]() -> Transport& {
        if (factory_throws)
            throw Failure(u"radio did not respond to connect"_s);
        return radio;
    };
    // A failed connect makes the run return 1.
    QCOMPARE(run_radio_bridge({u"COM7"_s, 0, bus}, make, out.console(), run.hooks()), 1);
    QCOMPARE(out.lines(),
             (QStringList{u"Bridge connecting radio on COM7 (channel 0)"_s, u"  bus: "_s + bus,
                          u"BRIDGE CONNECT FAILED: radio did not respond to connect"_s}));
    QVERIFY(run.waits.empty());
    QCOMPARE(radio.sent(), QStringList());
}

void TestRadioBridge::run_interrupted_while_connecting()
{
    QTemporaryDir dir;
    const QString bus = dir.filePath(u"bus.log"_s);
    FakeRadio radio(FakeRadio::Start::blocks_until_stopped);
    CapturedConsole out;
    ScriptedRun run;
    // The first check already reports Ctrl-C while start blocks. The stop that follows ends the
    // blocking start.
    run.interrupt_at_once = true;
    QCOMPARE(
        run_radio_bridge(
            {u"COM7"_s, 0, bus}, [&]() -> Transport& { return radio; }, out.console(), run.hooks()),
        0);
    // No "Bridge up" line is printed, and an interrupted connect still returns 0.
    QCOMPARE(out.lines(), (QStringList{u"Bridge connecting radio on COM7 (channel 0)"_s,
                                       u"  bus: "_s + bus, u"bridge stopped."_s}));
    QVERIFY(radio.stopped());
}

void TestRadioBridge::run_bus_cannot_be_created()
{
    QTemporaryDir dir;
    FakeRadio radio;
    CapturedConsole out;
    ScriptedRun run;
    // Stays false because the bus is opened before the radio factory is called, and that open
    // fails.
    bool built = false;
    QCOMPARE(run_radio_bridge(
                 {u"COM7"_s, 0, dir.filePath(u"gone/bus.log"_s)},
                 [&]() -> Transport& {
                     built = true;
                     return radio;
                 },
                 out.console(), run.hooks()),
             1);
    QVERIFY(!built);
    QCOMPARE(out.lines().size(), 1);
    // The message starts with the bus error; the path after it is not checked.
    QVERIFY2(out.lines().first().startsWith(u"BRIDGE FAILED: Cannot open bus file "_s),
             qPrintable(out.lines().first()));
}

// The real programs: simulated radios Radio1 and Radio2 with a repeater between them, a bridge
// on Radio1 and the radio test pinging on Radio2. The window's line goes out once and comes back
// through the repeater; every ping is appended to the bus each time it is heard and never sent.
void TestRadioBridge::bridge_between_simulated_radios()
{
#ifndef Q_OS_UNIX
    QSKIP("stops the programs with SIGINT");
#else
    // The simulator must already be built in the VANTOREL_BIN folder.
    QVERIFY2(QFileInfo::exists(program(u"vantorel-simradio"_s)), "vantorel-simradio not built");
    Child air;
    air.start(u"vantorel-simradio"_s,
              {u"--radios"_s, u"2"_s, u"--repeaters"_s, u"1"_s, u"--channel"_s, u"1:#race"_s});
    // The simulator prints "ready" after it has printed the addresses parsed below.
    QVERIFY2(air.wait_for_output(u"ready\n"_s, 30000), qPrintable(air.out));
    static const QRegularExpression radio_line(u"^radio (Radio\\d) tcp (127\\.0\\.0\\.1:\\d+)$"_s,
                                               QRegularExpression::MultilineOption);
    QMap<QString, QString> address;
    for (auto it = radio_line.globalMatch(air.out); it.hasNext();) {
        const auto m = it.next();
        // Each radio is reached as "tcp:" plus the loopback address and port the simulator
        // printed.
        address[m.captured(1)] = u"tcp:"_s + m.captured(2);
    }
    QCOMPARE(address.size(), 2);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bus = dir.filePath(u"bus.log"_s);
    Child bridge;
    bridge.start(u"vantorel-sync"_s, {u"--bridge"_s, address[u"Radio1"_s], u"1"_s, bus});
    QVERIFY2(bridge.wait_for_output(u"Bridge up."_s, 60000), qPrintable(bridge.out));
    Child pinger;
    pinger.start(u"vantorel-sync"_s, {u"--radio"_s, address[u"Radio2"_s], u"1"_s});
    // The bus line is appended only after the first ping, so both ends are known to be up.
    QVERIFY2(pinger.wait_for_output(u"  -> SENT ping #1"_s, 60000), qPrintable(pinger.out));
    append(bus, (WINDOW_LINE + u"\n"_s).toUtf8());

    // Heard on Radio2; then on Radio1 both pings (directly and relayed) and the window's line
    // relayed back.
    const auto bus_lines = [&] {
        return QString::fromUtf8(bus_bytes(bus)).split(u'\n', Qt::SkipEmptyParts);
    };
    // The pinger hearing WINDOW_LINE shows that the bridge sent it over Radio1.
    QVERIFY2(pinger.wait_for_output(u"  <- RECV: "_s + WINDOW_LINE, 60000), qPrintable(pinger.out));
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     const QStringList lines = bus_lines();
                     // At least two WINDOW_LINE copies (the window's own and one relayed) and at
                     // least two copies of ping #1 (direct and relayed).
                     return lines.count(WINDOW_LINE) >= 2 &&
                            lines.filter(u"|RADIOTEST|1|"_s).size() >= 2;
                 },
                 60000),
             qPrintable(bridge.gather()));

    for (Child* c : {&bridge, &pinger})
        ::kill(pid_t(c->process.processId()), SIGINT);
    for (Child* c : {&bridge, &pinger}) {
        QVERIFY(c->process.waitForFinished(20000));
        QCOMPARE(c->process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(c->process.exitCode(), 0);
    }
    QVERIFY(bridge.gather().endsWith(u"bridge stopped.\n"_s));
    QVERIFY(pinger.gather().endsWith(u"stopped.\n"_s));
    // Closing the simulator's input is what the test waits on for it to finish.
    air.process.closeWriteChannel();
    QVERIFY(air.process.waitForFinished(20000));

    // The window's line was sent exactly once.
    QCOMPARE(bridge.after(u"  bus -> radio: "_s), QStringList{WINDOW_LINE});
    // The bus holds the window's line and, in any order around it, what the bridge appended.
    QStringList from_radio = bridge.after(u"  radio -> bus: "_s);
    QStringList in_bus = bus_lines();
    // One WINDOW_LINE copy is the window's own append. After removing it, the rest of the bus must
    // match what the bridge logged appending, compared as sorted lists.
    QVERIFY(in_bus.removeOne(WINDOW_LINE));
    from_radio.sort();
    in_bus.sort();
    QCOMPARE(in_bus, from_radio);
    // At least one relayed copy of the window's line came back and was appended.
    QVERIFY(from_radio.count(WINDOW_LINE) >= 1);
#endif
}

// A console-only application object is enough; no GUI is needed.
QTEST_GUILESS_MAIN(TestRadioBridge)
#include "test_radio_bridge.moc"
