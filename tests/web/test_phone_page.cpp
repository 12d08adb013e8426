// The phone page builder: who is listed, in what order, how each row reads, and escaping.
#include "csv.h"
#include "phone_page.h"
#include "roles.h"

#include <QtTest>

namespace {

// Roster header row with a CRLF line ending; most cases append their data rows to it, while a few
// supply their own header with other column names, showing that resolve_roles finds the columns by
// name and not by position.
const QByteArray HEADER = "No.,Last Name,First Name,Age,Tent,InTime,OutTime\r\n";

// The markup between the list's opening and closing tags.
QString list_rows(const QString& page)
{
    const QString open = QStringLiteral("<ul id=\"runners\">\n");
    const QString close = QStringLiteral("\n</ul>");
    // The close tag is searched for only from the open tag onward. The open tag ends with a
    // newline and the close tag begins with one, so the returned text holds the items joined by
    // single newlines with none at either end. A missing tag gives a marker text that no expected
    // list equals.
    const qsizetype from = page.indexOf(open);
    const qsizetype to = page.indexOf(close, from);
    if (from < 0 || to < 0)
        return QStringLiteral("<no runner list>");
    return page.mid(from + open.size(), to - from - open.size());
}

QString count_line(const QString& page)
{
    // Compiled once for all calls; the capture stops at the first '<', so it holds only the plain
    // count text, and a page without the span yields a null capture that fails the comparison.
    static const QRegularExpression re(QStringLiteral("<span class=\"count\">([^<]*)</span>"));
    return re.match(page).captured(1);
}

QString page_for(const QByteArray& csv, const QString& tent)
{
    // Takes the same route as a served page: parse the CSV, map header names to roles, then build
    // the page for the given tent.
    const CsvTable t = parse_csv(csv);
    return build_phone_page(t.rows, resolve_roles(*t.headers), tent);
}

// One runner's list item as the page writes it (values already escaped).
QString item(const QByteArray& bib, const QByteArray& name)
{
    // Expected markup for a runner with no age span; the bib fills both the data-bib attribute and
    // the bib span, so its escaping must match in both places.
    return QStringLiteral(
               "<li><label><input type=\"checkbox\" data-bib=\"%1\"><span class=\"bib\">%1"
               "</span><span class=\"name\">%2</span></label></li>")
        .arg(QString::fromUtf8(bib), QString::fromUtf8(name));
}

// What the list holds in place of runner items when nobody matches the tent.
const QString EMPTY_ROW = QStringLiteral("<li class=\"empty\">No one currently checked in.</li>");

} // namespace

class TestPhonePage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QtTest runs each slot once per row of the table that its _data partner fills, and the slot
    // fetches the columns by name.
    void lists_present_runners_data();
    void lists_present_runners();
    void heading_and_title_data();
    void heading_and_title();
    void page_carries_fixed_texts();
    void html_escape_data();
    void html_escape();
};

