// Runner histories from journal entries: what each change changed, who stamped it and where it
// came from; duplicates a cut-short compaction leaves in both files; restatements; the cap per
// bib; the texts of a change and of a stamp's time.
#include "change_history.h"
#include "change_journal.h"

#include <QDateTime>
#include <QtTest>

#include <limits>

using namespace Qt::StringLiterals;

using Entries = std::vector<JournalEntry>;
// Tests ChangeHistory, which turns journal entries into per-bib lists of items holding the stamp,
// the stamping station, the origin and the fields that changed, plus the free functions
// describe_change and stamp_text. The data-driven cases feed entries to rebuild and compare bib
// 5's items after rendering each as one text line whose time is an offset from T0. Another case
// checks that adding entries one at a time with add yields the same items as rebuild, and another
// that both keep at most MAX_PER_BIB items per bib. The metatype declarations let Entries and
// FieldChange serve as QTest data columns.
Q_DECLARE_METATYPE(Entries)
Q_DECLARE_METATYPE(FieldChange)

namespace {

// 2024-05-01 14:03:59 local time, and a bib's values after a change.
const qint64 T0 = QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59)).toSecsSinceEpoch();

// Builds an entry with station A, local origin and row 0 unless given; the braces fill
// JournalEntry's members in the order row, bib, tent, in, out, comment, ts, station, origin.
JournalEntry e(const QString& bib, const QString& tent, const QString& in, const QString& out,
               const QString& comment, qint64 ts, const QString& station = u"A"_s,
               ChangeOrigin origin = ChangeOrigin::local, int row = 0)
{
    return {row, bib, tent, in, out, comment, ts, station, origin};
}

// Takes the entry by value and returns it marked as received over the mesh, leaving its station as
// given, so a case sets where a received change was stamped separately.
JournalEntry mesh(JournalEntry entry)
{
    entry.origin = ChangeOrigin::mesh;
    return entry;
}

QString field_name(HistoryField f)
{
    switch (f) {
    case HistoryField::tent:
        return u"tent"_s;
    case HistoryField::in:
        return u"in"_s;
    case HistoryField::out:
        return u"out"_s;
    case HistoryField::comment:
        return u"comment"_s;
    }
    return {};
}

// One item as one comparable line: "+<ts offset> <station> <origin>[ first]: field a>b, ...".
QString render(const HistoryItem& item)
{
    QStringList changes;
    for (const FieldChange& c : item.changes)
        changes.append(u"%1 %2>%3"_s.arg(field_name(c.field), c.before, c.after));
    // The stamp becomes its offset from T0, so an entry at T0 + 60 renders as "+60"; an empty
    // before or after shows as nothing beside the ">", as in "tent >Brewery" for a first value,
    // and an item with no changes ends in ": ".
    return u"+%1 %2 %3%4: %5"_s.arg(item.ts - T0)
        .arg(item.station, item.origin == ChangeOrigin::local ? u"local"_s : u"mesh"_s,
             item.first ? u" first"_s : QString(), changes.join(u", "_s));
}

QStringList render(const std::vector<HistoryItem>& items)
{
    QStringList out;
    for (const HistoryItem& item : items)
        out.append(render(item));
    return out;
}

} // namespace

// QTest runs each private slot as a test; a slot ending in _data fills the rows that its namesake
// fetches with QFETCH.
class ChangeHistoryTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void history_of_a_bib_data();
    void history_of_a_bib();
    void live_changes_match_a_rebuild();
    void cap_keeps_the_last_changes();
    void describe_change_data();
    void describe_change();
    void stamp_text_data();
    void stamp_text();
};

