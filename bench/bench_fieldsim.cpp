// The field simulator's whole two-hour race at 8 tents and 3 repeaters, 2,000 changes at 20 %
// loss per link: real stations (node, sync policy, transmit queue) on the simulated channel,
// in each protocol; the wall time of one race and its headline figures.
#include "field_run.h"

#include <benchmark/benchmark.h>

namespace {

using namespace fieldsim;

void BM_FieldRace(benchmark::State& state)
{
    FieldRunOptions options;
    options.protocol = state.range(0) == 0 ? Protocol::classic : Protocol::field;
    options.tents = int(state.range(1));
    FieldResult last;
    for (auto _ : state) {
        last = run_field(options);
        benchmark::DoNotOptimize(last.totals.sent);
    }
    state.counters["converged_after_s"] =
        last.converged_after_us ? double(*last.converged_after_us) / 1e6 : -1.0;
    state.counters["runners_differing"] = double(last.disagreeing_at_end);
    state.counters["false_green_s"] = double(last.false_green_s);
    state.counters["airtime_ratio"] = last.airtime_ratio();
    qint64 queue_us = 0;
    for (const NodeFigures& n : last.nodes)
        queue_us = std::max(queue_us, n.max_queue_us);
    state.counters["max_queue_airtime_s"] = double(queue_us) / 1e6;
    state.counters["packets"] = double(last.totals.sent + last.totals.relayed);
}

} // namespace

// Protocol (0: the classic lines, 1: field lines), tents.
BENCHMARK(BM_FieldRace)->Args({0, 8})->Args({1, 8})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
