// Race operations: runner timings first, then the extras placed inside the runners' stays,
// then one pass in time order that fills in the record values.
#include "race_profile.h"

#include "failure.h"
#include "rng.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// Random streams, one per purpose.
enum Stream : std::uint64_t { runners_stream = 1, clears_stream, edits_stream, fixes_stream };

// A runner's pace factor spans 0.8-1.25 and each leg varies by +-10 %: the slowest legs take
// this many times the base leg.
constexpr double SLOWEST_LEG = 1.25 * 1.1;
// Everyone starts within this share of the race, and the slowest finish by 85 % of it.
constexpr double START_SHARE = 0.02;
constexpr double COURSE_SHARE = 0.80;
// Of a leg, the share spent at the tent (checked in to checked out).
constexpr double STAY_SHARE = 0.25;
constexpr double CORRECTIONS_FROM = 0.90;
constexpr double CORRECTIONS_TO = 0.98;

const QStringList COMMENTS = {u"blister"_s,       u"refilled water"_s, u"cramp, walking"_s,
                              u"asked for ice"_s, u"knee taped"_s,     u"with pacer"_s,
                              u"feeling sick"_s,  u"changed socks"_s};

struct Stay {
    qint64 in_ms = 0;
    qint64 out_ms = 0;
};

struct Raw {
    qint64 at_ms;
    int runner;
    int tent;
    OperationKind kind;
    int order; // creation order: ties in time keep it
};

struct Counts {
    int runners = 1;
    int clears = 0;
    int edits = 0;
    int corrections = 0;
};

Counts counts_for(const RaceOptions& o)
{
    Counts c;
    c.clears = int(std::lround(o.clear_share * o.changes));
    c.edits = int(std::lround(o.edit_share * o.changes));
    c.corrections = std::max(0, o.corrections);
    const int per_runner = 2 * o.tents;
    const int room = o.changes - 2 * c.clears - c.edits - c.corrections;
    if (room < per_runner)
        return Counts{};
    c.runners = room / per_runner;
    c.edits += room - c.runners * per_runner;
    return c;
}

// `count` distinct (runner, tent) stays not in `taken`, or fewer when there are not enough.
std::vector<std::pair<int, int>> pick_stays(Rng& rng, int count, int runners, int tents,
                                            std::set<std::pair<int, int>>& taken)
{
    std::vector<std::pair<int, int>> out;
    const qint64 all = qint64(runners) * tents;
    while (int(out.size()) < count && qint64(taken.size()) < all) {
        const auto i = rng.uniform_int(0, all - 1);
        const std::pair<int, int> stay{int(i / tents), int(i % tents)};
        if (taken.insert(stay).second)
            out.push_back(stay);
    }
    return out;
}

} // namespace

