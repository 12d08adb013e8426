// The radio test: connect, print what is heard, send a ping every 5 s until Ctrl-C.
#include "radio_test.h"

#include "event_line.h"
#include "failure.h"

#include <condition_variable>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// How often start_radio wakes from its wait on the starter thread to ask hooks.interrupted(), so a
// Ctrl-C during a slow connect is noticed within 0.1 s.
constexpr auto START_POLL = 100ms;
constexpr auto PING_PERIOD = 5s;
// The listen-only loop has nothing to do when it wakes; the period only sets how often it returns
// from hooks.wait, which returns early on an interruption anyway.
constexpr auto LISTEN_WAKE = 1s;

// Turns a captured exception back into text by rethrowing it; a throw of something other than
// std::exception gives "unknown failure".
QString text_of_exception(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return failure_text(e);
    } catch (...) {
        return u"unknown failure"_s;
    }
}

} // namespace

// The lock keeps a line printed from the radio thread from splicing into one from the main thread;
// the flush shows each line as soon as it is written.
void ToolConsole::line(const QString& text)
{
    const std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
}

RadioStart start_radio(Transport& radio, const ToolHooks& hooks)
{
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::exception_ptr failure;
    // radio.start() runs with no lock held, and its exception is kept in a local; failure and done
    // are then set together under the mutex, so the waiting side never sees done without its
    // failure.
    std::thread starter([&] {
        std::exception_ptr caught;
        try {
            radio.start();
        } catch (...) {
            caught = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        failure = caught;
        done = true;
        ended.notify_all();
    });

    bool interrupted = false;
    {
        std::unique_lock lock(mutex);
        // wait_for with the predicate returns true once done is set; otherwise, every 100 ms, the
        // mutex is released while the hook is asked so the starter can finish meanwhile, and taken
        // again because wait_for needs it held.
        while (!ended.wait_for(lock, START_POLL, [&] { return done; })) {
            lock.unlock();
            interrupted = hooks.interrupted();
            lock.lock();
            if (interrupted)
                break;
        }
    }
    // stop() makes start() return soon, so the join below does not wait out the whole connect.
    if (interrupted)
        radio.stop(); // start() returns soon after this
    starter.join();

    // An interruption wins over a failure: a start that throws because it was stopped reports
    // interrupted, not failed.
    if (interrupted)
        return {RadioStart::Outcome::interrupted, {}};
    if (failure)
        return {RadioStart::Outcome::failed, text_of_exception(failure)};
    return {RadioStart::Outcome::started, {}};
}

QString radio_test_ping(qint64 n, qint64 ts)
{
    return serialize(MeshEvent{u"RADIOTEST"_s, n, ts, u"0"_s, u"ping"_s, {}, {}, {}, false});
}

int run_radio_test(const RadioTestArgs& args, const RadioFactory& make_radio, ToolConsole& console,
                   const ToolHooks& hooks, const Clock& clock)
{
    // One arg() call: a port name holding "%2" must print as it is.
    console.line(u"Connecting to radio on %1 (channel %2)%3 ..."_s.arg(
        args.port, QString::number(args.channel),
        args.listen_only ? u" [listen-only]"_s : QString()));

    Transport* radio = nullptr;
    try {
        radio = &make_radio();
    } catch (...) {
        console.line(u"CONNECT FAILED: "_s + text_of_exception(std::current_exception()));
        return 1;
    }
    // Set before start_radio, so every line heard once started is printed; the callback holds the
    // console by reference, hence the console must outlive the radio.
    radio->on_receive = [&console](const QString& line) { console.line(u"  <- RECV: "_s + line); };

    const RadioStart start = start_radio(*radio, hooks);
    if (start.outcome == RadioStart::Outcome::failed) {
        console.line(u"CONNECT FAILED: "_s + start.failure);
        return 1;
    }
    // On Outcome::interrupted neither loop runs and the radio is stopped at once.
    if (start.outcome == RadioStart::Outcome::started) {
        if (args.listen_only) {
            console.line(u"Connected. LISTEN-ONLY (no pings). Ctrl-C to stop."_s);
            while (!hooks.wait(LISTEN_WAKE)) {
            }
        } else {
            console.line(u"Connected. Listening; sending a ping every 5s. Ctrl-C to stop."_s);
            // Pings are numbered from 1 and the number rises even when a send fails; a true from
            // hooks.wait means Ctrl-C came during the 5 s pause, and the loop ends without another
            // ping.
            for (qint64 n = 1; !hooks.interrupted(); ++n) {
                try {
                    radio->send(radio_test_ping(n, clock.epoch_seconds()));
                    console.line(u"  -> SENT ping #%1"_s.arg(n));
                } catch (...) {
                    // The radio queues and never refuses; another transport may.
                    console.line(u"  -> ping #%1 NOT SENT: %2"_s.arg(
                        QString::number(n), text_of_exception(std::current_exception())));
                }
                if (hooks.wait(PING_PERIOD))
                    break;
            }
        }
    }
    // Also reached after an interrupted start, where start_radio has already called stop() once.
    radio->stop();
    console.line(u"stopped."_s);
    return 0;
}
