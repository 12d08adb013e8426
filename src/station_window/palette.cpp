// Colour arithmetic for hover colours.
#include "palette.h"

#include <algorithm>

QString shade(const QString& hexcolor, double f)
{
    const QString hex = hexcolor.startsWith(u'#') ? hexcolor.mid(1) : hexcolor;
    QString out = QStringLiteral("#");
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const int channel = hex.mid(i * 2, 2).toInt(&ok, 16);
        const int v = std::clamp(int(double(ok ? channel : 0) * f), 0, 255);
        out += QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0'));
    }
    return out;
}
