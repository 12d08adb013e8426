// The radio test (`--radio`), and what it shares with the bridge: a console both threads print
// to, the interruption hooks, and a radio start that Ctrl-C can cut short.
#pragma once

#include "clock.h"
#include "transport.h"

#include <QString>
#include <QTextStream>

#include <chrono>
#include <functional>
#include <mutex>

// Whole lines to a text stream from the main thread and the radio thread alike.
class ToolConsole {
public:
    explicit ToolConsole(QTextStream& out) : out_(out) {}
    void line(const QString& text);

private:
    std::mutex mutex_;
    QTextStream& out_;
};

// How a tool's loop waits and learns that the operator pressed Ctrl-C.
struct ToolHooks {
    // True once the run has been interrupted.
    std::function<bool()> interrupted;
    // Waits up to the given time; true when the run was interrupted before or meanwhile.
    std::function<bool(std::chrono::milliseconds)> wait;
};

// Builds the radio transport (the factory keeps it alive); may throw Failure.
using RadioFactory = std::function<Transport&()>;

struct RadioStart {
    enum class Outcome { started, failed, interrupted };
    Outcome outcome = Outcome::failed;
    QString failure; // Outcome::failed
};

// Runs radio.start() on a helper thread and polls hooks.interrupted() meanwhile: a Ctrl-C
// during a long connect stops the radio (which makes start() return) instead of waiting it out.
RadioStart start_radio(Transport& radio, const ToolHooks& hooks);

struct RadioTestArgs {
    QString port;
    int channel = 0;
    bool listen_only = false;
};

// The ping line of ping number n at time ts (seconds since 1970).
QString radio_test_ping(qint64 n, qint64 ts);

// Connects, prints every line received and, unless listen-only, sends a ping every 5 s until
// interrupted; then stops the radio and prints "stopped.". The console must outlive the radio
// (its receive callback prints). Returns 0 after an interruption, 1 when the radio did not
// start.
int run_radio_test(const RadioTestArgs& args, const RadioFactory& make_radio, ToolConsole& console,
                   const ToolHooks& hooks, const Clock& clock);
