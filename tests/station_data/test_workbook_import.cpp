// The roster import: cell texts, header and row rules, real workbooks, and failures that write
// nothing.
#include "failure.h"
#include "workbook_import.h"
#include "xlsx_fixture.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <zip.h>

#include <functional>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#endif

using Build = std::function<void(XlsxFixture&)>;
// Registering these types lets them serve as QTest data columns, since QFETCH and addColumn only
// accept types that are known to QMetaType.
Q_DECLARE_METATYPE(Build)
Q_DECLARE_METATYPE(ZipParts)
Q_DECLARE_METATYPE(CellValue)
Q_DECLARE_METATYPE(ImportOptions)

using namespace Qt::StringLiterals;

namespace {

// Builds a Text cell with only its kind and text set; every other field keeps its default.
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
    // Both the stored digits and the parsed double are kept because the expected texts depend on
    // the stored form: in a ZIP column "2134" is padded to "02134", but "2134.0" becomes "2134",
    // and a 30-digit integer is written from its digits rather than from the double.
    CellValue v;
    v.kind = CellKind::Number;
    v.text = stored;
    v.number = stored.toDouble();
    return v;
}

// Sets only the kind. The "false" row in cell_texts relies on the default boolean, and the other
// kinds get their payload set by the caller afterwards.
CellValue of_kind(CellKind kind)
{
    CellValue v;
    v.kind = kind;
    return v;
}

// Fills `when` in the order year, month, day, hour, minute, second, msec. The time defaults to
// midnight and msec is always 0.
CellValue date_time(int y, int mo, int d, int h = 0, int mi = 0, int s = 0)
{
    CellValue v;
    v.kind = CellKind::DateTime;
    v.when = {y, mo, d, h, mi, s, 0};
    return v;
}

// Returns an empty array when the file cannot be opened, so a missing output never equals a
// non-empty expected CSV.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opened and every byte was written.
bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Written to the CSV path before an import, so a test can tell whether the import replaced the
// file whole or left it exactly as it was.
const QByteArray OLD_CSV = "Bib,Last Name\r\n7,Keep\r\n";

const QByteArray MAIN_NS = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";

// Wraps the given <si> items in an <sst> root in the main namespace, with no XML declaration and
// no count attributes.
QByteArray sst_xml(const QByteArray& items)
{
    return "<sst xmlns=\"" + MAIN_NS + "\">" + items + "</sst>";
}

// The highest resident memory of this process so far, in KiB; -1 where not known.
qint64 peak_resident_kib()
{
#ifdef Q_OS_LINUX
    // ru_maxrss is the peak resident size so far, which on Linux is in KiB. Because it never
    // falls, a later reading minus an earlier one counts only growth above the earlier peak.
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) == 0)
        return usage.ru_maxrss;
#endif
    // Returned on other platforms. hostile_shared_strings_stay_small then skips its memory check.
    return -1;
}

// Memory figures mean little under a sanitizer, which holds freed blocks back on purpose.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// GCC defines __SANITIZE_ADDRESS__, while Clang reports AddressSanitizer through __has_feature.
// Either path makes the memory assertion skip.
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

// A zip of the parts stored without compression: quick to write for parts of tens of MiB.
bool write_stored_zip(const QString& path, const ZipParts& parts)
{
    int err = 0;
    // ZIP_TRUNCATE replaces any file already at the path. `err` receives libzip's error code when
    // opening fails.
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z)
        return false;
    for (const auto& [name, bytes] : parts) {
        // The byte arrays in `parts` outlive zip_close, which reads them.
        zip_source_t* src = zip_source_buffer(z, bytes.constData(), zip_uint64_t(bytes.size()), 0);
        // ZIP_FL_OVERWRITE lets a later part with the same name replace an earlier one. A null
        // source yields -1 and takes the same failure path.
        const zip_int64_t index =
            src ? zip_file_add(z, name.toUtf8().constData(), src, ZIP_FL_OVERWRITE) : -1;
        // When adding fails the archive has not taken the source, so it is freed here. zip_discard
        // then drops the archive without writing anything.
        if (index < 0) {
            if (src)
                zip_source_free(src);
            zip_discard(z);
            return false;
        }
        // Each entry is stored uncompressed. The result of this call is not checked.
        zip_set_file_compression(z, zip_uint64_t(index), ZIP_CM_STORE, 0);
    }
    // The archive is written only here, and zip_close reads the part bytes at that moment.
    return zip_close(z) == 0;
}

} // namespace

