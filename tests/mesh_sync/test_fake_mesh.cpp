// The file bus: what reaches on_receive, in which order, and when; start and send failures.
#include "debug_log.h"
#include "failure.h"
#include "fake_mesh.h"
#include "heard_lines.h"
#include "peer_process.h"
#include "receive_gate.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// Set in a child's environment to the bus file it joins instead of running the tests.
constexpr char CHILD_VAR[] = "VANTOREL_FAKE_MESH_CHILD";
// Likewise, for the child that writes an over-long line and logs what its tail makes of it.
constexpr char LONG_LINE_CHILD_VAR[] = "VANTOREL_FAKE_MESH_LONG_LINE_CHILD";
// Short polls keep the tests quick; the logic does not depend on the period.
constexpr double POLL_SECONDS = 0.02;
// Upper bound in milliseconds for each wait in these tests. A wait ends as soon as its condition
// holds, so this bound only matters when a test fails. The child processes and the lost-link test
// allow four times this.
constexpr int DEADLINE_MS = 10000;

// A FakeMesh on "bus.txt" in a fresh folder, recording what it hears; not yet started.
struct BusStation {
    QTemporaryDir dir;
    // Declared after dir because its initializer reads dir, and members are initialized in
    // declaration order.
    QString bus = dir.filePath(u"bus.txt"_s);
    Heard heard; // outlives the transport, whose thread writes to it
    // Declared last so it is destroyed first, before heard and dir, since members are destroyed in
    // reverse order.
    FakeMesh mesh{bus, POLL_SECONDS};
    // The sink is installed before any start, so no line the tail reads can arrive while
    // on_receive is still empty.
    BusStation() { mesh.on_receive = heard.sink(); }
};

