// The small codecs of the field lines: "~"-free text escaping, base-36 whole numbers and
// fixed-width base-64 words. Every writer here has a strict reader that takes back exactly what
// the writer gives, so a line reads back to the values it was written from.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

// Field separator of the field lines. None of their fields holds it, nor "|".
inline constexpr char16_t FIELD_SEP = u'~';

// Escapes, backslash first: "\" -> "\\", "~" -> "\w", "|" -> "\p", CR -> "\r", LF -> "\n".
void append_field_escaped(QString& out, QStringView text);
QString field_escaped(QStringView text);
// The inverse; nothing when a backslash is followed by anything else or ends the text.
std::optional<QString> field_unescaped(QStringView text);

// Lower-case base 36, a "-" before a negative number ("0" for zero).
QString base36(qint64 value);
// Reads base36's form only: no blanks, no "+", no leading zeros, no "-0", lower case, within
// 64 bits. A "-" is accepted only when `allow_negative`.
std::optional<qint64> parse_base36(QStringView text, bool allow_negative = false);

// `chars` base-64 digits (RFC 4648 URL alphabet "A-Z a-z 0-9 - _"), most significant first,
// of a value below 2^(6 * chars); chars is 1..10.
QString base64_word(quint64 value, int chars);
// Reads exactly `chars` such digits whose value is below 2^bits; nothing otherwise.
std::optional<quint64> parse_base64_word(QStringView text, int chars, int bits);
