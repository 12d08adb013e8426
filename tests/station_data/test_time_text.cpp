// Clock texts: the clock part, lenient parsing, both forms, stamps from the clock, conversion.
#include "clock.h"
#include "csv.h"
#include "time_text.h"

#include <QLocale>
#include <QtTest>

// Covers the clock helpers from the clock part of a text through parsing, reformatting and stamps
// from a ManualClock, up to converting a whole roster.
class TestTimeText : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void time_part_data();
    void time_part();
    void parses_data();
    void parses();
    void reformats_data();
    void reformats();
    void stamps_data();
    void stamps();
    void full_timestamp();
    void no_locale_dependence();
    void converts_roster_times();
};

void TestTimeText::time_part_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("part");

    // The date ends in a hyphen-bearing first word, so only the five code points after the space
    // are kept: "14:03" drops the seconds.
    QTest::newRow("full timestamp")
        << QStringLiteral("2024-05-01 14:03:22") << QStringLiteral("14:03");
    QTest::newRow("padded full timestamp")
        << QStringLiteral("  2024-05-01 14:03:22 ") << QStringLiteral("14:03");
    QTest::newRow("12-hour text kept") << QStringLiteral(" 9:05 PM ") << QStringLiteral("9:05 PM");
    // With no hyphen before the space, the text is only trimmed and returned whole.
    QTest::newRow("space but no hyphen before it")
        << QStringLiteral("9:05 P-M") << QStringLiteral("9:05 P-M");
    QTest::newRow("hyphen after the space only")
        << QStringLiteral("a b-c") << QStringLiteral("a b-c");
    // Fewer than five code points after the space are returned as they are.
    QTest::newRow("short after the space") << QStringLiteral("x-y 9:5") << QStringLiteral("9:5");
    // The count is in code points, so each runner emoji (a surrogate pair) stays whole and five of
    // the six are kept.
    QTest::newRow("five code points, not five UTF-16 units")
        << QStringLiteral("d-1 \U0001F3C3\U0001F3C3\U0001F3C3\U0001F3C3\U0001F3C3\U0001F3C3")
        << QStringLiteral("\U0001F3C3\U0001F3C3\U0001F3C3\U0001F3C3\U0001F3C3");
    QTest::newRow("empty") << QString() << QString();
}

void TestTimeText::time_part()
{
    QFETCH(QString, text);
    QFETCH(QString, part);
    QCOMPARE(::time_part(text), part);
}

// Per these rows, parse_time accepts H:MM or H:MM:SS in 24-hour form, or H:MM with an AM or PM
// marker in any case, with any whitespace or none before the marker. A full timestamp goes through
// its clock part first, which is why "14:03:22" there gives seconds 0.
void TestTimeText::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("h");
    QTest::addColumn<int>("m");
    QTest::addColumn<int>("s");

    QTest::newRow("24-hour") << QStringLiteral("14:30") << true << 14 << 30 << 0;
    QTest::newRow("one-digit parts") << QStringLiteral("9:5") << true << 9 << 5 << 0;
    QTest::newRow("midnight") << QStringLiteral("0:00") << true << 0 << 0 << 0;
    QTest::newRow("12-hour pm") << QStringLiteral("2:30 PM") << true << 14 << 30 << 0;
    QTest::newRow("lower-case, no space") << QStringLiteral("9:05pm") << true << 21 << 5 << 0;
    QTest::newRow("several spaces") << QStringLiteral("9:05   PM") << true << 21 << 5 << 0;
    QTest::newRow("tab before marker") << QStringLiteral("9:05\tam") << true << 9 << 5 << 0;
    // In 12-hour form, 12 AM maps to hour 0 and 12 PM stays 12.
    QTest::newRow("12 am is hour 0") << QStringLiteral("12:30 am") << true << 0 << 30 << 0;
    QTest::newRow("12 pm is noon") << QStringLiteral("12:00 PM") << true << 12 << 0 << 0;
    QTest::newRow("two-digit 12-hour") << QStringLiteral("09:15 AM") << true << 9 << 15 << 0;
    QTest::newRow("with seconds") << QStringLiteral("14:03:22") << true << 14 << 3 << 22;
    QTest::newRow("one-digit seconds") << QStringLiteral("1:2:3") << true << 1 << 2 << 3;
    QTest::newRow("full timestamp")
        << QStringLiteral("2024-05-01 14:03:22") << true << 14 << 3 << 0;
    QTest::newRow("surrounding spaces") << QStringLiteral("  7:45 ") << true << 7 << 45 << 0;
    // With a marker the hour must be 1 to 12, so both 14 and 0 are rejected.
    QTest::newRow("24-hour hour with marker") << QStringLiteral("14:30 PM") << false << 0 << 0 << 0;
    QTest::newRow("hour 25") << QStringLiteral("25:00") << false << 0 << 0 << 0;
    QTest::newRow("minute 60") << QStringLiteral("10:60") << false << 0 << 0 << 0;
    QTest::newRow("second 60") << QStringLiteral("10:00:60") << false << 0 << 0 << 0;
    QTest::newRow("word") << QStringLiteral("noon") << false << 0 << 0 << 0;
    QTest::newRow("hour 0 with marker") << QStringLiteral("0:30 AM") << false << 0 << 0 << 0;
    QTest::newRow("three-digit minute") << QStringLiteral("10:005") << false << 0 << 0 << 0;
    QTest::newRow("no minute") << QStringLiteral("10:") << false << 0 << 0 << 0;
    QTest::newRow("marker only") << QStringLiteral("PM") << false << 0 << 0 << 0;
    QTest::newRow("dot separator") << QStringLiteral("10.30") << false << 0 << 0 << 0;
    // Seconds are accepted only in 24-hour form.
    QTest::newRow("seconds with marker") << QStringLiteral("1:02:03 PM") << false << 0 << 0 << 0;
    QTest::newRow("trailing text") << QStringLiteral("10:30x") << false << 0 << 0 << 0;
    // Only ASCII digits count; Arabic-Indic digits fail.
    QTest::newRow("non-ascii digits")
        << QStringLiteral("\u0661:\u0663\u0660") << false << 0 << 0 << 0;
    QTest::newRow("empty") << QString() << false << 0 << 0 << 0;
    QTest::newRow("spaces only") << QStringLiteral("   ") << false << 0 << 0 << 0;
}

