// "Did you mean": the roster's bibs one typing slip away from a bib that is not on it.
#pragma once

#include "record.h"

#include <QString>
#include <QStringList>

namespace bib_suggestions {

// Bibs of `roster` that `typed` (trimmed) misses by one character changed, one added, one
// dropped, or two neighbours swapped. Empty when `typed` is on the roster or empty. Order:
// swaps first (the likeliest slip on a keypad), then changes, drops and adds, each by the
// position of the slip from the left and then by the bib's text; at most `max` bibs.
// The candidates are made from `typed` and looked up, so the cost follows the bib's length
// and the characters the roster's bibs use, not the roster's size.
QStringList nearest_bibs(const QString& typed, const RowsByBib& roster, int max = 5);

} // namespace bib_suggestions
