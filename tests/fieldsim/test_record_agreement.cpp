// Agreement between tents: which runners some tents disagree on, which pairs of tents differ,
// the values digest, after a sequence of record changes, and whether a stamp would be news to
// some tent.
#include "failure.h"
#include "record.h"
#include "record_agreement.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using namespace fieldsim;

namespace {

// One set() call: a tent, a bib, and the values that tent now holds for that bib.
struct Change {
    int tent;
    QString bib;
    RecordAgreement::Values values;
};

// Blank values stand for a runner a tent knows nothing of, and setting them undoes earlier values.
const RecordAgreement::Values BLANK{};
const RecordAgreement::Values IN_A{u"Aid01"_s, u"07:10"_s, QString(), QString()};
const RecordAgreement::Values OUT_A{u"Aid01"_s, u"07:10"_s, u"07:14"_s, QString()};
// Differs from OUT_A only in the fourth field, the comment.
const RecordAgreement::Values OUT_A_NOTE{u"Aid01"_s, u"07:10"_s, u"07:14"_s, u"blister"_s};
const RecordAgreement::Values IN_B{u"Aid02"_s, u"07:31"_s, QString(), QString()};

} // namespace

// Lets a list of changes travel as a test data column.
Q_DECLARE_METATYPE(QList<Change>)

class TestRecordAgreement : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void changes_data();
    void changes();
    void the_digest_follows_the_values();
    void stamp_news_data();
    void stamp_news();
    void rejects_unknown_tents();
};

void TestRecordAgreement::changes_data()
{
    QTest::addColumn<QList<Change>>("changes");
    // First the runners on which the three tents don't all agree, then the runners differing
    // between each pair of tents.
    QTest::addColumn<int>("disagreeing");
    QTest::addColumn<int>("differ01");
    QTest::addColumn<int>("differ02");
    QTest::addColumn<int>("differ12");

    QTest::newRow("blank tents agree") << QList<Change>{} << 0 << 0 << 0 << 0;
    QTest::newRow("one tent checks a runner in")
        << QList<Change>{{0, u"1"_s, IN_A}} << 1 << 1 << 1 << 0;
    QTest::newRow("every tent takes the check-in")
        << QList<Change>{{0, u"1"_s, IN_A}, {1, u"1"_s, IN_A}, {2, u"1"_s, IN_A}} << 0 << 0 << 0
        << 0;
    // Tent 2 still holds only the check-in: one runner disagrees, tent 2 differs from both others,
    // and tents 0 and 1 agree.
    QTest::newRow("a check-out missed by one tent") << QList<Change>{{0, u"1"_s, IN_A},
                                                                     {1, u"1"_s, IN_A},
                                                                     {2, u"1"_s, IN_A},
                                                                     {0, u"1"_s, OUT_A},
                                                                     {1, u"1"_s, OUT_A}}
                                                    << 1 << 0 << 1 << 1;
    QTest::newRow("only the comment differs")
        << QList<Change>{{0, u"1"_s, OUT_A_NOTE}, {1, u"1"_s, OUT_A}, {2, u"1"_s, OUT_A}} << 1 << 1
        << 1 << 0;
    // Tent 0 lacks runner 2 and tent 2 lacks runner 1. Those two tents differ on both runners, and
    // each other pair on one.
    QTest::newRow("two runners, each missed by another tent")
        << QList<Change>{{0, u"1"_s, IN_A}, {1, u"1"_s, IN_A}, {1, u"2"_s, IN_B}, {2, u"2"_s, IN_B}}
        << 2 << 1 << 2 << 1;
    // Setting blank values counts the same as never setting any.
    QTest::newRow("a check-in undone everywhere agrees again") << QList<Change>{{0, u"1"_s, IN_A},
                                                                                {1, u"1"_s, IN_A},
                                                                                {0, u"1"_s, BLANK},
                                                                                {1, u"1"_s, BLANK}}
                                                               << 0 << 0 << 0 << 0;
    // set() drops a bib off the roster without a Failure, though values() throws for one.
    QTest::newRow("a bib not on the roster changes nothing")
        << QList<Change>{{0, u"77"_s, IN_A}} << 0 << 0 << 0 << 0;
    // Repeating IN_A on tent 0 changes nothing, and tent 2 is left as the only tent without it.
    QTest::newRow("the same values again change nothing")
        << QList<Change>{{0, u"1"_s, IN_A}, {0, u"1"_s, IN_A}, {1, u"1"_s, IN_A}} << 1 << 0 << 1
        << 1;
}

void TestRecordAgreement::changes()
{
    QFETCH(QList<Change>, changes);
    QFETCH(int, disagreeing);
    QFETCH(int, differ01);
    QFETCH(int, differ02);
    QFETCH(int, differ12);
    // Three tents and a roster of three bibs; bib 3 is never set.
    RecordAgreement a(3, {u"1"_s, u"2"_s, u"3"_s});
    for (const Change& c : changes)
        a.set(c.tent, c.bib, c.values);
    QCOMPARE(a.disagreeing(), disagreeing);
    QCOMPARE(a.differing(0, 1), differ01);
    // The count is the same in either tent order.
    QCOMPARE(a.differing(1, 0), differ01);
    QCOMPARE(a.differing(0, 2), differ02);
    QCOMPARE(a.differing(1, 2), differ12);
    // In every row here, a zero count and equal digests go together.
    QCOMPARE(a.differing(0, 1) == 0, a.digest(0) == a.digest(1));
    QCOMPARE(a.differing(1, 2) == 0, a.digest(1) == a.digest(2));
}

