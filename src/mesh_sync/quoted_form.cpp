// Renders LogValue in the routing log's quoted form (the same text Python's repr() gives).
#include "quoted_form.h"

#include <QChar>

#include <charconv>
#include <cmath>

namespace {

bool is_printable(char32_t cp)
{
    // A plain blank falls in Separator_Space and is let through here, so other space characters
    // such as U+00A0 are still escaped.
    if (cp == U' ')
        return true;
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
    case QChar::Separator_Space:
        return false;
    default:
        return true;
    }
}

void append_hex(QString& out, char32_t value, int digits)
{
    // Writes exactly `digits` lowercase hex digits, most significant first: 7 with 2 digits gives
    // "07".
    static constexpr char16_t hex[] = u"0123456789abcdef";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += QChar(hex[(value >> shift) & 0xF]);
}

// The quote that encloses a text with these quote characters in it.
char16_t choose_quote(bool has_single, bool has_double)
{
    // "it's" is enclosed in double quotes. A text holding both kinds of quote stays in single
    // quotes, and its single quotes are escaped below.
    return has_single && !has_double ? u'"' : u'\'';
}

void append_quoted_text(QString& out, QStringView text)
{
    const char16_t quote = choose_quote(text.contains(u'\''), text.contains(u'"'));
    out.reserve(out.size() + text.size() + 2);
    out += QChar(quote);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        // By code point; a surrogate without its partner stands for itself (and is escaped).
        char32_t cp = text[i].unicode();
        if (QChar::isHighSurrogate(cp) && i + 1 < n && text[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        // Only the chosen quote and the backslash are escaped; the other quote character stays
        // literal.
        if (cp == quote || cp == U'\\') {
            out += QChar(u'\\');
            out += QChar(char16_t(cp));
        } else if (cp == U'\t') {
            out += QStringLiteral("\\t");
        } else if (cp == U'\n') {
            out += QStringLiteral("\\n");
        } else if (cp == U'\r') {
            out += QStringLiteral("\\r");
        } else if (is_printable(cp)) {
            out += QStringView(QChar::fromUcs4(cp));
        } else if (cp < 0x100) {
            out += QStringLiteral("\\x");
            append_hex(out, cp, 2);
        } else if (cp < 0x10000) {
            out += QStringLiteral("\\u");
            append_hex(out, cp, 4);
        } else {
            // Code points above the 16-bit range take eight digits.
            out += QStringLiteral("\\U");
            append_hex(out, cp, 8);
        }
    }
    out += QChar(quote);
}

void append_quoted_bytes(QString& out, const QByteArray& bytes)
{
    // Bytes follow the same quote rule as text but are never read as Unicode.
    const char16_t quote = choose_quote(bytes.contains('\''), bytes.contains('"'));
    out += QChar(u'b');
    out += QChar(quote);
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b == quote || b == '\\') {
            out += QChar(u'\\');
            out += QChar(char16_t(b));
        } else if (b == '\t') {
            out += QStringLiteral("\\t");
        } else if (b == '\n') {
            out += QStringLiteral("\\n");
        } else if (b == '\r') {
            out += QStringLiteral("\\r");
        } else if (b < 0x20 || b >= 0x7f) {
            out += QStringLiteral("\\x");
            append_hex(out, b, 2);
        } else {
            out += QChar(char16_t(b));
        }
    }
    out += QChar(quote);
}

void append_value(QString& out, const LogValue& value)
{
    switch (value.kind()) {
    case LogValue::Kind::None:
        out += QStringLiteral("None");
        break;
    case LogValue::Kind::Bool:
        out += value.as_bool() ? QStringLiteral("True") : QStringLiteral("False");
        break;
    case LogValue::Kind::Integer:
        out += QString::number(value.as_integer());
        break;
    case LogValue::Kind::Real:
        out += format_real_python(value.as_real());
        break;
    case LogValue::Kind::Text:
        append_quoted_text(out, value.as_text());
        break;
    case LogValue::Kind::Bytes:
        append_quoted_bytes(out, value.as_bytes());
        break;
    case LogValue::Kind::List: {
        out += QChar(u'[');
        bool first = true;
        for (const LogValue& item : value.as_list()) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            append_value(out, item);
        }
        out += QChar(u']');
        break;
    }
    case LogValue::Kind::Map: {
        out += QChar(u'{');
        bool first = true;
        for (const auto& [key, item] : value.as_map()) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            // Map keys are always quoted as text, in insertion order.
            append_quoted_text(out, key);
            out += QStringLiteral(": ");
            append_value(out, item);
        }
        out += QChar(u'}');
        break;
    }
    }
}

} // namespace

void LogValue::insert(const QString& key, LogValue value)
{
    // Inserting into a value that is not a map drops the old value.
    if (kind() != Kind::Map)
        v_ = Map{};
    Map& map = std::get<Map>(v_);
    // The search is linear, so each insert is O(n). Replacing a value leaves the key in its
    // first-inserted position.
    for (Entry& entry : map) {
        if (entry.first == key) {
            entry.second = std::move(value);
            return;
        }
    }
    map.emplace_back(key, std::move(value));
}

const LogValue* LogValue::find(const QString& key) const
{
    if (kind() != Kind::Map)
        return nullptr;
    for (const Entry& entry : std::get<Map>(v_)) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

QString quoted(const QString& text)
{
    QString out;
    append_quoted_text(out, text);
    return out;
}

QString quoted(const LogValue& value)
{
    QString out;
    append_value(out, value);
    return out;
}
