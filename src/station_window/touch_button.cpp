// Touch button behaviour: hover, arm on press, fire on release, disabled overlay.
#include "touch_button.h"

#include "quoted_form.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QResizeEvent>

#include <algorithm>
#include <cstdio>
#include <utility>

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
    setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: %2; padding: %3px %4px; }")
                      .arg(bg, fg, QString::number(pad_v_), QString::number(pad_h_)));
}

void TouchButton::set_padding(int vertical, int horizontal)
{
    pad_v_ = vertical;
    pad_h_ = horizontal;
    const QString bg = std::exchange(shown_bg_, QString());
    show_colours(bg, shown_fg_);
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
    const bool from_outside = event->type() == QEvent::FontChange && !own_font_change_;
    if (from_outside)
        full_font_ = font();
    if (from_outside && width_chars_ > 0)
        set_width_chars(width_chars_);
    QLabel::changeEvent(event);
    if (from_outside && shrink_)
        fit_caption();
}

void TouchButton::set_shrink_to_fit(bool on)
{
    shrink_ = on;
    full_font_ = font();
    updateGeometry();
    fit_caption();
}

namespace {

// The smallest caption font tried; below it the caption is cut rather than unreadable.
constexpr int SHRINK_FLOOR_PT = 7;

// The room a caption's drawing takes: its advance or ink, whichever is larger, and a line or
// the ink's height (the ink of some glyphs reaches a pixel past the line).
QSize text_box(const QFontMetrics& fm, const QString& text)
{
    const QRect ink = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::TextExpandTabs, text);
    return {std::max(fm.horizontalAdvance(text), ink.width()), std::max(fm.height(), ink.height())};
}

// Metrics for the widget's own screen (a bare QFontMetrics may assume another resolution).
QSize caption_size(const QWidget* w, const QFont& font, const QString& text, const QMargins& m)
{
    const QSize box = text_box(QFontMetrics(font, w), text);
    return {box.width() + m.left() + m.right(), box.height() + m.top() + m.bottom()};
}

} // namespace

void TouchButton::fit_caption()
{
    if (!shrink_)
        return;
    QFont f = full_font_;
    const QSize room = contentsRect().size();
    const QString caption = text();
    for (int pt = full_font_.pointSize(); pt >= SHRINK_FLOOR_PT; --pt) {
        f.setPointSize(pt);
        const QSize box = text_box(QFontMetrics(f, this), caption);
        if (box.width() <= room.width() && box.height() <= room.height())
            break;
    }
    if (f == font())
        return;
    own_font_change_ = true;
    setFont(f);
    own_font_change_ = false;
}

QSize TouchButton::sizeHint() const
{
    if (!shrink_ || full_font_.pointSize() <= 0)
        return QLabel::sizeHint();
    return caption_size(this, full_font_, text(), contentsMargins());
}

QSize TouchButton::minimumSizeHint() const
{
    if (!shrink_ || full_font_.pointSize() <= 0)
        return QLabel::minimumSizeHint();
    QFont smallest = full_font_;
    smallest.setPointSize(std::min(full_font_.pointSize(), SHRINK_FLOOR_PT));
    const QSize least = caption_size(this, smallest, text(), contentsMargins());
    // A button as wide as its caption keeps that width; only its height gives way.
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
        return least;
    return {sizeHint().width(), least.height()};
}

void TouchButton::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit_caption();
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
