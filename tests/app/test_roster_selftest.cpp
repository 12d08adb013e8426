// The station program's roster self-check, run as a real process on real workbooks.
#include "csv.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Outcome of one self-check process; exit_code stays -1 when the run times out or crashes, and out
// holds only the non-empty standard output lines.
struct Run {
    int exit_code = -1;
    QStringList out;
    QString err;
};

// Runs the vantorel binary found in VANTOREL_BIN with the given arguments, pointing TMPDIR, HOME
// and XDG_CONFIG_HOME into tmp so the files it writes land there; a run not finished within 60
// seconds returns a default Run.
Run run_selftest(const QStringList& args, const QString& tmp)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TMPDIR"_s, tmp);
    env.insert(u"HOME"_s, tmp);
    env.insert(u"XDG_CONFIG_HOME"_s, tmp + u"/config"_s);
    p.setProcessEnvironment(env);
    p.start(qEnvironmentVariable("VANTOREL_BIN") + u"/vantorel"_s, args);
    if (!p.waitForFinished(60000))
        return {};
    Run r;
    // A crash reports -1 instead of whatever exit code Qt holds.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    // SkipEmptyParts drops the empty piece after the final newline, so out.size() equals the
    // number of printed lines.
    r.out = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QString fixture(const QString& name)
{
    // Fixture workbooks and their expected CSVs live under VANTOREL_FIXTURES/workbooks.
    return qEnvironmentVariable("VANTOREL_FIXTURES") + u"/workbooks/"_s + name;
}

} // namespace

class RosterSelftest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixtures_data();
    void fixtures();
    void sample_roster_finds_bibs_and_names();
    void unreadable_workbook_fails();
};

void RosterSelftest::fixtures_data()
{
    QTest::addColumn<QString>("workbook");
    QTest::addColumn<QString>("expected_csv");
    QTest::newRow("saved by openpyxl")
        << fixture(u"openpyxl_roster.xlsx"_s) << fixture(u"openpyxl_roster.expected.csv"_s);
    QTest::newRow("saved by LibreOffice")
        << fixture(u"libreoffice_roster.xlsx"_s) << fixture(u"libreoffice_roster.expected.csv"_s);
}

// Every printed line as specified, and the file left behind is the workbook's CSV with
// row 0 stamped.
void RosterSelftest::fixtures()
{
    QFETCH(QString, workbook);
    QFETCH(QString, expected_csv);
    // A missing fixture fails with its path instead of a puzzling mismatch later.
    for (const QString& file : {workbook, expected_csv})
        QVERIFY2(QFile::exists(file), qPrintable(u"missing fixture "_s + file));
    QTemporaryDir tmp;
    const Run r = run_selftest({u"--selftest"_s, workbook}, tmp.path());
    QCOMPARE(r.exit_code, 0);
    // Seven lines in order: headers, row count, column roles, two lookups, the stamped row 0 and
    // the final OK.
    QCOMPARE(r.out.size(), 7);
    QCOMPARE(r.out[0],
             u"Imported. Headers: ['Bib #', 'LastName', 'FirstName', 'Gender', 'Age', 'Zip', "
             "'Birthdate', 'Emergency Contact', 'Paid', 'Pace (min/km)', 'Tent', 'InTime', "
             "'OutTime', 'Comment']"_s);
    const CsvTable expected = load_csv(expected_csv);
    QCOMPARE(r.out[1], u"Loaded rows: %1"_s.arg(expected.rows.size()));
    QCOMPARE(r.out[2],
             u"Roles: {'bib': 'Bib #', 'last': 'LastName', 'first': 'FirstName', "
             "'age': 'Age', 'sex': 'Gender', 'email': None, 'phone': 'Emergency Contact'}"_s);
    // Neither fixture has a bib starting with 12 or a last name starting with K, so both counts
    // are 0 and the lists are empty.
    QCOMPARE(r.out[3], u"Bib startswith '12': 0 e.g.  "_s);
    QCOMPARE(r.out[4], u"Last startswith 'K': 0 first three: []"_s);
    // Row 0 is stamped with tent 1 and the time of the run, so only the shape of the timestamp is
    // checked.
    static const QRegularExpression stamped(
        u"^After write, row0 Tent/In: Tent 1 \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"_s);
    QVERIFY2(stamped.match(r.out[5]).hasMatch(), qPrintable(r.out[5]));
    QCOMPARE(r.out[6], u"SELFTEST OK"_s);

    // The self-check leaves _bt_selftest.csv in TMPDIR, which run_selftest pointed at tmp.
    const CsvTable written = load_csv(tmp.filePath(u"_bt_selftest.csv"_s));
    QCOMPARE(written.headers->names(), expected.headers->names());
    QCOMPARE(written.rows.size(), expected.rows.size());
    for (size_t i = 0; i < written.rows.size(); ++i)
        for (const QString& col : expected.headers->names()) {
            // Row 0's Tent and InTime are the stamped cells and so differ from the expected file;
            // every other cell must match.
            if (i == 0 && (col == u"Tent" || col == u"InTime"))
                continue;
            QCOMPARE(written.rows[i]->value(col), expected.rows[i]->value(col));
        }
}

// The shipped sample under VANTOREL_SOURCE has matching runners, so these checks require a count
// of at least 1 and a first example.
void RosterSelftest::sample_roster_finds_bibs_and_names()
{
    QTemporaryDir tmp;
    const Run r = run_selftest({u"--selftest"_s, qEnvironmentVariable("VANTOREL_SOURCE") +
                                                     u"/samples/sample_roster.xlsx"_s},
                               tmp.path());
    QCOMPARE(r.exit_code, 0);
    QCOMPARE(r.out.size(), 7);
    // The sample has runners whose bib starts with 12 and whose last name starts with K.
    static const QRegularExpression twelve(u"^Bib startswith '12': [1-9]\\d* e.g. 12\\S* \\S+"_s);
    QVERIFY2(twelve.match(r.out[3]).hasMatch(), qPrintable(r.out[3]));
    static const QRegularExpression k(
        u"^Last startswith 'K': [1-9]\\d* first three: \\[\\('[^']*', 'K[^']*', '[^']*'\\)"_s);
    QVERIFY2(k.match(r.out[4]).hasMatch(), qPrintable(r.out[4]));
}

// A plain text file named .xlsx must give a non-zero exit, no OK line, an error naming the file
// and no CSV left behind.
void RosterSelftest::unreadable_workbook_fails()
{
    QTemporaryDir tmp;
    QFile bogus(tmp.filePath(u"not_a_workbook.xlsx"_s));
    QVERIFY(bogus.open(QIODevice::WriteOnly));
    bogus.write("this is plain text, not a zip container");
    bogus.close();
    const Run r = run_selftest({u"--selftest"_s, bogus.fileName()}, tmp.path());
    QVERIFY(r.exit_code != 0);
    QVERIFY(!r.out.contains(u"SELFTEST OK"_s));
    QVERIFY2(r.err.contains(u"not_a_workbook.xlsx"_s), qPrintable(r.err));
    QVERIFY(!QFile::exists(tmp.filePath(u"_bt_selftest.csv"_s)));
}

// A core application without a GUI is enough to drive QProcess.
QTEST_GUILESS_MAIN(RosterSelftest)
#include "test_roster_selftest.moc"
