// Convergence: nodes on a link that drops, repeats and reorders lines end up equal.
#include "capture_transport.h"
#include "change_journal.h"
#include "event_line.h"
#include "failure.h"
#include "fake_link.h"
#include "field_lines.h"
#include "processed_bibs.h"
#include "record_digest.h"
#include "wire_line.h"

#include <QRandomGenerator>
#include <QTest>

#include <map>
#include <memory>

namespace {

using namespace Qt::StringLiterals;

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

// One station of the field harness. Its events wait until it flushes them; it speaks the field
// lines only while every station it has heard advertised them (a field heartbeat), otherwise
// the "|" lines. A restart drops the node, what was waiting and what it had heard, and gives
// the records back their values and stamps from the station's journal.
class FieldStation {
public:
    FieldStation(QString name_, const QStringList& bibs_, Transport& endpoint_, bool field_)
        : name(std::move(name_)), field(field_), bibs(bibs_), endpoint(endpoint_),
          roster(std::make_unique<SimRoster>(bibs)), clock(QDateTime::fromSecsSinceEpoch(kBase))
    {
        endpoint.on_receive = [this](const QString& line) {
            if (up)
                receive(line);
        };
        start();
    }

    bool speaks_field() const
    {
        if (!field)
            return false;
        for (const auto& [station, advertised] : heard)
            if (!advertised)
                return false;
        return true;
    }

    void change(const QString& bib, const QStringList& values)
    {
        if (!node->local_change(bib, values[0], values[1], values[2], values[3]))
            throw Failure(u"no bib "_s + bib);
    }

    void flush()
    {
        while (!waiting.empty()) {
            qsizetype sent = 1;
            if (speaks_field())
                sent = node->send_batch(waiting);
            else
                node->send_event_line(waiting.front());
            waiting.erase(waiting.begin(), waiting.begin() + sent);
            ++event_lines;
        }
    }

    void beat()
    {
        if (field) {
            ProcessedBibs processed;
            processed.rebuild(roster->by_bib);
            node->send_field_beat(processed.count(), processed.checksum(),
                                  station_digest(roster->by_bib));
        }
        if (!speaks_field())
            node->send_heartbeat();
    }

    void resend_all()
    {
        flush();
        if (field) {
            node->resend_all(0, speaks_field() ? LineSet::field : LineSet::classic);
            flush();
        } else {
            event_lines += node->resend_all(0);
        }
    }

    void restart()
    {
        node.reset();
        waiting.clear();
        heard.clear();
        roster = std::make_unique<SimRoster>(bibs);
        replay_journal(journal, roster->records, roster->by_bib, 0);
        start();
    }

    const QString name;
    const bool field;
    const QStringList bibs;
    Transport& endpoint;
    std::unique_ptr<SimRoster> roster;
    ManualClock clock;
    std::unique_ptr<MeshNode> node;
    std::vector<MeshEvent> waiting;
    std::vector<JournalEntry> journal;
    std::map<QString, bool> heard; // station -> advertised the field lines
    bool up = true;                // a station that is down hears nothing
    int events = 0;                // events numbered (field stations)
    int event_lines = 0;           // lines that carried them
    int dropped_field_lines = 0;   // field lines a station without them received

private:
    void start()
    {
        node = std::make_unique<MeshNode>(
            name, roster->by_bib, [this](const QString& line) { endpoint.send(line); },
            [this](const QString& bib, ChangeOrigin origin) { note_change(bib, origin); }, true,
            [this](const Heartbeat& hb) { heard.try_emplace(hb.station, false); }, clock);
        // As the window does: numbers above those of the node before, as long as it issued
        // fewer events than seconds passed.
        node->seq = clock.epoch_seconds();
        node->field_lines = field;
        if (field) {
            node->on_field_beat = [this](const FieldBeat& beat) {
                heard[beat.station] = beat.capability >= FIELD_CAPABILITY;
            };
            node->event_sink = [this](const MeshEvent& e) {
                waiting.push_back(e);
                ++events;
            };
        }
    }

    void receive(const QString& line)
    {
        const WireLine wire = classify_line(line, field ? LineSet::field : LineSet::classic);
        if (const auto* e = std::get_if<MeshEvent>(&wire); e && e->station != name)
            heard.try_emplace(e->station, false);
        if (!field && std::holds_alternative<UnknownLine>(wire) &&
            (line.startsWith(BATCH_TAG) || line.startsWith(FIELD_BEAT_TAG)))
            ++dropped_field_lines;
        node->receive(wire);
    }

