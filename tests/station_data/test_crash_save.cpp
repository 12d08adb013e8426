// A saving process killed at random moments never leaves a damaged roster behind.
#include "atomic_write.h"
#include "csv.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <cstdio>

#include <csignal>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int KILLS = 200;

// Two complete rosters that differ in every row and in length, so that any mixture or cut
// of them is told apart from both.
CsvTable version(int which)
{
    CsvTable t;
    t.headers = std::make_shared<const Headers>(
        QStringList{QStringLiteral("Bib"), QStringLiteral("Last Name"),
                    QStringLiteral("First Name"), QStringLiteral("Tent"), QStringLiteral("InTime"),
                    QStringLiteral("OutTime"), QStringLiteral("Comment")});
    const int rows = which == 0 ? 3000 : 3001;
    for (int i = 0; i < rows; ++i) {
        auto r = std::make_unique<Record>(t.headers);
        r->set_at(0, QString::number(i + 1));
        r->set_at(1, QStringLiteral("Runner%1, \"v%2\"").arg(i).arg(which));
        r->set_at(2, QStringLiteral("Zo\u00EB"));
        r->set_at(3, which == 0 ? QStringLiteral("Brewery") : QStringLiteral("Parkway"));
        r->set_at(4, which == 0 ? QStringLiteral("09:05") : QStringLiteral("9:05 AM"));
        r->set_at(6, QStringLiteral("line one\r\nline two %1").arg(which));
        t.rows.push_back(std::move(r));
    }
    return t;
}

QByteArray bytes_of(int which)
{
    const CsvTable t = version(which);
    return encode_csv(*t.headers, t.rows);
}

// The forked saver: replaces the roster with the two versions in turn, forever, and writes
// one byte to the pipe after each completed save. The rosters come encoded, so that the
// loop spends its time in the file replacement that a kill must not damage.
[[noreturn]] void save_forever(const QString& path, const QByteArray (&versions)[2], int done_fd)
{
    for (int i = 0;; i = 1 - i) {
        try {
            atomic_write(path, versions[i]);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
            ::_exit(2);
        }
        if (::write(done_fd, ".", 1) != 1)
            ::_exit(3);
    }
}

// Waits for n bytes on fd, for at most a generous deadline. False on time-out or end.
bool read_bytes(int fd, int n)
{
    char buf[16];
    while (n > 0) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            return false;
        const ssize_t got = ::read(fd, buf, size_t(qMin(n, int(sizeof buf))));
        if (got <= 0)
            return false;
        n -= int(got);
    }
    return true;
}

// Dates a file's last change back by the given number of seconds.
bool age(const QString& path, int seconds)
{
    QFile f(path);
    return f.open(QIODevice::ReadWrite) &&
           f.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-seconds),
                         QFileDevice::FileModificationTime);
}

QStringList temporaries(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.tmp")}, QDir::Files | QDir::Hidden);
}

} // namespace

class TestCrashSave : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void killed_saves_leave_a_whole_roster();
};

void TestCrashSave::killed_saves_leave_a_whole_roster()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("roster.csv"));
    const QByteArray versions[] = {bytes_of(0), bytes_of(1)};
    {
        const CsvTable first = version(0);
        save_csv(path, *first.headers, first.rows);
    }
    QRandomGenerator random(20240501);
    int killed_mid_save = 0;
    int seen[2] = {0, 0};
    for (int kill = 0; kill < KILLS; ++kill) {
        int done[2];
        QCOMPARE(::pipe(done), 0);
        const pid_t child = ::fork();
        QVERIFY(child >= 0);
        if (child == 0) {
            ::close(done[0]);
            save_forever(path, versions, done[1]);
        }
        ::close(done[1]);
        // Let it finish a few saves, then strike at a random moment of the next ones.
        const bool saving = read_bytes(done[0], 1 + int(random.bounded(3)));
        QThread::usleep(random.bounded(5000));
        ::kill(child, SIGKILL);
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        ::close(done[0]);
        QVERIFY2(saving, "the saving child stopped saving");
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray now = file.readAll();
        const int which = now == versions[0] ? 0 : now == versions[1] ? 1 : -1;
        QVERIFY2(which >= 0,
                 qPrintable(QStringLiteral("after kill %1 the roster is neither version (%2 bytes)")
                                .arg(kill)
                                .arg(now.size())));
        ++seen[which];
        const CsvTable loaded = load_csv(path);
        QCOMPARE(int(loaded.rows.size()), which == 0 ? 3000 : 3001);

        // A kill between creating and renaming leaves one temporary. Once it is old enough
        // that no save can still be writing it, the next save removes it.
        const QStringList left = temporaries(dir.path());
        QVERIFY2(left.size() <= 1, qPrintable(left.join(u' ')));
        killed_mid_save += int(left.size());
        for (const QString& name : left)
            QVERIFY(age(dir.filePath(name), STALE_AFTER_SECONDS + 60));
    }
    qInfo("%d kills: %d left version 0, %d left version 1, %d struck between create and rename",
          KILLS, seen[0], seen[1], killed_mid_save);
    QVERIFY2(seen[0] > 0 && seen[1] > 0, "the kills never fell after saves of both versions");
    QVERIFY2(killed_mid_save > 0, "no kill struck while a save was in progress");

    const CsvTable last = version(1);
    save_csv(path, *last.headers, last.rows);
    QVERIFY(temporaries(dir.path()).isEmpty());
}

QTEST_GUILESS_MAIN(TestCrashSave)
#include "test_crash_save.moc"
