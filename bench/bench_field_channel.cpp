// The simulated LoRa channel under a two-hour race: 8 tents and 3 repeaters on a course, every
// change sent once as an event line by its tent and a heartbeat from each tent every 30 s, at
// 20 % loss per link (and, for comparison, none); the wall time of the whole virtual race, and what
// the channel made of it.
#include "course_layout.h"
#include "event_line.h"
#include "field_channel.h"
#include "heartbeat.h"
#include "race_profile.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

using namespace fieldsim;

constexpr int kTents = 8;
constexpr int kRepeaters = 3;
constexpr qint64 kHeartbeatMs = 30'000;
constexpr std::uint32_t kEpoch = 1'718'000'000; // the race's start on the radios' clocks

QString tent_name(int i)
{
    return QStringLiteral("Aid %1").arg(i + 1);
}

struct Outcome {
    NodeStats totals;
    qint64 busiest_us = 0;
    quint64 events = 0;
};

Outcome run_race(int changes, double loss, std::uint64_t seed)
{
    RaceOptions race;
    race.tents = kTents;
    race.changes = changes;
    race.hours = 2;
    race.seed = seed;
    const RaceProfile profile = race_profile(race);

    EventQueue events;
    ChannelOptions options;
    options.seed = seed;
    options.loss = loss;
    FieldChannel channel(events, options);
    const CourseLayout course = course_layout(kTents, kRepeaters);
    QList<int> nodes;
    for (int i = 0; i < kTents; ++i)
        nodes.append(channel.add_tent(tent_name(i)));
    for (int j = 0; j < kRepeaters; ++j)
        nodes.append(channel.add_repeater(QStringLiteral("Relay %1").arg(j + 1)));
    apply_course(channel, course, nodes);

    QList<qint64> seq(kTents, qint64(kEpoch));
    for (const RaceOperation& op : profile.operations) {
        const QString station = tent_name(op.tent);
        const qint64 ts = kEpoch + op.at_ms / 1000;
        const QString line = serialize(MeshEvent{station, ++seq[op.tent], ts, op.bib, station,
                                                 op.intime, op.outtime, op.comment});
        events.at(op.at_ms * 1000, [&channel, &nodes, op, line, ts] {
            channel.send(nodes[op.tent], line, std::uint32_t(ts));
        });
    }
    const qint64 race_ms = qint64(race.hours * 3'600'000);
    for (int i = 0; i < kTents; ++i)
        for (qint64 t = 1'000 * (i + 1); t < race_ms; t += kHeartbeatMs)
            events.at(t * 1000, [&channel, &nodes, i, t] {
                channel.send(
                    nodes[i],
                    make_heartbeat(tent_name(i), t / kHeartbeatMs, QStringLiteral("a1b2c3d4")),
                    std::uint32_t(kEpoch + t / 1000));
            });
    // A quarter of an hour after the race for the queues to drain.
    events.run_until((race_ms + 15 * 60'000) * 1000);

    Outcome out;
    out.totals = channel.totals();
    for (const int n : nodes)
        out.busiest_us = std::max(out.busiest_us, channel.stats(n).busy_us);
    out.events = events.executed();
    return out;
}

void BM_TwoHourRace(benchmark::State& state)
{
    const int changes = int(state.range(0));
    const double loss = double(state.range(1)) / 100;
    Outcome last;
    std::uint64_t seed = 1;
    for (auto _ : state) {
        last = run_race(changes, loss, seed);
        benchmark::DoNotOptimize(last.events);
    }
    const double elapsed_s = 2.25 * 3600;
    state.counters["sent"] = double(last.totals.sent);
    state.counters["relayed"] = double(last.totals.relayed);
    state.counters["delivered"] = double(last.totals.delivered);
    state.counters["lost_collision"] = double(last.totals.lost_collision);
    state.counters["lost_loss"] = double(last.totals.lost_loss);
    state.counters["lost_half_duplex"] = double(last.totals.lost_half_duplex);
    state.counters["airtime_s"] = double(last.totals.airtime_us) / 1e6;
    state.counters["busiest_occupancy"] = double(last.busiest_us) / 1e6 / elapsed_s;
    state.counters["max_queue_airtime_s"] = double(last.totals.max_queue_airtime_us) / 1e6;
    state.counters["events"] = double(last.events);
}

} // namespace

// Changes, loss in per cent.
BENCHMARK(BM_TwoHourRace)
    ->Args({2000, 20})
    ->Args({4000, 20})
    ->Args({2000, 0})
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
