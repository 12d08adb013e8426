// The race in the field: channel and course, tents and repeaters, the race's changes and
// restarts on the event queue, and the figures gathered while it runs.
#include "field_run.h"

#include "course_layout.h"
#include "event_line.h"
#include "failure.h"
#include "group_text_size.h"
#include "race_profile.h"
#include "record_agreement.h"
#include "rng.h"
#include "virtual_clock.h"

#include <QDateTime>

#include <algorithm>
#include <deque>
#include <map>
#include <memory>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// The period of the green-panel samples, in microseconds; each sample counts as one second in the
// result.
constexpr qint64 SAMPLE_US = 1'000'000;
// Random streams of the run besides the race's own: the channel's seed, the restarts.
constexpr std::uint64_t CHANNEL_STREAM = 0xc4a77e1;
constexpr std::uint64_t RESTART_STREAM = 0x5e57a27;

// The race starts at 07:00 on a fixed day, in UTC, so every run stamps the same times.
qint64 race_epoch_ms()
{
    return QDateTime(QDate(2026, 6, 20), QTime(7, 0), Qt::UTC).toMSecsSinceEpoch();
}

// For each tent, the hop count at which each repeater first relays its packets (0: never
// reached): a flood along the repeaters the course links.
std::vector<std::vector<int>> relay_hops(const CourseLayout& layout)
{
    // hops[tent][r] is the hop count from that tent to repeater r. Channel node numbers put the
    // tents first, so repeater r is node tents + r.
    std::vector<std::vector<int>> hops(size_t(layout.tents),
                                       std::vector<int>(size_t(layout.repeaters), 0));
    // Adjacency for every node. Links count both ways.
    std::vector<std::vector<int>> reach(size_t(layout.tents + layout.repeaters));
    for (const auto& [a, b] : layout.links) {
        reach[size_t(a)].push_back(b);
        reach[size_t(b)].push_back(a);
    }
    // A breadth-first flood per tent that passes only through repeaters, so tents never relay. For
    // example, tent linked to Rpt1 and Rpt1 linked to Rpt2 gives hops 1 and 2, and a repeater with
    // no repeater path back to the tent stays 0.
    for (int tent = 0; tent < layout.tents; ++tent) {
        std::deque<int> next;
        for (const int n : reach[size_t(tent)]) {
            // A hop of 0 doubles as "not yet visited", so each repeater is labelled once, with its
            // smallest hop count.
            if (n >= layout.tents && hops[size_t(tent)][size_t(n - layout.tents)] == 0) {
                hops[size_t(tent)][size_t(n - layout.tents)] = 1;
                next.push_back(n);
            }
        }
        while (!next.empty()) {
            const int r = next.front();
            next.pop_front();
            const int h = hops[size_t(tent)][size_t(r - layout.tents)];
            for (const int n : reach[size_t(r)]) {
                if (n >= layout.tents && hops[size_t(tent)][size_t(n - layout.tents)] == 0) {
                    hops[size_t(tent)][size_t(n - layout.tents)] = h + 1;
                    next.push_back(n);
                }
            }
        }
    }
    return hops;
}

