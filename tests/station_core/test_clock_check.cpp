// The clock check: which stations' clocks run ahead, from event stamps and chat ids, the largest
// difference kept, when a warning ends, and the texts.
#include "clock_check.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A whole second, so at / 1000 in stations_ahead loses nothing when it turns a step time into an
// event stamp in epoch seconds.
constexpr qint64 NOW = 1'700'000'000'000; // epoch ms, a whole second
constexpr qint64 SEC = 1000;
constexpr qint64 MIN = 60 * SEC;

// Steps, each at NOW plus its own "at" seconds:
//   "event:<station>:<offset s>"  an event line stamped <offset> seconds from this clock;
//   "chat:<sender>:<msgid>"       a chat line, its id as written ("{+N}" is this clock + N s).
QString expand_id(QString id, qint64 at_ms)
{
    // Only the first "{+" is expanded. For example, at NOW, "B-{+300}" becomes "B-" followed by
    // 1700000000000 + 300 × 1000, which is 1700000300000.
    const qsizetype open = id.indexOf(u"{+"_s);
    if (open < 0)
        return id;
    const qsizetype close = id.indexOf(u'}', open);
    // N is in seconds and is added to the step time in milliseconds.
    const qint64 plus = id.mid(open + 2, close - open - 2).toLongLong();
    return id.left(open) + QString::number(at_ms + plus * SEC) + id.mid(close + 1);
}

// One line fed to the check: its time in seconds after NOW, plus the encoded line.
struct Step {
    qint64 at_sec;
    QString what;
};

} // namespace

// Needed so QList<Step> can be used as a QTest data column.
Q_DECLARE_METATYPE(QList<Step>)

char* toString(const ClockCheck::Ahead& a)
{
    // Lets QCOMPARE print Ahead values when a comparison of them fails.
    return QTest::toString(u"%1 %2 ms seen %3"_s.arg(a.station).arg(a.ahead_ms).arg(a.seen_ms));
}

class TestClockCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // What the stations' lines show, judged at NOW + judged_at seconds, as the status texts.
    void stations_ahead_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<qint64>("judged_at");
        QTest::addColumn<QStringList>("texts");

        // 180 s ahead reads as 3 min.
        QTest::newRow("an event 3 min in the future: ahead")
            << QList<Step>{{0, u"event:B:180"_s}} << qint64(0)
            << QStringList{u"B's clock is about 3 min ahead"_s};
        QTest::newRow("an event 1 min in the future: nothing")
            << QList<Step>{{0, u"event:B:60"_s}} << qint64(0) << QStringList{};
        // The limit is strictly more than 120 s: B at 120 s is not reported, while C at 121 s is.
        QTest::newRow("exactly 2 min: nothing; 2 min 1 s: ahead")
            << QList<Step>{{0, u"event:B:120"_s}, {0, u"event:C:121"_s}} << qint64(0)
            << QStringList{u"C's clock is about 2 min ahead"_s};
        // A stamp one day in the past is not taken as evidence.
        QTest::newRow("an old stamp (a resend) says nothing")
            << QList<Step>{{0, u"event:B:-86400"_s}} << qint64(0) << QStringList{};
        QTest::newRow("a chat id 5 min ahead")
            << QList<Step>{{0, u"chat:Tent B:Tent B-{+300}"_s}} << qint64(0)
            << QStringList{u"Tent B's clock is about 5 min ahead"_s};
        QTest::newRow("a chat id of a station with '-' in its name")
            << QList<Step>{{0, u"chat:Aid-2:Aid-2-{+420}"_s}} << qint64(0)
            << QStringList{u"Aid-2's clock is about 7 min ahead"_s};
        // These cover digits broken by a letter, a missing dash, no digits, another sender's
        // prefix, digits too long to fit, a doubled dash, and no sender prefix at all.
        QTest::newRow("malformed chat ids say nothing")
            << QList<Step>{{0, u"chat:B:B-17000009x0000"_s},
                           {0, u"chat:B:B{+600}"_s},
                           {0, u"chat:B:B-"_s},
                           {0, u"chat:B:C-{+600}"_s},
                           {0, u"chat:B:B-99999999999999999999"_s},
                           {0, u"chat:B:B--{+600}"_s},
                           {0, u"chat:B:{+600}"_s}}
            << qint64(0) << QStringList{};
        // The values 3, 7 and 5 min are noted in turn, and the 7 min one is kept.
        QTest::newRow("the largest difference is kept")
            << QList<Step>{{0, u"event:B:180"_s}, {1, u"event:B:420"_s}, {2, u"event:B:300"_s}}
            << qint64(2) << QStringList{u"B's clock is about 7 min ahead"_s};
        // An on-time event after a warning does not clear it.
        QTest::newRow("later events that look fine do not end it (they may be resends)")
            << QList<Step>{{0, u"event:B:420"_s}, {60, u"event:B:0"_s}} << qint64(60)
            << QStringList{u"B's clock is about 7 min ahead"_s};
        // A chat id only 1 s ahead clears the earlier 7 min warning.
        QTest::newRow("a later chat id within the limit ends it: the clock was set right")
            << QList<Step>{{0, u"event:B:420"_s}, {60, u"chat:B:B-{+1}"_s}} << qint64(60)
            << QStringList{};
        // The warning is dropped once more than 600 s have passed since its last evidence. At
        // exactly 600 s it is still shown.
        QTest::newRow("ten minutes without a line showing it: ended")
            << QList<Step>{{0, u"event:B:420"_s}} << qint64(601) << QStringList{};
        QTest::newRow("exactly ten minutes: still shown")
            << QList<Step>{{0, u"event:B:420"_s}} << qint64(600)
            << QStringList{u"B's clock is about 7 min ahead"_s};
        // The 900 s entry has run out by 700 s, so the new 200 s reads as about 3 min and not 15
        // min.
        QTest::newRow("new evidence after it ran out starts afresh, not from the old largest")
            << QList<Step>{{0, u"event:B:900"_s}, {700, u"event:B:200"_s}} << qint64(700)
            << QStringList{u"B's clock is about 3 min ahead"_s};
        // 10800 s is 3 h and 172800 s is 2 days. Aid comes before Zed.
        QTest::newRow("stations in name order; hours and days read as such")
            << QList<Step>{{0, u"event:Zed:10800"_s}, {0, u"event:Aid:172800"_s}} << qint64(0)
            << QStringList{u"Aid's clock is about 2 days ahead"_s,
                           u"Zed's clock is about 3 h ahead"_s};
        // The station name must not be used as a format argument.
        QTest::newRow("a station named like a placeholder stays as it is")
            << QList<Step>{{0, u"event:%1:600"_s}} << qint64(0)
            << QStringList{u"%1's clock is about 10 min ahead"_s};
        // Neither the blank name nor the huge stamp produces an entry.
        QTest::newRow("a blank station or a stamp past year 9999 is ignored")
            << QList<Step>{{0, u"event::600"_s}, {0, u"event:B:300000000000"_s}} << qint64(0)
            << QStringList{};
    }
    // Each step is fed at NOW plus its offset. Events are stamped relative to that time in
    // seconds, and chat ids are expanded against it.
    void stations_ahead()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(qint64, judged_at);
        QFETCH(QStringList, texts);
        ClockCheck check;
        for (const Step& step : std::as_const(steps)) {
            const qint64 at = NOW + step.at_sec * SEC;
            const QStringList parts = step.what.split(u':');
            // Every step must split into exactly three parts on ':'. "event::600" gives an empty
            // middle part, which is the blank station.
            QCOMPARE(parts.size(), qsizetype(3));
            if (parts.at(0) == u"event")
                check.note_event(parts.at(1), at / 1000 + parts.at(2).toLongLong(), at);
            else
                check.note_chat_id(parts.at(1), expand_id(parts.at(2), at), at);
        }
        QCOMPARE(clock_ahead_texts(check.ahead(NOW + judged_at * SEC)), texts);
    }

    // The later, smaller event keeps ahead_ms at 400 s but moves seen_ms to its own time, so every
    // note refreshes when the entry was last seen.
    void entry_holds_largest_and_last_seen()
    {
        ClockCheck check;
        check.note_event(u"B"_s, NOW / 1000 + 400, NOW);
        check.note_event(u"B"_s, NOW / 1000 + 200, NOW + 30 * SEC);
        QCOMPARE(check.ahead(NOW + 30 * SEC),
                 (QList<ClockCheck::Ahead>{{u"B"_s, 400 * SEC, NOW + 30 * SEC}}));
    }

    // Notes MAX_STATIONS + 1 stations one millisecond apart, so S0 holds the oldest evidence.
    void memory_is_bounded()
    {
        ClockCheck check;
        for (int i = 0; i <= ClockCheck::MAX_STATIONS; ++i)
            check.note_event(u"S%1"_s.arg(i), NOW / 1000 + 600, NOW + i);
        const QList<ClockCheck::Ahead> ahead = check.ahead(NOW + ClockCheck::MAX_STATIONS);
        QCOMPARE(ahead.size(), qsizetype(ClockCheck::MAX_STATIONS));
        // The one with the oldest evidence went.
        QVERIFY(std::none_of(ahead.begin(), ahead.end(),
                             [](const ClockCheck::Ahead& a) { return a.station == u"S0"; }));
    }

    // Each row gives a sender, a message id, and the clock in milliseconds read from the id, or -1
    // when none is read.
    void chat_id_clock_data()
    {
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("msgid");
        QTest::addColumn<qint64>("ms"); // -1: none
        QTest::newRow("sender and epoch ms")
            << u"B"_s << u"B-1700000000123"_s << qint64(1700000000123);
        QTest::newRow("another sender's id") << u"B"_s << u"C-1700000000123"_s << qint64(-1);
        QTest::newRow("digits with a sign") << u"B"_s << u"B-+1700000000123"_s << qint64(-1);
        // Zero is not accepted as a clock.
        QTest::newRow("zero") << u"B"_s << u"B-0"_s << qint64(-1);
        // Thirteen digits are read, but sixteen are refused.
        QTest::newRow("sixteen digits") << u"B"_s << u"B-1700000000123000"_s << qint64(-1);
        QTest::newRow("empty sender") << QString() << u"-1700000000123"_s << qint64(-1);
        // Only ASCII digits are accepted.
        QTest::newRow("non-ASCII digits") << u"B"_s << u"B-١٧٠٠٠٠٠٠٠٠١٢٣"_s << qint64(-1);
    }
    void chat_id_clock()
    {
        QFETCH(QString, sender);
        QFETCH(QString, msgid);
        QFETCH(qint64, ms);
        const std::optional<qint64> got = chat_id_clock_ms(sender, msgid);
        // value_or(-1) maps an empty result onto the column's -1.
        QCOMPARE(got.value_or(-1), ms);
    }

    // 121 s gives 2 min and 391 s gives 7 min. Output switches to hours at 120 min and to days at
    // 48 h.
    void about_duration_data()
    {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("text");
        QTest::newRow("2 min 1 s") << 121 * SEC << u"about 2 min"_s;
        QTest::newRow("6 min 31 s rounds up") << 391 * SEC << u"about 7 min"_s;
        QTest::newRow("119 min") << 119 * MIN << u"about 119 min"_s;
        QTest::newRow("120 min") << 120 * MIN << u"about 2 h"_s;
        QTest::newRow("47 h") << 47 * 60 * MIN << u"about 47 h"_s;
        QTest::newRow("48 h") << 48 * 60 * MIN << u"about 2 days"_s;
    }
    void about_duration()
    {
        QFETCH(qint64, ms);
        QFETCH(QString, text);
        QCOMPARE(::about_duration(ms), text);
    }
};

// Runs the slots without creating any application object.
QTEST_APPLESS_MAIN(TestClockCheck)
#include "test_clock_check.moc"
