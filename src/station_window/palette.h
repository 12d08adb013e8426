// The window's colours by name, dark by default; one palette is in force for a whole run.
#pragma once

#include <QString>

struct Palette {
    QString BG = QStringLiteral("#1f232b");
    QString SIDEBAR = QStringLiteral("#272c36");
    QString PANEL = QStringLiteral("#2f3540");
    QString FG = QStringLiteral("#e8eaed");
    QString MUTED = QStringLiteral("#9aa3af");
    QString ACCENT = QStringLiteral("#4fb0c6");
    QString MAUVE = QStringLiteral("#b58cc4");
    QString BTN_BG = QStringLiteral("#3a4150");
    QString BTN_FG = QStringLiteral("#e8eaed");
    QString DISABLED_BG = QStringLiteral("#2b2f37");
    QString DISABLED_FG = QStringLiteral("#5a6270");
    QString SETUP_BG = QStringLiteral("#4a4356");
    QString GREEN = QStringLiteral("#5cb85c");
    QString YELLOW = QStringLiteral("#e8c12e");
    QString RED = QStringLiteral("#d9534f");

    // Text on every coloured button, on a hovered button and on the selected list row.
    static inline const QString ON_COLOUR = QStringLiteral("#10141a");

    // Puts the light palette in force (the first twelve names change).
    void apply_light_palette()
    {
        BG = QStringLiteral("#f4f5f7");
        SIDEBAR = QStringLiteral("#e7e9ee");
        PANEL = QStringLiteral("#eef0f3");
        FG = QStringLiteral("#1c2230");
        MUTED = QStringLiteral("#5b6472");
        ACCENT = QStringLiteral("#1c7d94");
        MAUVE = QStringLiteral("#8a5fa0");
        BTN_BG = QStringLiteral("#d4d8e0");
        BTN_FG = QStringLiteral("#1c2230");
        DISABLED_BG = QStringLiteral("#e2e4e9");
        DISABLED_FG = QStringLiteral("#a2a9b5");
        SETUP_BG = QStringLiteral("#dfe0ea");
    }
};

// A colour with each channel multiplied by f, truncated and clamped: "#rrggbb" lower case.
QString shade(const QString& hexcolor, double f);