class Race {
public:
    explicit Race(const FieldRunOptions& o)
        : options_(o), clock_(events_, race_epoch_ms()), channel_(events_, channel_options(o)),
          profile_(race_profile(race_options(o))), agreement_(o.tents, profile_.bibs),
          layout_(course_layout(o.tents, o.repeaters)), hops_(relay_hops(layout_))
    {
        // Channel ids of the radios: tent t at index t, followed by the repeaters.
        QList<int> radios;
        for (int t = 0; t < o.tents; ++t) {
            // The hearing callback indexes stations_, which is filled only below. No event runs
            // before run(), so no text can arrive before the stations exist.
            const int radio =
                channel_.add_tent(FieldRunOptions::tent_name(t), [this, t](const HeardText& text) {
                    stations_[size_t(t)]->hear(text);
                });
            radios.append(radio);
            index_.emplace(FieldRunOptions::tent_name(t), t);
        }
        for (int r = 0; r < o.repeaters; ++r)
            radios.append(channel_.add_repeater(FieldRunOptions::repeater_name(r)));
        apply_course(channel_, layout_, radios, FieldRunOptions::PATH_LOSS_EXPONENT);
        for (int t = 0; t < o.tents; ++t) {
            StationSetup setup;
            setup.name = FieldRunOptions::tent_name(t);
            setup.radio = radios.at(t);
            setup.tent = t;
            setup.bibs = profile_.bibs;
            // An older station speaks the classic lines whatever protocol the run asks for.
            setup.protocol = o.legacy_tent(t) ? Protocol::classic : o.protocol;
            setup.backstop = o.backstop;
            setup.seed = o.seed;
            stations_.push_back(
                std::make_unique<FieldStation>(events_, channel_, clock_, agreement_, setup));
        }
    }

    FieldResult run()
    {
        FieldResult result;
        result.options = options_;
        result.runners = profile_.runners;
        result.changes = int(profile_.operations.size());
        for (auto& station : stations_)
            station->start();
        for (const RaceOperation& op : profile_.operations) {
            // Operation times are in milliseconds and the queue runs in microseconds. The floor
            // airtime grows only as each change is actually made.
            events_.at(op.at_ms * 1000, [this, op] {
                stations_[size_t(op.tent)]->operate(op);
                floor_us_ += floor_airtime_us(op);
            });
            result.last_change_us = std::max(result.last_change_us, op.at_ms * 1000);
        }
        // Restarts fall strictly before the last change; see schedule_restarts.
        schedule_restarts(result.last_change_us);
        std::vector<qint64> race_busy(size_t(channel_.node_count()), 0);
        // Snapshots every radio's busy time at the last change, so occupancy leaves out the settle
        // period. The vector outlives the event because run_until below runs everything up to the
        // end before run() returns.
        events_.at(result.last_change_us, [this, &race_busy] {
            for (int n = 0; n < channel_.node_count(); ++n)
                race_busy[size_t(n)] = channel_.stats(n).busy_us;
        });
        result.end_us = result.last_change_us + options_.settle_s * 1'000'000;
        // The first green sample; each sample schedules the next one.
        events_.at(SAMPLE_US, [this, &result] { sample(result); });

        // Every event in turn, watching when the tents come to agree.
        std::optional<qint64> agreed_since = 0;
        // agreed_since holds the start of the current stretch of full agreement. It starts at 0
        // because before any change all tents hold the same empty records. A disagreement after
        // any event clears it, and the first agreeing event afterwards sets it again.
        while (true) {
            const std::optional<qint64> next = events_.next_time();
            if (!next || *next > result.end_us)
                break;
            events_.run_next();
            if (agreement_.disagreeing() > 0)
                agreed_since.reset();
            else if (!agreed_since)
                agreed_since = events_.now_us();
        }
        // Lets the queue reach end_us even when no event falls there.
        events_.run_until(result.end_us);

        result.disagreeing_at_end = agreement_.disagreeing();
        result.disagreeing_newer_at_end = disagreeing_newer();
        // The clamp to 0 covers agreement that began before the last change and held through it.
        if (agreed_since)
            result.converged_after_us = std::max<qint64>(0, *agreed_since - result.last_change_us);
        result.floor_airtime_us = floor_us_;
        // Treats the first `tents` channel nodes as the tents, in the order they were added in the
        // constructor.
        for (int n = 0; n < channel_.node_count(); ++n) {
            NodeFigures f;
            f.name = channel_.name(n);
            f.repeater = channel_.kind(n) == NodeKind::repeater;
            f.stats = channel_.stats(n);
            f.race_busy_us = race_busy[size_t(n)];
            if (n < options_.tents) {
                const FieldStation& s = *stations_[size_t(n)];
                f.max_queue_us = s.max_queue_airtime_us();
                f.lines = s.lines();
                f.auto_resends = s.auto_resends();
                f.resent_records = s.resent_records();
            }
            result.nodes.push_back(f);
        }
        result.totals = channel_.totals();
        return result;
    }

private:
    static ChannelOptions channel_options(const FieldRunOptions& o)
    {
        ChannelOptions c;
        // Its own seed: the channel's per-node streams would otherwise repeat the race's.
        c.seed = Rng::stream(o.seed, CHANNEL_STREAM).next();
        c.loss = o.loss;
        c.capture_db = o.capture_db;
        return c;
    }

