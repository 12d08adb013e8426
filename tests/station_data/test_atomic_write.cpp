// Atomic whole-file replacement: call order, failure clean-up, stale temporaries, real syscalls.
#include "atomic_write.h"
#include "failure.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Set in the environment of a child run of this executable: write the named file once
// through atomic_write and exit, so that strace sees the real calls of one save.
const char* const ONE_SAVE_ENV = "VANTOREL_ATOMIC_WRITE_ONCE";

// Logs every call in order (temporary names shown as "<tmp>") and can fail one of them.
class RecordingOps : public FileOps {
public:
    // Each entry is the call name, then a space and its path argument when it has one, with the
    // temporary's path shown as "<tmp>".
    QStringList calls;
    // Compared exactly with the logged call name, so "fsync" fails only the file sync, never
    // "fsync_dir"; left empty, no call fails.
    QString fail_at;
    // Returned as is by calls that return a status, and negated by the two create calls, which
    // return a descriptor on success.
    int error = EIO;
    // Set by whichever create ran last, before logging, so the create's own log line already shows
    // "<tmp>".
    QByteArray temp;

    int create_exclusive(const QByteArray& p) override
    {
        temp = p;
        return log(QStringLiteral("create_exclusive"), p, FileOps::create_exclusive(p), true);
    }
    int create_truncate(const QByteArray& p) override
    {
        temp = p;
        return log(QStringLiteral("create_truncate"), p, FileOps::create_truncate(p), true);
    }
    // When write is the step to fail, the real write is skipped and 0 stands in for its result,
    // which log then replaces with the error; the temporary stays empty.
    int write_all(int fd, const char* d, qint64 n) override
    {
        return log(QStringLiteral("write"), {}, fails(u"write") ? 0 : FileOps::write_all(fd, d, n));
    }
    int fsync(int fd) override
    {
        return log(QStringLiteral("fsync"), {}, fails(u"fsync") ? 0 : FileOps::fsync(fd));
    }
    // The descriptor is released even when close reports an error.
    int close(int fd) override { return log(QStringLiteral("close"), {}, FileOps::close(fd)); }
    // A failing rename is not attempted, so the target keeps its old content and the temporary is
    // left for the code under test to remove.
    int rename(const QByteArray& a, const QByteArray& b) override
    {
        return log(QStringLiteral("rename"), a + " -> " + b,
                   fails(u"rename") ? 0 : FileOps::rename(a, b));
    }
    // Skipping the real folder sync on failure leaves the renamed file in place, which
    // folder_sync_failure_is_reported relies on.
    int fsync_dir(const QByteArray& d) override
    {
        return log(QStringLiteral("fsync_dir"), d, fails(u"fsync_dir") ? 0 : FileOps::fsync_dir(d));
    }
    // Unlink is never failed, so a clean-up after an injected failure always really removes the
    // temporary.
    int unlink(const QByteArray& p) override
    {
        return log(QStringLiteral("unlink"), p, FileOps::unlink(p));
    }

    // The argument is taken by value so replace can change it; before any create, temp is empty
    // and the argument is shown unchanged.
    QString show(QByteArray arg) const
    {
        if (!temp.isEmpty())
            arg.replace(temp, "<tmp>");
        return QString::fromUtf8(arg);
    }

private:
    bool fails(QStringView name) const { return fail_at == name; }

    // Logs first and then decides the result, so even a failing call appears in calls and the
    // tests can find where the sequence stopped.
    int log(const QString& name, const QByteArray& arg, int real, bool returns_fd = false)
    {
        calls.append(arg.isEmpty() ? name : name + QLatin1Char(' ') + show(arg));
        if (name != fail_at)
            return real;
        // A failing call reports the error; a failed create leaves no file behind.
        if (returns_fd) {
            // The real create succeeded, so its descriptor is closed and its file unlinked;
            // otherwise the injected failure would leave a temporary that no test expects.
            if (real >= 0) {
                FileOps::close(real);
                FileOps::unlink(arg);
            }
            return -error;
        }
        return error;
    }
};

// An unreadable or missing file reads as an empty array, so a comparison with expected bytes fails
// rather than aborting the test.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// QVERIFY and QCOMPARE inside this void helper return only from the helper; the calling test goes
// on after a failed setup.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// Hidden files are included and the list is sorted by name, so any leftover temporary shows up and
// expected lists must be sorted to compare equal.
QStringList files_in(const QTemporaryDir& dir)
{
    return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

// Lets TempName be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(TempName)

class TestAtomicWrite : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void calls_in_durable_order_data();
    void calls_in_durable_order();
    void failure_keeps_old_file_data();
    void failure_keeps_old_file();
    void folder_sync_failure_is_reported();
    void creates_missing_target();
    void missing_folder_fails_cleanly();
    void read_only_folder_keeps_old_file();
    void stale_unique_temps_removed_data();
    void stale_unique_temps_removed();
    void overlapping_saves_both_complete();
    void fixed_temp_replaces_leftover();
    void real_syscalls_under_strace();
};

