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
    QString DISABLED_FG = QStringLiteral("#9098a5");
    QString SETUP_BG = QStringLiteral("#3a3444");
    // Background colours (buttons, health dots); as text on BG, SIDEBAR, PANEL or SETUP_BG use
    // the *_TEXT names below, which keep the hue at a lightness readable there.
    QString GREEN = QStringLiteral("#5cb85c");
    QString YELLOW = QStringLiteral("#e8c12e");
    QString RED = QStringLiteral("#d9534f");
    QString GREEN_TEXT = QStringLiteral("#5cb85c");
    QString YELLOW_TEXT = QStringLiteral("#e8c12e");
    QString RED_TEXT = QStringLiteral("#e48380");
    // The toolbar's Processed counter.
    QString COUNTER = QStringLiteral("#ffffff");

    // Text on every coloured button, on a hovered button and on the selected list row; on a
    // background too dark for it `text_on` gives white instead.
    static inline const QString ON_COLOUR = QStringLiteral("#10141a");
    static inline const QString ON_DARK = QStringLiteral("#ffffff");

    // Puts the light palette in force.
    void apply_light_palette()
    {
        BG = QStringLiteral("#f4f5f7");
        SIDEBAR = QStringLiteral("#e7e9ee");
        PANEL = QStringLiteral("#eef0f3");
        FG = QStringLiteral("#1c2230");
        MUTED = QStringLiteral("#5b6472");
        ACCENT = QStringLiteral("#186b7f");
        MAUVE = QStringLiteral("#8a5fa0");
        BTN_BG = QStringLiteral("#d4d8e0");
        BTN_FG = QStringLiteral("#1c2230");
        DISABLED_BG = QStringLiteral("#e2e4e9");
        DISABLED_FG = QStringLiteral("#5c6574");
        SETUP_BG = QStringLiteral("#dfe0ea");
        GREEN_TEXT = QStringLiteral("#306f30");
        YELLOW_TEXT = QStringLiteral("#76600d");
        RED_TEXT = QStringLiteral("#b92c28");
        COUNTER = FG;
    }
};

// A colour with each channel multiplied by f, truncated and clamped: "#rrggbb" lower case.
QString shade(const QString& hexcolor, double f);

// Relative luminance of "#rrggbb" (sRGB channels linearised, weighted 0.2126, 0.7152, 0.0722).
double relative_luminance(const QString& hexcolor);
// (lighter + 0.05) / (darker + 0.05): 1 for equal colours, 21 for black on white; text needs
// at least 4.5.
double contrast_ratio(const QString& a, const QString& b);
constexpr double MIN_TEXT_CONTRAST = 4.5;
// ON_COLOUR where it reads on bg at MIN_TEXT_CONTRAST, else ON_DARK.
QString text_on(const QString& bg);
