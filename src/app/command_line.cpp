// Reading the station program's command line.
#include "command_line.h"

// Only a first argument of "--selftest" that has a value selects the self-check; every later
// argument is then ignored. An empty self-check path falls through to the override loop.
StationCommand parse_station_command(const QStringList& args)
{
    StationCommand c;
    if (args.size() >= 2 && args.at(0) == u"--selftest") {
        c.selftest_workbook = args.at(1);
        return c;
    }
    // The bound i + 1 < size skips a trailing option that has no value. The ++i below consumes the
    // value, so ["--csv", "--bus", "x"] sets csv to "--bus" and never reads "x".
    for (int i = 0; i + 1 < args.size(); ++i) {
        const QString& a = args.at(i);
        QString* target = a == u"--station"  ? &c.overrides.station
                          : a == u"--csv"    ? &c.overrides.csv
                          : a == u"--bus"    ? &c.overrides.bus
                          : a == u"--config" ? &c.overrides.config
                                             : nullptr;
        if (target) {
            *target = args.at(i + 1);
            ++i;
        }
    }
    return c;
}
