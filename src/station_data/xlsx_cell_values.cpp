// Cell values of a worksheet: stored numbers, Excel's escapes, ISO dates, serial day numbers
// and the number formats that make a number a date or a duration.
#include "xlsx_cell_values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Checked in excel_serial_to_datetime before the day is turned into qint64; serials inside this
// bound but outside years 1 to 9999 are still rejected after the date is computed.
constexpr qint64 MAX_DAYS = 3000000; // beyond any date of years 1..9999 from either epoch

// Whether a decimal text too large or small for a double overflows (else it underflows).
bool decimal_overflows(std::string_view s)
{
    // Gives the power of ten of the leading digit: the count of whole digits after leading zeros
    // plus the exponent. "1e400" gives 1 + 400 > 0, so it overflows; "0.001e-400" has no non-zero
    // whole digit and a negative exponent, so it underflows.
    qint64 exp10 = 0;
    const size_t e = s.find_first_of("eE");
    if (e != std::string_view::npos) {
        std::string_view ex = s.substr(e + 1);
        const bool neg = !ex.empty() && ex.front() == '-';
        if (!ex.empty() && (ex.front() == '-' || ex.front() == '+'))
            ex.remove_prefix(1);
        qint64 v = 0;
        for (char c : ex)
            v = std::min<qint64>(100000000, v * 10 + (c - '0'));
        exp10 = neg ? -v : v;
        s = s.substr(0, e);
    }
    const size_t point = s.find('.');
    const std::string_view whole = s.substr(0, point);
    const size_t first = whole.find_first_not_of('0');
    if (first != std::string_view::npos)
        return exp10 + qint64(whole.size() - first) > 0;
    return exp10 > 0; // only fractional digits: the magnitude is below one before the exponent
}

// Counts days since 1970-01-01 in the proleptic Gregorian calendar. The year is taken as starting
// in March, so a leap day falls at its end. Worked case: 1970-01-01 gives y = 1969, era 4, yoe
// 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
qint64 days_from_civil(qint64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    // Floors the division, so negative years fall into the right 400-year era.
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + qint64(doe) - 719468;
}

void civil_from_days(qint64 z, int& y, int& m, int& d)
{
    // Shifts the count to an epoch of 0000-03-01, matching days_from_civil.
    z += 719468;
    const qint64 era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = int(doy - (153 * mp + 2) / 5 + 1);
    // mp 0 is March; mp 10 and 11 are January and February of the next year, which is why the year
    // is raised by one for them.
    m = int(mp < 10 ? mp + 3 : mp - 9);
    y = int(qint64(yoe) + era * 400 + (m <= 2));
}

// Splits milliseconds within a day, e.g. 45296789 gives 12:34:56.789.
void set_time_of_day(qint64 ms, CellDateTime& t)
{
    t.hour = int(ms / 3600000);
    t.minute = int(ms / 60000 % 60);
    t.second = int(ms / 1000 % 60);
    t.msec = int(ms % 1000);
}

int days_in_month(int y, int m)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Gregorian rule: 1900 is not a leap year, 2000 is.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : days[m - 1];
}

