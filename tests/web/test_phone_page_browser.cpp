// The phone page in a real browser: serves fixture pages on loopback and runs the Chromium checks.
#include "csv.h"
#include "phone_page.h"
#include "roles.h"
#include "web_server.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Fixed browser path handed to the script; the test is skipped when nothing is there.
const QString CHROMIUM = QStringLiteral("/usr/bin/chromium");

const QByteArray HEADER = "No.,Last Name,First Name,Age,Tent,InTime,OutTime\r\n";

// Runners 4, 9 and 11 present at the tent, in scrambled roster order, with markup in their
// names and an age; one already out and one at another tent.
const QByteArray MARKUP_NAMES =
    HEADER +
    "11,Smith,<script>window.__pwned=2</script>,,\"Tom's <Aid> & \"\"Co\"\"\",10:05,\r\n"
    "4,\"O'Neil & \"\"Sons\"\"\",<b>Al</b>,<i>40</i>,\"Tom's <Aid> & \"\"Co\"\"\",10:00,\r\n"
    "30,Out,Already,50,\"Tom's <Aid> & \"\"Co\"\"\",09:00,09:30\r\n"
    "9,\"<img src=x onerror=\"\"window.__pwned=1\"\">\",Zo\u00EB,33,\"Tom's <Aid> & "
    "\"\"Co\"\"\",10:02,\r\n"
    "12,Else,Where,20,Parkway,10:00,\r\n";
// The same text that the CSV's quoted tent field unquotes to, so runners 4, 9 and 11 match it.
const QString MARKUP_TENT = QStringLiteral("Tom's <Aid> & \"Co\"");

// A bib carrying markup and an ampersand, next to a plain numeric bib.
const QByteArray MARKUP_BIB =
    HEADER + "<b>7&,Bee,Cee,,Brewery,10:00,\r\n5,Dee,Eff,,Brewery,10:00,\r\n";

// The only runner is checked out, so this page shows the empty list.
const QByteArray NOBODY = HEADER + "5,Dee,Eff,,Brewery,10:00,10:30\r\n";

QString page_for(const QByteArray& csv, const QString& tent)
{
    const CsvTable t = parse_csv(csv);
    return build_phone_page(t.rows, resolve_roles(*t.headers), tent);
}

// Valid only after start, which fills in the port the system chose for start(0).
QString url_of(const PhoneListServer& server)
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(server.port());
}

} // namespace

class TestPhonePageBrowser : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void page_works_in_chromium();
};

void TestPhonePageBrowser::page_works_in_chromium()
{
    // VANTOREL_SOURCE, when set, replaces the source tree root that holds tests/web/browser.
    const QString browser_dir =
        QDir(qEnvironmentVariable("VANTOREL_SOURCE", QStringLiteral(QT_TESTCASE_SOURCEDIR "/..")))
            .filePath(QStringLiteral("tests/web/browser"));
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (!QFileInfo::exists(CHROMIUM))
        QSKIP("Chromium is not installed at /usr/bin/chromium (apt-get install chromium)");
    if (!QFileInfo::exists(browser_dir +
                           QStringLiteral("/node_modules/playwright-core/package.json")))
        QSKIP("tests/web/browser/node_modules is missing (run npm ci in tests/web/browser)");
    if (node.isEmpty())
        QSKIP("node is not on PATH");

    // Chromium on loopback: the page server binds 127.0.0.1 only.
    const QHostAddress loopback(QStringLiteral("127.0.0.1"));
    // Three servers on loopback, each with its own system-chosen port and page, so the script can
    // load each case by URL.
    PhoneListServer names(loopback), markup_bib(loopback), nobody(loopback);
    names.start(0);
    markup_bib.start(0);
    nobody.start(0);
    names.publish(page_for(MARKUP_NAMES, MARKUP_TENT));
    markup_bib.publish(page_for(MARKUP_BIB, QStringLiteral("Brewery")));
    nobody.publish(page_for(NOBODY, QStringLiteral("Brewery")));

    QProcess run;
    run.setWorkingDirectory(browser_dir);
    run.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The script learns the page URLs and the browser path only from these variables.
    env.insert(QStringLiteral("VANTOREL_PAGE_URL"), url_of(names));
    env.insert(QStringLiteral("VANTOREL_MARKUP_BIB_URL"), url_of(markup_bib));
    env.insert(QStringLiteral("VANTOREL_EMPTY_URL"), url_of(nobody));
    env.insert(QStringLiteral("VANTOREL_CHROMIUM"), CHROMIUM);
    run.setProcessEnvironment(env);
    run.start(node, {QStringLiteral("--test"), QStringLiteral("--test-reporter=spec"),
                     QStringLiteral("phone_page.test.mjs")});
    // Starting may take 30 s and the whole run 5 minutes; the merged output is printed either way
    // so that failures can be read.
    QVERIFY2(run.waitForStarted(30000), qPrintable(run.errorString()));
    const bool finished = run.waitForFinished(300000);
    const QString output = QString::fromUtf8(run.readAll());
    qInfo().noquote() << output;
    // A run that timed out is killed before the failure is reported, so it does not outlive the
    // test.
    if (!finished)
        run.kill();
    QVERIFY2(finished, "the browser checks did not finish");
    // The node test runner exits with code 0 only when every check has passed.
    QCOMPARE(run.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run.exitCode(), 0);
}

QTEST_GUILESS_MAIN(TestPhonePageBrowser)
#include "test_phone_page_browser.moc"
