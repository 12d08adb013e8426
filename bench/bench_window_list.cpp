// Roster list speed with 50,000 runners: opening into the list, filter keys, scope and view
// changes. Each timed step includes the event processing that lays out and paints the list.
#include "app.h"
#include "clock.h"
#include "config.h"
#include "csv.h"
#include "list_pane.h"
#include "prompts.h"
#include "roster_model.h"
#include "roster_views.h"

#include <QApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>
#include <random>

namespace {

// Row count of the generated roster.
constexpr int RUNNERS = 50000;

// Names built from syllables: about 26,000 distinct last names and 2,000 first names, some
// with letters beyond ASCII, as a big race's roster has.
const QStringList SYLLABLES = {
    QStringLiteral("ba"), QStringLiteral("ke"), QStringLiteral("lo"), QStringLiteral("mi"),
    QStringLiteral("nu"), QStringLiteral("ra"), QStringLiteral("se"), QStringLiteral("ti"),
    QStringLiteral("vo"), QStringLiteral("da"), QStringLiteral("fe"), QStringLiteral("go"),
    QStringLiteral("hu"), QStringLiteral("ja"), QStringLiteral("po"), QStringLiteral("sa"),
    QStringLiteral("to"), QStringLiteral("we"), QStringLiteral("zi"), QStringLiteral("m\u00FC"),
    QStringLiteral("ch"), QStringLiteral("sm"), QStringLiteral("th"), QStringLiteral("st"),
    QStringLiteral("an"), QStringLiteral("er"), QStringLiteral("in"), QStringLiteral("on"),
    QStringLiteral("el"), QStringLiteral("ol"), QStringLiteral("ar"), QStringLiteral("us")};

// Each syllable is drawn uniformly with rng() % 32, and the first character is upper-cased. The
// function needs at least one syllable, because name[0] is indexed.
QString name_of(std::mt19937& rng, int syllables)
{
    QString name;
    for (int i = 0; i < syllables; ++i)
        name += SYLLABLES.at(int(rng() % uint(SYLLABLES.size())));
    name[0] = name[0].toUpper();
    return name;
}

// The order matters: write_roster assigns tents by index, and BM_PureRecordsForView picks
// TENTS.at(2).
const QStringList TENTS = {QStringLiteral("Finish Line"), QStringLiteral("Brewery"),
                           QStringLiteral("Parkway"), QStringLiteral("Info"),
                           QStringLiteral("UCC")};

// Bibs in shuffled order (so every list is really sorted); 40% of runners processed,
// spread over the five tents.
void write_roster(const QString& path)
{
    auto headers = std::make_shared<const Headers>(QStringList{
        QStringLiteral("Bib"), QStringLiteral("Last Name"), QStringLiteral("First Name"),
        QStringLiteral("Age"), QStringLiteral("Club"), QStringLiteral("Tent"),
        QStringLiteral("InTime"), QStringLiteral("OutTime"), QStringLiteral("Comment")});
    // A fixed seed gives the same names, ages and bib order on every run.
    std::mt19937 rng(20240501);
    std::vector<int> bibs(RUNNERS);
    for (int i = 0; i < RUNNERS; ++i)
        bibs[size_t(i)] = i + 1;
    std::shuffle(bibs.begin(), bibs.end(), rng);
    RecordList rows;
    rows.reserve(RUNNERS);
    for (int i = 0; i < RUNNERS; ++i) {
        auto r = std::make_unique<Record>(headers);
        r->set_at(0, QString::number(bibs[size_t(i)]));
        r->set_at(1, name_of(rng, 3));
        r->set_at(2, name_of(rng, 2) + (i % 4 == 0 ? QStringLiteral("ne") : QString()));
        r->set_at(3, QString::number(18 + rng() % 60));
        r->set_at(4, QStringLiteral("Harriers"));
        // i % 5 < 2 marks two of every five runners as processed, which is 40%. The tent is (i /
        // 5) % 5: i = 0 and 1 go to Finish Line, 5 and 6 to Brewery, and i = 25 wraps back to
        // Finish Line.
        if (i % 5 < 2) {
            r->set_at(5, TENTS.at((i / 5) % TENTS.size()));
            r->set_at(6, QStringLiteral("%1:%2")
                             .arg(7 + i % 10, 2, 10, QLatin1Char('0'))
                             .arg(i % 60, 2, 10, QLatin1Char('0')));
            // One in three processed runners also has an OutTime.
            if (i % 3 == 0)
                r->set_at(7, QStringLiteral("11:45"));
        }
        if (i % 40 == 0)
            r->set_at(8, QStringLiteral("needs water"));
        // Every fortieth runner has a comment.
        rows.push_back(std::move(r));
    }
    save_csv(path, *headers, rows);
}

// One shown window over the 50,000-runner roster, built once for every benchmark.
struct Window {
    QTemporaryDir dir;
    QString roster;
    // A fixed time, so any stamp the window makes is the same on every run.
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(14, 3))};
    ScriptedPrompts prompts;
    // Members are destroyed in reverse order, so app goes before prompts, clock and the temporary
    // directory.
    std::unique_ptr<App> app;

    Window()
    {
        roster = dir.filePath(QStringLiteral("roster.csv"));
        write_roster(roster);
        Config cfg = DEFAULT_CONFIG;
        // The config is saved into the temporary directory and passed to App by path.
        cfg["mesh_mode"] = "off"; // no radio, no network
        const QString config_path = dir.filePath(QStringLiteral("config.json"));
        save_config(cfg, config_path);
        Overrides o;
        o.csv = roster; // opening it leaves the settings file alone
        app = std::make_unique<App>(o, config_path, clock, prompts);
        app->show();
        // The window is shown and laid out before the first benchmark times anything.
        QApplication::processEvents();
    }
    ~Window() { app->list()->clear_rows(); } // the rows go before the records they point to
    ListPane& list() { return *app->list(); }
};

