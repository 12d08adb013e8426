// The roster import: cell texts, header and row rules, real workbooks, and failures that write
// nothing.
#include "failure.h"
#include "workbook_import.h"
#include "xlsx_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using Build = std::function<void(XlsxFixture&)>;
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(ZipParts)
Q_DECLARE_METATYPE(CellValue)
Q_DECLARE_METATYPE(ImportOptions)

using namespace Qt::StringLiterals;

namespace {

CellValue text(const QString& s)
{
    CellValue v;
    v.kind = CellKind::Text;
    v.text = s;
    return v;
}

// A number as the file stored it.
CellValue number(const QString& stored)
{
    CellValue v;
    v.kind = CellKind::Number;
    v.text = stored;
    v.number = stored.toDouble();
    return v;
}

CellValue of_kind(CellKind kind)
{
    CellValue v;
    v.kind = kind;
    return v;
}

CellValue date_time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    CellValue v;
    v.kind = CellKind::DateTime;
    v.when = {y, mo, d, h, mi, s, 0};
    return v;
}

QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const QByteArray OLD_CSV = "Bib,Last Name\r\n7,Keep\r\n";

} // namespace

class TestWorkbookImport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
    }

    void cell_texts_data();
    void cell_texts();
    void roster_rules_data();
    void roster_rules();
    void saved_by_other_programs_data();
    void saved_by_other_programs();
    void sample_roster_matches_its_csv();
    void failures_leave_the_csv_untouched_data();
    void failures_leave_the_csv_untouched();
    void damaged_cells_give_sane_rows_data();
    void damaged_cells_give_sane_rows();
    void progress_and_cancel();

private:
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_; // a fresh folder for every test function
};

void TestWorkbookImport::cell_texts_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<CellValue>("value");
    QTest::addColumn<QString>("expected");

    CellValue yes = of_kind(CellKind::Bool);
    yes.boolean = true;
    CellValue tod = of_kind(CellKind::TimeOfDay);
    tod.when.hour = 8;
    tod.when.minute = 5;
    tod.when.second = 9;
    tod.when.msec = 999;
    CellValue elapsed = of_kind(CellKind::Duration);
    elapsed.duration_ms = (26 * 3600 + 3 * 60 + 4) * 1000 + 500;
    CellValue error = of_kind(CellKind::Error);
    error.text = u"#N/A"_s;

    QTest::newRow("empty") << u"Name"_s << CellValue() << QString();
    QTest::newRow("birth date") << u"DOB"_s << date_time(1988, 7, 4) << u"1988-07-04"_s;
    QTest::newRow("date with time drops the time")
        << u"DOB"_s << date_time(1990, 6, 1, 8, 30) << u"1990-06-01"_s;
    QTest::newRow("early year padded to four digits")
        << u"DOB"_s << date_time(12, 3, 4) << u"0012-03-04"_s;
    QTest::newRow("ZIP whole number padded") << u"ZIP"_s << number(u"2134"_s) << u"02134"_s;
    QTest::newRow("ZIP six digits unchanged") << u"ZIP"_s << number(u"123456"_s) << u"123456"_s;
    QTest::newRow("ZIP typed as text unchanged") << u"ZIP"_s << text(u"02134"_s) << u"02134"_s;
    QTest::newRow("ZIP header matched trimmed, any case")
        << u" zip "_s << number(u"501"_s) << u"00501"_s;
    QTest::newRow("Zip Code is not a ZIP column")
        << u"Zip Code"_s << number(u"2134"_s) << u"2134"_s;
    QTest::newRow("ZIP stored with a point is not padded")
        << u"ZIP"_s << number(u"2134.0"_s) << u"2134"_s;
    QTest::newRow("ZIP negative pads after the sign") << u"ZIP"_s << number(u"-5"_s) << u"-0005"_s;
    QTest::newRow("age stored as 34.0") << u"Age"_s << number(u"34.0"_s) << u"34"_s;
    QTest::newRow("fraction") << u"Age"_s << number(u"3.5"_s) << u"3.5"_s;
    QTest::newRow("whole number by exponent") << u"N"_s << number(u"1E3"_s) << u"1000"_s;
    QTest::newRow("large whole number, exact digits")
        << u"N"_s << number(u"1E+20"_s) << u"100000000000000000000"_s;
    QTest::newRow("very large whole number, exact digits")
        << u"N"_s << number(u"1E+25"_s) << u"10000000000000000905969664"_s;
    QTest::newRow("negative zero") << u"N"_s << number(u"-0.0"_s) << u"0"_s;
    QTest::newRow("shortest round trip")
        << u"N"_s << number(u"0.30000000000000004"_s) << u"0.30000000000000004"_s;
    QTest::newRow("noisy digits shortened")
        << u"Pace"_s << number(u"7.1249999999999999"_s) << u"7.125"_s;
    QTest::newRow("small fraction in fixed form") << u"N"_s << number(u"0.0001"_s) << u"0.0001"_s;
    QTest::newRow("smaller fraction in exponent form")
        << u"N"_s << number(u"1.5E-5"_s) << u"1.5e-05"_s;
    QTest::newRow("negative fraction") << u"N"_s << number(u"-0.5"_s) << u"-0.5"_s;
    QTest::newRow("stored integer loses leading zeros and plus")
        << u"Bib"_s << number(u"+007"_s) << u"7"_s;
    QTest::newRow("stored integer beyond a double kept exactly")
        << u"Bib"_s << number(u"123456789012345678901234567890"_s)
        << u"123456789012345678901234567890"_s;
    QTest::newRow("infinite number") << u"N"_s << number(u"1e999"_s) << u"inf"_s;
    QTest::newRow("text trimmed") << u"Last Name"_s << text(u" Smith "_s) << u"Smith"_s;
    QTest::newRow("inner spaces and line breaks kept")
        << u"Note"_s << text(u"\ta  b\nc "_s) << u"a  b\nc"_s;
    QTest::newRow("true") << u"Paid"_s << yes << u"True"_s;
    QTest::newRow("false") << u"Paid"_s << of_kind(CellKind::Bool) << u"False"_s;
    QTest::newRow("time of day without fractions") << u"Start"_s << tod << u"08:05:09"_s;
    QTest::newRow("elapsed time in hours") << u"Pace"_s << elapsed << u"26:03:04"_s;
    QTest::newRow("error value as written") << u"Age"_s << error << u"#N/A"_s;
}

