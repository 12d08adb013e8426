// Reals written as Python writes them, for texts that must match what other tools produce.
#include "python_float.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

QString ascii(const char* begin, const char* end)
{
    return QString::fromLatin1(begin, end - begin);
}

} // namespace

QString format_real_python(double v)
{
    if (std::isnan(v))
        return QStringLiteral("nan");
    if (std::isinf(v))
        return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    // With no precision given, std::to_chars writes the shortest digits that read back to the same
    // double, here in scientific form such as "1.2345e+02"; 40 characters hold a sign, 17 digits,
    // the point and a three-digit exponent.
    char sci[40];
    const char* sci_end =
        std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
    // sci is "[-]d[.ddd]e[+-]XX": gather the digits and the exponent.
    const char* p = sci;
    const bool neg = *p == '-';
    if (neg)
        ++p;
    char digits[24];
    int n = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.')
            digits[n++] = *p;
    int exp10 = 0;
    // from_chars accepts a leading '-' but not '+', so the '+' is stepped over: "1.5e+16" gives
    // exp10 = 16 and "1e-05" gives -5.
    std::from_chars(p + 1 + (p[1] == '+'), sci_end, exp10);

    char buf[64];
    char* out = buf;
    if (neg)
        *out++ = '-';
    // Python's threshold for exponent form. For example, 1e-05 has digits "1" and n = 1, so it
    // becomes "1e-05", with the exponent padded to at least two digits.
    if (exp10 < -4 || exp10 >= 16) {
        *out++ = digits[0];
        if (n > 1) {
            *out++ = '.';
            out = std::copy(digits + 1, digits + n, out);
        }
        *out++ = 'e';
        *out++ = exp10 < 0 ? '-' : '+';
        const int magnitude = std::abs(exp10);
        if (magnitude >= 100)
            *out++ = char('0' + magnitude / 100);
        *out++ = char('0' + magnitude / 10 % 10);
        *out++ = char('0' + magnitude % 10);
        return ascii(buf, out);
    }
    // For 123.45, the digits are "12345" and exp10 is 2, so point is 3 and the result is "123.45".
    // For 0.001, exp10 is -3, so point is -2 and the result is "0.001". For 100.0, the digits are
    // "1" and point is 3, so the result is "100.0".
    const int point = exp10 + 1; // digits before the decimal point
    if (point <= 0) {
        *out++ = '0';
        *out++ = '.';
        out = std::fill_n(out, -point, '0');
        out = std::copy(digits, digits + n, out);
    } else if (point < n) {
        out = std::copy(digits, digits + point, out);
        *out++ = '.';
        out = std::copy(digits + point, digits + n, out);
    } else {
        out = std::copy(digits, digits + n, out);
        out = std::fill_n(out, point - n, '0');
        *out++ = '.';
        *out++ = '0';
    }
    return ascii(buf, out);
}
