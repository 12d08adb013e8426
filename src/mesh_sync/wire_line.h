// What a received line is: the one place that tells events, heartbeats and chat apart.
#pragma once

#include "chat_line.h"
#include "event_line.h"
#include "heartbeat.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

// A line that is none of the known kinds, with the reason the event parser gave.
struct UnknownLine {
    QString reason;
    bool operator==(const UnknownLine&) const = default;
};

using WireLine = std::variant<MeshEvent, Heartbeat, ChatMessage, UnknownLine>;

// Chat and heartbeat lines are told by their first field; everything else is tried as an event
// line. Each line is parsed once.
WireLine classify_line(QStringView line);

// The wire line inside a radio's channel text ("<radio name>: <line>"): the text from the
// earliest of the tags "v1|", "hb1|" and "chat1|" to its end, or nothing when none occurs.
// The earliest counts, not the first in that list: a station named "Xv1" sends "hb1|Xv1|...".
std::optional<QString> line_in_radio_text(const QString& text);
