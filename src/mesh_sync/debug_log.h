// The optional debug log (`dlog`), on when MESH_DEBUG is set, and the whole-line append it shares.
#pragma once

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <concepts>
#include <string>

// Appends bytes to a file with one write() on a descriptor opened O_APPEND, creating the file
// rw-r--r-- if missing, so lines of concurrent writers never mix. Returns an empty text on
// success, else what went wrong.
QString append_whole_line(const QString& path, const QByteArray& line);

namespace debug_log_detail {
inline QString text_of(const QString& s)
{
    return s;
}
inline QString text_of(QStringView s)
{
    return s.toString();
}
inline QString text_of(QLatin1String s)
{
    return QString(s);
}
inline QString text_of(const char* s)
{
    return QString::fromUtf8(s);
}
inline QString text_of(const std::string& s)
{
    return QString::fromStdString(s);
}
inline QString text_of(const QByteArray& s)
{
    return QString::fromUtf8(s);
}
inline QString text_of(QChar c)
{
    return QString(c);
}
inline QString text_of(char c)
{
    return QString::fromUtf8(&c, 1);
}
inline QString text_of(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}
template <std::integral T>
requires(!std::same_as<T, bool> && !std::same_as<T, char>) QString text_of(T v)
{
    return QString::number(v);
}
template <std::floating_point T> QString text_of(T v)
{
    return QString::number(double(v), 'g', QLocale::FloatingPointShortest);
}
} // namespace debug_log_detail

// The parts as text, joined by single blanks.
template <typename... Parts> QString debug_text(const Parts&... parts)
{
    return QStringList{debug_log_detail::text_of(parts)...}.join(u' ');
}

// Code points of received text a log line shows at most.
inline constexpr int LOG_CLIP = 200;
// Received text as a log shows it: the first LOG_CLIP code points, and when more follow, the
// marker "...(+N chars)" with the number of code points left out.
QString clip_for_log(QStringView text);

// True when MESH_DEBUG held a non-empty value at the first call (read once per run).
bool debug_log_enabled();

// Writes one entry: the message on standard output and, dated, in mesh_debug.log. Never throws.
void write_debug_entry(const QString& message) noexcept;

template <typename... Parts> void dlog(const Parts&... parts) noexcept
{
    if (!debug_log_enabled())
        return;
    try {
        write_debug_entry(debug_text(parts...));
    } catch (...) {
        // Building the text can only run out of memory; a log entry is never worth failing for.
    }
}
