// vantorel: the station program's entry point and command line.
#include "clock.h"
#include "config.h"
#include "roster_selftest.h"

#include <QCoreApplication>
#include <QDir>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    ensure_config_dir();

    QTextStream out(stdout);
    QTextStream err(stderr);
    if (args.size() > 2 && args.at(1) == QStringLiteral("--selftest"))
        return run_roster_selftest(args.at(2), QDir::tempPath(), system_clock(), out, err);

    out << "The station window is not built yet; run with --selftest WORKBOOK.xlsx.\n";
    return 0;
}