void TestWorkbookImport::cell_texts()
{
    QFETCH(QString, header);
    QFETCH(CellValue, value);
    QFETCH(QString, expected);
    QCOMPARE(_cell_to_str(header, value), expected);
}

void TestWorkbookImport::roster_rules_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("header below two empty rows")
        << Build([](XlsxFixture& b) {
               const char* h[] = {"No.", "Last Name", "First Name", "Age", "ZIP", "DOB"};
               const char* cells[] = {"A3", "B3", "C3", "D3", "E3", "F3"};
               for (int i = 0; i < 6; ++i)
                   b.text(cells[i], QString::fromLatin1(h[i]));
               b.number("A4", 1201);
               b.text("B4", u"Kx"_s);
               b.text("C4", u"Ay"_s);
               b.number("D4", 34);
               b.number("E4", 2134);
               b.date("F4", 1988, 7, 4);
           })
        << QByteArray("No.,Last Name,First Name,Age,ZIP,DOB,Tent,InTime,OutTime,Comment\r\n"
                      "1201,Kx,Ay,34,02134,1988-07-04,,,,\r\n");
    QTest::newRow("blank rows above the header and in the data are skipped")
        << Build([](XlsxFixture& b) {
               b.text("B1", u"   "_s);
               b.blank("A2");
               b.text("A3", u"Bib"_s);
               b.text("A4", u"1"_s);
               b.text("A5", u" "_s);
               b.blank("B5");
               b.text("A7", u"2"_s);
           })
        << QByteArray("Bib,Tent,InTime,OutTime,Comment\r\n1,,,,\r\n2,,,,\r\n");
    QTest::newRow("a row with only a note in its last column") << Build([](XlsxFixture& b) {
        b.text("A1", u"Bib"_s);
        b.text("B1", u"Last"_s);
        b.text("C1", u"Note"_s);
        b.text("C2", u"gate closed"_s);
    }) << QByteArray("Bib,Last,Note,Tent,InTime,OutTime,Comment\r\n,,gate closed,,,,\r\n");
    QTest::newRow("an existing Tent column keeps its place and values")
        << Build([](XlsxFixture& b) {
               b.text("A1", u"Bib"_s);
               b.text("B1", u"Tent"_s);
               b.text("C1", u"Name"_s);
               b.number("A2", 5);
               b.text("B2", u"Tent 3"_s);
               b.text("C2", u"Ola"_s);
           })
        << QByteArray("Bib,Tent,Name,InTime,OutTime,Comment\r\n5,Tent 3,Ola,,,\r\n");
    QTest::newRow("an empty header cell gives a column with an empty name")
        << Build([](XlsxFixture& b) {
               b.text("A1", u"Bib"_s);
               b.text("C1", u"Name"_s);
               b.number("A2", 5);
               b.text("B2", u"carried"_s);
               b.text("C2", u"Ola"_s);
           })
        << QByteArray("Bib,,Name,Tent,InTime,OutTime,Comment\r\n5,carried,Ola,,,,\r\n");
    QTest::newRow("repeated header names take the later column's text, even when it is empty")
        << Build([](XlsxFixture& b) {
               b.text("A1", u"Name"_s);
               b.text("B1", u"Bib"_s);
               b.text("C1", u" Name"_s);
               b.text("A2", u"first"_s);
               b.number("B2", 1);
               b.text("C2", u"second"_s);
               b.text("A3", u"only"_s);
               b.number("B3", 2);
           })
        << QByteArray("Name,Bib,Name,Tent,InTime,OutTime,Comment\r\n"
                      "second,1,second,,,,\r\n,2,,,,,\r\n");
    QTest::newRow("cells beyond the header row are dropped") << Build([](XlsxFixture& b) {
        b.text("A1", u"Bib"_s);
        b.number("A2", 1);
        b.text("C2", u"stray"_s);
        b.text("D3", u"only stray"_s);
    }) << QByteArray("Bib,Tent,InTime,OutTime,Comment\r\n1,,,,\r\n,,,,\r\n");
    QTest::newRow("number and date header names keep their plain form")
        << Build([](XlsxFixture& b) {
               b.number("A1", 2024);
               b.number("B1", 34, "0.0");
               b.number("C1", 3.5);
               b.date("D1", 2024, 1, 5);
               b.text("E1", u" Name "_s);
               b.text("A2", u"x"_s);
           })
        << QByteArray(
               "2024,34,3.5,2024-01-05 00:00:00,Name,Tent,InTime,OutTime,Comment\r\nx,,,,,,,,\r\n");
    QTest::newRow("formulas give their cached values") << Build([](XlsxFixture& b) {
        b.text("A1", u"Bib"_s);
        b.text("B1", u"Name"_s);
        b.formula_num("A2", "=1200+1", 1201);
        b.formula_str("B2", "=\"K\"&\"x\"", u"Kx"_s);
    }) << QByteArray("Bib,Name,Tent,InTime,OutTime,Comment\r\n1201,Kx,,,,\r\n");
    QTest::newRow("texts needing quotes")
        << Build([](XlsxFixture& b) {
               b.text("A1", u"Contact"_s);
               b.text("A2", u"Kai, 555-0104"_s);
               b.text("A3", u"say \"hi\""_s);
               b.text("A4", u"two\nlines"_s);
               b.text("A5", QString::fromUtf8("Zo\xc3\xab"));
           })
        << QByteArray("Contact,Tent,InTime,OutTime,Comment\r\n\"Kai, 555-0104\",,,,\r\n"
                      "\"say \"\"hi\"\"\",,,,\r\n\"two\nlines\",,,,\r\nZo\xc3\xab,,,,\r\n");
    QTest::newRow("the active second sheet is imported") << Build([](XlsxFixture& b) {
        b.text("A1", u"Old"_s);
        b.add_sheet(u"Roster"_s);
        b.text("A1", u"Bib"_s);
        b.number("A2", 9);
        b.activate(1);
    }) << QByteArray("Bib,Tent,InTime,OutTime,Comment\r\n9,,,,\r\n");
    QTest::newRow("1904 dates") << Build([](XlsxFixture& b) {
        b.use_1904();
        b.text("A1", u"DOB"_s);
        b.date("A2", 1988, 7, 4);
        b.datetime("A3", 2001, 1, 1, 23, 59, 59);
    }) << QByteArray("DOB,Tent,InTime,OutTime,Comment\r\n1988-07-04,,,,\r\n2001-01-01,,,,\r\n");
    QTest::newRow("times, booleans and decimals")
        << Build([](XlsxFixture& b) {
               b.text("A1", u"Start"_s);
               b.text("B1", u"Paid"_s);
               b.text("C1", u"Pace"_s);
               b.time("A2", 7, 30, 15);
               b.boolean("B2", true);
               b.number("C2", 4.75);
               b.time("A3", 0, 0, 0, "h:mm AM/PM");
               b.boolean("B3", false);
               b.number("C3", 6, "0.00");
           })
        << QByteArray("Start,Paid,Pace,Tent,InTime,OutTime,Comment\r\n07:30:15,True,4.75,,,,\r\n"
                      "00:00:00,False,6,,,,\r\n");
}