// Writes bytes straight to the file, bypassing FakeMesh::send, so a test decides every byte,
// including unfinished lines and odd line ends. Opening for Append creates the file if it is
// missing, which the "existing file" and "replace" rows rely on.
void append_raw(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

void print_line(const QString& text)
{
    // The newline is added here, so callers pass bare text.
    const QByteArray out = text.toUtf8() + '\n';
    // Goes through C stdio to stdout, which is the channel the parent captures. The flush makes
    // each line leave at once instead of sitting in a pipe buffer until exit.
    std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
    std::fflush(stdout);
}

// The child's side of the two-process test: join the bus, wait for the parent's line, answer.
int run_child(const QString& bus)
{
    // on_receive runs on the tail thread, so the flag it sets is guarded by this mutex and
    // announced through the condition variable.
    std::mutex mutex;
    std::condition_variable heard_parent;
    bool got = false;
    FakeMesh mesh(bus, POLL_SECONDS);
    // Every line heard is printed, so the parent can check from the output what reached this
    // process.
    mesh.on_receive = [&](const QString& line) {
        print_line(u"heard: "_s + line);
        if (line == u"v1|from-parent"_s) {
            const std::lock_guard lock(mutex);
            got = true;
            heard_parent.notify_all();
        }
    };
    // Started before "ready" is printed. Lines written before start are not handed on, so the
    // parent's line, sent after it sees the peer running, is not missed.
    mesh.start();
    print_line(u"ready"_s);
    std::unique_lock lock(mutex);
    // The predicate form returns at once if the line already arrived before the wait began. Exit
    // code 3 marks a timeout, distinct from 0.
    if (!heard_parent.wait_for(lock, std::chrono::milliseconds(DEADLINE_MS), [&] { return got; }))
        return 3;
    // Answers only after hearing the parent, so the parent's check for this line also proves the
    // two-way order.
    mesh.send(u"v1|from-child"_s);
    return 0;
}

// With MESH_DEBUG set: a line of a megabyte, appended over several polls, then a short one.
int run_long_line_child(const QString& bus)
{
    std::mutex mutex;
    std::condition_variable heard_next;
    bool got = false;
    FakeMesh mesh(bus, POLL_SECONDS);
    mesh.on_receive = [&](const QString& line) {
        // Only the first 100 characters are printed, so a megabyte line handed on by mistake would
        // not flood the captured output.
        print_line(u"heard: "_s + line.left(100));
        if (line == u"v1|next"_s) {
            const std::lock_guard lock(mutex);
            got = true;
            heard_next.notify_all();
        }
    };
    mesh.start();
    // Sixteen pieces of 64 KiB after "v1|" make a line of 3 + 16 × 65536 = 1,048,579 bytes, far
    // past the 65536-byte limit in the expected note.
    const QByteArray piece(64 * 1024, 'x');
    // Sleeps until the poll counter reaches the target or the deadline passes. A timeout is not
    // reported here; the final wait for "v1|next" decides the exit code.
    const auto wait_for_polls = [&mesh](quint64 polls) {
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(DEADLINE_MS);
        while (mesh.polls() < polls && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    append_whole_line(bus, "v1|");
    for (int i = 0; i < 16; ++i) {
        append_whole_line(bus, piece);
        // Two polls, not one, because the poll running now may have started before this write.
        wait_for_polls(mesh.polls() + 2); // read by a poll of its own
    }
    // The leading newline ends the long line. The short line after it must still be heard once the
    // long one is skipped.
    append_whole_line(bus, "\nv1|next\n");
    std::unique_lock lock(mutex);
    // Exit 0 only if "v1|next" was heard in time, and 3 otherwise.
    return heard_next.wait_for(lock, std::chrono::milliseconds(DEADLINE_MS), [&] { return got; })
               ? 0
               : 3;
}

} // namespace

// Each slot is one test; a slot whose name ends in _data supplies the rows for the slot of the
// same name without it.
class TestFakeMesh : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void two_stations_hear_every_line_once();
    void lines_before_start_are_not_handed_on();
    void appended_bytes_become_trimmed_lines_data();
    void appended_bytes_become_trimmed_lines();
    void start_creates_only_a_missing_file_data();
    void start_creates_only_a_missing_file();
    void shrunk_or_replaced_file_is_read_from_its_start_data();
    void shrunk_or_replaced_file_is_read_from_its_start();
    void unfinished_line_waits_for_its_end();
    void torn_write_does_not_cost_the_next_writers_line();
    void over_long_line_is_skipped_and_said_once();
    void consumer_failure_does_not_cost_later_lines();
    void send_into_vanished_folder_throws();
    void stop_does_not_wait_for_the_tail_data();
    void stop_does_not_wait_for_the_tail();
    void start_after_stop_tails_again();
    void lost_only_when_the_bus_stays_out_of_reach_data();
    void lost_only_when_the_bus_stays_out_of_reach();
    void two_processes_hear_each_other();
};

void TestFakeMesh::two_stations_hear_every_line_once()
{
    BusStation a;
    Heard heard_b;
    // A second station on the same file with its own recorder, so each side's hearing is checked
    // on its own.
    FakeMesh b(a.bus, POLL_SECONDS);
    b.on_receive = heard_b.sink();
    a.mesh.start();
    b.start();

    a.mesh.send(u"v1|from-a"_s);
    b.send(u"v1|from-b"_s);
    a.mesh.send(u"v1|end"_s);
    // Each station expects all three lines, its own sends included, in the order they were written
    // to the file.
    const QStringList expected{u"v1|from-a"_s, u"v1|from-b"_s, u"v1|end"_s};
    QTRY_COMPARE_WITH_TIMEOUT(a.heard.lines(), expected, DEADLINE_MS);
    QTRY_COMPARE_WITH_TIMEOUT(heard_b.lines(), expected, DEADLINE_MS);
}

void TestFakeMesh::lines_before_start_are_not_handed_on()
{
    BusStation station;
    // Two complete lines already in the file before start. The station must hand on neither of
    // them, only what comes after.
    append_raw(station.bus, "v1|old-1\nv1|old-2\n");
    station.mesh.start();
    station.mesh.send(u"v1|new"_s);
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), QStringList{u"v1|new"_s}, DEADLINE_MS);
}

