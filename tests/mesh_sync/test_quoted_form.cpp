// Quoted form: texts, numbers and containers rendered exactly as the routing log writes them.
#include "quoted_form.h"

#include <QTest>

#include <cmath>
#include <limits>

// Lets LogValue serve as a QTest data column in value_data.
Q_DECLARE_METATYPE(LogValue)

namespace {

// Builds a QString from UTF-32 code points, so characters above U+FFFF can be written as single
// literals.
QString ucs4(std::u32string_view s)
{
    return QString::fromUcs4(s.data(), qsizetype(s.size()));
}

} // namespace

class TestQuotedForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void text_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain in single quotes") << QStringLiteral("abc") << QStringLiteral("'abc'");
        QTest::newRow("empty") << QString() << QStringLiteral("''");
        QTest::newRow("apostrophe only -> double quotes")
            << QStringLiteral("it's") << QStringLiteral("\"it's\"");
        QTest::newRow("double quote only stays single")
            << QStringLiteral("say \"hi\"") << QStringLiteral("'say \"hi\"'");
        // When both quote kinds are present, single quotes win and the apostrophe is escaped.
        QTest::newRow("both quotes -> single quotes, apostrophe escaped")
            << QStringLiteral("it's \"x\"") << QStringLiteral("'it\\'s \"x\"'");
        QTest::newRow("backslash doubled") << QStringLiteral("a\\b") << QStringLiteral("'a\\\\b'");
        QTest::newRow("backslash in double quotes")
            << QStringLiteral("it's a\\b") << QStringLiteral("\"it's a\\\\b\"");
        QTest::newRow("tab line feed carriage return")
            << QStringLiteral("a\tb\nc\rd") << QStringLiteral("'a\\tb\\nc\\rd'");
        QTest::newRow("bell \\x07") << QStringLiteral("\x07") << QStringLiteral("'\\x07'");
        QTest::newRow("NUL") << QString(QChar(0)) << QStringLiteral("'\\x00'");
        QTest::newRow("DEL \\x7f") << QStringLiteral("\x7f") << QStringLiteral("'\\x7f'");
        // U+0085 and U+00A0 are below 0x100, so they get two hex digits even though they are not
        // ASCII.
        QTest::newRow("C1 control \\x85") << ucs4(U"\u0085") << QStringLiteral("'\\x85'");
        QTest::newRow("no-break space \\xa0") << ucs4(U"a\u00a0b") << QStringLiteral("'a\\xa0b'");
        QTest::newRow("soft hyphen (format) \\xad") << ucs4(U"\u00ad") << QStringLiteral("'\\xad'");
        QTest::newRow("zero width space \\u200b") << ucs4(U"\u200b") << QStringLiteral("'\\u200b'");
        QTest::newRow("line separator \\u2028") << ucs4(U"\u2028") << QStringLiteral("'\\u2028'");
        QTest::newRow("paragraph separator \\u2029")
            << ucs4(U"\u2029") << QStringLiteral("'\\u2029'");
        QTest::newRow("ideographic space \\u3000")
            << ucs4(U"\u3000") << QStringLiteral("'\\u3000'");
        QTest::newRow("private use \\ue000") << ucs4(U"\ue000") << QStringLiteral("'\\ue000'");
        QTest::newRow("unassigned \\u0378") << ucs4(U"\u0378") << QStringLiteral("'\\u0378'");
        // Code points beyond U+FFFF get eight hex digits.
        QTest::newRow("private use plane 15 \\U000f0000")
            << ucs4(U"\U000f0000") << QStringLiteral("'\\U000f0000'");
        QTest::newRow("noncharacter \\U0010ffff")
            << ucs4(U"\U0010ffff") << QStringLiteral("'\\U0010ffff'");
        QTest::newRow("lone surrogate \\ud800")
            << QString(QChar(0xD800)) << QStringLiteral("'\\ud800'");
        QTest::newRow("emoji \\U0001f600 stays itself")
            << ucs4(U"\U0001f600") << ucs4(U"'\U0001f600'");
        QTest::newRow("letters outside ASCII stay")
            << ucs4(U"Zo\u00eb \u6771\u4eac a\u0301") << ucs4(U"'Zo\u00eb \u6771\u4eac a\u0301'");
        // A typical routing line: pipes and colons need no escaping.
        QTest::newRow("routing message with pipe")
            << QStringLiteral("Aid1: v1|Aid1|1|1748763660|101|Aid1|07:41||1|")
            << QStringLiteral("'Aid1: v1|Aid1|1|1748763660|101|Aid1|07:41||1|'");
    }
    void text()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(quoted(text), expected);
        // The LogValue overload must quote text exactly as quoted(QString) does.
        QCOMPARE(quoted(LogValue(text)), expected);
    }

    // A real prints as the shortest digits that read back to the same double. Fixed notation is
    // used from 1e-4 up to below 1e16, and exponent form otherwise, with a sign and at least two
    // exponent digits. Whole values keep ".0".
    void real_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("12.5") << 12.5 << QStringLiteral("12.5");
        QTest::newRow("whole value keeps .0") << -7.0 << QStringLiteral("-7.0");
        QTest::newRow("zero") << 0.0 << QStringLiteral("0.0");
        QTest::newRow("negative zero") << -0.0 << QStringLiteral("-0.0");
        QTest::newRow("0.1+0.2 shortest round trip")
            << 0.1 + 0.2 << QStringLiteral("0.30000000000000004");
        QTest::newRow("0.0001 still fixed") << 0.0001 << QStringLiteral("0.0001");
        // 1e-05 is below 1e-4, so it switches to exponent form, with the exponent padded to two
        // digits.
        QTest::newRow("1e-05 exponent below 1e-4") << 0.00001 << QStringLiteral("1e-05");
        QTest::newRow("1.23e-05 mantissa kept short") << 0.0000123 << QStringLiteral("1.23e-05");
        QTest::newRow("largest fixed 9999999999999998.0")
            << 9999999999999998.0 << QStringLiteral("9999999999999998.0");
        // 1e16 is the first power of ten that leaves fixed notation, which is why
        // 9999999999999998.0 just below it stays fixed.
        QTest::newRow("1e16 exponent") << 1e16 << QStringLiteral("1e+16");
        QTest::newRow("2.5e+16") << 2.5e16 << QStringLiteral("2.5e+16");
        QTest::newRow("three-digit exponent") << 1.5e300 << QStringLiteral("1.5e+300");
        QTest::newRow("smallest subnormal") << 5e-324 << QStringLiteral("5e-324");
        QTest::newRow("fixed with zeros after the digits")
            << 123456789.0 << QStringLiteral("123456789.0");
        QTest::newRow("rssi -97.0") << -97.0 << QStringLiteral("-97.0");
        QTest::newRow("snr 12.25") << 12.25 << QStringLiteral("12.25");
        QTest::newRow("inf") << std::numeric_limits<double>::infinity() << QStringLiteral("inf");
        QTest::newRow("-inf") << -std::numeric_limits<double>::infinity() << QStringLiteral("-inf");
        QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN() << QStringLiteral("nan");
        // The sign of a NaN is dropped.
        QTest::newRow("negative nan")
            << -std::numeric_limits<double>::quiet_NaN() << QStringLiteral("nan");
    }
    void real()
    {
        QFETCH(double, value);
        QFETCH(QString, expected);
        QCOMPARE(format_real_python(value), expected);
        QCOMPARE(quoted(LogValue(value)), expected);
    }

    // None, True and False are written as words. Integers print in full across the 64-bit range,
    // and unsigned values never turn negative. Bytes use b'' with the same quote rule, and \xNN
    // for anything outside printable ASCII.
    void value_data()
    {
        QTest::addColumn<LogValue>("value");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << LogValue() << QStringLiteral("None");
        QTest::newRow("true") << LogValue(true) << QStringLiteral("True");
        QTest::newRow("false") << LogValue(false) << QStringLiteral("False");
        QTest::newRow("negative integer") << LogValue(-42) << QStringLiteral("-42");
        QTest::newRow("64-bit integer") << LogValue(std::numeric_limits<qint64>::min())
                                        << QStringLiteral("-9223372036854775808");
        QTest::newRow("unsigned 32-bit integer")
            << LogValue(quint32(4000000000u)) << QStringLiteral("4000000000");
        QTest::newRow("bytes") << LogValue(QByteArray("ab\x00\x7f\xff", 5))
                               << QStringLiteral("b'ab\\x00\\x7f\\xff'");
        QTest::newRow("bytes with apostrophe")
            << LogValue(QByteArray("it's")) << QStringLiteral("b\"it's\"");
        QTest::newRow("bytes with both quotes")
            << LogValue(QByteArray("'\"\\\t\n\r")) << QStringLiteral("b'\\'\"\\\\\\t\\n\\r'");
        QTest::newRow("empty list") << LogValue(LogValue::List{}) << QStringLiteral("[]");
        // List and map elements are joined with ", ", and each element is quoted according to its
        // own type.
        QTest::newRow("list") << LogValue(LogValue::List{1, QStringLiteral("a"), LogValue(), 2.0})
                              << QStringLiteral("[1, 'a', None, 2.0]");
        QTest::newRow("empty map") << LogValue(LogValue::Map{}) << QStringLiteral("{}");
        // Maps print in insertion order, not sorted by key.
        QTest::newRow("map keeps insertion order")
            << LogValue(LogValue::Map{{QStringLiteral("snr"), 12.25},
                                      {QStringLiteral("rssi"), -97},
                                      {QStringLiteral("path"), QStringLiteral("a1")},
                                      {QStringLiteral("path_len"), 1},
                                      {QStringLiteral("message"), QStringLiteral("B: it's")},
                                      {QStringLiteral("msg_hash"), 3001}})
            << QStringLiteral("{'snr': 12.25, 'rssi': -97, 'path': 'a1', 'path_len': 1, "
                              "'message': \"B: it's\", 'msg_hash': 3001}");
        // Keys follow the text quote rule, so "it's" gets double quotes.
        QTest::newRow("nested containers, key quoted like text")
            << LogValue(LogValue::Map{
                   {QStringLiteral("z"), LogValue::List{LogValue::Map{}}},
                   {QStringLiteral("it's"), LogValue::Map{{QStringLiteral("a"), true}}}})
            << QStringLiteral("{'z': [{}], \"it's\": {'a': True}}");
    }
    void value()
    {
        QFETCH(LogValue, value);
        QFETCH(QString, expected);
        QCOMPARE(quoted(value), expected);
    }

    // Inserting into a default (none) value turns it into a map. Inserting "b" again replaces its
    // value but keeps its first position, ahead of "a".
    void map_insert_replaces_in_place()
    {
        LogValue map;
        map.insert(QStringLiteral("b"), 1);
        map.insert(QStringLiteral("a"), 2);
        map.insert(QStringLiteral("b"), QStringLiteral("x"));
        QCOMPARE(quoted(map), QStringLiteral("{'b': 'x', 'a': 2}"));
        QVERIFY(map.find(QStringLiteral("a")));
        QCOMPARE(map.find(QStringLiteral("a"))->as_integer(), qint64(2));
        QVERIFY(!map.find(QStringLiteral("c")));
        // find on a value that is not a map returns nothing.
        QVERIFY(!LogValue(3).find(QStringLiteral("a")));
    }
};

QTEST_APPLESS_MAIN(TestQuotedForm)
#include "test_quoted_form.moc"
