// Column roles, the bib ordering key, the bib index and the detail-panel field defaults.
#include "csv.h"
#include "roles.h"

#include <QtTest>

#include <algorithm>
#include <limits>

namespace {

using RoleColumns = QList<QString>; // seven entries in table order; "None" for no column

// Flattens a Roles value into one list in ROLE_ALIASES order and writes "None" for every unset
// role, so a single QCOMPARE checks all roles at once and a failure shows the whole row.
RoleColumns columns_of(const Roles& roles)
{
    RoleColumns out;
    for (const RoleAlias& a : ROLE_ALIASES)
        out.append(roles[a.role].value_or(QStringLiteral("None")));
    return out;
}

// Matches the placeholder that columns_of writes for an unset role, which keeps the expected rows
// short.
const QString NONE = QStringLiteral("None");

// Builds a test table from CSV bytes; the callers end each line with CRLF and put the header line
// first.
CsvTable roster(const QByteArray& csv)
{
    return parse_csv(csv);
}

} // namespace

// Each slot ending in _data supplies rows that QtTest feeds, one at a time, to the slot of the
// same name through QFETCH.
class TestRoles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void resolves_roles_data();
    void resolves_roles();
    void repr_in_table_order();
    void bib_int_data();
    void bib_int();
    void sort_by_bib_is_stable();
    void bib_int_without_bib_column();
    void row_by_bib();
    void row_by_bib_without_bib_column();
    void displayed_fields_completed_data();
    void displayed_fields_completed();
};

// Per these rows, a header is matched to a role without regard to case or surrounding spaces, yet
// the role reports the header exactly as written. When two headers fit one role, the alias
// priority decides, not the header position: "No" beats "Bib", "Phone" beats "Emergency Contact",
// and "EMERGENCY" beats "Phone".
void TestRoles::resolves_roles_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<RoleColumns>("expected");

    QTest::newRow("typical roster")
        << QStringList{QStringLiteral("No."), QStringLiteral("Last Name"),
                       QStringLiteral("First Name"), QStringLiteral("Age")}
        << RoleColumns{QStringLiteral("No."),
                       QStringLiteral("Last Name"),
                       QStringLiteral("First Name"),
                       QStringLiteral("Age"),
                       NONE,
                       NONE,
                       NONE};
    QTest::newRow("'no' preferred over 'bib'")
        << QStringList{QStringLiteral("Bib"), QStringLiteral("No")}
        << RoleColumns{QStringLiteral("No"), NONE, NONE, NONE, NONE, NONE, NONE};
    QTest::newRow("spaced upper-case spelling kept exactly")
        << QStringList{QStringLiteral(" BIB NUMBER "), QStringLiteral("Gender")}
        << RoleColumns{QStringLiteral(" BIB NUMBER "), NONE, NONE, NONE,
                       QStringLiteral("Gender"),       NONE, NONE};
    QTest::newRow("'phone' preferred over 'emergency contact'")
        << QStringList{QStringLiteral("Emergency Contact"), QStringLiteral("Phone")}
        << RoleColumns{NONE, NONE, NONE, NONE, NONE, NONE, QStringLiteral("Phone")};
    QTest::newRow("'emergency' preferred over 'phone'")
        << QStringList{QStringLiteral("Phone"), QStringLiteral("EMERGENCY")}
        << RoleColumns{NONE, NONE, NONE, NONE, NONE, NONE, QStringLiteral("EMERGENCY")};
    // "Bib" and "bib " give the same lookup text once trimmed and lower-cased, so only the later
    // header is kept for the bib role.
    QTest::newRow("same lookup text: later header wins")
        << QStringList{QStringLiteral("Bib"), QStringLiteral("bib "), QStringLiteral("E-Mail")}
        << RoleColumns{QStringLiteral("bib "),   NONE, NONE, NONE, NONE,
                       QStringLiteral("E-Mail"), NONE};
    QTest::newRow("all seven, other spellings")
        << QStringList{QStringLiteral("Bib#"),   QStringLiteral("lastname"),
                       QStringLiteral("FIRST"),  QStringLiteral("age"),
                       QStringLiteral("Sex"),    QStringLiteral("Email"),
                       QStringLiteral("Contact")}
        << RoleColumns{QStringLiteral("Bib#"),   QStringLiteral("lastname"),
                       QStringLiteral("FIRST"),  QStringLiteral("age"),
                       QStringLiteral("Sex"),    QStringLiteral("Email"),
                       QStringLiteral("Contact")};
    // Matching is on the whole text and not on a prefix or a substring, so "Bib No" and "Ages" fit
    // no role even though they start with an alias.
    QTest::newRow("near misses match nothing")
        << QStringList{QStringLiteral("Number"), QStringLiteral("Bib No"),
                       QStringLiteral("Surname"), QStringLiteral("Ages"), QStringLiteral("Tent")}
        << RoleColumns{NONE, NONE, NONE, NONE, NONE, NONE, NONE};
    // With no headers at all, every one of the seven roles still appears, each unset.
    QTest::newRow("no headers") << QStringList{}
                                << RoleColumns{NONE, NONE, NONE, NONE, NONE, NONE, NONE};
}