// Reads `n` digits at s[i] into v.
bool digits_at(std::string_view s, size_t& i, int n, int& v)
{
    // On failure i may already have moved past some digits; every caller gives up then, so that
    // position is never used.
    if (i + size_t(n) > s.size())
        return false;
    v = 0;
    for (int k = 0; k < n; ++k, ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

namespace xlsx {

// Text as Excel stores it: "_xHHHH_" stands for one UTF-16 code unit.
QString decode_xstring(std::string_view utf8)
{
    QString s = QString::fromUtf8(utf8.data(), qsizetype(utf8.size()));
    // Fast path: without "_x" no escape can occur, so the decoded text is returned as it is.
    if (utf8.find("_x") == std::string_view::npos)
        return s;
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // An escape needs the closing '_' six places on, as in "_x000D_", which becomes the single
        // code unit U+000D; anything else is copied one unit at a time.
        if (s[i] == u'_' && i + 6 < s.size() && s[i + 1] == u'x' && s[i + 6] == u'_') {
            bool ok = false;
            const uint code = QStringView(s).mid(i + 2, 4).toUInt(&ok, 16);
            if (ok && QStringView(s).mid(i + 2, 4).size() == 4) {
                out.append(QChar(char16_t(code)));
                i += 6;
                continue;
            }
        }
        out.append(s[i]);
    }
    return out;
}

std::string_view trim_ascii(std::string_view s)
{
    while (!s.empty() && std::strchr(" \t\r\n", s.front()))
        s.remove_prefix(1);
    while (!s.empty() && std::strchr(" \t\r\n", s.back()))
        s.remove_suffix(1);
    return s;
}

// A stored number: an optional sign and digits, or a decimal/exponent form. False otherwise.
bool parse_stored_number(std::string_view s, double& out)
{
    // Only one leading sign is removed; a second one, as in "--5", is rejected below.
    const bool neg = !s.empty() && s.front() == '-';
    if (!s.empty() && (s.front() == '-' || s.front() == '+'))
        s.remove_prefix(1);
    if (s.empty())
        return false;
    const bool point_or_exp = s.find_first_of(".eE") != std::string_view::npos;
    // Integers may hold only digits; text with a point or exponent may also hold signs, so "1e+5"
    // passes, and from_chars then checks the order.
    const char* allowed = point_or_exp ? "0123456789.eE+-" : "0123456789";
    if (s.front() == '-' || s.front() == '+' ||
        s.find_first_not_of(allowed) != std::string_view::npos)
        return false;
    // The whole text must be consumed, so "1.2.3" fails here.
    const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ptr != s.data() + s.size())
        return false;
    // An out-of-range value becomes infinity or zero rather than a failure; the sign is applied
    // afterwards, so "-1e400" gives negative infinity.
    if (ec == std::errc::result_out_of_range)
        out = decimal_overflows(s) ? HUGE_VAL : 0.0;
    else if (ec != std::errc())
        return false;
    if (neg)
        out = -out;
    return true;
}

// An ISO 8601 cell value (t="d"): a date, a date with time, or a time alone.
bool parse_iso_datetime(std::string_view s, CellValue& v)
{
    CellDateTime t;
    size_t i = 0;
    bool has_date = false;
    // Only text of at least ten characters with '-' at index 4 takes the date path; otherwise a
    // time alone is expected.
    if (s.size() >= 10 && s[4] == '-') {
        if (!digits_at(s, i, 4, t.year) || s[i++] != '-' || !digits_at(s, i, 2, t.month) ||
            s[i++] != '-' || !digits_at(s, i, 2, t.day))
            return false;
        if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
            t.day > days_in_month(t.year, t.month))
            return false;
        has_date = true;
        if (i < s.size() && (s[i] == 'T' || s[i] == ' '))
            ++i;
    }
    // Seconds are optional, so "08:30" reads as 08:30:00.
    if (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (!digits_at(s, i, 2, t.hour) || i >= s.size() || s[i++] != ':' ||
            !digits_at(s, i, 2, t.minute))
            return false;
        if (i < s.size() && s[i] == ':' && !digits_at(s, ++i, 2, t.second))
            return false;
        if (i < s.size() && s[i] == '.') {
            // The first fraction digit is worth 100 ms, and the scale reaches 0 after the third
            // digit, so ".5" gives 500 ms and ".1234" gives 123 ms.
            int scale = 100;
            for (++i; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, scale /= 10)
                t.msec += (s[i] - '0') * scale;
        }
        if (t.hour > 23 || t.minute > 59 || t.second > 59)
            return false;
    } else if (!has_date) {
        // Text with neither a date nor a leading digit is not a date value.
        return false;
    }
    // A zone suffix ("Z", "+02:00") is accepted and ignored: the stored wall time is kept.
    if (i < s.size() && s[i] != 'Z' && s[i] != '+' && s[i] != '-')
        return false;
    v.kind = has_date ? CellKind::DateTime : CellKind::TimeOfDay;
    v.when = t;
    return true;
}

void set_text(CellValue& v, CellKind kind, QString text)
{
    v.kind = kind;
    v.text = std::move(text);
}

void set_number(CellValue& v, std::string_view stored, NumberFormatClass format, bool date1904)
{
    // Parsing uses the trimmed text; on failure the untrimmed original is kept as Text.
    const std::string_view s = trim_ascii(stored);
    double x = 0;
    if (!parse_stored_number(s, x))
        return set_text(v, CellKind::Text,
                        QString::fromUtf8(stored.data(), qsizetype(stored.size())));
    if (format == NumberFormatClass::Date) {
        bool time_of_day = false;
        if (excel_serial_to_datetime(x, date1904, v.when, time_of_day))
            v.kind = time_of_day ? CellKind::TimeOfDay : CellKind::DateTime;
        else
            set_text(v, CellKind::Error, QStringLiteral("#VALUE!"));
        return;
    }
    if (format == NumberFormatClass::Duration) {
        // Written as a negated comparison so that NaN, which compares false, is rejected as well
        // as infinities and huge values; 1.5 days gives 129600000 ms.
        if (!(std::fabs(x) <= 999999999.0))
            return set_text(v, CellKind::Error, QStringLiteral("#VALUE!"));
        v.kind = CellKind::Duration;
        v.duration_ms = qint64(std::nearbyint(x * 86400000.0));
        return;
    }
    v.kind = CellKind::Number;
    v.number = x;
    // The stored text is kept so that stored_with_point_or_exponent can tell "7" from "7.0" or
    // "7e0".
    v.text = QString::fromLatin1(s.data(), qsizetype(s.size()));
}

