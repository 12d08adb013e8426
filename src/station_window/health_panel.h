// The sync-health drawing area at the right of the status bar.
#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

class HealthPanel : public QWidget {
    Q_OBJECT
public:
    struct Dot {
        QColor colour;
        bool filled = true;
        QColor rim; // drawn round the dot when valid
    };

    static constexpr int RADIUS = 8;
    static constexpr int FIRST_X = 10;
    static constexpr int CENTRE_Y = 11;
    static constexpr int STEP = 22;
    static constexpr int DRAWN_HEIGHT = 21;
    static constexpr int RING_WIDTH = 2;

    HealthPanel(const QString& background, QWidget* parent);
    // What is drawn: one dot per entry (an unfilled one is a ring in its colour); an empty list
    // draws one ring in the ring colour. Sets the drawn size.
    void set_dots(QList<Dot> dots);
    const QList<Dot>& dots() const { return dots_; }
    // The outline of the ring shown while the list is empty.
    void set_ring_colour(const QColor& colour);
    // Width for n dots (the ring counts as one).
    static int width_for(qsizetype n);

Q_SIGNALS:
    void clicked();
    void double_clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QList<Dot> dots_;
    QColor background_;
    QColor ring_;
    // The release that ends a double click is not a click of its own.
    bool release_ends_double_ = false;
};
