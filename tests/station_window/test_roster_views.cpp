// Which runners the list shows: scopes and views, the filter and its sort, cycles, counter, cells.
#include "csv.h"
#include "roster_views.h"
#include "time_text.h"

#include <QtTest>

using namespace Qt::StringLiterals;

// Registering Scope, View and RowKind as metatypes lets them serve as QTest data columns and be
// read back with QFETCH in the table-driven tests below.
Q_DECLARE_METATYPE(Scope)
Q_DECLARE_METATYPE(View)
Q_DECLARE_METATYPE(RowKind)

namespace {

// Every fixture has an Id column (no role) so that rows with blank or repeated bibs are
// still told apart.
struct Roster {
    // Members are initialised in declaration order, so table must stay declared before roles: the
    // constructor builds roles from table's headers, and swapping the two would read headers that
    // are not yet parsed.
    CsvTable table;
    Roles roles;

    // Parses the CSV bytes and then resolves the column roles from the parsed headers, so every
    // test sees the same mapping the functions under test use.
    explicit Roster(const QByteArray& csv)
        : table(parse_csv(csv)), roles(resolve_roles(*table.headers))
    {
    }
    // Read-only view of the rows; a test that needs to change a cell, as processed() does, goes
    // through table.rows directly.
    const RecordList& rows() const { return table.rows; }
};

// Turns a result list into its Id values in order, so a test checks both which records came back
// and their sort order.
QStringList ids(const std::vector<Record*>& records)
{
    QStringList out;
    for (const Record* r : records)
        out.append(r->value(u"Id"_s));
    return out;
}

// Splits on single spaces and drops empty pieces; tests that expect no rows pass an empty
// QStringList instead.
QStringList split_ids(const char* text)
{
    return QString::fromLatin1(text).split(u' ', Qt::SkipEmptyParts);
}

// Blank and repeated bibs, a padded tent, a lower-case tent, blank-only times, an out
// time without an in time, and a tent literally named ALL.
const QByteArray VIEW_ROSTER = "Id,Bib,Last Name,First Name,Age,Tent,InTime,OutTime,Comment\r\n"
                               "a,12,In,,,Parkway,09:00,,\r\n"
                               "b,7,Out,,, Parkway ,09:10,09:20,\r\n"
                               "c,007,Lower,,,parkway,09:30,,\r\n"
                               "d,-3,OutOnly,,,Info,,09:40,\r\n"
                               "e,A1,BlankTimes,,,Parkway,\"  \",\" \",\r\n"
                               "f,,NoBib,,,Parkway,10:00,,\r\n"
                               "g,5,Untouched,,,,,,\r\n"
                               "h,12,Repeated,,,ALL,08:00,,\r\n";

// Mixed letter case, padded names and bibs, ages that are not numbers, accented names.
const QByteArray FILTER_ROSTER = "Id,Bib,Last Name,First Name,Age\r\n"
                                 "1,12,Smith,John,34\r\n"
                                 "2,120,smith,john,9\r\n"
                                 "3,12A,SMITH,Jane,\r\n"
                                 "4,1200,Smithers,Al,40\r\n"
                                 "5,112,Adams,Jo,abc\r\n"
                                 "6, 125 ,Smalls ,Jim,20\r\n"
                                 "7,129,\xC3\x89"
                                 "clair,\xC3\x89mile,30\r\n"
                                 "8,3,Jones,Smith,50\r\n"
                                 "9,,Brown,,\r\n"
                                 "10,13,Smith,John,\r\n"
                                 "11,14,Smith,John,x\r\n";

// Has a Name column but no Last Name or First Name, so the filter rows below treat it as a roster
// without a last-name column.
const QByteArray NO_NAME_ROSTER = "Id,Bib,Name\r\n1,5,Smith\r\n2,3,Jones\r\n";

// A surrogate pair (U+1F600) against a character above the surrogates (fullwidth A).
const QByteArray CODE_POINT_ROSTER = "Id,Bib,Last Name,First Name\r\n"
                                     "1,1,\xF0\x9F\x98\x80,x\r\n"
                                     "2,2,\xEF\xBC\xA1,x\r\n";

// The row cell tests render times through reformat_time in 24-hour form; for example a stored
// "9:05 pm" is expected to appear as "21:05".
DisplayTime display_24()
{
    return [](const QString& t) { return reformat_time(t, u"24"_s); };
}

} // namespace

