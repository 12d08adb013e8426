// Heartbeat and chat lines: processed bibs, their order and checksum, writing and reading.
#include "chat_line.h"
#include "fake_link.h"
#include "heartbeat.h"
#include "mesh_test_values.h"

#include <QTest>

namespace {

using Rows = QList<QStringList>; // bib, InTime, OutTime

// A single code point above U+FFFF, so QString stores it as two UTF-16 units (a surrogate pair,
// high unit 0xD83D). The tests use it wherever counting or ordering by code point must differ from
// counting or ordering by UTF-16 unit.
const QString kGrin = QString::fromUcs4(U"\U0001F600");
// One UTF-16 unit, 0xFFFD. It sorts after kGrin's high surrogate 0xD83D by UTF-16 unit but before
// U+1F600 by code point.
const QString kReplacement = QString(QChar(0xFFFD));

// Adds one record per row to the roster, keyed by the first entry. QStringList::value returns an
// empty string for a missing index, so a two-entry row leaves OutTime empty and an empty row
// leaves all three empty.
void fill(SimRoster& roster, const Rows& rows)
{
    for (const QStringList& row : rows) {
        Record& r = roster.add(row.value(0));
        r.set(QStringLiteral("InTime"), row.value(1));
        r.set(QStringLiteral("OutTime"), row.value(2));
    }
}

// The five records of the documented example.
Rows example_rows()
{
    // Bib 3 has neither time, so it is the only one left out. The expected processed list is 5,
    // 12, 100, ABC, which is four bibs; heartbeat_of_example relies on that count.
    return {{QStringLiteral("5"), QStringLiteral("08:00")},
            {QStringLiteral("12"), QStringLiteral("08:05")},
            {QStringLiteral("3"), QString()},
            {QStringLiteral("100"), QStringLiteral("09:00")},
            {QStringLiteral("ABC"), QStringLiteral("10:00")}};
}

} // namespace

