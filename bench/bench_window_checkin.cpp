// One check-in at a 50,000-runner station: stamp, save with fsync, row refresh, broadcast.
#include "app.h"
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
        app.quick->_commit_checkin(QString::number(bib), QStringLiteral("Brewery"));
        bib = bib % RUNNERS + 1;
    }
}
BENCHMARK(BM_CheckIn)->Unit(benchmark::kMillisecond)->Iterations(20);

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
