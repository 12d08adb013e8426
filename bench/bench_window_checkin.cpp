// One check-in at a 50,000-runner station on the UI thread: stamp, journal line with fsync, row
// refresh, broadcast (the roster rewrite runs on its own thread); and the bare journal append
// with fsync beside it.
#include "app.h"
#include "change_journal.h"
#include "clock.h"
#include "config.h"
#include "large_roster.h"
#include "prompts.h"
#include "quick_entry.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

void BM_CheckIn(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString csv = write_roster(dir);
    const QString cfg_path =
        write_station_settings(dir, {{"default_tent_index", 1}, {"mesh_mode", "off"}});
    ScriptedPrompts prompts;
    Overrides o;
    o.csv = csv;
    App app(o, cfg_path, system_clock(), prompts);
    app.exit_process = [](int) {};
    int bib = 1;
    for (auto _ : state) {
        app.quick()->commit_checkin(QString::number(bib), QStringLiteral("Brewery"));
        bib = bib % RUNNERS + 1;
    }
}
BENCHMARK(BM_CheckIn)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_JournalAppendFsync(benchmark::State& state)
{
    QTemporaryDir dir;
    ChangeJournal journal;
    journal.open(dir.filePath(QStringLiteral("roster.csv.journal")));
    JournalEntry e{17,
                   QStringLiteral("17"),
                   QStringLiteral("Brewery"),
                   QStringLiteral("10:15"),
                   QString(),
                   QString(),
                   1700000000,
                   QStringLiteral("A"),
                   ChangeOrigin::local};
    for (auto _ : state) {
        ++e.ts;
        journal.append(e);
        journal.sync();
    }
}
BENCHMARK(BM_JournalAppendFsync)->Unit(benchmark::kMillisecond)->Iterations(50);

// The journal rewritten to one line per runner, as when it has grown past its bound.
void BM_JournalCompact50k(benchmark::State& state)
{
    QTemporaryDir dir;
    ChangeJournal journal;
    journal.open(dir.filePath(QStringLiteral("roster.csv.journal")));
    std::vector<JournalEntry> entries;
    for (int i = 1; i <= RUNNERS; ++i)
        entries.push_back({i - 1, QString::number(i), QStringLiteral("Brewery"),
                           QStringLiteral("10:15"), QStringLiteral("11:40"), QStringLiteral("knee"),
                           1700000000 + i, QStringLiteral("A"), ChangeOrigin::mesh});
    for (auto _ : state)
        journal.compact(entries);
}
BENCHMARK(BM_JournalCompact50k)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