void TestTimeText::parses()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(int, h);
    QFETCH(int, m);
    QFETCH(int, s);

    // An empty optional means rejected; h, m and s are checked only for valid rows.
    const auto t = parse_time(text);
    QCOMPARE(t.has_value(), valid);
    if (valid)
        QCOMPARE(*t, (ClockTime{h, m, s}));
}

// Per these rows, reformat_time parses the text and renders it as "h:MM AM/PM" with no hour
// padding for target "12", and as zero-padded "HH:MM" for any other target. Seconds are dropped.
// Text that does not parse comes back untouched, spaces included.
void TestTimeText::reformats_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("expected");

    const QString h24 = QStringLiteral("24");
    const QString h12 = QStringLiteral("12");
    QTest::newRow("timestamp to 24")
        << QStringLiteral("2024-05-01 14:03:22") << h24 << QStringLiteral("14:03");
    QTest::newRow("timestamp to 12")
        << QStringLiteral("2024-05-01 14:03:22") << h12 << QStringLiteral("2:03 PM");
    QTest::newRow("short parts padded") << QStringLiteral("9:5") << h24 << QStringLiteral("09:05");
    QTest::newRow("pm to 24") << QStringLiteral("9:05pm") << h24 << QStringLiteral("21:05");
    QTest::newRow("spaced pm to 24")
        << QStringLiteral("9:05   PM") << h24 << QStringLiteral("21:05");
    QTest::newRow("12 am to 24") << QStringLiteral("12:30 am") << h24 << QStringLiteral("00:30");
    // Hour 0 shows as 12 AM: "00:07" becomes "12:07 AM".
    QTest::newRow("midnight to 12") << QStringLiteral("00:07") << h12 << QStringLiteral("12:07 AM");
    QTest::newRow("noon to 12") << QStringLiteral("12:00") << h12 << QStringLiteral("12:00 PM");
    QTest::newRow("morning to 12") << QStringLiteral("09:30") << h12 << QStringLiteral("9:30 AM");
    QTest::newRow("seconds dropped")
        << QStringLiteral("23:59:59") << h12 << QStringLiteral("11:59 PM");
    QTest::newRow("any other target is 24")
        << QStringLiteral("2:30 PM") << QStringLiteral("x") << QStringLiteral("14:30");
    QTest::newRow("unparseable unchanged, spaces too")
        << QStringLiteral(" 14:30 PM ") << h12 << QStringLiteral(" 14:30 PM ");
    QTest::newRow("25:00 unchanged") << QStringLiteral("25:00") << h24 << QStringLiteral("25:00");
    QTest::newRow("noon word unchanged") << QStringLiteral("noon") << h12 << QStringLiteral("noon");
    QTest::newRow("0:30 AM unchanged")
        << QStringLiteral("0:30 AM") << h24 << QStringLiteral("0:30 AM");
    QTest::newRow("empty stays empty") << QString() << h12 << QString();
}

void TestTimeText::reformats()
{
    QFETCH(QString, text);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    QCOMPARE(reformat_time(text, target), expected);
}