class TestRosterViews : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each _data slot fills a table that QtTest runs the same-named slot over, once per row.
    void processed_data();
    void processed();
    void records_for_view_data();
    void records_for_view();
    void filter_data();
    void filter();
    void age_int_data();
    void age_int();
    void filter_keys_data();
    void filter_keys();
    void backspace_data();
    void backspace();
    void scope_cycle_data();
    void scope_cycle();
    void scope_cycle_walk();
    void view_cycle_data();
    void view_cycle();
    void counter_text_data();
    void counter_text();
    void row_cells_data();
    void row_cells();
};

// Blank-only times such as two spaces or a tab count as no time, while any other text counts as
// processed even when no time can be read from it.
void TestRosterViews::processed_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("processed");

    QTest::newRow("no times") << QString() << QString() << false;
    QTest::newRow("blank times") << u"  "_s << u"\t"_s << false;
    QTest::newRow("in only") << u"09:00"_s << QString() << true;
    QTest::newRow("out only") << QString() << u"09:00"_s << true;
    QTest::newRow("both") << u"09:00"_s << u"10:00"_s << true;
    QTest::newRow("unparseable text counts") << u"noon"_s << QString() << true;
}

// Builds a one-row roster with empty times, writes the row's values in, and checks that the
// single-record test and the count agree, giving 1 or 0.
void TestRosterViews::processed()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(bool, processed);
    Roster r("Bib,InTime,OutTime\r\n1,,\r\n");
    r.table.rows[0]->set(u"InTime"_s, in);
    r.table.rows[0]->set(u"OutTime"_s, out);
    QCOMPARE(record_is_processed(*r.rows()[0]), processed);
    QCOMPARE(count_processed(r.rows()), processed ? 1 : 0);
}

void TestRosterViews::records_for_view_data()
{
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<View>("view");
    QTest::addColumn<QStringList>("expected");

    const Scope parkway = Scope::of_tent(u"Parkway"_s);
    // Bibs sort by number, with non-numeric bibs after numbers and a blank bib last: -3 (d), 5
    // (g), 7 (b), 007 (c, equal to 7 and after b in file order), 12 (a), 12 (h), A1 (e), blank
    // (f).
    QTest::newRow("ALL / IN DATABASE: every record by bib, ties in file order")
        << Scope::all() << View::INDB << split_ids("d g b c a h e f");
    // Drops e, whose times are blank-only, and g, which has no times.
    QTest::newRow("ALL / PROCESSED: blank-only times are not processed")
        << Scope::all() << View::PROCESSED << split_ids("d b c a h f");
    // The tent match ignores surrounding blanks, so " Parkway " (b) belongs, but it keeps letter
    // case, so "parkway" (c) does not; e is in the tent but unprocessed.
    QTest::newRow("tent / PROCESSED: padded Tent belongs, other case does not")
        << parkway << View::PROCESSED << split_ids("b a f");
    // b has an out time, so only a and f, which have an in time and no out time, are checked in.
    QTest::newRow("tent / CHECKED IN: out rows excluded")
        << parkway << View::CHECKEDIN << split_ids("a f");
    QTest::newRow("tent / CHECKED OUT") << parkway << View::CHECKEDOUT << split_ids("b");
    // Unlike PROCESSED, IN DATABASE keeps e even though its times are blank-only.
    QTest::newRow("tent / IN DATABASE: every runner of the tent")
        << parkway << View::INDB << split_ids("b a e f");
    QTest::newRow("letter case of the tent counts")
        << Scope::of_tent(u"parkway"_s) << View::PROCESSED << split_ids("c");
    // The configured tent name is trimmed as well as the row's Tent cell.
    QTest::newRow("tent name configured with blanks")
        << Scope::of_tent(u" Parkway"_s) << View::PROCESSED << split_ids("b a f");
    // d has an out time but no in time; an out time alone is enough to count as checked out.
    QTest::newRow("out without in is checked out")
        << Scope::of_tent(u"Info"_s) << View::CHECKEDOUT << split_ids("d");
    QTest::newRow("out without in is not checked in")
        << Scope::of_tent(u"Info"_s) << View::CHECKEDIN << QStringList{};
    // A tent literally named ALL is an ordinary tent scope, distinct from Scope::all(), and
    // matches only h.
    QTest::newRow("a tent named ALL is a tent")
        << Scope::of_tent(u"ALL"_s) << View::PROCESSED << split_ids("h");
    QTest::newRow("unknown tent lists nothing")
        << Scope::of_tent(u"Nowhere"_s) << View::PROCESSED << QStringList{};
    // The same bib order applies in the ALL scope: 007 (c), 12 (a), 12 (h), then the blank bib
    // (f).
    QTest::newRow("ALL / CHECKED IN") << Scope::all() << View::CHECKEDIN << split_ids("c a h f");
}

