// The longest the window's event loop stalls while a sync link takes 20 s to start, at a
// 50,000-runner station where the operator checks a runner in every 100 ms meanwhile.
#include "app.h"
#include "large_roster.h"
#include "prompts.h"
#include "quick_entry.h"
#include "slow_start_transport.h"
#include "station_session.h"
#include "sync_engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace {

// The 20 s start is far longer than the 2 s window, so the link is expected to stay connecting
// throughout. Any stall shows up as a long gap between 1 ms ticks.
void BM_UiStallWhileLinkConnects(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString csv = write_roster(dir);
    const QString cfg_path = write_station_settings(
        dir, {{"default_tent_index", 1}, {"mesh_mode", "both"}, {"mesh_station", "A"}});
    ScriptedPrompts prompts;
    Overrides o;
    o.csv = csv;
    App app(o, cfg_path, system_clock(), prompts);
    app.exit_process = [](int) {};
    SyncEngine& sync = app.session().sync();
    qint64 longest = 0;
    for (auto _ : state) {
        // Each round gets a fresh record. The maker lambda holds its own copy of the shared
        // pointer.
        auto record = std::make_shared<SlowStartTransport::Record>();
        // The maker must be set before init_mesh so that the slow transport is the one that gets
        // started.
        sync.set_transport_maker([record](const Config&, const TransportPlace&) {
            return TransportChoice{
                std::make_unique<SlowStartTransport>(std::chrono::seconds(20), record), {}};
        });
        QElapsedTimer since_tick;
        // The clock starts before init_mesh, so any time init_mesh blocks counts toward the first
        // tick gap.
        since_tick.start();
        sync.init_mesh(); // the start runs in the background from here
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longest = std::max(longest, since_tick.restart()); });
        int bib = 1;
        QTimer operator_taps;
        operator_taps.setInterval(100);
        QObject::connect(&operator_taps, &QTimer::timeout, [&] {
            app.quick()->commit_checkin(QString::number(bib++), QStringLiteral("Brewery"));
        });
        tick.start();
        operator_taps.start();
        QEventLoop loop;
        QTimer::singleShot(2000, &loop, &QEventLoop::quit);
        loop.exec();
        // A state other than connecting after 2 s means the measurement did not cover a connecting
        // link.
        if (sync.state() != SyncState::connecting)
            state.SkipWithError("the link was not connecting all along");
    }
    // The counter holds the longest gap across all three rounds, because longest is never reset.
    state.counters["longest_stall_ms"] = double(longest);
}
BENCHMARK(BM_UiStallWhileLinkConnects)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv)
{
    // The platform must be set before QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
