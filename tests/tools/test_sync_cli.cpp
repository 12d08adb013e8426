// The sync command line: dispatch of its arguments and the self-check, as a real process.
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

struct Run {
    // Stays -1 when the process times out or does not end normally.
    int exit_code = -1;
    QString out;
    QString err;
};

// Starts the vantorel-sync binary from the directory named by VANTOREL_BIN and waits up to 60 s.
// On timeout it returns a default Run with exit_code -1 and empty output.
Run run_sync(const QStringList& args)
{
    QProcess p;
    p.start(qEnvironmentVariable("VANTOREL_BIN") + u"/vantorel-sync"_s, args);
    if (!p.waitForFinished(60000))
        return {};
    // A crash reports -1 rather than whatever exit code the system gives.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

class SyncCli : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void selftest_passes_all_checks();
    void help_and_errors_data();
    void help_and_errors();
};

// Check 12 shuffles at random: several runs must all pass.
void SyncCli::selftest_passes_all_checks()
{
    // Five separate processes, each of which must report all 30 checks.
    for (int i = 0; i < 5; ++i) {
        const Run r = run_sync({u"--selftest"_s});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(r.out, u"SELFTEST OK  (30 checks passed)\n"_s);
    }
}

void SyncCli::help_and_errors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("ok_exit");
    QTest::addColumn<QString>("err_contains");
    // These four rows print the help and exit 0. A mode with too few arguments counts as a request
    // for help.
    QTest::newRow("no arguments") << QStringList{} << true << true << QString();
    QTest::newRow("unknown mode") << QStringList{u"--what"_s} << true << true << QString();
    QTest::newRow("radio without port") << QStringList{u"--radio"_s} << true << true << QString();
    QTest::newRow("bridge with port and channel only")
        << QStringList{u"--bridge"_s, u"/dev/ttyUSB0"_s, u"1"_s} << true << true << QString();
    // A word where the channel belongs is an error without help, and the message quotes the bad
    // value.
    QTest::newRow("radio word where the channel stands")
        << QStringList{u"--radio"_s, u"/dev/ttyUSB0"_s, u"listen"_s} << false << false
        << u"channel must be a whole number, got 'listen'"_s;
    QTest::newRow("bridge channel not a number")
        << QStringList{u"--bridge"_s, u"COM3"_s, u"x1"_s, u"bus.log"_s} << false << false
        << u"channel must be a whole number"_s;
}

void SyncCli::help_and_errors()
{
    QFETCH(QStringList, args);
    QFETCH(bool, help);
    QFETCH(bool, ok_exit);
    QFETCH(QString, err_contains);
    const Run r = run_sync(args);
    QCOMPARE(r.exit_code == 0, ok_exit);
    // The help is recognised by both option names appearing on standard output.
    QCOMPARE(r.out.contains(u"--sim [busfile]"_s) && r.out.contains(u"--selftest"_s), help);
    if (!err_contains.isEmpty())
        QVERIFY2(r.err.contains(err_contains), qPrintable(r.err));
}

// GUILESS: the test only starts processes and needs no widgets.
QTEST_GUILESS_MAIN(SyncCli)
#include "test_sync_cli.moc"