void TestWorkbookImport::roster_rules()
{
    QFETCH(Build, build);
    QFETCH(QByteArray, expected);
    XlsxFixture book(path(u"roster.xlsx"_s));
    build(book);
    QVERIFY(book.save());
    const QStringList headers = import_excel_to_csv(path(u"roster.xlsx"_s), path(u"roster.csv"_s));
    const QByteArray csv = read_file(path(u"roster.csv"_s));
    QCOMPARE(csv, expected);
    QCOMPARE(headers.join(u','), QString::fromUtf8(expected.left(expected.indexOf("\r\n"))));
    QVERIFY(!QFile::exists(path(u"roster.csv.tmp"_s)));
}

void TestWorkbookImport::saved_by_other_programs_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("openpyxl: inline strings, custom date formats") << u"openpyxl_roster"_s;
    QTest::newRow("LibreOffice: shared strings, escaped formats, formulas")
        << u"libreoffice_roster"_s;
}

void TestWorkbookImport::saved_by_other_programs()
{
    QFETCH(QString, name);
    const QString base = qEnvironmentVariable("VANTOREL_SHARED") + u"/fixtures/workbooks/"_s + name;
    const QByteArray expected = read_file(base + u".expected.csv"_s);
    QVERIFY(!expected.isEmpty());
    QVERIFY(write_file(path(u"roster.csv"_s), OLD_CSV)); // replaced whole
    import_excel_to_csv(base + u".xlsx"_s, path(u"roster.csv"_s));
    QCOMPARE(read_file(path(u"roster.csv"_s)), expected);
}

