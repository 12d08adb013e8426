// vantorel-sync: entry point of the sync command line.
#include "dispatch.h"
#include "simulator.h"
#include "sync_selftest.h"

#include <QApplication>
#include <QTextStream>

#include <cstdio>
#include <cstring>
#include <memory>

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
    case SyncCommand::Kind::Radio:
        err << "The radio test (--radio) is not available in this build yet.\n";
        return 3;
    case SyncCommand::Kind::Bridge:
        err << "The radio bridge (--bridge) is not available in this build yet.\n";
        return 3;
    }
    return 0;
}