// Each test with a matching _data slot runs once per row of its table, and each run gets a new
// temporary folder from init.
class TestWorkbookImport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest calls init before every test function and every data row. Replacing the unique_ptr
    // deletes the previous folder and its files.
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
    void cells_written_data();
    void cells_written();
    void hostile_shared_strings_stay_small();
    void large_roster_of_distinct_texts_imports();
    void progress_and_cancel();

private:
    // Every file a test writes lives in the current temporary folder, so nothing is shared between
    // tests.
    QString path(const QString& name) const { return dir_->filePath(name); }
    std::unique_ptr<QTemporaryDir> dir_; // a fresh folder for every test function
};

// The header matters as well as the value: only a header that trims to "ZIP", in any case, pads
// whole numbers.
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
    // The 999 milliseconds are dropped, not rounded, as the "08:05:09" row shows.
    tod.when.msec = 999;
    CellValue elapsed = of_kind(CellKind::Duration);
    // (26*3600 + 3*60 + 4)*1000 + 500 = 93784500 ms. The expected "26:03:04" shows that hours do
    // not wrap at 24 and the half second is dropped.
    elapsed.duration_ms = (26 * 3600 + 3 * 60 + 4) * 1000 + 500;
    CellValue error = of_kind(CellKind::Error);
    error.text = u"#N/A"_s;

    QTest::newRow("empty") << u"Name"_s << CellValue() << QString();
    QTest::newRow("birth date") << u"DOB"_s << date_time(1988, 7, 4) << u"1988-07-04"_s;
    QTest::newRow("date with time drops the time")
        << u"DOB"_s << date_time(1990, 6, 1, 8, 30) << u"1990-06-01"_s;
    // Year 12 is zero-filled to four digits, "0012-03-04".
    QTest::newRow("early year padded to four digits")
        << u"DOB"_s << date_time(12, 3, 4) << u"0012-03-04"_s;
    // Whole numbers in a ZIP column are padded to five characters: 2134 becomes 02134 and 501
    // becomes 00501. Six digits stay as they are, and -5 becomes -0005, counting the sign.
    QTest::newRow("ZIP whole number padded") << u"ZIP"_s << number(u"2134"_s) << u"02134"_s;
    QTest::newRow("ZIP six digits unchanged") << u"ZIP"_s << number(u"123456"_s) << u"123456"_s;
    QTest::newRow("ZIP typed as text unchanged") << u"ZIP"_s << text(u"02134"_s) << u"02134"_s;
    QTest::newRow("ZIP header matched trimmed, any case")
        << u" zip "_s << number(u"501"_s) << u"00501"_s;
    // The header must equal ZIP after trimming, so "Zip Code" leaves 2134 unpadded.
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
    // 1E+25 is not exact as a double, and the expected digits are those of the nearest double,
    // 10000000000000000905969664.
    QTest::newRow("very large whole number, exact digits")
        << u"N"_s << number(u"1E+25"_s) << u"10000000000000000905969664"_s;
    QTest::newRow("negative zero") << u"N"_s << number(u"-0.0"_s) << u"0"_s;
    QTest::newRow("shortest round trip")
        << u"N"_s << number(u"0.30000000000000004"_s) << u"0.30000000000000004"_s;
    // Output uses the shortest text that reads back as the same double: 7.1249999999999999 parses
    // to the same value as 7.125.
    QTest::newRow("noisy digits shortened")
        << u"Pace"_s << number(u"7.1249999999999999"_s) << u"7.125"_s;
    QTest::newRow("small fraction in fixed form") << u"N"_s << number(u"0.0001"_s) << u"0.0001"_s;
    QTest::newRow("smaller fraction in exponent form")
        << u"N"_s << number(u"1.5E-5"_s) << u"1.5e-05"_s;
    QTest::newRow("negative fraction") << u"N"_s << number(u"-0.5"_s) << u"-0.5"_s;
    QTest::newRow("stored integer loses leading zeros and plus")
        << u"Bib"_s << number(u"+007"_s) << u"7"_s;
    // An integer too long for a double keeps all 30 of its stored digits.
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

