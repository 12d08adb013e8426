// Touch button behaviour: hover, arm on press, fire on release, disabled overlay.
#include "touch_button.h"

#include "quoted_form.h"

#include <QEnterEvent>
#include <QMouseEvent>

#include <cstdio>

TouchButton::TouchButton(const QString& text, std::function<void()> command, const QString& bg,
                         const QString& fg, QWidget* parent)
    : QLabel(text, parent), bt_bg(bg), bt_fg(fg), command_(std::move(command))
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignCenter);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setMouseTracking(true);
    show_colours(bt_bg, bt_fg);
}

// ON_COLOUR stands for "the dark text of coloured buttons"; on a background too dark for it
// (the light theme's ACCENT and MAUVE) the button shows white instead.
void TouchButton::show_colours(const QString& bg, const QString& fg_in)
{
    const QString fg = fg_in == Palette::ON_COLOUR ? text_on(bg) : fg_in;
    if (bg == shown_bg_ && fg == shown_fg_)
        return;
    shown_bg_ = bg;
    shown_fg_ = fg;
    setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; padding: 6px 10px; }")
                      .arg(bg, fg));
}

void TouchButton::set_colours(const QString& bg, const QString& fg)
{
    bt_bg = bg;
    bt_fg = fg;
    if (!disabled_)
        show_colours(bg, fg);
}

void TouchButton::set_enabled_colours(bool enabled, const QString& bg, const QString& fg)
{
    if (enabled) {
        disabled_ = false;
        bt_bg = bg;
        bt_fg = fg;
        bt_hover = shade(bg, 1.18);
        show_colours(bg, fg);
        setCursor(Qt::PointingHandCursor);
    } else {
        disabled_ = true;
        show_colours(disabled_bg_, disabled_fg_);
        setCursor(Qt::ArrowCursor);
    }
}

void TouchButton::set_width_chars(int chars)
{
    width_chars_ = chars;
    setMinimumWidth(fontMetrics().horizontalAdvance(u'0') * chars + 20);
}

void TouchButton::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::FontChange && width_chars_ > 0)
        set_width_chars(width_chars_);
    QLabel::changeEvent(event);
}

void TouchButton::enterEvent(QEnterEvent* event)
{
    if (!disabled_)
        show_colours(bt_hover, Palette::ON_COLOUR);
    QLabel::enterEvent(event);
}

void TouchButton::leaveEvent(QEvent* event)
{
    armed_ = false;
    if (!disabled_)
        show_colours(bt_bg, bt_fg);
    QLabel::leaveEvent(event);
}

void TouchButton::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !disabled_)
        armed_ = true;
    event->accept();
}

// While the press lasts the button keeps the mouse; leaving its area disarms it for good.
void TouchButton::mouseMoveEvent(QMouseEvent* event)
{
    if (armed_ && !rect().contains(event->position().toPoint())) {
        armed_ = false;
        if (!disabled_)
            show_colours(bt_bg, bt_fg);
    }
    event->accept();
}

void TouchButton::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (disabled_) {
        armed_ = false;
        return;
    }
    if (!armed_)
        return;
    armed_ = false;
    fire();
}

void TouchButton::fire()
{
    if (!qEnvironmentVariable("VL_BTNLOG").isEmpty()) {
        const QByteArray line = QStringLiteral("[BTN] %1 fired\n").arg(quoted(text())).toUtf8();
        std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
        std::fflush(stdout);
    }
    Q_EMIT fired();
    if (command_)
        command_();
}

TouchButton* mk_btn(QWidget* parent, const QString& text, std::function<void()> cmd,
                    const Palette& palette, const QString& bg, const QString& fg)
{
    auto* b = new TouchButton(text, std::move(cmd), bg.isEmpty() ? palette.BTN_BG : bg,
                              fg.isEmpty() ? palette.BTN_FG : fg, parent);
    b->bt_hover = palette.ACCENT;
    b->disabled_bg_ = palette.DISABLED_BG;
    b->disabled_fg_ = palette.DISABLED_FG;
    return b;
}

void set_btn_enabled(TouchButton* button, bool enabled, const Palette& palette, const QString& bg,
                     const QString& fg)
{
    button->set_enabled_colours(enabled, bg.isEmpty() ? palette.ACCENT : bg,
                                fg.isEmpty() ? Palette::ON_COLOUR : fg);
}
