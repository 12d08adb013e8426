// The background roster rewrite: changes queued under a lock, one atomic CSV write per burst.
#include "roster_writer.h"

#include "csv.h"
#include "failure.h"

#include <chrono>

namespace {

RecordList copy_of(const RecordList& rows)
{
    RecordList copy;
    copy.reserve(rows.size());
    for (const auto& r : rows)
        copy.push_back(std::make_unique<Record>(*r));
    return copy;
}

} // namespace

RosterWriter::RosterWriter() : thread_([this] { run(); }) {}

RosterWriter::~RosterWriter()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void RosterWriter::set_outcome_handler(Outcome handler)
{
    std::lock_guard lock(mutex_);
    outcome_ = std::move(handler);
}

void RosterWriter::reset(const QString& path, HeadersPtr headers, const RecordList& rows)
{
    RecordList copy = copy_of(rows);
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !writing_; });
    path_ = path;
    headers_ = std::move(headers);
    rows_ = std::move(copy);
    pending_.clear();
    all_pending_ = false;
    failed_ = false;
    last_failure_.clear();
}

void RosterWriter::update(int row, const Record& record)
{
    {
        std::lock_guard lock(mutex_);
        pending_.insert_or_assign(row, record);
    }
    wake_.notify_all();
}

void RosterWriter::update_all(const RecordList& rows)
{
    RecordList copy = copy_of(rows);
    {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return !writing_; });
        rows_ = std::move(copy);
        pending_.clear();
        all_pending_ = true;
    }
    wake_.notify_all();
}

QString RosterWriter::wait_idle()
{
    std::unique_lock lock(mutex_);
    // A failed rewrite is tried once more here rather than waiting for its retry, and a
    // rewrite held back for the gap goes ahead at once.
    failed_ = false;
    hurry_ = true;
    wake_.notify_all();
    idle_.wait(lock,
               [this] { return !writing_ && ((pending_.empty() && !all_pending_) || failed_); });
    return last_failure_;
}

int RosterWriter::rewrites() const
{
    std::lock_guard lock(mutex_);
    return rewrites_;
}

void RosterWriter::run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto has_work = [this] { return !pending_.empty() || all_pending_; };
        if (failed_ && has_work() && !stopping_)
            wake_.wait_for(lock, std::chrono::milliseconds(RETRY_MS),
                           [this] { return stopping_ || !failed_; });
        else
            wake_.wait(lock, [&] { return stopping_ || has_work(); });
        if (!has_work()) {
            if (stopping_)
                return;
            continue;
        }
        // During a flood of changes the file is rewritten at most every MIN_GAP_MS; the journal
        // already holds every change, so waiting costs nothing and spares the processor.
        if (!stopping_ && !hurry_ && !failed_)
            wake_.wait_until(lock, next_write_, [this] { return stopping_ || hurry_; });
        // Apply the queued rows to our copy, then write it without holding the lock.
        for (auto& [row, record] : pending_) {
            if (row >= 0 && size_t(row) < rows_.size())
                *rows_[size_t(row)] = std::move(record);
        }
        pending_.clear();
        all_pending_ = false;
        writing_ = true;
        next_write_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(MIN_GAP_MS);
        const QString path = path_;
        const HeadersPtr headers = headers_;
        lock.unlock();
        QString failure;
        try {
            if (!path.isEmpty() && headers)
                save_csv(path, *headers, rows_);
        } catch (const Failure& f) {
            failure = f.text();
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        lock.lock();
        ++rewrites_;
        last_failure_ = failure;
        failed_ = !failure.isEmpty();
        if (failed_ && pending_.empty() && !all_pending_)
            all_pending_ = true; // the copy holds changes the file lacks
        // The outcome is handed on while this rewrite still counts as running, so whoever
        // waits for the writer to be idle finds it already posted.
        if (const Outcome outcome = outcome_) {
            lock.unlock();
            outcome(failure);
            lock.lock();
        }
        writing_ = false;
        if (pending_.empty() && !all_pending_)
            hurry_ = false;
        idle_.notify_all();
        if (stopping_ && failed_)
            return;
    }
}
