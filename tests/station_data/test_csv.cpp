// Roster CSV reading and writing: quoting, line ends, odd input, app columns, round trips.
#include "atomic_write.h"
#include "csv.h"
#include "failure.h"
#include "roles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>

#include <unistd.h>

using Rows = QList<QStringList>;

namespace {

// Reads every cell by position, one per header column, so the list includes the empty app columns
// that parsing appended and is always as wide as the header.
QStringList values_of(const Record& r)
{
    QStringList out;
    for (int i = 0; i < r.headers().size(); ++i)
        out.append(r.at(i));
    return out;
}

// Turns a table into plain rows of positional values so that they compare directly with the Rows
// written in the data tables.
Rows all_values(const CsvTable& t)
{
    Rows out;
    for (const auto& r : t.rows)
        out.append(values_of(*r));
    return out;
}

// The values a record would show for each of the header's names.
QStringList by_name(const Record& r)
{
    QStringList out;
    // With a repeated name, each repeat looks up the same name and so shows the same value;
    // repeated_column_keeps_last_value relies on this to see which value a name resolves to.
    for (const QString& n : r.headers().names())
        out.append(r.value(n));
    return out;
}

// Builds the header a parse is expected to produce: the file's own names in their order, then each
// APP_COLS name the file lacks, in APP_COLS order. The match is exact, so "tent" does not stand in
// for "Tent".
QStringList app_cols_after(QStringList names)
{
    for (const QString& c : APP_COLS) {
        if (!names.contains(c))
            names.append(c);
    }
    return names;
}

// Extends a fixture row with empty strings up to the header width and never shortens it. For
// header a,b plus the app columns, the row 1,2 becomes 1, 2 and one empty value per added column.
QStringList padded(QStringList cells, int width)
{
    while (cells.size() < width)
        cells.append(QString());
    return cells;
}

// A short write or an open failure is recorded as a test failure through QVERIFY or QCOMPARE
// rather than thrown.
void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

// An unopenable file yields an empty array, so the caller's comparison against the expected bytes
// fails instead of throwing.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// Builds a table without going through the parser, so the writer can be tested alone. All records
// share one Headers object, and each row's cells are set by position; positions past the row's
// length are not touched.
CsvTable table_of(const QStringList& names, const Rows& rows)
{
    CsvTable t;
    t.headers = std::make_shared<const Headers>(names);
    for (const QStringList& cells : rows) {
        auto r = std::make_unique<Record>(t.headers);
        for (int i = 0; i < cells.size(); ++i)
            r->set_at(i, cells.at(i));
        t.rows.push_back(std::move(r));
    }
    return t;
}

// The Failure text of loading bytes from a roster file, or "(loaded)" when it loads.
QString load_failure(const QTemporaryDir& dir, const QByteArray& bytes)
{
    // The fixed name lets callers predict the path that the loader puts into its message.
    const QString path = dir.filePath(QStringLiteral("roster.csv"));
    QFile f(path);
    // This text matches no expected message and is not "(loaded)", so a fixture that failed to
    // write shows up as a mismatch instead of passing.
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        return QStringLiteral("(fixture not written)");
    f.close();
    // Only Failure is caught; any other exception leaves the helper and fails the calling test.
    try {
        load_csv(path);
        return QStringLiteral("(loaded)");
    } catch (const Failure& failure) {
        return failure.text();
    }
}

// A header line of n columns named c0, c1, ...
QByteArray header_of(int n)
{
    QByteArray line;
    for (int i = 0; i < n; ++i)
        line += (i ? ",c" : "c") + QByteArray::number(i);
    return line + "\r\n";
}

// A roster file on disk, loaded, with one change in memory that is not saved yet.
struct ChangedRoster {
    // The header already holds Tent, InTime, OutTime and Comment, so loading appends nothing and a
    // file still equal to OLD proves that the change made in memory was never written.
    static inline const QByteArray OLD = "Bib,Tent,InTime,OutTime,Comment\r\n1,,,,\r\n";
    QTemporaryDir dir;
    // Members are initialised in declaration order, so dir exists before its path is taken here.
    QString path = dir.filePath(QStringLiteral("roster.csv"));
    CsvTable table;

    // A constructor cannot use QVERIFY, so a fixture that fails to write stops the run with
    // qFatal.
    ChangedRoster()
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(OLD) != OLD.size())
            qFatal("cannot write the roster fixture");
        f.close();
        table = load_csv(path);
        // The change stays in memory only; the file on disk is still OLD until a save succeeds.
        table.rows[0]->set(QStringLiteral("Tent"), QStringLiteral("Parkway"));
    }
    // Hidden entries are listed as well, so that a temporary left behind is counted whatever its
    // name.
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
};