// Destroyed in main, while the application object still exists.
std::unique_ptr<Window> the_window;

// The window is built lazily by the first benchmark that runs. main resets it before the
// QApplication goes away.
Window& window()
{
    if (!the_window)
        the_window = std::make_unique<Window>();
    return *the_window;
}

void settle()
{
    // A single event pass, so the layout and paint queued by the step land inside the step's time.
    QApplication::processEvents();
}

void BM_OpenRosterIntoList(benchmark::State& state)
{
    Window& w = window();
    for (auto _ : state) {
        // Every round reopens the same file.
        w.app->open_csv(w.roster);
        settle();
    }
    state.counters["rows"] = double(w.list().model()->rowCount());
}
BENCHMARK(BM_OpenRosterIntoList)->Unit(benchmark::kMillisecond);

void BM_ShowAll(benchmark::State& state)
{
    Window& w = window();
    for (auto _ : state) {
        w.list().show_all();
        settle();
    }
    state.counters["rows"] = double(w.list().model()->rowCount());
}
BENCHMARK(BM_ShowAll)->Unit(benchmark::kMillisecond);

// One key pressed on top of a filter text (empty, or the first key already typed).
void filter_key(benchmark::State& state, const QString& before, QChar key)
{
    Window& w = window();
    for (auto _ : state) {
        // Restoring the starting filter untimed means each timed key press begins from the same
        // text and row set.
        state.PauseTiming();
        w.list().set_filter(before);
        settle();
        state.ResumeTiming();
        w.list().filter_append(key);
        settle();
    }
    state.counters["rows"] = double(w.list().model()->rowCount());
}
BENCHMARK_CAPTURE(filter_key, first_letter_S, QString(), QChar(u'S'))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter_key, second_letter_SM, QStringLiteral("S"), QChar(u'M'))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter_key, first_digit_1, QString(), QChar(u'1'))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter_key, second_digit_12, QStringLiteral("1"), QChar(u'2'))
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(filter_key, comma_lists_all_by_name, QString(), QChar(u','))
    ->Unit(benchmark::kMillisecond);

