// The simulated channel: collisions at receivers (hidden terminals too), listen-before-talk,
// half duplex, flood repeaters and echoes, link loss, restarts, queue and busy-time counters,
// and the same results for the same seed.
#include "course_layout.h"
#include "failure.h"
#include "field_channel.h"
#include "group_text_size.h"

#include <QtTest>

#include <map>

using namespace Qt::StringLiterals;
using namespace fieldsim;

using Links = QList<QPair<int, int>>;
using Counts = QList<quint64>;
using Ints = QList<int>;

namespace {

// A channel with recording tents.
struct Sim {
    // events is declared before channel, so it is constructed first and is alive when the channel
    // is given a reference to it.
    explicit Sim(ChannelOptions options = {}) : channel(events, options)
    {
        // Every transmission the channel puts on the air is appended to air, in the order the
        // channel reports it.
        channel.set_on_air([this](const AirRecord& r) { air.append(r); });
    }
    int tent(const QString& name)
    {
        // The id is taken from node_count before the tent is added, so the hearing and echo
        // callbacks can capture the id the new tent will get.
        const int id = channel.node_count();
        channel.add_tent(name, [this, id](const HeardText& h) { heard[id].append(h); });
        channel.set_on_echo(id, [this, id](int hops) { echoes[id].append(hops); });
        return id;
    }
    // ms is in milliseconds and the queue runs in microseconds, hence × 1000.
    void send_at(qint64 ms, int node, const QString& line, std::uint32_t timestamp = 1)
    {
        events.at(ms * 1000, [this, node, line, timestamp] {
            // A send the channel refuses returns false, and those refusals are counted in refused.
            refused += channel.send(node, line, timestamp) ? 0 : 1;
        });
    }
    // Airtime while at least one of `senders` was on the air.
    qint64 union_airtime(const QList<int>& senders) const
    {
        QList<std::pair<qint64, qint64>> spans;
        for (const AirRecord& r : air)
            if (senders.contains(r.sender))
                spans.append({r.start_us, r.end_us});
        std::sort(spans.begin(), spans.end());
        qint64 total = 0;
        qint64 reach = std::numeric_limits<qint64>::min();
        for (const auto& [start, end] : spans) {
            total += std::max<qint64>(0, end - std::max(start, reach));
            reach = std::max(reach, end);
        }
        return total;
    }

    EventQueue events;
    FieldChannel channel;
    std::map<int, QList<HeardText>> heard;
    std::map<int, QList<int>> echoes;
    QList<AirRecord> air;
    int refused = 0;
};

// This is shared line text. Tests append suffixes such as "a" and "b" so that each sender's packet
// is distinct.
const QString LINE = u"v1|Saddle Ridge|1718000123|1718003456|1234|Saddle Ridge|14:30||1|"_s;

} // namespace

// Slots run in declaration order, and each *_data slot supplies rows for the slot that shares its
// name.
class TestFieldChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void overlapping_sends_collide_at_a_receiver_data();
    void overlapping_sends_collide_at_a_receiver();
    void capture_keeps_the_stronger_packet_data();
    void capture_keeps_the_stronger_packet();
    void a_receiver_cannot_hear_while_it_sends_data();
    void a_receiver_cannot_hear_while_it_sends();
    void repeaters_relay_each_packet_once_data();
    void repeaters_relay_each_packet_once();
    void link_loss_decides_delivery_data();
    void link_loss_decides_delivery();
    void the_same_text_and_time_is_one_packet_data();
    void the_same_text_and_time_is_one_packet();
    void queue_holds_airtime_until_sent();
    void queue_limit_refuses_sends();
    void restart_cuts_off_drops_and_silences();
    void a_restarted_repeater_forgets_its_pending_relay();
    void same_seed_same_run_data();
    void same_seed_same_run();
    void rejects_impossible_calls();
};

