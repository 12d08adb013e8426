// A simulated tent: its lines leave one at a time and in order, a change is followed by a
// heartbeat that the others match, a restart keeps records and stamps (its Resend All never
// overwrites a newer change made elsewhere), and the green panel check tells a green that no
// heartbeat vouches for.
#include "field_run.h"
#include "field_station.h"
#include "group_text_size.h"
#include "record_agreement.h"
#include "virtual_clock.h"
#include "wire_line.h"

#include <QtTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;
using namespace fieldsim;

// Lets `Protocol` be a column type in the data tables of `green_panels` and `a_lost_change`.
Q_DECLARE_METATYPE(fieldsim::Protocol)

namespace {

// The virtual clock starts at this fixed moment in milliseconds since the Unix epoch, so every run
// produces the same stamps and epoch readings.
const qint64 EPOCH_MS = QDateTime(QDate(2026, 6, 20), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch();

// Tents that all hear each other, no repeater, no loss; `classic_tent` speaks the classic
// lines only, whatever the others speak.
struct World {
    // The members are initialised in declaration order, so `events` exists before `clock` and
    // `channel` take it. The callbacks capture `this`, so a `World` must stay where it was built
    // and must not be copied or moved.
    World(int tents, QStringList roster, Protocol protocol = Protocol::classic,
          int classic_tent = -1)
        : clock(events, EPOCH_MS), channel(events), agreement(tents, roster), bibs(roster)
    {
        // Every line that goes on the air is kept in `air`, in the order it was sent.
        channel.set_on_air([this](const AirRecord& r) { air.append(r); });
        for (int t = 0; t < tents; ++t) {
            const QString name = FieldRunOptions::tent_name(t);
            // The callback looks up `heard[t]` and `stations[t]` only when a line arrives. Both
            // entries are added in this same loop pass, so they exist before any event runs.
            const int radio = channel.add_tent(name, [this, t](const HeardText& h) {
                heard[size_t(t)].append(h.line);
                stations[size_t(t)]->hear(h);
            });
            heard.emplace_back();
            StationSetup setup;
            setup.name = name;
            setup.radio = radio;
            setup.tent = t;
            setup.bibs = bibs;
            // Only the tent whose index equals `classic_tent` is forced to classic lines. The
            // default of -1 matches no tent.
            setup.protocol = t == classic_tent ? Protocol::classic : protocol;
            stations.push_back(
                std::make_unique<FieldStation>(events, channel, clock, agreement, setup));
        }
        // Each unordered pair is linked once (a < b), which makes every tent in range of every
        // other.
        for (int a = 0; a < tents; ++a)
            for (int b = a + 1; b < tents; ++b)
                channel.set_reach(a, b, true);
        // Stations start only after every station and link exists.
        for (auto& s : stations)
            s->start();
    }

    // `ms` is virtual milliseconds and the event is queued in microseconds. For example,
    // `op_at(10'000, ...)` runs at 10'000'000 µs, which is 10 s. Every operation here is a
    // check-in; `out` and `comment` default to empty.
    void op_at(qint64 ms, int tent, const QString& bib, const QString& in, const QString& out = {},
               const QString& comment = {})
    {
        const RaceOperation op{ms, tent, bib, OperationKind::check_in, in, out, comment};
        events.at(ms * 1000, [this, op] { stations[size_t(op.tent)]->operate(op); });
    }
    // Like `op_at`, this takes milliseconds and converts them to the queue's microseconds.
    void run_to(qint64 ms) { events.run_until(ms * 1000); }
    FieldStation& at(int tent) { return *stations[size_t(tent)]; }
    // Expects the bib to have a row at that tent, because the result of `find` is dereferenced
    // directly.
    QString value(int tent, const QString& bib, const QString& column)
    {
        return at(tent).rows().find(bib)->value(column);
    }
    // The row's stamp is in seconds, which `a_restart_keeps_records_and_stamps` compares with
    // `clock.epoch_seconds()`.
    qint64 stamp(int tent, const QString& bib) { return at(tent).rows().find(bib)->_ts; }
    // The pointers do not own the stations and stay valid only while this `World` lives.
    std::vector<const FieldStation*> tents() const
    {
        std::vector<const FieldStation*> out;
        for (const auto& s : stations)
            out.push_back(s.get());
        return out;
    }
    // The event lines tent `listener` received, in order.
    QList<MeshEvent> events_heard(int listener) const
    {
        // Heartbeats and any other line that does not classify as a `MeshEvent` are skipped.
        QList<MeshEvent> out;
        for (const QString& line : heard[size_t(listener)]) {
            const WireLine wire = classify_line(line);
            if (const auto* e = std::get_if<MeshEvent>(&wire))
                out.append(*e);
        }
        return out;
    }

    EventQueue events;
    VirtualClock clock;
    FieldChannel channel;
    RecordAgreement agreement;
    QStringList bibs;
    std::vector<std::unique_ptr<FieldStation>> stations;
    // One list per tent index, holding the raw lines that tent heard, in arrival order.
    std::vector<QStringList> heard;
    QList<AirRecord> air;
};

// Bibs "1" to `runners` as strings. A `runners` of 0 gives an empty roster.
QStringList roster(int runners)
{
    QStringList bibs;
    for (int i = 1; i <= runners; ++i)
        bibs.append(QString::number(i));
    return bibs;
}

} // namespace

class TestFieldStation : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_leave_in_order_data();
    void lines_leave_in_order();
    void a_change_is_followed_by_a_matching_heartbeat();
    void a_restart_keeps_records_and_stamps();
    void green_panels_data();
    void green_panels();
    void field_stations_batch_their_events();
    void one_classic_station_keeps_everyone_on_the_classic_lines();
    void a_lost_change_data();
    void a_lost_change();
};

