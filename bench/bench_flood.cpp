// Floods of received lines at a 50,000-runner station: the longest wait a UI timer sees while a
// 100,000-line bus flood is drained, and the memory before and after 1.5 million lines from
// many made-up stations.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "event_line.h"
#include "large_roster.h"
#include "prompts.h"
#include "sync_engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Reads VmRSS from /proc/self/status, which gives kilobytes: "VmRSS:   204800 kB" yields 200.0. It
// returns 0 when the file cannot be opened or has no such line, so 0 means no reading rather than
// no memory.
double rss_mb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}

// The sync log goes to the null device: the terminal's speed is not what is measured.
struct QuietStdout {
    // Flushing first sends anything already buffered to the terminal before descriptor 1 is
    // pointed at /dev/null. The copy kept in saved lets the destructor flush again and put the
    // terminal back.
    QuietStdout()
    {
        std::fflush(stdout);
        saved = ::dup(STDOUT_FILENO);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::close(null);
    }
    ~QuietStdout()
    {
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
    }
    int saved = -1;
};

// prompts and dir are declared before app, so the language destroys app first and both outlive it.
struct Station {
    QTemporaryDir dir;
    ScriptedPrompts prompts;
    std::unique_ptr<App> app;
    QString bus;

    Station()
    {
        const QString csv = write_roster(dir);
        const QString cfg_path = write_station_settings(dir, {{"mesh_mode", "both"}});
        bus = dir.filePath(QStringLiteral("bus.log"));
        // The bus file is created empty before the App is built, so the app has a file to follow
        // from its start; the benchmarks then append to it.
        if (QFile f(bus); !f.open(QIODevice::WriteOnly))
            qFatal("cannot create the bus file");
        Overrides o;
        o.csv = csv;
        o.station = QStringLiteral("B");
        o.bus = bus;
        app = std::make_unique<App>(o, cfg_path, system_clock(), prompts);
        app->exit_process = [](int) {};
        app->show();
        QApplication::processEvents();
    }
};

// seq is shared between calls and only grows, so each line gets a new sequence number and
// timestamp. After seq 100, three lines get seqs 101 to 103 and ts 1700000101 to 1700000103. Bibs
// cycle from 1 to RUNNERS.
QByteArray event_lines(int count, int stations, qint64& seq)
{
    QByteArray out;
    for (int i = 0; i < count; ++i) {
        MeshEvent e;
        e.station = QStringLiteral("S%1").arg(i % stations);
        e.seq = ++seq;
        e.ts = 1700000000 + seq;
        e.bib = QString::number(i % RUNNERS + 1);
        e.tent = QStringLiteral("Brewery");
        // Minutes are zero-padded: i 5 gives "10:05", i 65 gives "10:05" again.
        e.intime = QStringLiteral("10:%1").arg(i % 60, 2, 10, QLatin1Char('0'));
        out += serialize(e).toUtf8() + '\n';
    }
    return out;
}

// Runs the event loop until the inbox is empty and the bus tail has nothing new, recording
// the longest gap between ticks of a 1 ms UI timer.
qint64 drain_with_probe(App& app, int settle_ms)
{
    QElapsedTimer since;
    since.start();
    qint64 longest = 0;
    // The first gap is measured from the start of this call, so a stall before the first tick also
    // counts.
    qint64 last = 0;
    QTimer probe;
    probe.setInterval(1);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = since.elapsed();
        longest = std::max(longest, now - last);
        last = now;
    });
    probe.start();
    QElapsedTimer quiet;
    quiet.start();
    // quiet restarts each time a slice leaves the inbox non-empty. The call returns only after
    // settle_ms with an empty inbox at every check.
    while (quiet.elapsed() < settle_ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 5);
        if (app.session().sync().inbox().size() > 0)
            quiet.restart();
    }
    return longest;
}

void BM_BusFlood100k(benchmark::State& state)
{
    Station st;
    // Without a sync node the benchmark is skipped rather than reporting a wait for lines nothing
    // would process.
    if (!st.app->session().sync().node()) {
        state.SkipWithError("no sync node");
        return;
    }
    // Created after the Station, so only output written while the lines are drained goes to the
    // null device.
    QuietStdout quiet;
    qint64 seq = 0;
    qint64 longest = 0;
    for (auto _ : state) {
        const QByteArray lines = event_lines(100000, 1, seq);
        QFile f(st.bus);
        if (!f.open(QIODevice::Append) || f.write(lines) != lines.size())
            qFatal("cannot write the bus file");
        f.close();
        longest = std::max(longest, drain_with_probe(*st.app, 1000));
    }
    state.counters["longest_ui_wait_ms"] = double(longest);
}
BENCHMARK(BM_BusFlood100k)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_FloodMemory(benchmark::State& state)
{
    Station st;
    if (!st.app->session().sync().node()) {
        state.SkipWithError("no sync node");
        return;
    }
    QuietStdout quiet;
    qint64 seq = 0;
    double before = 0;
    double after = 0;
    for (auto _ : state) {
        // Settling the startup backlog first keeps it out of the baseline reading.
        drain_with_probe(*st.app, 300);
        before = rss_mb();
        // 1.5 million lines: events from 5,000 stations and heartbeats from as many more.
        for (int round = 0; round < 15; ++round) {
            QByteArray lines = event_lines(75000, 5000, seq);
            for (int i = 0; i < 75000; ++i)
                lines += "hb1|H" + QByteArray::number(round * 75000 + i) + "|0|00000000\n";
            QFile f(st.bus);
            if (!f.open(QIODevice::Append) || f.write(lines) != lines.size())
                qFatal("cannot write the bus file");
            f.close();
            drain_with_probe(*st.app, 300);
        }
        after = rss_mb();
    }
    state.counters["rss_before_mb"] = before;
    state.counters["rss_after_mb"] = after;
}
BENCHMARK(BM_FloodMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    // The platform is chosen before QApplication exists, so the windows the App shows need no
    // display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
