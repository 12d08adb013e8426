// Draining an inbox of 1,000 received check-ins at a 50,000-runner station, slice by slice:
// merges, journal lines and their fsync, row and counter refresh, and the repaints between.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "event_line.h"
#include "large_roster.h"
#include "list_pane.h"
#include "mesh_node.h"
#include "prompts.h"
#include "sync_engine.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int LINES = 1000;

// 1,000 event lines from station "A" for distinct bibs, each newer than anything before.
QStringList received_lines(qint64& seq, qint64 ts, int first_bib)
{
    QStringList lines;
    lines.reserve(LINES);
    for (int i = 0; i < LINES; ++i) {
        MeshEvent e;
        e.station = QStringLiteral("A");
        e.seq = ++seq;
        e.ts = ts;
        e.bib = QString::number((first_bib + i - 1) % RUNNERS + 1);
        e.tent = QStringLiteral("Brewery");
        e.intime = QStringLiteral("10:%1").arg(i % 60, 2, 10, QLatin1Char('0'));
        lines.append(serialize(e));
    }
    return lines;
}

void BM_MergeDrain(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString csv = write_roster(dir);
    const QString cfg_path =
        write_station_settings(dir, {{"default_tent_index", 2}, {"mesh_mode", "both"}});
    ScriptedPrompts prompts;
    Overrides o;
    o.csv = csv;
    o.station = QStringLiteral("B");
    o.bus = dir.filePath(QStringLiteral("bus.log"));
    App app(o, cfg_path, system_clock(), prompts);
    app.exit_process = [](int) {};
    app.show();
    QApplication::processEvents();
    if (!app.session().sync().node()) {
        state.SkipWithError("no sync node");
        return;
    }
    // The drain writes two sync log lines per line (to the null device here, as bench/run
    // does with all output); the terminal's speed is not what is measured.
    std::fflush(stdout);
    const int saved_stdout = ::dup(STDOUT_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);

    qint64 seq = 0;
    qint64 ts = 1700000000;
    int first_bib = 1;
    for (auto _ : state) {
        state.PauseTiming();
        for (const QString& line : received_lines(seq, ++ts, first_bib))
            app.session().sync().inbox().put(line);
        first_bib = (first_bib + LINES - 1) % RUNNERS + 1;
        state.ResumeTiming();
        // The drain works in slices; every slice counts, with the repaint after each.
        while (app.session().sync().inbox().size() > 0) {
            app.session().sync().mesh_drain();
            QApplication::processEvents(); // the repaint of the changed rows and the counter
        }
    }
    std::fflush(stdout);
    ::dup2(saved_stdout, STDOUT_FILENO);
    ::close(saved_stdout);
    ::close(null);
}
BENCHMARK(BM_MergeDrain)->Unit(benchmark::kMillisecond)->Iterations(20);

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