// Fails one chosen call with an errno, otherwise does the real thing.
class FailingOps : public FileOps {
public:
    // Names the call to fail: "create", "write" or "rename". Any other text, including the empty
    // default, lets every call through to FileOps.
    QString fail_at;
    int error = EIO;
    int create_exclusive(const QByteArray& p) override
    {
        // create_exclusive reports a failure as the negated errno, while write_all and rename
        // below return the errno itself.
        return fail_at == u"create" ? -error : FileOps::create_exclusive(p);
    }
    int write_all(int fd, const char* d, qint64 n) override
    {
        return fail_at == u"write" ? error : FileOps::write_all(fd, d, n);
    }
    int rename(const QByteArray& a, const QByteArray& b) override
    {
        return fail_at == u"rename" ? error : FileOps::rename(a, b);
    }
};

} // namespace

// Each name_data slot fills a table and Qt runs the slot of the same name without the suffix once
// per row, reading the row's columns with QFETCH.
class TestCsv : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void row_width_follows_header_data();
    void row_width_follows_header();
    void app_columns_appended_data();
    void app_columns_appended();
    void repeated_column_keeps_last_value();
    void repeated_values_share_storage_yet_edit_apart();
    void writes_quotes_only_where_needed_data();
    void writes_quotes_only_where_needed();
    void encodes_whole_file();
    void round_trip_data();
    void round_trip();
    void survives_hostile_input_data();
    void survives_hostile_input();
    void refuses_malformed_file_data();
    void refuses_malformed_file();
    void malformed_file_is_left_as_it_was();
    void byte_order_marks_dropped_data();
    void byte_order_marks_dropped();
    void writer_never_starts_with_byte_order_mark();
    void header_width_limited_data();
    void header_width_limited();
    void load_reports_unopenable_file();
    void load_and_save_roster_file();
    void failed_save_keeps_old_file_data();
    void failed_save_keeps_old_file();
    void read_only_folder_keeps_old_file();
};

// header holds only the file's own names; parses adds the app columns itself and pads each
// expected row.
void TestCsv::parses_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<Rows>("rows");

    const QStringList ab = {QStringLiteral("a"), QStringLiteral("b")};
    // Cells are built from UTF-8 literals, so the rows with non-ASCII bytes compare as decoded
    // text.
    auto row = [](const char* x, const char* y) {
        return QStringList{QString::fromUtf8(x), QString::fromUtf8(y)};
    };
    QTest::newRow("crlf line ends")
        << QByteArray("a,b\r\n1,2\r\n3,4\r\n") << ab << Rows{row("1", "2"), row("3", "4")};
    QTest::newRow("lf line ends") << QByteArray("a,b\n1,2\n3,4\n") << ab
                                  << Rows{row("1", "2"), row("3", "4")};
    QTest::newRow("cr-only line ends")
        << QByteArray("a,b\r1,2\r3,4\r") << ab << Rows{row("1", "2"), row("3", "4")};
    // The last row has no line end at all and is still read as a record.
    QTest::newRow("mixed line ends") << QByteArray("a,b\r\n1,2\n3,4\r5,6") << ab
                                     << Rows{row("1", "2"), row("3", "4"), row("5", "6")};
    QTest::newRow("no line end after last row")
        << QByteArray("a,b\r\n1,2") << ab << Rows{row("1", "2")};
    QTest::newRow("quoted comma") << QByteArray("a,b\r\n\"x, y\",2\r\n") << ab
                                  << Rows{row("x, y", "2")};
    QTest::newRow("doubled quote") << QByteArray("a,b\r\n\"say \"\"hi\"\"\",\"\"\"\"\r\n") << ab
                                   << Rows{row("say \"hi\"", "\"")};
    QTest::newRow("quoted line breaks kept as written")
        << QByteArray("a,b\r\n\"l1\r\nl2\nl3\",2\r\n") << ab << Rows{row("l1\r\nl2\nl3", "2")};
    // A quote counts as a delimiter only at the start of a field; in the middle of an unquoted
    // field it is kept as an ordinary character.
    QTest::newRow("quote inside unquoted field is literal")
        << QByteArray("a,b\r\n5\"6,x\"y\r\n") << ab << Rows{row("5\"6", "x\"y")};
    QTest::newRow("text after closing quote joins field")
        << QByteArray("a,b\r\n\"ab\"cd,2\r\n") << ab << Rows{row("abcd", "2")};
    QTest::newRow("empty quoted field")
        << QByteArray("a,b\r\n\"\",2\r\n") << ab << Rows{row("", "2")};
    QTest::newRow("spaces kept") << QByteArray("a,b\r\n 1 , 2 \r\n") << ab
                                 << Rows{row(" 1 ", " 2 ")};
    // An empty line is not skipped but gives a record whose cells are all empty.
    QTest::newRow("empty line is an empty record")
        << QByteArray("a,b\r\n1,2\r\n\r\n3,4\r\n") << ab
        << Rows{row("1", "2"), row("", ""), row("3", "4")};
    QTest::newRow("trailing empty line is a record")
        << QByteArray("a,b\n1,2\n\n") << ab << Rows{row("1", "2"), row("", "")};
    QTest::newRow("utf-8 bom skipped") << QByteArray("\xEF\xBB\xBF"
                                                     "a,b\r\n1,2\r\n")
                                       << ab << Rows{row("1", "2")};
    // A mark after the header is ordinary text and stays at the front of the cell; only the start
    // of the file loses it.
    QTest::newRow("bom only at start is skipped")
        << QByteArray("a,b\r\n\xEF\xBB\xBF"
                      "1,2\r\n")
        << ab << Rows{{QStringLiteral("\uFEFF1"), QStringLiteral("2")}};
    QTest::newRow("non-ascii text") << QByteArray("a,b\r\nZo\xC3\xAB,\xE2\x82\xAC\r\n") << ab
                                    << Rows{row("Zo\xC3\xAB", "\xE2\x82\xAC")};
    // The code points shown are the lowest and highest of each UTF-8 sequence length, and all of
    // them must be accepted.
    QTest::newRow("edges of well-formed utf-8")
        << QByteArray("a,b\r\n\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF,"
                      "\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80\xF4\x8F\xBF\xBF\r\n")
        << ab
        << Rows{{QStringLiteral("\u0080\u07FF\u0800\uD7FF"),
                 QStringLiteral("\uE000\uFFFF\U00010000\U0010FFFF")}};
    QTest::newRow("header only") << QByteArray("a,b\r\n") << ab << Rows{};
    // An empty file has no names of its own, so its header consists of the app columns alone.
    QTest::newRow("empty file") << QByteArray() << QStringList{} << Rows{};
    QTest::newRow("bom only") << QByteArray("\xEF\xBB\xBF") << QStringList{} << Rows{};
    // The data row's cells land by position in the first two app columns, since the header holds
    // nothing else.
    QTest::newRow("empty header line: only app columns")
        << QByteArray("\r\n1,2\r\n") << QStringList{} << Rows{row("1", "2")};
}