void TestFakeMesh::appended_bytes_become_trimmed_lines_data()
{
    QTest::addColumn<QByteArray>("bytes"); // appended in one write, so one poll reads them all
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("three lines keep their order")
        << QByteArray("v1|a\nv1|b\nv1|c\n") << QStringList{u"v1|a"_s, u"v1|b"_s, u"v1|c"_s};
    QTest::newRow("blank lines skipped")
        << QByteArray("\n\n  \n\t\nv1|a\n\n") << QStringList{u"v1|a"_s};
    QTest::newRow("blanks around a line trimmed")
        << QByteArray("  v1|a \t\n") << QStringList{u"v1|a"_s};
    // A lone CR ends a line too, so "v1|b\rv1|c" gives two lines.
    QTest::newRow("CR LF and lone CR end lines")
        << QByteArray("v1|a\r\nv1|b\rv1|c\n") << QStringList{u"v1|a"_s, u"v1|b"_s, u"v1|c"_s};
    QTest::newRow("UTF-8 text decoded")
        << QByteArray("chat1|Zo\xc3\xab \xe2\x9c\x93\n") << QStringList{u"chat1|Zo\u00eb \u2713"_s};
    // The two bytes that are not valid UTF-8 each become U+FFFD. The following line is still
    // decoded on its own.
    QTest::newRow("invalid UTF-8 replaced, later lines still heard")
        << QByteArray("v1|\xff\xfe oops\nv1|ok\n")
        << QStringList{u"v1|\ufffd\ufffd oops"_s, u"v1|ok"_s};
}

void TestFakeMesh::appended_bytes_become_trimmed_lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    BusStation station;
    station.mesh.start();
    append_raw(station.bus, bytes);
    // Everything before the marker has been read once the marker is heard.
    station.mesh.send(u"v1|end"_s);
    // The expected list is the row's lines followed by the marker, so a missing or extra line
    // shows as a mismatch.
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), lines + QStringList{u"v1|end"_s}, DEADLINE_MS);
}

void TestFakeMesh::start_creates_only_a_missing_file_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("before"); // "<none>": no such file
    QTest::addColumn<bool>("fails");
    QTest::newRow("missing folder fails")
        << u"no-such-folder/bus.txt"_s << QByteArray("<none>") << true;
    QTest::newRow("missing file created empty") << u"bus.txt"_s << QByteArray("<none>") << false;
    QTest::newRow("existing file left as it is")
        << u"bus.txt"_s << QByteArray("v1|kept\n") << false;
}

void TestFakeMesh::start_creates_only_a_missing_file()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, before);
    QFETCH(bool, fails);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bus = dir.filePath(name);
    if (before != "<none>")
        append_raw(bus, before);
    FakeMesh mesh(bus, POLL_SECONDS);
    if (fails) {
        // A missing folder must make start throw Failure without creating anything at that path.
        QVERIFY_THROWS_EXCEPTION(Failure, mesh.start());
        QVERIFY(!QFileInfo::exists(bus));
        return;
    }
    mesh.start();
    QFile file(bus);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Start creates an empty file only when none exists, and never truncates or rewrites an
    // existing one.
    QCOMPARE(file.readAll(), before == "<none>" ? QByteArray() : before);
}

void TestFakeMesh::shrunk_or_replaced_file_is_read_from_its_start_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("truncated, then a shorter line appended")
        << u"truncate"_s << QByteArray("v1|a-line-written-long-before-the-station-started\n")
        << QByteArray("v1|after\n");
    // Larger than before, so only the file's identity shows that it is another file.
    QTest::newRow("replaced by a larger file")
        << u"replace"_s << QByteArray("v1|x\n")
        << QByteArray("v1|first-line-of-the-new-file\nv1|second\n");
    QTest::newRow("deleted, then recreated by a sender")
        << u"recreate"_s << QByteArray("v1|a-line-written-long-before-the-station-started\n")
        << QByteArray("v1|recreated\n");
}

void TestFakeMesh::shrunk_or_replaced_file_is_read_from_its_start()
{
    QFETCH(QString, change);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    BusStation station;
    const QString& bus = station.bus;
    append_raw(bus, before);
    station.mesh.start();
    // Waits for a first poll, so the station has already looked at the old file before it changes.
    QTRY_VERIFY_WITH_TIMEOUT(station.mesh.polls() >= 1, DEADLINE_MS);

    if (change == u"truncate"_s) {
        // The 50-byte line shrinks to nothing, then 9 bytes are appended. The drop in size is what
        // shows the change.
        QVERIFY(QFile::resize(bus, 0));
        append_raw(bus, after);
    } else if (change == u"replace"_s) {
        const QString next = station.dir.filePath(u"bus.next"_s);
        append_raw(next, after);
        const QByteArray from = QFile::encodeName(next);
        // std::rename is used because QFile::rename refuses to overwrite an existing file.
        QCOMPARE(std::rename(from.constData(), QFile::encodeName(bus).constData()), 0);
    } else {
        QVERIFY(QFile::remove(bus));
        // Not started and using the default poll period; it only sends, and its send creates the
        // file again.
        FakeMesh sender(bus);
        // The line is passed without its trailing newline.
        sender.send(QString::fromUtf8(after).trimmed());
    }
    // Only the new file's lines may be heard; nothing of the old content comes back.
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), split_wire_lines(QString::fromUtf8(after)),
                              DEADLINE_MS);
}

