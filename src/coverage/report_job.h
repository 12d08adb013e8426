// Reads a routing log and builds its coverage report on a thread of its own.
#pragma once

#include <QString>
#include <QStringList>
#include <QThread>

// One build: start() runs it, `built` carries the result back to the thread that made the job
// (connect it with the receiver as context, so a receiver gone meanwhile gets nothing). The job
// deletes itself when the thread ends; the build cannot be cut short, so a window closed
// meanwhile just drops the result.
class ReportJob : public QThread {
    Q_OBJECT
public:
    ReportJob(QString path, QStringList tent_names, QString station);

Q_SIGNALS:
    // The report, or an empty report and why the log could not be read.
    void built(const QString& report, const QString& error);

protected:
    void run() override;

private:
    const QString path_;
    const QStringList tent_names_;
    const QString station_;
};

// The report as the window shows it: the log's bytes read as UTF-8 (an invalid sequence becomes
// U+FFFD), then the report's text. Throws Failure with the file's error when it cannot be read.
QString read_and_build_report(const QString& path, const QStringList& tent_names,
                              const QString& station);
