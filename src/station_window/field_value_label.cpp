// FieldValueLabel: lays the value out line by line at its wrap width and paints that layout.
#include "field_value_label.h"

#include <QPainter>
#include <QSizePolicy>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace {

// Line breaks of a roster value become forced breaks of the text layout.
QString layout_text(QString text)
{
    // CRLF is replaced first, so it becomes one break rather than two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // QTextLayout takes a line separator as a forced break within one paragraph.
    text.replace(u'\n', QChar::LineSeparator);
    return text;
}

} // namespace

FieldValueLabel::FieldValueLabel(const QColor& colour, QWidget* parent)
    : QLabel(parent), colour_(colour)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void FieldValueLabel::set_wrap_width(int pixels)
{
    // An unchanged width needs no new layout or repaint.
    if (pixels == wrap_)
        return;
    wrap_ = pixels;
    // The parent layout queries sizeHint and heightForWidth again with the new wrap width.
    updateGeometry();
    update();
}

FieldValueLabel::Laid FieldValueLabel::lay_out(int width, QPainter* painter) const
{
    // Measuring and painting share this one routine, so the size hints match the lines drawn.
    QTextLayout layout(layout_text(text()), font());
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    Laid laid;
    qreal y = 0;
    qreal widest = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // At least 1 pixel, so a zero or negative width still breaks lines.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
        widest = std::max(widest, line.naturalTextWidth());
        ++laid.lines;
    }
    layout.endLayout();
    if (painter)
        layout.draw(painter, QPointF(0, 0));
    // Empty text is still one font line high.
    laid.height = std::max(int(std::ceil(y)), fontMetrics().height());
    laid.widest = int(std::ceil(widest));
    return laid;
}

int FieldValueLabel::drawn_width() const
{
    // A widget narrower than the wrap width wraps at its own width.
    return std::min(wrap_, width());
}

int FieldValueLabel::line_count() const
{
    return lay_out(wrap_).lines;
}

QSize FieldValueLabel::sizeHint() const
{
    const Laid laid = lay_out(wrap_);
    return {std::max(1, laid.widest), laid.height};
}

QSize FieldValueLabel::minimumSizeHint() const
{
    // The minimum width is at most four average characters, so a long value can shrink and wrap
    // further.
    return {std::min(sizeHint().width(), fontMetrics().averageCharWidth() * 4),
            fontMetrics().height()};
}

int FieldValueLabel::heightForWidth(int width) const
{
    // The layout gets the height of the same breaks that painting at this width uses.
    return lay_out(std::min(wrap_, width)).height;
}

void FieldValueLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(colour_);
    painter.setFont(font());
    lay_out(drawn_width(), &painter);
}
