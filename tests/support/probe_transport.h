// A transport driven by the test: its start succeeds, fails or is held until released or
// stopped; what it was sent and whether it was stopped or destroyed are recorded in a Probe.
#pragma once

#include "failure.h"
#include "transport.h"

#include <QList>
#include <QPair>
#include <QScopeGuard>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace probe_limits {
// How long a test waits for a transport's thread to get somewhere.
inline constexpr int DEADLINE_MS = 10000;
// Longer than any test waits for anything: a start held this long is a start that hangs.
inline constexpr auto HOLD_LIMIT = std::chrono::seconds(30);
} // namespace probe_limits

// What a test decides about, and sees of, one transport it handed to a link or session. Shared,
// because the link destroys the transport on a thread of its own.
struct Probe {
    enum class Start { succeed, hold, fail };

    explicit Probe(Start how = Start::succeed, QString reason = {})
        : how(how), reason(std::move(reason))
    {
    }

    // Set before the transport is handed over.
    Start how;
    QString reason;           // the failure of Start::fail
    bool honours_stop = true; // a held start returns (without failing) when stopped
    bool refuses_sends = false;
    bool lost_on_stop = false; // stop() reports the link lost, as a closing socket may
    QList<QPair<int, QString>> channel_list;
    qsizetype line_budget = -1; // what the transport says one line may take

    // A held start returns now: succeeding, or failing with `why`.
    void release(bool succeed = true, const QString& why = {})
    {
        const std::lock_guard lock(mutex);
        release_outcome = succeed;
        release_reason = why;
        changed.notify_all();
    }
    bool wait(const std::function<bool()>& done, int ms = probe_limits::DEADLINE_MS)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::milliseconds(ms), done);
    }
    bool wait_entered()
    {
        return wait([this] { return entered; });
    }
    bool wait_destroyed()
    {
        return wait([this] { return destroyed; });
    }
    bool is(const bool& flag)
    {
        const std::lock_guard lock(mutex);
        return flag;
    }
    QStringList sent_lines()
    {
        const std::lock_guard lock(mutex);
        QStringList copy = sent;
        copy.detach();
        return copy;
    }
    // The transport reports its link lost, from a thread of its own as a receiver would.
    void report_lost(const QString& why)
    {
        Transport::LostHandler handler;
        {
            const std::lock_guard lock(mutex);
            handler = lost;
        }
        std::thread([&handler, &why] { handler(why); }).join();
    }
    // A line arrives, from a thread of its own.
    void receive(const QString& line)
    {
        Transport::LineHandler handler;
        {
            const std::lock_guard lock(mutex);
            handler = received;
        }
        std::thread([&handler, &line] { handler(line); }).join();
    }

    std::mutex mutex;
    std::condition_variable changed;
    bool entered = false;  // start() was called
    bool returned = false; // start() returned or threw
    bool stopped = false;
    bool destroyed = false;
    std::optional<bool> release_outcome;
    QString release_reason;
    QStringList sent;
    Transport::LostHandler lost;
    Transport::LineHandler received;
};

class ProbeTransport final : public Transport {
public:
    explicit ProbeTransport(std::shared_ptr<Probe> probe) : probe_(std::move(probe)) {}
    ~ProbeTransport() override
    {
        const std::lock_guard lock(probe_->mutex);
        probe_->destroyed = true;
        probe_->changed.notify_all();
    }

    void start() override
    {
        Probe& p = *probe_;
        std::unique_lock lock(p.mutex);
        p.entered = true;
        p.lost = on_lost;
        p.received = on_receive;
        p.changed.notify_all();
        const auto done = qScopeGuard([&p] {
            p.returned = true;
            p.changed.notify_all();
        });
        if (p.how == Probe::Start::fail)
            throw Failure(p.reason);
        if (p.how == Probe::Start::succeed)
            return;
        p.changed.wait_for(lock, probe_limits::HOLD_LIMIT, [&p] {
            return p.release_outcome.has_value() || (p.honours_stop && p.stopped);
        });
        if (p.release_outcome == false)
            throw Failure(p.release_reason);
    }
    void send(const QString& line) override
    {
        const std::lock_guard lock(probe_->mutex);
        if (probe_->refuses_sends)
            throw Failure(QStringLiteral("refused: ") + line);
        probe_->sent.append(line);
    }
    void stop() override
    {
        bool report = false;
        {
            const std::lock_guard lock(probe_->mutex);
            probe_->stopped = true;
            report = probe_->lost_on_stop;
            probe_->changed.notify_all();
        }
        if (report && on_lost)
            on_lost(QStringLiteral("socket closed"));
    }
    QList<QPair<int, QString>> channels() const override { return probe_->channel_list; }
    qsizetype line_budget() const override { return probe_->line_budget; }

private:
    std::shared_ptr<Probe> probe_;
};