// Converts one cell with cell_to_str under the row's header and compares the text exactly.
void TestWorkbookImport::cell_texts()
{
    QFETCH(QString, header);
    QFETCH(CellValue, value);
    QFETCH(QString, expected);
    QCOMPARE(cell_to_str(header, value), expected);
}

// Each row gives a lambda that fills an XlsxFixture and the whole CSV expected from it, with CRLF
// line ends. Tent, InTime, OutTime and Comment are appended to the header unless a column of that
// name already exists.
void TestWorkbookImport::roster_rules_data()
{
    QTest::addColumn<Build>("build");
    QTest::addColumn<QByteArray>("expected");

    // The header is the first non-blank row, here row 3, and the data follows directly below it.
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
    // Cells holding only spaces count as blank, so row 5 is skipped like the empty row 2. The
    // missing row 6 produces no line.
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
    // A row is kept when any of its cells is non-blank, even if that is only the last column.
    QTest::newRow("a row with only a note in its last column") << Build([](XlsxFixture& b) {
        b.text("A1", u"Bib"_s);
        b.text("B1", u"Last"_s);
        b.text("C1", u"Note"_s);
        b.text("C2", u"gate closed"_s);
    }) << QByteArray("Bib,Last,Note,Tent,InTime,OutTime,Comment\r\n,,gate closed,,,,\r\n");
    // An existing Tent column is not appended again; only InTime, OutTime and Comment are added.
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
    // B1 is absent, so the second column gets an empty name but keeps its data, "carried".
    QTest::newRow("an empty header cell gives a column with an empty name")
        << Build([](XlsxFixture& b) {
               b.text("A1", u"Bib"_s);
               b.text("C1", u"Name"_s);
               b.number("A2", 5);
               b.text("B2", u"carried"_s);
               b.text("C2", u"Ola"_s);
           })
        << QByteArray("Bib,,Name,Tent,InTime,OutTime,Comment\r\n5,carried,Ola,,,,\r\n");
    // C1 " Name" trims to Name. Both Name columns then show the later column's value: "second" on
    // row 2, and on row 3 C3 is empty, so both are empty.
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
    // C2 and D3 lie outside the one-column header and are dropped. Row 3 still yields an all-empty
    // line because D3 made it non-blank.
    QTest::newRow("cells beyond the header row are dropped") << Build([](XlsxFixture& b) {
        b.text("A1", u"Bib"_s);
        b.number("A2", 1);
        b.text("C2", u"stray"_s);
        b.text("D3", u"only stray"_s);
    }) << QByteArray("Bib,Tent,InTime,OutTime,Comment\r\n1,,,,\r\n,,,,\r\n");
    // Header numbers drop their display format (34 under "0.0" gives "34"). A header date keeps "
    // 00:00:00", whereas DOB data cells drop the time.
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
    // The formula text is ignored and the value cached in the file is written.
    QTest::newRow("formulas give their cached values") << Build([](XlsxFixture& b) {
        b.text("A1", u"Bib"_s);
        b.text("B1", u"Name"_s);
        b.formula_num("A2", "=1200+1", 1201);
        b.formula_str("B2", "=\"K\"&\"x\"", u"Kx"_s);
    }) << QByteArray("Bib,Name,Tent,InTime,OutTime,Comment\r\n1201,Kx,,,,\r\n");
    // A comma, a quote or a line break puts the field in quotes and doubles any inner quotes.
    // Non-ASCII text is written as raw UTF-8.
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
    // The old first sheet is skipped because the workbook marks sheet index 1 as active.
    QTest::newRow("the active second sheet is imported") << Build([](XlsxFixture& b) {
        b.text("A1", u"Old"_s);
        b.add_sheet(u"Roster"_s);
        b.text("A1", u"Bib"_s);
        b.number("A2", 9);
        b.activate(1);
    }) << QByteArray("Bib,Tent,InTime,OutTime,Comment\r\n9,,,,\r\n");
    // Under the 1904 date system the dates still come out unshifted, and a DOB keeps only the date
    // part.
    QTest::newRow("1904 dates") << Build([](XlsxFixture& b) {
        b.use_1904();
        b.text("A1", u"DOB"_s);
        b.date("A2", 1988, 7, 4);
        b.datetime("A3", 2001, 1, 1, 23, 59, 59);
    }) << QByteArray("DOB,Tent,InTime,OutTime,Comment\r\n1988-07-04,,,,\r\n2001-01-01,,,,\r\n");
    // A time under an AM/PM format is still written as 24-hour hh:mm:ss. The number 6 under "0.00"
    // is written as "6".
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

// Beyond the CSV bytes, this checks that the returned header list matches the CSV's first line and
// that no roster.csv.tmp file is left behind.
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

// The fixture folder comes from VANTOREL_FIXTURES. If the variable is unset, the existence check
// fails with a message naming the missing path.
void TestWorkbookImport::saved_by_other_programs()
{
    QFETCH(QString, name);
    const QString base = qEnvironmentVariable("VANTOREL_FIXTURES") + u"/workbooks/"_s + name;
    for (const QString& file : {base + u".xlsx"_s, base + u".expected.csv"_s})
        QVERIFY2(QFile::exists(file), qPrintable(u"missing fixture "_s + file));
    const QByteArray expected = read_file(base + u".expected.csv"_s);
    QVERIFY(!expected.isEmpty());
    // The old CSV is written first; matching the expectation exactly shows the import replaced it
    // rather than appending to it.
    QVERIFY(write_file(path(u"roster.csv"_s), OLD_CSV)); // replaced whole
    import_excel_to_csv(base + u".xlsx"_s, path(u"roster.csv"_s));
    QCOMPARE(read_file(path(u"roster.csv"_s)), expected);
}

void TestWorkbookImport::sample_roster_matches_its_csv()
{
    // The sample files are found through VANTOREL_SOURCE. The committed CSV must match byte for
    // byte, and the header list must include ZIP.
    const QString base = qEnvironmentVariable("VANTOREL_SOURCE") + u"/samples/sample_roster"_s;
    const QByteArray expected = read_file(base + u".csv"_s);
    QVERIFY(!expected.isEmpty());
    const QStringList headers = import_excel_to_csv(base + u".xlsx"_s, path(u"sample.csv"_s));
    QCOMPARE(read_file(path(u"sample.csv"_s)), expected);
    QVERIFY(headers.contains(u"ZIP"_s));
}

void TestWorkbookImport::failures_leave_the_csv_untouched_data()
{
    // An empty part list means the test writes plain CSV text under the .xlsx name.
    QTest::addColumn<ZipParts>("parts"); // empty: the file holds plain text
    QTest::addColumn<ImportOptions>("options");
    QTest::addColumn<QString>("expected"); // the failure text after the file name, or all of it

    // A minimal valid sheet with a Bib header and one data row. Each failure row copies it and
    // damages one thing.
    RawWorkbook good;
    good.sheet = sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Bib</t></is></c></row>"
                           "<row r=\"2\"><c r=\"A1\"><v>1</v></c></row>");
    // A leading ':' in `expected` means the text follows "Cannot read workbook <path>". Rows
    // without it give the whole message.
    const ImportOptions defaults;

    QTest::newRow("not a zip") << ZipParts() << defaults
                               << u": not an xlsx file (zip open failed: Not a zip archive)"_s;
    QTest::newRow("zip without workbook parts") << ZipParts{{u"mimetype"_s, "application/epub+zip"}}
                                                << defaults << u": missing part xl/workbook.xml"_s;
    // The failure expected here relies on the sheet XML starting with exactly this declaration, so
    // that the DOCTYPE is inserted after it.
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
    // One text cell of 6 MiB (6 << 20 bytes) against a cap of 4 MiB (4 << 20) on any part once
    // inflated.
    RawWorkbook bomb = good;
    bomb.sheet = sheet_xml(QByteArray("<row><c t=\"inlineStr\"><is><t>") +
                           QByteArray(6 << 20, 'z') + "</t></is></c></row>");
    ImportOptions capped;
    capped.limits.max_part_bytes = 4 << 20;
    QTest::newRow("zip bomb") << bomb.parts() << capped
                              << u": part xl/worksheets/sheet1.xml inflates to more than 4 MiB"_s;
    // The only row is whitespace and row 2 is empty. This message carries no file-name prefix.
    RawWorkbook empty = good;
    empty.sheet = sheet_xml(
        "<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t> </t></is></c></row><row r=\"2\"/>");
    QTest::newRow("no non-blank row")
        << empty.parts() << defaults << u"No header row found in the spreadsheet."_s;
    // A header cell at XFD1 makes the header 16384 columns wide, so each of the 2000 data rows
    // would need more than 16 KB of commas. That passes the 1 MiB cap within about 64 rows.
    RawWorkbook wide = good;
    wide.sheet = sheet_xml("<row r=\"1\"><c r=\"XFD1\"><v>1</v></c></row>" +
                           QByteArray("<row><c><v>1</v></c></row>").repeated(2000));
    ImportOptions small_csv;
    small_csv.max_csv_bytes = 1 << 20;
    QTest::newRow("rows that would make an unbounded CSV")
        << wide.parts() << small_csv << u": the roster would take more than 1 MiB as CSV"_s;
    // The flag is static so the pointer stored in the options stays valid when the row is fetched
    // later. It starts true, so the import stops at its first check.
    static std::atomic<bool> cancelled{true};
    ImportOptions cancel;
    cancel.cancel = &cancelled;
    QTest::newRow("cancelled") << good.parts() << cancel << u"Import cancelled."_s;
}

