// classify_line: field lines, chat, heartbeat, event or unknown.
#include "wire_line.h"

using namespace Qt::StringLiterals;

namespace {

// Turns a parser's result into a WireLine: the parsed line when parsing succeeded, else an
// UnknownLine carrying the parser's own error text, so a failed line is never tried again as
// another kind.
template <typename Line> WireLine known_or_unknown(std::variant<Line, QString> parsed)
{
    if (auto* line = std::get_if<Line>(&parsed))
        return std::move(*line);
    return UnknownLine{std::get<QString>(std::move(parsed))};
}

} // namespace

WireLine classify_line(QStringView line, LineSet lines)
{
    // With LineSet::classic the field tags are not checked, so a batch or field heartbeat falls
    // through to the event parser and comes back as its UnknownLine.
    if (lines == LineSet::field) {
        if (line.startsWith(BATCH_TAG))
            return known_or_unknown(parse_batch(line));
        if (line.startsWith(FIELD_BEAT_TAG))
            return known_or_unknown(parse_field_beat(line));
    }
    if (auto chat = parse_chat(line))
        return std::move(*chat);
    if (auto heartbeat = parse_heartbeat(line))
        return std::move(*heartbeat);
    return known_or_unknown(parse(line));
}

std::optional<QString> line_in_radio_text(const QString& text, LineSet lines)
{
    const QLatin1StringView classic[] = {"v1|"_L1, "hb1|"_L1, "chat1|"_L1};
    const QLatin1StringView field[] = {"eb1~"_L1, "hb2~"_L1};
    qsizetype earliest = -1;
    // Only each tag's first occurrence is looked at, and the smallest index wins whatever the list
    // order.
    const auto look_for = [&](const QLatin1StringView tag) {
        const qsizetype at = text.indexOf(tag);
        if (at >= 0 && (earliest < 0 || at < earliest))
            earliest = at;
    };
    for (const QLatin1StringView tag : classic)
        look_for(tag);
    if (lines == LineSet::field)
        for (const QLatin1StringView tag : field)
            look_for(tag);
    if (earliest < 0)
        return std::nullopt;
    // The radio name and separator before the tag are dropped; everything after the tag is kept.
    return text.sliced(earliest);
}
