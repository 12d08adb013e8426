// The heartbeat line ("hb1"): a station's count and CRC-32 of its processed bibs.
#pragma once

#include "record.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

inline const QString HB_PROTO = QStringLiteral("hb1");

struct Heartbeat {
    QString station;
    qint64 count = 0;
    QString checksum;

    bool operator==(const Heartbeat&) const = default;
};

// A runner is processed when InTime or OutTime holds more than blanks.
bool is_processed(const Record& record);
// The bibs whose record has a non-blank InTime or OutTime: all-digit bibs first by value
// (equal values keep map order), then the others by code point.
QStringList checked_in_bibs(const RowsByBib& rows_by_bib);
// CRC-32 of the bibs sorted by code point and joined by ",", as 8 lower-case hex digits.
QString bibset_checksum(const QStringList& bibs);
// "hb1|station|count|checksum"; a "|" in the station becomes "/".
QString make_heartbeat(const QString& station, const RowsByBib& rows_by_bib);
// The same line from a count and checksum already at hand.
QString make_heartbeat(const QString& station, qint64 count, const QString& checksum);
// The heartbeat a line carries, or nothing when it is not a heartbeat line.
std::optional<Heartbeat> parse_heartbeat(QStringView line);