void TestCsv::parses()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, header);
    QFETCH(Rows, rows);

    // Parses from memory, with no file involved.
    const CsvTable t = parse_csv(bytes);
    const QStringList names = app_cols_after(header);
    QCOMPARE(t.headers->names(), names);
    Rows expected;
    for (const QStringList& r : rows)
        expected.append(padded(r, int(names.size())));
    QCOMPARE(all_values(t), expected);
}

void TestCsv::row_width_follows_header_data()
{
    // cells is the number of values in the single data row; empty_values is how many empty values
    // the parsed record should then hold.
    QTest::addColumn<int>("cells");
    QTest::addColumn<int>("empty_values");

    // The header below has eight columns once the app columns are in it.
    QTest::newRow("three cells: five empty values") << 3 << 5;
    QTest::newRow("exactly eight cells") << 8 << 0;
    // Cells past the header width are discarded rather than widening the record, so no empty
    // values remain.
    QTest::newRow("ten cells: last two dropped") << 10 << 0;
    QTest::newRow("one cell") << 1 << 7;
}

void TestCsv::row_width_follows_header()
{
    QFETCH(int, cells);
    QFETCH(int, empty_values);

    // The header already includes every app column, so its width stays at exactly eight.
    QByteArray bytes = "h1,h2,h3,h4,Tent,InTime,OutTime,Comment\r\n";
    QStringList given;
    for (int i = 0; i < cells; ++i)
        given.append(QStringLiteral("v%1").arg(i));
    // Each cell is v0, v1, …, so none is empty and every empty value in the result comes from
    // padding.
    bytes += given.join(u',').toUtf8() + "\r\n";

    const CsvTable t = parse_csv(bytes);
    QCOMPARE(t.headers->size(), 8);
    QCOMPARE(t.rows.size(), size_t(1));
    const QStringList got = values_of(*t.rows[0]);
    QCOMPARE(got.size(), 8);
    // Compares the cells the record kept. With ten cells, got holds v0 to v7 and given.mid(0, 8)
    // is the same eight.
    QCOMPARE(got.mid(0, qMin(cells, 8)), given.mid(0, 8));
    // With three cells, the eight-wide record holds five empty values.
    QCOMPARE(int(got.count(QString())), empty_values);
    // Dropped cells are gone from the next save as well.
    QVERIFY(!encode_csv(*t.headers, t.rows).contains("v8"));
}

