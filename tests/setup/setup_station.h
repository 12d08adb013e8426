// A station window in a temporary folder with the Setup dialog's seams answered in advance.
#pragma once

#include "app.h"
#include "clock.h"
#include "config.h"
#include "file_dialogs.h"
#include "prompts.h"
#include "setup_dialog.h"
#include "touch_button.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace setup_test {

using namespace Qt::StringLiterals;

inline const QByteArray kRoster =
    "Bib,Last Name,First Name,Age,Shirt,Tent,InTime,OutTime,Comment\r\n"
    "101,Smith,John,34,M,Brewery,14:05,,\r\n"
    "102,Jones,Mary,29,S,,,,\r\n"
    "103,Noon,Nora,51,L,Info,09:30,10:15,knee\r\n";

// A fixture that cannot be built stops the run: nothing after it would mean anything.
inline void require(bool ok, const char* what)
{
    if (!ok)
        qFatal("fixture: %s", what);
}

inline bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

inline QByteArray read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Records every box; answers questions from a queue (No once it runs out); runs a hook
// while a box is "open", as a nested event loop would let the operator act.
class RecordingPrompts final : public Prompts {
public:
    struct Shown {
        QString kind;
        QString title;
        QString text;
    };
    QList<Shown> shown;
    QList<Answer> answers;
    std::function<void(const Shown&)> while_open;

    Answer ask_yes_no_cancel(QWidget*, const QString& title, const QString& text) override
    {
        return record(u"yes_no_cancel"_s, title, text, Answer::Cancel);
    }
    Answer ask_yes_no(QWidget*, const QString& title, const QString& text) override
    {
        return record(u"yes_no"_s, title, text, Answer::No);
    }
    void error(QWidget*, const QString& title, const QString& text) override
    {
        record(u"error"_s, title, text, Answer::Ok);
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        record(u"warning"_s, title, text, Answer::Ok);
    }
    void info(QWidget*, const QString& title, const QString& text) override
    {
        record(u"info"_s, title, text, Answer::Ok);
    }
    QStringList titles() const
    {
        QStringList out;
        for (const Shown& s : shown)
            out.append(s.title);
        return out;
    }

private:
    Answer record(const QString& kind, const QString& title, const QString& text, Answer fallback)
    {
        shown.append({kind, title, text});
        if (while_open)
            while_open(shown.constLast());
        return answers.isEmpty() ? fallback : answers.takeFirst();
    }
};

// A station window over a copy of kRoster ("roster/roster.csv"), settings in "config/", sync
// off unless the settings say otherwise, clock at 2024-05-01 14:03:59.
struct SetupStation {
    explicit SetupStation(const Config& settings = {}, bool open_roster = true)
    {
        require(dir.isValid(), "temporary folder");
        require(QDir(dir.path()).mkdir(u"roster"_s) && QDir(dir.path()).mkdir(u"config"_s),
                "folders");
        csv_path = dir.filePath(u"roster/roster.csv"_s);
        require(write_file(csv_path, kRoster), "roster file");
        Config cfg = DEFAULT_CONFIG;
        cfg["default_tent_index"] = 1; // Brewery
        cfg["mesh_mode"] = "off";
        if (open_roster)
            cfg["csv_path"] = to_json_text(csv_path);
        for (auto it = settings.begin(); it != settings.end(); ++it)
            cfg[it.key()] = it.value();
        config_path = dir.filePath(u"config/vantorel_config.json"_s);
        save_config(cfg, config_path);
        app = std::make_unique<App>(Overrides{}, config_path, clock, prompts);
        app->exit_process = [](int) {};
        app->show();
        require(QTest::qWaitForWindowExposed(app.get()), "window shown");
    }
    ~SetupStation() { delete dialog.data(); }

    // Opens the dialog as F2 would, through the installed opener.
    SetupDialog* open()
    {
        install_setup_dialog(*app, files);
        app->open_setup();
        dialog = app->findChild<SetupDialog*>();
        require(dialog && dialog->isVisible(), "dialog open");
        return dialog;
    }
    // The settings file as it is on disk now.
    Config on_disk() const { return load_config(config_path); }
    QString path(const QString& name) const { return dir.filePath(name); }

    QTemporaryDir dir;
    ManualClock clock{QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59))};
    RecordingPrompts prompts;
    ScriptedFileDialogs files;
    QString csv_path;
    QString config_path;
    std::unique_ptr<App> app;
    QPointer<SetupDialog> dialog;
};

inline void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

// Replaces a one-line entry's text by typing, as the operator does.
inline void retype(QLineEdit* edit, const QString& text)
{
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    if (!text.isEmpty())
        QTest::keyClicks(edit, text);
}

// Picks an entry of a pick list as the operator does: opens it, moves to the entry, presses
// Return (the list then emits `activated`, as for a mouse pick).
inline bool pick(QComboBox* combo, const QString& label)
{
    const int target = combo->findText(label);
    if (target < 0)
        return false;
    combo->showPopup();
    QAbstractItemView* view = combo->view();
    view->setCurrentIndex(combo->model()->index(target, combo->modelColumn()));
    QTest::keyClick(view, Qt::Key_Return);
    return combo->currentIndex() == target && !view->isVisible();
}

// Ticks or unticks a check box with the keyboard.
inline void toggle(QCheckBox* box)
{
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
}

} // namespace setup_test
