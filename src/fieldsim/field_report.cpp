// The report: the run's options, the headline figures, the channel's counters, then each radio.
#include "field_report.h"

#include "failure.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// Microseconds as seconds with three decimals: 1234567 µs prints as "1.235".
QString seconds(qint64 us)
{
    return QString::number(double(us) / 1e6, 'f', 3);
}

QString share(double v)
{
    return QString::number(v, 'f', 3);
}

// Builds the report text one "name: value" line at a time, in the order the figures are added,
// each line ending in a newline.
class Lines {
public:
    void add(const QString& name, const QString& value) { text_ += name + u": "_s + value + u'\n'; }
    // Counters print as plain decimal integers through the text overload.
    void add(const QString& name, quint64 value) { add(name, QString::number(value)); }
    const QString& text() const { return text_; }

private:
    QString text_;
};

} // namespace

QString field_report(const FieldResult& r)
{
    const FieldRunOptions& o = r.options;
    Lines out;
    out.add(u"protocol"_s, o.protocol == Protocol::field ? u"field"_s : u"spec"_s);
    out.add(u"tents"_s, quint64(o.tents));
    out.add(u"repeaters"_s, quint64(o.repeaters));
    out.add(u"loss"_s, QString::number(o.loss));
    out.add(u"hours"_s, QString::number(o.hours));
    out.add(u"seed"_s, quint64(o.seed));
    out.add(u"restarts"_s, quint64(o.restarts));
    out.add(u"backstop"_s, o.backstop ? u"on"_s : u"off"_s);
    out.add(u"capture_db"_s, QString::number(o.capture_db));
    // Names the tents that `legacy_tent` picks, in tent order and separated by spaces; "none" when
    // there are none.
    QStringList legacy;
    for (int t = 0; t < o.tents; ++t)
        if (o.legacy_tent(t))
            legacy.append(FieldRunOptions::tent_name(t));
    out.add(u"legacy_tents"_s, legacy.isEmpty() ? u"none"_s : legacy.join(u' '));
    out.add(u"runners"_s, quint64(r.runners));
    out.add(u"changes"_s, quint64(r.changes));
    out.add(u"last_change_s"_s, seconds(r.last_change_us));
    out.add(u"run_s"_s, seconds(r.end_us));
    // "never" when the tents did not all agree from some point up to the end of the run.
    out.add(u"converged_after_s"_s,
            r.converged_after_us ? seconds(*r.converged_after_us) : u"never"_s);
    out.add(u"runners_differing_at_end"_s, quint64(r.disagreeing_at_end));
    out.add(u"runners_differing_at_end_newer"_s, quint64(r.disagreeing_newer_at_end));
    out.add(u"false_green_s"_s, quint64(r.false_green_s));
    out.add(u"green_differing_s"_s, quint64(r.green_differing_s));
    out.add(u"airtime_floor_s"_s, seconds(r.floor_airtime_us));
    out.add(u"airtime_total_s"_s, seconds(r.total_airtime_us()));
    out.add(u"airtime_ratio"_s, share(r.airtime_ratio()));

    qint64 tents_us = 0;
    qint64 repeaters_us = 0;
    const NodeFigures* busiest = nullptr;
    const NodeFigures* longest_queue = nullptr;
    LineCounts lines;
    quint64 auto_resends = 0;
    quint64 resent = 0;
    // One pass over every radio. Airtime is split between tents and repeaters, and the busiest
    // radio is chosen from all of them. Queue, line and resend counters come only from tents,
    // because repeaters leave those figures at zero.
    for (const NodeFigures& n : r.nodes) {
        (n.repeater ? repeaters_us : tents_us) += n.stats.airtime_us;
        // The strict comparison keeps the first radio on a tie. Since r.nodes lists tents before
        // repeaters, equal figures name the earlier node.
        if (!busiest || n.race_busy_us > busiest->race_busy_us)
            busiest = &n;
        if (n.repeater)
            continue;
        if (!longest_queue || n.max_queue_us > longest_queue->max_queue_us)
            longest_queue = &n;
        lines.v1 += n.lines.v1;
        lines.hb1 += n.lines.hb1;
        lines.eb1 += n.lines.eb1;
        lines.hb2 += n.lines.hb2;
        lines.batched_events += n.lines.batched_events;
        lines.refused += n.lines.refused;
        lines.dropped += n.lines.dropped;
        lines.repaired += n.lines.repaired;
        lines.repaired_others += n.lines.repaired_others;
        lines.repaired_news += n.lines.repaired_news;
        auto_resends += n.auto_resends;
        resent += n.resent_records;
    }
    // Occupancy is the share of the time up to the last change during which the channel was busy
    // at that radio. For example, 1800 s busy with the last change at 7200 s gives 0.250. It is 0
    // when the last change falls at time 0.
    const auto occupancy = [&r](const NodeFigures& n) {
        return r.last_change_us > 0 ? double(n.race_busy_us) / double(r.last_change_us) : 0.0;
    };
    out.add(u"airtime_tents_s"_s, seconds(tents_us));
    out.add(u"airtime_repeaters_s"_s, seconds(repeaters_us));
    // With no radios at all, the name is empty and the figures print as zero.
    out.add(u"busiest_node"_s, busiest ? busiest->name : QString());
    out.add(u"busiest_occupancy"_s, share(busiest ? occupancy(*busiest) : 0.0));
    out.add(u"max_queue_airtime_s"_s, seconds(longest_queue ? longest_queue->max_queue_us : 0));
    out.add(u"max_queue_station"_s, longest_queue ? longest_queue->name : QString());
    out.add(u"lines_v1"_s, lines.v1);
    out.add(u"lines_hb1"_s, lines.hb1);
    out.add(u"lines_eb1"_s, lines.eb1);
    out.add(u"lines_hb2"_s, lines.hb2);
    out.add(u"events_in_batches"_s, lines.batched_events);
    out.add(u"lines_refused"_s, lines.refused);
    out.add(u"lines_dropped_at_restart"_s, lines.dropped);
    out.add(u"repaired_records"_s, lines.repaired);
    out.add(u"repaired_others"_s, lines.repaired_others);
    out.add(u"repaired_news"_s, lines.repaired_news);
    out.add(u"auto_resends"_s, auto_resends);
    out.add(u"resent_records"_s, resent);
    const NodeStats& t = r.totals;
    out.add(u"packets_sent"_s, t.sent);
    out.add(u"packets_relayed"_s, t.relayed);
    out.add(u"receptions"_s, t.received);
    out.add(u"lost_loss"_s, t.lost_loss);
    out.add(u"lost_collision"_s, t.lost_collision);
    out.add(u"lost_half_duplex"_s, t.lost_half_duplex);
    out.add(u"lost_cut_off"_s, t.lost_cut_off);
    out.add(u"backoffs"_s, t.backoffs);
    // Per-radio lines are keyed "figure.name". The queue figure appears only for tents.
    for (const NodeFigures& n : r.nodes) {
        out.add(u"airtime_s."_s + n.name, seconds(n.stats.airtime_us));
        out.add(u"occupancy."_s + n.name, share(occupancy(n)));
        if (!n.repeater)
            out.add(u"max_queue_s."_s + n.name, seconds(n.max_queue_us));
    }
    return out.text();
}

int run_fieldsim(const FieldRunOptions& options, QTextStream& out, QTextStream& err)
{
    // The whole report is built before anything is written. A failing run therefore leaves `out`
    // untouched and prints a single error line.
    try {
        out << field_report(run_field(options));
        out.flush();
        return 0;
    } catch (const Failure& f) {
        err << "error: " << f.text() << '\n';
    } catch (const std::exception& e) {
        err << "error: " << e.what() << '\n';
    }
    return 1;
}

} // namespace fieldsim