void TestCsv::app_columns_appended_data()
{
    // The header line comes without a line end; the test adds one data row after it.
    QTest::addColumn<QByteArray>("header_line");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("none present") << QByteArray("No.,Last Name,First Name,Age")
                                  << QStringList{
                                         QStringLiteral("No."),        QStringLiteral("Last Name"),
                                         QStringLiteral("First Name"), QStringLiteral("Age"),
                                         QStringLiteral("Tent"),       QStringLiteral("InTime"),
                                         QStringLiteral("OutTime"),    QStringLiteral("Comment")};
    // Columns already present keep their places, and only the missing ones are appended.
    QTest::newRow("some present, own places kept")
        << QByteArray("OutTime,Bib,Tent")
        << QStringList{QStringLiteral("OutTime"), QStringLiteral("Bib"), QStringLiteral("Tent"),
                       QStringLiteral("InTime"), QStringLiteral("Comment")};
    QTest::newRow("all present") << QByteArray("Comment,Tent,Bib,InTime,OutTime")
                                 << QStringList{QStringLiteral("Comment"), QStringLiteral("Tent"),
                                                QStringLiteral("Bib"), QStringLiteral("InTime"),
                                                QStringLiteral("OutTime")};
    // Matching is exact: a different case or a leading space makes another column, so all four app
    // columns are appended and " InTime" keeps its space.
    QTest::newRow("names differing in case or spaces are other columns")
        << QByteArray("tent, InTime")
        << QStringList{QStringLiteral("tent"),    QStringLiteral(" InTime"),
                       QStringLiteral("Tent"),    QStringLiteral("InTime"),
                       QStringLiteral("OutTime"), QStringLiteral("Comment")};
}

void TestCsv::app_columns_appended()
{
    QFETCH(QByteArray, header_line);
    QFETCH(QStringList, expected);

    // The data row is narrower than most of these headers, so the added columns are empty in the
    // record.
    const CsvTable t = parse_csv(header_line + "\r\n1,2,3\r\n");
    QCOMPARE(t.headers->names(), expected);
    // The first save writes the added columns, empty.
    const QByteArray saved = encode_csv(*t.headers, t.rows);
    QStringList written = expected;
    // Compares only the first line. None of these names needs quoting, so the plain comma join
    // equals the encoded header.
    QCOMPARE(saved.left(saved.indexOf("\r\n")), written.join(u',').toUtf8());
}

void TestCsv::repeated_column_keeps_last_value()
{
    const CsvTable t = parse_csv("Bib,Note,Note\r\n7,first,second\r\n");
    // Read by name, both Note columns give "second", the value of the later column.
    QCOMPARE(
        by_name(*t.rows[0]).mid(0, 3),
        (QStringList{QStringLiteral("7"), QStringLiteral("second"), QStringLiteral("second")}));
    // The writer fills each column by its name, so the earlier value "first" is lost from the
    // saved file.
    QCOMPARE(encode_csv(*t.headers, t.rows),
             QByteArray("Bib,Note,Note,Tent,InTime,OutTime,Comment\r\n"
                        "7,second,second,,,,\r\n"));
}

// Equal cells down a column share one buffer (a roster's memory stays near its file size);
// changing one runner's cell must never change another's, and a column of distinct values
// past the sharing limit still loads every value.
void TestCsv::repeated_values_share_storage_yet_edit_apart()
{
    // Sex alternates M and F down 2000 rows, giving many equal cells; every Email is different.
    QByteArray bytes = "Bib,Sex,Email\r\n";
    for (int i = 0; i < 2000; ++i)
        bytes += QByteArray::number(i) + (i % 2 ? ",F," : ",M,") + "r" + QByteArray::number(i) +
                 "@example.org\r\n";
    const CsvTable t = parse_csv(bytes);
    QCOMPARE(t.rows.size(), size_t(2000));
    // Rows 0 and 2 both hold "M", so under Qt's implicit sharing they point at one buffer.
    QVERIFY(t.rows[0]->at(1).isSharedWith(t.rows[2]->at(1)));
    QVERIFY(t.rows[1]->at(1).isSharedWith(t.rows[1999]->at(1)));
    // Different values never share a buffer.
    QVERIFY(!t.rows[0]->at(1).isSharedWith(t.rows[1]->at(1)));
    // Checks distinct values at the first row, the last row and two adjacent rows in between, so
    // that every distinct value loads intact wherever it falls.
    for (int i : {0, 511, 512, 1999})
        QCOMPARE(t.rows[size_t(i)]->at(2), QStringLiteral("r%1@example.org").arg(i));

    // Changing one shared cell must detach that record's copy; rows 0 and 4 keep "M".
    t.rows[2]->set_at(1, QStringLiteral("X"));
    QCOMPARE(t.rows[0]->at(1), QStringLiteral("M"));
    QCOMPARE(t.rows[4]->at(1), QStringLiteral("M"));
    QCOMPARE(t.rows[2]->at(1), QStringLiteral("X"));
}

void TestCsv::writes_quotes_only_where_needed_data()
{
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("plain") << QStringList{QStringLiteral("a"), QStringLiteral("b c")}
                           << QByteArray("a,b c\r\n");
    // Two empty cells encode as a single comma and the line end.
    QTest::newRow("empty cells") << QStringList{QString(), QString()} << QByteArray(",\r\n");
    QTest::newRow("no cells") << QStringList{} << QByteArray("\r\n");
    QTest::newRow("comma") << QStringList{QStringLiteral("x,y")} << QByteArray("\"x,y\"\r\n");
    QTest::newRow("double quote doubled")
        << QStringList{QStringLiteral("5\"9")} << QByteArray("\"5\"\"9\"\r\n");
    QTest::newRow("line feed") << QStringList{QStringLiteral("a\nb")} << QByteArray("\"a\nb\"\r\n");
    QTest::newRow("carriage return")
        << QStringList{QStringLiteral("a\rb")} << QByteArray("\"a\rb\"\r\n");
    // Quoting is triggered only by a comma, a double quote, CR or LF, as these rows show; a single
    // quote, spaces and tabs are written bare.
    QTest::newRow("single quote and spaces not quoted")
        << QStringList{QStringLiteral(" O'Neil "), QStringLiteral("\t")}
        << QByteArray(" O'Neil ,\t\r\n");
    QTest::newRow("non-ascii as utf-8")
        << QStringList{QStringLiteral("Zo\u00EB")} << QByteArray("Zo\xC3\xAB\r\n");
}