void TestAtomicWrite::calls_in_durable_order_data()
{
    QTest::addColumn<TempName>("mode");
    QTest::addColumn<QString>("create");

    QTest::newRow("unique temporary")
        << TempName::Unique << QStringLiteral("create_exclusive <tmp>");
    // The two modes differ only in how the temporary is created; every later step is expected to
    // be the same.
    QTest::newRow("fixed temporary") << TempName::Fixed << QStringLiteral("create_truncate <tmp>");
}

void TestAtomicWrite::calls_in_durable_order()
{
    QFETCH(TempName, mode);
    QFETCH(QString, create);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("data.csv"));
    write_file(target, "old");
    RecordingOps ops;
    // With RecordingOps passed in, every file operation of the save goes through it and is logged.
    atomic_write(target, "new content", mode, ops);

    // The folder is compared by absolute path because that is the form fsync_dir receives in the
    // expected call list.
    const QString dir_path = QDir(dir.path()).absolutePath();
    QCOMPARE(ops.calls,
             (QStringList{create, QStringLiteral("write"), QStringLiteral("fsync"),
                          QStringLiteral("close"), QStringLiteral("rename <tmp> -> ") + target,
                          QStringLiteral("fsync_dir ") + dir_path}));
    // Dropping the last path component leaves the temporary's folder, which must be the target's
    // own so that the rename stays within one folder.
    QCOMPARE(QString::fromUtf8(ops.temp).section(u'/', 0, -2), dir_path);
    // The fixed temporary is always the target name plus ".tmp"; a unique one inserts a part of
    // lowercase letters and digits before ".tmp".
    if (mode == TempName::Fixed)
        QCOMPARE(QString::fromUtf8(ops.temp), target + QStringLiteral(".tmp"));
    else
        QVERIFY2(QRegularExpression(QStringLiteral("/data\\.csv\\.[a-z0-9]+\\.tmp$"))
                     .match(QString::fromUtf8(ops.temp))
                     .hasMatch(),
                 ops.temp.constData());
    QCOMPARE(read_file(target), QByteArray("new content"));
    QCOMPARE(files_in(dir), QStringList{QStringLiteral("data.csv")});
}

void TestAtomicWrite::failure_keeps_old_file_data()
{
    QTest::addColumn<TempName>("mode");
    QTest::addColumn<QString>("fail_at");
    QTest::addColumn<int>("error");

    // Builds five failure rows for each of the two modes, ten rows in all, each naming the step to
    // fail and its error.
    for (const auto& [mode, label] :
         {std::pair{TempName::Unique, "unique"}, std::pair{TempName::Fixed, "fixed"}}) {
        const QString create = mode == TempName::Unique ? QStringLiteral("create_exclusive")
                                                        : QStringLiteral("create_truncate");
        QTest::addRow("%s: temporary cannot be created", label) << mode << create << int(EACCES);
        QTest::addRow("%s: write fails, disk full", label)
            << mode << QStringLiteral("write") << int(ENOSPC);
        QTest::addRow("%s: fsync fails", label) << mode << QStringLiteral("fsync") << int(EIO);
        QTest::addRow("%s: close fails", label) << mode << QStringLiteral("close") << int(EIO);
        QTest::addRow("%s: rename fails", label) << mode << QStringLiteral("rename") << int(EXDEV);
    }
}

