// A transport whose start takes as long as a radio that is slow to answer: it returns after
// `delay`, or at once (failing) when stopped. Lines sent after the start are kept.
#pragma once

#include "failure.h"
#include "transport.h"

#include <QMutex>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

class SlowStartTransport final : public Transport {
public:
    // What the test reads after the transport is gone (the link destroys it on its own thread).
    struct Record {
        std::atomic<bool> started{false}; // start() has been entered
        std::atomic<bool> stopped{false};
        QMutex mutex;
        QStringList sent;
    };

    SlowStartTransport(std::chrono::milliseconds delay, std::shared_ptr<Record> record)
        : delay_(delay), record_(std::move(record))
    {
    }

    void start() override
    {
        record_->started = true;
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, delay_, [this] { return stop_; }))
            throw Failure(QStringLiteral("stopped while starting"));
    }
    void send(const QString& line) override
    {
        QMutexLocker lock(&record_->mutex);
        record_->sent.append(line);
    }
    void stop() override
    {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
        }
        record_->stopped = true;
        wake_.notify_all();
    }

private:
    std::chrono::milliseconds delay_;
    std::shared_ptr<Record> record_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
};
