// What a received line is: the one place that tells events, batches, heartbeats and chat apart.
#pragma once

#include "chat_line.h"
#include "event_line.h"
#include "field_lines.h"
#include "heartbeat.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <variant>

// A line that is none of the known kinds, with the reason its parser gave.
struct UnknownLine {
    QString reason;
    bool operator==(const UnknownLine&) const = default;
};

using WireLine =
    std::variant<MeshEvent, Heartbeat, ChatMessage, UnknownLine, EventBatch, FieldBeat>;

// Which kinds of line a station knows: the classic ones ("v1|", "hb1|", "chat1|") alone, or
// the field lines ("eb1~", "hb2~") too.
enum class LineSet { classic, field };

// Field lines (with LineSet::field) are told by their tag, chat and heartbeat lines by their
// first field; everything else is tried as an event line. Each line is parsed once. With
// LineSet::classic a field line is an UnknownLine, as at a station that predates them.
WireLine classify_line(QStringView line, LineSet lines = LineSet::field);

// The wire line inside a radio's channel text ("<radio name>: <line>"): the text from the
// earliest tag to its end, or nothing when none occurs. The tags are "v1|", "hb1|" and "chat1|",
// and with LineSet::field also "eb1~" and "hb2~". The earliest counts, not the first in that
// list: a station named "Xv1" sends "hb1|Xv1|...".
std::optional<QString> line_in_radio_text(const QString& text, LineSet lines = LineSet::field);
