// Event line: the wire text, parse failures, integer and escape reading, and the text helpers.
#include "event_line.h"
#include "mesh_test_values.h"

#include <QTest>

namespace {

// An event whose texts hold a pipe, a line feed and a backslash, so serialization must escape all
// three. line_with and several other tests build on its line.
MeshEvent brew_example()
{
    MeshEvent e;
    e.station = QStringLiteral("Brew");
    e.seq = 7;
    e.ts = 1700000000;
    e.bib = QStringLiteral("1234");
    e.tent = QStringLiteral("Beer | Garden");
    e.intime = QStringLiteral("2:30 PM");
    e.comment = QStringLiteral("needs\nwater | bring \\ ice");
    return e;
}

// A valid line with one piece replaced (positions counted from 0).
QString line_with(int position, const QString& piece)
{
    // Splitting on raw pipes gives the 10 pieces, because the example's own pipes are escaped.
    // Position 0 is the tag, 2 seq, 3 ts, 5 tent and 8 csend.
    QStringList pieces = serialize(brew_example()).split(u'|');
    pieces[position] = piece;
    return pieces.join(u'|');
}

// Returns the failure text, or "<parsed>" when the line parsed, so a row that expected a failure
// shows what actually happened.
QString failure_of(const QString& line)
{
    const ParseResult r = parse(line);
    return std::holds_alternative<QString>(r) ? std::get<QString>(r) : QStringLiteral("<parsed>");
}

// U+1F600 as a surrogate pair.
const QString kGrin = QString::fromUcs4(U"\U0001F600");

} // namespace

class TestEventLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void example_line_is_exact()
    {
        const QString line = serialize(brew_example());
        // The pieces are tag, station, seq, ts, bib, tent, intime, an empty outtime, csend as 1
        // and comment. A pipe becomes \p, a line feed becomes \n and a backslash is doubled.
        QCOMPARE(line, QStringLiteral("v1|Brew|7|1700000000|1234|Beer \\p Garden|2:30 PM||1|"
                                      "needs\\nwater \\p bring \\\\ ice"));
        // Nine raw separators give exactly the 10 pieces that parse requires.
        QCOMPARE(line.count(u'|'), 9);
        // No raw CR or LF survives, so one event is always one line.
        QVERIFY(!line.contains(u'\n') && !line.contains(u'\r'));
    }

    void round_trip_data()
    {
        QTest::addColumn<MeshEvent>("event");
        QTest::newRow("example with pipe, line feed, backslash") << brew_example();

        MeshEvent nasty = brew_example();
        // The station mixes a backslash, a pipe, CR and LF, so each escape sits next to another
        // character that also needs escaping.
        nasty.station = QStringLiteral("St\\|n\r\n");
        nasty.bib = QStringLiteral("\\");
        nasty.tent = QStringLiteral("ends in backslash\\");
        // Texts that look like escapes must come back unchanged, which works only if their
        // backslashes are escaped as well.
        nasty.intime = QStringLiteral("\\p literal");
        nasty.outtime = QStringLiteral("\\\\n");
        nasty.comment = QStringLiteral("|||");
        QTest::newRow("escape look-alikes and trailing backslashes") << nasty;

        MeshEvent off = brew_example();
        off.csend = false;
        off.comment.clear();
        QTest::newRow("csend 0, empty comment") << off;

        MeshEvent extremes;
        // The largest seq and the smallest ts test both 64-bit ends. The texts stay empty, as in a
        // default MeshEvent.
        extremes.seq = std::numeric_limits<qint64>::max();
        extremes.ts = std::numeric_limits<qint64>::min();
        QTest::newRow("64-bit extremes, empty texts") << extremes;

        MeshEvent wide = brew_example();
        wide.station = kGrin + QStringLiteral("Zelt ü");
        wide.comment = kGrin.repeated(3);
        QTest::newRow("characters beyond the BMP") << wide;
    }
    void round_trip()
    {
        QFETCH(MeshEvent, event);
        const ParseResult r = parse(serialize(event));
        QVERIFY(std::holds_alternative<MeshEvent>(r));
        QCOMPARE(std::get<MeshEvent>(r), event);
        // Even the hardest rows keep exactly 9 raw pipes.
        QCOMPARE(serialize(event).count(u'|'), 9);
    }

    void csend_defaults_to_one()
    {
        const ParseResult r = parse(serialize(brew_example()));
        QVERIFY(std::holds_alternative<MeshEvent>(r));
        // brew_example never sets csend and its line shows 1, so a default MeshEvent has csend
        // true.
        QCOMPARE(std::get<MeshEvent>(r).csend, true);
    }

    void failures_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("failure");
        // The piece count is checked before the tag. "v9" is not reported because the line has
        // only 3 pieces.
        QTest::newRow("three pieces")
            << QStringLiteral("v9|a|b") << QStringLiteral("expected 10 fields, got 3");
        // An empty line splits into a single empty piece.
        QTest::newRow("empty line") << QString() << QStringLiteral("expected 10 fields, got 1");
        // An unescaped pipe inside a text makes 11 pieces.
        QTest::newRow("raw pipe in comment")
            << QStringLiteral("v1|Brew|7|1700000000|1234|t|i|o|1|a|b")
            << QStringLiteral("expected 10 fields, got 11");
        QTest::newRow("other tag")
            << line_with(0, QStringLiteral("v2")) << QStringLiteral("unknown protocol 'v2'");
        // The tag is compared exactly. Blanks are not trimmed here, unlike the number pieces.
        QTest::newRow("tag with blank")
            << line_with(0, QStringLiteral(" v1")) << QStringLiteral("unknown protocol ' v1'");
        QTest::newRow("heartbeat tag")
            << line_with(0, QStringLiteral("hb1")) << QStringLiteral("unknown protocol 'hb1'");
        // A failure in any of the three number pieces gives the same message.
        QTest::newRow("seq not a number")
            << line_with(2, QStringLiteral("x")) << QStringLiteral("bad seq/ts/csend");
        QTest::newRow("ts empty") << line_with(3, QString()) << QStringLiteral("bad seq/ts/csend");
        QTest::newRow("csend word")
            << line_with(8, QStringLiteral("yes")) << QStringLiteral("bad seq/ts/csend");
        // 2^63 overflows qint64 and is rejected instead of wrapping around.
        QTest::newRow("ts beyond 64 bits") << line_with(3, QStringLiteral("9223372036854775808"))
                                           << QStringLiteral("bad seq/ts/csend");
        QTest::newRow("seq fraction")
            << line_with(2, QStringLiteral("7.0")) << QStringLiteral("bad seq/ts/csend");
    }
    void failures()
    {
        QFETCH(QString, line);
        QFETCH(QString, failure);
        QCOMPARE(failure_of(line), failure);
    }

    void decimal_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<qint64>("value");
        QTest::newRow("plain") << QStringLiteral("42") << true << qint64(42);
        // parse_decimal trims surrounding blanks and accepts one leading sign and leading zeros.
        // Blanks inside the number are refused.
        QTest::newRow("blanks around") << QStringLiteral(" \t42 ") << true << qint64(42);
        QTest::newRow("plus sign") << QStringLiteral("+42") << true << qint64(42);
        QTest::newRow("minus sign") << QStringLiteral("-42") << true << qint64(-42);
        QTest::newRow("leading zeros") << QStringLiteral("007") << true << qint64(7);
        QTest::newRow("largest") << QStringLiteral("9223372036854775807") << true
                                 << std::numeric_limits<qint64>::max();
        // The smallest qint64 is accepted even though its magnitude is one more than the largest.
        QTest::newRow("smallest") << QStringLiteral("-9223372036854775808") << true
                                  << std::numeric_limits<qint64>::min();
        QTest::newRow("one past largest")
            << QStringLiteral("9223372036854775808") << false << qint64(0);
        QTest::newRow("one past smallest")
            << QStringLiteral("-9223372036854775809") << false << qint64(0);
        QTest::newRow("far beyond")
            << QStringLiteral("99999999999999999999999") << false << qint64(0);
        QTest::newRow("blank between sign and digits")
            << QStringLiteral("- 4") << false << qint64(0);
        QTest::newRow("blank between digits") << QStringLiteral("4 2") << false << qint64(0);
        QTest::newRow("sign alone") << QStringLiteral("-") << false << qint64(0);
        QTest::newRow("blanks alone") << QStringLiteral("  ") << false << qint64(0);
        QTest::newRow("two signs") << QStringLiteral("+-4") << false << qint64(0);
        // Underscores, a hex prefix and non-ASCII digits are all rejected.
        QTest::newRow("underscore") << QStringLiteral("1_000") << false << qint64(0);
        QTest::newRow("hex") << QStringLiteral("0x10") << false << qint64(0);
        QTest::newRow("full-width digit") << QString(QChar(0xFF14)) << false << qint64(0);
    }
    void decimal()
    {
        QFETCH(QString, text);
        QFETCH(bool, ok);
        QFETCH(qint64, value);
        const std::optional<qint64> got = parse_decimal(text);
        QCOMPARE(got.has_value(), ok);
        // value is read only when ok is true.
        if (ok)
            QCOMPARE(*got, value);
    }

    void csend_reading_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<bool>("csend");
        QTest::newRow("0") << QStringLiteral("0") << false;
        QTest::newRow("blanked 0") << QStringLiteral(" 0 ") << false;
        QTest::newRow("-0") << QStringLiteral("-0") << false;
        QTest::newRow("1") << QStringLiteral("1") << true;
        // csend is true for any nonzero number. "-0" parses as zero and so gives false.
        QTest::newRow("2 counts as set") << QStringLiteral("2") << true;
        QTest::newRow("-1 counts as set") << QStringLiteral("-1") << true;
    }
    void csend_reading()
    {
        QFETCH(QString, piece);
        QFETCH(bool, csend);
        // Replaces the csend piece, position 8, of the example line.
        const ParseResult r = parse(line_with(8, piece));
        QVERIFY(std::holds_alternative<MeshEvent>(r));
        QCOMPARE(std::get<MeshEvent>(r).csend, csend);
    }

    void unescape_data()
    {
        QTest::addColumn<QString>("piece");
        QTest::addColumn<QString>("text");
        // A backslash before anything other than p, r, n or another backslash is dropped, and the
        // character is kept.
        QTest::newRow("unknown escape drops the backslash")
            << QStringLiteral("\\x") << QStringLiteral("x");
        // A backslash at the very end, with nothing after it, is kept.
        QTest::newRow("lone trailing backslash stays")
            << QStringLiteral("ab\\") << QStringLiteral("ab\\");
        QTest::newRow("doubled backslash") << QStringLiteral("a\\\\b") << QStringLiteral("a\\b");
        QTest::newRow("escaped backslash before p")
            << QStringLiteral("\\\\p") << QStringLiteral("\\p");
        QTest::newRow("pipe, CR, LF") << QStringLiteral("\\p\\r\\n") << QStringLiteral("|\r\n");
        // Three backslashes: the first two make one, and the third trails alone and stays, so the
        // result is two.
        QTest::newRow("escaped backslash then trailing backslash")
            << QStringLiteral("\\\\\\") << QStringLiteral("\\\\");
        // The backslash is dropped and the surrogate pair after it stays whole.
        QTest::newRow("backslash before a surrogate pair") << (u'\\' + kGrin) << kGrin;
    }
    void unescape()
    {
        QFETCH(QString, piece);
        QFETCH(QString, text);
        // The tent piece goes through the same unescaping as every text piece.
        const ParseResult r = parse(line_with(5, piece));
        QVERIFY(std::holds_alternative<MeshEvent>(r));
        QCOMPARE(std::get<MeshEvent>(r).tent, text);
    }

    void numbers_keep_their_blanks_out()
    {
        // Blanks surround the seq and csend pieces and a plus sign leads ts. All three still
        // parse.
        const ParseResult r = parse(QStringLiteral("v1|A| 12 |+1700000000|5|t|i|o| 1 |c"));
        QVERIFY(std::holds_alternative<MeshEvent>(r));
        const MeshEvent& e = std::get<MeshEvent>(r);
        QCOMPARE(e.seq, qint64(12));
        QCOMPARE(e.ts, qint64(1700000000));
        // bib is text, so "5" is kept as the string it is.
        QCOMPARE(e.bib, QStringLiteral("5"));
    }

    void cut_code_points_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("n");
        QTest::addColumn<QString>("cut");
        // cut_code_points keeps the first n code points. Zero or a negative n gives an empty
        // string.
        QTest::newRow("shorter than n") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
        QTest::newRow("exactly n") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("longer than n") << QStringLiteral("abcdef") << 4 << QStringLiteral("abcd");
        QTest::newRow("zero") << QStringLiteral("abc") << 0 << QString();
        QTest::newRow("negative") << QStringLiteral("abc") << -1 << QString();
        QTest::newRow("pair counts as one") << (kGrin + kGrin + kGrin) << 2 << (kGrin + kGrin);
        // When the pair is the second code point it is kept whole, never cut in half.
        QTest::newRow("pair at the boundary stays whole")
            << (QStringLiteral("a") + kGrin + QStringLiteral("b")) << 2
            << (QStringLiteral("a") + kGrin);
        // A high surrogate with no low one after it still counts as one code point.
        QTest::newRow("lone high surrogate counts as one")
            << (QString(QChar(0xD83D)) + QStringLiteral("xy")) << 2
            << (QString(QChar(0xD83D)) + QStringLiteral("x"));
    }
    void cut_code_points()
    {
        QFETCH(QString, text);
        QFETCH(int, n);
        QFETCH(QString, cut);
        QCOMPARE(::cut_code_points(text, n), cut);
    }

    // The order is by code point, which differs from UTF-16 unit order above U+FFFF. U+1F600 is
    // stored starting with unit 0xD83D, below U+FFFD, yet it must sort after U+FFFD.
    void code_point_order_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<int>("sign");
        QTest::newRow("B after A") << QStringLiteral("B") << QStringLiteral("A") << 1;
        QTest::newRow("a after Z") << QStringLiteral("a") << QStringLiteral("Z") << 1;
        QTest::newRow("A2 before B") << QStringLiteral("A2") << QStringLiteral("B") << -1;
        QTest::newRow("prefix first") << QStringLiteral("A") << QStringLiteral("A2") << -1;
        QTest::newRow("anything after empty") << QStringLiteral(" ") << QString() << 1;
        QTest::newRow("equal") << QStringLiteral("Finish") << QStringLiteral("Finish") << 0;
        QTest::newRow("U+1F600 after U+FFFD") << kGrin << QString(QChar(0xFFFD)) << 1;
        QTest::newRow("U+E000 before U+10000")
            << QString(QChar(0xE000)) << QString::fromUcs4(U"\U00010000") << -1;
        QTest::newRow("U+D7FF before U+E000")
            << QString(QChar(0xD7FF)) << QString(QChar(0xE000)) << -1;
    }
    void code_point_order()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(int, sign);
        // Only the sign is compared, since code_point_compare may return any magnitude.
        const auto as_sign = [](int v) { return (v > 0) - (v < 0); };
        QCOMPARE(as_sign(code_point_compare(a, b)), sign);
        // Swapping the arguments must flip the sign.
        QCOMPARE(as_sign(code_point_compare(b, a)), -sign);
        // The order promised is that of the UTF-8 bytes.
        QCOMPARE(as_sign(a.toUtf8().compare(b.toUtf8())), sign);
    }
};

// QTEST_APPLESS_MAIN runs the tests without creating a QCoreApplication.
QTEST_APPLESS_MAIN(TestEventLine)
#include "test_event_line.moc"
