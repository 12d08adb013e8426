// A station window over a copy of a roster in a temporary folder of its own, on a clock that
// moves only when told: the fixture the window's test files build on.
#pragma once

#include "app.h"
#include "clock.h"
#include "config.h"
#include "prompts.h"
#include "sync_engine.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

// A fixture that cannot be built stops the run: nothing after it would mean anything.
inline void require(bool ok, const char* what)
{
    if (!ok)
        qFatal("fixture: %s", what);
}

// The defaults with `over` on top, key by key.
inline Config settings_with(Config base, const Config& over)
{
    for (auto it = over.begin(); it != over.end(); ++it)
        base[it.key()] = it.value();
    return base;
}

class WindowStation {
public:
    // Writes `roster` to `roster_name` in the folder (a subfolder is made when named), the
    // settings (DEFAULT_CONFIG with `settings` over it) to vantorel_config.json, then opens
    // the window on the roster, shown. Boxes go to `prompts`, else to `scripted`.
    WindowStation(const QByteArray& roster, const Config& settings, const QDateTime& start,
                  Prompts* prompts = nullptr,
                  const QString& roster_name = QStringLiteral("roster.csv"))
        : clock(start)
    {
        require(dir.isValid(), "temporary folder");
        csv_path = dir.filePath(roster_name);
        require(QDir().mkpath(QFileInfo(csv_path).absolutePath()), "roster folder");
        QFile f(csv_path);
        require(f.open(QIODevice::WriteOnly) && f.write(roster) == roster.size(), "roster file");
        f.close();
        config_path = dir.filePath(QStringLiteral("vantorel_config.json"));
        save_config(settings_with(DEFAULT_CONFIG, settings), config_path);
        app = std::make_unique<App>(Overrides{}, config_path, clock,
                                    prompts ? *prompts : static_cast<Prompts&>(scripted));
        app->exit_process = [](int) {};
        require(app->open_csv(csv_path), "roster open");
        app->show();
        require(QTest::qWaitForWindowExposed(app.get()), "window shown");
        // The sync link starts in the background; the tests begin once it is up (or failed).
        // A radio that is not there fails after its five opens, two seconds apart.
        require(
            QTest::qWaitFor(
                [this] { return app->session().sync().state() != SyncState::connecting; }, 30000),
            "sync link started");
    }

    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ManualClock clock;
    ScriptedPrompts scripted;
    QString csv_path;
    QString config_path;
    std::unique_ptr<App> app;
};
