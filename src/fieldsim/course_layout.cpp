// Course reach: integer positions (scaled by twice the repeater count) so that no rounding
// decides who hears whom.
#include "course_layout.h"

#include "failure.h"
#include "field_channel.h"

#include <cmath>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// Distance between two scaled positions on a course of scaled length `length`.
int distance(int a, int b, int length, bool ring)
{
    // On a ring the shorter way round is taken. For example, with length 12, positions 1 and 11
    // give min(10, 2) = 2.
    const int d = std::abs(a - b);
    return ring ? std::min(d, length - d) : d;
}

} // namespace

// Place indices run tents first, 0 to tents - 1, then repeaters. positions and links both follow
// that order.
CourseLayout course_layout(int tents, int repeaters, bool ring, int direct_every)
{
    if (tents < 1 || repeaters < 0 || direct_every < 0)
        throw Failure(u"a course needs at least one tent and no negative counts"_s);
    CourseLayout layout;
    layout.tents = tents;
    layout.repeaters = repeaters;
    layout.ring = ring;
    // With no repeaters, every place sits at 0 and every pair of tents is linked. length keeps its
    // default and direct_every has no effect.
    if (repeaters == 0) {
        // One site: every tent as near as every other.
        layout.positions = QList<int>(tents, 0);
        for (int a = 0; a < tents; ++a)
            for (int b = a + 1; b < tents; ++b)
                layout.links.append({a, b});
        return layout;
    }
    // Scaled by 2 * repeaters: tent i at (2i + 1) R, repeater j at (2j + 1) N, reach N + R.
    const int scale = 2 * repeaters;
    // For example, 3 tents and 2 repeaters give scale 4 and length 12, tents at 2, 6 and 10,
    // repeaters at 3 and 9, and reach 5. That reach is half a tent gap (2) plus half a repeater
    // gap (3). Tent 0 reaches repeater 1 (distance 7) only on a ring, where the distance is min(7,
    // 5) = 5.
    const int length = tents * scale;
    layout.length = length;
    for (int i = 0; i < tents; ++i)
        layout.positions.append((2 * i + 1) * repeaters);
    for (int j = 0; j < repeaters; ++j)
        layout.positions.append((2 * j + 1) * tents);
    for (int i = 0; i < tents; ++i)
        for (int j = 0; j < repeaters; ++j)
            if (distance((2 * i + 1) * repeaters, (2 * j + 1) * tents, length, ring) <=
                tents + repeaters)
                layout.links.append({i, layout.repeater_index(j)});
    // Neighbouring repeaters are always linked. The ring's closing link needs more than two, since
    // with two it would repeat the 0–1 link.
    for (int j = 0; j + 1 < repeaters; ++j)
        layout.links.append({layout.repeater_index(j), layout.repeater_index(j + 1)});
    if (ring && repeaters > 2)
        layout.links.append({layout.repeater_index(repeaters - 1), layout.repeater_index(0)});
    // A tent whose index is a multiple of direct_every gets a direct link to the next tent. For
    // example, direct_every 2 with 5 tents gives 0–1 and 2–3, and a ring adds 4–0 whatever
    // direct_every is.
    if (direct_every > 0) {
        for (int i = 0; i + 1 < tents; ++i)
            if (i % direct_every == 0)
                layout.links.append({i, i + 1});
        if (ring && tents > 2)
            layout.links.append({tents - 1, 0});
    }
    return layout;
}

// The distance is at least 1, so places that share a position (all of them when there are no
// repeaters) get log10(1) = 0 instead of an infinite loss.
int CourseLayout::distance(int a, int b) const
{
    if (a < 0 || b < 0 || a >= positions.size() || b >= positions.size())
        throw Failure(u"no place %1 or %2 on the course"_s.arg(a).arg(b));
    return std::max(1, fieldsim::distance(positions[a], positions[b], length, ring));
}

// nodes[k] is the radio at place k, in the same tents-then-repeaters order as the layout.
void apply_course(FieldChannel& channel, const CourseLayout& layout, const QList<int>& nodes,
                  double path_loss_exponent)
{
    if (nodes.size() != layout.tents + layout.repeaters)
        throw Failure(u"the course has %1 places but %2 radios were given"_s
                          .arg(layout.tents + layout.repeaters)
                          .arg(nodes.size()));
    for (const auto& [a, b] : layout.links) {
        channel.set_reach(nodes[a], nodes[b], true);
        // An exponent of zero or below leaves power unset. Otherwise power is -10 × exponent ×
        // log10(distance), so exponent 2 at distance 10 gives -20.
        if (path_loss_exponent > 0)
            channel.set_power(nodes[a], nodes[b],
                              -10 * path_loss_exponent * std::log10(double(layout.distance(a, b))));
    }
}

} // namespace fieldsim
