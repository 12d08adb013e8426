// Sync speed: parse + merge of received event lines; processed bibs + checksum for heartbeats;
// the seen set's memory under many events.
#include "event_line.h"
#include "heartbeat.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <algorithm>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <vector>

#include <unistd.h>

namespace {

constexpr int kRecords = 50'000;
constexpr int kLines = 100'000;

struct Roster {
    explicit Roster(int n, bool processed)
        : headers(std::make_shared<const Headers>(QStringList{QStringLiteral("Bib"),
                                                              QStringLiteral("Last Name"),
                                                              QStringLiteral("First Name")} +
                                                  APP_COLS))
    {
        // Rosters come sorted by name more often than by bib: bibs in shuffled order.
        std::vector<int> order(static_cast<size_t>(n));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(7));
        by_bib.reserve(n);
        for (int i : order) {
            // Mostly numeric bibs, every tenth one with letters, as real rosters have.
            const QString bib = i % 10 == 9 ? QStringLiteral("R%1").arg(i) : QString::number(i + 1);
            auto record = std::make_unique<Record>(headers);
            record->set(QStringLiteral("Bib"), bib);
            record->set(QStringLiteral("Last Name"), QStringLiteral("Runner"));
            if (processed)
                record->set(QStringLiteral("InTime"),
                            QStringLiteral("08:%1").arg(i % 60, 2, 10, QLatin1Char('0')));
            by_bib.insert(bib, record.get());
            records.push_back(std::move(record));
        }
    }
    HeadersPtr headers;
    RecordList records;
    RowsByBib by_bib;
};

// Lines from five stations with rising times, over random bibs of the roster.
QStringList event_lines(const Roster& roster)
{
    QRandomGenerator rng(42);
    const QStringList stations{QStringLiteral("Finish Line"), QStringLiteral("Brewery"),
                               QStringLiteral("Parkway"), QStringLiteral("Info"),
                               QStringLiteral("UCC")};
    QStringList lines;
    lines.reserve(kLines);
    for (int i = 0; i < kLines; ++i) {
        const Record& r = *roster.records[size_t(rng.bounded(kRecords))];
        MeshEvent e;
        e.station = stations[i % stations.size()];
        e.seq = 1'700'000'000 + i;
        e.ts = 1'700'000'000 + i / 3;
        e.bib = r.value(QStringLiteral("Bib"));
        e.tent = QStringLiteral("Tent %1").arg(i % 7);
        e.intime = QStringLiteral("2:%1 PM").arg(i % 60, 2, 10, QLatin1Char('0'));
        e.outtime = i % 2 ? QStringLiteral("3:05 PM") : QString();
        e.comment = i % 5 == 0 ? QStringLiteral("needs water | ice") : QString();
        lines << serialize(e);
    }
    return lines;
}

void BM_ParseMerge(benchmark::State& state)
{
    Roster roster(kRecords, false);
    const QStringList lines = event_lines(roster);
    qint64 applied = 0;
    SeenSet seen;
    for (auto _ : state) {
        // Fresh stamps and seen set each round; freeing the last round's set is not timed.
        state.PauseTiming();
        for (const auto& r : roster.records) {
            r->_ts = 0;
            r->_ts_station.clear();
        }
        seen = SeenSet();
        state.ResumeTiming();
        for (const QString& line : lines) {
            const ParseResult parsed = parse(line);
            applied += merge_event(roster.by_bib, seen, std::get<MeshEvent>(parsed)).applied;
        }
        benchmark::DoNotOptimize(applied);
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(double(state.iterations()) * kLines, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseMerge)->Unit(benchmark::kMillisecond);

// Resident memory of this process in MB (Linux), 0 where it cannot be read.
double resident_mb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    if (!(statm >> pages >> resident))
        return 0;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// 1.5 million event pairs into one seen set, from a few stations or from more than it keeps:
// the memory it holds stays the same however many events pass.
void BM_SeenSetBounded(benchmark::State& state)
{
    constexpr int kEvents = 1'500'000;
    const int stations = int(state.range(0));
    QStringList names;
    for (int i = 0; i < stations; ++i)
        names << QStringLiteral("Station %1").arg(i);
    double growth = 0;
    qsizetype tracked = 0;
    for (auto _ : state) {
        const double before = resident_mb();
        SeenSet seen;
        for (int i = 0; i < kEvents; ++i)
            seen.insert({names[i % stations], 1'700'000'000 + i / stations});
        growth = std::max(growth, resident_mb() - before);
        tracked = seen.stations();
        benchmark::DoNotOptimize(tracked);
    }
    state.counters["stations_kept"] = double(tracked);
    state.counters["resident_growth_mb"] = growth;
    state.counters["events_per_s"] =
        benchmark::Counter(double(state.iterations()) * kEvents, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SeenSetBounded)->Arg(5)->Arg(3000)->Unit(benchmark::kMillisecond);

void BM_ProcessedBibsChecksum(benchmark::State& state)
{
    Roster roster(kRecords, true);
    for (auto _ : state) {
        const QString sum = bibset_checksum(checked_in_bibs(roster.by_bib));
        benchmark::DoNotOptimize(sum.constData());
    }
}
BENCHMARK(BM_ProcessedBibsChecksum)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
