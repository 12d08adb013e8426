// The xlsx reader: cell kinds, dates, number formats, sparse sheets, package layouts, refusals.
#include "failure.h"
#include "xlsx_fixture.h"
#include "xlsx_reader.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(ZipParts)
Q_DECLARE_METATYPE(XlsxLimits)

using namespace Qt::StringLiterals;

namespace {

// Pads a clock or calendar field to two digits, so 7 becomes "07" and the expected strings in the
// tables keep a fixed shape.
QString two(int v)
{
    return QString::number(v).rightJustified(2, u'0');
}

// Formats a date-time as "HH:MM:SS.mmm", with "YYYY-MM-DD " in front when with_date is set.
// Milliseconds get three digits, so 250 ms prints as ".250".
QString stamp(const CellDateTime& t, bool with_date)
{
    const QString clock = two(t.hour) + u':' + two(t.minute) + u':' + two(t.second) + u'.' +
                          QString::number(t.msec).rightJustified(3, u'0');
    if (!with_date)
        return clock;
    return QString::number(t.year) + u'-' + two(t.month) + u'-' + two(t.day) + u' ' + clock;
}

// One line per value, so a table row states the whole expected value.
QString describe(const CellValue& v)
{
    switch (v.kind) {
    case CellKind::Empty:
        return QStringLiteral("Empty");
    case CellKind::Text:
        return QStringLiteral("Text:") + v.text;
    case CellKind::Number:
        // With 'g', 1.5E-5 prints as "1.5e-05" and an overflowed value prints as "inf", which is
        // how the exponent and overflow rows are spelled.
        return QStringLiteral("Number:") + v.text + u'=' + QString::number(v.number, 'g', 17);
    case CellKind::Bool:
        return v.boolean ? QStringLiteral("Bool:true") : QStringLiteral("Bool:false");
    case CellKind::Error:
        return QStringLiteral("Error:") + v.text;
    case CellKind::DateTime:
        return QStringLiteral("DateTime:") + stamp(v.when, true);
    case CellKind::TimeOfDay:
        return QStringLiteral("TimeOfDay:") + stamp(v.when, false);
    case CellKind::Duration:
        return QStringLiteral("Duration:") + QString::number(v.duration_ms);
    }
    // Reached only if kind holds a value outside the enumerators listed in the switch.
    return {};
}

// Rows as "index:col=value,col=value|..." with values described.
QString describe_rows(XlsxReader& reader)
{
    QStringList rows;
    reader.read_rows([&](const XlsxRow& row) {
        QStringList cells;
        for (const XlsxCell& c : row.cells)
            cells << QString::number(c.column) + u'=' + describe(c.value);
        rows << QString::number(row.index) + u':' + cells.join(u',');
        // Returning true asks the reader to keep going, so every row is collected.
        return true;
    });
    return rows.join(u'|');
}

// The relationships namespace. It appears both in a relationship's Type attribute and as the
// workbook's r: prefix, so the two must stay the same string.
const QByteArray REL_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

} // namespace

class TestXlsxReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        // Replacing the pointer destroys the previous test's folder, so each test function writes
        // its workbooks into an empty directory and names such as "cell.xlsx" never collide.
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void serial_dates_data();
    void serial_dates();
    void format_codes_data();
    void format_codes();
    void builtin_formats_data();
    void builtin_formats();
    void cell_values_data();
    void cell_values();
    void sparse_rows_and_cells();
    void absurd_reference_stores_one_cell();
    void prefixed_element_names();
    void active_sheet_is_read();
    void date_systems_data();
    void date_systems();
    void relationship_targets_data();
    void relationship_targets();
    void reads_from_memory();
    void refusals_data();
    void refusals();
    void missing_file_is_named();

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_; // a fresh folder for every test function
};

