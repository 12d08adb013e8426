// Convergence: nodes on a link that drops, repeats and reorders lines end up equal.
#include "capture_transport.h"
#include "event_line.h"
#include "fake_link.h"

#include <QRandomGenerator>
#include <QTest>

#include <map>

namespace {

constexpr qint64 kBase = 1'700'000'000;

QStringList bib_list(int n)
{
    QStringList bibs;
    for (int i = 1; i <= n; ++i)
        bibs << QString::number(100 + i);
    bibs << QStringLiteral("A7") << QString::fromUcs4(U"\U0001F3C3");
    return bibs;
}

QString hhmm(QRandomGenerator& rng)
{
    return QStringLiteral("%1:%2")
        .arg(rng.bounded(6, 20), 2, 10, QLatin1Char('0'))
        .arg(rng.bounded(60), 2, 10, QLatin1Char('0'));
}

} // namespace

class TestConvergence : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void converges_data()
    {
        QTest::addColumn<double>("drop");
        QTest::addColumn<double>("repeat");
        QTest::addColumn<bool>("reorder");
        QTest::addColumn<int>("skew"); // largest clock offset of a station, in steps
        QTest::addColumn<quint32>("seed");

        struct Link {
            const char* name;
            double drop;
            double repeat;
            bool reorder;
            int skew;
        };
        const Link links[] = {
            {"clean link", 0, 0, false, 0},          {"reordered", 0, 0, true, 0},
            {"repeated", 0, 0.5, false, 0},          {"dropped", 0.3, 0, false, 0},
            {"skewed clocks", 0, 0, true, 40},       {"all faults", 0.3, 0.3, true, 40},
            {"most lines lost", 0.8, 0.2, true, 40},
        };
        for (const Link& link : links) {
            for (quint32 seed : {1u, 2u, 3u, 4u}) {
                QTest::addRow("%s, seed %u", link.name, seed)
                    << link.drop << link.repeat << link.reorder << link.skew << seed;
            }
        }
    }
    void converges()
    {
        QFETCH(double, drop);
        QFETCH(double, repeat);
        QFETCH(bool, reorder);
        QFETCH(int, skew);
        QFETCH(quint32, seed);

        const QStringList names{QStringLiteral("Finish"), QStringLiteral("Brewery"),
                                QStringLiteral("aid 3"), QString::fromUcs4(U"\U0001F600 top"),
                                QString(QChar(0xFFFD))};
        const qint64 n = names.size();
        SimMesh mesh(names, bib_list(12), seed);
        mesh.link.faults = {drop, repeat, reorder};
        QRandomGenerator rng(seed * 7919u);
        std::vector<qint64> offset;
        for (qint64 i = 0; i < n; ++i)
            offset.push_back(skew ? rng.bounded(-skew, skew + 1) : 0);

        // The change with the highest time per bib is the one every station must end with.
        std::map<QString, std::pair<qint64, QStringList>> latest;
        for (int step = 0; step < 300; ++step) {
            const int who = rng.bounded(int(n));
            const QString bib = mesh.bibs.at(rng.bounded(int(mesh.bibs.size())));
            SimStation& st = *mesh.stations[size_t(who)];
            // Times never repeat between changes: step and station make each one distinct.
            const qint64 ts = kBase + (step + offset[size_t(who)]) * n + who;
            st.clock.set(QDateTime::fromSecsSinceEpoch(ts));
            const QStringList values{QStringLiteral("T%1-%2").arg(who).arg(step), hhmm(rng),
                                     rng.bounded(2) ? hhmm(rng) : QString(),
                                     rng.bounded(3) ? QStringLiteral("note %1").arg(step)
                                                    : QString()};
            QVERIFY(st.node.local_change(bib, values[0], values[1], values[2], values[3]));
            auto& best = latest[bib];
            if (ts > best.first)
                best = {ts, values};
            if (rng.bounded(4) == 0)
                mesh.link.pump();
        }
        mesh.link.pump();
        // Without loss or skew nothing is missing, so no healing is needed.
        if (drop == 0 && skew == 0)
            QVERIFY2(mesh.first_difference().isEmpty(), qPrintable(mesh.first_difference()));

        mesh.heal();
        QVERIFY2(mesh.first_difference().isEmpty(), qPrintable(mesh.first_difference()));
        for (const auto& [bib, best] : latest)
            QCOMPARE(synced_values(mesh.stations.front()->roster.at(bib)), best.second);
    }

    void healing_by_resend_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("heals");
        // A limit of the line format: recorded as an expected failure, which a fix turns into
        // an unexpected pass.
        QTest::newRow("same-second changes at two stations, one line lost")
            << QStringLiteral("same second") << false;
        QTest::newRow("check-in cleared, the clearing line lost")
            << QStringLiteral("cleared") << true;
    }
    void healing_by_resend()
    {
        QFETCH(QString, scenario);
        QFETCH(bool, heals);
        const QString bib = QStringLiteral("1");
        const QDateTime start = QDateTime::fromSecsSinceEpoch(kBase);
        CaptureTransport ta, tb, te;
        SimStation a(QStringLiteral("A"), {bib}, ta, start);
        SimStation b(QStringLiteral("B"), {bib}, tb, start);
        SimStation e(QStringLiteral("E"), {bib}, te, start);
        const auto deliver = [](CaptureTransport& from, std::initializer_list<SimStation*> to) {
            for (const QString& line : from.sent)
                for (SimStation* st : to)
                    st->node.on_text(line);
            from.sent.clear();
        };

        if (scenario == QStringLiteral("same second")) {
            // A resend carries the resending station as tie-break, so E's resend of A's value
            // beats B's value at A and B, while E takes B's.
            QVERIFY(a.node.local_change(bib, QStringLiteral("x"), QStringLiteral("08:00"), {}));
            QVERIFY(b.node.local_change(bib, QStringLiteral("y"), QStringLiteral("08:00"), {}));
            deliver(ta, {&b, &e});
            deliver(tb, {&a}); // E misses B's line
        } else {
            // The clearing station resends its stamped, now blank record.
            QVERIFY(a.node.local_change(bib, QStringLiteral("x"), QStringLiteral("08:00"), {}));
            deliver(ta, {&b, &e});
            a.clock.advance_seconds(60);
            QVERIFY(a.node.local_change(bib, QString(), QString(), QString()));
            deliver(ta, {&e}); // B misses the clearing
        }
        for (int round = 0; round < 2; ++round) {
            for (SimStation* st : {&a, &b, &e})
                st->node.resend_all(0);
            deliver(ta, {&b, &e});
            deliver(tb, {&a, &e});
            deliver(te, {&a, &b});
        }
        const QString difference = synced_difference(a, b, {bib}) + synced_difference(a, e, {bib});
        if (!heals)
            QEXPECT_FAIL("", "healing by resend does not repair this case", Continue);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
};

QTEST_APPLESS_MAIN(TestConvergence)
#include "test_convergence.moc"
