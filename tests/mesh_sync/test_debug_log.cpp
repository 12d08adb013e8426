// The debug log: silent unless MESH_DEBUG is set; then per entry a stdout line and a dated line.
#include "debug_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Set in a child's environment to the mode it runs instead of the tests.
constexpr char CHILD_VAR[] = "VANTOREL_DEBUG_LOG_CHILD";
// THREADS and ENTRIES_PER_THREAD are used both by the child that writes and by the parent that
// checks, so 8 threads times 200 entries gives 1600 expected lines on stdout and 1600 in the log
// file.
constexpr int THREADS = 8;
constexpr int ENTRIES_PER_THREAD = 200;

// Runs in the child process. It writes the fixed dlog entries for the given mode and returns the
// exit code: 0 when done, or 2 for an unknown mode, which the parent's QCOMPARE on exit_code then
// reports.
int run_child(const QByteArray& mode)
{
    if (mode == "entries") {
        // Mixed part types. ENTRY_MESSAGES shows each part turned into text and the parts joined
        // by single spaces.
        dlog("alpha", 1, 2.5, u"beta"_s);
        // A QByteArray part holding raw UTF-8 bytes. The parent expects it as the second entry of
        // ENTRY_MESSAGES, so the bytes must be read as UTF-8.
        dlog(QByteArray("gr\xc3\xbc\xc3\x9f"), -7);
        return 0;
    }
    if (mode == "threads") {
        std::vector<std::thread> threads;
        for (int t = 0; t < THREADS; ++t) {
            // t is captured by value, so each thread keeps its own index after the loop variable
            // moves on.
            threads.emplace_back([t] {
                for (int i = 0; i < ENTRIES_PER_THREAD; ++i)
                    dlog("thread", t, "entry", i);
            });
        }
        // Every thread is joined before returning, so all 1600 entries are written before the
        // child exits.
        for (std::thread& thread : threads)
            thread.join();
        return 0;
    }
    return 2;
}

// Result of one child run. exit_code stays -1 and stdout_lines stays empty when the child times
// out or does not exit normally, so each QCOMPARE against 0 fails in that case.
struct ChildRun {
    int exit_code = -1;
    QStringList stdout_lines;
};

// Runs this test program as a child in mode, with MESH_DEBUG and APPDATA removed from the
// environment, HOME set to home, then the given settings applied.
ChildRun run_child_process(const QByteArray& mode, const QString& home,
                           const QList<QPair<QString, QString>>& settings)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // MESH_DEBUG and APPDATA are removed so the parent's own values cannot leak into the child. A
    // test that needs them adds them back through settings, which are applied last and so override
    // everything above.
    env.remove(u"MESH_DEBUG"_s);
    env.remove(u"APPDATA"_s);
    env.insert(u"HOME"_s, home);
    env.insert(QString::fromLatin1(CHILD_VAR), QString::fromLatin1(mode));
    for (const auto& [name, value] : settings)
        env.insert(name, value);
    QProcess child;
    child.setProcessEnvironment(env);
    // The child's stderr passes straight through to the test's stderr, so only stdout is captured
    // and compared.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The child is this same test binary. CHILD_VAR in its environment makes main call run_child
    // instead of running the tests.
    child.start(QCoreApplication::applicationFilePath(), {});
    ChildRun run;
    // Waits at most sixty seconds. A timeout or crash returns run with exit_code -1 and no lines.
    if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit)
        return run;
    run.exit_code = child.exitCode();
    // Empty pieces are skipped, so the newline after the last entry does not add an empty element.
    run.stdout_lines =
        QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    return run;
}

// The messages of the log file's entries; fails the test on a line that is not a dated entry.
QStringList logged_messages(const QString& path)
{
    QFile file(path);
    // An open failure returns a single marker message instead of failing here, so the caller's
    // QCOMPARE shows the path in its mismatch output.
    if (!file.open(QIODevice::ReadOnly))
        return {u"<cannot open %1>"_s.arg(path)};
    // An entry line is a date as four, two and two digits, a time as three two-digit groups, then
    // two spaces and the message. Only the message is captured.
    static const QRegularExpression entry(u"^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}  (.*)$"_s);
    QStringList messages;
    // This split keeps empty pieces, which are skipped below. Any non-empty line without the date
    // prefix becomes a marker that the later comparison reports.
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    for (const QString& line : lines) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch match = entry.match(line);
        messages.append(match.hasMatch() ? match.captured(1) : u"<not an entry: %1>"_s.arg(line));
    }
    return messages;
}