void TestXlsxReader::serial_dates_data()
{
    QTest::addColumn<double>("serial");
    QTest::addColumn<bool>("date1904");
    QTest::addColumn<QString>("expected"); // "" when no date

    // Serial 1 is the first day of the 1900 system. Serial 60 stands for a 29 February 1900 that
    // never existed; the expected reading clamps it to the 28th, and from 61 onward serials map
    // straight to real days.
    QTest::newRow("1900: serial 1 is 1 January 1900")
        << 1.0 << false << u"DateTime:1900-01-01 00:00:00.000"_s;
    QTest::newRow("1900: 59 is 28 February")
        << 59.0 << false << u"DateTime:1900-02-28 00:00:00.000"_s;
    QTest::newRow("1900: phantom 29 February lands on the 28th")
        << 60.0 << false << u"DateTime:1900-02-28 00:00:00.000"_s;
    QTest::newRow("1900: 61 is 1 March, no offset any more")
        << 61.0 << false << u"DateTime:1900-03-01 00:00:00.000"_s;
    QTest::newRow("1900: birth date") << 30750.0 << false << u"DateTime:1984-03-09 00:00:00.000"_s;
    // The fraction 0.35416666666 of a day times 24 gives 8.5 hours, which is 08:30.
    QTest::newRow("1900: date with time")
        << 33025.35416666666 << false << u"DateTime:1990-06-01 08:30:00.000"_s;
    // The fraction is within a rounding step of a whole day, so it carries into the next date (1
    // March) instead of printing 23:59:59.999.
    QTest::newRow("1900: fraction rounding up to the next day")
        << 59.999999999999 << false << u"DateTime:1900-03-01 00:00:00.000"_s;
    // A serial in [0, 1) has no date part and comes back as a time of day: 0.75 × 24 = 18:00.
    QTest::newRow("below one day is a time of day") << 0.75 << false << u"TimeOfDay:18:00:00.000"_s;
    QTest::newRow("zero is midnight") << 0.0 << false << u"TimeOfDay:00:00:00.000"_s;
    // Once rounding lifts the value to a full day it is serial 1, a date, not a time of day.
    QTest::newRow("almost one day rounds into a date")
        << 0.99999999999 << false << u"DateTime:1900-01-01 00:00:00.000"_s;
    QTest::newRow("negative serial counts back from the epoch")
        << -1.0 << false << u"DateTime:1899-12-29 00:00:00.000"_s;
    // Serial 2958465 is 31 December 9999. Anything later, or infinite, has no representable date
    // and must make the conversion fail.
    QTest::newRow("last representable day")
        << 2958465.0 << false << u"DateTime:9999-12-31 00:00:00.000"_s;
    QTest::newRow("beyond year 9999 is no date") << 2958466.0 << false << u""_s;
    QTest::newRow("huge serial is no date") << 1e300 << false << u""_s;
    QTest::newRow("infinity is no date") << qInf() << false << u""_s;
    // In the 1904 system serial 0 is 1 January 1904, so serial 1 is the 2nd. There is no phantom
    // day, which is why 59 lands on the real leap day 1904-02-29.
    QTest::newRow("1904: serial 1 is 2 January 1904")
        << 1.0 << true << u"DateTime:1904-01-02 00:00:00.000"_s;
    QTest::newRow("1904: no phantom day below 60")
        << 59.0 << true << u"DateTime:1904-02-29 00:00:00.000"_s;
    QTest::newRow("1904: birth date") << 29017.0 << true << u"DateTime:1983-06-12 00:00:00.000"_s;
    QTest::newRow("1904: noon") << 7000.5 << true << u"DateTime:1923-03-02 12:00:00.000"_s;
}

void TestXlsxReader::serial_dates()
{
    QFETCH(double, serial);
    QFETCH(bool, date1904);
    QFETCH(QString, expected);
    CellValue v;
    // Output flag: the converter sets it when the serial had no date part.
    bool time_of_day = false;
    const bool ok = excel_serial_to_datetime(serial, date1904, v.when, time_of_day);
    // An empty expected string means the conversion must fail. Otherwise it must succeed and
    // match.
    QCOMPARE(ok, !expected.isEmpty());
    if (ok) {
        // The converter fills only the date-time fields, so the kind is set here to make
        // describe() print the right form.
        v.kind = time_of_day ? CellKind::TimeOfDay : CellKind::DateTime;
        QCOMPARE(describe(v), expected);
    }
}

void TestXlsxReader::format_codes_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("expected");
    // The enum values are compared as ints because the table columns hold ints.
    const int plain = int(NumberFormatClass::Plain), date = int(NumberFormatClass::Date),
              duration = int(NumberFormatClass::Duration);

    QTest::newRow("General") << u"General"_s << plain;
    QTest::newRow("decimals") << u"0.00"_s << plain;
    // An E inside a scientific format is not a date letter, so the code stays plain.
    QTest::newRow("scientific E is no date letter") << u"0.00E+00"_s << plain;
    QTest::newRow("ISO date") << u"yyyy-mm-dd"_s << date;
    QTest::newRow("escaped separators (LibreOffice)") << u"yyyy\\-mm\\-dd"_s << date;
    QTest::newRow("time with AM/PM") << u"h:mm AM/PM"_s << date;
    // A bracketed locale tag is skipped and the date letters after it still count. A colour or
    // condition bracket on a number does not make it a date.
    QTest::newRow("locale bracket before a date") << u"[$-409]d-mmm-yy;@"_s << date;
    QTest::newRow("colour bracket on a number") << u"[Red]0.00"_s << plain;
    QTest::newRow("condition bracket on a phone number")
        << u"[<=9999999]###-####;(###) ###-####"_s << plain;
    // Letters inside quotes or after a backslash are literal text and do not make the code a date.
    QTest::newRow("letters in quotes") << u"0 \"days\""_s << plain;
    QTest::newRow("escaped letter") << u"0 \\d"_s << plain;
    QTest::newRow("padding and fill characters") << u"_(* #,##0_);_(* (#,##0)"_s << plain;
    // Only the first section decides. The "d" here is in a later section and is quoted as well, so
    // the code stays plain.
    QTest::newRow("date letters only in a later section") << u"0;-0;\"d\";@"_s << plain;
    // A bracketed hour or minute field ([h], and [MM] in any case) marks elapsed time, a Duration,
    // rather than a clock time.
    QTest::newRow("elapsed hours") << u"[h]:mm:ss"_s << duration;
    QTest::newRow("elapsed minutes") << u"[MM]:ss"_s << duration;
    QTest::newRow("text") << u"@"_s << plain;
}

