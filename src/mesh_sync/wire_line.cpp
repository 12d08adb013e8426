// classify_line: chat, heartbeat, event or unknown.
#include "wire_line.h"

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
