// The sync policy on a virtual clock: the heartbeat schedule (first tick, fast and slow periods,
// local and merged changes), peers catching up, and when the automatic resend may start; in
// field mode: peer states from digests, bucket repair with suppression, which lines are spoken,
// Trickle-paced beats in a calm network and in a busy race.
#include "sync_policy.h"

#include <QRegularExpression>
#include <QTest>

#include <algorithm>
#include <memory>
#include <random>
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

// Field mode. The policy treats digests as opaque values, so the tests make theirs with a toy
// function of the same shape: a 32-bit hash per stamp, buckets by the bib's number modulo 16.
quint32 toy_hash(const RecordStamp& r)
{
    quint32 h = 2166136261u;
    const QByteArray bytes =
        (r.bib + QChar(0x1f) + QString::number(r.ts) + QChar(0x1f) + r.stamp_station).toUtf8();
    for (const char c : bytes) {
        h ^= quint8(c);
        h *= 16777619u;
    }
    return h;
}

int toy_bucket(const QString& bib)
{
    return int(bib.toUInt() % DigestValue::BUCKETS);
}

using Records = QMap<QString, RecordStamp>; // by bib

DigestValue digest_of(const Records& records)
{
    DigestValue d;
    for (const RecordStamp& r : records) {
        const quint32 h = toy_hash(r);
        d.digest ^= h;
        d.buckets[size_t(toy_bucket(r.bib))] ^= h;
        ++d.stamped;
    }
    return d;
}

// Station "A" in field mode on a virtual clock, with a seeded generator. Steps:
//   "hold:<bib>:<ts>:<station>"   A holds this stamp (no change announced)
//   "change:<bib>:<ts>"           a local change: A stamps the bib
//   "merge:<bib>:<ts>:<station>"  a change from another station applied at A
//   "beat:<station>:<records>"    a value-aware heartbeat (records: see records_from)
//   "beat0:<station>:same"        the same with capability 0
//   "hb1:<station>"               a plain heartbeat with A's checksum; "hb1x" with another one
//   "line:<station>"              an event line from a station
//   "slow:<ms>"                   the slow period from the settings (0: heartbeats off)
//   "stamp:<sender>:<bib>:<ts>:<station>"  a stamp heard in another station's event line
//   "every:<ms>:<step>"           the step, again and again <ms> apart from its first time
class FieldStation {
public:
    explicit FieldStation(quint32 seed = 1, FieldPolicy::Params params = {}, bool field = true)
        : rng_(seed)
    {
        cond.can_resend = true;
        cond.cheap_link = false;
        if (field) {
            policy.enable_field_mode(
                u"A"_s, params, [this] { return quint32(rng_()); },
                [this](int bucket) {
                    QList<RecordStamp> out;
                    for (const RecordStamp& r : std::as_const(records)) {
                        if (toy_bucket(r.bib) == bucket)
                            out.append(r);
                    }
                    return out;
                },
                now, cond);
        }
    }

    void run(const QList<Step>& steps, qint64 until_ms)
    {
        // Steps repeated with "every" join the plain ones in time order; A starts at the first
        // step that is not a "hold".
        QList<Step> all;
        for (const Step& s : steps) {
            if (!s.what.startsWith(u"every:")) {
                all.append(s);
                continue;
            }
            const qsizetype colon = s.what.indexOf(u':', 6);
            const qint64 period = s.what.mid(6, colon - 6).toLongLong();
            for (qint64 t = s.at_ms; t <= until_ms; t += period)
                all.append({t, s.what.mid(colon + 1)});
        }
        std::stable_sort(all.begin(), all.end(),
                         [](const Step& a, const Step& b) { return a.at_ms < b.at_ms; });
        for (const Step& step : std::as_const(all)) {
            if (!started && !step.what.startsWith(u"hold:"))
                start();
            advance_to(T0 + step.at_ms);
            apply(step.what);
        }
        if (!started)
            start();
        advance_to(T0 + until_ms);
    }

    void start()
    {
        started = true;
        start_records = records;
        policy.note_own_digest(digest_of(records), now);
        policy.start(now, cond);
    }