void TestFakeMesh::unfinished_line_waits_for_its_end()
{
    BusStation station;
    station.mesh.start();

    append_raw(station.bus, "v1|half-");
    // The poll running now may have missed the bytes; the one after it has surely seen them.
    const quint64 seen = station.mesh.polls();
    QTRY_VERIFY_WITH_TIMEOUT(station.mesh.polls() >= seen + 2, DEADLINE_MS);
    // No part of an unfinished line is handed on.
    QCOMPARE(station.heard.lines(), QStringList());

    append_raw(station.bus, "written\n");
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), QStringList{u"v1|half-written"_s},
                              DEADLINE_MS);
}

void TestFakeMesh::torn_write_does_not_cost_the_next_writers_line()
{
    BusStation station;
    station.mesh.start();

    // A writer that failed half-way through its line.
    append_raw(station.bus, "v1|Crashed|1700000001|1700000000|1");
    const quint64 seen = station.mesh.polls();
    // Three polls pass, so the station has certainly read the fragment before the other writer
    // appends.
    QTRY_VERIFY_WITH_TIMEOUT(station.mesh.polls() >= seen + 3, DEADLINE_MS);

    // Never started, because sending does not need a tail.
    FakeMesh other(station.bus, POLL_SECONDS);
    const QString line = u"v1|Other|1700000002|1700000000|100|Tent 1|08:00||1|"_s;
    other.send(line);
    other.send(u"v1|next"_s);
    // The test expects the fragment never to reach on_receive, and the next writer's line to
    // arrive whole rather than joined onto it.
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), (QStringList{line, u"v1|next"_s}),
                              DEADLINE_MS);
}

void TestFakeMesh::over_long_line_is_skipped_and_said_once()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bus = dir.filePath(u"bus.txt"_s);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(LONG_LINE_CHILD_VAR), bus);
    // Makes the child print the skip note, which the test compares.
    env.insert(u"MESH_DEBUG"_s, u"1"_s);
    // The child's home is the temporary folder, and APPDATA is removed from its environment.
    env.insert(u"HOME"_s, dir.path());
    env.remove(u"APPDATA"_s);
    QProcess child;
    child.setProcessEnvironment(env);
    // The child's stderr goes straight to this process's stderr, so only stdout is captured and
    // compared.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Re-runs this same executable; main sees LONG_LINE_CHILD_VAR and runs the child instead of
    // the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    // Four deadlines, because the child itself waits up to one deadline per piece.
    QVERIFY(child.waitForFinished(4 * DEADLINE_MS));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);

    const QStringList out =
        QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The note quotes the first 200 characters of the skipped line: "v1|" plus 197 x's, then
    // "...".
    const QString expected_note =
        u"[BUS] skipped a line longer than 65536 bytes: v1|"_s + QString(197, u'x') + u"..."_s;
    // Exactly two lines: the note once, and no "heard:" line for the long line itself.
    QCOMPARE(out, (QStringList{expected_note, u"heard: v1|next"_s}));
}

void TestFakeMesh::consumer_failure_does_not_cost_later_lines()
{
    BusStation station;
    // Replaces the sink installed by BusStation. It records before throwing, so the failing line
    // is still counted, and it throws only for "v1|boom".
    station.mesh.on_receive = [record = station.heard.sink()](const QString& line) {
        record(line);
        if (line == u"v1|boom"_s)
            throw std::runtime_error("consumer failed");
    };
    station.mesh.start();
    append_raw(station.bus, "v1|boom\nv1|after\n");
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), (QStringList{u"v1|boom"_s, u"v1|after"_s}),
                              DEADLINE_MS);
    // A line sent after the throw must still arrive, which shows the tail kept polling.
    station.mesh.send(u"v1|later"_s);
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines().size(), 3, DEADLINE_MS);
}