// Each slot ending in _data declares columns and rows, and QtTest then calls the slot of the same
// name once per row. That slot reads the row's values with QFETCH.
class TestHeartbeatChat : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void processed_bibs_data()
    {
        QTest::addColumn<Rows>("rows");
        QTest::addColumn<QStringList>("bibs");
        const QString in = QStringLiteral("08:00");

        // Numeric bibs compare by value, so 12 comes before 100 even though "100" < "12" as text.
        // Non-numeric bibs follow all numeric ones.
        QTest::newRow("numeric by value, blanks excluded, non-numeric last")
            << example_rows()
            << QStringList{QStringLiteral("5"), QStringLiteral("12"), QStringLiteral("100"),
                           QStringLiteral("ABC")};
        // A record counts if either time holds a non-blank value. Bib 2 has only spaces and a tab,
        // so it is excluded.
        QTest::newRow("out time alone counts; blank times do not")
            << Rows{{QStringLiteral("1"), QString(), QStringLiteral("09:00")},
                    {QStringLiteral("2"), QStringLiteral("  "), QStringLiteral("\t")},
                    {QStringLiteral("3"), in}}
            << QStringList{QStringLiteral("1"), QStringLiteral("3")};
        // All three bibs have the value 7. The expected order is the order the rows were added,
        // not the text order "007" < "07" < "7".
        QTest::newRow("equal values keep map order")
            << Rows{{QStringLiteral("007"), in},
                    {QStringLiteral("7"), in},
                    {QStringLiteral("07"), in}}
            << QStringList{QStringLiteral("007"), QStringLiteral("7"), QStringLiteral("07")};
        // Builds 60 rows: for each width from 1 to 30, a zero-padded 9 (k = 0) and then a
        // zero-padded 5 (k = 1). For width 3, for example, that gives "009" and then "005".
        Rows padded;
        // Index 0 collects the bibs valued 9 and index 1 those valued 5, each in the order added.
        QStringList padded_order[2];
        for (int width = 1; width <= 30; ++width) {
            for (int k = 0; k < 2; ++k) {
                const QString bib = QString(width - 1, u'0') + QString::number(9 - k * 4);
                padded << QStringList{bib, in};
                padded_order[k] << bib;
            }
        }
        // All the 5s come before all the 9s, and within each value the add order holds. This
        // includes 30-character bibs that no 64-bit integer can hold.
        QTest::newRow("many equal values keep map order")
            << padded << padded_order[1] + padded_order[0];
        // The values sit at 8-bit, 16-bit and 40-bit boundaries and above the signed 64-bit
        // maximum. "0256" equals 256 and follows "256" because it was added later.
        QTest::newRow("values spread over many bytes")
            << Rows{{QStringLiteral("9999999999999999999"), in},
                    {QStringLiteral("256"), in},
                    {QStringLiteral("255"), in},
                    {QStringLiteral("65536"), in},
                    {QStringLiteral("1099511627776"), in},
                    {QStringLiteral("1"), in},
                    {QStringLiteral("0256"), in}}
            << QStringList{QStringLiteral("1"),
                           QStringLiteral("255"),
                           QStringLiteral("256"),
                           QStringLiteral("0256"),
                           QStringLiteral("65536"),
                           QStringLiteral("1099511627776"),
                           QStringLiteral("9999999999999999999")};
        // These values exceed even unsigned 64 bits. Ordering must still follow numeric value,
        // with leading zeros ignored, so the 28-character "…0001" sorts first.
        QTest::newRow("values beyond 64 bits")
            << Rows{{QStringLiteral("100000000000000000000"), in},
                    {QStringLiteral("99999999999999999999"), in},
                    {QStringLiteral("0000000000000000000000000001"), in}}
            << QStringList{QStringLiteral("0000000000000000000000000001"),
                           QStringLiteral("99999999999999999999"),
                           QStringLiteral("100000000000000000000")};
        // Only "2" is numeric. The rest sort by code point: '+' (0x2B) before '-' (0x2D) before
        // the non-ASCII digit.
        QTest::newRow("signs, blanks and other digits are not numeric")
            << Rows{{QStringLiteral("-3"), in},
                    {QStringLiteral("+4"), in},
                    {QStringLiteral("٣"), in},
                    {QStringLiteral("2"), in}}
            << QStringList{QStringLiteral("2"), QStringLiteral("+4"), QStringLiteral("-3"),
                           QStringLiteral("٣")};
        // Uppercase sorts before lowercase. U+FFFD comes before U+1F600 by code point, although
        // kGrin's first UTF-16 unit is smaller.
        QTest::newRow("non-numeric by code point, case-sensitive")
            << Rows{{kGrin, in},
                    {kReplacement, in},
                    {QStringLiteral("b"), in},
                    {QStringLiteral("B"), in},
                    {QStringLiteral("A1"), in}}
            << QStringList{QStringLiteral("A1"), QStringLiteral("B"), QStringLiteral("b"),
                           kReplacement, kGrin};
        // An empty bib is not numeric, so it sorts after "1". Its empty key does not stop it from
        // counting as processed.
        QTest::newRow("empty bib is processed like any other")
            << Rows{{QString(), in}, {QStringLiteral("1"), in}}
            << QStringList{QStringLiteral("1"), QString()};
    }
    void processed_bibs()
    {
        QFETCH(Rows, rows);
        QFETCH(QStringList, bibs);
        SimRoster roster;
        fill(roster, rows);
        // Goes through the same roster container that make_heartbeat reads, so the order checked
        // here is the order the heartbeat count and checksum use.
        QCOMPARE(checked_in_bibs(roster.by_bib), bibs);
    }

    void checksum_data()
    {
        QTest::addColumn<QStringList>("bibs");
        QTest::addColumn<QString>("checksum");
        // Expected values are the CRC-32 (zlib) of the code-point-sorted bibs joined by ",".
        QTest::newRow("empty set") << QStringList{} << QStringLiteral("00000000");
        // The text sort puts the bibs in the order "100", "12", "5", unlike the numeric order that
        // checked_in_bibs produces.
        QTest::newRow("sorted as text, not by value")
            << QStringList{QStringLiteral("5"), QStringLiteral("12"), QStringLiteral("100")}
            << QStringLiteral("8497edc7");
        // The same set in another order must give the same checksum, because the function sorts
        // its input first.
        QTest::newRow("given order does not matter")
            << QStringList{QStringLiteral("100"), QStringLiteral("5"), QStringLiteral("12")}
            << QStringLiteral("8497edc7");
        QTest::newRow("one bib changed")
            << QStringList{QStringLiteral("5"), QStringLiteral("13")} << QStringLiteral("207cb49c");
        QTest::newRow("the other set")
            << QStringList{QStringLiteral("5"), QStringLiteral("12")} << QStringLiteral("21bedeab");
        // The checksum is always eight lowercase hex digits, padded with leading zeros.
        QTest::newRow("leading zeros kept")
            << QStringList{QStringLiteral("62")} << QStringLiteral("0012d20a");
        // The checksum is taken over UTF-8 bytes, so the four-byte emoji and the two-byte ü both
        // take part.
        QTest::newRow("UTF-8 bytes")
            << QStringList{kGrin, QStringLiteral("Zürich")} << QStringLiteral("6e287615");
        // The sort must look past the first eight bytes. The expected text order is ABCDEFGG9,
        // ABCDEFGH, ABCDEFGH10, ABCDEFGH2.
        QTest::newRow("long bibs sharing their first 8 bytes")
            << QStringList{QStringLiteral("ABCDEFGH2"), QStringLiteral("ABCDEFGH10"),
                           QStringLiteral("ABCDEFGH"), QStringLiteral("ABCDEFGG9")}
            << QStringLiteral("96762553");
        // Sorting by code point puts U+FFFD before U+1F600. A plain UTF-16 comparison would
        // reverse them.
        QTest::newRow("code point order, not UTF-16 order")
            << QStringList{kGrin, kReplacement} << QStringLiteral("6f837f1b");
    }
    void checksum()
    {
        QFETCH(QStringList, bibs);
        QFETCH(QString, checksum);
        QCOMPARE(bibset_checksum(bibs), checksum);
    }

    void heartbeat_of_example()
    {
        SimRoster roster;
        fill(roster, example_rows());
        // The line is the tag, station, processed count and checksum, separated by pipes.
        const QString line = make_heartbeat(QStringLiteral("Finish"), roster.by_bib);
        QCOMPARE(line, QStringLiteral("hb1|Finish|4|0917db68"));
        // Reading the line back gives the same station and count. The checksum must equal
        // bibset_checksum of the processed bibs, not of every record.
        QCOMPARE(parse_heartbeat(line),
                 (std::optional<Heartbeat>{{QStringLiteral("Finish"), 4,
                                            bibset_checksum(checked_in_bibs(roster.by_bib))}}));
    }

    void heartbeat_station_with_pipe()
    {
        SimRoster roster;
        // A pipe in the station would break the field split, so it is written as '/'. The change
        // is not undone on reading, and the station comes back as "Aid/Two".
        const QString line = make_heartbeat(QStringLiteral("Aid|Two"), roster.by_bib);
        QCOMPARE(line, QStringLiteral("hb1|Aid/Two|0|00000000"));
        QCOMPARE(parse_heartbeat(line)->station, QStringLiteral("Aid/Two"));
    }

    void heartbeat_reading_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("station");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("checksum");
        QTest::newRow("plain") << QStringLiteral("hb1|Brewery|12|0917db68") << true
                               << QStringLiteral("Brewery") << qint64(12)
                               << QStringLiteral("0917db68");
        // The count may have surrounding blanks and a leading '+'. The checksum field is taken
        // verbatim.
        QTest::newRow("count with blanks and sign")
            << QStringLiteral("hb1|B| +3 |x") << true << QStringLiteral("B") << qint64(3)
            << QStringLiteral("x");
        QTest::newRow("empty station and checksum taken as they are")
            << QStringLiteral("hb1||0|") << true << QString() << qint64(0) << QString();
        QTest::newRow("checksum not checked for form")
            << QStringLiteral("hb1|s|1|not hex") << true << QStringLiteral("s") << qint64(1)
            << QStringLiteral("not hex");
        // A heartbeat needs exactly four pipe-separated pieces, so five pieces are rejected as
        // well as three.
        QTest::newRow("five pieces")
            << QStringLiteral("hb1|a|b|c|d") << false << QString() << qint64(0) << QString();
        QTest::newRow("count not a number")
            << QStringLiteral("hb1|a|x|c") << false << QString() << qint64(0) << QString();
        // The count must fit in a signed 64-bit integer. Anything larger is a parse failure, not a
        // wrapped or clamped value.
        QTest::newRow("count beyond 64 bits") << QStringLiteral("hb1|a|99999999999999999999|c")
                                              << false << QString() << qint64(0) << QString();
        QTest::newRow("event line") << QStringLiteral("v1|not|a|heartbeat|x|y|z|w|0") << false
                                    << QString() << qint64(0) << QString();
        QTest::newRow("tag alone")
            << QStringLiteral("hb1") << false << QString() << qint64(0) << QString();
        // The tag must equal "hb1" exactly: the comparison is case-sensitive, with no leading
        // blank and no longer tag such as "hb10".
        QTest::newRow("tag in other case")
            << QStringLiteral("HB1|a|1|c") << false << QString() << qint64(0) << QString();
        QTest::newRow("blank before tag")
            << QStringLiteral(" hb1|a|1|c") << false << QString() << qint64(0) << QString();
        QTest::newRow("longer tag")
            << QStringLiteral("hb10|a|1|c") << false << QString() << qint64(0) << QString();
    }
    void heartbeat_reading()
    {
        QFETCH(QString, line);
        QFETCH(bool, ok);
        QFETCH(QString, station);
        QFETCH(qint64, count);
        QFETCH(QString, checksum);
        const std::optional<Heartbeat> hb = parse_heartbeat(line);
        QCOMPARE(hb.has_value(), ok);
        if (ok)
            QCOMPARE(*hb, (Heartbeat{station, count, checksum}));
    }

    void chat_travel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("wire_text");
        QTest::addColumn<QString>("arrives");
        const QString a100 = QString(100, u'a');
        // The wire form is chat1|sender|target|msgid|text. The arrives column is what parse_chat
        // returns as text.
        QTest::newRow("plain") << QStringLiteral("water low") << QStringLiteral("water low")
                               << QStringLiteral("water low");
        // Text is cut to its first 100 characters before it is sent.
        QTest::newRow("150 characters travel as 100") << QString(150, u'a') << a100 << a100;
        // The cut counts code points: 150 emoji become 100 emoji, which is 200 UTF-16 units, not
        // 100 units.
        QTest::newRow("cut counts code points")
            << kGrin.repeated(150) << kGrin.repeated(100) << kGrin.repeated(100);
        // Cutting happens before escaping. The 120 pipes become 100, and each one is written as
        // the two characters "\p", giving 200 characters on the wire.
        QTest::newRow("cut before escaping")
            << QString(120, u'|') << QStringLiteral("\\p").repeated(100) << QString(100, u'|');
        // Each CR and each LF becomes one blank, so "\r\n" turns into two blanks. The blanks are
        // not turned back into line breaks on reading.
        QTest::newRow("line feed and CR become blanks")
            << QStringLiteral("a\nb\r\nc") << QStringLiteral("a b  c") << QStringLiteral("a b  c");
        QTest::newRow("pipe") << QStringLiteral("a|b") << QStringLiteral("a\\pb")
                              << QStringLiteral("a|b");
        // A backslash is doubled on writing, so a literal "\p" in the text cannot be mistaken for
        // an escaped pipe.
        QTest::newRow("backslash p arrives unchanged")
            << QStringLiteral("x\\py") << QStringLiteral("x\\\\py") << QStringLiteral("x\\py");
        QTest::newRow("trailing backslash")
            << QStringLiteral("end\\") << QStringLiteral("end\\\\") << QStringLiteral("end\\");
        QTest::newRow("empty") << QString() << QString() << QString();
    }
    void chat_travel()
    {
        QFETCH(QString, text);
        QFETCH(QString, wire_text);
        QFETCH(QString, arrives);
        const QString line =
            make_chat(QStringLiteral("Brewery"), QStringLiteral("ALL"), text, QStringLiteral("m1"));
        // The exact wire line is checked first, so a symmetric escaping change could not pass just
        // by round-tripping.
        QCOMPARE(line, QStringLiteral("chat1|Brewery|ALL|m1|") + wire_text);
        QCOMPARE(parse_chat(line),
                 (std::optional<ChatMessage>{{QStringLiteral("Brewery"), QStringLiteral("ALL"),
                                              QStringLiteral("m1"), arrives}}));
    }

    void chat_names_are_escaped()
    {
        // The sender, target and message id go through the same escaping as the text: pipe to
        // "\p", backslash doubled, and the line feed to a blank.
        const QString line = make_chat(QStringLiteral("A|B\\"), QStringLiteral("Tent\n2"),
                                       QStringLiteral("hi"), QStringLiteral("id|1"));
        QCOMPARE(line, QStringLiteral("chat1|A\\pB\\\\|Tent 2|id\\p1|hi"));
        QCOMPARE(parse_chat(line),
                 (std::optional<ChatMessage>{{QStringLiteral("A|B\\"), QStringLiteral("Tent 2"),
                                              QStringLiteral("id|1"), QStringLiteral("hi")}}));
    }

    void chat_default_msgid_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("line");
        // With an empty message id, make_chat builds one from the sender, a hyphen and the clock's
        // time in epoch milliseconds.
        QTest::newRow("sender and epoch milliseconds")
            << QStringLiteral("Finish")
            << QStringLiteral("chat1|Finish|ALL|Finish-1700000000123|t");
        // Percent sequences in the sender appear literally in both the sender field and the
        // generated id.
        QTest::newRow("sender with percent signs kept")
            << QStringLiteral("%1%2") << QStringLiteral("chat1|%1%2|ALL|%1%2-1700000000123|t");
        // The id is built from the raw sender and escaped afterwards, so the pipe shows up as "\p"
        // in both fields.
        QTest::newRow("sender with pipe escaped in both places")
            << QStringLiteral("a|b") << QStringLiteral("chat1|a\\pb|ALL|a\\pb-1700000000123|t");
    }
    void chat_default_msgid()
    {
        QFETCH(QString, sender);
        QFETCH(QString, line);
        // A fixed clock makes the generated message id predictable.
        const ManualClock clock(QDateTime::fromMSecsSinceEpoch(1700000000123));
        QCOMPARE(make_chat(sender, QStringLiteral("ALL"), QStringLiteral("t"), QString(), clock),
                 line);
    }

    void chat_reading_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QString>("text");
        // A chat line needs at least five pieces. Four pieces with no text field are rejected,
        // while a trailing empty fifth piece is accepted.
        QTest::newRow("four pieces") << QStringLiteral("chat1|a|b|c") << false << QString();
        QTest::newRow("empty text") << QStringLiteral("chat1|a|b|c|") << true << QString();
        // Everything after the fourth pipe is the text. Raw pipes there are not treated as
        // separators.
        QTest::newRow("raw pipes in text survive")
            << QStringLiteral("chat1|a|b|c|x|y||z") << true << QStringLiteral("x|y||z");
        // A backslash that is not followed by 'p' or another backslash is kept as it is, including
        // one at the very end.
        QTest::newRow("lone backslash kept")
            << QStringLiteral("chat1|a|b|c|\\x\\") << true << QStringLiteral("\\x\\");
        QTest::newRow("tag alone") << QStringLiteral("chat1") << false << QString();
        // The tag must be exactly "chat1". Lines with other tags, such as event or heartbeat
        // lines, are rejected.
        QTest::newRow("longer tag") << QStringLiteral("chat10|a|b|c|d") << false << QString();
        QTest::newRow("event line") << QStringLiteral("v1|a|1|2|b|c|d|e|1|f") << false << QString();
        QTest::newRow("heartbeat line") << QStringLiteral("hb1|a|1|c") << false << QString();
    }
    void chat_reading()
    {
        QFETCH(QString, line);
        QFETCH(bool, ok);
        QFETCH(QString, text);
        const std::optional<ChatMessage> msg = parse_chat(line);
        QCOMPARE(msg.has_value(), ok);
        if (ok)
            QCOMPARE(msg->text, text);
    }
};

// Builds a main that runs the test class without creating a QApplication.
QTEST_APPLESS_MAIN(TestHeartbeatChat)
#include "test_heartbeat_chat.moc"
