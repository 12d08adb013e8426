// Reading the station program's command line.
#include "command_line.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Table-driven check of parse_station_command: forms_data lists argument lists with the five
// expected fields, and forms parses each row and compares every field, an empty QString meaning
// the field stays unset.
class CommandLine : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void forms_data();
    void forms();
};

// Columns are filled in this order in every row, so each newRow must stream exactly one argument
// list and five expected strings.
void CommandLine::forms_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("selftest");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("csv");
    QTest::addColumn<QString>("bus");
    QTest::addColumn<QString>("config");
    // An empty list is passed as is, with no program name in front, as in every row here.
    QTest::newRow("nothing") << QStringList{} << QString() << QString() << QString() << QString()
                             << QString();
    QTest::newRow("selftest with workbook")
        << QStringList{u"--selftest"_s, u"r.xlsx"_s} << u"r.xlsx"_s << QString() << QString()
        << QString() << QString();
    // The workbook field stays empty when --selftest has no value, so the normal window starts
    // instead of the self-check.
    QTest::newRow("selftest alone starts the window")
        << QStringList{u"--selftest"_s} << QString() << QString() << QString() << QString()
        << QString();
    // --selftest counts only as the first argument; placed later it and its workbook are skipped,
    // while --station is still read.
    QTest::newRow("selftest not first starts the window")
        << QStringList{u"--station"_s, u"A"_s, u"--selftest"_s, u"r.xlsx"_s} << QString() << u"A"_s
        << QString() << QString() << QString();
    QTest::newRow("all four options in any order")
        << QStringList{u"--bus"_s, u"b.log"_s, u"--config"_s,  u"c.json"_s,
                       u"--csv"_s, u"r.csv"_s, u"--station"_s, u"Finish"_s}
        << QString() << u"Finish"_s << u"r.csv"_s << u"b.log"_s << u"c.json"_s;
    // A trailing option with no value leaves its field empty rather than failing the parse.
    QTest::newRow("last option without value is ignored")
        << QStringList{u"--station"_s, u"A"_s, u"--csv"_s} << QString() << u"A"_s << QString()
        << QString() << QString();
    QTest::newRow("later repetition wins")
        << QStringList{u"--csv"_s, u"one.csv"_s, u"--csv"_s, u"two.csv"_s} << QString() << QString()
        << u"two.csv"_s << QString() << QString();
    // Unknown flags such as -v and stray words such as extra are passed over without disturbing
    // the option after them.
    QTest::newRow("unknown arguments ignored")
        << QStringList{u"-v"_s, u"--station"_s, u"B"_s, u"extra"_s} << QString() << u"B"_s
        << QString() << QString() << QString();
}

void CommandLine::forms()
{
    QFETCH(QStringList, args);
    const StationCommand c = parse_station_command(args);
    QTEST(c.selftest_workbook, "selftest");
    QTEST(c.overrides.station, "station");
    QTEST(c.overrides.csv, "csv");
    QTEST(c.overrides.bus, "bus");
    QTEST(c.overrides.config, "config");
}

// No application object is created, since parsing a string list needs none.
QTEST_APPLESS_MAIN(CommandLine)
#include "test_command_line.moc"
