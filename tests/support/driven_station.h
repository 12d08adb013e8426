// DrivenStation: a test's handle on one `station_driver` process: start it, ask, read its log;
// and the small file helpers such tests share (roster cells, bus lines, the health answer).
#pragma once

#include "config.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>

class DrivenStation {
public:
    DrivenStation() = default;
    DrivenStation(const DrivenStation&) = delete;
    DrivenStation& operator=(const DrivenStation&) = delete;
    // Asks the window to shut down, then kills the process if it lingers.
    ~DrivenStation();

    // Starts $VANTOREL_BIN/station_driver with these arguments and waits for its "ready"
    // answer; false (see why()) when it did not come.
    bool start(const QStringList& arguments, int timeout_ms = 30000);
    // Sends one command and waits for its answer. A null value and why() on any failure
    // (no answer, or the driver refused the command).
    QJsonValue ask(const QString& command, int timeout_ms = 20000);
    // ask() for a text value; empty text when the answer was not one.
    QString text(const QString& command) { return ask(command).toString(); }
    // What went wrong last, with the tail of the process's output.
    QString why() const { return why_; }
    // The window's sync log lines ("[MESH ...]") seen so far.
    QStringList sync_log() const { return log_; }
    // Kills the process at once (SIGKILL on Unix), as a crash would, keeping what it printed.
    void kill_now();
    // The sync log lines seen so far, forgetting them (for a station started again).
    QStringList take_log();
    // Closes the window with "quit" and waits for the process to end.
    bool quit(int timeout_ms = 10000);

private:
    // The next answer line's JSON, reading and keeping log lines on the way.
    QJsonValue next_answer(int timeout_ms);

    QProcess process_;
    QStringList log_;
    QString why_;
};

// The driver program in the tests' bin folder.
QString station_driver_path();

// A station's settings file in dir: the defaults with these values over them.
QString write_station_settings(const QString& dir, const QString& name, const Config& values);
// Writes a whole file; false when it could not.
bool write_file(const QString& path, const QByteArray& bytes);
// A cell of a roster file on disk; empty when the file, the bib or the column is missing.
QString roster_cell(const QString& csv, const QString& bib, const QString& column);
// Appends one line to a bus file with a single write, as a station does.
bool append_bus_line(const QString& bus, const QString& line);

// Reads a bus file's new whole lines since the last call (stations append whole lines).
class BusTap {
public:
    explicit BusTap(QString path) : path_(std::move(path)) {}
    // The lines appended since the last call that start with prefix (others are passed over).
    QStringList take(const QString& prefix = QString());
    const QString& path() const { return path_; }

private:
    QString path_;
    qint64 offset_ = 0;
};

// One station as a `health` answer shows it: its state, count and dot colour ("" when absent).
struct PeerShown {
    QString state;
    qint64 count = -1;
    QString colour;
    // For failure messages: "state count colour".
    QString text() const;
};
PeerShown peer_shown(const QJsonValue& health, const QString& station);