void TestRecordAgreement::the_digest_follows_the_values()
{
    RecordAgreement a(2, {u"1"_s, u"2"_s});
    const quint64 blank = a.digest(0);
    a.set(0, u"1"_s, IN_A);
    const quint64 checked_in = a.digest(0);
    QVERIFY(checked_in != blank);
    a.set(0, u"1"_s, OUT_A);
    QVERIFY(a.digest(0) != checked_in);
    // The same values on another runner are other values.
    a.set(1, u"2"_s, OUT_A);
    QVERIFY(a.digest(1) != a.digest(0));
    a.set(0, u"1"_s, BLANK);
    // Blanking runner 1 returns tent 0 to its blank digest, so the digest follows current values,
    // not history.
    QCOMPARE(a.digest(0), blank);
    // values() hands back what was last set for that tent and bib.
    QCOMPARE(a.values(1, u"2"_s), OUT_A);
}

void TestRecordAgreement::stamp_news_data()
{
    QTest::addColumn<QStringList>("held"); // per tent "<ts>/<station>", "" for never stamped
    QTest::addColumn<QString>("bib");
    QTest::addColumn<qint64>("ts");
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("news");

    QTest::newRow("no tent holds a stamp yet")
        << QStringList{u""_s, u""_s, u""_s} << u"1"_s << qint64(100) << u"A"_s << true;
    QTest::newRow("every tent holds this stamp") << QStringList{u"100/A"_s, u"100/A"_s, u"100/A"_s}
                                                 << u"1"_s << qint64(100) << u"A"_s << false;
    // Tent 1 holds 90/B, older than 100, so the stamp is news to it.
    QTest::newRow("one tent holds an older one") << QStringList{u"100/A"_s, u"90/B"_s, u"100/A"_s}
                                                 << u"1"_s << qint64(100) << u"A"_s << true;
    // A newer stamp at tent 1 covers this one, and the others already hold it, so no tent needs
    // it.
    QTest::newRow("one tent holds a newer one, the others this one")
        << QStringList{u"100/A"_s, u"110/B"_s, u"100/A"_s} << u"1"_s << qint64(100) << u"A"_s
        << false;
    // The same time from another station counts as a different stamp.
    QTest::newRow("the same time from another station")
        << QStringList{u"100/A"_s, u"100/B"_s, u"100/A"_s} << u"1"_s << qint64(100) << u"A"_s
        << true;
    QTest::newRow("a bib not on the roster")
        << QStringList{u""_s, u""_s, u""_s} << u"77"_s << qint64(100) << u"A"_s << false;
}

void TestRecordAgreement::stamp_news()
{
    QFETCH(QStringList, held);
    QFETCH(QString, bib);
    QFETCH(qint64, ts);
    QFETCH(QString, station);
    QFETCH(bool, news);
    // Three tents and a roster of 1 and 2; each held stamp goes on bib 1, whatever bib the row
    // asks about.
    RecordAgreement a(3, {u"1"_s, u"2"_s});
    const auto headers = std::make_shared<const Headers>(QStringList{u"Bib"_s, u"Tent"_s});
    for (int tent = 0; tent < 3; ++tent) {
        const QString& h = held.at(tent);
        if (h.isEmpty())
            continue;
        Record r(headers);
        r.set(u"Bib"_s, u"1"_s);
        // The Tent column takes the station name, so records stamped by different stations also
        // hold different values.
        r.set(u"Tent"_s, h.section(u'/', 1));
        // The stamp time and station are written straight into the record's own fields.
        r._ts = h.section(u'/', 0, 0).toLongLong();
        r._ts_station = h.section(u'/', 1);
        // This set() takes a whole record, so its stamp travels with its values.
        a.set(tent, u"1"_s, r);
    }
    QCOMPARE(a.stamp_missing(bib, ts, station), news);
    // Values given without a record count as unstamped: the stamp is news to that tent again.
    a.set(0, u"1"_s, IN_A);
    // Rows about bib 1 must now find the stamp news; the row about bib 77 passes on the second
    // condition.
    QVERIFY(a.stamp_missing(u"1"_s, ts, station) || bib != u"1"_s);
}

void TestRecordAgreement::rejects_unknown_tents()
{
    // A tracker with no tents is refused.
    QVERIFY_THROWS_EXCEPTION(Failure, RecordAgreement(0, {u"1"_s}));
    RecordAgreement a(2, {u"1"_s});
    // Tents count from 0, so 2 is past the end for two tents. A negative tent, a tent past the end
    // and a bib off the roster each throw.
    QVERIFY_THROWS_EXCEPTION(Failure, a.set(2, u"1"_s, IN_A));
    QVERIFY_THROWS_EXCEPTION(Failure, a.differing(0, -1));
    QVERIFY_THROWS_EXCEPTION(Failure, a.digest(5));
    QVERIFY_THROWS_EXCEPTION(Failure, a.values(0, u"9"_s));
}

QTEST_APPLESS_MAIN(TestRecordAgreement)
#include "test_record_agreement.moc"
