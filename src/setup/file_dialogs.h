// The seam for file-open and save-as dialogs: the Qt dialogs, and a scripted stand-in for tests.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // The chosen file, or empty when the operator chose none. Filters look like "CSV (*.csv)".
    virtual QString open_file(QWidget* parent, const QString& title,
                              const QStringList& filters) = 0;
    // proposed: a path or file name to start from; default_suffix (no dot) is added to a name
    // typed without one.
    virtual QString save_file(QWidget* parent, const QString& title, const QStringList& filters,
                              const QString& proposed, const QString& default_suffix) = 0;
};

// The platform's dialogs (QFileDialog).
class QtFileDialogs final : public FileDialogs {
public:
    QString open_file(QWidget* parent, const QString& title, const QStringList& filters) override;
    QString save_file(QWidget* parent, const QString& title, const QStringList& filters,
                      const QString& proposed, const QString& default_suffix) override;
};

// Answers prepared in advance (empty = no choice once they run out), and every question asked.
class ScriptedFileDialogs final : public FileDialogs {
public:
    struct Asked {
        QString kind; // "open" or "save"
        QWidget* parent = nullptr;
        QString title;
        QStringList filters;
        QString proposed;
        QString default_suffix;
    };
    void answer(const QString& path) { answers_.append(path); }
    QList<Asked> asked;

    QString open_file(QWidget* parent, const QString& title, const QStringList& filters) override;
    QString save_file(QWidget* parent, const QString& title, const QStringList& filters,
                      const QString& proposed, const QString& default_suffix) override;

private:
    QString next();
    QStringList answers_;
};
