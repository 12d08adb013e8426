// classify_line: chat, heartbeat, event or unknown.
#include "wire_line.h"

using namespace Qt::StringLiterals;

WireLine classify_line(QStringView line)
{
    if (auto chat = parse_chat(line))
        return std::move(*chat);
    if (auto heartbeat = parse_heartbeat(line))
        return std::move(*heartbeat);
    ParseResult parsed = parse(line);
    if (auto* event = std::get_if<MeshEvent>(&parsed))
        return std::move(*event);
    return UnknownLine{std::get<QString>(std::move(parsed))};
}

std::optional<QString> line_in_radio_text(const QString& text)
{
    qsizetype earliest = -1;
    for (const QLatin1StringView tag : {"v1|"_L1, "hb1|"_L1, "chat1|"_L1}) {
        const qsizetype at = text.indexOf(tag);
        if (at >= 0 && (earliest < 0 || at < earliest))
            earliest = at;
    }
    if (earliest < 0)
        return std::nullopt;
    return text.sliced(earliest);
}
