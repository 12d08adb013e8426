// The station window's longest stall while the coverage report of a 20 MB routing log is opened:
// built on the UI thread (the station's own path, for comparison) and from the Coverage button,
// which builds it on a worker. A 1 ms timer on the UI thread measures the gaps between its ticks
// from the open until the report is in its window.
#include "app.h"
#include "clock.h"
#include "large_roster.h"
#include "prompts.h"
#include "report_window.h"
#include "touch_button.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 LOG_BYTES = 20'000'000;

// Receptions and sends of three stations through a repeater or two, as a radio logs them.
QByteArray routing_log()
{
    QByteArray log = "2025-06-01 07:40:00  === routing log started  channel=1 name='Race' ===\n";
    log.reserve(LOG_BYTES + 400);
    for (int i = 0; log.size() < LOG_BYTES; ++i) {
        const QByteArray stamp = "2025-06-01 0" + QByteArray::number(7 + (i / 36000) % 3) + ":" +
                                 QByteArray::number(10 + (i / 600) % 50) + ":" +
                                 QByteArray::number(10 + i % 50);
        const QByteArray station = QByteArray("ABC").mid(i % 3, 1);
        if (i % 5 == 0)
            log += stamp + "  [TX] msg='v1|A|" + QByteArray::number(i) + "|1748763660|" +
                   QByteArray::number(100 + i % 900) + "|Aid|07:41||1|'\n";
        else
            log += stamp + "  [RX] snr=" + QByteArray::number(i % 12) + ".5 rssi=-" +
                   QByteArray::number(80 + i % 40) + " path='" + (i % 2 ? "a1" : "a1b2") +
                   "' path_len=" + QByteArray::number(1 + i % 2) + " channel_idx=1 | msg='" +
                   station + ": hb1|" + station + "|" + QByteArray::number(i) + "|0badf00d'\n";
    }
    return log;
}

void BM_UiStallOpeningCoverage(benchmark::State& state)
{
    const bool from_button = state.range(0) == 1;
    QTemporaryDir dir;
    const QString csv = write_roster(dir);
    const QString cfg_path =
        write_station_settings(dir, {{"mesh_mode", "off"}, {"route_log", true}});
    ScriptedPrompts prompts;
    Overrides o;
    o.csv = csv;
    App app(o, cfg_path, system_clock(), prompts);
    app.exit_process = [](int) {};
    install_report_window(app);
    app.show();
    {
        QFile f(app.routing_log_path());
        const QByteArray log = routing_log();
        if (!f.open(QIODevice::WriteOnly) || f.write(log) != log.size()) {
            state.SkipWithError("cannot write the routing log");
            return;
        }
    }
    qint64 longest = 0;
    for (auto _ : state) {
        QElapsedTimer since_tick;
        QTimer tick;
        tick.setInterval(1);
        // Any timer of the UI thread that fires ends a gap; the loop below may end on its own
        // timer before the tick's overdue timeout is delivered.
        const auto tick_now = [&] { longest = std::max(longest, since_tick.restart()); };
        QObject::connect(&tick, &QTimer::timeout, tick_now);
        since_tick.start();
        tick.start();
        QElapsedTimer wait;
        QTimer::singleShot(5, &app, [&] {
            wait.start();
            since_tick.restart();
            if (from_button)
                open_coverage_report(app);
            else
                app.show_coverage_report();
        });
        // Done when the report is in its window, looked at every 10 ms.
        ReportWindow* w = nullptr;
        QEventLoop loop;
        QTimer look;
        look.setInterval(10);
        QObject::connect(&look, &QTimer::timeout, [&] {
            tick_now();
            w = app.findChild<ReportWindow*>();
            if ((w && !w->building()) || !prompts.shown.isEmpty())
                loop.quit();
        });
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        look.start();
        loop.exec();
        if (!w || w->building() || w->report().isEmpty() || !prompts.shown.isEmpty()) {
            state.SkipWithError("the report did not open");
            return;
        }
        state.SetIterationTime(double(wait.elapsed()) / 1e3);
        delete w;
    }
    state.counters["longest_stall_ms"] = double(longest);
}
BENCHMARK(BM_UiStallOpeningCoverage)
    ->ArgName("worker")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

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