// Three functions must agree for every row: the ordered list, the count, and the per-record
// membership test.
void TestRosterViews::records_for_view()
{
    QFETCH(Scope, scope);
    QFETCH(View, view);
    QFETCH(QStringList, expected);
    const Roster r(VIEW_ROSTER);
    // The leading :: reaches the free function, because an unqualified records_for_view inside
    // this slot would name the slot itself.
    QCOMPARE(ids(::records_for_view(r.rows(), r.roles, scope, view)), expected);
    QCOMPARE(count_for_view(r.rows(), scope, view), expected.size());
    for (const auto& record : r.rows())
        QCOMPARE(in_view(*record, scope, view), expected.contains(record->value(u"Id"_s)));
}

void TestRosterViews::filter_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");

    // Bib prefixes match the trimmed bib, so " 125 " (6) counts; numeric bibs 12, 120, 125, 129,
    // 1200 come first in numeric order and the non-numeric 12A (3) comes last.
    QTest::newRow("bib prefix 12, numeric order, then 12A")
        << FILTER_ROSTER << u"12"_s << split_ids("1 2 6 7 4 3");
    // All ids whose bib begins with 1, in bib order: 12, 13, 14, 112, 120, 125, 129, 1200, then
    // 12A.
    QTest::newRow("bib prefix 1, never inside a bib (112 starts with 1)")
        << FILTER_ROSTER << u"1"_s << split_ids("1 10 11 5 2 6 7 4 3");
    QTest::newRow("bib prefix 3 is not inside 13") << FILTER_ROSTER << u"3"_s << split_ids("8");
    // "S" matches last names in any case; the sort is last name, then first name, then age: Smalls
    // (6), SMITH Jane (3), smith john age 9 (2), Smith John 34 (1), then 10 and 11, whose ages are
    // missing or not numbers, in file order, and Smithers (4) last.
    QTest::newRow("last-name prefix in any case, sorted last, first, age")
        << FILTER_ROSTER << u"S"_s << split_ids("6 3 2 1 10 11 4");
    QTest::newRow("lower-case filter text")
        << FILTER_ROSTER << u"smi"_s << split_ids("3 2 1 10 11 4");
    QTest::newRow("surrounding blanks are trimmed")
        << FILTER_ROSTER << u" s "_s << split_ids("6 3 2 1 10 11 4");
    // The part after the comma is a first-name prefix, which drops Smalls (Jim does not start the
    // last name SMI) and Smithers (Al).
    QTest::newRow("last and first prefixes")
        << FILTER_ROSTER << u"SMI,J"_s << split_ids("3 2 1 10 11");
    // JO drops Jane, leaving the john/John rows ordered by age, 9 before 34 before the ageless
    // ones.
    QTest::newRow("age orders equal names; no age sorts last, in file order")
        << FILTER_ROSTER << u"SMI,JO"_s << split_ids("2 1 10 11");
    // Sorted by name, Éclair (7) falls after every unaccented name.
    QTest::newRow("comma alone lists everyone by name")
        << FILTER_ROSTER << u","_s << split_ids("5 9 8 6 3 2 1 10 11 4 7");
    // With an empty last-name prefix only the first name must start with J: Jo, Jim, Jane and the
    // Johns; Jones Smith (8) is excluded, since its first name is Smith.
    QTest::newRow("empty last prefix, first prefix only")
        << FILTER_ROSTER << u",j"_s << split_ids("5 6 3 2 1 10 11");
    QTest::newRow("empty first prefix")
        << FILTER_ROSTER << u"smith,"_s << split_ids("3 2 1 10 11 4");
    QTest::newRow("first name is never matched without a comma")
        << FILTER_ROSTER << u"J"_s << split_ids("8");
    // Matching lower-cases both sides, so a capital É finds Éclair.
    QTest::newRow("accented capital matches lower-cased")
        << FILTER_ROSTER << u"\u00C9"_s << split_ids("7");
    QTest::newRow("accented lower case") << FILTER_ROSTER << u"\u00E9c,\u00E9"_s << split_ids("7");
    // Letter case is folded but accents are not, so EC does not match Éclair.
    QTest::newRow("accents are not folded away") << FILTER_ROSTER << u"EC"_s << QStringList{};
    QTest::newRow("no match") << FILTER_ROSTER << u"Z"_s << QStringList{};
    // An empty filter keeps every row in the same bib order as the views, with the blank bib (9)
    // last.
    QTest::newRow("empty filter lists the roster by bib")
        << FILTER_ROSTER << QString() << split_ids("8 1 10 11 5 2 6 7 4 3 9");
    QTest::newRow("no last-name column: a letter matches nothing")
        << NO_NAME_ROSTER << u"S"_s << QStringList{};
    QTest::newRow("no last-name column: comma matches all, file order")
        << NO_NAME_ROSTER << u","_s << split_ids("1 2");
    QTest::newRow("no last-name column: bibs still filter")
        << NO_NAME_ROSTER << u"5"_s << split_ids("1");
    // In UTF-16 the emoji's first unit is below the fullwidth A's unit, but its code point is
    // higher, so the expected order 2 then 1 holds only for a code-point comparison.
    QTest::newRow("names sort by code point, not UTF-16 unit")
        << CODE_POINT_ROSTER << u","_s << split_ids("2 1");
}

