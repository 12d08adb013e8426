// Roster speed and size: 50,000 runners x 14 columns loaded, saved (with fsync), held; time
// reformatting.
#include "csv.h"
#include "time_text.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

// Row count of the generated roster; make_roster also reserves exactly this many rows.
constexpr int RUNNERS = 50000;

// Fourteen headers, which make_roster fills by index rather than by name: 10 is Tent, 11 InTime,
// 12 OutTime, 13 Comment. Reordering this list moves those values into other columns.
const QStringList COLUMNS = {
    QStringLiteral("No."),     QStringLiteral("Last Name"), QStringLiteral("First Name"),
    QStringLiteral("Age"),     QStringLiteral("Sex"),       QStringLiteral("Email"),
    QStringLiteral("Phone"),   QStringLiteral("City"),      QStringLiteral("Club"),
    QStringLiteral("Shirt"),   QStringLiteral("Tent"),      QStringLiteral("InTime"),
    QStringLiteral("OutTime"), QStringLiteral("Comment")};

// A race-day roster: a third checked in, some out, some comments that need quoting.
CsvTable make_roster()
{
    CsvTable t;
    // One shared header set; every Record is built over this same pointer.
    t.headers = std::make_shared<const Headers>(COLUMNS);
    t.rows.reserve(RUNNERS);
    for (int i = 0; i < RUNNERS; ++i) {
        auto r = std::make_unique<Record>(t.headers);
        const QString n = QString::number(i + 1);
        r->set_at(0, n);
        r->set_at(1, QStringLiteral("Lastname%1").arg(i % 977));
        // Every thirteenth runner gets a first name with a letter beyond ASCII.
        r->set_at(2, i % 13 == 0 ? QStringLiteral("Zo\u00EB")
                                 : QStringLiteral("First%1").arg(i % 211));
        r->set_at(3, QString::number(18 + i % 60));
        r->set_at(4, i % 2 ? QStringLiteral("F") : QStringLiteral("M"));
        r->set_at(5, QStringLiteral("runner%1@example.org").arg(n));
        r->set_at(6, QStringLiteral("+1 555 %1").arg(1000000 + i));
        r->set_at(7, QStringLiteral("Springfield"));
        // Every seventh club holds a comma and double quotes, so the writer must quote and escape
        // the field.
        r->set_at(8, i % 7 == 0 ? QStringLiteral("Trail Club, \"North\"")
                                : QStringLiteral("Harriers"));
        r->set_at(9, QStringLiteral("M"));
        // Runners with i divisible by 3 are checked in at Brewery, e.g. i = 3 gives "10:03" and i
        // = 0 gives "07:00".
        if (i % 3 == 0) {
            r->set_at(10, QStringLiteral("Brewery"));
            r->set_at(11, QStringLiteral("%1:%2")
                              .arg(7 + i % 10, 2, 10, QLatin1Char('0'))
                              .arg(i % 60, 2, 10, QLatin1Char('0')));
        }
        // Nine is a multiple of three, so every runner with an OutTime also has an InTime.
        if (i % 9 == 0)
            r->set_at(12, QStringLiteral("11:45"));
        // Every 25th comment holds a line break, so one record spans two lines of the file.
        if (i % 25 == 0)
            r->set_at(13, QStringLiteral("needs water, ice\nand a blanket"));
        t.rows.push_back(std::move(r));
    }
    return t;
}

// The roster file all benchmarks read, written once.
struct Fixture {
    QTemporaryDir dir;
    QString path;
    Fixture()
    {
        path = dir.filePath(QStringLiteral("roster.csv"));
        const CsvTable t = make_roster();
        // The roster is written once here and only read afterwards, except by BM_save_csv, which
        // writes its own file in the same directory.
        save_csv(path, *t.headers, t.rows);
    }
};

Fixture& fixture()
{
    // The fixture is a function-local static, so the file is written by whichever benchmark first
    // asks for it, not at start-up, and it stays until the program exits.
    static Fixture f;
    return f;
}

// The second field of /proc/self/statm counts resident pages. The function returns 0 when the file
// cannot be opened or parsed. For example, 25,600 pages at 4,096 bytes each gives 100 MB.
double resident_mb()
{
    long pages_total = 0, pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f)
        return 0;
    if (std::fscanf(f, "%ld %ld", &pages_total, &pages_resident) != 2)
        pages_resident = 0;
    std::fclose(f);
    return double(pages_resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Resident memory that a loaded roster holds. Freed heap pages are handed back first, so
// that the load cannot hide in memory an earlier run left behind.
void BM_roster_resident_memory(benchmark::State& state)
{
    const QString path = fixture().path;
    for (auto _ : state) {
#ifdef __GLIBC__
        // This glibc call returns freed heap pages to the system, so "before" starts from a low
        // baseline.
        malloc_trim(0);
#endif
        const double before = resident_mb();
        CsvTable t = load_csv(path);
        const double after = resident_mb();
        benchmark::DoNotOptimize(t.rows.data());
        // With Iterations(1), each of the five repetitions reports one load.
        state.counters["rss_mb"] = after - before;
        state.counters["file_mb"] = double(QFileInfo(path).size()) / (1024.0 * 1024.0);
    }
}
BENCHMARK(BM_roster_resident_memory)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

// The roster is freed outside the timing: the program frees a roster only when it opens another.
void BM_load_csv(benchmark::State& state)
{
    const QString path = fixture().path;
    for (auto _ : state) {
        // The table is held on the heap so it can be freed inside the paused region. A plain local
        // would be destroyed at the end of the loop body, inside the timing.
        auto t = std::make_unique<CsvTable>(load_csv(path));
        state.counters["rows"] = double(t->rows.size());
        state.PauseTiming();
        t.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_load_csv)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_save_csv(benchmark::State& state)
{
    // The rows are loaded once. Every round overwrites the same saved.csv.
    const CsvTable t = load_csv(fixture().path);
    const QString target = fixture().dir.filePath(QStringLiteral("saved.csv"));
    for (auto _ : state)
        save_csv(target, *t.headers, t.rows);
}
BENCHMARK(BM_save_csv)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_encode_csv(benchmark::State& state)
{
    const CsvTable t = load_csv(fixture().path);
    // Encoding alone, without the write and fsync that BM_save_csv includes.
    for (auto _ : state)
        benchmark::DoNotOptimize(encode_csv(*t.headers, t.rows));
}
BENCHMARK(BM_encode_csv)->Unit(benchmark::kMillisecond);

void BM_reformat_time(benchmark::State& state)
{
    const QStringList texts = {QStringLiteral("14:30"),
                               QStringLiteral("9:05 pm"),
                               QStringLiteral("2024-05-01 14:03:22"),
                               QStringLiteral("12:30 AM"),
                               QStringLiteral("noon"),
                               QStringLiteral("7:5")};
    // Rounds alternate between the two targets by the parity of n, so each text is timed in both
    // formats.
    const QString targets[] = {QStringLiteral("12"), QStringLiteral("24")};
    qint64 n = 0;
    for (auto _ : state) {
        for (const QString& text : texts)
            benchmark::DoNotOptimize(reformat_time(text, targets[n & 1]));
        ++n;
    }
    // Items are rounds times six texts.
    state.SetItemsProcessed(n * texts.size());
}
BENCHMARK(BM_reformat_time);

} // namespace

BENCHMARK_MAIN();
