// Turns the text of a routing log into the plain-text radio coverage report.
#pragma once

#include <QString>
#include <QStringList>

// Seconds between a send and its echo (the echo may also be logged up to 1 s before the send).
inline constexpr int ECHO_WINDOW = 120;

// The report for routing-log `text`: `source` is shown as where it came from, `tents` are the
// tent names expected on the channel and `my_station` this station's identifier (when empty,
// the station that sent most is taken). Lines joined by "\n", none after the last. Pure text
// processing apart from reading stamps as local time; never fails.
QString build_coverage_report(const QString& text, const QString& source = {},
                              const QStringList& tents = {}, const QString& my_station = {});