QString race_clock(const RaceOptions& options, qint64 at_ms)
{
    const qint64 minutes = options.start_minute_of_day + at_ms / 60'000;
    return u"%1:%2"_s.arg((minutes / 60) % 24, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

RaceProfile race_profile(const RaceOptions& o)
{
    if (o.tents < 1 || o.changes < 1 || !(o.hours >= 0.01))
        throw Failure(u"a race needs a tent, a change and at least 36 seconds"_s);
    const Counts counts = counts_for(o);
    const double race_ms = o.hours * 3'600'000.0;
    const double leg_ms = race_ms * COURSE_SHARE / (o.tents * SLOWEST_LEG);

    RaceProfile profile;
    profile.runners = counts.runners;
    std::vector<std::vector<Stay>> stays(size_t(counts.runners));
    std::vector<Raw> raw;
    int order = 0;
    Rng timing = Rng::stream(o.seed, runners_stream);
    for (int r = 0; r < counts.runners; ++r) {
        profile.bibs.append(QString::number(r + 1));
        double t = timing.uniform(0, race_ms * START_SHARE);
        const double pace = timing.uniform(0.8, 1.25);
        for (int k = 0; k < o.tents; ++k) {
            const double travel = leg_ms * pace * timing.uniform(0.9, 1.1) * (1 - STAY_SHARE);
            const double stay = leg_ms * pace * timing.uniform(0.9, 1.1) * STAY_SHARE;
            const Stay s{qint64(t + travel), qint64(t + travel + stay)};
            stays[size_t(r)].push_back(s);
            raw.push_back({s.in_ms, r, k, OperationKind::check_in, order++});
            raw.push_back({s.out_ms, r, k, OperationKind::check_out, order++});
            t += travel + stay;
        }
    }

    // Extras fall inside a stay, between check-in and check-out: an undone check-in is
    // entered again before the runner leaves.
    std::set<std::pair<int, int>> taken;
    Rng clears_rng = Rng::stream(o.seed, clears_stream);
    for (const auto& [r, k] :
         pick_stays(clears_rng, counts.clears, counts.runners, o.tents, taken)) {
        const Stay s = stays[size_t(r)][size_t(k)];
        const double span = double(s.out_ms - s.in_ms);
        raw.push_back({s.in_ms + qint64(span * clears_rng.uniform(0.2, 0.4)), r, k,
                       OperationKind::clear, order++});
        raw.push_back({s.in_ms + qint64(span * clears_rng.uniform(0.5, 0.6)), r, k,
                       OperationKind::check_in, order++});
    }
    Rng edits_rng = Rng::stream(o.seed, edits_stream);
    for (int e = 0; e < counts.edits; ++e) {
        std::pair<int, int> stay;
        do {
            const auto i = edits_rng.uniform_int(0, qint64(counts.runners) * o.tents - 1);
            stay = {int(i / o.tents), int(i % o.tents)};
        } while (taken.contains(stay) && qint64(taken.size()) < qint64(counts.runners) * o.tents);
        const Stay s = stays[size_t(stay.first)][size_t(stay.second)];
        raw.push_back({s.in_ms + qint64(double(s.out_ms - s.in_ms) * edits_rng.uniform(0.65, 0.95)),
                       stay.first, stay.second, OperationKind::comment, order++});
    }
    Rng fixes_rng = Rng::stream(o.seed, fixes_stream);
    std::set<int> fixed;
    for (int q = 0; q < counts.corrections && int(fixed.size()) < counts.runners; ++q) {
        int r = 0;
        do
            r = int(fixes_rng.uniform_int(0, counts.runners - 1));
        while (!fixed.insert(r).second);
        const int k = int(fixes_rng.uniform_int(0, std::max(0, o.tents - 2)));
        const qint64 at = qint64(race_ms * fixes_rng.uniform(CORRECTIONS_FROM, CORRECTIONS_TO));
        raw.push_back({at, r, k, OperationKind::correction, order++});
    }
    std::sort(raw.begin(), raw.end(), [](const Raw& a, const Raw& b) {
        return a.at_ms != b.at_ms ? a.at_ms < b.at_ms : a.order < b.order;
    });

    // Values in time order: what each change makes of the runner's record.
    std::vector<QString> comment(size_t(counts.runners));
    std::vector<std::vector<QString>> intime(size_t(counts.runners),
                                             std::vector<QString>(size_t(o.tents)));
    for (const Raw& op : raw) {
        const auto r = size_t(op.runner);
        const auto k = size_t(op.tent);
        RaceOperation out{op.at_ms, op.tent, profile.bibs[qsizetype(r)], op.kind, {}, {}, {}};
        switch (op.kind) {
        case OperationKind::check_in:
            intime[r][k] = race_clock(o, op.at_ms);
            out.intime = intime[r][k];
            break;
        case OperationKind::check_out:
            out.intime = intime[r][k];
            out.outtime = race_clock(o, op.at_ms);
            break;
        case OperationKind::comment:
            comment[r] = COMMENTS[qsizetype(edits_rng.uniform_int(0, COMMENTS.size() - 1))];
            out.intime = intime[r][k];
            break;
        case OperationKind::clear:
            break;
        case OperationKind::correction: {
            // The runner came through a few minutes earlier than first written.
            const Stay s = stays[r][k];
            out.intime = race_clock(
                o, std::max<qint64>(0, s.in_ms - fixes_rng.uniform_int(60'000, 180'000)));
            out.outtime = race_clock(o, s.out_ms);
            break;
        }
        }
        out.comment = comment[r];
        profile.operations.append(out);
    }
    return profile;
}

} // namespace fieldsim
