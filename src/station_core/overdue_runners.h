// Overdue runners: who has sat in this station's tent longer than the set number of minutes.
#pragma once

#include "record.h"
#include "roles.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <optional>

// Default of the `overdue_minutes` setting; 0 turns the mark off.
inline constexpr int DEFAULT_OVERDUE_MINUTES = 30;

// Whole minutes from a stored check-in time to now, or none when the text is blank or
// unreadable. The stored texts carry a clock time only, so an earlier clock time is today's
// and a later one is yesterday's (a runner in the tent over midnight), except that a time
// up to twelve hours ahead of now counts as not yet reached: another station's clock may
// run ahead, and such a runner is not overdue.
std::optional<int> minutes_since(const QString& in_text, const QDateTime& now);

// The trimmed bibs of the runners checked in at the tent (Tent, trimmed, equals the tent's
// trimmed name; InTime readable; OutTime blank) for at least `minutes` minutes. Empty when
// the tent's name is blank or minutes is 0 or less. Records without a bib are left out:
// the list marks runners by bib.
QSet<QString> overdue_bibs(const RecordList& rows, const Roles& roles, const QString& tent,
                           const QDateTime& now, int minutes);