void TestPhonePage::lists_present_runners_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("tent");
    QTest::addColumn<QString>("rows");
    QTest::addColumn<QString>("count");

    // Only 12 and 7 are listed: 30 has an out time, 5 has no in time, and 3 is at another tent.
    // Bibs sort by number, so 7 comes before 12 although "12" sorts first as text. Names read
    // "Last, First", and a non-blank age adds an age span.
    QTest::newRow("Brewery: only IN without OUT at this tent, by bib")
        << HEADER + "12,Lee,Ann,34,Brewery,10:01,\r\n"
                    "7,Diaz,Ben,41,Brewery,09:55,\r\n"
                    "30,Kim,Cal,28,Brewery,09:30,10:10\r\n"
                    "5,Obi,Dee,50,Brewery,,\r\n"
                    "3,Roy,Eve,22,Parkway,09:00,\r\n"
        << QStringLiteral("Brewery")
        << QStringLiteral(
               "<li><label><input type=\"checkbox\" data-bib=\"7\"><span class=\"bib\">7"
               "</span><span class=\"name\">Diaz, Ben</span><span class=\"age\">41</span>"
               "</label></li>\n"
               "<li><label><input type=\"checkbox\" data-bib=\"12\"><span class=\"bib\">12"
               "</span><span class=\"name\">Lee, Ann</span><span class=\"age\">34</span>"
               "</label></li>")
        << QStringLiteral("In list: 2");

    // The quoted CSV field "4""x" unquotes to 4"x, which is shown as 4&quot;x in both the
    // attribute and the span. With no first name the name has no comma, and the empty age adds no
    // age span.
    QTest::newRow("apostrophe in last name, no first name; escaped bib in data-bib")
        << HEADER + "\"4\"\"x\",O'Neil,,,Brewery,10:00,\r\n"
        << QStringLiteral("Brewery")
        << QStringLiteral(
               "<li><label><input type=\"checkbox\" data-bib=\"4&quot;x\"><span class=\"bib\">"
               "4&quot;x</span><span class=\"name\">O&#x27;Neil</span></label></li>")
        << QStringLiteral("In list: 1");

    // Tags, ampersands and quotes in every shown field, the age included, come out as entities, so
    // roster text cannot add markup or script to the page.
    QTest::newRow("markup characters in names stay text")
        << HEADER +
               "9,<b>Smith</b> & Sons,\"<script>alert(\"\"x\"\")</script>\",<i>,Brewery,10:00,\r\n"
        << QStringLiteral("Brewery")
        << QStringLiteral(
               "<li><label><input type=\"checkbox\" data-bib=\"9\"><span class=\"bib\">9</span>"
               "<span class=\"name\">&lt;b&gt;Smith&lt;/b&gt; &amp; Sons, &lt;script&gt;"
               "alert(&quot;x&quot;)&lt;/script&gt;</span><span class=\"age\">&lt;i&gt;</span>"
               "</label></li>")
        << QStringLiteral("In list: 1");

    // A runner with both times is checked out and not listed; the list then shows the empty row
    // and the count is zero.
    QTest::newRow("nobody present")
        << HEADER + "30,Kim,Cal,28,Brewery,09:30,10:10\r\n"
        << QStringLiteral("Brewery") << EMPTY_ROW << QStringLiteral("In list: 0");

    QTest::newRow("empty roster") << HEADER << QStringLiteral("Brewery") << EMPTY_ROW
                                  << QStringLiteral("In list: 0");

    // A header with other names and no age column still resolves bib, names, tent and times;
    // without an age role no age span is written.
    QTest::newRow("no age column: no age span")
        << QByteArray("Bib,Last,First,Tent,InTime,OutTime\r\n8,Ito,Kai,Brewery,10:00,\r\n")
        << QStringLiteral("Brewery")
        << QStringLiteral(
               "<li><label><input type=\"checkbox\" data-bib=\"8\"><span class=\"bib\">8</span>"
               "<span class=\"name\">Ito, Kai</span></label></li>")
        << QStringLiteral("In list: 1");

    // An age of only spaces counts as blank. Runner 8 has no last name, so the name is just the
    // first name with no leading comma. Runner 9's quoted last name "Ito," loses its trailing
    // comma when no first name follows.
    QTest::newRow("blank age: no age span; first name only; trailing comma stripped")
        << HEADER + "8,,Kai,  ,Brewery,10:00,\r\n9,\"Ito,\",,,Brewery,10:00,\r\n"
        << QStringLiteral("Brewery")
        << QStringLiteral(
               "<li><label><input type=\"checkbox\" data-bib=\"8\"><span class=\"bib\">8</span>"
               "<span class=\"name\">Kai</span></label></li>\n"
               "<li><label><input type=\"checkbox\" data-bib=\"9\"><span class=\"bib\">9</span>"
               "<span class=\"name\">Ito</span></label></li>")
        << QStringLiteral("In list: 2");

    // Any non-blank in time counts as present. Numeric bibs come first, ordered by value: -3, then
    // 007 and 7, which are equal as numbers and keep their roster order. The non-numeric A1 and B2
    // follow in roster order.
    QTest::newRow("non-numeric bibs after numeric ones, equal keys in roster order")
        << HEADER + "A1,a,,,Brewery,1,\r\n10,b,,,Brewery,1,\r\nB2,c,,,Brewery,1,\r\n"
                    "-3,d,,,Brewery,1,\r\n007,e,,,Brewery,1,\r\n7,f,,,Brewery,1,\r\n"
        << QStringLiteral("Brewery")
        << QStringList{item("-3", "d"), item("007", "e"), item("7", "f"),
                       item("10", "b"), item("A1", "a"),  item("B2", "c")}
               .join(u'\n')
        << QStringLiteral("In list: 6");

    {
        // Enough equal keys that only a stable sort keeps them in roster order.
        QByteArray csv = HEADER;
        QStringList threes, fives, others;
        for (int i = 0; i < 40; ++i) {
            // i = 0, 8, 16, 24, 32 give five bibs 5; i = 4, 12, 20, 28, 36 give five bibs 3; the
            // other thirty get X38, X37, X36, X34 and so on down to X0. That roster order runs
            // opposite to text order, so the expected list shows that all non-numeric bibs keep
            // roster order rather than being sorted.
            const QByteArray bib = i % 8 == 0   ? QByteArray("5")
                                   : i % 4 == 0 ? QByteArray("3")
                                                : "X" + QByteArray::number(39 - i);
            const QByteArray name = "n" + QByteArray::number(i);
            csv += bib + "," + name + ",,,Brewery,1,\r\n";
            (bib == "5" ? fives : bib == "3" ? threes : others).append(item(bib, name));
        }
        // The 3s come before the 5s although a 5 is first in the roster; within each group, and
        // among the X bibs, the rows keep the order in which they were appended.
        QTest::newRow("many equal keys keep roster order")
            << csv << QStringLiteral("Brewery") << (threes + fives + others).join(u'\n')
            << QStringLiteral("In list: 40");
    }

    // Bib, age, tent and times are trimmed before use: " Brewery " matches the station's "
    // Brewery ", an out time of only spaces counts as none, and runner 43's in time of only spaces
    // counts as not checked in.
    QTest::newRow("values compared and shown trimmed")
        << HEADER + " 42 ,Lee,Ann, 30 , Brewery , 10:00 ,  \r\n43,Lee,Bo,,Brewery,  ,\r\n"
        << QStringLiteral("  Brewery ")
        << QStringLiteral(
               "<li><label><input type=\"checkbox\" data-bib=\"42\"><span class=\"bib\">42</span>"
               "<span class=\"name\">Lee, Ann</span><span class=\"age\">30</span></label></li>")
        << QStringLiteral("In list: 1");

    // Tent names are compared with case kept, so "brewery" does not match "Brewery".
    QTest::newRow("tent names differ in case: not this tent")
        << HEADER + "1,Lee,Ann,,brewery,10:00,\r\n"
        << QStringLiteral("Brewery") << EMPTY_ROW << QStringLiteral("In list: 0");

    // Without a bib column no row can be listed, not even one that is checked in at the tent.
    QTest::newRow("no bib column: nobody listed")
        << QByteArray("Last,First,Tent,InTime,OutTime\r\nLee,Ann,Brewery,10:00,\r\n")
        << QStringLiteral("Brewery") << EMPTY_ROW << QStringLiteral("In list: 0");

    // A station tent that trims to nothing matches no runner, not even one whose tent field is
    // also blank.
    QTest::newRow("station without a tent lists nobody")
        << HEADER + "1,Lee,Ann,,,10:00,\r\n"
        << QStringLiteral("  ") << EMPTY_ROW << QStringLiteral("In list: 0");
}

