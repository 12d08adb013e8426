// Widget looks for the Setup dialog, and the width-in-characters rule that follows font changes.
#include "setup_widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Re-applies the fixed width whenever the widget's font changes.
class CharWidth final : public QObject {
public:
    CharWidth(QWidget* widget, int chars) : QObject(widget), widget_(widget), chars_(chars)
    {
        widget->installEventFilter(this);
        apply();
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == widget_ && event->type() == QEvent::FontChange)
            apply();
        return false;
    }

private:
    void apply()
    {
        const QFontMetrics fm(widget_->font());
        // Entries draw a frame and inner margins around their text.
        int extra = 0;
        if (qobject_cast<QLineEdit*>(widget_))
            extra = 10;
        else if (qobject_cast<QComboBox*>(widget_))
            extra = 30; // the drop-down arrow

        int width = fm.averageCharWidth() * chars_ + extra;
        if (auto* label = qobject_cast<QLabel*>(widget_)) // never cut a caption short
            width = std::max(width, fm.horizontalAdvance(label->text()) + 2);
        widget_->setFixedWidth(width);
    }
    QWidget* widget_;
    int chars_;
};

} // namespace

void fix_width_chars(QWidget* widget, int chars)
{
    new CharWidth(widget, chars);
}

QGroupBox* SetupLooks::group(QWidget* parent, const QString& title) const
{
    auto* box = new QGroupBox(title, parent);
    box->setStyleSheet(u"QGroupBox { background-color: %1; color: %2; }"
                       " QGroupBox::title { color: %2; background-color: %1; }"_s.arg(
                           palette_.SETUP_BG, palette_.FG));
    fonts_.use(box, FontName::FONT_BOLD);
    return box;
}

QLineEdit* SetupLooks::entry(QWidget* parent, int chars) const
{
    auto* e = new QLineEdit(parent);
    e->setFrame(false);
    e->setStyleSheet(u"QLineEdit { background-color: %1; color: %2; border: none;"
                     " padding: 2px; }"_s.arg(palette_.SIDEBAR, palette_.FG));
    fonts_.use(e, FontName::FONT);
    if (chars > 0)
        fix_width_chars(e, chars);
    return e;
}

QCheckBox* SetupLooks::check(QWidget* parent, const QString& text) const
{
    auto* c = new QCheckBox(text, parent);
    c->setStyleSheet(u"QCheckBox { background-color: %1; color: %2; }"
                     " QCheckBox:hover { background-color: %3; color: %2; }"_s.arg(
                         palette_.SETUP_BG, palette_.FG, palette_.PANEL));
    // The indicator keeps the style's own drawing (so the tick shows) in these colours.
    QPalette p = c->palette();
    p.setColor(QPalette::Base, QColor(palette_.SIDEBAR));
    p.setColor(QPalette::Text, QColor(palette_.FG));
    c->setPalette(p);
    fonts_.use(c, FontName::FONT);
    return c;
}

QLabel* SetupLooks::label(QWidget* parent, const QString& text, FontName font, const QString& fg,
                          int chars) const
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    l->setStyleSheet(u"QLabel { color: %1; background-color: %2; }"_s.arg(
        fg.isEmpty() ? palette_.FG : fg, palette_.SETUP_BG));
    fonts_.use(l, font);
    if (chars > 0)
        fix_width_chars(l, chars);
    return l;
}

QLabel* SetupLooks::hint(QWidget* parent, const QString& text, int wrap_px) const
{
    QLabel* l = label(parent, text, FontName::FONT, palette_.MUTED);
    if (wrap_px > 0) {
        l->setWordWrap(true);
        l->setMaximumWidth(wrap_px);
    }
    return l;
}

QComboBox* SetupLooks::pick(QWidget* parent, const QStringList& labels, int chars) const
{
    auto* c = new QComboBox(parent);
    c->setEditable(false);
    c->addItems(labels);
    c->setFocusPolicy(Qt::StrongFocus);
    // Flat like the entries, so the dark dialog has no bright boxes in it.
    c->setStyleSheet(
        u"QComboBox { background-color: %1; color: %2; border: none; padding: 2px 4px; }"
        " QComboBox QAbstractItemView { background-color: %3; color: %2;"
        " selection-background-color: %4; selection-color: %5; }"_s.arg(
            palette_.SIDEBAR, palette_.FG, palette_.PANEL, palette_.ACCENT, Palette::ON_COLOUR));
    fonts_.use(c, FontName::FONT);
    fix_width_chars(c, chars);
    return c;
}

QScrollArea* SetupLooks::scroller(QWidget* parent, const QString& name, const QMargins& margins,
                                  QVBoxLayout*& layout) const
{
    auto* area = new QScrollArea(parent);
    area->setWidgetResizable(true); // content as wide as the area; range follows its height
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(area);
    content->setObjectName(name);
    // As wide as the area but never narrower than its widest row: at a large font a row that
    // does not fit scrolls sideways rather than being cut.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    content->setAttribute(Qt::WA_StyledBackground, true);
    content->setStyleSheet(u"#%1 { background-color: %2; }"_s.arg(name, palette_.SETUP_BG));
    layout = new QVBoxLayout(content);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    area->setWidget(content);
    return area;
}
