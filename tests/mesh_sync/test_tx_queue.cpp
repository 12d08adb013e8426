// The radio's transmit queue: heartbeats and chat ahead of waiting events, a waiting heartbeat
// replaced by a newer one of its kind and station, events in their order.
#include "tx_queue.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestTxQueue : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Lines starting hb1, hb2 or chat1 go ahead of all other lines, which keep their push order
    // behind them. Among those lines push order holds too, except that a newer heartbeat of the
    // same kind and station takes the waiting one's place.
    void order_data()
    {
        QTest::addColumn<QStringList>("pushed");
        QTest::addColumn<QStringList>("popped");
        const QString e1 = u"v1|A|1|100|1|T|||0|"_s;
        const QString e2 = u"v1|A|2|100|2|T|||0|"_s;
        const QString e3 = u"v1|B|7|100|3|T|||0|"_s;
        // The station is the second field, so hb_a1 and hb_a2 are one station's beats and hb_b
        // another's.
        const QString hb_a1 = u"hb1|A|5|aaaaaaaa"_s;
        const QString hb_a2 = u"hb1|A|6|bbbbbbbb"_s;
        const QString hb_b = u"hb1|B|1|cccccccc"_s;
        const QString chat = u"chat1|A|ALL|A-1|hi"_s;
        QTest::newRow("events keep their order")
            << QStringList{e1, e2, e3} << QStringList{e1, e2, e3};
        QTest::newRow("heartbeat ahead of waiting events")
            << QStringList{e1, e2, hb_a1} << QStringList{hb_a1, e1, e2};
        // hb_a2 takes hb_a1's place at the front, so three pushes leave two lines.
        QTest::newRow("newer heartbeat replaces the waiting one")
            << QStringList{hb_a1, e1, hb_a2} << QStringList{hb_a2, e1};
        QTest::newRow("heartbeats of two stations both wait")
            << QStringList{hb_a1, hb_b, hb_a2} << QStringList{hb_a2, hb_b};
        QTest::newRow("chat ahead of events, in order with heartbeats")
            << QStringList{e1, chat, hb_b, e2} << QStringList{chat, hb_b, e1, e2};
        // These heartbeats use '~' between fields, with the station second as in hb1 lines.
        const QString fb_a1 = u"hb2~A~1~s44we8~5~AAAAAA~5~AAAAAA~"_s + QString(64, u'A');
        const QString fb_a2 = u"hb2~A~1~s44we9~6~AAAAAA~6~AAAAAA~"_s + QString(64, u'A');
        // A batch line is handled like an event: it stays behind the heartbeat and keeps its order
        // with e1.
        const QString batch = u"eb1~A~1~2~~5~T~~~"_s;
        QTest::newRow("field heartbeat ahead of waiting events and batches")
            << QStringList{e1, batch, fb_a1} << QStringList{fb_a1, e1, batch};
        QTest::newRow("newer field heartbeat replaces the waiting one")
            << QStringList{fb_a1, e1, fb_a2} << QStringList{fb_a2, e1};
        // A station sends both kinds while older stations are about: neither hides the other.
        QTest::newRow("a station's plain and field beats wait side by side")
            << QStringList{hb_a1, hb_b, fb_a2, e1} << QStringList{hb_a1, hb_b, fb_a2, e1};
        QTest::newRow("a newer plain beat replaces the plain one, the field one stays")
            << QStringList{hb_a1, fb_a1, hb_a2} << QStringList{hb_a2, fb_a1};
        QTest::newRow("a newer field beat replaces the field one, the plain one stays")
            << QStringList{fb_a1, hb_a1, fb_a2} << QStringList{fb_a2, hb_a1};
        // Each renewal keeps the first place of its kind: hb_a2 sits where hb_a1 was and fb_a2
        // where fb_a1 was.
        QTest::newRow("both kinds renewed: one of each, in their first places")
            << QStringList{hb_a1, fb_a1, e1, fb_a2, hb_a2} << QStringList{hb_a2, fb_a2, e1};
        const QString fb_b = u"hb2~B~1~s44we9~6~AAAAAA~6~AAAAAA~"_s + QString(64, u'A');
        QTest::newRow("field beats of two stations both wait")
            << QStringList{fb_a1, fb_b, fb_a2} << QStringList{fb_a2, fb_b};
        // A line of an unknown kind waits behind heartbeats like any event.
        QTest::newRow("unknown lines travel as events")
            << QStringList{u"x2|new kind"_s, hb_b} << QStringList{hb_b, u"x2|new kind"_s};
    }
    void order()
    {
        QFETCH(QStringList, pushed);
        QFETCH(QStringList, popped);
        TxQueue q;
        for (const QString& l : pushed)
            q.push(l);
        // size() counts a replaced heartbeat once, so it matches the number of popped lines.
        QCOMPARE(q.size(), popped.size());
        QStringList out;
        // pop() gives an empty optional once the queue is empty, which ends the loop.
        while (auto l = q.pop())
            out.append(*l);
        QCOMPARE(out, popped);
        QVERIFY(q.empty());
    }

    // A heartbeat already sent is not replaced: the next one waits again.
    void heartbeat_after_pop_waits_again()
    {
        // Replacement applies only to a line still waiting; once popped, the next heartbeat of the
        // station queues on its own.
        TxQueue q;
        q.push(u"hb1|A|5|aaaaaaaa"_s);
        QCOMPARE(q.pop(), u"hb1|A|5|aaaaaaaa"_s);
        q.push(u"hb1|A|6|bbbbbbbb"_s);
        QCOMPARE(q.pop(), u"hb1|A|6|bbbbbbbb"_s);
        QVERIFY(!q.pop());
    }
};

QTEST_GUILESS_MAIN(TestTxQueue)
#include "test_tx_queue.moc"
