// The chat line ("chat1"): a short message from one station, shown to a tent or to all.
#pragma once

#include "clock.h"

#include <QString>
#include <QStringView>

#include <optional>

inline const QString CHAT_PROTO = QStringLiteral("chat1");
// Chat text length in code points, applied before escaping.
inline constexpr int MAX_CHAT = 100;

struct ChatMessage {
    QString sender;
    QString recipient; // a tent name, "ALL" or "GENERAL": who gets a popup, not who receives
    QString msgid;
    QString text;

    bool operator==(const ChatMessage&) const = default;
};

// The chat line; an empty msgid becomes "<sender>-<epoch milliseconds>" from the clock.
QString make_chat(const QString& sender, const QString& recipient, const QString& text,
                  const QString& msgid = QString(), const Clock& clock = system_clock());
// The message a line carries, or nothing when it is not a chat line.
std::optional<ChatMessage> parse_chat(QStringView line);