// Seconds are cut off, not rounded: 14:03:59 gives "2:03 PM". An empty format falls back to
// 24-hour.
void TestTimeText::stamps_data()
{
    QTest::addColumn<QTime>("time");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("stamp");

    QTest::newRow("afternoon, 12-hour, seconds dropped")
        << QTime(14, 3, 59) << QStringLiteral("12") << QStringLiteral("2:03 PM");
    QTest::newRow("just after midnight, 12-hour")
        << QTime(0, 7) << QStringLiteral("12") << QStringLiteral("12:07 AM");
    QTest::newRow("noon, 12-hour")
        << QTime(12, 0) << QStringLiteral("12") << QStringLiteral("12:00 PM");
    QTest::newRow("morning, 24-hour")
        << QTime(9, 30) << QStringLiteral("24") << QStringLiteral("09:30");
    QTest::newRow("last minute, unknown format is 24")
        << QTime(23, 59, 59) << QStringLiteral("") << QStringLiteral("23:59");
}

void TestTimeText::stamps()
{
    QFETCH(QTime, time);
    QFETCH(QString, format);
    QFETCH(QString, stamp);

    // A ManualClock pins "now", so now_in_format must give the same text as format_clock on the
    // bare time.
    const ManualClock clock(QDateTime(QDate(2024, 5, 1), time));
    QCOMPARE(now_in_format(clock, format), stamp);
    QCOMPARE(format_clock(time, format), stamp);
}

void TestTimeText::full_timestamp()
{
    ManualClock clock(QDateTime(QDate(2024, 5, 1), QTime(14, 3, 22)));
    // now_ts writes yyyy-MM-dd HH:mm:ss from the clock.
    QCOMPARE(now_ts(clock), QStringLiteral("2024-05-01 14:03:22"));
    // set moves the clock for later calls, and year 987 is zero-padded to four digits.
    clock.set(QDateTime(QDate(987, 1, 2), QTime(0, 0, 5)));
    QCOMPARE(now_ts(clock), QStringLiteral("0987-01-02 00:00:05"));
}

// Output must stay ASCII with English AM/PM whatever the default locale is. This covers scripts
// with their own digits and a locale with special case rules.
void TestTimeText::no_locale_dependence()
{
    // The default is saved here so it can be restored for the other slots.
    const QLocale before;
    for (const auto& name : {"ar_EG", "de_DE", "zh_CN", "tr_TR"}) {
        QLocale::setDefault(QLocale(QString::fromLatin1(name)));
        QCOMPARE(format_clock(QTime(21, 5), QStringLiteral("12")), QStringLiteral("9:05 PM"));
        QCOMPARE(reformat_time(QStringLiteral("9:05 am"), QStringLiteral("24")),
                 QStringLiteral("09:05"));
        QCOMPARE(now_ts(ManualClock(QDateTime(QDate(2024, 5, 1), QTime(14, 3, 22)))),
                 QStringLiteral("2024-05-01 14:03:22"));
    }
    // Without this restore, the last locale set in the loop would remain the default for later
    // tests.
    QLocale::setDefault(before);
}

void TestTimeText::converts_roster_times()
{
    // The rows mix a full timestamp, padded 12-hour text, values that do not parse ("14:30 PM",
    // "noon", "0:30 AM") and blanks.
    CsvTable t = parse_csv("Bib,InTime,OutTime\r\n"
                           "1,2024-05-01 14:03:22,\r\n"
                           "2, 9:05 pm , \r\n"
                           "3,14:30 PM,noon\r\n"
                           "4,14:30,0:30 AM\r\n"
                           "5,,\r\n");
    // Sync stamps are set only so the end of the test can check that conversion leaves them alone.
    t.rows[0]->_ts = 77;
    t.rows[0]->_ts_station = QStringLiteral("A");
    // Reads one column from every row, in row order.
    const auto column = [&](const char* name) {
        QStringList out;
        for (const auto& r : t.rows)
            out.append(r->value(QString::fromLatin1(name)));
        return out;
    };

    // In the 12-hour pass, parseable times are rewritten ("14:30" becomes "2:30 PM") while text
    // that does not parse stays as it was.
    convert_times(t.rows, QStringLiteral("12"));
    QCOMPARE(column("InTime"),
             (QStringList{QStringLiteral("2:03 PM"), QStringLiteral("9:05 PM"),
                          QStringLiteral("14:30 PM"), QStringLiteral("2:30 PM"), QString()}));
    QCOMPARE(column("OutTime"), (QStringList{QString(), QString(), QStringLiteral("noon"),
                                             QStringLiteral("0:30 AM"), QString()}));

    // Converting back to 24-hour turns "2:30 PM" into "14:30". The Bib column holds digits but is
    // not rewritten.
    convert_times(t.rows, QStringLiteral("24"));
    QCOMPARE(column("InTime"),
             (QStringList{QStringLiteral("14:03"), QStringLiteral("21:05"),
                          QStringLiteral("14:30 PM"), QStringLiteral("14:30"), QString()}));
    QCOMPARE(column("Bib"),
             (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"),
                          QStringLiteral("4"), QStringLiteral("5")}));
    // The conversion is local: sync stamps are untouched.
    QCOMPARE(t.rows[0]->_ts, qint64(77));
    QCOMPARE(t.rows[0]->_ts_station, QStringLiteral("A"));
}

QTEST_GUILESS_MAIN(TestTimeText)
#include "test_time_text.moc"