void TestFieldStation::lines_leave_in_order_data()
{
    QTest::addColumn<int>("changes");
    QTest::newRow("one change") << 1;
    QTest::newRow("ten changes at once") << 10;
    QTest::newRow("forty changes at once") << 40;
}

void TestFieldStation::lines_leave_in_order()
{
    QFETCH(int, changes);
    // The roster has exactly as many bibs as there are changes, so each change checks in a
    // different runner.
    World w(2, roster(changes));
    for (int i = 1; i <= changes; ++i)
        w.op_at(10'000, 0, QString::number(i), u"07:10"_s);
    // This allows 2 s of virtual time per change after the first one at 10 s. For example, 40
    // changes run until 90'000 ms.
    w.run_to(10'000 + changes * 2'000);

    const QList<MeshEvent> got = w.events_heard(1);
    QCOMPARE(got.size(), changes);
    for (int i = 0; i < changes; ++i) {
        QCOMPARE(got[i].bib, QString::number(i + 1));
        if (i > 0)
            QCOMPARE(got[i].seq, got[i - 1].seq + 1);
    }
    // All were waiting at once, and the first was still on the air when the heartbeat joined
    // them: the app's queue and the radio held the airtime of every one.
    qint64 held = w.channel.airtime_us(group_text_bytes(
        u"Aid01"_s, make_heartbeat(u"Aid01"_s, changes, bibset_checksum(w.bibs)), 0));
    // `held` starts as the airtime of the heartbeat that counts all `changes`. Each event's
    // airtime is added to it. The test expects the station's worst queue to equal this sum
    // exactly.
    for (const MeshEvent& e : got)
        held += w.channel.airtime_us(group_text_bytes(u"Aid01"_s, serialize(e), 0));
    QCOMPARE(w.at(0).max_queue_airtime_us(), held);
    QCOMPARE(w.at(0).lines().v1, quint64(changes));
}

void TestFieldStation::a_change_is_followed_by_a_matching_heartbeat()
{
    // The check-in at 10 s is followed by only 2 s of virtual time, which is enough for the event
    // and its quick-tick heartbeat.
    World w(3, roster(5));
    w.op_at(10'000, 0, u"3"_s, u"07:10"_s);
    w.run_to(12'000);
    // The event, then the heartbeat of the quick tick after it.
    QCOMPARE(w.heard[1].size(), 2);
    QVERIFY(w.heard[1][0].startsWith(u"v1|Aid01|"_s));
    // The heartbeat carries a count of 1 and the checksum of the single bib changed so far.
    QCOMPARE(w.heard[1][1], make_heartbeat(u"Aid01"_s, 1, bibset_checksum({u"3"_s})));
    for (int t : {1, 2}) {
        QCOMPARE(w.value(t, u"3"_s, u"InTime"_s), u"07:10"_s);
        // Only tent 0 has sent anything, so each listener's panel shows exactly one peer.
        const QList<PeerStatus> panel = w.at(t).panel(w.clock.epoch_ms());
        QCOMPARE(panel.size(), 1);
        QCOMPARE(panel[0].station, u"Aid01"_s);
        QCOMPARE(panel[0].state, PeerState::match);
    }
    // No tent's records differ from any other tent's.
    QCOMPARE(w.agreement.disagreeing(), 0);
}

void TestFieldStation::a_restart_keeps_records_and_stamps()
{
    World w(2, roster(6));
    w.op_at(10'000, 0, u"1"_s, u"07:10"_s, {}, u"knee taped"_s);
    w.op_at(20'000, 0, u"2"_s, u"07:20"_s);
    // Entered just before the restart: still in the app's queue when the station goes down.
    for (const QString& bib : {u"4"_s, u"5"_s, u"6"_s})
        w.op_at(60'000, 0, bib, u"08:00"_s);
    // This is queued after the three check-ins for the same instant. The test reads bib 6's stamp
    // at 60 s, so those check-ins are taken in before the restart.
    w.events.at(60'000'000, [&w] { w.at(0).restart(60'000'000, true); });
    // While it is down: a newer change elsewhere, and one entered at the station itself.
    w.op_at(90'000, 1, u"1"_s, u"07:11"_s, u"07:15"_s);
    w.op_at(95'000, 0, u"3"_s, u"07:35"_s);
    // The stamps and the sequence number are captured before the restart, so later checks can show
    // that they survived it.
    w.run_to(59'000);
    const qint64 stamp1 = w.stamp(0, u"1"_s);
    const qint64 stamp2 = w.stamp(0, u"2"_s);
    const qint64 seq_before = w.at(0).node()->seq;
    w.run_to(60'000);
    const qint64 stamp6 = w.stamp(0, u"6"_s);

    w.run_to(100'000);
    QVERIFY(!w.at(0).up());
    QVERIFY(w.at(0).panel(w.clock.epoch_ms()).isEmpty());
    // The lines still queued when the station went down are counted as dropped.
    QVERIFY(w.at(0).lines().dropped > 0);
    QCOMPARE(w.value(1, u"1"_s, u"OutTime"_s), u"07:15"_s);

    // By 120.001 s the station is back up. Its old records keep their stamps and stamp station,
    // and bib 3 (entered while it was down) now holds its value.
    w.run_to(120'001);
    QVERIFY(w.at(0).up());
    QCOMPARE(w.value(0, u"1"_s, u"Comment"_s), u"knee taped"_s);
    QCOMPARE(w.stamp(0, u"1"_s), stamp1);
    QCOMPARE(w.at(0).rows().find(u"1"_s)->_ts_station, u"Aid01"_s);
    QCOMPARE(w.stamp(0, u"2"_s), stamp2);
    QCOMPARE(w.stamp(0, u"6"_s), stamp6);
    QCOMPARE(w.value(0, u"3"_s, u"InTime"_s), u"07:35"_s);
    // Bib 3's stamp equals the clock's seconds at 120.001 s, not the 95 s at which it was entered.
    QCOMPARE(w.stamp(0, u"3"_s), w.clock.epoch_seconds());
    QVERIFY(w.at(0).node()->seq > seq_before);
    QCOMPARE(w.at(0).restarts(), quint64(1));

    // Tent 1 still holds its own newer edit of bib 1, with times 07:11/07:15 and stamp station
    // Aid02. The Resend All must not override it, even though tent 0's older record for bib 1 is
    // among those resent.
    w.run_to(200'000);
    // The Resend All delivered what the queue lost, and left the newer change alone.
    for (const QString& bib : {u"2"_s, u"4"_s, u"5"_s, u"6"_s})
        QCOMPARE(w.value(1, bib, u"InTime"_s), w.value(0, bib, u"InTime"_s));
    QCOMPARE(w.value(1, u"1"_s, u"InTime"_s), u"07:11"_s);
    QCOMPARE(w.value(1, u"1"_s, u"OutTime"_s), u"07:15"_s);
    QCOMPARE(w.at(1).rows().find(u"1"_s)->_ts_station, u"Aid02"_s);
    // At least the five records tent 0 held before the restart (bibs 1, 2, 4, 5 and 6) went out
    // again.
    QVERIFY(w.at(0).resent_records() >= 5);
}

void TestFieldStation::green_panels_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("lose_check_out");
    QTest::addColumn<qint64>("look_at_ms");
    QTest::addColumn<bool>("green");
    QTest::addColumn<bool>("differing");
    // `differing` means the sample found records that differ. `unfounded` means a green that no
    // heartbeat vouches for.
    QTest::addColumn<bool>("unfounded");

    QTest::newRow("classic, everything heard")
        << Protocol::classic << false << qint64(400'000) << true << false << false;
    QTest::newRow("classic, a check-out lost: the checksums still match")
        << Protocol::classic << true << qint64(400'000) << true << true << true;
    QTest::newRow("field, everything heard")
        << Protocol::field << false << qint64(400'000) << true << false << false;
    // This row is checked at 240 s, only 10 s after hearing returns, while the digests still
    // differ.
    QTest::newRow("field, a check-out lost: the digests differ, no green")
        << Protocol::field << true << qint64(240'000) << false << false << false;
}

void TestFieldStation::green_panels()
{
    QFETCH(Protocol, protocol);
    QFETCH(bool, lose_check_out);
    QFETCH(qint64, look_at_ms);
    QFETCH(bool, green);
    QFETCH(bool, differing);
    QFETCH(bool, unfounded);
    World w(2, roster(3), protocol);
    w.op_at(10'000, 0, u"1"_s, u"07:10"_s);
    w.op_at(20'000, 1, u"2"_s, u"07:20"_s);
    if (lose_check_out) {
        // Tent 1 is deaf to tent 0 from 200 s to 230 s, which covers the check-out entered at 210
        // s.
        w.events.at(200'000'000, [&w] { w.channel.set_hears(1, 0, false); });
        w.events.at(230'000'000, [&w] { w.channel.set_hears(1, 0, true); });
    }
    w.op_at(210'000, 0, u"1"_s, u"07:10"_s, u"07:13"_s);
    w.run_to(look_at_ms);
    // A lost check-out leaves exactly one bib disagreeing.
    QCOMPARE(w.agreement.disagreeing(), lose_check_out ? 1 : 0);
    for (int t : {0, 1})
        QCOMPARE(all_green(w.at(t).panel(w.clock.epoch_ms())), green);
    const GreenSample s = sample_green(w.tents(), w.agreement, w.clock.epoch_ms());
    QCOMPARE(s.differing, differing);
    QCOMPARE(s.unfounded, unfounded);
}

void TestFieldStation::field_stations_batch_their_events()
{
    // The twelve changes come at 60 s, after the two tents have exchanged field heartbeats, so
    // none of them goes out as a single event line.
    World w(2, roster(12), Protocol::field);
    // Once they heard each other's field heartbeats, twelve changes at once leave in batches.
    for (int i = 1; i <= 12; ++i)
        w.op_at(60'000, 0, QString::number(i), u"07:10"_s, {}, u"blister"_s);
    w.run_to(90'000);
    QCOMPARE(w.agreement.disagreeing(), 0);
    const LineCounts& lines = w.at(0).lines();
    QCOMPARE(lines.v1, quint64(0));
    QCOMPARE(lines.batched_events, quint64(12));
    QVERIFY2(lines.eb1 < 12, qPrintable(QString::number(lines.eb1)));
    QVERIFY(lines.hb2 > 0);
    // A plain heartbeat only with the first beat, before any station was heard.
    QCOMPARE(lines.hb1, quint64(1));
    for (const QString& line : std::as_const(w.heard[1]))
        QVERIFY(line.toUtf8().size() <= 139 - 5 - 2);
    QCOMPARE(w.value(1, u"12"_s, u"Comment"_s), u"blister"_s);
}

void TestFieldStation::one_classic_station_keeps_everyone_on_the_classic_lines()
{
    // Tent 2 is the only classic tent. Its check-in at 30 s is heard before tent 0's five changes
    // at 60 s, and those five then go out as five single event lines with no batches.
    World w(3, roster(6), Protocol::field, 2);
    w.op_at(30'000, 2, u"1"_s, u"07:10"_s);
    for (int i = 2; i <= 6; ++i)
        w.op_at(60'000, 0, QString::number(i), u"07:20"_s);
    w.run_to(120'000);
    QCOMPARE(w.agreement.disagreeing(), 0);
    QCOMPARE(w.at(0).lines().eb1, quint64(0));
    QCOMPARE(w.at(0).lines().v1, quint64(5));
    QVERIFY(w.at(0).lines().hb1 > 0);
    QCOMPARE(w.value(2, u"6"_s, u"InTime"_s), u"07:20"_s);
}

void TestFieldStation::a_lost_change_data()
{
    QTest::addColumn<Protocol>("protocol");
    QTest::addColumn<bool>("healed");
    QTest::newRow("classic lines: nothing repairs it") << Protocol::classic << false;
    QTest::newRow("field lines: the bucket is repaired") << Protocol::field << true;
}

void TestFieldStation::a_lost_change()
{
    QFETCH(Protocol, protocol);
    QFETCH(bool, healed);
    World w(2, roster(20), protocol);
    w.op_at(10'000, 0, u"1"_s, u"07:10"_s);
    // Station 1 misses station 0's check-in of runner 7 and whatever follows it for a while.
    w.events.at(100'000'000, [&w] { w.channel.set_hears(1, 0, false); });
    w.op_at(101'000, 0, u"7"_s, u"07:40"_s);
    w.events.at(110'000'000, [&w] { w.channel.set_hears(1, 0, true); });
    w.run_to(900'000);
    QCOMPARE(w.agreement.disagreeing() == 0, healed);
    // Without repair, bib 7 has no InTime at tent 1, which reads as an empty string.
    QCOMPARE(w.value(1, u"7"_s, u"InTime"_s), healed ? u"07:40"_s : QString());
    QCOMPARE(w.at(0).lines().repaired > 0, healed);
}

// Builds the test executable's `main` without creating a Qt application object.
QTEST_APPLESS_MAIN(TestFieldStation)
#include "test_field_station.moc"
