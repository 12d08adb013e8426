// Holds a transport's receive hook on its own thread until released, and tells when stop() has
// returned: shows that stop() never waits for the thread it stops.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

class Gate {
public:
    void hold()
    {
        std::unique_lock lock(mutex_);
        entered_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return released_; });
    }
    void release() { set(released_); }
    void note_stop_returned() { set(stop_returned_); }
    bool wait_entered(int ms) { return wait(entered_, ms); }
    bool wait_stop_returned(int ms) { return wait(stop_returned_, ms); }

private:
    void set(bool& flag)
    {
        const std::lock_guard lock(mutex_);
        flag = true;
        changed_.notify_all();
    }
    bool wait(const bool& flag, int ms)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(ms), [&flag] { return flag; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    bool entered_ = false;
    bool released_ = false;
    bool stop_returned_ = false;
};
