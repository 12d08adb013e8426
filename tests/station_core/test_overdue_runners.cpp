// Overdue runners: minutes since a check-in, and which runners of this tent are past the limit.
#include "csv.h"
#include "overdue_runners.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QDateTime at(int h, int m, int s = 0)
{
    // Every time in these tests falls on one fixed day, so cases differ only in the clock part and
    // in which side of midnight "now" lies.
    return QDateTime(QDate(2026, 6, 20), QTime(h, m, s));
}

// The set's order is unspecified, so the bibs are sorted as strings before comparing; that is why
// "11" comes before "2" in the expected lists.
QStringList sorted(const QSet<QString>& bibs)
{
    QStringList out(bibs.begin(), bibs.end());
    out.sort();
    return out;
}

} // namespace

class TestOverdueRunners : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void minutes_since_check_in_data();
    void minutes_since_check_in();
    void overdue_of_this_tent_data();
    void overdue_of_this_tent();
    void each_roster_header_list_is_read();
};

// Minutes are whole and rounded down: 10:00 to 10:29:59 gives 29. Over midnight, 23:50 to 00:20
// gives 30, and 13:00 seen at 00:30 gives 690 (11 h 30 min). No reading gives -1.
void TestOverdueRunners::minutes_since_check_in_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<int>("minutes"); // -1: none

    QTest::newRow("same minute") << u"10:00"_s << at(10, 0, 59) << 0;
    QTest::newRow("29 min 59 s") << u"10:00"_s << at(10, 29, 59) << 29;
    QTest::newRow("30 min") << u"10:00"_s << at(10, 30) << 30;
    QTest::newRow("12-hour form") << u"2:15 PM"_s << at(14, 50) << 35;
    QTest::newRow("padded") << u"  09:05 "_s << at(9, 45) << 40;
    QTest::newRow("full stamp, clock part") << u"2026-06-20 08:00:00"_s << at(9, 0) << 60;
    QTest::newRow("over midnight") << u"23:50"_s << at(0, 20) << 30;
    QTest::newRow("long before midnight") << u"13:00"_s << at(0, 30) << 690;
    QTest::newRow("a minute ahead of now") << u"10:01"_s << at(10, 0) << -1;
    QTest::newRow("eleven hours ahead") << u"21:00"_s << at(10, 0) << -1;
    QTest::newRow("blank") << u"   "_s << at(10, 0) << -1;
    QTest::newRow("empty") << QString() << at(10, 0) << -1;
    QTest::newRow("unreadable") << u"soon"_s << at(10, 0) << -1;
    QTest::newRow("out of range") << u"25:10"_s << at(10, 0) << -1;
}

void TestOverdueRunners::minutes_since_check_in()
{
    QFETCH(QString, in);
    QFETCH(QDateTime, now);
    QFETCH(int, minutes);
    // A missing result becomes -1 so it can match the column's marker.
    const std::optional<int> got = minutes_since(in, now);
    QCOMPARE(got.value_or(-1), minutes);
}

void TestOverdueRunners::overdue_of_this_tent_data()
{
    QTest::addColumn<QString>("tent");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QStringList>("bibs");

    // 1 just under, 2 just over, 3 checked out, 4 other tent, 5 blank time, 6 unreadable,
    // 7 padded tent and bib, 8 no bib, 9 since before midnight, 10 not in any tent,
    // 11 out time blank-only, 12 tent in other letter case. At 10:30 bib 9's 23:30 is
    // yesterday's.
    const QDateTime now = at(10, 30);
    const QStringList past_30{u"11"_s, u"2"_s, u"7"_s, u"9"_s};
    QTest::newRow("limit 30") << u"Parkway"_s << 30 << now << past_30;
    QTest::newRow("limit 31: exactly 30 is under")
        << u"Parkway"_s << 31 << now << QStringList{u"11"_s, u"7"_s, u"9"_s};
    QTest::newRow("limit 1") << u"Parkway"_s << 1 << now
                             << QStringList{u"1"_s, u"11"_s, u"2"_s, u"7"_s, u"9"_s};
    // A limit of zero or below turns the check off, so nothing is listed even though several
    // runners are hours in.
    QTest::newRow("0 is off") << u"Parkway"_s << 0 << now << QStringList{};
    QTest::newRow("negative is off") << u"Parkway"_s << -5 << now << QStringList{};
    QTest::newRow("padded tent name") << u" Parkway "_s << 30 << now << past_30;
    QTest::newRow("other tent") << u"Brewery"_s << 30 << now << QStringList{u"4"_s};
    QTest::newRow("blank tent name") << u"  "_s << 30 << now << QStringList{};
    // Just after midnight the morning times are ahead of the clock, not yesterday's.
    QTest::newRow("over midnight") << u"Parkway"_s << 30 << at(0, 10) << QStringList{u"9"_s};
}

void TestOverdueRunners::overdue_of_this_tent()
{
    QFETCH(QString, tent);
    QFETCH(int, limit);
    QFETCH(QDateTime, now);
    QFETCH(QStringList, bibs);
    // The quoted fields give blank and padded values that still parse as single cells, so trimming
    // is tested on tent, bib, in time and out time.
    const CsvTable table = parse_csv("Bib,Name,Tent,InTime,OutTime\r\n"
                                     "1,under,Parkway,10:01,\r\n"
                                     "2,over,Parkway,10:00,\r\n"
                                     "3,out,Parkway,09:00,09:50\r\n"
                                     "4,other,Brewery,09:00,\r\n"
                                     "5,blank,Parkway,\" \",\r\n"
                                     "6,unreadable,Parkway,later,\r\n"
                                     "\" 7 \",padded, Parkway ,08:00,\r\n"
                                     ",nobib,Parkway,08:00,\r\n"
                                     "9,late,Parkway,23:30,\r\n"
                                     "10,none,,08:00,\r\n"
                                     "11,blankout,Parkway,09:00,\"  \"\r\n"
                                     "12,case,parkway,08:00,\r\n");
    // Roles come from this table's headers and map each role, such as bib, tent and times, to its
    // column.
    const Roles roles = resolve_roles(*table.headers);
    QCOMPARE(sorted(overdue_bibs(table.rows, roles, tent, now, limit)), bibs);
}

void TestOverdueRunners::each_roster_header_list_is_read()
{
    // Records of two header lists with the columns in other places: positions are looked up
    // again for each list, not carried over from the first record.
    const CsvTable a = parse_csv("Bib,Tent,InTime,OutTime\r\n1,Info,09:00,\r\n");
    const CsvTable b = parse_csv("OutTime,InTime,Tent,Bib\r\n,09:00,Info,2\r\n,10:25,Info,3\r\n");
    // Each row is copied into a record list, so records from both tables sit in one list, each
    // keeping its own header list.
    RecordList rows;
    for (const CsvTable* t : {&a, &b}) {
        for (const auto& r : t->rows)
            rows.push_back(std::make_unique<Record>(*r));
    }
    // Only the first table's roles are passed, yet bib 2 (09:00, 90 minutes) is found in the
    // second table's reordered columns. Bib 3 (10:25, 5 minutes) stays under the limit of 30.
    const Roles roles = resolve_roles(*a.headers);
    QCOMPARE(sorted(overdue_bibs(rows, roles, u"Info"_s, at(10, 30), 30)),
             (QStringList{u"1"_s, u"2"_s}));
}

QTEST_GUILESS_MAIN(TestOverdueRunners)
#include "test_overdue_runners.moc"
