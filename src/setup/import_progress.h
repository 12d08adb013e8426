// A workbook import run off the UI thread behind a progress dialog that can cancel it.
#pragma once

#include "workbook_import.h"

#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <memory>

class QThread;
class QTimer;
class QWidget;

struct ImportOutcome {
    enum class Status { Done, Cancelled, Failed };
    Status status = Status::Failed;
    QString message;     // the failure's text (Failed, Cancelled)
    QStringList headers; // the CSV's headers (Done)
};

// The import itself; tests may hand in another that honours the same options.
using ImportFunction =
    std::function<QStringList(const QString& xlsx, const QString& csv, const ImportOptions&)>;

// Starts the import on a thread of its own and shows a window-modal progress dialog over the
// parent; the UI event loop keeps running. `finished` is emitted once, on the UI thread.
// Destroying the job cancels the import and waits for its thread.
class ImportJob : public QObject {
    Q_OBJECT
public:
    ImportJob(QWidget* parent, QString xlsx, QString csv, ImportFunction run = {});
    ~ImportJob() override;

    void start();
    // What the dialog's Cancel button does: asks the import to stop.
    void cancel();
    bool running() const { return running_; }
    QProgressDialog* progress_dialog() const { return dialog_; }

    static constexpr int REFRESH_MS = 100;

Q_SIGNALS:
    void finished(const ImportOutcome& outcome);

private:
    void refresh();
    void on_thread_done();

    struct Shared {
        std::atomic<bool> cancel{false};
        std::atomic<qint64> done{0};
        std::atomic<qint64> total{0};
        ImportOutcome outcome; // written by the thread before it ends
    };
    QString xlsx_;
    QString csv_;
    ImportFunction run_;
    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;
    QPointer<QProgressDialog> dialog_;
    QTimer* refresh_ = nullptr;
    bool running_ = false;
};
