// Drawing of the sync-health dots and the panel's clicks.
#include "health_panel.h"

#include "palette.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

HealthPanel::HealthPanel(const QString& background, QWidget* parent)
    : QWidget(parent), background_(background), ring_(Palette{}.MUTED)
{
    // 22 px until the first drawing sets the drawn size.
    setFixedSize(width_for(1), 22);
    setFocusPolicy(Qt::NoFocus);
    setAutoFillBackground(false);
}

int HealthPanel::width_for(qsizetype n)
{
    return 2 * FIRST_X + STEP * int(std::max<qsizetype>(0, n - 1));
}

void HealthPanel::set_dots(QList<Dot> dots)
{
    dots_ = std::move(dots);
    setFixedSize(width_for(std::max<qsizetype>(1, dots_.size())), DRAWN_HEIGHT);
    update();
}

void HealthPanel::set_ring_colour(const QColor& colour)
{
    ring_ = colour;
    update();
}

void HealthPanel::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), background_);
    const QList<Dot> shown = dots_.isEmpty() ? QList<Dot>{{ring_, false, QColor()}} : dots_;
    qreal x = FIRST_X;
    for (const Dot& d : shown) {
        if (d.filled) {
            p.setPen(Qt::NoPen);
            p.setBrush(d.colour);
        } else {
            p.setPen(QPen(d.colour, RING_WIDTH));
            p.setBrush(background_);
        }
        p.drawEllipse(QPointF(x, CENTRE_Y), RADIUS, RADIUS);
        if (d.rim.isValid()) {
            // Inside the dot's own radius (the panel is only 21 px high); inside a ring, well
            // inside, so the ring's own colour stays visible.
            const qreal r = d.filled ? RADIUS - 1 : RADIUS - 4;
            p.setPen(QPen(d.rim, RING_WIDTH));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(QPointF(x, CENTRE_Y), r, r);
        }
        x += STEP;
    }
}

void HealthPanel::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    if (release_ends_double_) {
        release_ends_double_ = false;
        return;
    }
    Q_EMIT clicked();
}

void HealthPanel::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    release_ends_double_ = true;
    Q_EMIT double_clicked();
}