void TestRosterViews::filter()
{
    QFETCH(QByteArray, csv);
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    const Roster r(csv);
    QCOMPARE(ids(filter_records(r.rows(), r.roles, filter)), expected);
}

// Text that is not a whole integer maps to 999, which puts rows with such ages after the
// plain-numbered ages in this file; blanks and a leading sign are accepted, and an overlong number
// saturates at the qint64 maximum.
void TestRosterViews::age_int_data()
{
    QTest::addColumn<QString>("age");
    QTest::addColumn<qint64>("key");

    QTest::newRow("number") << u"34"_s << qint64(34);
    QTest::newRow("padded") << u" 9 "_s << qint64(9);
    QTest::newRow("signed") << u"-5"_s << qint64(-5);
    QTest::newRow("plus") << u"+7"_s << qint64(7);
    QTest::newRow("empty") << QString() << qint64(999);
    QTest::newRow("letters") << u"abc"_s << qint64(999);
    QTest::newRow("fraction") << u"3.5"_s << qint64(999);
    QTest::newRow("sign only") << u"-"_s << qint64(999);
    QTest::newRow("too long saturates")
        << u"99999999999999999999"_s << std::numeric_limits<qint64>::max();
}

void TestRosterViews::age_int()
{
    QFETCH(QString, age);
    QFETCH(qint64, key);
    QCOMPARE(::age_int(age), key);
}

