// The one kind of button: a flat label that fires on release, only if the press began on it
// and the pointer never left it in between.
#pragma once

#include "palette.h"

#include <QLabel>

#include <functional>

class TouchButton : public QLabel {
    Q_OBJECT
public:
    TouchButton(const QString& text, std::function<void()> command, const QString& bg,
                const QString& fg, QWidget* parent = nullptr);

    // `set_btn_enabled`: enabled with these colours (hover `shade(bg, 1.18)`), or disabled
    // showing the palette's disabled colours while keeping the normal ones for later.
    void set_enabled_colours(bool enabled, const QString& bg, const QString& fg);
    void set_command(std::function<void()> command) { command_ = std::move(command); }
    // Sets the normal colours without changing the enabled state.
    void set_colours(const QString& bg, const QString& fg);
    // Width in characters of the current font, as the filter keypad's backspace key uses.
    void set_width_chars(int chars);
    // When the room the layout gives is too small for the caption in the full font (large
    // fonts in a small window), the caption is drawn in the largest smaller font that shows it
    // whole. The size hint stays that of the full font. Call fit_caption after setText.
    void set_shrink_to_fit(bool on);
    // Room between the caption and the edge (6 and 10 px unless set): keypads use less.
    void set_padding(int vertical, int horizontal);
    void fit_caption();
    // The font set from outside; font() is the one drawn, smaller while shrunk.
    QFont given_font() const { return shrink_ ? full_font_ : font(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    bool is_disabled() const { return disabled_; }
    bool is_armed() const { return armed_; }
    QString shown_background() const { return shown_bg_; }
    QString shown_foreground() const { return shown_fg_; }

    QString bt_bg;
    QString bt_fg;
    QString bt_hover;

Q_SIGNALS:
    void fired();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_colours(const QString& bg, const QString& fg);
    void fire();

    std::function<void()> command_;
    bool disabled_ = false;
    bool armed_ = false;
    int width_chars_ = 0;
    bool shrink_ = false;
    int pad_v_ = 6;
    int pad_h_ = 10;
    bool own_font_change_ = false; // fit_caption is setting the font
    QFont full_font_;              // the font given from outside
    QString shown_bg_;
    QString shown_fg_;
    QString disabled_bg_;
    QString disabled_fg_;
    friend TouchButton* mk_btn(QWidget*, const QString&, std::function<void()>, const Palette&,
                               const QString&, const QString&);
};

// `mk_btn`: a touch button with the palette's ordinary colours unless others are given.
TouchButton* mk_btn(QWidget* parent, const QString& text, std::function<void()> cmd,
                    const Palette& palette, const QString& bg = QString(),
                    const QString& fg = QString());

// `set_btn_enabled` with the default enabled colours ACCENT on "#10141a".
void set_btn_enabled(TouchButton* button, bool enabled, const Palette& palette,
                     const QString& bg = QString(), const QString& fg = QString());
