// Text measured, cut and ordered by Unicode code point (a surrogate pair is one character).
#pragma once

#include <QString>
#include <QStringView>

#include <limits>

// The first n code points of a text (a surrogate pair is never split).
QString cut_code_points(const QString& text, int n);

// UTF-16 index just after `n` code points counted from index `from`, or the text's end.
qsizetype skip_code_points(QStringView s, qsizetype from, qsizetype n);

// Code points in a text, counting no further than `limit`.
qsizetype count_code_points(QStringView s, qsizetype limit = std::numeric_limits<qsizetype>::max());

// Negative, zero or positive as a sorts before, with or after b by code point (the order of
// their UTF-8 bytes), which differs from UTF-16 order where surrogates meet U+E000..U+FFFF.
int code_point_compare(QStringView a, QStringView b);

inline bool code_point_less(QStringView a, QStringView b)
{
    return code_point_compare(a, b) < 0;
}