void TestCsv::writes_quotes_only_where_needed()
{
    QFETCH(QStringList, cells);
    QFETCH(QByteArray, bytes);

    // Starting with a prefix shows that append_csv_row adds to the buffer and leaves what is
    // already in it.
    QByteArray out = "prefix|";
    append_csv_row(out, cells);
    QCOMPARE(out, QByteArray("prefix|") + bytes);
}

void TestCsv::encodes_whole_file()
{
    const CsvTable t =
        table_of({QStringLiteral("Bib"), QStringLiteral("Name")},
                 {{QStringLiteral("1"), QStringLiteral("A, B")}, {QStringLiteral("2"), QString()}});
    // The comma forces quotes around "A, B", and the empty cell writes nothing after its comma.
    QCOMPARE(encode_csv(*t.headers, t.rows), QByteArray("Bib,Name\r\n1,\"A, B\"\r\n2,\r\n"));
    // Records of another header list are written by column name; missing ones empty.
    const CsvTable other = table_of({QStringLiteral("Name"), QStringLiteral("Bib")},
                                    {{QStringLiteral("n"), QStringLiteral("9")}});
    const Headers wider({QStringLiteral("Bib"), QStringLiteral("Extra"), QStringLiteral("Name")});
    // Records built under Name,Bib are written under a wider header by column name: Bib takes 9,
    // Name takes n, and Extra, which they lack, is empty.
    QCOMPARE(encode_csv(wider, other.rows), QByteArray("Bib,Extra,Name\r\n9,,n\r\n"));
}

void TestCsv::round_trip_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<Rows>("rows");

    // The names already include every app column, so parsing appends none and the names come back
    // unchanged.
    QTest::newRow("awkward values")
        << QStringList{QStringLiteral("No."),     QStringLiteral("Name, full"),
                       QStringLiteral("Tent"),    QStringLiteral("InTime"),
                       QStringLiteral("OutTime"), QStringLiteral("Comment")}
        << Rows{{QStringLiteral("1"), QStringLiteral("O\"Brien, Pat"), QStringLiteral("Brewery"),
                 QStringLiteral("9:05 AM"), QString(), QStringLiteral("line1\r\nline2\nline3\r")},
                {QStringLiteral(" 2 "), QStringLiteral("\"\""), QString(), QString(), QString(),
                 QStringLiteral("Zo\u00EB \U0001F3C3")},
                {QString(), QString(), QString(), QString(), QString(), QString()}};
    // Header names need the same quoting as cells; a quote or a line break in a name must survive
    // the round trip.
    QTest::newRow("header with quotes and line break")
        << QStringList{QStringLiteral("a\"b"),    QStringLiteral("c\nd"),
                       QStringLiteral("Tent"),    QStringLiteral("InTime"),
                       QStringLiteral("OutTime"), QStringLiteral("Comment")}
        << Rows{{QStringLiteral(","), QStringLiteral(",,"), QString(), QString(), QString(),
                 QString()}};
}

void TestCsv::round_trip()
{
    QFETCH(QStringList, names);
    QFETCH(Rows, rows);

    const CsvTable t = table_of(names, rows);
    const QByteArray bytes = encode_csv(*t.headers, t.rows);
    // Every record, the last one included, ends with CRLF.
    QVERIFY(bytes.endsWith("\r\n"));
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
    const CsvTable back = parse_csv(bytes);
    QCOMPARE(back.headers->names(), names);
    QCOMPARE(all_values(back), rows);
}

void TestCsv::survives_hostile_input_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("first_cell");

    // The length is given because a plain char literal would stop at the NUL byte; the eight bytes
    // hold the header line, then x, NUL, y and a line end.
    QTest::newRow("nul bytes kept")
        << QByteArray("a\r\nx\0y\r\n", 8) << 1
        << QString(QStringLiteral("x") + QChar(0) + QStringLiteral("y"));
    QTest::newRow("1 MB unquoted field")
        << QByteArray("a\r\n") + QByteArray(1 << 20, 'x') << 1 << QString(1 << 20, u'x');
    // The field is an opening quote, 2^20 quote bytes and a closing quote; the inner bytes form
    // 2^19 doubled pairs, each decoding to one quote.
    QByteArray quoted = "a\r\n\"" + QByteArray(1 << 20, '"') + "\"\r\n";
    QTest::newRow("1 MB of doubled quotes") << quoted << 1 << QString(1 << 19, u'"');
    // The first CRLF ends an empty header line; the CRLF, LF and CR that follow end three empty
    // records.
    QTest::newRow("only line breaks") << QByteArray("\r\n\r\n\n\r") << 3 << QString();
    // The first line is a header of five empty names, and the three empty cells after it make one
    // record.
    QTest::newRow("only commas") << QByteArray(",,,,\r\n,,") << 1 << QString();
}

