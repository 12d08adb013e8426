// The Trickle algorithm of RFC 6206: intervals that double while all agree, a transmission at a
// random point of each unless enough agreeing ones were heard, and a fall to the shortest
// interval when something disagrees.
#include "trickle_timer.h"

#include <algorithm>
#include <utility>

namespace {

// Far enough for any race; keeps Imin << doublings inside 64 bits.
constexpr int MAX_DOUBLINGS = 20;

} // namespace

TrickleTimer::TrickleTimer(Params params, Random random)
    : params_(params), random_(std::move(random))
{
    params_.imin_ms = std::max<qint64>(params_.imin_ms, 2); // t needs room in [I/2, I)
    params_.doublings = std::clamp(params_.doublings, 0, MAX_DOUBLINGS);
    params_.k = std::max(params_.k, 1);
    imax_ms_ = params_.imin_ms << params_.doublings;
}

int TrickleTimer::doublings_to_reach(qint64 imin_ms, qint64 target_ms)
{
    int d = 0;
    while (d < MAX_DOUBLINGS && (std::max<qint64>(imin_ms, 1) << d) < target_ms)
        ++d;
    return d;
}

void TrickleTimer::start(qint64 now_ms)
{
    started_ = true;
    begin_interval(now_ms, params_.imin_ms);
}

void TrickleTimer::begin_interval(qint64 start_ms, qint64 interval_ms)
{
    start_ms_ = start_ms;
    interval_ms_ = interval_ms;
    counter_ = 0;
    t_passed_ = false;
    // t uniform in [I/2, I): the first half only listens, so the transmissions of the others
    // can be heard before this station's own.
    const qint64 half = interval_ms / 2;
    const qint64 span = interval_ms - half;
    t_ms_ = start_ms + half + qint64((quint64(random_()) * quint64(span)) >> 32);
}

bool TrickleTimer::hear_inconsistent(qint64 now_ms, qint64 floor_ms)
{
    const qint64 floor = std::clamp(floor_ms, params_.imin_ms, imax_ms_);
    if (!started_) {
        started_ = true;
        begin_interval(now_ms, floor);
        return true;
    }
    if (interval_ms_ <= floor)
        return false;
    begin_interval(now_ms, floor);
    return true;
}

bool TrickleTimer::advance(qint64 now_ms)
{
    if (!started_)
        return false;
    if (now_ms < start_ms_) {
        begin_interval(now_ms, interval_ms_);
        return false;
    }
    bool transmit = false;
    for (;;) {
        if (!t_passed_ && now_ms >= t_ms_) {
            t_passed_ = true;
            transmit = transmit || counter_ < params_.k;
        }
        const qint64 end = start_ms_ + interval_ms_;
        if (now_ms < end)
            return transmit;
        // Whole intervals at Imax that passed unseen (a caller that was away) are skipped: one
        // transmission is all that is owed for them.
        const qint64 next = std::min(interval_ms_ * 2, imax_ms_);
        qint64 next_start = end;
        if (next == imax_ms_ && now_ms - end >= imax_ms_)
            next_start = end + (now_ms - end) / imax_ms_ * imax_ms_;
        begin_interval(next_start, next);
    }
}

qint64 TrickleTimer::next_due_ms() const
{
    return t_passed_ ? start_ms_ + interval_ms_ : t_ms_;
}