// For every failing step, the Failure must name both the target and the error's text, and the old
// file must survive untouched with no temporary left.
void TestAtomicWrite::failure_keeps_old_file()
{
    QFETCH(TempName, mode);
    QFETCH(QString, fail_at);
    QFETCH(int, error);

    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("data.csv"));
    write_file(target, "old");
    RecordingOps ops;
    ops.fail_at = fail_at;
    ops.error = error;
    try {
        atomic_write(target, "new content", mode, ops);
        QFAIL("the failed save reported success");
    } catch (const Failure& f) {
        QVERIFY2(f.text().contains(target), qPrintable(f.text()));
        QVERIFY2(f.text().contains(qt_error_string(error)), qPrintable(f.text()));
    }
    QCOMPARE(read_file(target), QByteArray("old"));
    QCOMPARE(files_in(dir), QStringList{QStringLiteral("data.csv")});
    // Nothing happens after the failing step except the clean-up.
    const int failed =
        int(ops.calls.indexOf(QRegularExpression(fail_at + QStringLiteral("( .*)?"))));
    // QStringList::indexOf with a regular expression needs an exact match of the whole entry, so
    // "( .*)?" admits a path argument without letting "fsync" match "fsync_dir ...".
    QVERIFY(failed >= 0);
    // After the failure only closing the descriptor and unlinking the temporary may follow, never
    // a further write, sync or rename.
    for (const QString& later : ops.calls.mid(failed + 1))
        QVERIFY2(later == u"close" || later == u"unlink <tmp>", qPrintable(later));
    // The folder is synced only after a successful rename, so no failing row should reach it.
    QVERIFY(!ops.calls.contains(QStringLiteral("fsync_dir ") + QDir(dir.path()).absolutePath()));
}

void TestAtomicWrite::folder_sync_failure_is_reported()
{
    // The new content is already in place, but the save is not durable: the caller must
    // hear of it rather than count it as done.
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("data.csv"));
    write_file(target, "old");
    RecordingOps ops;
    ops.fail_at = QStringLiteral("fsync_dir");
    // fsync_dir comes after the rename, so this is the one injected failure that happens with the
    // new content already in the target.
    QVERIFY_THROWS_EXCEPTION(Failure, atomic_write(target, "new", TempName::Unique, ops));
    QCOMPARE(read_file(target), QByteArray("new"));
    QCOMPARE(files_in(dir), QStringList{QStringLiteral("data.csv")});
}

void TestAtomicWrite::creates_missing_target()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("new.json"));
    // Uses the overload without a FileOps, so the real operations run against a target that does
    // not exist yet.
    atomic_write(target, "{}", TempName::Fixed);
    QCOMPARE(read_file(target), QByteArray("{}"));
    QCOMPARE(files_in(dir), QStringList{QStringLiteral("new.json")});
}

void TestAtomicWrite::missing_folder_fails_cleanly()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("gone/data.csv"));
    // The temporary cannot be created inside a missing folder; the check is that nothing at all
    // appears in the parent.
    QVERIFY_THROWS_EXCEPTION(Failure, atomic_write(target, "x"));
    QVERIFY(files_in(dir).isEmpty());
}

void TestAtomicWrite::read_only_folder_keeps_old_file()
{
    // Root can create files in a folder without write permission, so the expected failure would
    // not happen.
    if (::geteuid() == 0)
        QSKIP("running as root, which ignores folder permissions");
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("data.csv"));
    write_file(target, "old");
    // Read and search only: the target can still be read, but no temporary can be created next to
    // it.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    QVERIFY_THROWS_EXCEPTION(Failure, atomic_write(target, "new"));
    // Write permission comes back before any check, so a failed check leaves a folder
    // QTemporaryDir can still delete.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(read_file(target), QByteArray("old"));
    QCOMPARE(files_in(dir), QStringList{QStringLiteral("data.csv")});
}

void TestAtomicWrite::stale_unique_temps_removed_data()
{
    QTest::addColumn<QString>("name");
    // The age is subtracted from now, so a negative age sets a modification time in the future.
    QTest::addColumn<int>("age_seconds"); // negative: modified in the future
    QTest::addColumn<bool>("removed");

    // Left by killed saves of this target:
    QTest::newRow("own temporary, two minutes old")
        << u"roster.csv.k3j9x0aa1b2c.tmp"_s << 120 << true;
    QTest::newRow("own temporary, a day old") << u"roster.csv.000000000000.tmp"_s << 86400 << true;
    // With the 30-second row kept and this one removed, the rows place the age cut-off between 30
    // and 61 seconds.
    QTest::newRow("own temporary, just over a minute old")
        << u"roster.csv.zzzzzzzzzzzz.tmp"_s << 61 << true;
    // Possibly another process's save in progress:
    QTest::newRow("own temporary, just written") << u"roster.csv.k3j9x0aa1b2c.tmp"_s << 0 << false;
    QTest::newRow("own temporary, half a minute old")
        << u"roster.csv.k3j9x0aa1b2c.tmp"_s << 30 << false;
    QTest::newRow("own temporary, dated in the future")
        << u"roster.csv.k3j9x0aa1b2c.tmp"_s << -3600 << false;
    // Not ours to remove, however old:
    QTest::newRow("another target's temporary") << u"other.csv.k3j9x0aa1b2c.tmp"_s << 120 << false;
    // Only names of the unique form count as stale; the fixed temporary of the same target is left
    // alone.
    QTest::newRow("fixed temporary") << u"roster.csv.tmp"_s << 120 << false;
    QTest::newRow("word in place of the random part") << u"roster.csv.backup.tmp"_s << 120 << false;
    QTest::newRow("capitals in the random part")
        << u"roster.csv.K3J9X0AA1B2C.tmp"_s << 120 << false;
    // The random part is accepted at twelve characters and rejected at thirteen, as the rows above
    // and here show.
    QTest::newRow("random part too long") << u"roster.csv.k3j9x0aa1b2c3.tmp"_s << 120 << false;
    QTest::newRow("name with a prefix") << u"xroster.csv.k3j9x0aa1b2c.tmp"_s << 120 << false;
}