void TestFakeMesh::send_into_vanished_folder_throws()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(u"shared"_s));
    FakeMesh mesh(dir.filePath(u"shared/bus.txt"_s), POLL_SECONDS);
    mesh.start();
    // The folder is removed after start succeeded, so the failure comes from send alone.
    QVERIFY(QDir(dir.filePath(u"shared"_s)).removeRecursively());
    try {
        mesh.send(u"v1|lost"_s);
        QFAIL("send into a missing folder returned normally");
    } catch (const Failure& failure) {
        // The exact message is shown if the prefix does not match.
        QVERIFY2(failure.text().startsWith(u"Cannot append to bus file "_s),
                 qPrintable(failure.text()));
    }
}

void TestFakeMesh::stop_does_not_wait_for_the_tail_data()
{
    QTest::addColumn<bool>("from_tail_thread");
    QTest::newRow("from another thread while on_receive runs") << false;
    QTest::newRow("from on_receive on the tail thread") << true;
}

void TestFakeMesh::stop_does_not_wait_for_the_tail()
{
    QFETCH(bool, from_tail_thread);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString bus = dir.filePath(u"bus.txt"_s);
    Gate gate;
    Heard heard;
    Heard lost;
    // Held in a unique_ptr so the point of destruction, which joins the tail thread, is chosen
    // with reset.
    auto mesh = std::make_unique<FakeMesh>(bus, POLL_SECONDS);
    FakeMesh* const transport = mesh.get();
    // One row holds the tail thread inside on_receive; the other calls stop from inside it.
    mesh->on_receive = [&, record = heard.sink()](const QString& line) {
        record(line);
        if (!from_tail_thread) {
            gate.hold();
            return;
        }
        transport->stop(); // would never return if stop() joined the thread it runs on
        gate.note_stop_returned();
    };
    mesh->on_lost = lost.sink();
    // Releases the gate on every way out of the test, including a failed check. A tail thread
    // still held would make the destructor's join hang.
    const auto release = qScopeGuard([&gate] { gate.release(); });
    mesh->start();

    // Stop happens during the first callback, so "v1|second" must never be handed on.
    append_raw(bus, "v1|first\nv1|second\n");
    if (from_tail_thread) {
        QVERIFY(gate.wait_stop_returned(DEADLINE_MS));
    } else {
        QVERIFY(gate.wait_entered(DEADLINE_MS));
        // Stops from a third thread while the tail thread is still held in on_receive.
        std::thread stopper([&] {
            transport->stop();
            gate.note_stop_returned();
        });
        // The tail thread is held inside on_receive all this time.
        const bool returned = gate.wait_stop_returned(DEADLINE_MS);
        // Released before the join, so the stopper thread can finish even if stop did wait.
        gate.release();
        stopper.join();
        QVERIFY2(returned, "stop() waited for the tail thread");
    }
    mesh.reset(); // joins the tail thread
    // The line after the stop is not handed on, and a stop is no lost link.
    QCOMPARE(heard.lines(), QStringList{u"v1|first"_s});
    QCOMPARE(lost.lines(), QStringList());
}

void TestFakeMesh::start_after_stop_tails_again()
{
    BusStation station;
    station.mesh.start();
    station.mesh.stop();
    // Written while stopped; the restarted tail begins at the file's end and must not hear it.
    station.mesh.send(u"v1|while-stopped"_s);
    station.mesh.start();
    station.mesh.send(u"v1|again"_s);
    station.mesh.send(u"v1|end"_s);
    // Tailing starts at the end again, and one tail only hears each line.
    QTRY_COMPARE_WITH_TIMEOUT(station.heard.lines(), (QStringList{u"v1|again"_s, u"v1|end"_s}),
                              DEADLINE_MS);
    // Two more polls, then an unchanged list, shows no second tail left over from the first start
    // is hearing the lines again.
    const quint64 seen = station.mesh.polls();
    QTRY_VERIFY_WITH_TIMEOUT(station.mesh.polls() >= seen + 2, DEADLINE_MS);
    QCOMPARE(station.heard.lines(), (QStringList{u"v1|again"_s, u"v1|end"_s}));
}