// Digits append only to digit text, and letters and commas append only to non-digit text;
// switching between the two kinds starts the filter again with just the new key.
void TestRosterViews::filter_keys_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QChar>("key");
    QTest::addColumn<QString>("after");

    QTest::newRow("first digit") << QString() << QChar(u'1') << u"1"_s;
    QTest::newRow("digit after digit") << u"1"_s << QChar(u'2') << u"12"_s;
    QTest::newRow("letter after digits starts again") << u"12"_s << QChar(u'S') << u"S"_s;
    QTest::newRow("digit after letters starts again") << u"SMI"_s << QChar(u'4') << u"4"_s;
    QTest::newRow("comma is a letter key") << u"SMI"_s << QChar(u',') << u"SMI,"_s;
    QTest::newRow("letter after a comma") << u","_s << QChar(u'J') << u",J"_s;
    QTest::newRow("comma after digits starts again") << u"12"_s << QChar(u',') << u","_s;
}

void TestRosterViews::filter_keys()
{
    QFETCH(QString, before);
    QFETCH(QChar, key);
    QFETCH(QString, after);
    QCOMPARE(filter_after_key(before, key), after);
}

// Backspace removes the last whole code point, so a surrogate pair never loses just its second
// half.
void TestRosterViews::backspace_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("after");

    QTest::newRow("empty stays empty") << QString() << QString();
    QTest::newRow("one character") << u"S"_s << QString();
    QTest::newRow("last of several") << u"SMI,J"_s << u"SMI,"_s;
    QTest::newRow("a surrogate pair goes whole") << u"A\U0001F600"_s << u"A"_s;
}

void TestRosterViews::backspace()
{
    QFETCH(QString, before);
    QFETCH(QString, after);
    QCOMPARE(filter_after_backspace(before), after);
}

// Scopes cycle ALL, each tent in list order, then back to ALL; a scope whose tent is not in the
// list continues as if from ALL, and with no tents every scope goes to ALL.
void TestRosterViews::scope_cycle_data()
{
    QTest::addColumn<QStringList>("tents");
    QTest::addColumn<Scope>("current");
    QTest::addColumn<Scope>("next");

    const QStringList tents{u"Finish Line"_s, u"Parkway"_s, u"Info"_s, u"UCC"_s};
    QTest::newRow("ALL to the first tent")
        << tents << Scope::all() << Scope::of_tent(u"Finish Line"_s);
    QTest::newRow("tent to the next")
        << tents << Scope::of_tent(u"Parkway"_s) << Scope::of_tent(u"Info"_s);
    QTest::newRow("last tent wraps to ALL") << tents << Scope::of_tent(u"UCC"_s) << Scope::all();
    QTest::newRow("renamed tent continues after ALL")
        << tents << Scope::of_tent(u"Brewery"_s) << Scope::of_tent(u"Finish Line"_s);
    QTest::newRow("no tents: ALL stays") << QStringList{} << Scope::all() << Scope::all();
    QTest::newRow("no tents: a gone tent goes to ALL")
        << QStringList{} << Scope::of_tent(u"Parkway"_s) << Scope::all();
    QTest::newRow("a tent named ALL is reached")
        << QStringList{u"ALL"_s, u"UCC"_s} << Scope::all() << Scope::of_tent(u"ALL"_s);
    QTest::newRow("and left again")
        << QStringList{u"ALL"_s, u"UCC"_s} << Scope::of_tent(u"ALL"_s) << Scope::of_tent(u"UCC"_s);
}

