// Course reach: tents reach the repeaters near them, every tent's packets can reach every
// other tent through repeaters, a few neighbouring tents hear each other directly.
#include "course_layout.h"
#include "failure.h"
#include "field_channel.h"

#include <QtTest>

#include <set>

using namespace Qt::StringLiterals;
using namespace fieldsim;

using Sets = QList<QList<int>>;

namespace {

// Links are stored as unordered pairs, so a link can appear as either (a, b) or (b, a) and both
// orders have to be checked.
bool linked(const CourseLayout& c, int a, int b)
{
    return c.links.contains({a, b}) || c.links.contains({b, a});
}

// Places a packet from `tent` can reach: tents only receive, repeaters pass it on.
std::set<int> flood_from(const CourseLayout& c, int tent)
{
    // Breadth-first spread over the layout's links. Indices below c.tents are tents and the rest
    // are repeaters. The starting tent is seeded into the relay queue so that it transmits once.
    // Later tents are only marked as reached and never queued.
    std::set<int> reached{tent};
    QList<int> relay{tent};
    while (!relay.isEmpty()) {
        const int at = relay.takeFirst();
        // Every node index is a candidate neighbour of the current relay. A node is queued only
        // the first time insert() adds it, so each repeater relays at most once and the loop ends
        // even when links form cycles.
        for (int next = 0; next < c.tents + c.repeaters; ++next)
            if (next != at && linked(c, at, next) && reached.insert(next).second && next >= c.tents)
                relay.append(next);
    }
    return reached;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and each *_data slot supplies the
// rows for the slot of the same name without the suffix.
class TestCourseLayout : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void every_tent_reaches_every_other_data();
    void every_tent_reaches_every_other();
    void tents_reach_the_repeaters_near_them_data();
    void tents_reach_the_repeaters_near_them();
    void applies_to_a_channel();
    void distances_along_the_course_data();
    void distances_along_the_course();
    void power_falls_with_distance();
};

// The "direct" column counts links whose two ends are both tents. With 3 tents and no repeater
// every pair is direct: 0-1, 0-2 and 1-2 make 3. The loop rows expect one more direct pair than
// the same course laid as a line, for example 4 against 3 for 8 tents.
void TestCourseLayout::every_tent_reaches_every_other_data()
{
    QTest::addColumn<int>("tents");
    QTest::addColumn<int>("repeaters");
    QTest::addColumn<bool>("ring");
    QTest::addColumn<int>("direct"); // tent pairs in reach of each other

    QTest::newRow("2 tents, 1 repeater") << 2 << 1 << false << 1;
    QTest::newRow("4 tents, 1 repeater") << 4 << 1 << false << 1;
    QTest::newRow("8 tents, 3 repeaters") << 8 << 3 << false << 3;
    QTest::newRow("8 tents, 3 repeaters, loop") << 8 << 3 << true << 4;
    QTest::newRow("12 tents, 5 repeaters, loop") << 12 << 5 << true << 5;
    QTest::newRow("20 tents, 6 repeaters") << 20 << 6 << false << 7;
    QTest::newRow("3 tents, no repeater: one site") << 3 << 0 << false << 3;
}

void TestCourseLayout::every_tent_reaches_every_other()
{
    QFETCH(int, tents);
    QFETCH(int, repeaters);
    QFETCH(bool, ring);
    QFETCH(int, direct);
    const CourseLayout c = course_layout(tents, repeaters, ring);
    // For each tent, every other tent must be reachable by the flood, and the tent must have at
    // least one repeater among its own links.
    for (int t = 0; t < tents; ++t) {
        const std::set<int> reached = flood_from(c, t);
        for (int other = 0; other < tents; ++other)
            QVERIFY2(reached.contains(other), qPrintable(u"%1 to %2"_s.arg(t).arg(other)));
        // This is skipped with no repeaters, since repeater_index then has nothing to return and
        // the tents reach each other only directly.
        if (repeaters > 0) {
            bool near_repeater = false;
            for (int j = 0; j < repeaters; ++j)
                near_repeater = near_repeater || linked(c, t, c.repeater_index(j));
            QVERIFY(near_repeater);
        }
    }
    // Only tent-to-tent links are counted here. Tent-repeater and repeater-repeater links are
    // ignored.
    int pairs = 0;
    for (const auto& [a, b] : c.links)
        pairs += (a < tents && b < tents) ? 1 : 0;
    QCOMPARE(pairs, direct);
    // No pair twice, nothing linked to itself.
    std::set<std::pair<int, int>> unique;
    // Each pair is normalised to (min, max), so (3, 5) and (5, 3) collide in the set and a link
    // listed in both orders fails the test.
    for (const auto& [a, b] : c.links) {
        QVERIFY(a != b);
        QVERIFY(unique.insert({std::min(a, b), std::max(a, b)}).second);
    }
}

// On the 8-tent line, tents sit at 3, 9, …, 45 and repeaters at 8, 24 and 40. Tent 2 at 15 is 7
// from repeater 0 and 9 from repeater 1, and it appears in both of their sets.
void TestCourseLayout::tents_reach_the_repeaters_near_them_data()
{
    QTest::addColumn<int>("tents");
    QTest::addColumn<int>("repeaters");
    QTest::addColumn<bool>("ring");
    QTest::addColumn<Sets>("reached"); // the tents each repeater reaches

    QTest::newRow("8 and 3: tents between two repeaters reach both")
        << 8 << 3 << false << Sets{{0, 1, 2}, {2, 3, 4, 5}, {5, 6, 7}};
    QTest::newRow("8 and 3 on a loop: the last tent reaches the first repeater")
        << 8 << 3 << true << Sets{{0, 1, 2, 7}, {2, 3, 4, 5}, {0, 5, 6, 7}};
    QTest::newRow("4 and 2") << 4 << 2 << false << Sets{{0, 1, 2}, {1, 2, 3}};
}

void TestCourseLayout::tents_reach_the_repeaters_near_them()
{
    QFETCH(int, tents);
    QFETCH(int, repeaters);
    QFETCH(bool, ring);
    QFETCH(Sets, reached);
    const CourseLayout c = course_layout(tents, repeaters, ring);
    // Tents are collected in index order and compared as lists, so each expected set has to be
    // written in ascending order.
    for (int j = 0; j < repeaters; ++j) {
        QList<int> got;
        for (int t = 0; t < tents; ++t)
            if (linked(c, t, c.repeater_index(j)))
                got.append(t);
        QCOMPARE(got, reached[j]);
    }
    // Consecutive repeaters must be linked to each other, even where no tent lies in reach of
    // both.
    for (int j = 0; j + 1 < repeaters; ++j)
        QVERIFY(linked(c, c.repeater_index(j), c.repeater_index(j + 1)));
}

void TestCourseLayout::applies_to_a_channel()
{
    EventQueue events;
    FieldChannel channel(events);
    const CourseLayout c = course_layout(3, 1);
    // nodes[i] is the channel id of layout index i. The repeater gets id 0, then T2, T1 and T0 get
    // ids 1, 2 and 3. After the prepends, nodes is [3, 2, 1, 0], so layout tent 0 maps to channel
    // id 3.
    QList<int> nodes;
    // Radios added in another order than the layout's: the map decides.
    nodes.append(channel.add_repeater(u"R"_s));
    nodes.prepend(channel.add_tent(u"T2"_s));
    nodes.prepend(channel.add_tent(u"T1"_s));
    nodes.prepend(channel.add_tent(u"T0"_s));
    apply_course(channel, c, nodes);
    for (const auto& [a, b] : c.links) {
        QVERIFY(channel.hears(nodes[a], nodes[b]));
        QVERIFY(channel.hears(nodes[b], nodes[a]));
    }
    QVERIFY(!channel.hears(nodes[1], nodes[2])); // 1 and 2 are not direct neighbours
    // nodes.mid(1) gives three ids for a layout of four nodes, and apply_course refuses the
    // mismatch. A layout with zero tents is refused as well.
    QVERIFY_THROWS_EXCEPTION(Failure, apply_course(channel, c, nodes.mid(1)));
    QVERIFY_THROWS_EXCEPTION(Failure, course_layout(0, 1));
}

// Positions follow the existing comment: tent i is at 3 + 6i and repeater j is at 8 + 16j. Index 8
// is repeater 0. Tents 0 and 7 are 45 − 3 = 42 apart on the line, while on the ring the short way
// round is 48 − 42 = 6.
void TestCourseLayout::distances_along_the_course_data()
{
    QTest::addColumn<int>("tents");
    QTest::addColumn<int>("repeaters");
    QTest::addColumn<bool>("ring");
    QTest::addColumn<int>("a");
    QTest::addColumn<int>("b");
    QTest::addColumn<int>("distance");

    // 8 tents, 3 repeaters: tents at 3, 9, ..., 45; repeaters at 8, 24, 40; length 48.
    QTest::newRow("neighbouring tents") << 8 << 3 << false << 0 << 1 << 6;
    QTest::newRow("a tent and the repeater beside it") << 8 << 3 << false << 1 << 8 << 1;
    QTest::newRow("both ends of a line") << 8 << 3 << false << 0 << 7 << 42;
    QTest::newRow("both ends of a ring: the short way") << 8 << 3 << true << 0 << 7 << 6;
    QTest::newRow("neighbouring repeaters") << 8 << 3 << false << 8 << 9 << 16;
    QTest::newRow("one site: every tent as near") << 4 << 0 << false << 0 << 3 << 1;
}

void TestCourseLayout::distances_along_the_course()
{
    QFETCH(int, tents);
    QFETCH(int, repeaters);
    QFETCH(bool, ring);
    QFETCH(int, a);
    QFETCH(int, b);
    QFETCH(int, distance);
    const CourseLayout c = course_layout(tents, repeaters, ring);
    // Positions hold every tent and then every repeater, so an index of tents + repeaters is one
    // past the end and distance() throws.
    QCOMPARE(c.positions.size(), tents + repeaters);
    // Distance is checked in both directions because the rows give only one order.
    QCOMPARE(c.distance(a, b), distance);
    QCOMPARE(c.distance(b, a), distance);
    QVERIFY_THROWS_EXCEPTION(Failure, c.distance(0, tents + repeaters));
}

void TestCourseLayout::power_falls_with_distance()
{
    EventQueue events;
    FieldChannel channel(events);
    const CourseLayout c = course_layout(8, 3);
    QList<int> nodes;
    for (int t = 0; t < 8; ++t)
        nodes.append(channel.add_tent(u"T%1"_s.arg(t)));
    for (int r = 0; r < 3; ++r)
        nodes.append(channel.add_repeater(u"R%1"_s.arg(r)));
    // With an exponent of 3, the power in dB between two nodes works out to −10·3·log10(distance).
    // Tent 2 at 15 and repeater 0 at 8 are 7 apart, giving −30·log10(7). Repeater 1 at 24 is 9
    // away, so the gap between the two is 30·log10(9/7).
    apply_course(channel, c, nodes, 3.0);
    // Tent 2 (at 15) hears repeater 0 (at 8) and repeater 1 (at 24): 30 log10(9/7) dB apart.
    QCOMPARE(channel.power(2, 8), -30 * std::log10(7.0));
    QCOMPARE(channel.power(8, 2), channel.power(2, 8));
    // The difference of two computed logarithms is compared with a fuzzy tolerance rather than for
    // exact equality.
    QVERIFY(qFuzzyCompare(channel.power(2, 8) - channel.power(2, 9), 30 * std::log10(9.0 / 7.0)));
    // Tent 1 at 9 is one unit from repeater 0 at 8, and log10(1) = 0.
    QCOMPARE(channel.power(1, 8), 0.0); // one unit away
    // Without an exponent the powers stay level.
    FieldChannel level(events);
    // Nodes are added in layout order here, so the ids in nodes from the first channel are also
    // valid ids on this one.
    for (int n = 0; n < 11; ++n)
        n < 8 ? level.add_tent(u"T%1"_s.arg(n)) : level.add_repeater(u"R%1"_s.arg(n));
    apply_course(level, c, nodes);
    QCOMPARE(level.power(2, 8), 0.0);
}

// The tests run without constructing an application object, because all timing comes from the
// event queue rather than a Qt event loop.
QTEST_APPLESS_MAIN(TestCourseLayout)
#include "test_course_layout.moc"
