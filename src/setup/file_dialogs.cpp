// File dialogs through QFileDialog, and their scripted stand-in.
#include "file_dialogs.h"

#include <QFileDialog>

using namespace Qt::StringLiterals;

// Opens a modal dialog that accepts only a file that already exists; a cancel or an empty
// selection gives an empty string, otherwise the first selected file.
QString QtFileDialogs::open_file(QWidget* parent, const QString& title, const QStringList& filters)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters(filters);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

QString QtFileDialogs::save_file(QWidget* parent, const QString& title, const QStringList& filters,
                                 const QString& proposed, const QString& default_suffix)
{
    QFileDialog dialog(parent, title);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets a new name be typed; QFileDialog adds the default suffix to a name typed
    // without one.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilters(filters);
    dialog.setDefaultSuffix(default_suffix);
    // With an empty proposal the dialog keeps its own starting directory and name.
    if (!proposed.isEmpty())
        dialog.selectFile(proposed);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

// Answers are used in the order answer() queued them; once none are left, each question gets an
// empty string, which callers read as no choice.
QString ScriptedFileDialogs::next()
{
    return answers_.isEmpty() ? QString() : answers_.takeFirst();
}

QString ScriptedFileDialogs::open_file(QWidget* parent, const QString& title,
                                       const QStringList& filters)
{
    // Each question is recorded before it is answered, so a test can check the calls even when no
    // answer was queued; an open question records an empty proposal and suffix.
    asked.append({u"open"_s, parent, title, filters, {}, {}});
    return next();
}

QString ScriptedFileDialogs::save_file(QWidget* parent, const QString& title,
                                       const QStringList& filters, const QString& proposed,
                                       const QString& default_suffix)
{
    asked.append({u"save"_s, parent, title, filters, proposed, default_suffix});
    return next();
}
