// Field-line escaping, base-36 numbers and base-64 words.
#include "field_text.h"

#include <limits>

namespace {

// Character index equals digit value; base64_digit() is its inverse.
constexpr char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Lower case only, matching what QString::number writes, so upper-case digits are rejected.
int base36_digit(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 10;
    return -1;
}

int base64_digit(char16_t c)
{
    if (c >= u'A' && c <= u'Z')
        return c - u'A';
    if (c >= u'a' && c <= u'z')
        return c - u'a' + 26;
    if (c >= u'0' && c <= u'9')
        return c - u'0' + 52;
    if (c == u'-')
        return 62;
    if (c == u'_')
        return 63;
    return -1;
}

} // namespace

// A backslash is always doubled, so every backslash in the output starts an escape. The separator,
// "|", CR and LF never appear raw.
void append_field_escaped(QString& out, QStringView text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += u"\\\\";
            break;
        case FIELD_SEP:
            out += u"\\w";
            break;
        case u'|':
            out += u"\\p";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\n':
            out += u"\\n";
            break;
        default:
            out += c;
        }
    }
}

QString field_escaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    append_field_escaped(out, text);
    return out;
}

// A lone trailing backslash or any unknown escape, "\^" and "\-" included, returns nothing. The
// caller then reports a bad escape.
std::optional<QString> field_unescaped(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (++i == text.size())
            return std::nullopt;
        switch (text[i].unicode()) {
        case u'\\':
            out += u'\\';
            break;
        case u'w':
            out += QChar(FIELD_SEP);
            break;
        case u'p':
            out += u'|';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'n':
            out += u'\n';
            break;
        default:
            return std::nullopt;
        }
    }
    return out;
}

QString base36(qint64 value)
{
    // QString::number writes lower-case digits and a "-" for negative values, the minimum too.
    return QString::number(value, 36);
}

// Only the text base36() writes is accepted: no leading zero, no "-0" and no "+". Each value
// therefore has exactly one spelling.
std::optional<qint64> parse_base36(QStringView text, bool allow_negative)
{
    bool negative = false;
    if (allow_negative && text.startsWith(u'-')) {
        negative = true;
        text = text.sliced(1);
    }
    if (text.isEmpty() || (text.size() > 1 && text[0] == u'0') || (negative && text == u"0"))
        return std::nullopt;
    // Accumulated towards the negative side, whose range is one larger.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (const QChar c : text) {
        const int digit = base36_digit(c.unicode());
        // Keeps value * 36 - digit from passing the minimum, checked before the step.
        if (digit < 0 || value < (kMin + digit) / 36)
            return std::nullopt;
        value = value * 36 - digit;
    }
    if (negative)
        return value;
    // A value equal to the minimum, written without a sign, has no positive counterpart and is
    // rejected.
    if (value == kMin)
        return std::nullopt;
    return -value;
}

// Written most significant digit first. Bits above 6 × chars are dropped, so the caller must pick
// a width that holds the value.
QString base64_word(quint64 value, int chars)
{
    QString out(chars, u'A');
    for (int i = chars - 1; i >= 0; --i) {
        out[i] = QLatin1Char(kBase64[value & 63]);
        value >>= 6;
    }
    return out;
}

std::optional<quint64> parse_base64_word(QStringView text, int chars, int bits)
{
    if (text.size() != chars)
        return std::nullopt;
    quint64 value = 0;
    for (const QChar c : text) {
        const int digit = base64_digit(c.unicode());
        if (digit < 0)
            return std::nullopt;
        value = (value << 6) | quint64(digit);
    }
    // Guarded at 64 because shifting by the full width is undefined. For example, four digits with
    // 24 bits always pass.
    if (bits < 64 && (value >> bits) != 0)
        return std::nullopt;
    return value;
}
