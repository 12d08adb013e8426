// DrivenStation: the answer protocol of `station_driver` seen from the test's side.
#include "driven_station.h"

#include "csv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

#include <utility>

using namespace Qt::StringLiterals;

QString station_driver_path()
{
    return qEnvironmentVariable("VANTOREL_BIN") + u"/station_driver"_s;
}

DrivenStation::~DrivenStation()
{
    // The process is killed only when "quit" fails to end it within 5 s.
    if (process_.state() != QProcess::NotRunning && !quit(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

bool DrivenStation::start(const QStringList& arguments, int timeout_ms)
{
    const QString program = station_driver_path();
    // Checked before starting so that a missing build gives a clear reason instead of a start
    // error.
    if (!QFileInfo(program).isExecutable()) {
        why_ = u"no driver program at %1 (build the station_driver target)"_s.arg(program);
        return false;
    }
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // offscreen lets the window run without a display. Removing MESH_DEBUG keeps an inherited
    // setting from changing what the driver prints.
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    env.remove(u"MESH_DEBUG"_s);
    process_.setProcessEnvironment(env);
    // Standard error stays off the stdout stream that is parsed line by line. It is read only for
    // the failure message.
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(program, arguments);
    if (!process_.waitForStarted(timeout_ms)) {
        why_ = u"driver did not start: "_s + process_.errorString();
        return false;
    }
    // A failed wait has already set why_. An answer that is not {"ready": true} gives false and
    // leaves why_ as it was.
    const QJsonValue ready = next_answer(timeout_ms);
    return ready.isObject() && ready[u"ready"_s].toBool();
}

QJsonValue DrivenStation::ask(const QString& command, int timeout_ms)
{
    if (process_.state() != QProcess::Running) {
        why_ = u"driver is not running"_s;
        return {};
    }
    process_.write(command.toUtf8() + '\n');
    return next_answer(timeout_ms);
}

QJsonValue DrivenStation::next_answer(int timeout_ms)
{
    // One deadline covers every wait in the loop, so however many log lines arrive first, the
    // whole call stays within timeout_ms.
    const QDeadlineTimer deadline(timeout_ms);
    for (;;) {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
            if (!line.startsWith(u"@@ "_s)) {
                log_.append(line);
                continue;
            }
            // A line with malformed JSON parses to an empty object. Its missing "ok" reads as
            // false, so it counts as a refusal with an empty error.
            const QJsonObject body = QJsonDocument::fromJson(line.mid(3).toUtf8()).object();
            if (!body[u"ok"_s].toBool()) {
                why_ = u"driver refused: "_s + body[u"error"_s].toString();
                return {};
            }
            // A null value would look like a failure: an answer without one reads as true.
            const QJsonValue value = body[u"value"_s];
            return value.isNull() ? QJsonValue(true) : value;
        }
        // The wait is at least 1 ms because QProcess treats -1 as "wait forever". remainingTime()
        // can reach 0 near the deadline.
        if (deadline.hasExpired() || process_.state() != QProcess::Running ||
            !process_.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A line may already have been buffered by the last read, or left behind by a process
            // that ended. Those lines are drained before giving up.
            if (process_.canReadLine())
                continue;
            // Only the last 10 log lines go into the message.
            const QStringList tail = log_.mid(qMax<qsizetype>(0, log_.size() - 10));
            why_ = u"no answer from the driver (state %1); stderr: %2; last log lines: %3"_s.arg(
                QString::number(int(process_.state())),
                QString::fromUtf8(process_.readAllStandardError()).right(2000),
                tail.join(u" | "_s));
            return {};
        }
    }
}

void DrivenStation::kill_now()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.kill();
    // Whatever the process printed before dying stays buffered. Log lines are kept and answer
    // lines are dropped.
    process_.waitForFinished(10000);
    for (const QByteArray& raw : process_.readAllStandardOutput().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        if (!line.isEmpty() && !line.startsWith(u"@@ "_s))
            log_.append(line);
    }
}

QStringList DrivenStation::take_log()
{
    return std::exchange(log_, {});
}

bool DrivenStation::quit(int timeout_ms)
{
    if (process_.state() == QProcess::NotRunning)
        return true;
    // Closing the write channel after "quit" lets the driver see the end of its input. False on
    // timeout, and the destructor then kills the process.
    process_.write("quit\n");
    process_.closeWriteChannel();
    return process_.waitForFinished(timeout_ms);
}

QString write_station_settings(const QString& dir, const QString& name, const Config& values)
{
    // Keys not named in values keep their defaults.
    Config cfg = DEFAULT_CONFIG;
    for (const auto& [key, value] : values.items())
        cfg[key] = value;
    const QString path = QDir(dir).filePath(name);
    save_config(cfg, path);
    return path;
}

bool write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A short write counts as a failure.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QString roster_cell(const QString& csv, const QString& bib, const QString& column)
{
    try {
        const CsvTable t = load_csv(csv);
        for (const auto& r : t.rows)
            if (r->value(u"Bib"_s) == bib)
                return r->value(column);
    } catch (const std::exception&) {
        // A file being replaced right now reads as "not there yet".
    }
    return {};
}

bool append_bus_line(const QString& bus, const QString& line)
{
    QFile f(bus);
    const QByteArray bytes = line.toUtf8() + '\n';
    return f.open(QIODevice::WriteOnly | QIODevice::Append) && f.write(bytes) == bytes.size();
}

QStringList BusTap::take(const QString& prefix)
{
    QFile f(path_);
    // Reading resumes where the previous take stopped.
    if (!f.open(QIODevice::ReadOnly) || !f.seek(offset_))
        return {};
    const QByteArray bytes = f.readAll();
    // Only complete lines are consumed. With bytes "a\nb", end is 1, offset_ moves on by 2, and
    // "b" waits for the next call.
    const qsizetype end = bytes.lastIndexOf('\n');
    if (end < 0)
        return {};
    offset_ += end + 1;
    QStringList out;
    for (const QByteArray& raw : bytes.left(end).split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (!line.isEmpty() && line.startsWith(prefix))
            out.append(line);
    }
    return out;
}

QString PeerShown::text() const
{
    // A default PeerShown prints as "(not heard) -1" with an empty colour.
    return u"%1 %2 %3"_s.arg(state.isEmpty() ? u"(not heard)"_s : state, QString::number(count),
                             colour);
}

PeerShown peer_shown(const QJsonValue& health, const QString& station)
{
    const QJsonArray peers = health[u"peers"_s].toArray();
    const QJsonArray dots = health[u"dots"_s].toArray();
    for (qsizetype i = 0; i < peers.size(); ++i) {
        if (peers[i][u"station"_s].toString() != station)
            continue;
        // The dots are drawn in the peers' order; a dot missing means the panel is behind.
        return {peers[i][u"state"_s].toString(), peers[i][u"count"_s].toInteger(),
                i < dots.size() ? dots[i].toString() : QString()};
    }
    // A station missing from "peers" gives an empty state and a count of -1.
    return {};
}
