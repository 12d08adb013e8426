// The sync policy on a virtual clock: the heartbeat schedule (first tick, fast and slow periods,
// local and merged changes), peers catching up, and when the automatic resend may start.
#include "sync_policy.h"

#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 T0 = 1'700'000'000'000; // epoch ms of the virtual clock's start
const QString FOREIGN = u"0badc0de"_s;

struct Step {
    qint64 at_ms; // after T0
    QString what;
};

// A roster of 40 runners none of whom is processed yet; each change processes the next one, so
// every change gives the station a new checksum.
class Roster {
public:
    Roster() : headers_(std::make_shared<Headers>(QStringList{u"Bib"_s} + APP_COLS))
    {
        for (int i = 1; i <= 40; ++i) {
            records_.push_back(std::make_unique<Record>(headers_));
            rows_.insert(QString::number(i), records_.back().get());
        }
    }
    const RowsByBib& rows() const { return rows_; }
    // Processes the next runner; gives its bib.
    QString process_next()
    {
        const QString bib = QString::number(++processed_);
        rows_.find(bib)->set(u"InTime"_s, u"08:%1"_s.arg(processed_, 2, 10, QChar(u'0')));
        return bib;
    }

private:
    HeadersPtr headers_;
    RecordList records_;
    RowsByBib rows_;
    int processed_ = 0;
};

// One station's policy with time moving only as the steps say; every tick that falls due in
// between runs at its due time, as the station's timer would fire it.
//   "start"                    the window opens
//   "hb:<station>:<checksum>"  a heartbeat; the checksum "mine" (this station's now), "first"
//                              (this station's at the start) or any other text as it is
//   "checkin:<station>"        an event line from a station
//   "change"                   a local change (the next runner checked in, then broadcast)
//   "merge"                    a change from another station applied here
//   "slow:<ms>"                the slow period from the settings (0: heartbeat off)
//   "judge"                    the peer states are taken
class VirtualStation {
public:
    VirtualStation()
    {
        cond.can_resend = true;
        cond.cheap_link = true;
        policy.rebuild_own(roster.rows());
        first_checksum = policy.own_checksum();
    }

    void run(const QList<Step>& steps, qint64 until_ms)
    {
        for (const Step& step : steps) {
            advance_to(T0 + step.at_ms);
            apply(step.what);
        }
        advance_to(T0 + until_ms);
    }

    void advance_to(qint64 t)
    {
        while (policy.tick_pending() && policy.tick_due_ms() <= t) {
            now = policy.tick_due_ms();
            const SyncPolicy::TickOutcome out = policy.tick(now, cond);
            ticks.append(u"%1 %2"_s.arg(now - T0).arg(out.beat ? out.fast ? u"FAST"_s : u"SLOW"_s
                                                               : u"none"_s));
            if (out.auto_resend) {
                resends.append(now - T0);
                policy.note_auto_resend_started(now);
            }
        }
        now = t;
    }

    void apply(const QString& what)
    {
        const QStringList parts = what.split(u':');
        const QString& verb = parts.first();
        if (verb == u"start") {
            policy.start(now);
        } else if (verb == u"hb") {
            const QString which = parts.at(2);
            const QString chk = which == u"mine"    ? policy.own_checksum()
                                : which == u"first" ? first_checksum
                                                    : which;
            policy.on_heartbeat({parts.at(1), 4, chk}, now, cond);
            policy.refresh(now, cond);
        } else if (verb == u"checkin") {
            policy.note_checkin_peer(parts.at(1), now);
        } else if (verb == u"change") {
            const QString bib = roster.process_next();
            policy.note_record(bib, roster.rows().find(bib));
            policy.note_local_change(now);
        } else if (verb == u"merge") {
            const QString bib = roster.process_next();
            policy.note_record(bib, roster.rows().find(bib));
            policy.note_merged_change(now);
            policy.note_own_checksum(now);
        } else if (verb == u"slow") {
            cond.slow_interval_ms = parts.at(1).toInt();
        } else if (verb == u"judge") {
            judged = policy.snapshot(now, cond).states;
        } else {
            QFAIL(qPrintable(u"unknown step "_s + what));
        }
    }