void TestPhonePage::lists_present_runners()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, tent);
    QFETCH(QString, rows);
    QFETCH(QString, count);

    // Compares only the list's inner markup and the count text, so the rest of the page can change
    // without affecting these cases.
    const QString page = page_for(csv, tent);
    QCOMPARE(list_rows(page), rows);
    QCOMPARE(count_line(page), count);
}

void TestPhonePage::heading_and_title_data()
{
    QTest::addColumn<QString>("tent");
    QTest::addColumn<QString>("shown");

    QTest::newRow("plain") << QStringLiteral("Brewery") << QStringLiteral("Brewery");
    QTest::newRow("trimmed") << QStringLiteral("  Aid Station 4 ")
                             << QStringLiteral("Aid Station 4");
    // A tent that is blank after trimming is shown as "Tent" in the title and the heading.
    QTest::newRow("blank tent reads Tent") << QStringLiteral(" ") << QStringLiteral("Tent");
    // All five special characters are replaced, the apostrophe by its hex entity.
    QTest::newRow("escaped") << QStringLiteral("Tom's <Aid> & \"Co\"")
                             << QStringLiteral("Tom&#x27;s &lt;Aid&gt; &amp; &quot;Co&quot;");
    // A tent name that spells another slot's marker is not filled in a second time.
    QTest::newRow("tent spelling a slot marker")
        << QStringLiteral("__ROWS__ __COUNT__") << QStringLiteral("__ROWS__ __COUNT__");
    // Non-ASCII letters and a character outside the Basic Multilingual Plane pass through
    // unescaped.
    QTest::newRow("non-ASCII") << QStringLiteral("Caf\u00E9 \U0001F3C3")
                               << QStringLiteral("Caf\u00E9 \U0001F3C3");
}

