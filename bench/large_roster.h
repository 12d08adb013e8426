// The large station roster the window benchmarks open: 50,000 runners, 14 columns.
#pragma once

#include "config.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

inline constexpr int RUNNERS = 50000;

// The roster as a CSV file in dir; its path.
inline QString write_roster(const QTemporaryDir& dir)
{
    QByteArray csv =
        "Bib,Last,First,Age,Sex,Email,Phone,City,Zip,Club,Tent,InTime,OutTime,Comment\r\n";
    for (int i = 1; i <= RUNNERS; ++i)
        csv += QStringLiteral("%1,Last%1,First%1,%2,F,r%1@example.org,555-%1,Town,0%3,Club,,,,\r\n")
                   .arg(i)
                   .arg(20 + i % 50)
                   .arg(1000 + i % 9000)
                   .toUtf8();
    const QString path = dir.filePath(QStringLiteral("roster.csv"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(csv) != csv.size())
        qFatal("cannot write the roster");
    return path;
}

// The station's settings file in dir: the defaults with `over` on top; its path.
inline QString write_station_settings(const QTemporaryDir& dir, const Config& over)
{
    Config cfg = DEFAULT_CONFIG;
    for (auto it = over.begin(); it != over.end(); ++it)
        cfg[it.key()] = it.value();
    const QString path = dir.filePath(QStringLiteral("cfg.json"));
    save_config(cfg, path);
    return path;
}