void TestWorkbookImport::sample_roster_matches_its_csv()
{
    const QString base = qEnvironmentVariable("VANTOREL_SOURCE") + u"/samples/sample_roster"_s;
    const QByteArray expected = read_file(base + u".csv"_s);
    QVERIFY(!expected.isEmpty());
    const QStringList headers = import_excel_to_csv(base + u".xlsx"_s, path(u"sample.csv"_s));
    QCOMPARE(read_file(path(u"sample.csv"_s)), expected);
    QVERIFY(headers.contains(u"ZIP"_s));
}

void TestWorkbookImport::failures_leave_the_csv_untouched_data()
{
    QTest::addColumn<ZipParts>("parts"); // empty: the file holds plain text
    QTest::addColumn<ImportOptions>("options");
    QTest::addColumn<QString>("expected"); // the failure text after the file name, or all of it

    RawWorkbook good;
    good.sheet = sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Bib</t></is></c></row>"
                           "<row r=\"2\"><c r=\"A1\"><v>1</v></c></row>");
    const ImportOptions defaults;

    QTest::newRow("not a zip") << ZipParts() << defaults
                               << u": not an xlsx file (zip open failed: Not a zip archive)"_s;
    QTest::newRow("zip without workbook parts") << ZipParts{{u"mimetype"_s, "application/epub+zip"}}
                                                << defaults << u": missing part xl/workbook.xml"_s;
    RawWorkbook doctype = good;
    doctype.sheet.replace(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>",
        "<?xml version=\"1.0\"?><!DOCTYPE worksheet SYSTEM \"file:///etc/passwd\">");
    QTest::newRow("sheet with a DOCTYPE")
        << doctype.parts() << defaults
        << u": part xl/worksheets/sheet1.xml has a document type declaration (DOCTYPE), which is not allowed"_s;
    RawWorkbook sst_doctype = good;
    sst_doctype.shared_strings = "<!DOCTYPE sst><sst/>";
    QTest::newRow("shared strings with a DOCTYPE")
        << sst_doctype.parts() << defaults
        << u": part xl/sharedStrings.xml has a document type declaration (DOCTYPE), which is not "
           u"allowed"_s;
    RawWorkbook bomb = good;
    bomb.sheet = sheet_xml(QByteArray("<row><c t=\"inlineStr\"><is><t>") +
                           QByteArray(6 << 20, 'z') + "</t></is></c></row>");
    ImportOptions capped;
    capped.limits.max_part_bytes = 4 << 20;
    QTest::newRow("zip bomb") << bomb.parts() << capped
                              << u": part xl/worksheets/sheet1.xml inflates to more than 4 MiB"_s;
    RawWorkbook empty = good;
    empty.sheet = sheet_xml(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t> </t></is></c></row><row r=\"2\"/>");
    QTest::newRow("no non-blank row")
        << empty.parts() << defaults << u"No header row found in the spreadsheet."_s;
    RawWorkbook wide = good;
    wide.sheet = sheet_xml("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>" +
                           QByteArray("<row><c><v>1</v></c></row>").repeated(2000));
    ImportOptions small_csv;
    small_csv.max_csv_bytes = 1 << 20;
    QTest::newRow("rows that would make an unbounded CSV")
        << wide.parts() << small_csv << u": the roster would take more than 1 MiB as CSV"_s;
    static std::atomic<bool> cancelled{true};
    ImportOptions cancel;
    cancel.cancel = &cancelled;
    QTest::newRow("cancelled") << good.parts() << cancel << u"Import cancelled."_s;
}

