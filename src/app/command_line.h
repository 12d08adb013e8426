// The station program's command line: the self-check form, or the overrides of one run.
#pragma once

#include "app.h"

#include <QStringList>

struct StationCommand {
    QString selftest_workbook; // non-empty: run the roster self-check and end
    Overrides overrides;
};

// Reads the arguments after the program name. Unknown arguments are ignored; an option
// that is last (no value) is skipped; a later repetition wins.
StationCommand parse_station_command(const QStringList& args);