void BM_ScopeChange(benchmark::State& state)
{
    Window& w = window();
    // The list starts from ALL, so the scope cycle begins at a known point.
    w.list().show_all();
    settle();
    for (auto _ : state) {
        w.list().on_scope(); // cycles ALL and the five tents
        settle();
    }
}
BENCHMARK(BM_ScopeChange)->Unit(benchmark::kMillisecond);

void BM_ViewChange(benchmark::State& state, bool tent)
{
    Window& w = window();
    w.list().show_all();
    // One scope step from ALL, so the view changes happen under a tent scope rather than ALL.
    if (tent)
        w.list().on_scope();
    settle();
    for (auto _ : state) {
        w.list().on_view();
        settle();
    }
    // The count reflects whichever view the last round left showing.
    state.counters["rows"] = double(w.list().model()->rowCount());
}
BENCHMARK_CAPTURE(BM_ViewChange, scope_ALL, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ViewChange, scope_tent, true)->Unit(benchmark::kMillisecond);

// The list logic alone, without the model and the view. The orders are built once per
// opened roster; every list after that is one pass over one of them.
void BM_PureBuildOrder(benchmark::State& state, bool with_names)
{
    Window& w = window();
    for (auto _ : state) {
        // Built fresh each round, so the timing covers constructing the order. by_bib is touched
        // in both cases, and by_name only when with_names is set.
        RosterOrder order(w.app->session().rows(), w.app->session().roles());
        if (with_names)
            benchmark::DoNotOptimize(order.by_name().data());
        benchmark::DoNotOptimize(order.by_bib().data());
    }
}
BENCHMARK_CAPTURE(BM_PureBuildOrder, bib, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PureBuildOrder, bib_and_name, true)->Unit(benchmark::kMillisecond);

void BM_PureRecordsForView(benchmark::State& state, bool tent)
{
    Window& w = window();
    // Built once outside the loop, so only the pass over the order is timed.
    const RosterOrder order(w.app->session().rows(), w.app->session().roles());
    const Scope scope = tent ? Scope::of_tent(TENTS.at(2)) : Scope::all();
    const View view = tent ? View::CHECKEDIN : View::INDB;
    size_t n = 0;
    for (auto _ : state)
        n = records_for_view(order, scope, view).size();
    state.counters["rows"] = double(n);
}
BENCHMARK_CAPTURE(BM_PureRecordsForView, all_indb, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PureRecordsForView, tent_checkedin, true)->Unit(benchmark::kMillisecond);

void BM_PureFilter(benchmark::State& state, const QString& text)
{
    Window& w = window();
    const RosterOrder order(w.app->session().rows(), w.app->session().roles());
    // by_name is asked for before the loop, so the timed filter passes reuse it.
    order.by_name();
    size_t n = 0;
    for (auto _ : state)
        n = filter_records(order, text).size();
    state.counters["rows"] = double(n);
}
BENCHMARK_CAPTURE(BM_PureFilter, S, QStringLiteral("S"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PureFilter, digit_1, QStringLiteral("1"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PureFilter, comma, QStringLiteral(","))->Unit(benchmark::kMillisecond);

void BM_PureCountProcessed(benchmark::State& state)
{
    Window& w = window();
    int n = 0;
    // The roster above gives an InTime to two of every five rows.
    for (auto _ : state)
        n = count_processed(w.app->session().rows());
    state.counters["processed"] = double(n);
}
BENCHMARK(BM_PureCountProcessed)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Unknown arguments end the run before any benchmark, so the window is never built.
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // This runs after Shutdown but before qapp is destroyed at return, as the window requires.
    the_window.reset();
    return 0;
}