    void advance_to(qint64 t)
    {
        int at_same_time = 0;
        while (policy.tick_pending() && policy.tick_due_ms() <= t) {
            // A policy that keeps asking for a tick at the same moment would spin a timer.
            at_same_time = policy.tick_due_ms() == now ? at_same_time + 1 : 0;
            if (at_same_time > 100) {
                spinning = true;
                return;
            }
            now = policy.tick_due_ms();
            const SyncPolicy::TickOutcome out = policy.tick(now, cond);
            tick_times.append(now - T0);
            if (out.beat)
                beats.append(now - T0);
            if (!out.repair.isEmpty()) {
                QStringList bibs = out.repair;
                std::sort(bibs.begin(), bibs.end());
                repairs.append({now - T0, bibs.join(u',')});
            }
            if (out.auto_resend) {
                resends.append(now - T0);
                policy.note_auto_resend_started(now);
            }
        }
        now = t;
    }

    // "<base>[^<bibs>][-<bibs>]": A's records now ("same") or at the start ("start"), with
    // the bibs after "^" as they were at the start and those after "-" left out.
    Records records_from(const QString& text) const
    {
        static const QRegularExpression form(u"^(same|start)(\\^([0-9,]+))?(-([0-9,]+))?$"_s);
        const QRegularExpressionMatch m = form.match(text);
        if (!m.hasMatch())
            qFatal("records not understood: %s", qPrintable(text)); // a mistake in a table
        Records out = m.captured(1) == u"start" ? start_records : records;
        for (const QString& bib : m.captured(3).split(u',', Qt::SkipEmptyParts))
            out.insert(bib, start_records.value(bib));
        for (const QString& bib : m.captured(5).split(u',', Qt::SkipEmptyParts))
            out.remove(bib);
        return out;
    }

    // The record as held from now.
    void hold(RecordStamp r)
    {
        r.held_ms = now;
        records.insert(r.bib, r);
        policy.note_own_digest(digest_of(records), now);
    }

    void apply(const QString& what)
    {
        const QStringList p = what.split(u':');
        const QString& verb = p.first();
        if (verb == u"hold") {
            records.insert(p.at(1), {p.at(1), p.at(3), p.at(2).toLongLong(), now});
        } else if (verb == u"change") {
            hold({p.at(1), u"A"_s, p.at(2).toLongLong()});
            policy.note_local_change(now);
        } else if (verb == u"merge") {
            hold({p.at(1), p.at(3), p.at(2).toLongLong()});
            policy.note_merged_change(now);
        } else if (verb == u"beat" || verb == u"beat0") {
            const DigestBeat beat{p.at(1), 0, policy.own_checksum(),
                                  digest_of(records_from(p.at(2))), verb == u"beat" ? 1 : 0};
            policy.on_digest_beat(beat, now, cond);
            policy.refresh(now, cond);
        } else if (verb == u"hb1") {
            policy.on_heartbeat({p.at(1), 0, policy.own_checksum()}, now, cond);
            policy.refresh(now, cond);
        } else if (verb == u"hb1x") {
            policy.on_heartbeat({p.at(1), 0, FOREIGN}, now, cond);
            policy.refresh(now, cond);
        } else if (verb == u"line") {
            policy.note_checkin_peer(p.at(1), now);
        } else if (verb == u"batch") {
            policy.note_checkin_peer(p.at(1), now);
            policy.note_field_line_heard(p.at(1), now);
        } else if (verb == u"slow") {
            cond.slow_interval_ms = p.at(1).toInt();
        } else if (verb == u"stamp") {
            policy.note_stamp_heard(p.at(1), {p.at(2), p.at(4), p.at(3).toLongLong()}, now);
        } else {
            QFAIL(qPrintable(u"unknown step "_s + what));
        }
    }

    PeerState state_of(const QString& station) const
    {
        for (const PeerStatus& s : policy.snapshot(now, cond).states) {
            if (s.station == station)
                return s.state;
        }
        return PeerState::silent;
    }

    SyncPolicy policy;
    SyncPolicy::Conditions cond;
    qint64 now = T0;
    Records records;
    Records start_records;
    bool started = false;
    QList<qint64> tick_times;
    bool spinning = false; // the policy asked for ticks at one moment again and again
    QList<qint64> beats;
    QList<std::pair<qint64, QString>> repairs; // (ms after T0, bibs sorted and joined by ",")
    QList<qint64> resends;

private:
    std::mt19937 rng_;
};