void TestXlsxReader::format_codes()
{
    QFETCH(QString, code);
    QFETCH(int, expected);
    QCOMPARE(int(classify_format_code(code)), expected);
}

void TestXlsxReader::builtin_formats_data()
{
    QTest::addColumn<int>("id");
    QTest::addColumn<int>("expected");
    const int plain = int(NumberFormatClass::Plain), date = int(NumberFormatClass::Date),
              duration = int(NumberFormatClass::Duration);
    // Built-in format ids are classified from a fixed table, with no format code involved. 46 is
    // the single elapsed-time id among those tested.
    for (int id : {0, 1, 2, 13, 23, 26, 37, 44, 48, 49, 59})
        QTest::addRow("id %d is plain", id) << id << plain;
    for (int id : {14, 17, 22, 27, 36, 45, 47, 50, 58})
        QTest::addRow("id %d is a date or time", id) << id << date;
    QTest::newRow("id 46 is elapsed time") << 46 << duration;
}

void TestXlsxReader::builtin_formats()
{
    QFETCH(int, id);
    QFETCH(int, expected);
    QCOMPARE(int(classify_builtin_format(id)), expected);
}

void TestXlsxReader::cell_values_data()
{
    // Each row places one cell at A1. The strings column gives only the <si> items, and
    // cell_values wraps them in an <sst> element.
    QTest::addColumn<QByteArray>("cell");    // one <c> element in A1
    QTest::addColumn<QByteArray>("strings"); // <si> items of the shared strings part
    QTest::addColumn<QStringList>("formats");
    QTest::addColumn<QString>("expected");

    // Item 1 is rich text. Its phonetic run (rPh) must be dropped and its runs joined, which gives
    // "rich".
    const QByteArray sst = "<si><t>zero</t></si><si><r><t>ri</t></r><r><rPr><b/></rPr><t>ch</t></r>"
                           "<rPh sb=\"0\" eb=\"1\"><t>PHONETIC</t></rPh></si>";
    QTest::newRow("shared string")
        << QByteArray("<c r=\"A1\" t=\"s\"><v>0</v></c>") << sst << QStringList() << u"Text:zero"_s;
    QTest::newRow("shared rich text without its phonetic run")
        << QByteArray("<c r=\"A1\" t=\"s\"><v>1</v></c>") << sst << QStringList() << u"Text:rich"_s;
    // The part holds two items, so index 2 is out of range. The row shows a bad index becomes the
    // #REF! error instead of failing the read; -1 is refused the same way.
    QTest::newRow("shared string index out of range")
        << QByteArray("<c r=\"A1\" t=\"s\"><v>2</v></c>") << sst << QStringList()
        << u"Error:#REF!"_s;
    QTest::newRow("shared string index not a number")
        << QByteArray("<c r=\"A1\" t=\"s\"><v>-1</v></c>") << sst << QStringList()
        << u"Error:#REF!"_s;
    // The empty <si/> still takes an index, so item 2 is the third element. Its _x0041_ escape
    // decodes to a single code unit.
    const QByteArray with_empty = "<si><t>zero</t></si><si/><si><t>Zo\xc3\xab _x0041_</t></si>";
    QTest::newRow("empty shared string") << QByteArray("<c r=\"A1\" t=\"s\"><v>1</v></c>")
                                         << with_empty << QStringList() << u"Text:"_s;
    QTest::newRow("shared string after an empty one, escapes decoded")
        << QByteArray("<c r=\"A1\" t=\"s\"><v>2</v></c>") << with_empty << QStringList()
        << QString::fromUtf8("Text:Zo\xc3\xab A");
    QTest::newRow("shared string without a strings part")
        << QByteArray("<c r=\"A1\" t=\"s\"><v>0</v></c>") << QByteArray() << QStringList()
        << u"Error:#REF!"_s;
    QTest::newRow("inline rich text, phonetic run ignored")
        << QByteArray("<c r=\"A1\" t=\"inlineStr\"><is><r><t>Ab</t></r><r><t "
                      "xml:space=\"preserve\"> cd</t></r>"
                      "<rPh sb=\"0\" eb=\"1\"><t>X</t></rPh></is></c>")
        << QByteArray() << QStringList() << u"Text:Ab cd"_s;
    QTest::newRow("inline string element missing") << QByteArray("<c r=\"A1\" t=\"inlineStr\"/>")
                                                   << QByteArray() << QStringList() << u"Empty"_s;
    // _xHHHH_ stands for one UTF-16 code unit. _x005F_ is an escaped underscore, so "_x005F_x"
    // decodes to "_x" and the escape is not decoded a second time.
    QTest::newRow("escaped code unit in text")
        << QByteArray("<c r=\"A1\" t=\"inlineStr\"><is><t>a_x0041_b_x005F_x</t></is></c>")
        << QByteArray() << QStringList() << u"Text:aAb_x"_s;
    QTest::newRow("entity references")
        << QByteArray("<c r=\"A1\" t=\"inlineStr\"><is><t>D&apos;Souza &amp; &#233;</t></is></c>")
        << QByteArray() << QStringList() << QString::fromUtf8("Text:D'Souza & \xc3\xa9");
    QTest::newRow("formula text result")
        << QByteArray("<c r=\"A1\" t=\"str\"><f>B1&amp;\"x\"</f><v>hix</v></c>") << QByteArray()
        << QStringList() << u"Text:hix"_s;
    QTest::newRow("formula number result") << QByteArray("<c r=\"A1\"><f>1+2</f><v>3</v></c>")
                                           << QByteArray() << QStringList() << u"Number:3=3"_s;
    // A formula with no cached <v> yields Empty. The reader never evaluates formulas.
    QTest::newRow("formula never computed")
        << QByteArray("<c r=\"A1\"><f>1+2</f></c>") << QByteArray() << QStringList() << u"Empty"_s;
    QTest::newRow("true") << QByteArray("<c r=\"A1\" t=\"b\"><v>1</v></c>") << QByteArray()
                          << QStringList() << u"Bool:true"_s;
    QTest::newRow("false") << QByteArray("<c r=\"A1\" t=\"b\"><v>0</v></c>") << QByteArray()
                           << QStringList() << u"Bool:false"_s;
    QTest::newRow("error value") << QByteArray("<c r=\"A1\" t=\"e\"><v>#N/A</v></c>")
                                 << QByteArray() << QStringList() << u"Error:#N/A"_s;
    QTest::newRow("whole number keeps its stored text")
        << QByteArray("<c r=\"A1\"><v>41</v></c>") << QByteArray() << QStringList()
        << u"Number:41=41"_s;
    // The stored text "34.0" is kept exactly as written, while the number compares as 34.
    QTest::newRow("decimal number") << QByteArray("<c r=\"A1\" t=\"n\"><v>34.0</v></c>")
                                    << QByteArray() << QStringList() << u"Number:34.0=34"_s;
    QTest::newRow("exponent number") << QByteArray("<c r=\"A1\"><v>1.5E-5</v></c>") << QByteArray()
                                     << QStringList() << u"Number:1.5E-5=1.5e-05"_s;
    QTest::newRow("number overflowing a double")
        << QByteArray("<c r=\"A1\"><v>1e999</v></c>") << QByteArray() << QStringList()
        << u"Number:1e999=inf"_s;
    // Text that does not parse as a number is kept as Text, not turned into an error.
    QTest::newRow("number text that is no number stays text")
        << QByteArray("<c r=\"A1\"><v>12a</v></c>") << QByteArray() << QStringList()
        << u"Text:12a"_s;
    QTest::newRow("empty value") << QByteArray("<c r=\"A1\" s=\"0\"><v></v></c>") << QByteArray()
                                 << QStringList() << u"Empty"_s;
    // The styles entry "14" refers to built-in id 14 (a date), so serial 30750 reads as
    // 1984-03-09.
    QTest::newRow("date by built-in id")
        << QByteArray("<c r=\"A1\" s=\"0\"><v>30750</v></c>") << QByteArray()
        << QStringList{u"14"_s} << u"DateTime:1984-03-09 00:00:00.000"_s;
    // s="1" selects the second entry, the custom date-time code. The first entry, "0.00", would
    // have left the value a number.
    QTest::newRow("date-time by custom code")
        << QByteArray("<c r=\"A1\" s=\"1\"><v>33025.35416666666</v></c>") << QByteArray()
        << QStringList{u"0.00"_s, u"yyyy-mm-dd h:mm:ss"_s} << u"DateTime:1990-06-01 08:30:00.000"_s;
    QTest::newRow("time of day") << QByteArray("<c r=\"A1\" s=\"0\"><v>0.3541666666666667</v></c>")
                                 << QByteArray() << QStringList{u"h:mm"_s}
                                 << u"TimeOfDay:08:30:00.000"_s;
    // 1.0423611111111111 days is one day, one hour and one minute: 86400000 + 3600000 + 60000 =
    // 90060000 ms.
    QTest::newRow("elapsed time") << QByteArray("<c r=\"A1\" s=\"0\"><v>1.0423611111111111</v></c>")
                                  << QByteArray() << QStringList{u"[h]:mm:ss"_s}
                                  << u"Duration:90060000"_s;
    // With a date style, a serial past year 9999 becomes #VALUE!, not a bare number.
    QTest::newRow("date format beyond year 9999")
        << QByteArray("<c r=\"A1\" s=\"0\"><v>2958466</v></c>") << QByteArray()
        << QStringList{u"14"_s} << u"Error:#VALUE!"_s;
    // There is only one styles entry, so s="9" points at nothing and the value stays a plain
    // number.
    QTest::newRow("style index out of range is plain")
        << QByteArray("<c r=\"A1\" s=\"9\"><v>30750</v></c>") << QByteArray()
        << QStringList{u"14"_s} << u"Number:30750=30750"_s;
    QTest::newRow("escaped date letter is plain")
        << QByteArray("<c r=\"A1\" s=\"0\"><v>5</v></c>") << QByteArray() << QStringList{u"0 \\d"_s}
        << u"Number:5=5"_s;
    // The cell type takes precedence over the style. A str cell is never converted to a date, even
    // under format 14.
    QTest::newRow("text cell with a date style stays text")
        << QByteArray("<c r=\"A1\" s=\"0\" t=\"str\"><v>30750</v></c>") << QByteArray()
        << QStringList{u"14"_s} << u"Text:30750"_s;
    QTest::newRow("ISO date-time cell")
        << QByteArray("<c r=\"A1\" t=\"d\"><v>2024-05-06T07:08:09.250Z</v></c>") << QByteArray()
        << QStringList() << u"DateTime:2024-05-06 07:08:09.250"_s;
    QTest::newRow("ISO date cell")
        << QByteArray("<c r=\"A1\" t=\"d\"><v>1988-07-04</v></c>") << QByteArray() << QStringList()
        << u"DateTime:1988-07-04 00:00:00.000"_s;
    QTest::newRow("ISO time cell") << QByteArray("<c r=\"A1\" t=\"d\"><v>13:45:00</v></c>")
                                   << QByteArray() << QStringList() << u"TimeOfDay:13:45:00.000"_s;
    // 30 February does not exist, so the ISO parse fails and the cell keeps its raw text.
    QTest::newRow("ISO cell that is no date stays text")
        << QByteArray("<c r=\"A1\" t=\"d\"><v>1988-02-30</v></c>") << QByteArray() << QStringList()
        << u"Text:1988-02-30"_s;
}