void TestWorkbookImport::failures_leave_the_csv_untouched()
{
    QFETCH(ZipParts, parts);
    QFETCH(ImportOptions, options);
    QFETCH(QString, expected);
    const QString xlsx = path(u"bad.xlsx"_s);
    const QString csv = path(u"roster.csv"_s);
    if (parts.isEmpty())
        QVERIFY(write_file(xlsx, "Bib,Name\r\n1,A\r\n"));
    else
        QVERIFY(write_zip(xlsx, parts));
    QVERIFY(write_file(csv, OLD_CSV));
    try {
        import_excel_to_csv(xlsx, csv, options);
        QFAIL("the import succeeded");
    } catch (const Failure& e) {
        const QString whole =
            expected.startsWith(u':') ? u"Cannot read workbook "_s + xlsx + expected : expected;
        QCOMPARE(e.text(), whole);
    }
    QCOMPARE(read_file(csv), OLD_CSV);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::Files),
             (QStringList{u"bad.xlsx"_s, u"roster.csv"_s})); // no temporary file either
}

void TestWorkbookImport::damaged_cells_give_sane_rows_data()
{
    QTest::addColumn<QByteArray>("rows");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray header =
        "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c></row>";

    QTest::newRow("shared string index out of range")
        << header + "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>99</v></c></row>"
        << QByteArray("Bib,Name,Tent,InTime,OutTime,Comment\r\n1,#REF!,,,,\r\n");
    QTest::newRow("a stray cell at XFD1048576")
        << header + "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>2</v></c></row>"
                    "<row r=\"1048576\"><c r=\"XFD1048576\"><v>5</v></c></row>"
        << QByteArray("Bib,Name,Tent,InTime,OutTime,Comment\r\n1,Ada,,,,\r\n,,,,,\r\n");
}

void TestWorkbookImport::damaged_cells_give_sane_rows()
{
    QFETCH(QByteArray, rows);
    QFETCH(QByteArray, expected);
    RawWorkbook raw;
    raw.sheet = sheet_xml(rows);
    raw.shared_strings = shared_strings_xml({u"Bib"_s, u"Name"_s, u"Ada"_s});
    QVERIFY(write_raw_xlsx(path(u"damaged.xlsx"_s), raw));
    import_excel_to_csv(path(u"damaged.xlsx"_s), path(u"roster.csv"_s));
    QCOMPARE(read_file(path(u"roster.csv"_s)), expected);
}

void TestWorkbookImport::progress_and_cancel()
{
    XlsxFixture book(path(u"long.xlsx"_s));
    book.text("A1", u"Bib"_s);
    for (int r = 2; r <= 5000; ++r)
        book.number(QByteArray("A" + QByteArray::number(r)).constData(), r);
    QVERIFY(book.save());

    std::atomic<bool> cancel{false};
    QList<std::pair<qint64, qint64>> reports;
    ImportOptions options;
    options.cancel = &cancel;
    options.progress = [&](qint64 done, qint64 total) { reports.append({done, total}); };
    import_excel_to_csv(path(u"long.xlsx"_s), path(u"long.csv"_s), options);
    QVERIFY(reports.size() >= 3);
    QCOMPARE(reports.first().second, qint64(5000)); // the sheet's dimension
    QCOMPARE(reports.last(), (std::pair<qint64, qint64>(5000, 5000)));
    for (qsizetype i = 1; i < reports.size(); ++i)
        QVERIFY(reports[i].first > reports[i - 1].first);

    // Cancelling from the progress report stops the import before anything is written.
    options.progress = [&](qint64, qint64) { cancel = true; };
    QVERIFY_THROWS_EXCEPTION(
        Failure, import_excel_to_csv(path(u"long.xlsx"_s), path(u"other.csv"_s), options));
    QVERIFY(!QFile::exists(path(u"other.csv"_s)));
}

QTEST_GUILESS_MAIN(TestWorkbookImport)
#include "test_workbook_import.moc"
