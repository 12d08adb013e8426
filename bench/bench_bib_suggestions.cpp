// "Did you mean" at a 50,000-runner station (bibs 1 to 50000): the near bibs of an unknown bib,
// one of the roster's length, one a digit too long, and one near nothing.
#include "bib_suggestions.h"
#include "record.h"

#include <QString>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Roster50k {
    Roster50k()
    {
        const auto headers = std::make_shared<const Headers>(QStringList{QStringLiteral("Bib")});
        for (int i = 1; i <= 50000; ++i) {
            rows.push_back(std::make_unique<Record>(headers));
            by_bib.insert(QString::number(i), rows.back().get());
        }
    }
    RecordList rows;
    RowsByBib by_bib;
};

void BM_NearestBibs(benchmark::State& state)
{
    static const Roster50k roster;
    // 60123 is one digit from 10123..40123; 123456 one too long for six bibs.
    const QString typed = state.range(0) == 0   ? QStringLiteral("60123")
                          : state.range(0) == 1 ? QStringLiteral("123456")
                                                : QStringLiteral("A-99999-X");
    for (auto _ : state)
        benchmark::DoNotOptimize(bib_suggestions::nearest_bibs(typed, roster.by_bib));
}
BENCHMARK(BM_NearestBibs)->ArgName("typed")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