// Every case must throw Failure with the exact text, leave the old CSV byte-identical, and leave
// only the two files in the folder.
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

    // Index 99 is beyond the three shared strings, and the cell reads "#REF!" instead of failing
    // the import.
    QTest::newRow("shared string index out of range")
        << header + "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>99</v></c></row>"
        << QByteArray("Bib,Name,Tent,InTime,OutTime,Comment\r\n1,#REF!,,,,\r\n");
    // The cell at the last row and column adds one all-empty line and no lines for the rows in
    // between. Column XFD lies beyond the header and is dropped.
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

// Header cells are inline strings. Shared strings are used only by the data cells under test.
void TestWorkbookImport::cells_written_data()
{
    // Under the header Name, ZIP, Note: the data row's cells, the shared strings they use, and
    // the CSV line written for the row (none when the row is blank).
    QTest::addColumn<QByteArray>("cells");
    QTest::addColumn<QByteArray>("strings");
    QTest::addColumn<QByteArray>("expected");

    const QByteArray in_a = "<c r=\"A2\" t=\"s\"><v>0</v></c>";
    // xml:space="preserve" keeps the surrounding white space in the part, so the trimming being
    // tested is the importer's own.
    const auto one = [](const char* text) {
        return "<si><t xml:space=\"preserve\">" + QByteArray(text) + "</t></si>";
    };
    QTest::newRow("shared text trimmed of ASCII white space")
        << in_a << one(" \t Smith \r\n") << QByteArray("Smith,,,,,,");
    // Trimming also removes a no-break space (U+00A0) at the start and an ideographic space
    // (U+3000) at the end, while the ë inside is kept.
    QTest::newRow("shared text trimmed of no-break and ideographic spaces")
        << in_a << one("\xc2\xa0Zo\xc3\xab\xe3\x80\x80") << QByteArray("Zo\xc3\xab,,,,,,");
    // The trailing characters are two, three and four bytes long in UTF-8, and none of them may be
    // cut.
    QTest::newRow("shared text ending in letters of two, three and four bytes")
        << in_a << one("Ren\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8f\x83")
        << QByteArray("Ren\xc3\xa9 \xe6\x97\xa5\xf0\x9f\x8f\x83,,,,,,");
    QTest::newRow("inner no-break space kept")
        << in_a << one("a\xc2\xa0z") << QByteArray("a\xc2\xa0z,,,,,,");
    // A cell of only spaces, of several kinds, makes the whole row blank, so no data line is
    // written.
    QTest::newRow("shared text of only spaces leaves the row out")
        << in_a << one(" \xc2\xa0\xe2\x80\x83 ") << QByteArray();
    // The _x000D_ and _x000A_ escapes become CR and LF, and the line break forces quotes.
    QTest::newRow("shared text with escaped line breaks is quoted")
        << in_a << one("a_x000D__x000A_b") << QByteArray("\"a\r\nb\",,,,,,");
    QTest::newRow("shared text with quotes and a comma")
        << in_a << one("say \"hi\", ok") << QByteArray("\"say \"\"hi\"\", ok\",,,,,,");
    // Column A is Name, so "+007" is just the integer 7. Column B is ZIP, so -5 is padded to
    // -0005.
    QTest::newRow("integers in a ZIP column padded after the sign")
        << QByteArray("<c r=\"A2\"><v>+007</v></c><c r=\"B2\"><v>-5</v></c>") << QByteArray()
        << QByteArray("7,-0005,,,,,");
    // Name "-0012" gives -12. ZIP " 0042 " is trimmed, read as 42 and padded to 00042. Note "-0"
    // gives 0.
    QTest::newRow("ZIP stored with spaces, leading zeros or as minus zero")
        << QByteArray("<c r=\"A2\"><v>-0012</v></c><c r=\"B2\"><v> 0042 </v></c>"
                      "<c r=\"C2\"><v>-0</v></c>")
        << QByteArray() << QByteArray("-12,00042,0,,,,");
    QTest::newRow("a whole number stored with a point, and a six-digit ZIP")
        << QByteArray("<c r=\"A2\"><v>2134.0</v></c><c r=\"B2\"><v>123456</v></c>") << QByteArray()
        << QByteArray("2134,123456,,,,,");
    // " 12a " does not parse as a number, so it is written as trimmed text.
    QTest::newRow("a number cell holding no number is trimmed text")
        << QByteArray("<c r=\"B2\"><v> 12a </v></c>") << QByteArray() << QByteArray(",12a,,,,,");
    // E2 lies beyond the three-column header, so its text is dropped, but because it is not blank
    // the row still gives an empty line.
    QTest::newRow("a note beyond the header row still makes a row")
        << QByteArray("<c r=\"E2\" t=\"s\"><v>0</v></c>") << one("late") << QByteArray(",,,,,,");
    QTest::newRow("a blank shared string beyond the header row does not")
        << QByteArray("<c r=\"E2\" t=\"s\"><v>0</v></c>") << one("  ") << QByteArray();
    QTest::newRow("inline text, booleans and errors beside shared text")
        << QByteArray("<c r=\"A2\" t=\"inlineStr\"><is><t> in </t></is></c>"
                      "<c r=\"B2\" t=\"b\"><v>1</v></c><c r=\"C2\" t=\"e\"><v>#N/A</v></c>")
        << QByteArray() << QByteArray("in,True,#N/A,,,,");
}