void TestXlsxReader::cell_values()
{
    QFETCH(QByteArray, cell);
    QFETCH(QByteArray, strings);
    QFETCH(QStringList, formats);
    QFETCH(QString, expected);
    RawWorkbook raw;
    raw.sheet = sheet_xml("<row r=\"1\">" + cell + "</row>");
    // The shared strings part is written only when items are given, so the "without a strings
    // part" row really has no such part.
    if (!strings.isEmpty())
        raw.shared_strings =
            "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + strings +
            "</sst>";
    // Styles work the same way. With no styles part, every cell is treated as plain.
    if (!formats.isEmpty())
        raw.styles = styles_xml(formats);
    QVERIFY(write_raw_xlsx(path(u"cell.xlsx"_s), raw));
    XlsxReader reader(path(u"cell.xlsx"_s));
    // Every row fills only A1, so the whole expected output is row 1, column 1.
    QCOMPARE(describe_rows(reader), QStringLiteral("1:1=") + expected);
}

void TestXlsxReader::sparse_rows_and_cells()
{
    // Rows 1, 3-6 and 8 are missing; cells without r follow the previous cell; a repeated
    // reference replaces the earlier cell and out-of-order cells are sorted.
    RawWorkbook raw;
    // The second row has no r, so it takes the index after row 2, which is 3. Cells without r
    // follow the previous cell's column: B2 gives 3 and E2 gives 6. In row 9, the second C9 (8)
    // replaces the first (6), and A9 sorts ahead of it.
    raw.sheet = sheet_xml("<row r=\"2\"><c r=\"B2\"><v>1</v></c><c><v>2</v></c><c "
                          "r=\"E2\"><v>3</v></c><c><v>4</v></c></row>"
                          "<row><c><v>5</v></c></row>"
                          "<row r=\"7\"/>"
                          "<row r=\"9\"><c r=\"C9\"><v>6</v></c><c r=\"A9\"><v>7</v></c><c "
                          "r=\"C9\"><v>8</v></c></row>");
    QVERIFY(write_raw_xlsx(path(u"sparse.xlsx"_s), raw));
    XlsxReader reader(path(u"sparse.xlsx"_s));
    QCOMPARE(
        describe_rows(reader),
        QStringLiteral("2:2=Number:1=1,3=Number:2=2,5=Number:3=3,6=Number:4=4|3:1=Number:5=5|7:|"
                       "9:1=Number:7=7,3=Number:8=8"));
}