// The messages the "entries" mode writes, in order. Both the stdout lines and the logged messages
// are compared against this list.
const QStringList ENTRY_MESSAGES{u"alpha 1 2.5 beta"_s, u"gr\u00fc\u00df -7"_s};

} // namespace

// The tests that check output start a child with a fresh temporary HOME, so every case begins with
// no log folder.
class TestDebugLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void message_joins_parts_as_text();
    void clip_for_log_keeps_the_start_data();
    void clip_for_log_keeps_the_start();
    void off_writes_nothing_data();
    void off_writes_nothing();
    void on_writes_stdout_and_dated_file_lines_data();
    void on_writes_stdout_and_dated_file_lines();
    void later_runs_append_to_the_log();
    void folder_that_cannot_be_made_keeps_stdout();
    void entries_from_many_threads_stay_whole();
};

void TestDebugLog::message_joins_parts_as_text()
{
    // debug_text joins its parts with exactly one space between them.
    QCOMPARE(debug_text("[NET] send failed:", u"Bad file descriptor"_s),
             u"[NET] send failed: Bad file descriptor"_s);
    // A string literal must stay text, not turn into a pointer's truth value.
    QCOMPARE(debug_text("a", 42, -3LL, 2.5, 0.1, true, QByteArray("\xc3\xa9"), std::string("s")),
             u"a 42 -3 2.5 0.1 true \u00e9 s"_s);
    // char and QChar parts each become text of one character.
    QCOMPARE(debug_text('x', QChar(u'y'), u"one"_s), u"x y one"_s);
    // No parts at all yields a null QString, not a blank.
    QCOMPARE(debug_text(), QString());
}

void TestDebugLog::clip_for_log_keeps_the_start_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("clipped");
    const QString grin = QString::fromUcs4(U"\U0001F600");
    // Empty text stays empty, with no count suffix added.
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("short text as it is") << u"v1|a|1"_s << u"v1|a|1"_s;
    QTest::newRow("exactly the limit as it is")
        << QString(LOG_CLIP, u'a') << QString(LOG_CLIP, u'a');
    // Past LOG_CLIP, the first LOG_CLIP characters are kept and the suffix counts what was
    // dropped, here 1.
    QTest::newRow("one more cut, and counted")
        << QString(LOG_CLIP + 1, u'a') << QString(LOG_CLIP, u'a') + u"...(+1 chars)"_s;
    // 1 << 20 is 1048576 characters. The expected dropped count of 1048376 holds only while
    // LOG_CLIP is 200.
    QTest::newRow("a megabyte cut to the limit")
        << QString(1 << 20, u'z') << QString(LOG_CLIP, u'z') + u"...(+1048376 chars)"_s;
    // Characters beyond U+FFFF are two UTF-16 units: counted once, never split.
    QTest::newRow("characters counted by code point")
        << grin.repeated(LOG_CLIP + 5) << grin.repeated(LOG_CLIP) + u"...(+5 chars)"_s;
    // The first pair is the LOG_CLIP-th code point, so it is kept whole. Only the second pair is
    // dropped, and it is counted as 1.
    QTest::newRow("limit falls just before a pair")
        << QString(LOG_CLIP - 1, u'a') + grin + grin
        << QString(LOG_CLIP - 1, u'a') + grin + u"...(+1 chars)"_s;
}

void TestDebugLog::clip_for_log_keeps_the_start()
{
    QFETCH(QString, text);
    // QTEST compares the result with the "clipped" column of the current row.
    QTEST(clip_for_log(text), "clipped");
}

void TestDebugLog::off_writes_nothing_data()
{
    QTest::addColumn<bool>("set_empty");
    QTest::newRow("MESH_DEBUG unset") << false;
    // An empty MESH_DEBUG must behave like an unset one: off.
    QTest::newRow("MESH_DEBUG empty") << true;
}

void TestDebugLog::off_writes_nothing()
{
    QFETCH(bool, set_empty);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    QList<QPair<QString, QString>> settings;
    // The empty value has to be inserted explicitly, because run_child_process removes MESH_DEBUG.
    if (set_empty)
        settings.append({u"MESH_DEBUG"_s, QString()});
    const ChildRun run = run_child_process("entries", home.path(), settings);
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.stdout_lines, QStringList());
    // With logging off, not even the Vantorel folder under HOME may be created.
    QVERIFY(!QFileInfo::exists(home.filePath(u"Vantorel"_s)));
}

