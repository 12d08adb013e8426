// Who hears whom along a race course: tents in a row (or a loop back to the start), repeaters
// spread along it, each tent in reach of the repeaters near it and a few neighbouring tents in
// reach of each other directly.
#pragma once

#include <QList>

#include <utility>

namespace fieldsim {

class FieldChannel;

struct CourseLayout {
    int tents = 0;
    int repeaters = 0;
    // Pairs in reach of each other, as indices: tents 0..tents-1, then the repeaters.
    QList<std::pair<int, int>> links;
    // Each place's position along the course in whole units, and the course's length in them.
    QList<int> positions;
    int length = 0;
    bool ring = false;

    int repeater_index(int repeater) const { return tents + repeater; }
    // How far apart two places are along the course (around a ring the shorter way); at least 1.
    int distance(int a, int b) const;
};

// Tent i sits at i + 1/2 on a course of length `tents`, repeater j at (j + 1/2) * tents /
// repeaters; a tent reaches a repeater within half a repeater's share of the course plus half
// a tent spacing, so tents between two repeaters reach both; neighbouring repeaters reach each
// other; tents i and i + 1 reach each other when i is a multiple of `direct_every` (0: never).
// A `ring` course ends where it started: distances wrap, the last and first tents and the last
// and first repeaters are neighbours. Without repeaters every tent reaches every other (one
// site). Throws Failure for fewer than one tent or negative counts.
CourseLayout course_layout(int tents, int repeaters, bool ring = false, int direct_every = 3);

// Sets reach on the channel for every link; `nodes` maps the layout's indices to node ids.
// With a path-loss exponent above 0 each link also gets its received power, falling by
// 10 * exponent dB per tenfold distance (outdoors with ground and trees about 3), which
// capture needs.
void apply_course(FieldChannel& channel, const CourseLayout& layout, const QList<int>& nodes,
                  double path_loss_exponent = 0);

} // namespace fieldsim