void TestXlsxReader::absurd_reference_stores_one_cell()
{
    // The dimension and the reference name the last cell of the grid; nothing is sized from
    // them, and a column beyond XFD cannot be placed at all.
    RawWorkbook raw;
    // Only XFD1048576 (column 16384) survives. XFE is past the last column, the cell without r
    // that follows it has no column to follow from, and the twelve-letter reference cannot be
    // placed.
    raw.sheet =
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<dimension ref=\"A1:XFD1048576\"/><sheetData>"
        "<row r=\"1048576\"><c r=\"XFD1048576\"><v>1</v></c><c r=\"XFE1048576\"><v>2</v></c>"
        "<c><v>3</v></c><c r=\"ZZZZZZZZZZZZ1\"><v>4</v></c></row></sheetData></worksheet>";
    QVERIFY(write_raw_xlsx(path(u"xfd.xlsx"_s), raw));
    XlsxReader reader(path(u"xfd.xlsx"_s));
    QCOMPARE(describe_rows(reader), QStringLiteral("1048576:16384=Number:1=1"));
    // The dimension's last row is still reported as written, even though nothing was allocated
    // from it.
    QCOMPARE(reader.dimension_last_row(), qint64(1048576));
}

void TestXlsxReader::prefixed_element_names()
{
    RawWorkbook raw;
    // Every element carries the x: prefix. The reader matches the main namespace, not a bare
    // element name, so these still read as cells.
    raw.sheet =
        "<x:worksheet xmlns:x=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<x:sheetData><x:row r=\"1\"><x:c r=\"A1\" t=\"inlineStr\"><x:is><x:t>p</x:t></x:is></x:c>"
        "<x:c r=\"B1\"><x:v>2</x:v></x:c></x:row></x:sheetData></x:worksheet>";
    QVERIFY(write_raw_xlsx(path(u"prefixed.xlsx"_s), raw));
    XlsxReader reader(path(u"prefixed.xlsx"_s));
    QCOMPARE(describe_rows(reader), QStringLiteral("1:1=Text:p,2=Number:2=2"));
}