void TestRoles::resolves_roles()
{
    QFETCH(QStringList, headers);
    QFETCH(RoleColumns, expected);
    // Runs the full path from a Headers object through resolve_roles to the flat list, so these
    // rows cover the alias table end to end.
    QCOMPARE(columns_of(resolve_roles(Headers(headers))), expected);
}

void TestRoles::repr_in_table_order()
{
    const Roles roles =
        resolve_roles(Headers({QStringLiteral("No."), QStringLiteral("Last Name"),
                               QStringLiteral("First Name"), QStringLiteral("Age")}));
    // roles_repr lists the roles in table order as a Python-style dict, quotes each key in single
    // quotes by default, and writes None for an unset role.
    QCOMPARE(roles_repr(roles),
             QStringLiteral("{'bib': 'No.', 'last': 'Last Name', 'first': 'First Name', "
                            "'age': 'Age', 'sex': None, 'email': None, 'phone': None}"));
    // The optional second argument replaces the default key quoting. A default-built Roles leaves
    // every role unset, so every value prints as None.
    const auto angle = [](const QString& s) { return u'<' + s + u'>'; };
    QCOMPARE(roles_repr(Roles(), angle),
             QStringLiteral("{<bib>: None, <last>: None, <first>: None, <age>: None, <sex>: None, "
                            "<email>: None, <phone>: None}"));
}

// Per these rows, a bib parses only as optional surrounding whitespace, at most one sign placed
// directly before ASCII digits, and nothing else; any other text gives NO_BIB_NUMBER. Magnitudes
// past 64 bits saturate rather than fail, and the negative side stops at -max, not at the type
// minimum.
void TestRoles::bib_int_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<qint64>("key");

    QTest::newRow("plain") << QStringLiteral("7") << qint64(7);
    QTest::newRow("leading zeros") << QStringLiteral("007") << qint64(7);
    QTest::newRow("negative") << QStringLiteral("-3") << qint64(-3);
    QTest::newRow("plus sign") << QStringLiteral("+12") << qint64(12);
    QTest::newRow("surrounding spaces") << QStringLiteral(" 12\t") << qint64(12);
    QTest::newRow("letters") << QStringLiteral("A1") << NO_BIB_NUMBER;
    QTest::newRow("empty") << QString() << NO_BIB_NUMBER;
    QTest::newRow("sign only") << QStringLiteral("-") << NO_BIB_NUMBER;
    QTest::newRow("fraction") << QStringLiteral("1.5") << NO_BIB_NUMBER;
    QTest::newRow("inner space") << QStringLiteral("1 2") << NO_BIB_NUMBER;
    QTest::newRow("space after sign") << QStringLiteral("- 3") << NO_BIB_NUMBER;
    QTest::newRow("two signs") << QStringLiteral("--3") << NO_BIB_NUMBER;
    QTest::newRow("full-width digits") << QStringLiteral("\uFF11\uFF12") << NO_BIB_NUMBER;
    QTest::newRow("10^12 itself") << QStringLiteral("1000000000000") << NO_BIB_NUMBER;
    QTest::newRow("beyond 64 bits saturates")
        << QStringLiteral("99999999999999999999999") << std::numeric_limits<qint64>::max();
    QTest::newRow("below 64 bits saturates")
        << QStringLiteral("-99999999999999999999999") << -std::numeric_limits<qint64>::max();
}

void TestRoles::bib_int()
{
    QFETCH(QString, bib);
    QFETCH(qint64, key);
    // The string overload and the record overload must agree for every row.
    QCOMPARE(::bib_int(bib), key);
    // A one-row table with a single Bib column. The "x" placeholder is then overwritten with the
    // row's text, so the record overload reads the same bib through the resolved role.
    const CsvTable t = roster("Bib\r\n" + QByteArray("x") + "\r\n");
    t.rows[0]->set(QStringLiteral("Bib"), bib);
    QCOMPARE(::bib_int(*t.rows[0], resolve_roles(*t.headers)), key);
}

