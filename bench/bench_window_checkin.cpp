// One check-in at a 50,000-runner station: stamp, save with fsync, row refresh, broadcast.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "prompts.h"
#include "quick_entry.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

constexpr int RUNNERS = 50000;

// A roster of 50,000 runners and 14 columns, as a CSV file in dir.
QString write_roster(const QTemporaryDir& dir)
{
    QByteArray csv = "Bib,Last,First,Age,Sex,Email,Phone,City,Zip,Club,Tent,InTime,OutTime,Comment\r\n";
    for (int i = 1; i <= RUNNERS; ++i)
        csv += QStringLiteral("%1,Last%1,First%1,%2,F,r%1@example.org,555-%1,Town,0%3,Club,,,,\r\n")
                   .arg(i)
                   .arg(20 + i % 50)
                   .arg(1000 + i % 9000)
                   .toUtf8();
    const QString path = dir.filePath(QStringLiteral("roster.csv"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size())
        qFatal("cannot write the roster");
    return path;
}

void BM_CheckIn(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString csv = write_roster(dir);
    Config cfg = DEFAULT_CONFIG;
    cfg["default_tent_index"] = 1;
    cfg["mesh_mode"] = "off";
    const QString cfg_path = dir.filePath(QStringLiteral("cfg.json"));
    save_config(cfg, cfg_path);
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