void TestXlsxReader::active_sheet_is_read()
{
    XlsxFixture book(path(u"two.xlsx"_s));
    book.text("A1", QStringLiteral("first sheet"));
    book.add_sheet(QStringLiteral("Roster"));
    book.text("A1", QStringLiteral("second sheet"));
    // Index 1 is the sheet added second. The reader must follow the workbook's active sheet, not
    // take the first sheet in the list.
    book.activate(1);
    QVERIFY(book.save());
    XlsxReader reader(path(u"two.xlsx"_s));
    QCOMPARE(reader.active_sheet_name(), QStringLiteral("Roster"));
    QCOMPARE(describe_rows(reader), QStringLiteral("1:1=Text:second sheet"));
}

void TestXlsxReader::date_systems_data()
{
    QTest::addColumn<bool>("date1904");
    QTest::newRow("1900 system") << false;
    QTest::newRow("1904 system") << true;
}

void TestXlsxReader::date_systems()
{
    QFETCH(bool, date1904);
    XlsxFixture book(path(u"dates.xlsx"_s));
    if (date1904)
        book.use_1904();
    // The same calendar values are written under either date system. Reading them back unchanged
    // shows the reader applies the 1904 flag it finds in the workbook.
    book.date("A1", 2024, 2, 29);
    book.datetime("B1", 1988, 7, 4, 6, 30, 0);
    book.time("C1", 23, 59, 59);
    QVERIFY(book.save());
    XlsxReader reader(path(u"dates.xlsx"_s));
    QCOMPARE(reader.date1904(), date1904);
    QCOMPARE(
        describe_rows(reader),
        QStringLiteral("1:1=DateTime:2024-02-29 00:00:00.000,2=DateTime:1988-07-04 06:30:00.000,"
                       "3=TimeOfDay:23:59:59.000"));
}

void TestXlsxReader::relationship_targets_data()
{
    QTest::addColumn<QByteArray>("target");
    QTest::newRow("relative to the workbook") << QByteArray("worksheets/sheet1.xml");
    QTest::newRow("absolute in the package") << QByteArray("/xl/worksheets/sheet1.xml");
    QTest::newRow("with dot segments") << QByteArray("./worksheets/../worksheets/sheet1.xml");
    QTest::newRow("other letter case") << QByteArray("Worksheets/Sheet1.XML");
}

