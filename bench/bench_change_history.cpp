// Runner histories at a 50,000-runner station with 4 changes per runner: building the index from
// entries in memory, reading the history file and the journal and building it as a roster open
// does, and a compaction that moves 150,000 lines into the history file.
#include "change_history.h"
#include "change_journal.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int RUNNERS = 50000;
constexpr int CHANGES_PER_RUNNER = 4;
constexpr qint64 START = 1700000000;

// Check-in, a tent correction received from another station, check-out, a comment: per runner,
// in the order a race writes them (every runner's first change before any second one).
std::vector<JournalEntry> race_entries()
{
    std::vector<JournalEntry> entries;
    entries.reserve(size_t(RUNNERS) * CHANGES_PER_RUNNER);
    for (int step = 0; step < CHANGES_PER_RUNNER; ++step) {
        for (int i = 0; i < RUNNERS; ++i) {
            const QString bib = QString::number(i + 1);
            JournalEntry e{i,
                           bib,
                           QStringLiteral("Brewery"),
                           QStringLiteral("10:15"),
                           QString(),
                           QString(),
                           START + qint64(step) * 3600 + i / 10,
                           QStringLiteral("Brewery"),
                           ChangeOrigin::local};
            if (step >= 1) {
                e.tent = QStringLiteral("Parkway");
                e.ts_station = QStringLiteral("Parkway");
                e.origin = ChangeOrigin::mesh;
            }
            if (step >= 2)
                e.outtime = QStringLiteral("11:40");
            if (step >= 3)
                e.comment = QStringLiteral("knee");
            entries.push_back(std::move(e));
        }
    }
    return entries;
}

void write_lines(const QString& path, const std::vector<JournalEntry>& entries, size_t from,
                 size_t to)
{
    QByteArray bytes;
    for (size_t i = from; i < to; ++i)
        bytes += encode_journal_entry(entries[i]);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

void BM_HistoryIndexFromEntries(benchmark::State& state)
{
    const std::vector<JournalEntry> entries = race_entries();
    for (auto _ : state) {
        ChangeHistory history;
        history.rebuild(entries);
        benchmark::DoNotOptimize(history.bib_count());
    }
    state.counters["entries_per_s"] =
        benchmark::Counter(double(entries.size()), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_HistoryIndexFromEntries)->Unit(benchmark::kMillisecond)->Iterations(5);

// What opening the roster adds: the history file (3 changes a runner, compacted out of the
// journal) and the journal (the last change a runner) read, parsed and indexed.
void BM_HistoryIndexFromFiles(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString roster = dir.filePath(QStringLiteral("roster.csv"));
    const std::vector<JournalEntry> entries = race_entries();
    const size_t last = size_t(RUNNERS) * (CHANGES_PER_RUNNER - 1);
    write_lines(history_path_for(roster), entries, 0, last);
    write_lines(journal_path_for(roster), entries, last, entries.size());
    for (auto _ : state) {
        std::vector<JournalEntry> read =
            read_journal(read_file_bytes(history_path_for(roster), QStringLiteral("history")))
                .entries;
        const std::vector<JournalEntry> journal =
            read_journal(read_file_bytes(journal_path_for(roster), QStringLiteral("journal")))
                .entries;
        read.insert(read.end(), journal.begin(), journal.end());
        ChangeHistory history;
        history.rebuild(read);
        if (history.items(QStringLiteral("1")).size() != CHANGES_PER_RUNNER)
            state.SkipWithError("history incomplete");
    }
    state.counters["history_file_mb"] =
        double(QFile(history_path_for(roster)).size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_HistoryIndexFromFiles)->Unit(benchmark::kMillisecond)->Iterations(5);

// A journal of all 200,000 changes compacted to one line per runner: 150,000 lines appended to
// the history file, one write each, then fsynced.
void BM_CompactionKeepsHistory(benchmark::State& state)
{
    const std::vector<JournalEntry> entries = race_entries();
    const std::vector<JournalEntry> kept(entries.end() - RUNNERS, entries.end());
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        const QString roster = dir.filePath(QStringLiteral("roster.csv"));
        write_lines(journal_path_for(roster), entries, 0, entries.size());
        ChangeJournal journal;
        journal.open(journal_path_for(roster), history_path_for(roster));
        state.ResumeTiming();
        journal.compact(kept);
    }
}
BENCHMARK(BM_CompactionKeepsHistory)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();