void set_bool(CellValue& v, std::string_view stored)
{
    const std::string_view s = trim_ascii(stored);
    double x = 0;
    // The kind is set first; text that is neither a word nor a number replaces it with Text.
    // Numbers count as true when non-zero, so "0" gives false and "2" gives true.
    v.kind = CellKind::Bool;
    if (s == "true" || s == "TRUE")
        v.boolean = true;
    else if (s == "false" || s == "FALSE")
        v.boolean = false;
    else if (parse_stored_number(s, x))
        v.boolean = x != 0;
    else
        set_text(v, CellKind::Text, QString::fromUtf8(stored.data(), qsizetype(stored.size())));
}

} // namespace xlsx

bool CellValue::stored_with_point_or_exponent() const
{
    return text.contains(u'.') || text.contains(u'e') || text.contains(u'E');
}

bool excel_serial_to_datetime(double serial, bool date1904, CellDateTime& out, bool& time_of_day)
{
    // NaN and infinities have no date.
    if (!std::isfinite(serial))
        return false;
    // Python's divmod(serial, 1): a floored day and a fraction in [0, 1).
    double day = std::trunc(serial);
    double frac = serial - day;
    if (frac < 0) {
        frac += 1.0;
        day -= 1.0;
    }
    if (std::fabs(day) > double(MAX_DAYS))
        return false;
    // Rounding can reach a full day, e.g. 0.9999999999 gives 86400000 ms; that day is carried into
    // days below, and the remainder is taken at the end.
    const qint64 ms = qint64(std::nearbyint(frac * 86400.0 * 1000.0)); // ties to even
    out = CellDateTime{};
    // Only serials in [0, 1) whose time does not round up to a full day become a time of day.
    if (serial >= 0 && serial < 1 && ms < 86400000) {
        time_of_day = true;
        set_time_of_day(ms, out);
        return true;
    }
    time_of_day = false;
    qint64 days = qint64(day) + ms / 86400000;
    // Excel's 1900 system counts a 29 February 1900 that never was: serials below 60 are one
    // day early against the real calendar, and 60 itself lands on 28 February.
    if (!date1904 && serial > 0 && serial < 60)
        days += 1;
    // With the 1900 epoch of 1899-12-30, serial 61 gives 1900-03-01, and serial 1 plus the extra
    // day gives 1900-01-01.
    const qint64 epoch = date1904 ? days_from_civil(1904, 1, 1) : days_from_civil(1899, 12, 30);
    civil_from_days(epoch + days, out.year, out.month, out.day);
    if (out.year < 1 || out.year > 9999)
        return false;
    // Takes the remainder, so a time rounded up to a full day shows as 00:00:00 of the next date.
    set_time_of_day(ms % 86400000, out);
    return true;
}

NumberFormatClass classify_builtin_format(int id)
{
    // Only the ids listed count as Date or Duration; any other id, unknown ones included, counts
    // as Plain.
    if (id == 46)
        return NumberFormatClass::Duration;
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || id == 45 || id == 47 ||
        (id >= 50 && id <= 58))
        return NumberFormatClass::Date;
    return NumberFormatClass::Plain;
}

NumberFormatClass classify_format_code(const QString& code)
{
    // Any d, m, h, y or s outside quotes, escapes and brackets marks a date, e.g. "yyyy-mm-dd" is
    // Date, while "General" and "0.00" are Plain.
    bool date = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const char16_t c = code[i].unicode();
        if (c == u'"') {
            // An unclosed quote hides the rest of the code.
            const qsizetype close = code.indexOf(u'"', i + 1);
            i = close < 0 ? code.size() : close;
        } else if (c == u'\\' || c == u'_' || c == u'*') {
            // Skipping the next character keeps "\d" or "_)" from counting as a date letter.
            ++i; // an escaped, padding or fill character
        } else if (c == u'[') {
            const qsizetype close = code.indexOf(u']', i + 1);
            const QString inside = code.mid(i + 1, close < 0 ? -1 : close - i - 1).toLower();
            // The bracket counts as elapsed time only when it repeats a single letter h, m or s,
            // as in "[h]" or "[mm]"; "[Red]" or "[>=100]" is skipped.
            if (!inside.isEmpty() && QStringLiteral("hms").contains(inside[0]) &&
                inside.count(inside[0]) == inside.size())
                return NumberFormatClass::Duration; // [h], [mm], [ss]: elapsed time
            i = close < 0 ? code.size() : close;    // colour, locale or condition
        } else if (c == u';') {
            break; // only the first section decides
        } else if (QStringLiteral("dmhysDMHYS").contains(QChar(c))) {
            date = true;
        }
    }
    return date ? NumberFormatClass::Date : NumberFormatClass::Plain;
}
