// vantorel-sync: entry point of the sync command line.
#include "dispatch.h"
#include "field_report.h"
#include "meshcore_transport.h"
#include "radio_bridge.h"
#include "radio_test.h"
#include "simulator.h"
#include "sync_selftest.h"

#include <QApplication>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// Set by the Ctrl-C (and SIGTERM) handler; the radio tools' loops look at it at least every
// 0.1 s. A lock-free atomic is safe to store to from a signal handler.
std::atomic<bool> interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void on_interrupt(int)
{
    interrupted.store(true);
}

void catch_interrupts()
{
#ifdef Q_OS_WIN
    std::signal(SIGINT, on_interrupt);
    std::signal(SIGTERM, on_interrupt);
#else
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

bool wait_unless_interrupted(std::chrono::milliseconds time)
{
    constexpr std::chrono::milliseconds step(100);
    const auto until = std::chrono::steady_clock::now() + time;
    while (!interrupted.load()) {
        const auto left = until - std::chrono::steady_clock::now();
        if (left <= left.zero())
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, step));
    }
    return true;
}

ToolHooks interrupt_hooks()
{
    catch_interrupts();
    return {[] { return interrupted.load(); }, wait_unless_interrupted};
}

// Ends the process at once: the radio's threads are neither joined nor waited for.
[[noreturn]] void end_now(QTextStream& out, int status)
{
    out.flush();
    std::fflush(stdout);
    std::_Exit(status);
}

} // namespace

int main(int argc, char** argv)
{
    // Only the simulator has a window; the other modes run without a display.
    const bool sim = argc > 1 && std::strcmp(argv[1], "--sim") == 0;
    std::unique_ptr<QCoreApplication> app = sim ? std::make_unique<QApplication>(argc, argv)
                                                : std::make_unique<QCoreApplication>(argc, argv);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const SyncCommand cmd = parse_sync_command(args);

    QTextStream out(stdout);
    QTextStream err(stderr);
    switch (cmd.kind) {
    case SyncCommand::Kind::Help:
        out << sync_help_text();
        return 0;
    case SyncCommand::Kind::Error:
        err << "error: " << cmd.error << '\n';
        return 2;
    case SyncCommand::Kind::SelfTest:
        return run_sync_selftest(out);
    case SyncCommand::Kind::Sim:
        return run_simulator(cmd.bus, out, err);
    case SyncCommand::Kind::FieldSim:
        return fieldsim::run_fieldsim(cmd.field, out, err);
    case SyncCommand::Kind::Radio:
    case SyncCommand::Kind::Bridge: {
        const ToolHooks hooks = interrupt_hooks();
        ToolConsole console(out);
        // Built by the tool once it has said what it connects to; lives until the process ends.
        std::unique_ptr<MeshCoreTransport> radio;
        const RadioFactory make_radio = [&]() -> Transport& {
            radio =
                std::make_unique<MeshCoreTransport>(radio_options_for_port(cmd.port, cmd.channel));
            return *radio;
        };
        if (cmd.kind == SyncCommand::Kind::Radio) {
            end_now(out, run_radio_test({cmd.port, cmd.channel, cmd.listen_only}, make_radio,
                                        console, hooks, system_clock()));
        }
        end_now(out,
                run_radio_bridge({cmd.port, cmd.channel, cmd.bus}, make_radio, console, hooks));
    }
    }
    return 0;
}
