// Virtual time for the simulator: a queue of timed actions run in time order, actions at the
// same time in the order they were scheduled. Time stands still between actions and jumps to
// the next one; nothing reads a wall clock.
#pragma once

#include <QtGlobal>

#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

namespace fieldsim {

class EventQueue {
public:
    using Action = std::function<void()>;
    using EventId = quint64;

    // The current virtual time in microseconds (0 at the start).
    qint64 now_us() const { return now_us_; }

    // Schedules `action` at an absolute time; throws Failure for a time before now.
    EventId at(qint64 time_us, Action action);
    // Schedules `action` `delay_us` from now (a negative delay throws Failure).
    EventId after(qint64 delay_us, Action action);
    // Takes back an event not yet run; false when it ran, was cancelled or never existed.
    bool cancel(EventId id);

    // Runs the earliest event; false when none is waiting.
    bool run_next();
    // Runs every event due at or before `time_us` (also those the actions add), then sets the
    // time to `time_us`. A time before now leaves everything as it is.
    void run_until(qint64 time_us);
    // Runs until nothing is waiting or the next event lies after `limit_us`; returns the
    // number of events run.
    quint64 run_all(qint64 limit_us);

    qsizetype pending() const { return qsizetype(live_.size()); }
    std::optional<qint64> next_time();
    // Events run so far.
    quint64 executed() const { return executed_; }

private:
    struct Entry {
        qint64 time_us;
        EventId id; // rising: ties run in scheduling order
        Action action;
    };
    static bool later(const Entry& a, const Entry& b);
    void drop_cancelled_top();

    std::vector<Entry> heap_;
    std::unordered_set<EventId> live_; // looked up only, never iterated
    qint64 now_us_ = 0;
    EventId next_id_ = 1;
    quint64 executed_ = 0;
};

} // namespace fieldsim
