// Colour arithmetic: hover colours and text contrast.
#include "palette.h"

#include <algorithm>
#include <cmath>

namespace {

// Channel i of "#rrggbb" or "rrggbb": 0 is red, 1 green, 2 blue. A pair that is not hex reads as
// 0, so the green of "#12zz56" is 0.
int channel(const QString& hexcolor, int i)
{
    const QString hex = hexcolor.startsWith(u'#') ? hexcolor.mid(1) : hexcolor;
    bool ok = false;
    const int v = hex.mid(i * 2, 2).toInt(&ok, 16);
    return ok ? v : 0;
}

} // namespace

// For example, shade("#3a4150", 1.2): 58 becomes 69 (45), 65 becomes 78 (4e), 80 becomes 96 (60),
// giving "#454e60". A factor large enough to push a channel past 255 stops it at "ff".
QString shade(const QString& hexcolor, double f)
{
    QString out = QStringLiteral("#");
    for (int i = 0; i < 3; ++i) {
        const int v = std::clamp(int(double(channel(hexcolor, i)) * f), 0, 255);
        out += QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
    }
    return out;
}

double relative_luminance(const QString& hexcolor)
{
    const double weights[] = {0.2126, 0.7152, 0.0722};
    double sum = 0;
    for (int i = 0; i < 3; ++i) {
        const double c = channel(hexcolor, i) / 255.0;
        const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        sum += weights[i] * linear;
    }
    return sum;
}

double contrast_ratio(const QString& a, const QString& b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QString text_on(const QString& bg)
{
    // On a dark background such as BG "#1f232b", ON_COLOUR scores about 1.2, below
    // MIN_TEXT_CONTRAST, so ON_DARK is used.
    return contrast_ratio(Palette::ON_COLOUR, bg) >= MIN_TEXT_CONTRAST ? Palette::ON_COLOUR
                                                                       : Palette::ON_DARK;
}