void ChangeHistoryTest::history_of_a_bib_data()
{
    QTest::addColumn<Entries>("entries");
    QTest::addColumn<QStringList>("items"); // of bib 5

    // Bib 5 gets tent Brewery and in 14:03 at T0, moves to Parkway a minute later and gets out
    // 14:20 at T0 + 120; bib 9 sits on row 3 at T0 + 30, between the first two.
    const JournalEntry in = e(u"5"_s, u"Brewery"_s, u"14:03"_s, {}, {}, T0);
    const JournalEntry moved = e(u"5"_s, u"Parkway"_s, u"14:03"_s, {}, {}, T0 + 60);
    const JournalEntry out = e(u"5"_s, u"Parkway"_s, u"14:03"_s, u"14:20"_s, {}, T0 + 120);
    const JournalEntry other =
        e(u"9"_s, u"Info"_s, u"13:00"_s, {}, {}, T0 + 30, u"A"_s, ChangeOrigin::local, 3);

    // A first item has empty befores and lists only the fields the entry set, so the empty out and
    // comment do not appear.
    QTest::newRow("first entry lists the values it set")
        << Entries{in} << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s};
    // Even an entry that sets nothing still yields a first item, with an empty change list.
    QTest::newRow("first entry with nothing set")
        << Entries{e(u"5"_s, {}, {}, {}, {}, T0)} << QStringList{u"+0 A local first: "_s};
    QTest::newRow("tent change") << Entries{in, moved}
                                 << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                                                u"+60 A local: tent Brewery>Parkway"_s};
    QTest::newRow("check-out, then out time cleared")
        << Entries{in, moved, out, e(u"5"_s, u"Parkway"_s, u"14:03"_s, {}, {}, T0 + 180)}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                       u"+60 A local: tent Brewery>Parkway"_s, u"+120 A local: out >14:20"_s,
                       u"+180 A local: out 14:20>"_s};
    // The history starts with the out entry, so its first item lists all three set fields, and the
    // clearing entry lists each as going to empty.
    QTest::newRow("clearing tent and times at once")
        << Entries{out, e(u"5"_s, {}, {}, {}, {}, T0 + 200)}
        << QStringList{u"+120 A local first: tent >Parkway, in >14:03, out >14:20"_s,
                       u"+200 A local: tent Parkway>, in 14:03>, out 14:20>"_s};
    QTest::newRow("comment set, changed, cleared")
        << Entries{in, e(u"5"_s, u"Brewery"_s, u"14:03"_s, {}, u"knee"_s, T0 + 10),
                   e(u"5"_s, u"Brewery"_s, u"14:03"_s, {}, u"knee, iced"_s, T0 + 20),
                   e(u"5"_s, u"Brewery"_s, u"14:03"_s, {}, {}, T0 + 30)}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                       u"+10 A local: comment >knee"_s, u"+20 A local: comment knee>knee, iced"_s,
                       u"+30 A local: comment knee, iced>"_s};
    QTest::newRow("received keeps the stamping station")
        << Entries{in, mesh(e(u"5"_s, u"Parkway"_s, u"14:03"_s, {}, {}, T0 + 60, u"Aid 2"_s))}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                       u"+60 Aid 2 mesh: tent Brewery>Parkway"_s};
    // Bib 9's entry between the two is skipped, and bib 5's move still compares with bib 5's own
    // previous values.
    QTest::newRow("other bibs do not mix in")
        << Entries{in, other, moved}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                       u"+60 A local: tent Brewery>Parkway"_s};
    // A compaction cut short: the dropped lines reached the history file, the journal still
    // holds all of them.
    QTest::newRow("duplicates from both files counted once")
        << Entries{in, moved, in, moved, other, out}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                       u"+60 A local: tent Brewery>Parkway"_s, u"+120 A local: out >14:20"_s};
    // Items follow the journal's order even when stamps run backwards: the mesh entry at T0 + 500
    // is the first item, and the later-listed entry at T0 compares against its tent Info.
    QTest::newRow("the journal's order, not the stamps' order")
        << Entries{mesh(e(u"5"_s, u"Info"_s, {}, {}, {}, T0 + 500, u"B"_s)), in}
        << QStringList{u"+500 B mesh first: tent >Info"_s,
                       u"+0 A local: tent Info>Brewery, in >14:03"_s};
    // What compaction writes: the record's last change again, as this station's, on its row.
    QTest::newRow("a restated last change is no change")
        << Entries{in, mesh(e(u"5"_s, u"Parkway"_s, u"14:03"_s, {}, {}, T0 + 60, u"B"_s)),
                   e(u"5"_s, u"Parkway"_s, u"14:03"_s, {}, {}, T0 + 60, u"B"_s, ChangeOrigin::local,
                     7)}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                       u"+60 B mesh: tent Brewery>Parkway"_s};
    // The restated texts replace the stored ones.
    QTest::newRow("a time format change is no change")
        << Entries{in, e(u"5"_s, u"Brewery"_s, u"2:03 PM"_s, {}, {}, T0),
                   e(u"5"_s, u"Brewery"_s, u"2:03 PM"_s, u"2:20 PM"_s, {}, T0 + 60)}
        << QStringList{u"+0 A local first: tent >Brewery, in >2:03 PM"_s,
                       u"+60 A local: out >2:20 PM"_s};
    // Equal stamps do not merge entries: both at T0 give two items.
    QTest::newRow("two changes within one second")
        << Entries{in, e(u"5"_s, u"Parkway"_s, u"14:03"_s, {}, {}, T0)}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s,
                       u"+0 A local: tent Brewery>Parkway"_s};
    // Unlike the restatement above, this stamp's station and time differ from the last one, so an
    // item is kept with an empty change list.
    QTest::newRow("a new stamp on the same values")
        << Entries{in, mesh(e(u"5"_s, u"Brewery"_s, u"14:03"_s, {}, {}, T0 + 9, u"C"_s))}
        << QStringList{u"+0 A local first: tent >Brewery, in >14:03"_s, u"+9 C mesh: "_s};
    QTest::newRow("nothing for the bib") << Entries{other} << QStringList{};
}

