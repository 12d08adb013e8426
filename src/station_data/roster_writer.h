// RosterWriter: rewrites the roster CSV on a thread of its own, from its own copy of the
// records, so a change never waits for the whole file; bursts of changes make one rewrite.
#pragma once

#include "record.h"

#include <QString>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

class RosterWriter {
public:
    // Called on the writer's thread after each rewrite: empty on success, else the failure.
    using Outcome = std::function<void(const QString& failure)>;

    RosterWriter();
    ~RosterWriter(); // writes what is pending, then ends the thread
    RosterWriter(const RosterWriter&) = delete;
    RosterWriter& operator=(const RosterWriter&) = delete;

    void set_outcome_handler(Outcome handler);

    // Starts over on a roster: the file to write and a copy of its records. Nothing is written
    // until a change arrives. Waits for a rewrite in progress first.
    void reset(const QString& path, HeadersPtr headers, const RecordList& rows);
    // One record's new values, written at the next rewrite.
    void update(int row, const Record& record);
    // Every record anew (after a change to many rows), written at the next rewrite.
    void update_all(const RecordList& rows);
    // Blocks until everything handed over has been written or has failed; the failure text of
    // the last rewrite, or empty.
    QString wait_idle();
    // Rewrites finished since construction (failures included).
    int rewrites() const;

    // A failed rewrite is tried again this long after, or at the next change.
    static constexpr int RETRY_MS = 2000;
    // Rewrites start at least this far apart; changes in between are written together.
    static constexpr int MIN_GAP_MS = 250;

private:
    void run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    QString path_;
    HeadersPtr headers_;
    RecordList rows_;
    std::map<int, Record> pending_;
    bool all_pending_ = false; // rows_ itself was replaced and awaits writing
    bool writing_ = false;
    bool failed_ = false;
    bool stopping_ = false;
    bool hurry_ = false; // someone waits in wait_idle(): no gap before the next rewrite
    std::chrono::steady_clock::time_point next_write_{};
    QString last_failure_;
    int rewrites_ = 0;
    Outcome outcome_;
    std::thread thread_;
};