    Roster roster;
    SyncPolicy policy;
    SyncPolicy::Conditions cond;
    QString first_checksum;
    qint64 now = T0;
    QStringList ticks; // "<ms after T0> FAST|SLOW|none"
    QList<qint64> resends;
    QList<PeerStatus> judged;
};

} // namespace

Q_DECLARE_METATYPE(QList<Step>)

class TestSyncPolicy : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Every tick up to `until`, with the beat it sent and its mode.
    void heartbeat_schedule_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<qint64>("until");
        QTest::addColumn<QStringList>("ticks");

        QTest::newRow("first tick at 3 s, then every slow period")
            << QList<Step>{{0, u"start"_s}} << qint64(250'000)
            << QStringList{u"3000 SLOW"_s, u"123000 SLOW"_s, u"243000 SLOW"_s};
        QTest::newRow("a slow period of 60 s from the settings")
            << QList<Step>{{0, u"slow:60000"_s}, {0, u"start"_s}} << qint64(200'000)
            << QStringList{u"3000 SLOW"_s, u"63000 SLOW"_s, u"123000 SLOW"_s, u"183000 SLOW"_s};
        QTest::newRow("nothing before the window opens")
            << QList<Step>{} << qint64(250'000) << QStringList{};
        QTest::newRow("a local change beats 300 ms later, fast while the 15 s hold lasts")
            << QList<Step>{{0, u"start"_s}, {10'000, u"change"_s}} << qint64(150'000)
            << QStringList{u"3000 SLOW"_s, u"10300 FAST"_s, u"25300 SLOW"_s, u"145300 SLOW"_s};
        QTest::newRow("a change within the first 3 s replaces the first tick")
            << QList<Step>{{0, u"start"_s}, {1'000, u"change"_s}} << qint64(20'000)
            << QStringList{u"1300 FAST"_s, u"16300 SLOW"_s};
        QTest::newRow("changes 5 s apart: each beats, the hold runs from the last")
            << QList<Step>{{0, u"start"_s},
                           {10'000, u"change"_s},
                           {15'000, u"change"_s},
                           {20'000, u"change"_s}}
            << qint64(40'000)
            << QStringList{u"3000 SLOW"_s, u"10300 FAST"_s, u"15300 FAST"_s, u"20300 FAST"_s,
                           u"35300 SLOW"_s};
        QTest::newRow("three changes within 300 ms leave one tick, 300 ms after the last")
            << QList<Step>{{0, u"start"_s},
                           {10'000, u"change"_s},
                           {10'100, u"change"_s},
                           {10'200, u"change"_s}}
            << qint64(40'000) << QStringList{u"3000 SLOW"_s, u"10500 FAST"_s, u"25500 SLOW"_s};
        QTest::newRow("a peer that disagrees keeps the beats fast until it agrees")
            << QList<Step>{{0, u"start"_s}, {1'000, u"hb:B:"_s + FOREIGN}, {40'000, u"hb:B:mine"_s}}
            << qint64(60'000)
            << QStringList{u"3000 FAST"_s, u"18000 FAST"_s, u"33000 FAST"_s, u"48000 SLOW"_s};
        QTest::newRow("a peer catching up keeps the beats fast past the hold")
            << QList<Step>{{0, u"start"_s},
                           {1'000, u"hb:B:mine"_s},
                           {10'000, u"change"_s},
                           {11'000, u"hb:B:first"_s},
                           {50'000, u"hb:B:mine"_s}}
            << qint64(60'000)
            << QStringList{u"3000 SLOW"_s, u"10300 FAST"_s, u"25300 FAST"_s, u"40300 FAST"_s,
                           u"55300 SLOW"_s};
        QTest::newRow("heartbeat off: a tick every 15 s sends nothing")
            << QList<Step>{{0, u"slow:0"_s}, {0, u"start"_s}} << qint64(35'000)
            << QStringList{u"3000 none"_s, u"18000 none"_s, u"33000 none"_s};
        QTest::newRow("heartbeat off: a local change still brings a tick 300 ms later")
            << QList<Step>{{0, u"slow:0"_s}, {0, u"start"_s}, {5'000, u"change"_s}}
            << qint64(21'000) << QStringList{u"3000 none"_s, u"5300 none"_s, u"20300 none"_s};
    }
    void heartbeat_schedule()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(qint64, until);
        QFETCH(QStringList, ticks);
        VirtualStation st;
        st.run(steps, until);
        QCOMPARE(st.ticks, ticks);
    }

    // Merged changes bring one beat 300 ms after the last of a burst, but a burst never puts it
    // off by more than 2 s in all; the schedule after it is the usual one.
    void merged_changes_coalesce_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<qint64>("until");
        QTest::addColumn<QStringList>("ticks");

        QTest::newRow("one merge: a beat 300 ms later, then the slow period")
            << QList<Step>{{0, u"start"_s}, {50'000, u"merge"_s}} << qint64(200'000)
            << QStringList{u"3000 SLOW"_s, u"50300 SLOW"_s, u"170300 SLOW"_s};
        QTest::newRow("merges 100 ms apart: one beat 300 ms after the last")
            << QList<Step>{{0, u"start"_s},
                           {50'000, u"merge"_s},
                           {50'100, u"merge"_s},
                           {50'200, u"merge"_s}}
            << qint64(60'000) << QStringList{u"3000 SLOW"_s, u"50500 SLOW"_s};
        QList<Step> flood{{0, u"start"_s}};
        for (qint64 t = 50'000; t <= 53'000; t += 200)
            flood.append({t, u"merge"_s});
        QTest::newRow("merges every 200 ms: a beat at most 2 s after the first unannounced one")
            << flood << qint64(60'000)
            << QStringList{u"3000 SLOW"_s, u"52100 SLOW"_s, u"53300 SLOW"_s};
        QTest::newRow("merges before the window opens: a beat anyway")
            << QList<Step>{{1'000, u"merge"_s}} << qint64(5'000) << QStringList{u"1300 SLOW"_s};
    }
    void merged_changes_coalesce()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(qint64, until);
        QFETCH(QStringList, ticks);
        VirtualStation st;
        st.run(steps, until);
        QCOMPARE(st.ticks, ticks);
    }

    // A peer holding a checksum this station held within the last 90 s is only behind.
    void catching_up_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<PeerState>("state");

        QTest::newRow("this station's current checksum: match")
            << QList<Step>{{0, u"start"_s},
                           {5'000, u"change"_s},
                           {6'000, u"hb:B:mine"_s},
                           {6'000, u"judge"_s}}
            << PeerState::match;
        QTest::newRow("a checksum never held here: diff")
            << QList<Step>{{0, u"start"_s}, {5'000, u"hb:B:"_s + FOREIGN}, {5'000, u"judge"_s}}
            << PeerState::diff;
        QTest::newRow("the checksum before a local change, 1 ms short of 90 s after it")
            << QList<Step>{{0, u"start"_s},
                           {10'000, u"change"_s},
                           {99'999, u"hb:B:first"_s},
                           {99'999, u"judge"_s}}
            << PeerState::catching_up;
        QTest::newRow("the same 1 ms later: diff") << QList<Step>{{0, u"start"_s},
                                                                  {10'000, u"change"_s},
                                                                  {100'001, u"hb:B:first"_s},
                                                                  {100'001, u"judge"_s}}
                                                   << PeerState::diff;
        QTest::newRow("the checksum before a merged change: catching up")
            << QList<Step>{{0, u"start"_s},
                           {10'000, u"merge"_s},
                           {60'000, u"hb:B:first"_s},
                           {60'000, u"judge"_s}}
            << PeerState::catching_up;
        QTest::newRow("caught up, then silent after the slow period plus 60 s")
            << QList<Step>{{0, u"start"_s},
                           {10'000, u"change"_s},
                           {20'000, u"hb:B:first"_s},
                           {30'000, u"hb:B:mine"_s},
                           {211'000, u"judge"_s}}
            << PeerState::silent;
        QTest::newRow("check-in lines keep a station without heartbeats quiet")
            << QList<Step>{{0, u"start"_s}, {1'000, u"checkin:C"_s}, {61'000, u"judge"_s}}
            << PeerState::quiet;
    }
    void catching_up()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(PeerState, state);
        VirtualStation st;
        st.run(steps, steps.last().at_ms);
        QCOMPARE(st.judged.size(), 1);
        QCOMPARE(state_name(st.judged.first().state), state_name(state));
    }

    // When a tick starts an automatic Resend All: a peer that disagrees (not merely behind) for
    // 60 s without a break, after this station has listened for a whole slow period, at most
    // once per 30 s, only on a link where it costs no airtime and only when the station sends.
    void automatic_resend_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<QString>("link");
        QTest::addColumn<QList<qint64>>("resends");

        const QString foreign = u"hb:B:"_s + FOREIGN;
        const QList<Step> diverging{{0, u"start"_s}, {1'000, foreign}};
        QTest::newRow("just started: first after a slow period of listening, then 30 s apart")
            << diverging << u"cheap"_s << QList<qint64>{123'000, 153'000};
        QTest::newRow("not on a link where a resend costs airtime")
            << diverging << u"costly"_s << QList<qint64>{};
        QTest::newRow("not when the station does not send")
            << diverging << u"no send"_s << QList<qint64>{};
        QTest::newRow("not while the link is down") << diverging << u"down"_s << QList<qint64>{};
        QTest::newRow("listened already: 60 s after the disagreement began")
            << QList<Step>{{0, u"start"_s},
                           {1'000, u"hb:B:mine"_s},
                           {130'000, foreign},
                           {130'000, u"change"_s},
                           {215'000, u"hb:B:mine"_s}}
            << u"cheap"_s << QList<qint64>{190'300};
        QTest::newRow("agreement in between starts the 60 s again")
            << QList<Step>{{0, u"start"_s},          {1'000, u"hb:B:mine"_s},   {130'000, foreign},
                           {130'000, u"change"_s},   {170'000, u"hb:B:mine"_s}, {171'000, foreign},
                           {250'000, u"hb:B:mine"_s}}
            << u"cheap"_s << QList<qint64>{235'300};
        QTest::newRow("a peer behind this station: only once it is behind for more than 90 s")
            << QList<Step>{{0, u"start"_s},
                           {1'000, u"hb:B:mine"_s},
                           {100'000, u"hb:B:mine"_s},
                           {130'000, u"change"_s},
                           {131'000, u"hb:B:first"_s},
                           {200'000, u"hb:B:first"_s},
                           {230'000, u"hb:B:mine"_s}}
            << u"cheap"_s << QList<qint64>{220'300};
    }
    void automatic_resend()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(QString, link);
        QFETCH(QList<qint64>, resends);
        VirtualStation st;
        st.cond.cheap_link = link != u"costly";
        st.cond.can_resend = link != u"no send";
        st.cond.link_down = link == u"down";
        st.run(steps, 200'000 + 60'000);
        QCOMPARE(st.resends, resends);
    }

    // Made-up station names cannot grow the maps past MAX_PEERS each.
    void stations_remembered_are_bounded()
    {
        VirtualStation st;
        for (int i = 0; i < 3 * SyncPolicy::MAX_PEERS; ++i) {
            st.now += 10;
            st.apply(u"hb:H%1:x"_s.arg(i));
            st.apply(u"checkin:C%1"_s.arg(i));
        }
        const QList<PeerStatus> states = st.policy.snapshot(st.now, st.cond).states;
        QCOMPARE(states.size(), 2 * SyncPolicy::MAX_PEERS);
        // The ones heard last are kept.
        QCOMPARE(states.last().station, u"H%1"_s.arg(3 * SyncPolicy::MAX_PEERS - 1));
    }
};

QTEST_GUILESS_MAIN(TestSyncPolicy)
#include "test_sync_policy.moc"
