// vantorel: the station program's entry point.
#include "app.h"
#include "clock.h"
#include "command_line.h"
#include "config.h"
#include "file_dialogs.h"
#include "prompts.h"
#include "report_window.h"
#include "roster_selftest.h"
#include "setup_dialog.h"

#include <QApplication>
#include <QDir>
#include <QTextStream>

#include <csignal>
#include <cstdio>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// A missing standard stream would let the next opened file take its descriptor and receive
// log lines; point it at the null device instead so such writes are discarded.
void guard_standard_streams()
{
#ifndef _WIN32
    // Only descriptors 1 and 2 are checked. fcntl with F_GETFD returns -1 when the descriptor is
    // not open.
    for (int fd : {1, 2}) {
        if (fcntl(fd, F_GETFD) == -1) {
            const int null = open("/dev/null", O_WRONLY);
            // When fd itself was the lowest free descriptor, open already placed the null device
            // there, so it is kept rather than duplicated and closed.
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
    }
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// Starts at 1 to drop the program name, since parse_station_command takes only what follows it.
QStringList arguments(int argc, char** argv)
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args.append(QString::fromLocal8Bit(argv[i]));
    return args;
}

} // namespace

int main(int argc, char** argv)
{
    // The guard runs before anything else can open a descriptor, so no later file lands on 1 or 2.
    guard_standard_streams();
    const QString config_dir = ensure_config_dir();
    const StationCommand cmd = parse_station_command(arguments(argc, argv));

    // The self-check runs without any window, on a console-only application object, and its return
    // value becomes the exit status.
    if (!cmd.selftest_workbook.isEmpty()) {
        QCoreApplication core(argc, argv);
        QTextStream out(stdout);
        QTextStream err(stderr);
        return run_roster_selftest(cmd.selftest_workbook, QDir::tempPath(), system_clock(), out,
                                   err);
    }

    QApplication app(argc, argv);
    // A --config override replaces the whole path. Otherwise CONFIG_FILE_NAME is used inside the
    // directory ensured above.
    const QString config_path = cmd.overrides.config.isEmpty()
                                    ? QDir(config_dir).filePath(CONFIG_FILE_NAME)
                                    : cmd.overrides.config;
    Prompts prompts;
    App window(cmd.overrides, config_path, system_clock(), prompts);
    QtFileDialogs file_dialogs;
    install_setup_dialog(window, file_dialogs);
    install_report_window(window);
    window.show_as_started();
    // The event loop's return value becomes the process exit status.
    return app.exec();
}
