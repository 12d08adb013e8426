// FakeMesh: the file bus transport (every station appends its lines to one file and tails it).
#pragma once

#include "bus_line_reader.h"
#include "transport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Received text split at line ends (LF, CR LF, lone CR), each line trimmed, empty ones left out.
QStringList split_wire_lines(const QString& text);

class FakeMesh final : public Transport {
public:
    // Polls in a row that could not reach the bus file (it exists but will not open, or its
    // folder is gone) before the link counts as lost: 30 s at the default period. A bus file
    // that is merely missing from its folder is not trouble; the next send creates it again.
    static constexpr int LOST_AFTER_POLLS = 150;

    explicit FakeMesh(QString path, double poll_seconds = 0.2);
    // Stops the tail and waits for it (at most about one poll, or one on_receive call).
    ~FakeMesh() override;
    FakeMesh(const FakeMesh&) = delete;
    FakeMesh& operator=(const FakeMesh&) = delete;

    // Creates the bus file if missing and tails it from its current end. Throws Failure.
    void start() override;
    // Appends line + "\n" in one write. Throws Failure when the append fails. Needs no start.
    void send(const QString& line) override;
    // Tells the tail to end; does not wait.
    void stop() override;

    // Completed tail polls so far; lets tests wait for the tail without sleeping.
    quint64 polls() const { return polls_.load(); }

    // Which file an open bus file is, so a replaced one is noticed: device and inode, or on
    // Windows the volume serial number and file index.
    struct FileIdentity {
        quint64 device = 0;
        quint64 index = 0;
        bool operator==(const FileIdentity&) const = default;
    };

private:
    void tail(quint64 run);
    // One poll: empty when the bus was read or is merely missing, else why it cannot be reached.
    QString poll(quint64 run);
    void hand_on(const BusLineReader::Output& read, quint64 run);
    void report_lost(const QString& reason, quint64 run);
    bool stopped(quint64 run) const { return stops_.load() != run; }
    quint64 signal_stop();
    void join();

    const QString path_;
    const std::chrono::duration<double> poll_;
    // Tail-thread state, also set by start() while no tail runs: where the next read starts,
    // which file that offset belongs to, the unfinished line read so far, and the buffer each
    // read goes through.
    qint64 offset_ = 0;
    FileIdentity identity_;
    BusLineReader reader_;
    QByteArray chunk_;

    std::mutex mutex_;
    std::condition_variable wake_;
    // Every stop() counts here; a run began at one count and ends when the count moves on, so
    // a stop() while start() runs is never lost.
    std::atomic<quint64> stops_{0};
    std::atomic<quint64> polls_{0};
    std::atomic<bool> lost_reported_{false};
    std::thread thread_; // only start() and the destructor touch it
};