void TestCsv::survives_hostile_input()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, rows);
    QFETCH(QString, first_cell);

    const CsvTable t = parse_csv(bytes);
    QCOMPARE(int(t.rows.size()), rows);
    QCOMPARE(t.rows[0]->at(0), first_cell);
}

void TestCsv::refuses_malformed_file_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // line is the 1-based line in the file that the message names; lines inside quoted fields
    // count too.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("reason");

    const QString utf8 = QStringLiteral("the text is not valid UTF-8. Save the file with UTF-8 "
                                        "encoding (in Excel: \"CSV UTF-8\") and open it again.");
    const QString quote =
        QStringLiteral("a quoted field starts here and its closing double quote is missing.");
    const QByteArray head = "Bib,Last Name\r\n1,Wren\r\n";

    QTest::newRow("latin-1 umlaut") << head + "2,M\xFCller\r\n3,Ok\r\n" << 3 << utf8;
    QTest::newRow("windows-1252 quotes") << head + "2,\x93"
                                                   "Ace\x94\r\n"
                                         << 3 << utf8;
    QTest::newRow("latin-1 in the header") << QByteArray("Bib,Stra\xDF"
                                                         "e\r\n1,x\r\n")
                                           << 1 << utf8;
    QTest::newRow("after byte-order marks") << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBF"
                                                          "Bib\r\n\xE9\r\n")
                                            << 2 << utf8;
    QTest::newRow("lone continuation byte") << head + "\x80\r\n" << 3 << utf8;
    QTest::newRow("overlong two bytes") << head + "\xC0\xAF\r\n" << 3 << utf8;
    QTest::newRow("overlong three bytes") << head + "\xE0\x80\xAF\r\n" << 3 << utf8;
    QTest::newRow("overlong four bytes") << head + "\xF0\x80\x80\xAF\r\n" << 3 << utf8;
    QTest::newRow("surrogate half") << head + "\xED\xA0\x80\r\n" << 3 << utf8;
    QTest::newRow("beyond U+10FFFF") << head + "\xF4\x90\x80\x80\r\n" << 3 << utf8;
    QTest::newRow("five-byte lead") << head + "\xF8\x88\x80\x80\x80\r\n" << 3 << utf8;
    QTest::newRow("byte FF") << head + "\xFF\r\n" << 3 << utf8;
    QTest::newRow("sequence cut by a comma") << head + "\xE2\x82,x\r\n" << 3 << utf8;
    QTest::newRow("sequence cut by end of file") << head + "2,b\xE2\x82" << 3 << utf8;
    QTest::newRow("lines counted through a quoted line break")
        << head + "2,\"two\r\nlines\"\r\n3,\xFC\r\n"
        << 5 << utf8;
    QTest::newRow("lf and cr-only lines counted")
        << QByteArray("Bib\n1\r2\r\n3\n\xFC\n") << 5 << utf8;
    QTest::newRow("bad byte after a long ascii run") << head + QByteArray(1000, 'x') + "\xFC\r\n"
                                                     << 3 << utf8;
    // The message names the line where the quote opens, not the end of the file where it is found
    // to be open.
    QTest::newRow("unclosed quote hides later runners")
        << head + "2,\"Okafor\r\n3,Lind\r\n4,Zeta\r\n"
        << 3 << quote;
    QTest::newRow("unclosed quote in the header")
        << QByteArray("Bib,\"Name\r\n1,x\r\n") << 1 << quote;
    QTest::newRow("lone quote at end of file") << head + "\"" << 3 << quote;
    // The doubled quote is an escaped quote and not a closing one, so the field never ends.
    QTest::newRow("doubled quote then end of file") << head + "2,\"a\"\"\r\n" << 3 << quote;
    QTest::newRow("unclosed quote after a closed multi-line one")
        << head + "2,\"a\r\nb\"\r\n3,\"c\r\n"
        << 5 << quote;
}

// A file the reader cannot take whole is refused, naming the file and the line to look at,
// rather than loading with replaced letters or without the runners after a stray quote.
void TestCsv::refuses_malformed_file()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, line);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    // The message shows the path with native separators, so the expected text is built the same
    // way.
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("roster.csv")));
    QCOMPARE(load_failure(dir, bytes),
             QStringLiteral("%1, line %2: %3").arg(path).arg(line).arg(reason));
}