// Sorting by key gives f(-3), then a(7) and c(007), which tie and keep their input order, then
// b(12), then d(A1) and e(empty), which both give NO_BIB_NUMBER. That yields "facbde", so the test
// shows both that the sort is stable and that NO_BIB_NUMBER sorts after every number here.
void TestRoles::sort_by_bib_is_stable()
{
    CsvTable t = roster("Name,Bib\r\na,7\r\nb,12\r\nc,007\r\nd,A1\r\ne,\r\nf,-3\r\n");
    const Roles roles = resolve_roles(*t.headers);
    std::vector<Record*> order;
    for (auto& r : t.rows)
        order.push_back(r.get());
    std::stable_sort(order.begin(), order.end(), [&](const Record* x, const Record* y) {
        return ::bib_int(*x, roles) < ::bib_int(*y, roles);
    });
    QString names;
    for (const Record* r : order)
        names += r->value(QStringLiteral("Name"));
    QCOMPARE(names, QStringLiteral("facbde"));
}

void TestRoles::bib_int_without_bib_column()
{
    const CsvTable t = roster("Name,Number\r\na,7\r\n");
    // "Number" is not a bib alias, as the near-miss row shows, so no bib role resolves and the
    // record has no bib key.
    QCOMPARE(::bib_int(*t.rows[0], resolve_roles(*t.headers)), NO_BIB_NUMBER);
    // A role naming a column the record's roster lacks.
    Roles other;
    // The role names a header that this table does not have; the record lookup still returns
    // NO_BIB_NUMBER instead of failing.
    other[Role::bib] = QStringLiteral("Bib");
    QCOMPARE(::bib_int(*t.rows[0], other), NO_BIB_NUMBER);
}

void TestRoles::row_by_bib()
{
    // Two rows share bib 12, one bib " 5 " is padded, and two rows have a blank bib, so the table
    // tests duplicates, trimming and empty keys together.
    CsvTable t = roster("Bib,Name\r\n12,first\r\n 5 ,five\r\n,blank\r\n12,second\r\n,blank2\r\n");
    const RowsByBib map = build_row_by_bib(t.rows, resolve_roles(*t.headers));

    // There are three keys: "12", "5" and the empty text. For a repeated bib the later row wins,
    // so "12" maps to rows[3] and the empty text to rows[4].
    QCOMPARE(map.size(), 3);
    QCOMPARE(map.find(QStringLiteral("12")), t.rows[3].get());
    QCOMPARE(map.find(QStringLiteral("5")), t.rows[1].get());
    QCOMPARE(map.find(QString()), t.rows[4].get());
    // Keys are stored trimmed, so a lookup with the raw padded text finds nothing.
    QCOMPARE(map.find(QStringLiteral(" 5 ")), nullptr);
    // Building the map leaves the roster's rows in place; none is removed or merged.
    QCOMPARE(t.rows.size(), size_t(5));
    QStringList keys;
    for (const auto& [bib, record] : map)
        keys.append(bib);
    // The iteration order follows each key's first appearance. "12" stays first even though a
    // later row replaced its record.
    QCOMPARE(keys, (QStringList{QStringLiteral("12"), QStringLiteral("5"), QString()}));

    // The map holds the roster's own records: a change through it is the roster's change.
    map.find(QStringLiteral("5"))->set(QStringLiteral("Tent"), QStringLiteral("UCC"));
    // The "Tent" column is not in this roster's headers, yet a value set through the record reads
    // back through the roster.
    QCOMPARE(t.rows[1]->value(QStringLiteral("Tent")), QStringLiteral("UCC"));
}

void TestRoles::row_by_bib_without_bib_column()
{
    CsvTable t = roster("Name,Number\r\na,1\r\nb,2\r\n");
    // Without a bib role the map is empty, even though the table has rows.
    QVERIFY(build_row_by_bib(t.rows, resolve_roles(*t.headers)).empty());
}

