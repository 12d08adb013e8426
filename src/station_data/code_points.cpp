// Text measured, cut and ordered by Unicode code point.
#include "code_points.h"

#include <algorithm>

namespace {

// Maps a UTF-16 unit so that comparing mapped units orders texts by code point: surrogates
// (U+D800..U+DFFF, which stand for code points above U+FFFF) move above U+E000..U+FFFF.
char16_t code_point_rank(char16_t u)
{
    if (u >= 0xE000)
        return char16_t(u - 0x800);
    if (u >= 0xD800)
        return char16_t(u + 0x2000);
    return u;
}

} // namespace

qsizetype skip_code_points(QStringView s, qsizetype from, qsizetype n)
{
    qsizetype i = from;
    for (; n > 0 && i < s.size(); --n) {
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++i;
    }
    return i;
}

qsizetype count_code_points(QStringView s, qsizetype limit)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size() && n < limit; ++n)
        i = skip_code_points(s, i, 1);
    return n;
}

QString cut_code_points(const QString& text, int n)
{
    if (n <= 0)
        return QString();
    const qsizetype units = skip_code_points(text, 0, n);
    return units == text.size() ? text : text.first(units);
}

int code_point_compare(QStringView a, QStringView b)
{
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t x = a[i].unicode();
        const char16_t y = b[i].unicode();
        if (x != y)
            return code_point_rank(x) < code_point_rank(y) ? -1 : 1;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}