    static RaceOptions race_options(const FieldRunOptions& o)
    {
        RaceOptions r;
        r.tents = o.tents;
        r.changes = o.changes;
        r.hours = o.hours;
        r.seed = o.seed;
        return r;
    }

    // The change as one event line from its tent, relayed once by every repeater it reaches.
    qint64 floor_airtime_us(const RaceOperation& op) const
    {
        // The event is stamped with the current clock when the change is made, as the station's
        // own edit is.
        const QString name = FieldRunOptions::tent_name(op.tent);
        const MeshEvent event{name,
                              clock_.epoch_ms(),
                              clock_.epoch_seconds(),
                              op.bib,
                              name,
                              op.intime,
                              op.outtime,
                              cut_code_points(op.comment, MAX_COMMENT)};
        const QString line = serialize(event);
        // The tent's own send at hop 0, plus one relay by each reachable repeater at its hop
        // count. Unreachable repeaters (hop 0) add nothing.
        qint64 us = channel_.airtime_us(group_text_bytes(name, line, 0));
        for (const int h : hops_[size_t(op.tent)])
            if (h > 0)
                us += channel_.airtime_us(group_text_bytes(name, line, h));
        return us;
    }

    void schedule_restarts(qint64 last_change_us)
    {
        // A stream of its own, so the number of restarts does not shift the race's or the
        // channel's draws.
        Rng rng = Rng::stream(options_.seed, RESTART_STREAM);
        for (int i = 0; i < options_.restarts; ++i) {
            // Even spacing over the race: with the last change at 7200 s and 2 restarts, the
            // restarts come at 2400 s and 4800 s.
            const qint64 at = last_change_us * (i + 1) / (options_.restarts + 1);
            // The same tent can be drawn twice. A restart that lands while that tent is still down
            // is ignored by FieldStation::restart.
            const int tent = int(rng.uniform_int(0, options_.tents - 1));
            events_.at(at, [this, tent] {
                stations_[size_t(tent)]->restart(
                    qint64(FieldRunOptions::RESTART_OFFLINE_S) * 1'000'000, true);
            });
        }
    }

    // Runners on which the tents that are not older ones disagree.
    int disagreeing_newer() const
    {
        // The first tent that is not an older station is the reference; every later such tent is
        // compared with it. With one such tent or none, the loop finds nothing and the count is 0.
        int first = 0;
        while (first < options_.tents && options_.legacy_tent(first))
            ++first;
        int out = 0;
        for (const QString& bib : profile_.bibs) {
            for (int t = first + 1; t < options_.tents; ++t) {
                if (!options_.legacy_tent(t) &&
                    agreement_.values(t, bib) != agreement_.values(first, bib)) {
                    ++out;
                    // Each runner counts once, however many tents differ on it.
                    break;
                }
            }
        }
        return out;
    }

    // Once a second: is some tent's panel all green while records differ?
    void sample(FieldResult& result)
    {
        std::vector<const FieldStation*> tents;
        for (const auto& station : stations_)
            tents.push_back(station.get());
        const GreenSample seen = sample_green(tents, agreement_, clock_.epoch_ms());
        if (seen.unfounded)
            ++result.false_green_s;
        if (seen.differing)
            ++result.green_differing_s;
        // Sampling stops once the next sample would fall after end_us. The last one can fall
        // exactly at end_us.
        if (events_.now_us() + SAMPLE_US <= result.end_us)
            events_.after(SAMPLE_US, [this, &result] { sample(result); });
    }

