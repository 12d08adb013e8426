// A radio for the radio test and bridge tests: a start that works, fails or blocks until
// stopped, kept sends, receptions delivered on demand, and a scripted Ctrl-C.
#pragma once

#include "failure.h"
#include "radio_test.h"
#include "transport.h"

#include <QString>
#include <QStringList>
#include <QTextStream>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

class FakeRadio final : public Transport {
public:
    enum class Start { works, fails, blocks_until_stopped };

    explicit FakeRadio(Start how = Start::works, QString failure = {})
        : how_(how), failure_(std::move(failure))
    {
    }

    void start() override
    {
        std::unique_lock lock(mutex_);
        ++starts_;
        if (how_ == Start::fails)
            throw Failure(failure_);
        if (how_ == Start::blocks_until_stopped) {
            stopped_cv_.wait(lock, [this] { return stopped_; });
            throw Failure(QStringLiteral("connect cancelled"));
        }
    }
    void send(const QString& line) override
    {
        const std::lock_guard lock(mutex_);
        if (refused_.contains(line))
            throw Failure(QStringLiteral("radio refused the line"));
        sent_.append(line);
    }
    void stop() override
    {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        stopped_cv_.notify_all();
    }

    // A line heard over the air, handed on as the radio thread would.
    void hear(const QString& line)
    {
        if (on_receive)
            on_receive(line);
    }
    void refuse(const QString& line)
    {
        const std::lock_guard lock(mutex_);
        refused_.append(line);
    }

    QStringList sent() const
    {
        const std::lock_guard lock(mutex_);
        QStringList copy = sent_;
        copy.detach();
        return copy;
    }
    bool stopped() const
    {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }
    int starts() const
    {
        const std::lock_guard lock(mutex_);
        return starts_;
    }

private:
    const Start how_;
    const QString failure_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_cv_;
    bool stopped_ = false;
    int starts_ = 0;
    QStringList sent_;
    QStringList refused_;
};

// Stands in for Ctrl-C and the real waits: wait number n (from 1) runs `step(n)` and returns
// false, until `rounds` waits have passed; the next wait is the interruption.
class ScriptedRun {
public:
    int rounds = 0;
    std::function<void(int)> step;
    // Ctrl-C before anything else (while the radio starts).
    bool interrupt_at_once = false;
    std::vector<std::chrono::milliseconds> waits;

    ToolHooks hooks()
    {
        return {[this] { return interrupt_at_once || int(waits.size()) > rounds; },
                [this](std::chrono::milliseconds time) {
                    waits.push_back(time);
                    if (interrupt_at_once || int(waits.size()) > rounds)
                        return true;
                    if (step)
                        step(int(waits.size()));
                    return false;
                }};
    }
};

// A console printing into a text the test reads line by line.
class CapturedConsole {
public:
    CapturedConsole() : stream_(&text_), console_(stream_) {}
    ToolConsole& console() { return console_; }
    QStringList lines() const { return text_.split(u'\n', Qt::SkipEmptyParts); }

private:
    QString text_;
    QTextStream stream_;
    ToolConsole console_;
};
