// The field simulator's figures as "name: value" lines, one per figure, and the command that
// runs a race and prints them.
#pragma once

#include "field_run.h"

#include <QString>
#include <QTextStream>

namespace fieldsim {

// Seconds with three decimals; ratios and shares with three decimals.
QString field_report(const FieldResult& result);

// Runs the race and prints its report; returns the exit status (0, or 1 when the run fails).
int run_fieldsim(const FieldRunOptions& options, QTextStream& out, QTextStream& err);

} // namespace fieldsim
