// Chat line writing and reading. Line breaks do not survive: they travel as blanks.
#include "chat_line.h"

#include "event_line.h"

namespace {

QString chat_escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'|':
            out += u"\\p";
            break;
        case u'\r':
        case u'\n':
            out += u' ';
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Exact inverse of chat_escape for everything but line breaks; a lone backslash stays.
QString chat_unescape(QStringView piece)
{
    QString out;
    out.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        if (c == u'\\' && i + 1 < piece.size()) {
            const QChar next = piece[i + 1];
            if (next == u'\\' || next == u'p') {
                out += next == u'p' ? QChar(u'|') : next;
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

} // namespace

QString make_chat(const QString& sender, const QString& recipient, const QString& text,
                  const QString& msgid, const Clock& clock)
{
    const QString id = msgid.isEmpty() ? sender + u'-' + QString::number(clock.epoch_ms()) : msgid;
    return QStringList{CHAT_PROTO, chat_escape(sender), chat_escape(recipient), chat_escape(id),
                       chat_escape(cut_code_points(text, MAX_CHAT))}
        .join(DELIM);
}

std::optional<ChatMessage> parse_chat(QStringView line)
{
    if (!line.startsWith(CHAT_PROTO + DELIM))
        return std::nullopt;
    // Pieces 2 to 4 end at the first four "|"; the text runs to the end of the line, so a raw
    // "|" inside it survives.
    qsizetype bars[4];
    qsizetype from = 0;
    for (qsizetype& bar : bars) {
        bar = line.indexOf(u'|', from);
        if (bar < 0)
            return std::nullopt;
        from = bar + 1;
    }
    const auto piece = [&](int k) {
        return line.sliced(bars[k - 1] + 1, bars[k] - bars[k - 1] - 1);
    };
    return ChatMessage{chat_unescape(piece(1)), chat_unescape(piece(2)), chat_unescape(piece(3)),
                       chat_unescape(line.sliced(bars[3] + 1))};
}
