// "Did you mean": which roster bibs are offered for a bib that is not on the roster, and in
// what order.
#include "bib_suggestions.h"
#include "record.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A roster holding only these bibs.
struct Roster {
    // Each bib gets its own Record and is keyed in by_bib by its text, so the lookup under test
    // sees exactly the given bibs.
    explicit Roster(const QStringList& bibs)
    {
        // One header list with the single column "Bib" is shared by every row.
        const auto headers = std::make_shared<const Headers>(QStringList{u"Bib"_s});
        for (const QString& bib : bibs) {
            // rows owns the records and by_bib holds only raw pointers to them, so a Roster must
            // stay alive while by_bib is searched.
            rows.push_back(std::make_unique<Record>(headers));
            by_bib.insert(bib, rows.back().get());
        }
    }
    // Owns the records that by_bib points into.
    RecordList rows;
    // The bib-to-row map handed to nearest_bibs.
    RowsByBib by_bib;
};

} // namespace

class BibSuggestionsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void nearest_bibs_data();
    void nearest_bibs();
    void max_caps_the_list();
};

// Each row gives a roster, the text typed, and the suggestions expected in their exact order.
void BibSuggestionsTest::nearest_bibs_data()
{
    QTest::addColumn<QStringList>("roster");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("expected");

    // A mixed roster for the rows that expect nothing to be offered.
    const QStringList race{u"101"_s, u"123"_s, u"132"_s, u"213"_s, u"1234"_s,
                           u"12"_s,  u"23"_s,  u"523"_s, u"900"_s};
    QTest::newRow("one digit changed")
        << QStringList{u"128"_s, u"500"_s} << u"123"_s << QStringList{u"128"_s};
    QTest::newRow("one digit added")
        << QStringList{u"1230"_s, u"500"_s} << u"123"_s << QStringList{u"1230"_s};
    QTest::newRow("one digit dropped")
        << QStringList{u"13"_s, u"500"_s} << u"123"_s << QStringList{u"13"_s};
    // Swapping the first two digits of 123 gives 213.
    QTest::newRow("two neighbours swapped")
        << QStringList{u"213"_s, u"500"_s} << u"123"_s << QStringList{u"213"_s};
    // Swapping the last two digits of 1234 gives 1243.
    QTest::newRow("swap further along")
        << QStringList{u"1243"_s} << u"1234"_s << QStringList{u"1243"_s};
    // From 124: 142 swapped, 424 and 123 changed, 24 and 12 dropped; 1244 (added) is the
    // sixth and falls past the five shown.
    QTest::newRow("several matches: swaps, changes, drops, adds, each left to right")
        << QStringList{u"24"_s, u"1244"_s, u"12"_s, u"142"_s, u"123"_s, u"424"_s} << u"124"_s
        << QStringList{u"142"_s, u"424"_s, u"123"_s, u"24"_s, u"12"_s};
    // 24 is a drop and 1244 an add, so 24 comes first even though 1244 is listed first in the
    // roster.
    QTest::newRow("adds after the rest")
        << QStringList{u"1244"_s, u"24"_s} << u"124"_s << QStringList{u"24"_s, u"1244"_s};
    // Every match is a change at the third place, so the three come out sorted by text and not in
    // roster order.
    QTest::newRow("changes at one place sorted by text")
        << QStringList{u"129"_s, u"120"_s, u"125"_s} << u"12x"_s
        << QStringList{u"120"_s, u"125"_s, u"129"_s};
    QTest::newRow("none near") << race << u"777"_s << QStringList{};
    // 321 needs 1 and 3 swapped across the middle digit, which is two slips away from 123.
    QTest::newRow("two slips away is not near")
        << QStringList{u"321"_s} << u"123"_s << QStringList{};
    QTest::newRow("typed bib on the roster: nothing offered") << race << u"123"_s << QStringList{};
    // After trimming, " 123 " is 123, which is on the roster, so nothing is offered.
    QTest::newRow("typed with spaces is trimmed first") << race << u" 123 "_s << QStringList{};
    QTest::newRow("empty field") << race << u""_s << QStringList{};
    QTest::newRow("letters in bibs")
        << QStringList{u"A12"_s, u"B-7"_s, u"a12"_s} << u"A13"_s << QStringList{u"A12"_s};
    QTest::newRow("letter case is a changed character")
        << QStringList{u"A12"_s} << u"a12"_s << QStringList{u"A12"_s};
    QTest::newRow("a dash added") << QStringList{u"B-7"_s} << u"B7"_s << QStringList{u"B-7"_s};
    // Dropping the only character of "7" leaves an empty bib. 56 is both an add and a change away,
    // so it is not offered.
    QTest::newRow("one character long: its drop is not offered")
        << QStringList{u"5"_s, u"6"_s, u"56"_s} << u"7"_s << QStringList{u"5"_s, u"6"_s};
    // Adding a 1 before either of the two characters of 12 gives 112, yet it is listed only once.
    QTest::newRow("a bib reached two ways is offered once")
        << QStringList{u"112"_s} << u"12"_s << QStringList{u"112"_s};
    // Changing é back to 2 reaches 12, so characters outside ASCII count as one character each.
    QTest::newRow("non-ASCII typed character changed back")
        << QStringList{u"12"_s} << u"1\u00e9"_s << QStringList{u"12"_s};
}

void BibSuggestionsTest::nearest_bibs()
{
    QFETCH(QStringList, roster);
    QFETCH(QString, typed);
    QFETCH(QStringList, expected);
    const Roster r(roster);
    QCOMPARE(bib_suggestions::nearest_bibs(typed, r.by_bib), expected);
}

// Bibs 100 to 109 are each one change away from 10x. A cap of 3 keeps the first three by text, the
// default cap gives 5, and a cap of 0 gives an empty list.
void BibSuggestionsTest::max_caps_the_list()
{
    QStringList bibs;
    for (int d = 0; d <= 9; ++d)
        bibs.append(u"10%1"_s.arg(d));
    const Roster r(bibs);
    QCOMPARE(bib_suggestions::nearest_bibs(u"10x"_s, r.by_bib, 3),
             (QStringList{u"100"_s, u"101"_s, u"102"_s}));
    QCOMPARE(bib_suggestions::nearest_bibs(u"10x"_s, r.by_bib).size(), 5);
    QVERIFY(bib_suggestions::nearest_bibs(u"10x"_s, r.by_bib, 0).isEmpty());
}

// Creates a QCoreApplication without a GUI and runs every private slot.
QTEST_GUILESS_MAIN(BibSuggestionsTest)
#include "test_bib_suggestions.moc"