void TestPhonePage::heading_and_title()
{
    QFETCH(QString, tent);
    QFETCH(QString, shown);

    // The one runner is at tent "x", which no case's tent equals, so every page here lists nobody
    // and only the title, heading and empty list are checked.
    const QString page = page_for(HEADER + "1,Lee,Ann,,x,10:00,\r\n", tent);
    // The tent appears in the title after a fixed prefix; on failure the first 400 characters of
    // the page are printed.
    QVERIFY2(
        page.contains(QStringLiteral("<title>Vantorel - ") + shown + QStringLiteral("</title>")),
        qPrintable(page.left(400)));
    QVERIFY(page.contains(QStringLiteral("<h1>") + shown + QStringLiteral("</h1>")));
    QCOMPARE(list_rows(page), EMPTY_ROW);
    QCOMPARE(count_line(page), QStringLiteral("In list: 0"));
}

void TestPhonePage::page_carries_fixed_texts()
{
    const QString page =
        page_for(HEADER + "1,Lee,Ann,,Brewery,10:00,\r\n", QStringLiteral("Brewery"));
    // Fixed parts of the page that must appear whatever the roster holds: doctype, charset,
    // viewport, instructions, refresh button, the check-out area and its label text.
    const QStringList texts = {
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"en\">"),
        QStringLiteral("<meta charset=\"utf-8\">"),
        QStringLiteral("content=\"width=device-width, initial-scale=1, maximum-scale=1\""),
        QStringLiteral("Check everyone you can see. Anyone left <b>unchecked</b> needs check-out."),
        QStringLiteral(">&#8635; Refresh</button>"),
        QStringLiteral("<div id=\"needout\" class=\"needout\"></div>"),
        QStringLiteral("Check who is present - unchecked runners get listed here for check-out."),
        QStringLiteral("'Needs check-out ('"),
    };
    for (const QString& t : texts)
        QVERIFY2(page.contains(t), qPrintable(t));
    // No slot marker from the template may be left unfilled in the built page.
    for (const QString& marker :
         {QStringLiteral("__TENT__"), QStringLiteral("__COUNT__"), QStringLiteral("__ROWS__")})
        QVERIFY2(!page.contains(marker), qPrintable(marker));
}

void TestPhonePage::html_escape_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("plain") << QStringLiteral("Brewery 12") << QStringLiteral("Brewery 12");
    QTest::newRow("all five") << QStringLiteral("&<>\"'")
                              << QStringLiteral("&amp;&lt;&gt;&quot;&#x27;");
    // An existing entity is escaped again, so escaping text that is already escaped doubles the
    // ampersand.
    QTest::newRow("entity not double-decoded")
        << QStringLiteral("&amp;") << QStringLiteral("&amp;amp;");
    QTest::newRow("non-ASCII kept")
        << QStringLiteral("Zo\u00EB \U0001F600") << QStringLiteral("Zo\u00EB \U0001F600");
}

void TestPhonePage::html_escape()
{
    QFETCH(QString, text);
    QFETCH(QString, escaped);
    // The leading :: picks the global function, since this slot has the same name.
    QCOMPARE(::html_escape(text), escaped);
}

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// class defined in this file.
QTEST_GUILESS_MAIN(TestPhonePage)
#include "test_phone_page.moc"
