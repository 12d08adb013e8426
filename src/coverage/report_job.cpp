// The coverage report's worker: a 20 MB log takes seconds to read into a report.
#include "report_job.h"

#include "coverage_report.h"
#include "failure.h"

#include <QFile>

ReportJob::ReportJob(QString path, QStringList tent_names, QString station)
    : path_(std::move(path)), tent_names_(std::move(tent_names)), station_(std::move(station))
{
    // The job frees itself once run returns and the thread stops, so whoever starts it must not
    // delete it.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

void ReportJob::run()
{
    QString report;
    QString error;
    // Any std::exception from reading or building becomes error text, and the report stays empty.
    try {
        report = read_and_build_report(path_, tent_names_, station_);
    } catch (const std::exception& e) {
        error = failure_text(e);
    }
    // Emitted on the worker thread, so a receiver living in the thread that made the job gets it
    // through a queued call.
    Q_EMIT built(report, error);
}

QString read_and_build_report(const QString& path, const QStringList& tent_names,
                              const QString& station)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Failure(file.errorString());
    const QByteArray bytes = file.readAll();
    // A failure during readAll is visible only through error(), so this check stops a report from
    // being built from partly read bytes.
    if (file.error() != QFileDevice::NoError)
        throw Failure(file.errorString());
    return build_coverage_report(QString::fromUtf8(bytes), path, tent_names, station);
}
