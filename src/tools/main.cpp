// vantorel-sync: entry point of the sync command line.
#include "dispatch.h"
#include "sync_selftest.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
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
        err << "The two-station simulator (--sim) is not available in this build yet.\n";
        return 3;
    case SyncCommand::Kind::Radio:
        err << "The radio test (--radio) is not available in this build yet.\n";
        return 3;
    case SyncCommand::Kind::Bridge:
        err << "The radio bridge (--bridge) is not available in this build yet.\n";
        return 3;
    }
    return 0;
}
