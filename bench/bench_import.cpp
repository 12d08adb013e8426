// Workbook import speed on a generated 50,000-runner, 18-column roster, alone and followed by
// opening the imported CSV in the same process (as Setup and the roster self-check do).
//   bench_import                             Google Benchmark run
//   bench_import --write-workbook X.xlsx     only writes the roster workbook
//   bench_import --import-once X.xlsx Y.csv  imports, then opens the CSV, once; prints the
//                                            milliseconds of each and the processor time of
//                                            both, all threads: "<import> <open> <cpu>"
//   bench_import --open-once Y.csv           only opens the CSV; prints its milliseconds
#include "csv.h"
#include "roster_workbook.h"
#include "workbook_import.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include <sys/resource.h>

namespace {

struct Files {
    QTemporaryDir dir;
    QString xlsx = dir.filePath(QStringLiteral("roster.xlsx"));
    QString csv = dir.filePath(QStringLiteral("roster.csv"));
};

bool prepare(Files& files, benchmark::State& state)
{
    if (!roster_workbook::write(files.xlsx)) {
        state.SkipWithError("cannot write the roster workbook");
        return false;
    }
    return true;
}

void BM_ImportRoster50k(benchmark::State& state)
{
    Files files;
    if (!prepare(files, state))
        return;
    for (auto _ : state) {
        const QStringList headers = import_excel_to_csv(files.xlsx, files.csv);
        benchmark::DoNotOptimize(headers);
    }
    state.counters["rows"] = roster_workbook::RUNNERS;
    state.counters["csv_mb"] = double(QFileInfo(files.csv).size()) / 1e6;
}
BENCHMARK(BM_ImportRoster50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Opening the CSV right after importing it: what the operator waits for after Setup's import.
void BM_ImportThenOpenRoster50k(benchmark::State& state)
{
    Files files;
    if (!prepare(files, state))
        return;
    for (auto _ : state) {
        import_excel_to_csv(files.xlsx, files.csv);
        const CsvTable table = load_csv(files.csv);
        benchmark::DoNotOptimize(table.rows.data());
    }
}
BENCHMARK(BM_ImportThenOpenRoster50k)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Processor time of the whole process so far (every thread, user and system), in ms.
double cpu_ms()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) {
        return double(t.tv_sec) * 1e3 + double(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

int import_once(const QString& xlsx, const QString& csv)
{
    const double cpu_start = cpu_ms();
    QElapsedTimer timer;
    timer.start();
    qint64 imported = 0;
    try {
        import_excel_to_csv(xlsx, csv);
        imported = timer.nsecsElapsed();
        const CsvTable table = load_csv(csv);
        if (table.rows.size() != size_t(roster_workbook::RUNNERS)) {
            std::fprintf(stderr, "opened %zu rows\n", table.rows.size());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    const qint64 opened = timer.nsecsElapsed() - imported;
    std::printf("%.1f %.1f %.1f\n", double(imported) / 1e6, double(opened) / 1e6,
                cpu_ms() - cpu_start);
    return 0;
}

int open_once(const QString& csv)
{
    QElapsedTimer timer;
    timer.start();
    try {
        const CsvTable table = load_csv(csv);
        benchmark::DoNotOptimize(table.rows.data());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    std::printf("%.1f\n", double(timer.nsecsElapsed()) / 1e6);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-workbook") == 0)
        return roster_workbook::write(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    if (argc == 4 && std::strcmp(argv[1], "--import-once") == 0)
        return import_once(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    if (argc == 3 && std::strcmp(argv[1], "--open-once") == 0)
        return open_once(QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
