// TrickleTimer: the Trickle algorithm of RFC 6206 on the caller's clock. Pure: no timer inside;
// the caller asks when something is next due and moves time on.
#pragma once

#include <QtGlobal>

#include <functional>

class TrickleTimer {
public:
    struct Params {
        qint64 imin_ms = 8000; // the shortest interval
        int doublings = 4;     // Imax = Imin * 2^doublings
        int k = 2;             // redundancy constant: this many consistent transmissions heard
                               // in an interval suppress this station's own
    };
    // Uniform over all 32-bit values; a seeded generator makes every run repeat exactly.
    using Random = std::function<quint32()>;

    TrickleTimer(Params params, Random random);

    // Begins with an interval of Imin at now_ms.
    void start(qint64 now_ms);
    bool started() const { return started_; }
    // A transmission heard that agrees with this station's state.
    void hear_consistent() { ++counter_; }
    // Something disagrees: the interval falls to `floor_ms` (Imin when 0 or below Imin) and a
    // new one begins now. Nothing happens when the interval is already at or below it, so
    // inconsistencies in quick succession share one interval. True when it fell.
    bool hear_inconsistent(qint64 now_ms, qint64 floor_ms = 0);
    // Moves time on to now_ms; true when this station should transmit now: the point t of an
    // interval passed with fewer than k consistent transmissions heard in it. Intervals that
    // ended meanwhile double the interval up to Imax. A clock that went back starts the
    // current interval again at now_ms.
    bool advance(qint64 now_ms);
    // This station transmitted in the current interval for a reason of its own: its point t,
    // if still ahead, is given up, so two transmissions do not follow each other closely.
    void note_transmitted() { t_passed_ = true; }
    // When the next thing happens: the point t while it is ahead, else the interval's end.
    qint64 next_due_ms() const;

    qint64 interval_ms() const { return interval_ms_; }
    qint64 interval_start_ms() const { return start_ms_; }
    qint64 point_ms() const { return t_ms_; } // t of the current interval
    int counter() const { return counter_; }
    qint64 imin_ms() const { return params_.imin_ms; }
    qint64 imax_ms() const { return imax_ms_; }
    int k() const { return params_.k; }

    // The fewest doublings of imin_ms that reach at least target_ms.
    static int doublings_to_reach(qint64 imin_ms, qint64 target_ms);

private:
    void begin_interval(qint64 start_ms, qint64 interval_ms);

    Params params_;
    Random random_;
    qint64 imax_ms_ = 0;
    bool started_ = false;
    qint64 interval_ms_ = 0;
    qint64 start_ms_ = 0;
    qint64 t_ms_ = 0;
    bool t_passed_ = false;
    int counter_ = 0;
};
