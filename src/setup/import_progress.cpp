// The import thread, its progress dialog and the hand-back of its outcome.
#include "import_progress.h"

#include "failure.h"

#include <QFileInfo>
#include <QProgressDialog>
#include <QThread>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

ImportJob::ImportJob(QWidget* parent, QString xlsx, QString csv, ImportFunction run)
    : QObject(parent), xlsx_(std::move(xlsx)), csv_(std::move(csv)), run_(std::move(run)),
      shared_(std::make_shared<Shared>())
{
    // With no run function given, the job calls import_excel_to_csv with the same arguments.
    if (!run_)
        run_ = [](const QString& x, const QString& c, const ImportOptions& o) {
            return import_excel_to_csv(x, c, o);
        };
    // A range of 0 to 0 shows a busy indicator until the thread reports a total; auto-reset and
    // auto-close are off, so only on_thread_done hides the dialog.
    dialog_ = new QProgressDialog(u"Importing %1 ..."_s.arg(QFileInfo(xlsx_).fileName()),
                                  u"Cancel"_s, 0, 0, parent);
    dialog_->setWindowTitle(u"Import"_s);
    dialog_->setWindowModality(Qt::WindowModal);
    dialog_->setAutoReset(false);
    dialog_->setAutoClose(false);
    dialog_->setMinimumDuration(300);
    dialog_->reset(); // a new dialog shows itself after minimumDuration otherwise
    connect(dialog_, &QProgressDialog::canceled, this, &ImportJob::cancel);
    // The timer polls shared_ because the import thread only writes counts into Shared and never
    // touches the dialog.
    refresh_ = new QTimer(this);
    refresh_->setInterval(REFRESH_MS);
    connect(refresh_, &QTimer::timeout, this, &ImportJob::refresh);
}

// Destroying a job during an import sets the cancel flag and blocks until the thread returns,
// since a running QThread must not be deleted.
ImportJob::~ImportJob()
{
    if (thread_) {
        shared_->cancel = true;
        thread_->wait();
        delete thread_;
    }
    delete dialog_;
}

void ImportJob::start()
{
    // Does nothing while an import runs or its thread has not yet been collected by
    // on_thread_done.
    if (running_ || thread_)
        return;
    running_ = true;
    std::shared_ptr<Shared> shared = shared_;
    // The lambda captures copies of the shared pointer, the function and both paths, so the thread
    // reads nothing of the job itself and reports only through Shared.
    thread_ = QThread::create([shared, run = run_, xlsx = xlsx_, csv = csv_] {
        ImportOptions options;
        options.cancel = &shared->cancel;
        options.progress = [shared](qint64 done, qint64 total) {
            shared->done = done;
            shared->total = total;
        };
        ImportOutcome out;
        try {
            out.headers = run(xlsx, csv, options);
            out.status = ImportOutcome::Status::Done;
        } catch (const Failure& f) {
            out.message = f.text();
        } catch (const std::exception& e) {
            out.message = QString::fromUtf8(e.what());
        } catch (...) {
            out.message = u"The import failed."_s;
        }
        // A failed run counts as Cancelled when a cancel was asked for; a run that finished stays
        // Done even if cancel was set late.
        if (out.status != ImportOutcome::Status::Done && shared->cancel)
            out.status = ImportOutcome::Status::Cancelled;
        shared->outcome = std::move(out);
    });
    // Queued so that on_thread_done runs on the job's own thread, where the dialog and the timer
    // live.
    connect(thread_, &QThread::finished, this, &ImportJob::on_thread_done, Qt::QueuedConnection);
    dialog_->setRange(0, 0);
    dialog_->setValue(0); // arms the minimum-duration timer; shown only for a long import
    refresh_->start();
    thread_->start();
}

void ImportJob::cancel()
{
    shared_->cancel = true;
    if (dialog_)
        dialog_->setLabelText(u"Cancelling ..."_s);
}

void ImportJob::refresh()
{
    if (!dialog_)
        return;
    const qint64 total = shared_->total;
    const qint64 done = shared_->done;
    // Until the import reports a positive total, the busy indicator stays. Example: done 1500 of
    // total 6000 gives 1500 * 1000 / 6000 = 250; min caps the value at 1000 if done passes total.
    if (total <= 0)
        return;
    // The dialog counts in int: scale large sheets down to per-mille.
    const int max = 1000;
    dialog_->setRange(0, max);
    dialog_->setValue(int(std::min<qint64>(max, done * max / total)));
}

void ImportJob::on_thread_done()
{
    // running_ makes a repeated finished delivery do nothing.
    if (!running_)
        return;
    running_ = false;
    refresh_->stop();
    // Waits until the thread has fully returned before deleting it and reading the outcome it
    // wrote.
    thread_->wait();
    delete thread_;
    thread_ = nullptr;
    if (dialog_) {
        dialog_->reset();
        dialog_->hide();
    }
    // The outcome is copied out of Shared so that handlers of finished get their own value.
    const ImportOutcome outcome = shared_->outcome;
    Q_EMIT finished(outcome);
}
