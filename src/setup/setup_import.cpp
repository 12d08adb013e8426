// SetupDialog's "Import Excel -> CSV..." and "Open existing CSV..." file choices and the import's
// end.
#include "setup_dialog.h"

#include "change_journal.h"

#include "app.h"
#include "file_dialogs.h"
#include "import_notice.h"
#include "prompts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>

using namespace Qt::StringLiterals;

namespace {

// Whether two paths name the same file (the second may not exist yet).
bool same_file(const QString& a, const QString& b)
{
    if (a.isEmpty() || b.isEmpty())
        return false;
    const QFileInfo x(a);
    const QFileInfo y(b);
    if (x.exists() && y.exists())
        return x.canonicalFilePath() == y.canonicalFilePath();
    return x.absoluteFilePath() == y.absoluteFilePath();
}

} // namespace

void SetupDialog::import_excel()
{
    if (saving_ || import_job_ || finishing_)
        return;
    const QString xlsx = files_.open_file(this, u"Select roster Excel"_s,
                                          {u"Excel (*.xlsx *.xlsm)"_s, u"All files (*)"_s});
    if (xlsx.isEmpty())
        return;
    const QFileInfo book(xlsx);
    const QString proposed = book.dir().filePath(book.completeBaseName() + u".csv"_s);
    const QString csv =
        files_.save_file(this, u"Save working CSV as"_s, {u"CSV (*.csv)"_s}, proposed, u"csv"_s);
    if (csv.isEmpty())
        return;
    // The open roster keeps being saved (changes merged from other stations are written a
    // moment after they arrive), which would overwrite an import into the same file.
    if (same_file(csv, app_.session().roster_file())) {
        app_.prompts().error(this, u"Import error"_s,
                             u"%1 is the roster open now. Save the working CSV under another "
                             "name."_s.arg(QDir::toNativeSeparators(csv)));
        return;
    }
    auto* job = new ImportJob(this, xlsx, csv, import_run_);
    import_job_ = job;
    connect(job, &ImportJob::finished, this,
            [this, csv](const ImportOutcome& outcome) { on_import_finished(csv, outcome); });
    job->start();
}

void SetupDialog::on_import_finished(const QString& csv, const ImportOutcome& outcome)
{
    if (import_job_) {
        import_job_->deleteLater();
        import_job_ = nullptr;
    }
    switch (outcome.status) {
    case ImportOutcome::Status::Done:
        // A journal or history left beside an earlier file of this name belongs to that roster,
        // not this one: its runners would inherit changes they never had.
        QFile::remove(journal_path_for(csv));
        QFile::remove(history_path_for(csv));
        roster_->setText(csv);
        app_.prompts().info(this, u"Import complete"_s, import_complete_text(csv, outcome.headers));
        break;
    case ImportOutcome::Status::Failed:
        app_.prompts().error(this, u"Import error"_s, outcome.message);
        break;
    case ImportOutcome::Status::Cancelled:
        break; // the operator's own choice; the target file is as it was
    }
}