void TestAtomicWrite::stale_unique_temps_removed()
{
    QFETCH(QString, name);
    QFETCH(int, age_seconds);
    QFETCH(bool, removed);

    QTemporaryDir dir;
    const QString target = dir.filePath(u"roster.csv"_s);
    write_file(target, "old");
    write_file(dir.filePath(name), "half");
    // The file is reopened only to set its modification time, which decides whether the save below
    // may treat it as stale.
    QFile temp(dir.filePath(name));
    QVERIFY(temp.open(QIODevice::ReadWrite));
    QVERIFY(temp.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-age_seconds),
                             QFileDevice::FileModificationTime));
    temp.close();

    // The stale-temporary sweep is expected as part of an ordinary save with default arguments,
    // with the save itself still succeeding.
    atomic_write(target, "new");

    QStringList expected = {u"roster.csv"_s};
    if (!removed)
        expected.append(name);
    // files_in sorts by name, so the expected list is sorted too before comparing.
    expected.sort();
    QCOMPARE(files_in(dir), expected);
    QCOMPARE(read_file(target), QByteArray("new"));
}

// Two processes saving one file at once: the second save starts while the first is
// writing its temporary. Neither may take the other's temporary for a leftover.
void TestAtomicWrite::overlapping_saves_both_complete()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(u"roster.csv"_s);
    write_file(target, "old");

    // Overrides only write_all, so every other step of the first save uses the real operations.
    struct SecondSaveMidWrite : FileOps {
        QString target;
        bool second_done = false;
        int write_all(int fd, const char* d, qint64 n) override
        {
            // The second save runs after the first half of the data is written, while the first
            // save's temporary is fresh and incomplete.
            const qint64 half = n / 2;
            if (const int err = FileOps::write_all(fd, d, half))
                return err;
            // The flag runs the nested save at most once and lets the test check afterwards that
            // it ran.
            if (!second_done) {
                second_done = true;
                // This nested call passes no FileOps, so it uses the real operations and does not
                // re-enter this override.
                atomic_write(target, "second save, complete", TempName::Unique);
            }
            return FileOps::write_all(fd, d + half, n - half);
        }
    } ops;
    ops.target = target;

    try {
        atomic_write(target, "first save, complete", TempName::Unique, ops);
    } catch (const Failure& f) {
        QFAIL(qPrintable(u"the first save failed: "_s + f.text()));
    }
    QVERIFY(ops.second_done);
    // The first save renames last, so its content is expected to win over the second's.
    QCOMPARE(read_file(target), QByteArray("first save, complete"));
    // Both temporaries must be gone: each save removed only its own.
    QCOMPARE(files_in(dir), QStringList{u"roster.csv"_s});
}

void TestAtomicWrite::fixed_temp_replaces_leftover()
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("vantorel_config.json"));
    write_file(target, "{\"old\": 1}");
    // A larger leftover under the fixed name checks that the create truncates it, leaving exactly
    // "{}" rather than a tail of the old bytes.
    write_file(target + QStringLiteral(".tmp"), QByteArray(4096, 'g'));
    atomic_write(target, "{}", TempName::Fixed);
    QCOMPARE(read_file(target), QByteArray("{}"));
    QCOMPARE(files_in(dir), QStringList{QStringLiteral("vantorel_config.json")});
}