// Per these rows, complete_displayed_fields keeps every existing entry and its value. It appends
// each missing header once, in header order, with true for a role column and false for the rest,
// and skips APP_COLS names. It returns whether anything changed.
void TestRoles::displayed_fields_completed_data()
{
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QByteArray>("before"); // the displayed_fields value, as JSON
    QTest::addColumn<QByteArray>("after");

    const QStringList roster = {
        QStringLiteral("No."),    QStringLiteral("Last Name"), QStringLiteral("Shirt"),
        QStringLiteral("Age"),    QStringLiteral("Shirt"),     QStringLiteral("Tent"),
        QStringLiteral("InTime"), QStringLiteral("OutTime"),   QStringLiteral("Comment")};
    // "Age" keeps its hand-set false. "Shirt" appears twice in the headers but is added once.
    // Tent, InTime, OutTime and Comment are left out as app columns.
    QTest::newRow("entries of earlier rosters and set by hand stay, new ones appended")
        << roster << QByteArray(R"({"Old Column": true, "Age": false})")
        << QByteArray(
               R"({"Old Column":true,"Age":false,"No.":true,"Last Name":true,"Shirt":false})");
    // A value that is not a map is dropped and rebuilt from the headers alone, so "Age" now gets
    // its role default of true.
    QTest::newRow("a value that is not a map is replaced")
        << roster << QByteArray("[1, 2]")
        << QByteArray(R"({"No.":true,"Last Name":true,"Shirt":false,"Age":true})");
    QTest::newRow("repeated role column entered once")
        << QStringList{QStringLiteral("Bib"), QStringLiteral("x"), QStringLiteral("Bib"),
                       QStringLiteral("x")}
        << QByteArray("{}") << QByteArray(R"({"Bib":true,"x":false})");
    // The APP_COLS check is case-sensitive: "Tent" is skipped, but "tent" is listed as an ordinary
    // column.
    QTest::newRow("app columns never listed")
        << QStringList{QStringLiteral("Comment"), QStringLiteral("tent"), QStringLiteral("Tent")}
        << QByteArray("{}") << QByteArray(R"({"tent":false})");
    // An entry counts as present whatever its value is, so the string "yes" is kept and not
    // replaced by a boolean.
    QTest::newRow("a non-boolean entry still counts as present")
        << QStringList{QStringLiteral("Bib"), QStringLiteral("Age")}
        << QByteArray(R"({"Bib": "yes"})") << QByteArray(R"({"Bib":"yes","Age":true})");

    // A wide roster over settings that remember many earlier columns, some of them its own.
    QStringList wide;
    // The input holds 20000 old entries plus "c7". The expected output keeps them all, then
    // appends c0 to c3999 except c7, then "Bib", which is true as the bib role.
    QByteArray before = "{";
    QByteArray after = "{";
    for (int i = 0; i < 20000; ++i) {
        const QByteArray entry = "\"old" + QByteArray::number(i) + "\":true,";
        before += entry;
        after += entry;
    }
    before += "\"c7\":true}";
    after += "\"c7\":true,";
    for (int i = 0; i < 4000; ++i) {
        wide.append(QStringLiteral("c%1").arg(i));
        // "c7" is already in the input, so it stays in its old place and is not appended again.
        if (i != 7)
            after += "\"c" + QByteArray::number(i) + "\":false,";
    }
    wide.append(QStringLiteral("Bib"));
    // "old5" is an existing key, so the expected text does not repeat it.
    wide.append(QStringLiteral("old5"));
    after += "\"Bib\":true}";
    QTest::newRow("thousands of columns and entries") << wide << before << after;
}

void TestRoles::displayed_fields_completed()
{
    QFETCH(QStringList, headers);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);

    const Headers h(headers);
    const Roles roles = resolve_roles(h);
    Config cfg = DEFAULT_CONFIG;
    cfg["displayed_fields"] = Config::parse(before.toStdString());
    // Every row here adds or replaces at least one entry, so a change is expected exactly when the
    // expected text differs from the input text.
    const bool changed = before != after;
    QCOMPARE(complete_displayed_fields(cfg, h, roles), changed);
    // The comparison is on the compact dump text, so it also checks key order: old entries come
    // first, then appended ones in header order.
    QCOMPARE(QByteArray::fromStdString(cfg["displayed_fields"].dump()), after);
    // Completing again finds nothing new.
    QVERIFY(!complete_displayed_fields(cfg, h, roles));
    QCOMPARE(QByteArray::fromStdString(cfg["displayed_fields"].dump()), after);
    // Lookups by name still see the appended entries.
    for (const QString& name : headers) {
        // App columns are skipped because they are never entered; every other header must be
        // findable under its JSON key text.
        if (!APP_COLS.contains(name))
            QVERIFY2(cfg["displayed_fields"].contains(to_json_text(name)), qPrintable(name));
    }
}

QTEST_GUILESS_MAIN(TestRoles)
#include "test_roles.moc"