// When `strings` is empty the workbook is written with its default shared-strings part untouched.
void TestWorkbookImport::cells_written()
{
    QFETCH(QByteArray, cells);
    QFETCH(QByteArray, strings);
    QFETCH(QByteArray, expected);
    RawWorkbook raw;
    raw.sheet = sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Name</t></is></c>"
                          "<c r=\"B1\" t=\"inlineStr\"><is><t>ZIP</t></is></c>"
                          "<c r=\"C1\" t=\"inlineStr\"><is><t>Note</t></is></c></row>"
                          "<row r=\"2\">" +
                          cells + "</row>");
    if (!strings.isEmpty())
        raw.shared_strings = sst_xml(strings);
    QVERIFY(write_raw_xlsx(path(u"cells.xlsx"_s), raw));
    import_excel_to_csv(path(u"cells.xlsx"_s), path(u"cells.csv"_s));
    // With no expected line, only the header is checked, which confirms the data row was left out.
    QByteArray want = "Name,ZIP,Note,Tent,InTime,OutTime,Comment\r\n";
    if (!expected.isEmpty())
        want += expected + "\r\n";
    QCOMPARE(read_file(path(u"cells.csv"_s)), want);
}

void TestWorkbookImport::hostile_shared_strings_stay_small()
{
    // Five million empty shared strings: 25 MB of XML that deflates to a few KiB. Held as
    // string objects they took hundreds of MiB; the last one is still found.
    constexpr int EMPTY = 5000000;
    RawWorkbook raw;
    raw.sheet = sheet_xml("<row r=\"1\"><c r=\"A1\" t=\"inlineStr\"><is><t>Bib</t></is></c>"
                          "<c r=\"B1\" t=\"inlineStr\"><is><t>Name</t></is></c></row>"
                          "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\" t=\"s\"><v>" +
                          QByteArray::number(EMPTY) + "</v></c></row>");
    raw.shared_strings = sst_xml(QByteArray("<si/>").repeated(EMPTY) + "<si><t>last</t></si>");
    QVERIFY(write_raw_xlsx(path(u"hostile.xlsx"_s), raw));
    raw = RawWorkbook(); // the parts' bytes go before the peak is taken

    // Both readings are peaks, so the difference shows only how far the import pushed past the
    // highest level reached before it.
    const qint64 before = peak_resident_kib();
    import_excel_to_csv(path(u"hostile.xlsx"_s), path(u"hostile.csv"_s));
    const qint64 grown_kib = peak_resident_kib() - before;
    QCOMPARE(read_file(path(u"hostile.csv"_s)),
             QByteArray("Bib,Name,Tent,InTime,OutTime,Comment\r\n1,last,,,,\r\n"));
    // The CSV is checked first, so even where memory can't be measured the right string is still
    // found.
    if (before < 0 || SANITIZED)
        QSKIP("no meaningful resident memory figure here");
    // 64 * 1024 KiB is a 64 MiB ceiling on growth.
    QVERIFY2(grown_kib < 64 * 1024,
             qPrintable(u"resident memory grew by %1 MiB"_s.arg(grown_kib / 1024)));
}

