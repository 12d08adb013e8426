// The Setup dialog's widget looks: group boxes, entries, check boxes, labels, hints, pick lists.
#pragma once

#include "fonts.h"
#include "palette.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMargins;
class QScrollArea;
class QVBoxLayout;
class QWidget;

// Builds widgets in the dialog's colours and named fonts.
class SetupLooks {
public:
    SetupLooks(const Palette& palette, Fonts& fonts) : palette_(palette), fonts_(fonts) {}

    QGroupBox* group(QWidget* parent, const QString& title) const;
    // Flat entry on SIDEBAR with FG text and caret; chars > 0 fixes its width in characters.
    QLineEdit* entry(QWidget* parent, int chars = 0) const;
    QCheckBox* check(QWidget* parent, const QString& text) const;
    // A plain-text label in fg (FG when empty); chars > 0 fixes its width in characters.
    QLabel* label(QWidget* parent, const QString& text, FontName font = FontName::FONT,
                  const QString& fg = QString(), int chars = 0) const;
    // A MUTED hint; wrap_px > 0 wraps it at that width.
    QLabel* hint(QWidget* parent, const QString& text, int wrap_px = 0) const;
    // A pick list that takes only its own labels, about chars characters wide.
    QComboBox* pick(QWidget* parent, const QStringList& labels, int chars) const;

    // A frameless vertically scrolling area whose content, as wide as the area, is painted
    // SETUP_BG; `layout` receives the content's vertical layout with these margins.
    QScrollArea* scroller(QWidget* parent, const QString& name, const QMargins& margins,
                          QVBoxLayout*& layout) const;

    const Palette& palette() const { return palette_; }
    Fonts& fonts() const { return fonts_; }

private:
    const Palette& palette_;
    Fonts& fonts_;
};

// Keeps a widget exactly chars average characters (plus its frame) wide, also after its font
// changes.
void fix_width_chars(QWidget* widget, int chars);