void TestFakeMesh::lost_only_when_the_bus_stays_out_of_reach_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("lost");
    // Only this row expects a report on on_lost.
    QTest::newRow("folder removed for good") << u"remove folder"_s << true;
    // The next send creates the file again.
    QTest::newRow("file removed, folder kept") << u"remove file"_s << false;
    // The folder is made again after three polls, before the limit is reached.
    QTest::newRow("folder removed, back within the limit") << u"folder comes back"_s << false;
}

void TestFakeMesh::lost_only_when_the_bus_stays_out_of_reach()
{
    QFETCH(QString, change);
    QFETCH(bool, lost);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkdir(u"shared"_s));
    const QString folder = dir.filePath(u"shared"_s);
    const QString bus = folder + u"/bus.txt"_s;
    Heard heard;
    Heard reports;
    FakeMesh mesh(bus, POLL_SECONDS);
    mesh.on_receive = heard.sink();
    mesh.on_lost = reports.sink();
    mesh.start();
    // The poll count before the change, the base for every poll limit below.
    const quint64 seen = mesh.polls();

    if (change == u"remove file"_s) {
        QVERIFY(QFile::remove(bus));
    } else {
        QVERIFY(QDir(folder).removeRecursively());
    }
    if (change == u"folder comes back"_s) {
        QTRY_VERIFY_WITH_TIMEOUT(mesh.polls() >= seen + 3, DEADLINE_MS);
        QVERIFY(QDir(dir.path()).mkdir(u"shared"_s));
    }
    // The limit is counted in polls, so the test waits for polls, not for time.
    const int deadline = 4 * DEADLINE_MS;
    if (lost) {
        QTRY_COMPARE_WITH_TIMEOUT(reports.lines().size(), 1, deadline);
        // The report names the path with native separators.
        const QString expected = u"Cannot open bus file %1: "_s.arg(QDir::toNativeSeparators(bus));
        QVERIFY2(reports.lines()[0].startsWith(expected), qPrintable(reports.lines()[0]));
        // The report came no sooner than LOST_AFTER_POLLS polls after the change.
        QVERIFY(mesh.polls() >= seen + FakeMesh::LOST_AFTER_POLLS);
        // The tail has ended with its report: no further polls, no second report.
        const quint64 at_report = mesh.polls();
        // 20 poll periods of 0.02 s each, that is 400 ms, with the poll count unchanged.
        QTest::qWait(int(20 * POLL_SECONDS * 1000));
        QCOMPARE(mesh.polls(), at_report);
        QCOMPARE(reports.lines().size(), 1);
        return;
    }
    // Waits five polls past the limit, or stops early if a report appears, then requires that none
    // came.
    QTRY_VERIFY_WITH_TIMEOUT(mesh.polls() >= seen + FakeMesh::LOST_AFTER_POLLS + 5 ||
                                 !reports.lines().isEmpty(),
                             deadline);
    QCOMPARE(reports.lines(), QStringList());
    // The send creates the file again, and the tail must hear it.
    mesh.send(u"v1|still-here"_s);
    QTRY_COMPARE_WITH_TIMEOUT(heard.lines(), QStringList{u"v1|still-here"_s}, DEADLINE_MS);
}

void TestFakeMesh::two_processes_hear_each_other()
{
    BusStation station;
    station.mesh.start();

    PeerProcess peer;
    // Launches the child with the bus path in CHILD_VAR.
    QVERIFY(peer.start(CHILD_VAR, station.bus, DEADLINE_MS));
    station.mesh.send(u"v1|from-parent"_s);
    QTRY_VERIFY_WITH_TIMEOUT(station.heard.lines().contains(u"v1|from-child"_s), DEADLINE_MS);
    QVERIFY(peer.finished_cleanly(DEADLINE_MS));
    // The child's stdout shows it heard the parent's line.
    QVERIFY2(peer.output().contains("heard: v1|from-parent\n"), peer.output().constData());
}

int main(int argc, char** argv)
{
    // Checked before QCoreApplication and QTest run, so a child process never runs the tests.
    const QString bus = qEnvironmentVariable(CHILD_VAR);
    if (!bus.isEmpty())
        return run_child(bus);
    const QString long_line_bus = qEnvironmentVariable(LONG_LINE_CHILD_VAR);
    if (!long_line_bus.isEmpty())
        return run_long_line_child(long_line_bus);
    QCoreApplication app(argc, argv);
    TestFakeMesh test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_fake_mesh.moc"
