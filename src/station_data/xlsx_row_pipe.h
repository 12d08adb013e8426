// Inside the roster import: batches of stored worksheet rows handed from the thread that parses
// the sheet to the one that converts them, and handed back empty for reuse.
#pragma once

#include "xlsx_reader.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace xlsx {

struct RowBatch {
    static constexpr size_t ROWS = 256;
    // The first `count` rows are this batch's; rows beyond keep their buffers for reuse.
    std::vector<XlsxRawRow> rows;
    size_t count = 0;
    qint64 bytes_read = 0, bytes_total = 0, dimension = 0; // the reader's progress when sent
};

// A bounded queue of full batches one way and of spent ones the other way. Reusing the rows
// keeps the parse from allocating per row on one thread and freeing on the other, which
// leaves a large import's heap fragmented for whatever the process does next.
class RowPipe {
public:
    static constexpr size_t MAX_QUEUED = 8; // batches parsed ahead of the conversion

    // Waits for room; false once the consumer has stopped.
    bool push(RowBatch&& batch)
    {
        std::unique_lock lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() < MAX_QUEUED || stopped_; });
        if (stopped_)
            return false;
        queue_.push_back(std::move(batch));
        ready_.notify_one();
        return true;
    }
    // The producer is done, with the failure that ended it, if any.
    void finish(std::exception_ptr error)
    {
        const std::lock_guard lock(mutex_);
        finished_ = true;
        error_ = std::move(error);
        ready_.notify_all();
    }
    // Waits for a batch; false when the producer has finished and all were taken.
    bool pop(RowBatch& batch)
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || finished_; });
        if (queue_.empty())
            return false;
        batch = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return true;
    }
    // A batch the consumer is done with, for the producer to fill again.
    void give_back(RowBatch&& batch)
    {
        batch.count = 0;
        const std::lock_guard lock(mutex_);
        spent_.push_back(std::move(batch));
    }
    // An empty batch: a spent one when there is one.
    RowBatch take_empty()
    {
        const std::lock_guard lock(mutex_);
        if (spent_.empty())
            return {};
        RowBatch batch = std::move(spent_.back());
        spent_.pop_back();
        return batch;
    }
    void stop()
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }
    std::exception_ptr error()
    {
        const std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<RowBatch> queue_;
    std::vector<RowBatch> spent_;
    bool finished_ = false, stopped_ = false;
    std::exception_ptr error_;
};

} // namespace xlsx