void ChangeHistoryTest::history_of_a_bib()
{
    QFETCH(Entries, entries);
    QFETCH(QStringList, items);
    ChangeHistory history;
    history.rebuild(entries);
    QCOMPARE(render(history.items(u"5"_s)), items);
    QVERIFY(history.items(QString()).empty());
}

// The session adds each change as it happens; a restart rebuilds from the files: the same items.
void ChangeHistoryTest::live_changes_match_a_rebuild()
{
    Entries written;
    ChangeHistory live;
    // Forty entries round-robin over bibs 0 to 3, ten each; in times run 14:00 to 14:39, so every
    // entry changes something; odd i are station A local, even i station B mesh, and tent is
    // Parkway when i is a multiple of 3.
    for (int i = 0; i < 40; ++i) {
        const QString bib = QString::number(i % 4);
        JournalEntry entry = e(
            bib, i % 3 ? u"Brewery"_s : u"Parkway"_s, u"14:%1"_s.arg(i, 2, 10, QChar(u'0')), {}, {},
            T0 + i, i % 2 ? u"A"_s : u"B"_s, i % 2 ? ChangeOrigin::local : ChangeOrigin::mesh);
        written.push_back(entry);
        live.add(entry);
    }
    ChangeHistory rebuilt;
    rebuilt.rebuild(written);
    for (const QString& bib : {u"0"_s, u"1"_s, u"2"_s, u"3"_s}) {
        // Ten items per bib shows that no live entry was merged or dropped before comparing with
        // the rebuild.
        QCOMPARE(live.items(bib).size(), size_t(10));
        QCOMPARE(render(rebuilt.items(bib)), render(live.items(bib)));
    }
}

void ChangeHistoryTest::cap_keeps_the_last_changes()
{
    // Entry i sets comment c<i> at T0 + i, so the first 57, c0 to c56, fall outside the cap.
    constexpr int changes = ChangeHistory::MAX_PER_BIB + 57;
    Entries entries;
    for (int i = 0; i < changes; ++i)
        entries.push_back(e(u"5"_s, u"Brewery"_s, {}, {}, u"c%1"_s.arg(i), T0 + i));
    ChangeHistory history;
    history.rebuild(entries);
    const std::vector<HistoryItem> items = history.items(u"5"_s);
    QCOMPARE(int(items.size()), ChangeHistory::MAX_PER_BIB);
    // The oldest kept change still shows what it changed from; the newest is the last one.
    const HistoryItem& oldest = items.front();
    // The oldest kept item is not marked first even though it opens the list, and its before is
    // c56, the dropped entry just ahead of it.
    QVERIFY(!oldest.first);
    QCOMPARE(oldest.ts, T0 + 57);
    QCOMPARE(render(oldest), u"+57 A local: comment c56>c57"_s);
    QCOMPARE(items.back().ts, T0 + changes - 1);

    // Live additions keep the cap too.
    history.add(e(u"5"_s, u"Parkway"_s, {}, {}, u"c"_s, T0 + changes));
    // One more live entry pushes out the item at T0 + 57, leaving T0 + 58 as the oldest.
    QCOMPARE(int(history.items(u"5"_s).size()), ChangeHistory::MAX_PER_BIB);
    QCOMPARE(history.items(u"5"_s).front().ts, T0 + 58);
}