// Four records in bucket 1 or 2: bibs 1 and 2 stamped here, 17 by C, 33 by D (never heard).
const QList<Step> HELD{{0, u"hold:1:100:A"_s},
                       {0, u"hold:17:101:C"_s},
                       {0, u"hold:33:102:D"_s},
                       {0, u"hold:2:103:A"_s}};

QList<Step> held(const QList<Step>& more)
{
    return HELD + more;
}

} // namespace

Q_DECLARE_METATYPE(QList<Step>)
Q_DECLARE_METATYPE(PeerState)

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

    // Field mode: a peer's state from its digest. "match" only when the digests are equal,
    // whatever the plain checksum says.
    void field_peer_states_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<qint64>("judged_at");
        QTest::addColumn<PeerState>("state");

        QTest::newRow("the same records: match")
            << held({{1'000, u"beat:B:same"_s}}) << qint64(1'000) << PeerState::match;
        QTest::newRow("the same checksum, another digest: diff")
            << held({{1'000, u"beat:B:same-17"_s}}) << qint64(1'000) << PeerState::diff;
        QTest::newRow("this station's digest before a change 60 s ago: catching up")
            << held({{1'000, u"change:1:200"_s}, {61'000, u"beat:B:start"_s}}) << qint64(61'000)
            << PeerState::catching_up;
        QTest::newRow("the same 90 s after the change: still catching up")
            << held({{1'000, u"change:1:200"_s}, {91'000, u"beat:B:start"_s}}) << qint64(91'000)
            << PeerState::catching_up;
        QTest::newRow("the same 90 s and 1 ms after the change: diff")
            << held({{1'000, u"change:1:200"_s}, {91'001, u"beat:B:start"_s}}) << qint64(91'001)
            << PeerState::diff;
        QTest::newRow("behind in one bucket, up to date in another: catching up")
            << held({{1'000, u"change:1:200"_s},
                     {2'000, u"change:2:201"_s},
                     {3'000, u"beat:B:same^1"_s}})
            << qint64(3'000) << PeerState::catching_up;
        QTest::newRow("a stamp this station never held: diff")
            << held({{1'000, u"beat:B:same-2"_s}}) << qint64(1'000) << PeerState::diff;
        QTest::newRow("its beat aged out (slow period plus 60 s): silent")
            << held({{1'000, u"beat:B:same"_s}}) << qint64(181'001) << PeerState::silent;
        QTest::newRow("a station with plain heartbeats only: by its checksum")
            << held({{1'000, u"hb1:O"_s}}) << qint64(1'000) << PeerState::match;
        QTest::newRow("a field station heard by its plain heartbeat only: no match by checksum")
            << held({{1'000, u"batch:B"_s}, {2'000, u"hb1:B"_s}}) << qint64(2'000)
            << PeerState::catching_up;
        QTest::newRow("a matching digest, then a newer plain heartbeat that differs: no match")
            << held({{1'000, u"beat:B:same"_s}, {2'000, u"hb1x:B"_s}}) << qint64(2'000)
            << PeerState::diff;
        QTest::newRow("a matching digest, then a newer plain heartbeat that matches: match")
            << held({{1'000, u"beat:B:same"_s}, {2'000, u"hb1:B"_s}}) << qint64(2'000)
            << PeerState::match;
        QTest::newRow("a plain heartbeat that differs, then a newer matching digest: match")
            << held({{1'000, u"hb1x:B"_s}, {2'000, u"beat:B:same"_s}}) << qint64(2'000)
            << PeerState::match;
        QTest::newRow("the same with its digest heard later: by the digest")
            << held({{1'000, u"batch:B"_s}, {2'000, u"hb1:B"_s}, {3'000, u"beat:B:same"_s}})
            << qint64(3'000) << PeerState::match;
    }
    void field_peer_states()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(qint64, judged_at);
        QFETCH(PeerState, state);
        FieldStation st;
        st.run(steps, judged_at);
        const QString station = steps.last().what.section(u':', 1, 1);
        QCOMPARE(state_name(st.state_of(station)), state_name(state));
    }

    // Which records a station resends for a peer that differs: only in the buckets that differ;
    // to a peer behind, what came since; to one apart (two beats in a row), those it stamped
    // itself or whose stamping station cannot repair them, or the whole bucket once calm; after
    // a random wait in [8 s, 16 s) for a first repair, and none that another station sent
    // meanwhile.
    // Each expected repair: "<from ms>-<to ms>:<bibs>", sorted by bibs.
    void field_repair_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<qint64>("until");
        QTest::addColumn<QStringList>("repairs");

        const Step c_present{0, u"beat:C:same"_s};
        QTest::newRow("only the bucket that differs; own and orphaned records")
            << held({c_present, {1'000, u"beat:B:same-1,33"_s}, {2'000, u"beat:B:same-1,33"_s}})
            << qint64(60'000) << QStringList{u"10000-18000:1,33"_s};
        // Repairs due within each other's windows go out together, so their records share lines.
        QTest::newRow("two buckets behind: repaired together")
            << held({c_present, {2'000, u"beat:B:same-1,2,17,33"_s}}) << qint64(60'000)
            << QStringList{u"10000-18000:1,17,2,33"_s};
        QTest::newRow("a value never held here, shown once: on its way, nothing yet")
            << held({c_present, {2'000, u"beat:B:same-1,33"_s}}) << qint64(60'000) << QStringList{};
        QTest::newRow("shown by two beats: repaired after the second")
            << held({c_present, {2'000, u"beat:B:same-1,33"_s}, {20'000, u"beat:B:same-1,33"_s}})
            << qint64(60'000) << QStringList{u"28000-36000:1,33"_s};
        QTest::newRow("the two beats with an agreeing one between: after the third")
            << held({c_present,
                     {2'000, u"beat:B:same-1,33"_s},
                     {10'000, u"beat:B:same"_s},
                     {20'000, u"beat:B:same-1,33"_s},
                     {30'000, u"beat:B:same-1,33"_s}})
            << qint64(70'000) << QStringList{u"38000-46000:1,33"_s};
        QTest::newRow("a peer only behind (this station's digest of 5 s ago): none")
            << held({c_present, {1'000, u"change:1:200"_s}, {6'000, u"beat:B:start"_s}})
            << qint64(60'000) << QStringList{};
        QTest::newRow("behind for more than 90 s: what came since")
            << held({c_present,
                     {1'000, u"change:1:200"_s},
                     {2'000, u"beat:C:same"_s},
                     {92'000, u"beat:B:start"_s}})
            << qint64(120'000) << QStringList{u"100000-108000:1"_s};
        QTest::newRow("behind since a merge: the merged record too, whoever stamped it")
            << held({c_present,
                     {1'000, u"merge:17:150:C"_s},
                     {1'500, u"change:1:200"_s},
                     {2'000, u"beat:C:same"_s},
                     {92'000, u"beat:B:start"_s}})
            << qint64(120'000) << QStringList{u"100000-108000:1,17"_s};
        // B took the later change but not the merge before it: a value A never held.
        QTest::newRow("lacking one change among later ones: that record only")
            << held({c_present,
                     {1'000, u"merge:17:150:C"_s},
                     {2'000, u"change:33:300"_s},
                     {2'500, u"beat:C:same"_s},
                     {3'000, u"beat:B:same^17"_s}})
            << qint64(60'000) << QStringList{u"11000-19000:17"_s};
        QTest::newRow("lacking two changes among later ones: those two")
            << held({c_present,
                     {1'000, u"merge:17:150:C"_s},
                     {1'500, u"change:1:200"_s},
                     {2'000, u"change:33:300"_s},
                     {2'500, u"beat:C:same"_s},
                     {3'000, u"beat:B:same^1,17"_s}})
            << qint64(60'000) << QStringList{u"11000-19000:1,17"_s};
        QTest::newRow("apart while this station is calm for 120 s: the whole bucket")
            << held({c_present,
                     {130'000, u"beat:C:same"_s},
                     {199'000, u"beat:B:same-17"_s},
                     {200'000, u"beat:B:same-17"_s}})
            << qint64(260'000) << QStringList{u"208000-216000:1,17,33"_s};
        // Calm is judged when the repair is due.
        QTest::newRow("apart, a change here 5 s before: its own records only")
            << held({c_present,
                     {130'000, u"beat:C:same"_s},
                     {195'000, u"change:2:300"_s},
                     {199'000, u"beat:B:same-17"_s},
                     {200'000, u"beat:B:same-17"_s}})
            << qint64(260'000) << QStringList{u"208000-216000:1,33"_s};
        QTest::newRow("records nobody else can repair: only the first station holding them")
            << held({c_present,
                     {0, u"beat:9:same"_s},
                     {1'000, u"beat:B:same-1,33"_s},
                     {2'000, u"beat:B:same-1,33"_s}})
            << qint64(60'000) << QStringList{u"10000-18000:1"_s};
        QTest::newRow("another station sent the same stamp meanwhile: left out")
            << held({c_present,
                     {1'000, u"beat:B:same-1,33"_s},
                     {2'000, u"beat:B:same-1,33"_s},
                     {4'000, u"stamp:C:33:102:D"_s}})
            << qint64(60'000) << QStringList{u"10000-18000:1"_s};
        QTest::newRow("another stamp of that bib does not count")
            << held({c_present,
                     {1'000, u"beat:B:same-1,33"_s},
                     {2'000, u"beat:B:same-1,33"_s},
                     {4'000, u"stamp:C:33:999:D"_s}})
            << qint64(60'000) << QStringList{u"10000-18000:1,33"_s};
        QTest::newRow("a stamp heard before the repair was planned does not count")
            << held({c_present,
                     {1'000, u"stamp:C:33:102:D"_s},
                     {1'500, u"beat:B:same-1,33"_s},
                     {2'000, u"beat:B:same-1,33"_s}})
            << qint64(60'000) << QStringList{u"10000-18000:1,33"_s};
        QTest::newRow("settled before this station's turn: nothing sent")
            << held({c_present,
                     {1'000, u"beat:B:same-1,33"_s},
                     {2'000, u"beat:B:same-1,33"_s},
                     {9'000, u"beat:B:same"_s}})
            << qint64(60'000) << QStringList{};
        // A record resent on a plain line would name this station as its stamp station.
        QTest::newRow("an older station present: plain lines, so only the records stamped here")
            << held({{0, u"hold:65:105:O"_s},
                     c_present,
                     {0, u"hb1:O"_s},
                     {1'000, u"beat:B:same-1,33,65"_s},
                     {2'000, u"beat:B:same-1,33,65"_s}})
            << qint64(60'000) << QStringList{u"10000-18000:1"_s};
        QTest::newRow("an author not heard for 300 s: its records are resent here")
            << held({c_present, {400'000, u"beat:B:same-1,17,33"_s}}) << qint64(460'000)
            << QStringList{u"408000-416000:1,17,33"_s};
        QTest::newRow("still different after a repair: again, after a longer wait")
            << held({c_present,
                     {1'000, u"beat:B:same-1,33"_s},
                     {2'000, u"beat:B:same-1,33"_s},
                     {30'000, u"beat:B:same-1,33"_s}})
            << qint64(70'000) << QStringList{u"10000-18000:1,33"_s, u"46000-62000:1,33"_s};
        QTest::newRow("a beat from before the repair does not ask for another")
            << held({c_present, {1'000, u"beat:B:same-1,33"_s}, {2'000, u"beat:B:same-1,33"_s}})
            << qint64(300'000) << QStringList{u"10000-18000:1,33"_s};
    }
    void field_repair()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(qint64, until);
        QFETCH(QStringList, repairs);
        for (const quint32 seed : {1u, 2u, 3u}) {
            FieldStation st(seed);
            st.run(steps, until);
            QList<std::pair<qint64, QString>> got = st.repairs;
            std::stable_sort(got.begin(), got.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; });
            QCOMPARE(got.size(), repairs.size());
            for (qsizetype i = 0; i < repairs.size(); ++i) {
                const QString& want = repairs.at(i);
                const qsizetype colon = want.indexOf(u':');
                const qsizetype dash = want.indexOf(u'-');
                const qint64 from = want.left(dash).toLongLong();
                const qint64 to = want.mid(dash + 1, colon - dash - 1).toLongLong();
                QCOMPARE(got.at(i).second, want.mid(colon + 1));
                QVERIFY2(got.at(i).first >= from && got.at(i).first < to,
                         qPrintable(u"repair at %1 ms, seed %2"_s.arg(got.at(i).first).arg(seed)));
            }
        }
    }

    // Whether the station may speak the field lines: every station heard within 300 s is known
    // to understand them (any field line from it within the hour, and no plain heartbeats from
    // it 600 s or more after its last field line), and at least one was heard.
    void field_lines_spoken_data()
    {
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<qint64>("judged_at");
        QTest::addColumn<bool>("field");
        QTest::addColumn<bool>("speak");
        QTest::addColumn<QStringList>("present"); // stations heard within 300 s

        QTest::newRow("nobody heard yet")
            << QList<Step>{} << qint64(10'000) << true << false << QStringList{};
        QTest::newRow("a value-aware heartbeat")
            << QList<Step>{{1'000, u"beat:B:same"_s}} << qint64(1'000) << true << true
            << QStringList{u"B"_s};
        QTest::newRow("one with capability 0")
            << QList<Step>{{1'000, u"beat0:B:same"_s}} << qint64(1'000) << true << false
            << QStringList{u"B"_s};
        QTest::newRow("another station heard with a plain heartbeat")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {2'000, u"hb1:C"_s}} << qint64(2'000) << true
            << false << QStringList{u"B"_s, u"C"_s};
        QTest::newRow("another station heard by an event line only")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {2'000, u"line:C"_s}} << qint64(2'000) << true
            << false << QStringList{u"B"_s, u"C"_s};
        QTest::newRow("the older station gone for more than 300 s")
            << QList<Step>{{1'000, u"beat:B:same"_s},
                           {2'000, u"hb1:C"_s},
                           {302'000, u"beat:B:same"_s}}
            << qint64(302'001) << true << true << QStringList{u"B"_s};
        QTest::newRow("the older station 300 s ago: still there")
            << QList<Step>{{1'000, u"beat:B:same"_s},
                           {2'000, u"hb1:C"_s},
                           {302'000, u"beat:B:same"_s}}
            << qint64(302'000) << true << false << QStringList{u"B"_s, u"C"_s};
        QTest::newRow("a field station on plain lines still advertises them")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {2'000, u"hb1:B"_s}, {3'000, u"line:B"_s}}
            << qint64(3'000) << true << true << QStringList{u"B"_s};
        QTest::newRow(
            "event lines keep a station present; its advertisement 300 s old still counts")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {250'000, u"line:B"_s}} << qint64(301'001)
            << true << true << QStringList{u"B"_s};
        QTest::newRow("a batch advertises the field lines")
            << QList<Step>{{1'000, u"batch:B"_s}} << qint64(1'000) << true << true
            << QStringList{u"B"_s};
        QTest::newRow("a batch, then event lines of a station on plain lines for now")
            << QList<Step>{{1'000, u"batch:B"_s}, {2'000, u"line:B"_s}, {200'000, u"line:B"_s}}
            << qint64(200'000) << true << true << QStringList{u"B"_s};
        QTest::newRow("an advertisement an hour old, the station still heard")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {3'500'000, u"line:B"_s}} << qint64(3'601'000)
            << true << true << QStringList{u"B"_s};
        QTest::newRow("an advertisement an hour and 1 ms old: forgotten")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {3'500'000, u"line:B"_s}} << qint64(3'601'001)
            << true << false << QStringList{u"B"_s};
        QTest::newRow("plain heartbeats 600 s after the last field line: plain only")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {601'000, u"hb1:B"_s}} << qint64(601'000)
            << true << false << QStringList{u"B"_s};
        QTest::newRow("plain heartbeats 1 ms short of 600 s after it: still field")
            << QList<Step>{{1'000, u"beat:B:same"_s}, {600'999, u"hb1:B"_s}} << qint64(600'999)
            << true << true << QStringList{u"B"_s};
        QTest::newRow("plain only, then a field line again")
            << QList<Step>{{1'000, u"beat:B:same"_s},
                           {601'000, u"hb1:B"_s},
                           {602'000, u"batch:B"_s}}
            << qint64(602'000) << true << true << QStringList{u"B"_s};
        QTest::newRow("a value-aware heartbeat of capability 0 counts as a plain one")
            << QList<Step>{{1'000, u"batch:B"_s}, {601'000, u"beat0:B:same"_s}} << qint64(601'000)
            << true << false << QStringList{u"B"_s};
        QTest::newRow("an older station among field stations")
            << QList<Step>{{1'000, u"batch:B"_s}, {1'500, u"beat:C:same"_s}, {2'000, u"hb1:O"_s}}
            << qint64(2'000) << true << false << QStringList{u"B"_s, u"C"_s, u"O"_s};
        QTest::newRow("field mode off: never") << QList<Step>{{1'000, u"beat:B:same"_s}}
                                               << qint64(1'000) << false << false << QStringList{};
    }
    void field_lines_spoken()
    {
        QFETCH(QList<Step>, steps);
        QFETCH(qint64, judged_at);
        QFETCH(bool, field);
        QFETCH(bool, speak);
        QFETCH(QStringList, present);
        FieldStation st(1, {}, field);
        st.run(steps, judged_at);
        QCOMPARE(st.policy.speak_field_lines(st.now), speak);
        const FieldPolicy* f = st.policy.field();
        QCOMPARE(f ? f->stations_present(st.now) : QStringList(), present);
    }

    // The Trickle interval right after an event that follows a calm spell, where two peers
    // that agree beat every two minutes.
    void field_trickle_resets_data()
    {
        QTest::addColumn<QString>("event");
        QTest::addColumn<qint64>("interval");

        QTest::newRow("a local change: the shortest interval") << u"change:9:500"_s << qint64(8000);
        QTest::newRow("a merged change: the shortest interval")
            << u"merge:9:500:C"_s << qint64(8000);
        QTest::newRow("a peer that differs: the shortest interval")
            << u"beat:B:same-1"_s << qint64(8000);
        QTest::newRow("a peer merely behind: unchanged") << u"beat:B:start"_s << qint64(128'000);
        QTest::newRow("a peer that agrees: unchanged") << u"beat:B:same"_s << qint64(128'000);
    }
    void field_trickle_resets()
    {
        QFETCH(QString, event);
        QFETCH(qint64, interval);
        FieldPolicy::Params params;
        params.lag_memory_ms = 600'000; // "start" stays in memory across the calm spell
        FieldStation st(1, params);
        st.run(held({{0, u"every:120000:beat:B:same"_s},
                     {60'000, u"every:120000:beat:C:same"_s},
                     {1'000'000, u"change:5:400"_s}}),
               1'200'000);
        QCOMPARE(st.policy.field()->trickle().interval_ms(), qint64(128'000));
        st.apply(event);
        QCOMPARE(st.policy.field()->trickle().interval_ms(), interval);
    }

    // A calm network: after a change the beats come quickly, then back off until this station
    // beats about once per slow period (two minutes), never twice within 64 s, and repairs
    // nothing. The same seed gives the same beats.
    void field_calm_network_decays_to_slow_period_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::newRow("seed 1") << quint32(1);
        QTest::newRow("seed 2") << quint32(2);
        QTest::newRow("seed 3") << quint32(3);
    }
    void field_calm_network_decays_to_slow_period()
    {
        QFETCH(quint32, seed);
        const QList<Step> steps = held({{0, u"every:120000:beat:B:same"_s},
                                        {60'000, u"every:120000:beat:C:same"_s},
                                        {5'000, u"change:5:400"_s}});
        FieldStation st(seed);
        st.run(steps, 1'800'000);
        QVERIFY(!st.beats.isEmpty());
        // The first Trickle interval after the start is [0, 8 s): its beat comes in [4 s, 8 s).
        QVERIFY2(st.beats.first() >= 4'000 && st.beats.first() < 8'000,
                 qPrintable(QString::number(st.beats.first())));
        const auto in = [&st](qint64 from, qint64 to) {
            return std::count_if(st.beats.begin(), st.beats.end(),
                                 [&](qint64 t) { return t >= from && t < to; });
        };
        QVERIFY2(in(0, 60'000) >= 3, qPrintable(QString::number(in(0, 60'000))));
        for (qsizetype i = 1; i < st.beats.size(); ++i) {
            if (st.beats.at(i) < 600'000)
                continue;
            const qint64 gap = st.beats.at(i) - st.beats.at(i - 1);
            QVERIFY2(gap >= 64'000 && gap <= 120'000,
                     qPrintable(u"gap %1 ms before %2"_s.arg(gap).arg(st.beats.at(i))));
        }
        QVERIFY(in(1'200'000, 1'800'000) >= 5);
        QVERIFY(st.repairs.isEmpty());

        FieldStation again(seed);
        again.run(steps, 1'800'000);
        QCOMPARE(again.beats, st.beats);
    }

    // Changes every 5 s for ten minutes: each inconsistency within the calm time lets the
    // interval fall only to twice the level of the one before, so the station does not beat
    // at the shortest interval all race long. With that floor held at the shortest interval
    // (plain RFC 6206 behaviour) it would.
    void field_busy_race_backs_off_data()
    {
        QTest::addColumn<qint64>("busy_floor");
        QTest::addColumn<int>("at_least");
        QTest::addColumn<int>("at_most");
        QTest::newRow("default: three quarters of the longest interval") << qint64(0) << 3 << 6;
        QTest::newRow("half the longest interval") << qint64(64'000) << 4 << 8;
        QTest::newRow("held at the shortest interval") << qint64(8000) << 40 << 120;
    }
    void field_busy_race_backs_off()
    {
        QFETCH(qint64, busy_floor);
        QFETCH(int, at_least);
        QFETCH(int, at_most);
        FieldPolicy::Params params;
        params.busy_floor_ms = busy_floor;
        FieldStation st(1, params);
        QList<Step> steps = held({});
        for (int i = 0; i < 120; ++i)
            steps.append({5'000 * (i + 1), u"change:%1:%2"_s.arg(100 + i).arg(1000 + i)});
        st.run(steps, 600'000);
        const auto late =
            std::count_if(st.beats.begin(), st.beats.end(), [](qint64 t) { return t >= 120'000; });
        QVERIFY2(late >= at_least && late <= at_most, qPrintable(QString::number(late)));
    }

    // The automatic Resend All still helps a station on plain heartbeats, never one judged by
    // its digest (that one gets bucket repairs).
    void field_peers_get_no_whole_roster_resend_data()
    {
        QTest::addColumn<QString>("peer");
        QTest::addColumn<bool>("resent");
        QTest::newRow("a value-aware peer that differs") << u"beat:B:same-1"_s << false;
        QTest::newRow("a plain peer that differs") << u"hb1x:P"_s << true;
    }
    void field_peers_get_no_whole_roster_resend()
    {
        QFETCH(QString, peer);
        QFETCH(bool, resent);
        FieldStation st;
        st.cond.cheap_link = true;
        st.run(held({{1'000, u"every:20000:"_s + peer}}), 300'000);
        QCOMPARE(!st.resends.isEmpty(), resent);
    }

    // Heartbeats off in field mode, from the start or from some moment on: no beat once a tick
    // has seen the setting, and from then on a tick at least every 15 s for the panel.
    void field_heartbeat_off_data()
    {
        QTest::addColumn<qint64>("off_at"); // ms after the start
        QTest::newRow("from the start") << qint64(0);
        QTest::newRow("after 200 s of beating") << qint64(200'000);
        QTest::newRow("after 125 s, just past a keep-alive's time") << qint64(125'000);
    }
    void field_heartbeat_off()
    {
        QFETCH(qint64, off_at);
        FieldStation st;
        st.run(held({{0, u"every:20000:beat:B:same"_s}, {off_at, u"slow:0"_s}}), off_at + 300'000);
        QVERIFY(!st.spinning);
        const auto seen = std::find_if(st.tick_times.cbegin(), st.tick_times.cend(),
                                       [off_at](qint64 t) { return t >= off_at; });
        QVERIFY(seen != st.tick_times.cend());
        QVERIFY(std::none_of(st.beats.cbegin(), st.beats.cend(),
                             [&seen](qint64 t) { return t >= *seen; }));
        for (auto it = seen + 1; it != st.tick_times.cend(); ++it)
            QVERIFY2(*it - *(it - 1) <= 15'000, qPrintable(QString::number(*it)));
        QVERIFY(st.tick_times.last() > off_at + 300'000 - 15'000);
    }
};

QTEST_GUILESS_MAIN(TestSyncPolicy)
#include "test_sync_policy.moc"