void TestXlsxReader::relationship_targets()
{
    QFETCH(QByteArray, target);
    RawWorkbook raw;
    raw.sheet = sheet_xml("<row r=\"1\"><c r=\"A1\"><v>7</v></c></row>");
    // The relationship id is rId9 rather than a default one, so the sheet can only be found
    // through this rels entry. Every target spelling in the table must resolve to the same
    // worksheet part.
    raw.workbook_rels =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId9\" Type=\"" +
        REL_NS + "/worksheet\" Target=\"" + target +
        "\"/>"
        "</Relationships>";
    raw.workbook =
        "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" +
        REL_NS + "\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"rId9\"/></sheets></workbook>";
    QVERIFY(write_raw_xlsx(path(u"rels.xlsx"_s), raw));
    XlsxReader reader(path(u"rels.xlsx"_s));
    QCOMPARE(describe_rows(reader), QStringLiteral("1:1=Number:7=7"));
}

void TestXlsxReader::reads_from_memory()
{
    // The fixture folder comes from the environment. If the variable is unset the path starts with
    // "/workbooks", the open fails, and the message names the path that was tried.
    const QString fixture = qEnvironmentVariable("VANTOREL_FIXTURES") +
                            QStringLiteral("/workbooks/libreoffice_roster.xlsx");
    QFile f(fixture);
    QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(u"missing fixture "_s + fixture));
    XlsxReader from_file(fixture);
    // The second argument is a display name only. file_name() returns it, and both readers must
    // yield identical rows.
    XlsxReader from_bytes(f.readAll(), QStringLiteral("roster in memory"));
    QCOMPARE(from_bytes.file_name(), QStringLiteral("roster in memory"));
    const QString rows = describe_rows(from_file);
    QVERIFY(rows.contains(QStringLiteral("Text:Kai, 555-0104")));
    QCOMPARE(describe_rows(from_bytes), rows);
}

void TestXlsxReader::refusals_data()
{
    // An empty parts list means the test writes the plain bytes straight to disk, so inputs that
    // are not a zip can be tested too.
    QTest::addColumn<ZipParts>("parts"); // empty: the file holds `plain`
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<XlsxLimits>("limits");
    QTest::addColumn<QString>("expected");

    const XlsxLimits defaults;
    RawWorkbook good;
    good.sheet = sheet_xml("<row r=\"1\"><c r=\"A1\"><v>1</v></c></row>");

    QTest::newRow("empty file") << ZipParts() << QByteArray() << defaults
                                << u"not an xlsx file (the file is empty)"_s;
    // A bare end-of-archive record followed by 18 zero bytes forms a zip with no entries. It is
    // told apart from a file of zero bytes.
    QTest::newRow("empty archive") << ZipParts() << QByteArray("PK\x05\x06" + QByteArray(18, '\0'))
                                   << defaults << u"not an xlsx file (the archive is empty)"_s;
    QTest::newRow("not a zip") << ZipParts() << QByteArray("Bib,Name\r\n1,A\r\n") << defaults
                               << u"not an xlsx file (zip open failed: Not a zip archive)"_s;
    QTest::newRow("zip without workbook parts")
        << ZipParts{{QStringLiteral("notes.txt"), "hello"}} << QByteArray() << defaults
        << u"missing part xl/workbook.xml"_s;

    RawWorkbook no_sheets = good;
    no_sheets.workbook =
        "<workbook "
        "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheets/></workbook>";
    QTest::newRow("workbook without sheets")
        << no_sheets.parts() << QByteArray() << defaults << u"the workbook lists no worksheet"_s;

    ZipParts no_sheet_part = good.parts();
    // Drops the worksheet part while keeping the workbook and rels that point to it.
    no_sheet_part.removeIf([](const auto& p) { return p.first.endsWith(u"sheet1.xml"); });
    QTest::newRow("worksheet part missing")
        << no_sheet_part << QByteArray() << defaults << u"missing part xl/worksheets/sheet1.xml"_s;

    RawWorkbook doctype = good;
    // The nested entities would expand b into 100 characters. Any DOCTYPE is refused before
    // expansion, and so is a bare one with no entities, as the next row shows.
    doctype.sheet =
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]>"
        "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
        "<sheetData><row><c t=\"inlineStr\"><is><t>&b;</t></is></c></row></sheetData></worksheet>";
    QTest::newRow("entity declarations in the sheet")
        << doctype.parts() << QByteArray() << defaults
        << u"part xl/worksheets/sheet1.xml has a document type declaration (DOCTYPE), which is not allowed"_s;
    RawWorkbook bare_doctype = good;
    bare_doctype.shared_strings =
        "<!DOCTYPE sst><sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"/>";
    QTest::newRow("plain DOCTYPE in shared strings")
        << bare_doctype.parts() << QByteArray() << defaults
        << u"part xl/sharedStrings.xml has a document type declaration (DOCTYPE), which is not allowed"_s;
    RawWorkbook broken = good;
    broken.sheet = sheet_xml("<row><c><v>1</c></row>");
    QTest::newRow("malformed sheet")
        << broken.parts() << QByteArray() << defaults
        << u"part xl/worksheets/sheet1.xml is not well-formed XML (line 1: mismatched tag)"_s;

    // 8 MiB of repetitive rows deflate to a few KiB: a small zip bomb.
    RawWorkbook bomb = good;
    // Each row is 26 bytes, so 8 MiB / 26 = 322638 rows, about 8 MiB of sheet XML.
    bomb.sheet = sheet_xml(QByteArray("<row><c><v>1</v></c></row>").repeated(8 * 1024 * 1024 / 26));
    // With a 1 MiB limit in the first field, the single sheet part trips the per-part cap. The
    // next row raises that limit to 16 MiB and lowers max_total_bytes to 2 MiB, so the sum of all
    // parts trips instead.
    QTest::newRow("part inflating beyond its cap")
        << bomb.parts() << QByteArray() << XlsxLimits{qint64(1) << 20, defaults.max_total_bytes}
        << u"part xl/worksheets/sheet1.xml inflates to more than 1 MiB"_s;
    QTest::newRow("parts inflating beyond the total cap")
        << bomb.parts() << QByteArray() << XlsxLimits{qint64(16) << 20, qint64(2) << 20}
        << u"the workbook inflates to more than 2 MiB in total"_s;

    // Shared strings deflate to next to nothing but cost memory once decoded, however short.
    XlsxLimits strings_cap;
    strings_cap.max_shared_strings_bytes = qint64(1) << 20;
    const QString too_many = u"the workbook's shared strings are too large (more than 1 MiB once "
                             u"decoded)"_s;
    const auto with_strings = [&](const QByteArray& items) {
        RawWorkbook book = good;
        book.shared_strings = "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/"
                              "2006/main\">" +
                              items + "</sst>";
        return book.parts();
    };
    // 150000 repeats of two empty items make 300000 strings with no text. They are still expected
    // to exceed the 1 MiB decoded cap, so each item must count against it even when empty.
    QTest::newRow("hundreds of thousands of empty shared strings")
        << with_strings(QByteArray("<si/><si><t/></si>").repeated(150000)) << QByteArray()
        << strings_cap << too_many;
    QTest::newRow("hundreds of thousands of one-letter shared strings")
        << with_strings(QByteArray("<si><t>a</t></si>").repeated(300000)) << QByteArray()
        << strings_cap << too_many;
    // A single item whose two 600 KiB runs join into 1200 KiB exceeds the 1 MiB cap, even though
    // the part itself is small.
    QTest::newRow("one shared string beyond the cap")
        << with_strings("<si><r><t>" + QByteArray(600 * 1024, 'x') + "</t></r><r><t>" +
                        QByteArray(600 * 1024, 'y') + "</t></r></si>")
        << QByteArray() << strings_cap << too_many;
}