void ChangeHistoryTest::describe_change_data()
{
    QTest::addColumn<FieldChange>("change");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* name, HistoryField f, const QString& before,
                        const QString& after, const QString& text) {
        QTest::newRow(name) << FieldChange{f, before, after} << text;
    };
    row("tent set", HistoryField::tent, {}, u"Brewery"_s, u"Tent: Brewery"_s);
    row("tent moved", HistoryField::tent, u"Brewery"_s, u"Parkway"_s,
        u"Tent: Brewery -> Parkway"_s);
    row("tent cleared", HistoryField::tent, u"Brewery"_s, {}, u"Tent cleared"_s);
    row("in set, station shows 12-hour", HistoryField::in, {}, u"14:03"_s, u"In 2:03 PM"_s);
    row("in changed", HistoryField::in, u"14:03"_s, u"14:10"_s, u"In 2:03 PM -> 2:10 PM"_s);
    row("out set", HistoryField::out, {}, u"14:20"_s, u"Out 2:20 PM"_s);
    row("out cleared", HistoryField::out, u"14:20"_s, {}, u"Out cleared"_s);
    row("a time that is no time stays as typed", HistoryField::in, {}, u"noon"_s, u"In noon"_s);
    row("comment set", HistoryField::comment, {}, u"knee"_s, u"Comment: knee"_s);
    // A changed comment shows only its new text, while tent and times show before and after.
    row("comment changed shows the new text", HistoryField::comment, u"knee"_s, u"ok now"_s,
        u"Comment: ok now"_s);
    row("comment cleared", HistoryField::comment, u"knee"_s, {}, u"Comment cleared"_s);
    // Each of \n, \r\n and \r becomes one space, so "a\nb\r\nc\rd" reads "a b c d".
    row("line breaks shown as spaces", HistoryField::comment, {}, u"a\nb\r\nc\rd"_s,
        u"Comment: a b c d"_s);
    row("markup stays text", HistoryField::tent, {}, u"<b>Aid</b>"_s, u"Tent: <b>Aid</b>"_s);
    // Seventy characters are cut to HISTORY_VALUE_CHARS of them followed by "...".
    row("a long value is cut", HistoryField::comment, {}, QString(70, u'x'),
        u"Comment: "_s + QString(HISTORY_VALUE_CHARS, u'x') + u"..."_s);
    // The value is HISTORY_VALUE_CHARS - 1 x's then two runner emoji of two UTF-16 units each; a
    // cut after HISTORY_VALUE_CHARS units would fall inside the first emoji, so the expected text
    // keeps that emoji whole, one unit over, then "...".
    row("a cut never splits a character", HistoryField::comment, {},
        QString(HISTORY_VALUE_CHARS - 1, u'x') + u"\U0001F3C3\U0001F3C3"_s,
        u"Comment: "_s + QString(HISTORY_VALUE_CHARS - 1, u'x') + u"\U0001F3C3..."_s);
}

void ChangeHistoryTest::describe_change()
{
    QFETCH(FieldChange, change);
    QFETCH(QString, text);
    // Converts HH:mm to h:mm AP, so 14:03 becomes 2:03 PM; "noon" passes through unchanged for the
    // row whose value is no time.
    const auto twelve = [](const QString& t) {
        return t == u"noon" ? t : QDateTime::fromString(t, u"HH:mm"_s).toString(u"h:mm AP"_s);
    };
    // The leading :: picks the free function over this slot of the same name.
    QCOMPARE(::describe_change(change, twelve), text);
}

void ChangeHistoryTest::stamp_text_data()
{
    QTest::addColumn<qint64>("ts");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("text");
    const QDate today(2024, 5, 1);
    const qint64 yesterday = QDateTime(today.addDays(-1), QTime(23, 58, 10)).toSecsSinceEpoch();
    QTest::newRow("today, 24-hour") << T0 << u"24"_s << u"14:03"_s;
    QTest::newRow("today, 12-hour") << T0 << u"12"_s << u"2:03 PM"_s;
    QTest::newRow("another day has its date") << yesterday << u"24"_s << u"2024-04-30 23:58"_s;
    QTest::newRow("another day, 12-hour") << yesterday << u"12"_s << u"2024-04-30 11:58 PM"_s;
    // The expected text is built with the same local-time formatting, so the row holds in any time
    // zone.
    QTest::newRow("the epoch's first second")
        << qint64(1) << u"24"_s << QDateTime::fromSecsSinceEpoch(1).toString(u"yyyy-MM-dd HH:mm"_s);
    // The largest qint64 lies beyond QDateTime's range, so the stamp is shown as the bare number.
    QTest::newRow("a number that names no date")
        << std::numeric_limits<qint64>::max() << u"24"_s
        << QString::number(std::numeric_limits<qint64>::max());
}

void ChangeHistoryTest::stamp_text()
{
    QFETCH(qint64, ts);
    QFETCH(QString, format);
    QFETCH(QString, text);
    // The reference date is the day of T0 and is passed in, so results do not depend on the day
    // the test runs.
    QCOMPARE(::stamp_text(ts, format, QDate(2024, 5, 1)), text);
}

QTEST_GUILESS_MAIN(ChangeHistoryTest)
#include "test_change_history.moc"
