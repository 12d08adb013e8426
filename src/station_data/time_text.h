// Clock texts of check-in and check-out times: the 24- and 12-hour forms, lenient parsing, stamps.
#pragma once

#include "record.h"

#include <QString>
#include <QTime>

#include <optional>

class Clock;

// The full timestamp form, as a strftime pattern: '2024-05-01 14:03:22'.
inline const QString TS_FMT = QStringLiteral("%Y-%m-%d %H:%M:%S");

struct ClockTime {
    int h = 0;
    int m = 0;
    int s = 0;
    friend bool operator==(const ClockTime&, const ClockTime&) = default;
};

// The clock part of a stored text: trimmed, and for a full timestamp ("date time") the
// five characters after the first space.
QString time_part(const QString& text);
// Hour, minute and second of any stored form, or none.
std::optional<ClockTime> parse_time(const QString& text);
// The text in the form of target ("12": '2:30 PM'; anything else: '14:30'), or the
// text unchanged when it cannot be parsed.
QString reformat_time(const QString& text, const QString& target);
// A stamp for a clock time in the form of format (seconds dropped).
QString format_clock(const QTime& time, const QString& format);
// The current local time as a stamp in the form of format.
QString now_in_format(const Clock& clock, const QString& format);
// The current local date and time as a full timestamp (TS_FMT).
QString now_ts(const Clock& clock);
// Trims InTime and then OutTime of every record and rewrites the non-empty ones in the
// form of format; texts that cannot be parsed stay as they were, trimmed.
void convert_times(RecordList& rows, const QString& format);
