// Parsing and formatting of clock texts; ASCII digits, English AM/PM, no locale anywhere.
#include "time_text.h"

#include "clock.h"

namespace {

// Reads one or two ASCII digits at pos; advances pos. -1 when there is no digit.
int read_number(QStringView s, qsizetype& pos)
{
    // Starts at -1 so that "no digit" differs from "0"; the first digit replaces it, and later
    // ones shift it, e.g. "07" gives 7, and "123" gives 12 with pos left on the '3'.
    int n = -1;
    for (int count = 0; count < 2 && pos < s.size() && s[pos] >= u'0' && s[pos] <= u'9'; ++count) {
        n = (n < 0 ? 0 : n * 10) + (s[pos].unicode() - u'0');
        ++pos;
    }
    return n;
}

// Consumes the character only when it matches; on a mismatch pos stays put, so the caller can
// still try another form.
bool read_char(QStringView s, qsizetype& pos, char16_t c)
{
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "H:M" with one or two digits each; the values are not range-checked here.
bool read_hour_minute(QStringView s, qsizetype& pos, int& h, int& m)
{
    h = read_number(s, pos);
    if (h < 0 || !read_char(s, pos, u':'))
        return false;
    m = read_number(s, pos);
    return m >= 0;
}

// Accepts "H:M" alone or "H:M:S" that reaches the end of the text, e.g. "7:5:09" gives {7, 5, 9};
// anything after the seconds makes it fail.
std::optional<ClockTime> parse_24(QStringView s)
{
    qsizetype pos = 0;
    int h, m;
    if (!read_hour_minute(s, pos, h, m) || h > 23 || m > 59)
        return std::nullopt;
    if (pos == s.size())
        return ClockTime{h, m, 0};
    int sec;
    if (!read_char(s, pos, u':') || (sec = read_number(s, pos)) < 0 || sec > 59 || pos != s.size())
        return std::nullopt;
    return ClockTime{h, m, sec};
}

// "H:M AM", "H:M   PM" or "H:MPM" (upper case already), hour 1 to 12.
std::optional<ClockTime> parse_12(QStringView s)
{
    qsizetype pos = 0;
    int h, m;
    if (!read_hour_minute(s, pos, h, m) || h < 1 || h > 12 || m > 59)
        return std::nullopt;
    // Any number of spaces may separate the minutes from the marker, none included.
    while (pos < s.size() && s[pos].isSpace())
        ++pos;
    const QStringView marker = s.mid(pos);
    if (marker != u"AM" && marker != u"PM")
        return std::nullopt;
    // Maps 12 AM to hour 0 and 12 PM to 12, e.g. "12:15 AM" gives 0:15 and "3:00 PM" gives 15:00.
    const int hour = (h % 12) + (marker == u"PM" ? 12 : 0);
    return ClockTime{hour, m, 0};
}

QString two_digits(int n)
{
    // Only pads and never cuts, so 5 gives "05" and 123 stays "123".
    return QString::number(n).rightJustified(2, u'0');
}

} // namespace

QString time_part(const QString& text)
{
    const QString t = text.trimmed();
    const qsizetype space = t.indexOf(u' ');
    // Only text with a '-' before its first space is treated as "date time"; "2:30 PM" has a space
    // but no dash, so it is returned whole.
    if (space < 0 || !QStringView(t).left(space).contains(u'-'))
        return t;
    // Five code points after the space, so a surrogate pair is never split.
    const QStringView rest = QStringView(t).mid(space + 1);
    qsizetype end = 0;
    // For "2024-05-01 14:03:22" this counts five code points after the space and keeps "14:03".
    for (int n = 0; n < 5 && end < rest.size(); ++n)
        end +=
            (rest[end].isHighSurrogate() && end + 1 < rest.size() && rest[end + 1].isLowSurrogate())
                ? 2
                : 1;
    return rest.left(end).toString();
}

std::optional<ClockTime> parse_time(const QString& text)
{
    // Upper-casing lets "pm" match the "PM" marker in parse_12.
    const QString s = time_part(text).trimmed().toUpper();
    if (s.isEmpty())
        return std::nullopt;
    // A plain 24-hour time wins over the 12-hour forms; seconds are tried last.
    qsizetype pos = 0;
    int h, m;
    // "14:30" returns here as {14, 30, 0}, and "24:00" fails here without trying the other forms;
    // "2:30 PM" stops at the space, so it goes on to parse_12.
    if (read_hour_minute(s, pos, h, m) && pos == s.size())
        return h <= 23 && m <= 59 ? std::optional<ClockTime>(ClockTime{h, m, 0}) : std::nullopt;
    if (const auto t = parse_12(s))
        return t;
    return parse_24(s);
}

QString format_clock(const QTime& time, const QString& format)
{
    if (!time.isValid())
        return QString();
    const int h = time.hour();
    if (format == u"12") {
        // Hour 0 shows as 12, so 0:05 gives "12:05 AM" and 13:40 gives "1:40 PM".
        const int h12 = h % 12 == 0 ? 12 : h % 12;
        return QString::number(h12) + u':' + two_digits(time.minute()) +
               (h < 12 ? QStringLiteral(" AM") : QStringLiteral(" PM"));
    }
    return two_digits(h) + u':' + two_digits(time.minute());
}

QString reformat_time(const QString& text, const QString& target)
{
    const auto t = parse_time(text);
    // Text that cannot be parsed comes back exactly as given, not trimmed.
    if (!t)
        return text;
    return format_clock(QTime(t->h, t->m), target);
}

QString now_in_format(const Clock& clock, const QString& format)
{
    return format_clock(clock.now().time(), format);
}

QString now_ts(const Clock& clock)
{
    // Takes now() only once, so the date and the time below come from the same instant.
    const QDateTime now = clock.now();
    const QDate d = now.date();
    const QTime t = now.time();
    return QString::number(d.year()).rightJustified(4, u'0') + u'-' + two_digits(d.month()) + u'-' +
           two_digits(d.day()) + u' ' + two_digits(t.hour()) + u':' + two_digits(t.minute()) +
           u':' + two_digits(t.second());
}

void convert_times(RecordList& rows, const QString& format)
{
    const QString columns[] = {QStringLiteral("InTime"), QStringLiteral("OutTime")};
    for (auto& record : rows) {
        for (const QString& column : columns) {
            const QString value = record->value(column).trimmed();
            // Empty values stay empty rather than passing through reformat_time.
            record->set(column, value.isEmpty() ? value : reformat_time(value, format));
        }
    }
}
