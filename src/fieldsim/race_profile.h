// A race as timed operations at the tents: runners start bunched in the first minutes, pass
// the tents in order at their own pace, and each tent checks each runner in and later out;
// a few comment edits, check-ins undone and entered again, and late corrections of a time at
// an earlier tent. Seeded: the same options give the same race.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace fieldsim {

enum class OperationKind {
    check_in,   // Tent and InTime set, OutTime blank
    check_out,  // OutTime set
    comment,    // Comment changed while the runner is at the tent
    clear,      // the check-in undone: InTime and OutTime blank
    correction, // near the end, an earlier tent fixes the runner's times there
};

// What the operator's change makes of the runner's record: the four synced columns. The
// comment follows the runner from tent to tent until it is changed.
struct RaceOperation {
    qint64 at_ms = 0; // since the start
    int tent = 0;     // the tent making the change, and the Tent it writes
    QString bib;
    OperationKind kind = OperationKind::check_in;
    QString intime;
    QString outtime;
    QString comment;

    bool operator==(const RaceOperation&) const = default;
};

struct RaceOptions {
    int tents = 8;
    int changes = 2000;
    double hours = 2;
    std::uint64_t seed = 1;
    int start_minute_of_day = 7 * 60; // the clock at the start, for the time texts
    double edit_share = 0.03;         // of the changes, comment edits
    double clear_share = 0.01;        // of the changes, check-ins undone (each entered again)
    int corrections = 1;
};

struct RaceProfile {
    int runners = 0;
    QStringList bibs;
    QList<RaceOperation> operations; // by time
};

// The runner count follows from the changes: each runner is checked in and out at every tent.
// The total is `changes` exactly when that leaves room for one runner and the extras (the
// rest goes to comment edits); below that, one runner without extras. Throws Failure for
// fewer than one tent, fewer than one change, or under 36 seconds of race.
RaceProfile race_profile(const RaceOptions& options);
// "HH:MM" on the race's clock, `at_ms` after the start.
QString race_clock(const RaceOptions& options, qint64 at_ms);

} // namespace fieldsim