void TestAtomicWrite::real_syscalls_under_strace()
{
    const QString strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    if (strace.isEmpty())
        QSKIP("strace is not installed");
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("roster.csv"));
    const QString log = dir.filePath(QStringLiteral("trace.log"));
    write_file(target, "old");

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The variable sends the child into the one-save branch of main, so the trace holds a single
    // save.
    env.insert(QString::fromLatin1(ONE_SAVE_ENV), target);
    child.setProcessEnvironment(env);
    // -f follows child processes, -qq silences strace's own messages, -o writes the trace to the
    // log, and -e limits it to the listed calls.
    child.start(strace, {QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-o"), log,
                         QStringLiteral("-e"),
                         QStringLiteral("trace=openat,write,fsync,close,rename,renameat,renameat2"),
                         QCoreApplication::applicationFilePath()});
    QVERIFY(child.waitForFinished(60000));
    // A failed child with no log at all is taken as strace being unable to attach, not as a failed
    // save.
    if (child.exitCode() != 0 && !QFile::exists(log))
        QSKIP("strace cannot trace here (no ptrace permission?)");
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(read_file(target), QByteArray("traced save"));

    // Follow the temporary file's descriptor and the folder's through the trace.
    const QStringList lines = QString::fromUtf8(read_file(log)).split(u'\n');
    // Captures the temporary's path, its open flags and the descriptor it was given.
    const QRegularExpression open_tmp(
        QStringLiteral("openat\\(.*\"(%1\\.[a-z0-9]+\\.tmp)\", ([A-Z_|]+).*\\) = (\\d+)")
            .arg(QRegularExpression::escape(target)));
    const QRegularExpression open_dir(
        QStringLiteral("openat\\(.*\"%1\", .*O_DIRECTORY.*\\) = (\\d+)")
            .arg(QRegularExpression::escape(QDir(dir.path()).absolutePath())));
    QString tmp, tmp_fd, dir_fd;
    QStringList steps;
    for (const QString& line : lines) {
        if (const auto m = open_tmp.match(line); m.hasMatch()) {
            tmp = m.captured(1);
            tmp_fd = m.captured(3);
            // The traced save uses the default mode, whose temporary must be opened with O_EXCL.
            QVERIFY2(m.captured(2).contains(QStringLiteral("O_EXCL")), qPrintable(line));
            steps.append(QStringLiteral("create"));
        } else if (const auto d = open_dir.match(line); d.hasMatch() && steps.contains(u"rename")) {
            // (The folder is also opened earlier, to look for stale temporaries.)
            dir_fd = d.captured(1);
            steps.append(QStringLiteral("open dir"));
        } else if (!tmp_fd.isEmpty() && line.contains(QStringLiteral("write(%1,").arg(tmp_fd))) {
            // A write may be split across several write calls; consecutive ones count as one step.
            if (steps.isEmpty() || steps.last() != u"write")
                steps.append(QStringLiteral("write"));
        } else if (!tmp_fd.isEmpty() && line.contains(QStringLiteral("fsync(%1)").arg(tmp_fd))) {
            steps.append(QStringLiteral("fsync"));
        } else if (!tmp_fd.isEmpty() && line.contains(QStringLiteral("close(%1)").arg(tmp_fd))) {
            steps.append(QStringLiteral("close"));
            // Descriptor numbers are reused after close, so later lines with this number must not
            // count as the temporary's.
            tmp_fd.clear();
        } else if (!tmp.isEmpty() && line.contains(QStringLiteral("rename")) &&
                   line.contains(tmp)) {
            // The rename must name the target as its destination, quoted whole as strace prints
            // it.
            QVERIFY2(line.contains(QLatin1Char('"') + target + QLatin1Char('"')), qPrintable(line));
            steps.append(QStringLiteral("rename"));
        } else if (!dir_fd.isEmpty() && line.contains(QStringLiteral("fsync(%1)").arg(dir_fd))) {
            steps.append(QStringLiteral("fsync dir"));
            dir_fd.clear();
        }
    }
    // The full durable order: data synced before the rename, and the folder opened and synced
    // after it.
    QCOMPARE(steps, (QStringList{QStringLiteral("create"), QStringLiteral("write"),
                                 QStringLiteral("fsync"), QStringLiteral("close"),
                                 QStringLiteral("rename"), QStringLiteral("open dir"),
                                 QStringLiteral("fsync dir")}));
}

int main(int argc, char** argv)
{
    // In the strace child, one save is done without starting the test runner, and the exit code
    // reports whether it succeeded.
    if (const QByteArray target = qgetenv(ONE_SAVE_ENV); !target.isEmpty()) {
        try {
            atomic_write(QString::fromLocal8Bit(target), "traced save");
            return 0;
        } catch (const Failure& f) {
            fprintf(stderr, "%s\n", f.what());
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    TestAtomicWrite test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "test_atomic_write.moc"
