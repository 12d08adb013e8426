// The status bar's priority: an operator's message holds it against sync warnings for its time;
// the warning follows when the hold ends, and a warning clears only itself.
#include "status_priority.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A fixed base time; each step's time is this plus its offset, so the results never depend on the
// real clock.
constexpr qint64 T0 = 1'700'000'000'000;
const QString CONFIRM = u"Checked IN bib 103 at Brewery 08:30"_s;
const QString MISMATCH =
    u"Sync mismatch: you 1, B 0   (double-click the dot to copy your bib list)"_s;

} // namespace

// Tests StatusPriority through the values its calls return, and not through a real status bar.
class TestStatusPriority : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Steps at T0 plus their ms: "msg:<text>", "warn:<text>" (warn: alone clears), "over".
    // Each entry of `shown` is what that step put on the bar, "-" for nothing.
    void sequences_data()
    {
        QTest::addColumn<QList<qint64>>("at");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("shown");

        QTest::newRow("a warning 0.2 s after a confirmation waits")
            << QList<qint64>{0, 200} << QStringList{u"msg:"_s + CONFIRM, u"warn:"_s + MISMATCH}
            << QStringList{CONFIRM, u"-"_s};
        // Read together, these rows fix the hold at 8000 ms from the message: a warning at 7999
        // still waits, and one at exactly 8000 shows.
        QTest::newRow("repeated warnings wait out the whole hold, then show")
            << QList<qint64>{0, 200, 7999, 8000}
            << QStringList{u"msg:"_s + CONFIRM, u"warn:"_s + MISMATCH, u"warn:"_s + MISMATCH,
                           u"warn:"_s + MISMATCH}
            << QStringList{CONFIRM, u"-"_s, u"-"_s, MISMATCH};
        QTest::newRow("the hold's end shows the waiting warning")
            << QList<qint64>{0, 200, 7999, 8000}
            << QStringList{u"msg:"_s + CONFIRM, u"warn:"_s + MISMATCH, u"over"_s, u"over"_s}
            << QStringList{CONFIRM, u"-"_s, u"-"_s, MISMATCH};
        // The empty "warn:" at 3000 ends the waiting warning, so the hold's end at 8000 has
        // nothing to show.
        QTest::newRow("a warning that ended during the hold never shows")
            << QList<qint64>{0, 200, 3000, 8000}
            << QStringList{u"msg:"_s + CONFIRM, u"warn:"_s + MISMATCH, u"warn:"_s, u"over"_s}
            << QStringList{CONFIRM, u"-"_s, u"-"_s, u"-"_s};
        QTest::newRow("no message before: the warning shows at once")
            << QList<qint64>{0} << QStringList{u"warn:"_s + MISMATCH} << QStringList{MISMATCH};
        // The hold starts at the message (100), so the warning at 5000 waits and shows when the
        // hold ends at 8100.
        QTest::newRow("a message replaces a warning at once and holds again")
            << QList<qint64>{0, 100, 5000, 8100}
            << QStringList{u"warn:"_s + MISMATCH, u"msg:"_s + CONFIRM, u"warn:"_s + MISMATCH,
                           u"over"_s}
            << QStringList{MISMATCH, CONFIRM, u"-"_s, MISMATCH};
        // The message at 6000 restarts the hold, so the warning at 9000 is only 3000 ms in and
        // waits; at 14000 (6000 + 8000) it shows.
        QTest::newRow("a second message starts a new hold")
            << QList<qint64>{0, 6000, 9000, 14000}
            << QStringList{u"msg:"_s + CONFIRM, u"msg:Saved bib 5."_s, u"warn:"_s + MISMATCH,
                           u"warn:"_s + MISMATCH}
            << QStringList{CONFIRM, u"Saved bib 5."_s, u"-"_s, MISMATCH};
        // A hold_over call later than the hold's end (9000 against 8100) still releases the
        // warning.
        QTest::newRow("a warning still in force when the hold ends shows then")
            << QList<qint64>{0, 100, 9000}
            << QStringList{u"warn:"_s + MISMATCH, u"msg:"_s + CONFIRM, u"over"_s}
            << QStringList{MISMATCH, CONFIRM, MISMATCH};
        // Clearing returns an empty QString, meaning "blank the bar", which is not the same as "-"
        // (no change).
        QTest::newRow("agreement clears the warning it showed")
            << QList<qint64>{0, 1000} << QStringList{u"warn:"_s + MISMATCH, u"warn:"_s}
            << QStringList{MISMATCH, QString()};
        // At 20000 the hold has long expired, yet clearing leaves the message alone because the
        // bar shows the message and not the warning.
        QTest::newRow("agreement never clears an operator's message")
            << QList<qint64>{0, 100, 20000}
            << QStringList{u"warn:"_s + MISMATCH, u"msg:"_s + CONFIRM, u"warn:"_s}
            << QStringList{MISMATCH, CONFIRM, u"-"_s};
        // An empty message blanks the bar and holds nothing, so the warning at 200 shows at once.
        QTest::newRow("a cleared bar holds nothing")
            << QList<qint64>{0, 100, 200}
            << QStringList{u"msg:"_s + CONFIRM, u"msg:"_s, u"warn:"_s + MISMATCH}
            << QStringList{CONFIRM, QString(), MISMATCH};
    }
    void sequences()
    {
        QFETCH(QList<qint64>, at);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, shown);
        // Without this check, at.at(i) could run past the end of the offsets.
        QCOMPARE(at.size(), steps.size());
        StatusPriority p;
        QStringList got;
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const QString& step = steps.at(i);
            const qint64 now = T0 + at.at(i);
            std::optional<QString> show;
            if (step.startsWith(u"msg:")) {
                p.message(step.mid(4), now);
                // message() returns nothing, because the caller always shows the message itself,
                // so the test records the text as shown.
                show = step.mid(4);
            } else if (step.startsWith(u"warn:")) {
                show = p.warning(step.mid(5), now);
            } else {
                // Any step without a known prefix counts as "over".
                show = p.hold_over(now);
            }
            // std::nullopt means the bar is left as it is, and is recorded as "-".
            got.append(show.value_or(u"-"_s));
        }
        QCOMPARE(got, shown);
    }

    void hold_left_and_waiting()
    {
        StatusPriority p;
        QCOMPARE(p.hold_left_ms(T0), qint64(0));
        p.message(CONFIRM, T0);
        // The hold counts down from HOLD_MS; with no message, hold_left_ms is 0.
        QCOMPARE(p.hold_left_ms(T0 + 200), StatusPriority::HOLD_MS - 200);
        QVERIFY(!p.warning_waiting());
        // The warning is held back, so it returns nothing and is marked as waiting.
        QVERIFY(!p.warning(MISMATCH, T0 + 200));
        QVERIFY(p.warning_waiting());
        QCOMPARE(p.shown(), CONFIRM);
        // At exactly HOLD_MS after the message, hold_over releases the waiting warning; it also
        // clears the waiting flag and updates shown().
        QCOMPARE(p.hold_over(T0 + StatusPriority::HOLD_MS).value_or(QString()), MISMATCH);
        QVERIFY(!p.warning_waiting());
        QCOMPARE(p.shown(), MISMATCH);
    }

    // The bar shows something this object did not put there: the warning's end leaves it.
    void clear_only_when_allowed()
    {
        StatusPriority p;
        QCOMPARE(p.warning(MISMATCH, T0).value_or(QString()), MISMATCH);
        // With false, the bar no longer shows this object's text, so ending the warning must not
        // blank it.
        QVERIFY(!p.warning(QString(), T0 + 100, false));
        // The previous call already ended the warning, so a clear with the default flag has
        // nothing left to blank.
        QVERIFY(!p.warning(QString(), T0 + 200));
    }
};

// The tests need no application object or event loop.
QTEST_APPLESS_MAIN(TestStatusPriority)
#include "test_status_priority.moc"