void TestDebugLog::on_writes_stdout_and_dated_file_lines_data()
{
    QTest::addColumn<QString>("appdata"); // "-" leaves APPDATA unset; "<dir>" is a temp folder
    QTest::addColumn<bool>("in_appdata");
    // Without APPDATA, or with APPDATA empty, the log goes under HOME instead.
    QTest::newRow("APPDATA unset: home folder") << u"-"_s << false;
    QTest::newRow("APPDATA empty: home folder") << QString() << false;
    QTest::newRow("APPDATA set: its folder") << u"<dir>"_s << true;
}

void TestDebugLog::on_writes_stdout_and_dated_file_lines()
{
    QFETCH(QString, appdata);
    QFETCH(bool, in_appdata);
    QTemporaryDir home;
    // The APPDATA folder is made in every row, so the check that the unused folder stays empty has
    // a path in all three cases.
    QTemporaryDir appdata_dir;
    QVERIFY(home.isValid() && appdata_dir.isValid());
    QList<QPair<QString, QString>> settings{{u"MESH_DEBUG"_s, u"1"_s}};
    // "-" adds nothing, so APPDATA stays removed. An empty column value sets APPDATA to an empty
    // string.
    if (appdata != u"-"_s)
        settings.append({u"APPDATA"_s, appdata == u"<dir>"_s ? appdata_dir.path() : appdata});

    const ChildRun run = run_child_process("entries", home.path(), settings);
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.stdout_lines, ENTRY_MESSAGES);
    // The log must appear only in the expected base folder. The other folder must not even get a
    // Vantorel subfolder.
    const QString used = in_appdata ? appdata_dir.path() : home.path();
    const QString unused = in_appdata ? home.path() : appdata_dir.path();
    // The log file path is <base>/Vantorel/mesh_debug.log.
    QCOMPARE(logged_messages(QDir(used).filePath(u"Vantorel/mesh_debug.log"_s)), ENTRY_MESSAGES);
    QVERIFY(!QFileInfo::exists(QDir(unused).filePath(u"Vantorel"_s)));
}

void TestDebugLog::later_runs_append_to_the_log()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // A value other than "1" also turns logging on here.
    const QList<QPair<QString, QString>> settings{{u"MESH_DEBUG"_s, u"yes"_s}};
    QCOMPARE(run_child_process("entries", home.path(), settings).exit_code, 0);
    QCOMPARE(run_child_process("entries", home.path(), settings).exit_code, 0);
    // The second run appends rather than truncating, so the file holds both runs' messages in
    // order.
    QCOMPARE(logged_messages(home.filePath(u"Vantorel/mesh_debug.log"_s)),
             ENTRY_MESSAGES + ENTRY_MESSAGES);
}

void TestDebugLog::folder_that_cannot_be_made_keeps_stdout()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A plain file where the home folder should be: "<home>/Vantorel" cannot be created.
    const QString home = dir.filePath(u"not-a-folder"_s);
    QFile blocker(home);
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    // When the log folder cannot be made, stdout output still appears in full and the child still
    // exits 0.
    const ChildRun run = run_child_process("entries", home, {{u"MESH_DEBUG"_s, u"1"_s}});
    QCOMPARE(run.exit_code, 0);
    QCOMPARE(run.stdout_lines, ENTRY_MESSAGES);
}

void TestDebugLog::entries_from_many_threads_stay_whole()
{
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const ChildRun run = run_child_process("threads", home.path(), {{u"MESH_DEBUG"_s, u"1"_s}});
    QCOMPARE(run.exit_code, 0);

    // Each (thread, entry) pair gives one distinct message, so the set has 1600 members.
    QSet<QString> expected;
    for (int t = 0; t < THREADS; ++t) {
        for (int i = 0; i < ENTRIES_PER_THREAD; ++i)
            expected.insert(u"thread %1 entry %2"_s.arg(t).arg(i));
    }
    const QStringList logged = logged_messages(home.filePath(u"Vantorel/mesh_debug.log"_s));
    // The log file and stdout are checked in the same way.
    for (const QStringList& lines : {logged, run.stdout_lines}) {
        // The equal size plus the set equality below mean each message appears exactly once. A
        // torn or merged line would not match any expected message and would fail the set
        // comparison.
        QCOMPARE(lines.size(), expected.size());
        QCOMPARE(QSet<QString>(lines.begin(), lines.end()), expected);
    }
}

int main(int argc, char** argv)
{
    // A child started by run_child_process has CHILD_VAR set. It runs its mode and exits before
    // any QCoreApplication or test is created.
    const QByteArray mode = qgetenv(CHILD_VAR);
    if (!mode.isEmpty())
        return run_child(mode);
    QCoreApplication app(argc, argv);
    TestDebugLog test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_debug_log.moc"
