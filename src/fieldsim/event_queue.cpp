// The virtual-time event queue: a binary heap ordered by (time, scheduling number).
#include "event_queue.h"

#include "failure.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace fieldsim {

// Heap order for the std heap functions: an entry counts as greater when it is later, so the front
// of the heap is the earliest entry, and of two at the same time the one with the smaller id,
// which was scheduled first.
bool EventQueue::later(const Entry& a, const Entry& b)
{
    return a.time_us != b.time_us ? a.time_us > b.time_us : a.id > b.id;
}

EventQueue::EventId EventQueue::at(qint64 time_us, Action action)
{
    // Scheduling exactly at the current time is allowed; such an event runs after anything already
    // due then, because its id is larger.
    if (time_us < now_us_)
        throw Failure(
            u"an event at %1 us cannot be scheduled at %2 us, in the past"_s.arg(time_us).arg(
                now_us_));
    const EventId id = next_id_++;
    heap_.push_back({time_us, id, std::move(action)});
    std::push_heap(heap_.begin(), heap_.end(), later);
    live_.insert(id);
    return id;
}

EventQueue::EventId EventQueue::after(qint64 delay_us, Action action)
{
    if (delay_us < 0)
        throw Failure(u"an event cannot be scheduled %1 us ago"_s.arg(-delay_us));
    return at(now_us_ + delay_us, std::move(action));
}

bool EventQueue::cancel(EventId id)
{
    // The entry stays in the heap and is skipped when it comes to the top.
    return live_.erase(id) > 0;
}

// Cancelled entries are removed lazily, only once they reach the front, so pending() counts live
// ids rather than the heap's size.
void EventQueue::drop_cancelled_top()
{
    while (!heap_.empty() && !live_.contains(heap_.front().id)) {
        std::pop_heap(heap_.begin(), heap_.end(), later);
        heap_.pop_back();
    }
}

std::optional<qint64> EventQueue::next_time()
{
    drop_cancelled_top();
    if (heap_.empty())
        return std::nullopt;
    return heap_.front().time_us;
}

bool EventQueue::run_next()
{
    drop_cancelled_top();
    if (heap_.empty())
        return false;
    std::pop_heap(heap_.begin(), heap_.end(), later);
    Entry entry = std::move(heap_.back());
    heap_.pop_back();
    // The id leaves live_ before the action runs, so cancelling it from inside its own action
    // returns false; the clock moves first, so after() inside an action counts from the event's
    // own time.
    live_.erase(entry.id);
    now_us_ = entry.time_us;
    ++executed_;
    entry.action();
    return true;
}

void EventQueue::run_until(qint64 time_us)
{
    if (time_us < now_us_)
        return;
    // next_time is read again on each pass, so events that the actions add at or before time_us
    // also run in this call.
    for (auto next = next_time(); next && *next <= time_us; next = next_time())
        run_next();
    now_us_ = time_us;
}

// Unlike run_until, the clock stays at the last event run rather than moving to limit_us.
quint64 EventQueue::run_all(qint64 limit_us)
{
    quint64 ran = 0;
    for (auto next = next_time(); next && *next <= limit_us; next = next_time()) {
        run_next();
        ++ran;
    }
    return ran;
}

} // namespace fieldsim