void TestRosterViews::scope_cycle()
{
    QFETCH(QStringList, tents);
    QFETCH(Scope, current);
    QFETCH(Scope, next);
    QCOMPARE(next_scope(current, tents), next);
}

// Six steps over four tents come back to ALL, and the first view is IN DATABASE for ALL and
// PROCESSED for every tent.
void TestRosterViews::scope_cycle_walk()
{
    const QStringList tents{u"Finish Line"_s, u"Parkway"_s, u"Info"_s, u"UCC"_s};
    QStringList walk;
    Scope s = Scope::all();
    for (int i = 0; i < 6; ++i) {
        walk.append(s.caption() + u'/' + view_label(first_view(s)));
        s = next_scope(s, tents);
    }
    QCOMPARE(walk,
             (QStringList{u"ALL/IN DATABASE"_s, u"Finish Line/PROCESSED"_s, u"Parkway/PROCESSED"_s,
                          u"Info/PROCESSED"_s, u"UCC/PROCESSED"_s, u"ALL/IN DATABASE"_s}));
}

// ALL alternates IN DATABASE and PROCESSED; a tent cycles PROCESSED, CHECKED IN, CHECKED OUT; a
// view outside the scope's cycle goes to the second entry of that cycle.
void TestRosterViews::view_cycle_data()
{
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<View>("current");
    QTest::addColumn<View>("next");

    const Scope tent = Scope::of_tent(u"Parkway"_s);
    QTest::newRow("ALL: IN DATABASE to PROCESSED") << Scope::all() << View::INDB << View::PROCESSED;
    QTest::newRow("ALL: PROCESSED wraps") << Scope::all() << View::PROCESSED << View::INDB;
    QTest::newRow("ALL: a tent view goes to the second entry")
        << Scope::all() << View::CHECKEDOUT << View::PROCESSED;
    QTest::newRow("tent: PROCESSED to CHECKED IN") << tent << View::PROCESSED << View::CHECKEDIN;
    QTest::newRow("tent: CHECKED IN to CHECKED OUT") << tent << View::CHECKEDIN << View::CHECKEDOUT;
    QTest::newRow("tent: CHECKED OUT wraps") << tent << View::CHECKEDOUT << View::PROCESSED;
    QTest::newRow("tent: IN DATABASE goes to the second entry")
        << tent << View::INDB << View::CHECKEDIN;
}

void TestRosterViews::view_cycle()
{
    QFETCH(Scope, scope);
    QFETCH(View, current);
    QFETCH(View, next);
    QCOMPARE(next_view(scope, current), next);
}

// The total of 57 processed is passed in fixed; ALL ignores the view count, while a tent appends
// the view's label, or for PROCESSED the tent name upper-cased, including beyond ASCII.
void TestRosterViews::counter_text_data()
{
    QTest::addColumn<Scope>("scope");
    QTest::addColumn<View>("view");
    QTest::addColumn<int>("view_count");
    QTest::addColumn<QString>("text");

    const Scope parkway = Scope::of_tent(u"Parkway"_s);
    QTest::newRow("ALL shows the total only")
        << Scope::all() << View::PROCESSED << 12 << u"Processed: 57"_s;
    QTest::newRow("tent CHECKED IN")
        << parkway << View::CHECKEDIN << 4 << u"Processed: 57 - Checked IN: 4"_s;
    QTest::newRow("tent CHECKED OUT")
        << parkway << View::CHECKEDOUT << 0 << u"Processed: 57 - Checked OUT: 0"_s;
    QTest::newRow("tent PROCESSED names the tent in upper case")
        << parkway << View::PROCESSED << 9 << u"Processed: 57 - PARKWAY: 9"_s;
    QTest::newRow("upper case beyond ASCII") << Scope::of_tent(u"Caf\u00E9"_s) << View::PROCESSED
                                             << 1 << u"Processed: 57 - CAF\u00C9: 1"_s;
}