void TestWorkbookImport::large_roster_of_distinct_texts_imports()
{
    // The largest roster the station is made for, every text different, fits the default caps.
    constexpr int ROWS = 50000, COLUMNS = 18;
    QByteArray strings, rows;
    // Reserving 32 MiB and 40 MiB up front avoids repeated reallocation while the two buffers
    // grow.
    strings.reserve(32 << 20);
    rows.reserve(40 << 20);
    int count = 0;
    const auto add_row = [&](int r, const std::function<QByteArray(int)>& text) {
        rows += "<row r=\"" + QByteArray::number(r) + "\">";
        for (int c = 0; c < COLUMNS; ++c) {
            strings += "<si><t>" + text(c) + "</t></si>";
            // `count` runs across all rows, header included, so each cell refers to its own shared
            // string. 'A' + c stays within A to R because there are 18 columns.
            rows += "<c r=\"" + QByteArray(1, char('A' + c)) + QByteArray::number(r) +
                    "\" t=\"s\"><v>" + QByteArray::number(count++) + "</v></c>";
        }
        rows += "</row>";
    };
    add_row(1, [](int c) { return "Column " + QByteArray::number(c + 1); });
    for (int i = 0; i < ROWS; ++i)
        add_row(i + 2, [i](int c) {
            return "Runner M\xc3\xbcller-" + QByteArray::number(i) + " field " +
                   QByteArray::number(c);
        });
    RawWorkbook raw;
    raw.sheet = sheet_xml(rows);
    raw.shared_strings = sst_xml(strings);
    // Storing the parts uncompressed keeps writing tens of MiB quick.
    QVERIFY(write_stored_zip(path(u"large.xlsx"_s), raw.parts()));

    const QStringList headers = import_excel_to_csv(path(u"large.xlsx"_s), path(u"large.csv"_s));
    // The 18 columns plus Tent, InTime, OutTime and Comment.
    QCOMPARE(headers.size(), COLUMNS + 4);
    const QList<QByteArray> lines = read_file(path(u"large.csv"_s)).split('\n');
    QCOMPARE(lines.size(), ROWS + 2); // the header, the runners and the empty end
    QVERIFY(lines[ROWS].startsWith("Runner M\xc3\xbcller-49999 field 0,"));
}

// One header row and rows 2 to 5000 give a sheet whose dimension is 5000 rows.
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
    // At least three reports, the first total taken from the dimension, the last (5000, 5000), and
    // the done counts strictly rising.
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

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestWorkbookImport)
#include "test_workbook_import.moc"