    FieldRunOptions options_;
    EventQueue events_;
    VirtualClock clock_;
    FieldChannel channel_;
    RaceProfile profile_;
    RecordAgreement agreement_;
    CourseLayout layout_;
    std::vector<std::vector<int>> hops_;
    std::vector<std::unique_ptr<FieldStation>> stations_;
    // Tent name to tent number, filled in the constructor.
    std::map<QString, int> index_;
    // Sum of floor_airtime_us over the changes made so far.
    qint64 floor_us_ = 0;
};

} // namespace

bool all_green(const QList<PeerStatus>& panel)
{
    // An empty panel, from a station that is down or has heard nobody, is never green.
    return !panel.isEmpty() && std::all_of(panel.begin(), panel.end(), [](const PeerStatus& p) {
        return p.state == PeerState::match || p.state == PeerState::quiet;
    });
}

GreenSample sample_green(const std::vector<const FieldStation*>& tents,
                         const RecordAgreement& agreement, qint64 now_ms)
{
    GreenSample out;
    // Linear search by name. Repeaters and unknown names give -1, and those panel entries are
    // skipped.
    const auto tent_of = [&tents](const QString& name) {
        for (size_t i = 0; i < tents.size(); ++i)
            if (tents[i]->name() == name)
                return int(i);
        return -1;
    };
    for (size_t t = 0; t < tents.size(); ++t) {
        const FieldStation& tent = *tents[t];
        const QList<PeerStatus> panel = tent.panel(now_ms);
        if (!all_green(panel))
            continue;
        for (const PeerStatus& p : panel) {
            const int peer = tent_of(p.station);
            // Only "match" entries can mislead. A "quiet" peer, or a peer whose records agree with
            // this tent's, is not counted.
            if (p.state != PeerState::match || peer < 0 || agreement.differing(int(t), peer) == 0)
                continue;
            out.differing = true;
            // A change made after the peer's heartbeat may still be on its way; the green is
            // unfounded when that heartbeat stood for other values than this tent holds.
            const std::optional<HeardBeat> heard = tent.heard_beat(p.station);
            // The peer recorded, under the send timestamp and line text, the digest it held when
            // it queued the beat. The tent looks this up with the same pair it stored on hearing
            // the beat.
            const std::optional<quint64> values =
                heard ? tents[size_t(peer)]->beat_values(heard->timestamp, heard->line)
                      : std::nullopt;
            if (!values || *values != agreement.digest(int(t)))
                out.unfounded = true;
        }
    }
    return out;
}

QString FieldRunOptions::tent_name(int tent)
{
    // Two-digit, zero-padded numbering from 1: tent 0 is "Aid01" and tent 11 is "Aid12". Past 99
    // the field simply widens.
    return u"Aid%1"_s.arg(tent + 1, 2, 10, QLatin1Char('0'));
}

QString FieldRunOptions::repeater_name(int repeater)
{
    return u"Rpt%1"_s.arg(repeater + 1);
}

bool FieldRunOptions::legacy_tent(int tent) const
{
    if (legacy <= 0 || tent < 0 || tent >= tents)
        return false;
    // The j-th older station sits at the middle of the j-th of `legacy` equal stretches.
    for (int j = 0; j < legacy; ++j) {
        // Integer division places the middles. With 8 tents and one older station that is tent 4
        // (Aid05); with two it is tents 2 and 6.
        if ((2 * j + 1) * tents / (2 * legacy) == tent)
            return true;
    }
    return false;
}

double FieldResult::airtime_ratio() const
{
    // 0 when the floor is 0, as in a run with no changes, rather than dividing by zero.
    return floor_airtime_us > 0 ? double(total_airtime_us()) / double(floor_airtime_us) : 0.0;
}

FieldResult run_field(const FieldRunOptions& options)
{
    Race race(options);
    return race.run();
}

} // namespace fieldsim