    void note_change(const QString& bib, ChangeOrigin origin)
    {
        const Record* r = roster->by_bib.find(bib);
        for (size_t row = 0; row < roster->records.size(); ++row)
            if (roster->records[row].get() == r)
                journal.push_back(journal_entry_for(int(row), bib, *r, origin));
    }
};

// The four synced columns and the stamp of every bib at a station.
QString state_of(const FieldStation& st, const QString& bib)
{
    const Record& r = st.roster->at(bib);
    return synced_values(r).join(u'/') + u" @"_s + QString::number(r._ts) + u' ' + r._ts_station;
}

// The restarted station's Resend All, alone on the link: where another station held a newer
// stamp, its values stay.
void resend_all_after_restart(FakeLink& link,
                              const std::vector<std::unique_ptr<FieldStation>>& stations,
                              FieldStation& down)
{
    link.pump();
    std::vector<std::pair<Record*, QStringList>> newer_elsewhere;
    for (const auto& st : stations) {
        for (const QString& bib : down.bibs) {
            Record& theirs = st->roster->at(bib);
            const Record& mine = down.roster->at(bib);
            if (theirs._ts > mine._ts ||
                (theirs._ts == mine._ts &&
                 code_point_compare(theirs._ts_station, mine._ts_station) > 0))
                newer_elsewhere.emplace_back(&theirs, synced_values(theirs));
        }
    }
    down.resend_all();
    link.pump();
    for (const auto& [record, values] : newer_elsewhere)
        QCOMPARE(synced_values(*record), values);
    // Changes were made while it was down, so the check above had something to hold.
    QVERIFY(!newer_elsewhere.empty());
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

    // Stations that batch their events and resend with stamp stations; some runs restart a
    // station mid-run (its stamps come back from its journal) or hold one station without the
    // field lines.
    void field_lines_converge_data()
    {
        QTest::addColumn<double>("drop");
        QTest::addColumn<double>("repeat");
        QTest::addColumn<bool>("reorder");
        QTest::addColumn<bool>("restart");
        QTest::addColumn<int>("classic"); // index of the station without field lines, or -1
        QTest::addColumn<quint32>("seed");
        struct Run {
            const char* name;
            double drop;
            double repeat;
            bool reorder;
            bool restart;
            int classic;
        };
        const Run runs[] = {
            {"all field, clean link", 0, 0, false, false, -1},
            {"all field, lossy link", 0.3, 0.2, true, false, -1},
            {"all field, restart", 0.2, 0, true, true, -1},
            {"mixed network, clean link", 0, 0, false, false, 2},
            {"mixed network, lossy link", 0.3, 0.2, true, false, 2},
            {"mixed network, restart of the older station", 0.2, 0, true, true, 2},
            {"mixed network, restart of a field station", 0.2, 0, true, true, 0},
        };
        for (const Run& run : runs)
            for (quint32 seed : {1u, 2u, 3u})
                QTest::addRow("%s, seed %u", run.name, seed)
                    << run.drop << run.repeat << run.reorder << run.restart << run.classic << seed;
    }
    void field_lines_converge()
    {
        QFETCH(double, drop);
        QFETCH(double, repeat);
        QFETCH(bool, reorder);
        QFETCH(bool, restart);
        QFETCH(int, classic);
        QFETCH(quint32, seed);

        const QStringList names{u"Finish"_s, u"Brewery"_s, u"aid 3"_s,
                                QString::fromUcs4(U"\U0001F600 top")};
        const int n = int(names.size());
        FakeLink link(seed);
        link.faults = {drop, repeat, reorder};
        const QStringList bibs = bib_list(12);
        std::vector<std::unique_ptr<FieldStation>> stations;
        for (int i = 0; i < n; ++i)
            stations.push_back(
                std::make_unique<FieldStation>(names[i], bibs, link.add_endpoint(), i != classic));
        // The station that goes down: the older one in its own run, else the first.
        FieldStation& down = *stations[size_t(classic >= 0 && restart ? classic : 0)];

        QRandomGenerator rng(seed * 7919u);
        std::map<QString, std::pair<qint64, QStringList>> latest;
        std::map<QString, QString> before_restart;
        for (int step = 0; step < 300; ++step) {
            if (restart && step == 120) {
                down.up = false;
            } else if (restart && step == 180) {
                for (const QString& bib : bibs)
                    before_restart[bib] = state_of(down, bib);
                down.restart();
                down.up = true;
                // The journal gave every record its values and stamp back.
                for (const QString& bib : bibs)
                    QCOMPARE(state_of(down, bib), before_restart[bib]);
                resend_all_after_restart(link, stations, down);
                if (QTest::currentTestFailed())
                    return;
            }
            const int who = rng.bounded(n);
            FieldStation& st = *stations[size_t(who)];
            const QString bib = bibs.at(rng.bounded(int(bibs.size())));
            const qint64 ts = kBase + qint64(step) * n + who;
            for (auto& station : stations)
                station->clock.set(QDateTime::fromSecsSinceEpoch(ts));
            const QStringList values{u"T%1-%2"_s.arg(who).arg(step), hhmm(rng),
                                     rng.bounded(2) ? hhmm(rng) : QString(),
                                     rng.bounded(3) ? u"note %1"_s.arg(step) : QString()};
            if (st.up) {
                st.change(bib, values);
                auto& best = latest[bib];
                if (ts > best.first)
                    best = {ts, values};
            }
            if (step % 50 == 0)
                for (auto& station : stations)
                    if (station->up)
                        station->beat();
            if (rng.bounded(4) == 0) {
                for (auto& station : stations)
                    if (station->up)
                        station->flush();
                link.pump();
            }
        }
        for (auto& station : stations)
            station->flush();
        link.pump();
        if (drop == 0 && classic < 0 && !restart) {
            for (const auto& st : stations)
                for (const QString& bib : bibs)
                    QCOMPARE(state_of(*st, bib), state_of(*stations.front(), bib));
        }

        // Everyone resends what it holds over a faultless link.
        link.faults = {};
        for (auto& station : stations)
            station->beat();
        link.pump();
        for (auto& station : stations)
            station->resend_all();
        link.pump();
        for (const auto& st : stations) {
            for (const QString& bib : bibs) {
                QCOMPARE(synced_values(st->roster->at(bib)), latest[bib].second);
                QCOMPARE(st->roster->at(bib)._ts, latest[bib].first);
                // An event line names its resender as the stamp's station, so with an older
                // station about only the values and times agree; field lines keep the stamp.
                if (classic < 0)
                    QCOMPARE(state_of(*st, bib), state_of(*stations.front(), bib));
            }
        }

        if (classic < 0) {
            // Batching: fewer lines than events.
            for (const auto& st : stations) {
                QVERIFY(st->speaks_field());
                QVERIFY2(
                    st->event_lines < st->events,
                    qPrintable(u"%1 lines for %2 events"_s.arg(st->event_lines).arg(st->events)));
            }
        } else {
            // The older station heard field lines and dropped them; the others fell back.
            QVERIFY(stations[size_t(classic)]->dropped_field_lines > 0);
            for (int i = 0; i < n; ++i)
                QCOMPARE(stations[size_t(i)]->speaks_field(), false);
        }
    }

    // The same two scenarios healed by resends that carry their stamp station.
    void healing_by_field_resend_data()
    {
        QTest::addColumn<QString>("scenario");
        QTest::newRow("same-second changes at two stations, one line lost") << u"same second"_s;
        QTest::newRow("check-in cleared, the clearing line lost") << u"cleared"_s;
    }
    void healing_by_field_resend()
    {
        QFETCH(QString, scenario);
        const QString bib = u"1"_s;
        const QDateTime start = QDateTime::fromSecsSinceEpoch(kBase);
        CaptureTransport ta, tb, te;
        SimStation a(u"A"_s, {bib}, ta, start);
        SimStation b(u"B"_s, {bib}, tb, start);
        SimStation e(u"E"_s, {bib}, te, start);
        const auto deliver = [](CaptureTransport& from, std::initializer_list<SimStation*> to) {
            for (const QString& line : from.sent)
                for (SimStation* st : to)
                    st->node.on_text(line);
            from.sent.clear();
        };
        if (scenario == u"same second"_s) {
            QVERIFY(a.node.local_change(bib, u"x"_s, u"08:00"_s, {}));
            QVERIFY(b.node.local_change(bib, u"y"_s, u"08:00"_s, {}));
            deliver(ta, {&b, &e});
            deliver(tb, {&a}); // E misses B's line
        } else {
            QVERIFY(a.node.local_change(bib, u"x"_s, u"08:00"_s, {}));
            deliver(ta, {&b, &e});
            a.clock.advance_seconds(60);
            QVERIFY(a.node.local_change(bib, QString(), QString(), QString()));
            deliver(ta, {&e}); // B misses the clearing
        }
        for (int round = 0; round < 2; ++round) {
            for (SimStation* st : {&a, &b, &e})
                st->node.resend_all(0, LineSet::field);
            deliver(ta, {&b, &e});
            deliver(tb, {&a, &e});
            deliver(te, {&a, &b});
        }
        const QString difference = synced_difference(a, b, {bib}) + synced_difference(a, e, {bib});
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
        for (SimStation* st : {&a, &b, &e})
            QCOMPARE(st->roster.at(bib)._ts_station,
                     scenario == u"same second"_s ? u"B"_s : u"A"_s);
    }
};

QTEST_APPLESS_MAIN(TestConvergence)
#include "test_convergence.moc"