// Refusing is all a load does: the file keeps its bytes for the operator to mend.
void TestCsv::malformed_file_is_left_as_it_was()
{
    QTemporaryDir dir;
    const QByteArray latin1 = "Bib,Last Name\r\n1,M\xFCller\r\n";
    QVERIFY(load_failure(dir, latin1).contains(QStringLiteral("not valid UTF-8")));
    // The refused file keeps every byte it had.
    QCOMPARE(read_file(dir.filePath(QStringLiteral("roster.csv"))), latin1);
    // Only the roster is in the folder, so a refused load leaves no other file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("roster.csv")});
}

void TestCsv::byte_order_marks_dropped_data()
{
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray bom = "\xEF\xBB\xBF";
    QTest::newRow("one mark") << bom + "Bib,Name\r\n7,Ada\r\n";
    QTest::newRow("three marks") << bom + bom + bom + "Bib,Name\r\n7,Ada\r\n";
    // A mark inside the quotes of the first header name is dropped too.
    QTest::newRow("mark inside the quoted first header") << "\"" + bom + "Bib\",Name\r\n7,Ada\r\n";
    QTest::newRow("marks outside and inside the quotes")
        << bom + "\"" + bom + bom + "Bib\",Name\r\n7,Ada\r\n";
    // A mark inside the quotes and another after the closing quote, which joins the field, are
    // both dropped, leaving the name Bib.
    QTest::newRow("mark after the closing quote")
        << "\"" + bom + "\"" + bom + "Bib,Name\r\n7,Ada\r\n";
}

// Byte-order marks that other programs put before the header are not part of the first
// column's name: the bib column resolves, and no save ever writes a mark back.
void TestCsv::byte_order_marks_dropped()
{
    QFETCH(QByteArray, bytes);

    const CsvTable t = parse_csv(bytes);
    QCOMPARE(t.headers->names().mid(0, 2),
             (QStringList{QStringLiteral("Bib"), QStringLiteral("Name")}));
    // Role lookup depends on the exact name, so a mark left on it would keep the bib column from
    // being found.
    QCOMPARE(resolve_roles(*t.headers).column(Role::bib), QStringLiteral("Bib"));
    QCOMPARE(t.rows.size(), size_t(1));
    QCOMPARE(t.rows[0]->value(QStringLiteral("Bib")), QStringLiteral("7"));

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("roster.csv"));
    save_csv(path, *t.headers, t.rows);
    // The save writes no mark and appends the app columns, empty.
    QCOMPARE(read_file(path), QByteArray("Bib,Name,Tent,InTime,OutTime,Comment\r\n7,Ada,,,,\r\n"));
}

void TestCsv::writer_never_starts_with_byte_order_mark()
{
    // The two marks before Bib are at the very start of the output and are dropped; the mark on
    // Name and the one on the data cell are kept.
    const CsvTable t = table_of({QStringLiteral("\uFEFF\uFEFFBib"), QStringLiteral("\uFEFFName")},
                                {{QStringLiteral("\uFEFF1"), QStringLiteral("x")}});
    // Only the very start of the file loses its marks; later cells keep theirs.
    QCOMPARE(encode_csv(*t.headers, t.rows), QByteArray("Bib,\xEF\xBB\xBFName\r\n\xEF\xBB\xBF"
                                                        "1,x\r\n"));

    // The buffer starts empty, so its first cell is at the start of the output and loses its mark,
    // while the quotes in that cell still make the writer quote and double them.
    QByteArray file;
    append_csv_row(file, {QStringLiteral("\uFEFF\"Bib\""), QStringLiteral("\uFEFFx")});
    append_csv_row(file, {QStringLiteral("\uFEFF1"), QString()});
    QCOMPARE(file, QByteArray("\"\"\"Bib\"\"\",\xEF\xBB\xBFx\r\n\xEF\xBB\xBF"
                              "1,\r\n"));
}

void TestCsv::header_width_limited_data()
{
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QString>("failure"); // after "<path>: "; empty when the file loads

    const QByteArray app = ",Tent,InTime,OutTime,Comment\r\n";
    const QString limit = QStringLiteral("; a roster may have at most 4096.");
    // 4092 own columns plus the four written ones make 4096, the limit.
    QTest::newRow("at the limit with the app columns")
        << header_of(4092).chopped(2) + app << QString();
    // Here the loader adds the four app columns itself, again reaching 4096.
    QTest::newRow("at the limit once the app columns are added") << header_of(4092) << QString();
    // 4093 plus four makes 4097, one over; the message gives the single count.
    QTest::newRow("one over with the app columns")
        << header_of(4093).chopped(2) + app
        << QStringLiteral("the header has 4097 columns") + limit;
    // When the loader would add the app columns, the message gives both the file's count and the
    // count with them added.
    QTest::newRow("one over once the app columns are added")
        << header_of(4093)
        << QStringLiteral("the header has 4093 columns (4097 with the Tent, InTime, OutTime and "
                          "Comment columns added)") +
               limit;
    QTest::newRow("a million columns")
        << header_of(1000000)
        << QStringLiteral("the header has 1000000 columns (1000004 with the Tent, InTime, "
                          "OutTime and Comment columns added)") +
               limit;
}