// delivered and collisions are counted at the receiver R. second_waits says whether B's
// listen-before-talk should back off.
void TestFieldChannel::overlapping_sends_collide_at_a_receiver_data()
{
    QTest::addColumn<bool>("senders_hear_each_other");
    QTest::addColumn<bool>("second_reaches_receiver");
    QTest::addColumn<qint64>("second_at_ms");
    QTest::addColumn<int>("delivered");  // at the receiver
    QTest::addColumn<int>("collisions"); // at the receiver
    QTest::addColumn<bool>("second_waits");

    // The first sender starts at 0; a packet here lasts about 0.65 s; a start shows to
    // listen-before-talk after 4 symbols (16 ms).
    QTest::newRow("both heard, started together: both lost")
        << true << true << qint64(0) << 0 << 2 << false;
    QTest::newRow("both heard, second within the detection time: both lost")
        << true << true << qint64(10) << 0 << 2 << false;
    QTest::newRow("second hears the first: it waits, both arrive")
        << true << true << qint64(100) << 2 << 0 << true;
    QTest::newRow("hidden from each other, overlapping: both lost at the middle")
        << false << true << qint64(300) << 0 << 2 << false;
    QTest::newRow("hidden from each other, one after the other: both arrive")
        << false << true << qint64(2'000) << 2 << 0 << false;
    QTest::newRow("second out of the receiver's reach: no collision")
        << false << false << qint64(300) << 1 << 0 << false;
}

// A, B and the receiver R are all tents. R always hears A, and the row decides whether B reaches R
// and whether A and B hear each other.
void TestFieldChannel::overlapping_sends_collide_at_a_receiver()
{
    QFETCH(bool, senders_hear_each_other);
    QFETCH(bool, second_reaches_receiver);
    QFETCH(qint64, second_at_ms);
    QFETCH(int, delivered);
    QFETCH(int, collisions);
    QFETCH(bool, second_waits);

    Sim sim;
    const int a = sim.tent(u"A"_s);
    const int b = sim.tent(u"B"_s);
    const int r = sim.tent(u"R"_s);
    sim.channel.set_reach(a, r, true);
    sim.channel.set_reach(b, r, second_reaches_receiver);
    sim.channel.set_reach(a, b, senders_hear_each_other);
    sim.send_at(0, a, LINE + u"a"_s);
    sim.send_at(second_at_ms, b, LINE + u"b"_s);
    sim.events.run_until(10'000'000);

    const NodeStats at_r = sim.channel.stats(r);
    QCOMPARE(sim.heard[r].size(), delivered);
    QCOMPARE(at_r.delivered, quint64(delivered));
    QCOMPARE(at_r.lost_collision, quint64(collisions));
    QCOMPARE(sim.channel.stats(b).backoffs > 0, second_waits);
    // Every row expects exactly two transmissions, so a packet lost in a collision is never sent
    // again.
    QCOMPARE(sim.air.size(), 2);
    if (second_waits)
        QVERIFY(sim.air[1].start_us >= sim.air[0].end_us);
    // Busy time at the receiver is the union of what it hears, not the sum.
    const QList<int> audible = second_reaches_receiver ? QList<int>{a, b} : QList<int>{a};
    // audible lists only the senders linked to R, so a sender that R cannot hear adds nothing to
    // R's busy time.
    QCOMPARE(at_r.busy_us, sim.union_airtime(audible));
    // Every transmission the receiver hears ends in exactly one fate.
    QCOMPARE(at_r.received + at_r.lost(), quint64(audible.size()));
}

// A capture_db of 0 disables capture. A packet arrives when it is at least capture_db above the
// interference, so exactly 6 dB is enough. Two interferers at −7 dB together come to about −4 dB,
// only about 4 dB below A. Two at −10 dB come to about −7 dB, leaving A about 7 dB clear.
void TestFieldChannel::capture_keeps_the_stronger_packet_data()
{
    QTest::addColumn<double>("capture_db");
    QTest::addColumn<QList<double>>("powers"); // at the receiver, of senders A, B (and C)
    QTest::addColumn<QStringList>("arrive");   // the lines the receiver delivers

    const QList<double> level{0, 0};
    QTest::newRow("no capture: a stronger packet is lost too")
        << 0.0 << QList<double>{0, -20} << QStringList{};
    QTest::newRow("capture, equal power: both lost") << 6.0 << level << QStringList{};
    QTest::newRow("capture, A 10 dB above B: A arrives")
        << 6.0 << QList<double>{0, -10} << QStringList{LINE + u"a"_s};
    QTest::newRow("capture, B 10 dB above A: B arrives")
        << 6.0 << QList<double>{-10, 0} << QStringList{LINE + u"b"_s};
    QTest::newRow("capture, A exactly 6 dB above: A arrives")
        << 6.0 << QList<double>{0, -6} << QStringList{LINE + u"a"_s};
    QTest::newRow("capture, A 5 dB above: both lost")
        << 6.0 << QList<double>{0, -5} << QStringList{};
    QTest::newRow("capture, A 7 dB above each of two: together too strong, all lost")
        << 6.0 << QList<double>{0, -7, -7} << QStringList{};
    QTest::newRow("capture, A 10 dB above each of two: A arrives")
        << 6.0 << QList<double>{0, -10, -10} << QStringList{LINE + u"a"_s};
}

void TestFieldChannel::capture_keeps_the_stronger_packet()
{
    QFETCH(double, capture_db);
    QFETCH(QList<double>, powers);
    QFETCH(QStringList, arrive);

    ChannelOptions options;
    options.capture_db = capture_db;
    Sim sim(options);
    // R is added first, so it is node 0 and each sender that follows gets the next id.
    const int r = sim.tent(u"R"_s);
    const QStringList suffix{u"a"_s, u"b"_s, u"c"_s};
    for (qsizetype i = 0; i < powers.size(); ++i) {
        // Hidden from each other, all in the air at once at R.
        const int s = sim.tent(suffix[i].toUpper());
        sim.channel.set_reach(s, r, true);
        // The power is set in the R-to-sender direction and read back in the other, so the check
        // relies on the two directions matching.
        sim.channel.set_power(r, s, powers[i]);
        QCOMPARE(sim.channel.power(s, r), powers[i]);
        // Starts are 100 ms apart, well within the roughly 0.65 s a packet lasts, so all of them
        // overlap at R. The senders have no reach to one another, so none of them backs off.
        sim.send_at(100 * i, s, LINE + suffix[i]);
    }
    sim.events.run_until(10'000'000);
    QStringList got;
    for (const HeardText& h : std::as_const(sim.heard[r]))
        got.append(h.line);
    QCOMPARE(got, arrive);
    const NodeStats at_r = sim.channel.stats(r);
    // Each packet that does not arrive is counted as a collision loss and nothing else.
    QCOMPARE(at_r.lost_collision, quint64(powers.size() - arrive.size()));
    QCOMPARE(at_r.received + at_r.lost(), quint64(powers.size()));
}

void TestFieldChannel::a_receiver_cannot_hear_while_it_sends_data()
{
    QTest::addColumn<qint64>("receiver_sends_at_ms");
    QTest::addColumn<qint64>("sender_at_ms");
    QTest::addColumn<int>("delivered");
    QTest::addColumn<int>("half_duplex");

    QTest::newRow("receiver already sending") << qint64(0) << qint64(100) << 0 << 1;
    // In the middle row, A starts at 0 and R at 5 ms, before A's start shows after 16 ms, so R
    // transmits over A. In the last row, R starts at 100 ms and sees the channel busy.
    QTest::newRow("receiver starts within the detection time") << qint64(5) << qint64(0) << 0 << 1;
    QTest::newRow("receiver hears the channel busy: waits and receives")
        << qint64(100) << qint64(0) << 1 << 0;
}

// Only R hears A. A never senses R's transmission, so whether R loses A's packet depends entirely
// on R's own listen-before-talk.
void TestFieldChannel::a_receiver_cannot_hear_while_it_sends()
{
    QFETCH(qint64, receiver_sends_at_ms);
    QFETCH(qint64, sender_at_ms);
    QFETCH(int, delivered);
    QFETCH(int, half_duplex);

    Sim sim;
    const int a = sim.tent(u"A"_s);
    const int r = sim.tent(u"R"_s);
    sim.channel.set_hears(r, a, true); // A does not hear R: its own listening cannot help
    sim.send_at(sender_at_ms, a, LINE);
    sim.send_at(receiver_sends_at_ms, r, u"hb1|R|0|00000000"_s);
    sim.events.run_until(10'000'000);
    QCOMPARE(sim.heard[r].size(), delivered);
    QCOMPARE(sim.channel.stats(r).lost_half_duplex, quint64(half_duplex));
    // A hears nothing, since no link carries R's transmissions to A.
    QCOMPARE(sim.heard[a].size(), 0);
}

// Nodes 0 and 1 are the sender and the far tent, and repeaters follow from id 2. In the chain row,
// the sender is linked only to repeater 2, so it hears a single echo at hop 1. The far tent's copy
// comes from repeater 3 at hop 2.
void TestFieldChannel::repeaters_relay_each_packet_once_data()
{
    QTest::addColumn<int>("repeaters"); // nodes: 0 sender, 1 far tent, then the repeaters
    QTest::addColumn<Links>("links");
    QTest::addColumn<Counts>("relayed"); // per repeater
    QTest::addColumn<int>("far_hops");   // of the copy the far tent delivers
    QTest::addColumn<Ints>("echo_hops"); // the sender's echoes
    QTest::addColumn<int>("far_duplicates");
    QTest::addColumn<Ints>("growth"); // bytes of each transmission beyond the first

    QTest::newRow("one repeater between")
        << 1 << Links{{0, 2}, {2, 1}} << Counts{1} << 1 << Ints{1} << 0 << Ints{0, 1};
    // Side by side, each repeater relays once, and the far tent hears both relays: one is
    // delivered and the other counts as a duplicate. The sender echoes both at hop 1.
    QTest::newRow("two repeaters side by side")
        << 2 << Links{{0, 2}, {0, 3}, {2, 1}, {3, 1}, {2, 3}} << Counts{1, 1} << 1 << Ints{1, 1}
        << 1 << Ints{0, 1, 1};
    QTest::newRow("two repeaters in a chain")
        << 2 << Links{{0, 2}, {2, 3}, {3, 1}} << Counts{1, 1} << 2 << Ints{1} << 0 << Ints{0, 1, 2};
}

void TestFieldChannel::repeaters_relay_each_packet_once()
{
    QFETCH(int, repeaters);
    QFETCH(Links, links);
    QFETCH(Counts, relayed);
    QFETCH(int, far_hops);
    QFETCH(Ints, echo_hops);
    QFETCH(int, far_duplicates);
    QFETCH(Ints, growth);

    Sim sim;
    const int sender = sim.tent(u"Saddle Ridge"_s);
    const int far = sim.tent(u"Finish"_s);
    for (int i = 0; i < repeaters; ++i)
        sim.channel.add_repeater(u"R%1"_s.arg(i));
    // Each pair from the row is linked with set_reach. The ids follow the creation order: the
    // sender 0, the far tent 1, then the repeaters.
    for (const auto& [x, y] : links)
        sim.channel.set_reach(x, y, true);
    sim.send_at(0, sender, LINE);
    // 60 s of virtual time leaves room for the random relay delays before the test stops.
    sim.events.run_until(60'000'000);

    QCOMPARE(sim.heard[far].size(), 1);
    QCOMPARE(sim.heard[far][0].line, LINE);
    QCOMPARE(sim.heard[far][0].sender_name, u"Saddle Ridge"_s);
    QCOMPARE(sim.heard[far][0].hops, far_hops);
    QCOMPARE(sim.channel.stats(far).duplicates, quint64(far_duplicates));
    for (int i = 0; i < repeaters; ++i)
        QCOMPARE(sim.channel.stats(2 + i).relayed, relayed[i]);
    // The sender hears its packet come back but does not take it as a line.
    QCOMPARE(sim.echoes[sender], echo_hops);
    QCOMPARE(sim.heard[sender].size(), 0);
    QCOMPARE(sim.channel.stats(sender).echoes, quint64(echo_hops.size()));
    // One packet: every copy has its identity, and each hop adds a path byte.
    QCOMPARE(sim.air.size(), growth.size());
    // group_text_bytes with hop count 0 gives the size of the original packet. The growth column
    // is the number of path bytes added on top of it.
    const int first = fieldsim::group_text_bytes(u"Saddle Ridge"_s, LINE, 0);
    for (qsizetype i = 0; i < sim.air.size(); ++i) {
        QCOMPARE(sim.air[i].packet, sim.air[0].packet);
        QCOMPARE(sim.air[i].bytes, first + growth[i]);
        QCOMPARE(sim.air[i].hops, growth[i]);
        // Only the first air record is the sender's own transmission, and every later record is a
        // relay.
        QCOMPARE(sim.air[i].relay, i > 0);
        QCOMPARE(sim.air[i].end_us - sim.air[i].start_us,
                 sim.channel.airtime_us(first + growth[i]));
    }
    // The first relay waits a random 0.5 to 4 of its own airtimes after the packet ended.
    const ChannelOptions& o = sim.channel.options();
    const qint64 wait = sim.air[1].start_us - sim.air[0].end_us;
    const double airtime = double(sim.channel.airtime_us(sim.air[1].bytes));
    // The bounds are truncated to whole microseconds, and the check uses the airtime of the
    // relayed copy, which is one byte longer.
    QVERIFY2(wait >= qint64(o.relay_delay_min_airtimes * airtime) &&
                 wait <= qint64(o.relay_delay_max_airtimes * airtime),
             qPrintable(QString::number(wait)));
}

// Repeater X receives the first packet and is restarted 1 µs after that packet ends, so its
// pending relay must be dropped. The second packet is sent at 10 s, after X's 1 s restart, and is
// the only one relayed.
void TestFieldChannel::a_restarted_repeater_forgets_its_pending_relay()
{
    Sim sim;
    const int a = sim.tent(u"A"_s);
    const int c = sim.tent(u"C"_s);
    const int x = sim.channel.add_repeater(u"X"_s);
    sim.channel.set_reach(a, x, true);
    sim.channel.set_reach(x, c, true);
    sim.send_at(0, a, u"first"_s);
    // Right after the packet ended, while the relay waits.
    const qint64 ended = sim.channel.airtime_us(group_text_bytes(u"A"_s, u"first"_s, 0));
    sim.events.at(ended + 1, [&] {
        QCOMPARE(sim.channel.stats(x).received, quint64(1));
        sim.channel.restart(x, 1'000'000);
    });
    sim.send_at(10'000, a, u"second"_s);
    sim.events.run_until(30'000'000);
    QCOMPARE(sim.channel.stats(x).relayed, quint64(1));
    QCOMPARE(sim.heard[c].size(), 1);
    QCOMPARE(sim.heard[c][0].line, u"second"_s);
}

void TestFieldChannel::link_loss_decides_delivery_data()
{
    QTest::addColumn<double>("loss");
    QTest::addColumn<QString>("expect");

    QTest::newRow("no loss: every tent gets every other tent's lines") << 0.0 << u"all"_s;
    QTest::newRow("every packet lost: nothing arrives, nothing relayed") << 1.0 << u"none"_s;
    QTest::newRow("a third lost: some arrive") << 0.33 << u"some"_s;
}

// The fixed seed makes the "some" row repeatable, so partial delivery comes out the same on every
// run.
void TestFieldChannel::link_loss_decides_delivery()
{
    QFETCH(double, loss);
    QFETCH(QString, expect);

    ChannelOptions options;
    options.loss = loss;
    options.seed = 11;
    Sim sim(options);
    const CourseLayout course = course_layout(8, 3);
    QList<int> nodes;
    for (int i = 0; i < course.tents; ++i)
        nodes.append(sim.tent(u"Tent %1"_s.arg(i)));
    for (int j = 0; j < course.repeaters; ++j)
        nodes.append(sim.channel.add_repeater(u"Rep %1"_s.arg(j)));
    apply_course(sim.channel, course, nodes);
    // One line at a time, 20 s apart: floods never meet.
    constexpr int per_tent = 3;
    // Send k of tent i goes out at (8k + i) × 20 s. Each round uses its own timestamp, 1000 + k,
    // and its own line suffix.
    for (int k = 0; k < per_tent; ++k)
        for (int i = 0; i < course.tents; ++i)
            sim.send_at(qint64(k * course.tents + i) * 20'000, nodes[i], LINE + QString::number(k),
                        std::uint32_t(1000 + k));
    sim.events.run_until(qint64(per_tent * course.tents + 5) * 20'000'000);

    const NodeStats all = sim.channel.totals();
    // Each of the 3 lines from each of the 8 tents should reach the other 7 tents: 8 × 7 × 3 = 168
    // deliveries.
    const quint64 everything = quint64(course.tents * (course.tents - 1) * per_tent);
    QCOMPARE(all.sent, quint64(course.tents * per_tent));
    if (expect == u"all"_s) {
        QCOMPARE(all.delivered, everything);
        QCOMPARE(all.lost_loss, quint64(0));
        for (int i = 0; i < course.tents; ++i) {
            QCOMPARE(sim.heard[nodes[i]].size(), (course.tents - 1) * per_tent);
            // Each tent hears its own packets come back from a repeater.
            QCOMPARE(sim.echoes[nodes[i]].size() >= per_tent, true);
        }
    } else if (expect == u"none"_s) {
        QCOMPARE(all.delivered, quint64(0));
        QCOMPARE(all.relayed, quint64(0));
        QCOMPARE(all.received, quint64(0));
        QVERIFY(all.lost_loss > 0);
    } else {
        QVERIFY(all.delivered > 0);
        QVERIFY(all.delivered < everything);
        QVERIFY(all.lost_loss > 0);
    }
}

// The rows vary the second send's timestamp and text against the first's, which uses the timestamp
// 100.
void TestFieldChannel::the_same_text_and_time_is_one_packet_data()
{
    QTest::addColumn<std::uint32_t>("second_timestamp");
    QTest::addColumn<QString>("second_line");
    QTest::addColumn<int>("delivered");

    QTest::newRow("same text, same time: a duplicate") << std::uint32_t(100) << LINE << 1;
    QTest::newRow("same text, next second: new") << std::uint32_t(101) << LINE << 2;
    QTest::newRow("other text, same time: new") << std::uint32_t(100) << LINE + u"x"_s << 2;
}

// The sends are 2 s apart, so the first has finished before the second starts. R receives both
// every time, and only delivery depends on whether they are the same packet.
void TestFieldChannel::the_same_text_and_time_is_one_packet()
{
    QFETCH(std::uint32_t, second_timestamp);
    QFETCH(QString, second_line);
    QFETCH(int, delivered);

    Sim sim;
    const int a = sim.tent(u"A"_s);
    const int r = sim.tent(u"R"_s);
    sim.channel.set_reach(a, r, true);
    sim.send_at(0, a, LINE, 100);
    sim.send_at(2'000, a, second_line, second_timestamp);
    sim.events.run_until(10'000'000);
    QCOMPARE(sim.heard[r].size(), delivered);
    QCOMPARE(sim.channel.stats(r).received, quint64(2));
    QCOMPARE(sim.channel.stats(r).duplicates, quint64(2 - delivered));
}

void TestFieldChannel::queue_holds_airtime_until_sent()
{
    Sim sim;
    const int a = sim.tent(u"A"_s);
    const int r = sim.tent(u"R"_s);
    sim.channel.set_reach(a, r, true);
    // The three lines differ in length, so the sum mixes packets of three sizes.
    const QStringList lines{u"hb1|A|0|00000000"_s, LINE, LINE + u"|long comment here"_s};
    qint64 sum = 0;
    for (const QString& line : lines) {
        // All three sends are accepted at time 0, before anything runs, so they sit queued
        // together.
        QVERIFY(sim.channel.send(a, line, 5));
        sum += sim.channel.airtime_us(fieldsim::group_text_bytes(u"A"_s, line, 0));
    }
    QCOMPARE(sim.channel.queued_airtime_us(a), sum);
    QCOMPARE(sim.channel.queue_length(a), 3);
    // At 100 ms only the first packet has started, and queued_airtime_us still includes it while
    // it is on the air.
    sim.events.run_until(100'000);
    // The first packet is on the air: still held; the queue has two.
    QCOMPARE(sim.channel.queue_length(a), 2);
    QCOMPARE(sim.channel.queued_airtime_us(a), sum);
    sim.events.run_until(60'000'000);
    const NodeStats s = sim.channel.stats(a);
    QCOMPARE(sim.channel.queued_airtime_us(a), 0);
    // The peak queued airtime was the full sum at time 0, before any packet left the queue.
    QCOMPARE(s.max_queue_airtime_us, sum);
    QCOMPARE(s.airtime_us, sum);
    // Back to back: the sender's channel was busy exactly its own airtime.
    QCOMPARE(s.busy_us, sum);
    QCOMPARE(sim.channel.stats(r).busy_us, sum);
    // occupancy divides busy time by the given window: here sum over 60 s.
    QCOMPARE(s.occupancy(60'000'000), double(sum) / 60'000'000);
    QCOMPARE(sim.heard[r].size(), 3);
}

void TestFieldChannel::queue_limit_refuses_sends()
{
    ChannelOptions options;
    options.queue_limit = 2;
    Sim sim(options);
    const int a = sim.tent(u"A"_s);
    // The limit is 2, so the third send is refused immediately. No events have run yet, so nothing
    // has left the queue.
    const QList<bool> accepted{sim.channel.send(a, u"1"_s, 1), sim.channel.send(a, u"2"_s, 1),
                               sim.channel.send(a, u"3"_s, 1)};
    QCOMPARE(accepted, (QList<bool>{true, true, false}));
    QCOMPARE(sim.channel.stats(a).refused, quint64(1));
    sim.events.run_until(10'000'000);
    // Once the queue has drained, the same tent can send again.
    QVERIFY(sim.channel.send(a, u"4"_s, 1));
}

void TestFieldChannel::restart_cuts_off_drops_and_silences()
{
    Sim sim;
    const int a = sim.tent(u"A"_s);
    const int r = sim.tent(u"R"_s);
    sim.channel.set_reach(a, r, true);
    for (int i = 0; i < 3; ++i)
        sim.send_at(0, a, LINE + QString::number(i));
    // Three packets are queued at time 0. The restart at 100 ms, lasting 5 s, cuts off the one on
    // the air, which R counts as lost_cut_off. It drops the two still queued.
    sim.events.at(100'000, [&] { sim.channel.restart(a, 5'000'000); });
    // At 1 s A is off, so the send is refused. At 2 s R transmits to a radio that is off, so A
    // receives nothing. At 6 s A is back, since it came online at 5.1 s, and "back" is the only
    // line R delivers.
    sim.send_at(1'000, a, u"while off"_s);
    sim.send_at(2'000, r, u"to a radio that is off"_s);
    sim.send_at(6'000, a, u"back"_s);
    sim.events.run_until(30'000'000);

    const NodeStats sa = sim.channel.stats(a);
    const NodeStats sr = sim.channel.stats(r);
    QCOMPARE(sr.lost_cut_off, quint64(1));
    QCOMPARE(sa.dropped_at_restart, quint64(2));
    QCOMPARE(sa.refused, quint64(1));
    QCOMPARE(sim.refused, 1);
    QCOMPARE(sa.received, quint64(0));
    QCOMPARE(sim.heard[a].size(), 0);
    QCOMPARE(sim.heard[r].size(), 1);
    QCOMPARE(sim.heard[r][0].line, u"back"_s);
    QVERIFY(sim.channel.online(a));
    // The restart left nothing queued, and "back" has been sent by the end of the run.
    QCOMPARE(sim.channel.queued_airtime_us(a), 0);
}

void TestFieldChannel::same_seed_same_run_data()
{
    QTest::addColumn<quint64>("seed_b");
    QTest::addColumn<bool>("equal");

    QTest::newRow("same seed: the same run") << quint64(7) << true;
    QTest::newRow("another seed: another run") << quint64(8) << false;
}

void TestFieldChannel::same_seed_same_run()
{
    QFETCH(quint64, seed_b);
    QFETCH(bool, equal);

    // A busy course with loss: collisions, waits and relays all draw from the seed.
    const auto run = [](quint64 seed) {
        ChannelOptions options;
        options.seed = seed;
        options.loss = 0.2;
        Sim sim(options);
        const CourseLayout course = course_layout(6, 2, true);
        QList<int> nodes;
        for (int i = 0; i < course.tents; ++i)
            nodes.append(sim.tent(u"T%1"_s.arg(i)));
        for (int j = 0; j < course.repeaters; ++j)
            nodes.append(sim.channel.add_repeater(u"R%1"_s.arg(j)));
        apply_course(sim.channel, course, nodes);
        for (int k = 0; k < 40; ++k)
            sim.send_at(qint64(k) * 700, nodes[k % course.tents], LINE + QString::number(k),
                        std::uint32_t(k));
        sim.events.at(9'000'000, [&] { sim.channel.restart(nodes[2], 3'000'000); });
        sim.events.run_until(120'000'000);
        QStringList trace;
        // The trace has three parts: every air record in order, every delivered line with its hop
        // count, then the totals. Any difference in timing or outcome changes the list.
        for (const AirRecord& r : sim.air)
            trace.append(u"%1 %2 %3 %4 %5"_s.arg(r.sender)
                             .arg(r.packet)
                             .arg(r.bytes)
                             .arg(r.start_us)
                             .arg(r.end_us));
        // heard is a std::map, so nodes are visited in id order and the trace order does not
        // depend on hashing.
        for (const auto& [node, lines] : sim.heard)
            for (const HeardText& h : lines)
                trace.append(u"%1 heard %2 %3"_s.arg(node).arg(h.line).arg(h.hops));
        const NodeStats t = sim.channel.totals();
        trace.append(u"%1 %2 %3 %4 %5 %6"_s.arg(t.airtime_us)
                         .arg(t.lost_collision)
                         .arg(t.lost_loss)
                         .arg(t.lost_half_duplex)
                         .arg(t.backoffs)
                         .arg(t.busy_us));
        return trace;
    };
    const QStringList a = run(7);
    const QStringList b = run(seed_b);
    // Requiring more than 100 trace entries makes sure the run actually did something, so the
    // equality check is meaningful.
    QVERIFY(a.size() > 100);
    QCOMPARE(a == b, equal);
}

// The channel here has two nodes: tent 0 and repeater 1.
void TestFieldChannel::rejects_impossible_calls()
{
    EventQueue events;
    FieldChannel channel(events);
    const int tent = channel.add_tent(u"A"_s);
    const int repeater = channel.add_repeater(u"R"_s);
    // A tent name of 32 characters is refused.
    QVERIFY_THROWS_EXCEPTION(Failure, channel.add_tent(QString(32, u'n')));
    // Only tents can send, so a send from a repeater is refused, as is a send from node 5, which
    // does not exist.
    QVERIFY_THROWS_EXCEPTION(Failure, channel.send(repeater, u"x"_s, 1));
    QVERIFY_THROWS_EXCEPTION(Failure, channel.send(5, u"x"_s, 1));
    QVERIFY_THROWS_EXCEPTION(Failure, channel.set_reach(tent, -1, true));
    // A negative restart duration is refused.
    QVERIFY_THROWS_EXCEPTION(Failure, channel.restart(tent, -1));
    ChannelOptions bad;
    bad.backoff_min_us = 10;
    bad.backoff_max_us = 5;
    // Options are checked when the channel is built. A backoff range with its minimum above its
    // maximum is refused, and so is a spreading factor of 4.
    QVERIFY_THROWS_EXCEPTION(Failure, FieldChannel(events, bad));
    bad = {};
    bad.preset.spreading_factor = 4;
    QVERIFY_THROWS_EXCEPTION(Failure, FieldChannel(events, bad));
    // A tent hears nothing until reach is set, and never itself.
    QVERIFY(!channel.hears(tent, repeater));
    // Even an explicit link from a node to itself is ignored.
    channel.set_hears(tent, tent, true);
    QVERIFY(!channel.hears(tent, tent));
}

// The tests run without an application object, since the event queue supplies time instead of a Qt
// event loop.
QTEST_APPLESS_MAIN(TestFieldChannel)
#include "test_field_channel.moc"
