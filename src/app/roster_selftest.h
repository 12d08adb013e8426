// The roster self-check: imports a workbook and proves the roster file round trip.
#pragma once

#include <QString>
#include <QTextStream>

class Clock;

// Runs the steps on the workbook, printing one line each; "_bt_selftest.csv" is written to
// temp_dir and left there. Returns the process exit status.
int run_roster_selftest(const QString& workbook, const QString& temp_dir, const Clock& clock,
                        QTextStream& out, QTextStream& err);