void TestXlsxReader::refusals()
{
    QFETCH(ZipParts, parts);
    QFETCH(QByteArray, plain);
    QFETCH(XlsxLimits, limits);
    QFETCH(QString, expected);
    const QString file = path(u"bad.xlsx"_s);
    if (parts.isEmpty()) {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(plain);
    } else {
        QVERIFY(write_zip(file, parts));
    }
    const QString whole = QStringLiteral("Cannot read workbook %1: ").arg(file) + expected;
    try {
        XlsxReader reader(file, limits);
        // Reading rows is part of the check, because some refusals, such as malformed XML deep in
        // the sheet, may only be raised while streaming.
        reader.read_rows([](const XlsxRow&) { return true; });
        QFAIL("the workbook was read");
    } catch (const Failure& e) {
        QCOMPARE(e.text(), whole);
    }
    // The in-memory entry point refuses the same bytes in the same words.
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    try {
        // The file path is passed as the display name, so the in-memory reader's message carries
        // the same prefix as the file reader's.
        XlsxReader reader(f.readAll(), file, limits);
        reader.read_rows([](const XlsxRow&) { return true; });
        QFAIL("the workbook bytes were read");
    } catch (const Failure& e) {
        QCOMPARE(e.text(), whole);
    }
}

void TestXlsxReader::missing_file_is_named()
{
    const QString file = path(u"nowhere.xlsx"_s);
    // The first check proves the constructor throws. The try block below then repeats the
    // construction to inspect the message text.
    QVERIFY_THROWS_EXCEPTION(Failure, XlsxReader{file});
    try {
        XlsxReader reader(file);
    } catch (const Failure& e) {
        QCOMPARE(e.text(), u"Cannot read workbook "_s + file + u": no such file"_s);
    }
}

QTEST_GUILESS_MAIN(TestXlsxReader)
#include "test_xlsx_reader.moc"
