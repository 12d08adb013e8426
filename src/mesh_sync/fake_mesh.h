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
    explicit FakeMesh(QString path, double poll_seconds = 0.2);
    // Stops the tail and waits for it (at most about one poll, or one on_receive call).
    ~FakeMesh() override;
    FakeMesh(const FakeMesh&) = delete;
    FakeMesh& operator=(const FakeMesh&) = delete;

    // Creates the bus file if missing and tails it from its current end. Throws Failure.
    void start() override;
    // Appends line + "\n" in one write. Throws Failure when the append fails.
    void send(const QString& line) override;
    // Signals the tail to end; does not wait.
    void stop() override;

    // Completed tail polls so far; lets tests wait for the tail without sleeping.
    quint64 polls() const { return polls_.load(); }

private:
    void _tail();
    void _poll();
    void _hand_on(const BusLineReader::Output& read);
    void _stop_and_join();

    QString path_;
    std::chrono::duration<double> poll_;
    // Tail-thread state: where the next read starts, which file that offset belongs to, the
    // unfinished line read so far, and the buffer each read goes through.
    qint64 offset_ = 0;
    quint64 file_device_ = 0;
    quint64 file_inode_ = 0;
    BusLineReader reader_;
    QByteArray chunk_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_{false};
    std::atomic<quint64> polls_{0};
    std::thread thread_;
};