void TestCsv::header_width_limited()
{
    QFETCH(QByteArray, header);
    QFETCH(QString, failure);

    QTemporaryDir dir;
    const QString path = QDir::toNativeSeparators(dir.filePath(QStringLiteral("roster.csv")));
    // One data row follows every header; each header line already ends with CRLF.
    const QString got = load_failure(dir, header + "1,2,3\r\n");
    // An empty expectation means the file must load.
    if (failure.isEmpty())
        QCOMPARE(got, QStringLiteral("(loaded)"));
    else
        QCOMPARE(got, path + QStringLiteral(": ") + failure);
}

void TestCsv::load_reports_unopenable_file()
{
    QTemporaryDir dir;
    const QString missing = dir.filePath(QStringLiteral("nope.csv"));
    try {
        load_csv(missing);
        QFAIL("loading a missing file did not fail");
    } catch (const Failure& f) {
        // The message starts with the path and continues with a non-empty reason after the colon,
        // as the next check shows.
        QVERIFY2(f.text().startsWith(QStringLiteral("Could not open %1: ").arg(missing)),
                 qPrintable(f.text()));
        QVERIFY(f.text().size() > QStringLiteral("Could not open %1: ").arg(missing).size());
    }
    // A folder cannot be read as a roster and must also raise Failure.
    QVERIFY_THROWS_EXCEPTION(Failure, load_csv(dir.path()));
}

void TestCsv::load_and_save_roster_file()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("roster.csv"));
    // The file has none of the app columns, so the load adds all four.
    write_file(path, "No.,Last Name,First Name,Age\r\n12,Kx,Ay,40\r\n");

    CsvTable t = load_csv(path);
    t.rows[0]->set(QStringLiteral("Tent"), QStringLiteral("Brewery"));
    // _ts and _ts_station are set in memory only; the expected file shows that the save writes
    // neither.
    t.rows[0]->_ts = 1700000000;
    t.rows[0]->_ts_station = QStringLiteral("A");
    save_csv(path, *t.headers, t.rows);

    QCOMPARE(read_file(path),
             QByteArray("No.,Last Name,First Name,Age,Tent,InTime,OutTime,Comment\r\n"
                        "12,Kx,Ay,40,Brewery,,,\r\n"));
    // The roster is the only file left, so the save leaves no temporary behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("roster.csv")});
}

void TestCsv::failed_save_keeps_old_file_data()
{
    QTest::addColumn<QString>("fail_at");
    QTest::addColumn<int>("error");

    // Each row makes a different step of the save fail with a different errno.
    QTest::newRow("no room for the temporary file") << QStringLiteral("create") << int(EACCES);
    QTest::newRow("disk full while writing") << QStringLiteral("write") << int(ENOSPC);
    QTest::newRow("rename refused") << QStringLiteral("rename") << int(EIO);
}

void TestCsv::failed_save_keeps_old_file()
{
    QFETCH(QString, fail_at);
    QFETCH(int, error);

    ChangedRoster roster;
    FailingOps ops;
    ops.fail_at = fail_at;
    ops.error = error;
    try {
        // Passes the failing FileOps, so the chosen step fails while the others run for real.
        save_csv(roster.path, *roster.table.headers, roster.table.rows, ops);
        QFAIL("the save reported success");
    } catch (const Failure& f) {
        QVERIFY2(f.text().contains(roster.path), qPrintable(f.text()));
        // The message carries the path and the system text for the injected errno.
        QVERIFY2(f.text().contains(qt_error_string(error)), qPrintable(f.text()));
    }
    // The old bytes are still there: the Parkway change never reached the file.
    QCOMPARE(read_file(roster.path), ChangedRoster::OLD);
    // No partly written temporary remains next to the roster.
    QCOMPARE(roster.files(), QStringList{QStringLiteral("roster.csv")});
}

void TestCsv::read_only_folder_keeps_old_file()
{
    // Root is not held back by folder permissions, so the save would succeed and the test would
    // prove nothing.
    if (::geteuid() == 0)
        QSKIP("running as root, which ignores folder permissions");
    ChangedRoster roster;
    // Taking away the owner's write permission on the folder keeps the save from creating any file
    // in it.
    QFile::setPermissions(roster.dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    QVERIFY_THROWS_EXCEPTION(Failure,
                             save_csv(roster.path, *roster.table.headers, roster.table.rows));
    // Write permission is restored before the checks, which also lets QTemporaryDir delete the
    // folder afterwards.
    QFile::setPermissions(roster.dir.path(),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(read_file(roster.path), ChangedRoster::OLD);
    QCOMPARE(roster.files(), QStringList{QStringLiteral("roster.csv")});
}

// Runs the test without a GUI application; the moc include is needed because TestCsv is declared
// with Q_OBJECT in this source file.
QTEST_GUILESS_MAIN(TestCsv)
#include "test_csv.moc"
