// The simulator's records, one mutex for all.
#include "sim_records.h"

#include <chrono>

namespace sim_radio {

void SimRecords::changed()
{
    // Callers hold mutex_; the counter lets wait_for notice a change made between its check of the
    // condition and the start of its wait.
    ++version_;
    changed_.notify_all();
}

void SimRecords::add_app_frame(int radio, const QByteArray& frame)
{
    const std::lock_guard lock(mutex_);
    // An empty frame is recorded with code 0.
    app_frames_[radio].append(
        AppFrame{frame.isEmpty() ? std::uint8_t(0) : std::uint8_t(frame[0]), frame});
    changed();
}

void SimRecords::add_sent_text(int radio, SentText text)
{
    const std::lock_guard lock(mutex_);
    sent_texts_[radio].append(std::move(text));
    changed();
}

void SimRecords::add_air_packet(AirRecord record)
{
    const std::lock_guard lock(mutex_);
    air_.append(std::move(record));
    changed();
}

void SimRecords::update_link(int radio, const std::function<void(LinkState&)>& change)
{
    const std::lock_guard lock(mutex_);
    // `change` runs with mutex_ held, so it must not call back into SimRecords, because std::mutex
    // is not recursive.
    change(links_[radio]);
    changed();
}

QList<AppFrame> SimRecords::app_frames(int radio) const
{
    const std::lock_guard lock(mutex_);
    const auto it = app_frames_.find(radio);
    return it == app_frames_.end() ? QList<AppFrame>{} : it->second;
}

QList<SentText> SimRecords::sent_texts(int radio) const
{
    const std::lock_guard lock(mutex_);
    const auto it = sent_texts_.find(radio);
    return it == sent_texts_.end() ? QList<SentText>{} : it->second;
}

QList<AirRecord> SimRecords::air_packets() const
{
    const std::lock_guard lock(mutex_);
    return air_;
}

LinkState SimRecords::link(int radio) const
{
    const std::lock_guard lock(mutex_);
    const auto it = links_.find(radio);
    return it == links_.end() ? LinkState{} : it->second;
}

bool SimRecords::wait_for(const std::function<bool()>& condition, int timeout_ms) const
{
    // The deadline is fixed once, so wakeups that do not satisfy the condition never extend the
    // total wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::uint64_t seen = 0;
        {
            const std::lock_guard lock(mutex_);
            // The version is read before the condition is checked, so a change made while
            // condition() runs makes the wait below return at once.
            seen = version_;
        }
        if (condition())
            return true;
        bool timed_out = false;
        {
            std::unique_lock lock(mutex_);
            timed_out = !changed_.wait_until(lock, deadline, [&] { return version_ != seen; });
        }
        // On timeout the condition is checked one last time, so a change landing right at the
        // deadline still counts.
        if (timed_out)
            return condition();
    }
}

} // namespace sim_radio
