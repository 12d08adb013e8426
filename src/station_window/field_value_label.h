// FieldValueLabel: a read-only roster value in the detail panel, wrapped so nothing is cut off.
#pragma once

#include <QColor>
#include <QLabel>
#include <QSize>

class QPainter;

// A read-only roster value: plain text wrapped at a set width (or the label's width when that
// is less), breaking inside a word that is longer than a line so nothing is ever cut off.
class FieldValueLabel final : public QLabel {
public:
    FieldValueLabel(const QColor& colour, QWidget* parent);

    void set_wrap_width(int pixels);
    int wrap_width() const { return wrap_; }
    // Lines the text takes at the width it is drawn at (its wrap width before it is laid out).
    int line_count() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Laid {
        int lines = 0;
        int height = 0;
        int widest = 0;
    };
    Laid lay_out(int width, QPainter* painter = nullptr) const;
    int drawn_width() const;

    QColor colour_;
    int wrap_ = 240;
};
