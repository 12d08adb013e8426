// Inside the coverage report: the routing log read into records, what a logged message says,
// and the stamps' times.
#pragma once

#include <QHash>
#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace coverage {

struct SendRecord {
    QString ts;
    QString msg;
};

struct Reception {
    QString ts;
    std::optional<double> snr;
    std::optional<double> rssi;
    QString path;
    QString path_len = QStringLiteral("0");
    QString msg;
    QString mhash; // empty when absent
};

struct EventEntry {
    QString ts;
    QString body;
};

struct LogRecords {
    std::vector<SendRecord> sends;
    std::vector<Reception> raw;
    std::vector<Reception> summary;
    std::vector<EventEntry> events;
    qsizetype sessions = 0;
    QString first_ts;
    QString last_ts;
};

// Every record of a routing log's text.
LogRecords read_log(QStringView text);

// Whether a message carries one of this system's wire lines.
bool is_vl(QStringView msg);
// The wire line within a message (after any "<device>: " prefix).
QStringView wire_text(QStringView msg);
// The station a wire line names, or empty.
QString station_of(QStringView msg);
// The "<device>: " name before a message (1 to 40 characters), or empty.
QString device_of(QStringView msg);
// Identifies one transmission: its hash when logged, else its text.
QString message_key(const Reception& r);

// Seconds of a "%Y-%m-%d %H:%M:%S" local-time stamp; 0 when it cannot be read.
qint64 stamp_seconds(const QString& ts);

// Stamp texts read as seconds, each distinct text once.
class StampTimes {
public:
    qint64 seconds(const QString& ts)
    {
        if (ts.isEmpty())
            return 0;
        auto it = cache_.constFind(ts);
        if (it == cache_.cend())
            it = cache_.insert(ts, stamp_seconds(ts));
        return *it;
    }

private:
    QHash<QString, qint64> cache_;
};

} // namespace coverage