void TestRosterViews::counter_text()
{
    QFETCH(Scope, scope);
    QFETCH(View, view);
    QFETCH(int, view_count);
    QFETCH(QString, text);
    QCOMPARE(processed_text(57, scope, view, view_count), text);
}

// Cells are the comment flag, bib, "Last, First", age, trimmed tent, and a time cell showing OUT
// with the out time when that is non-blank, otherwise IN with the in time; bib, names and age stay
// untrimmed, so " Smith " and " John " give " Smith ,  John ".
void TestRosterViews::row_cells_data()
{
    QTest::addColumn<QByteArray>("csv");
    QTest::addColumn<QStringList>("cells");
    QTest::addColumn<RowKind>("kind");

    const QByteArray head = "Bib,Last Name,First Name,Age,Tent,InTime,OutTime,Comment\r\n";
    QTest::newRow("checked out shows OUT and the out time")
        << head + "12,Smith,John,34,Parkway,9:5,14:30,\r\n"
        << QStringList{QString(), u"12"_s, u"Smith, John"_s, u"34"_s, u"Parkway"_s, u"OUT 14:30"_s}
        << RowKind::out;
    QTest::newRow("checked in shows IN in display form")
        << head + "12,Smith,John,34,Parkway,9:05 pm,,\r\n"
        << QStringList{QString(), u"12"_s, u"Smith, John"_s, u"34"_s, u"Parkway"_s, u"IN 21:05"_s}
        << RowKind::in;
    QTest::newRow("untouched row is plain")
        << head + "12,Smith,John,34,,,,\r\n"
        << QStringList{QString(), u"12"_s, u"Smith, John"_s, u"34"_s, QString(), QString()}
        << RowKind::none;
    QTest::newRow("a blank out time is no out time")
        << head + "12,Smith,John,34,Parkway,09:00,\"  \",\r\n"
        << QStringList{QString(), u"12"_s, u"Smith, John"_s, u"34"_s, u"Parkway"_s, u"IN 09:00"_s}
        << RowKind::in;
    QTest::newRow("unparseable time shown as stored")
        << head + "12,Smith,John,34,,,noon,\r\n"
        << QStringList{QString(), u"12"_s, u"Smith, John"_s, u"34"_s, QString(), u"OUT noon"_s}
        << RowKind::out;
    QTest::newRow("comment flag; tent trimmed; bib, names, age as stored")
        << head + " 12 , Smith , John , 34 , Parkway ,,,note\r\n"
        << QStringList{u"\u25CF"_s, u" 12 "_s,    u" Smith ,  John "_s,
                       u" 34 "_s,   u"Parkway"_s, QString()}
        << RowKind::none;
    QTest::newRow("blank comment has no flag")
        << head + "12,,,,,,,\"  \"\r\n"
        << QStringList{QString(), u"12"_s, u", "_s, QString(), QString(), QString()}
        << RowKind::none;
    QTest::newRow("no name or age columns")
        << QByteArray("Bib,Tent,InTime\r\n5,UCC,10:00\r\n")
        << QStringList{QString(), u"5"_s, u", "_s, QString(), u"UCC"_s, u"IN 10:00"_s}
        << RowKind::in;
}

// The row kind is checked through RosterColumns built from the same roles and must match the IN or
// OUT shown in the time cell.
void TestRosterViews::row_cells()
{
    QFETCH(QByteArray, csv);
    QFETCH(QStringList, cells);
    QFETCH(RowKind, kind);
    const Roster r(csv);
    // The leading :: calls the free row_cells rather than this slot.
    QCOMPARE(::row_cells(*r.rows()[0], r.roles, display_24()), cells);
    RosterColumns columns(r.roles);
    QCOMPARE(row_kind(*r.rows()[0], columns), kind);
}

QTEST_APPLESS_MAIN(TestRosterViews)
#include "test_roster_views.moc"
