// Window-wide style sheet built from the palette.
#include "theme_style.h"

#include <QApplication>

using namespace Qt::StringLiterals;

// Three sheets are built and appended, each filled by its own arg call. Their %1, %2 and so on are
// separate for each block, so filling them after joining would mix up the colours.
QString window_style_sheet(const Palette& p)
{
    // The text colour chosen to stay readable on ACCENT; it is used for hovered or focused dialog
    // buttons and for selected menu and list items.
    const QString on_accent = text_on(p.ACCENT);
    // Scroll bars: a flat groove in the pane colours, a MUTED handle wide enough for a finger and
    // no arrow buttons (the handle and a tap on the groove do their work).
    QString sheet = uR"(
QScrollBar:vertical { background: %1; width: 16px; margin: 0; border: none; }
QScrollBar:horizontal { background: %1; height: 16px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: %2; min-height: 32px; margin: 2px; border-radius: 4px; }
QScrollBar::handle:horizontal { background: %2; min-width: 32px; margin: 2px; border-radius: 4px; }
QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %3; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QAbstractScrollArea::corner { background: %1; border: none; }
)"_s.arg(p.SIDEBAR, p.MUTED, p.ACCENT);

    // Message boxes and input dialogs: the panel background and button colours, with ACCENT on
    // hover or focus.
    sheet += uR"(
QMessageBox, QInputDialog { background-color: %1; }
QMessageBox QLabel, QInputDialog QLabel { color: %2; background: transparent; }
QMessageBox QPushButton, QInputDialog QPushButton {
    background-color: %3; color: %4; border: none; padding: 6px 14px; min-width: 64px; }
QMessageBox QPushButton:hover, QMessageBox QPushButton:focus,
QInputDialog QPushButton:hover, QInputDialog QPushButton:focus { background-color: %5; color: %6; }
)"_s.arg(p.PANEL, p.FG, p.BTN_BG, p.BTN_FG, p.ACCENT, on_accent);

    // MUTED (%3) is the border, the separator and the colour of disabled menu items.
    sheet += uR"(
QMenu { background-color: %1; color: %2; border: 1px solid %3; }
QMenu::item { padding: 4px 16px; background: transparent; }
QMenu::item:selected { background-color: %4; color: %5; }
QMenu::item:disabled { color: %3; }
QMenu::separator { height: 1px; background: %3; margin: 4px 6px; }
QToolTip { background-color: %1; color: %2; border: 1px solid %3; padding: 4px; }
QComboBox QAbstractItemView { background-color: %1; color: %2; border: 1px solid %3;
    selection-background-color: %4; selection-color: %5; }
)"_s.arg(p.PANEL, p.FG, p.MUTED, p.ACCENT, on_accent);
    return sheet;
}

void apply_window_style(const Palette& palette)
{
    // setStyleSheet replaces any sheet the application held before, so a theme change rebuilds the
    // whole sheet.
    qApp->setStyleSheet(window_style_sheet(palette));
}
