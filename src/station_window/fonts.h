// The five named fonts; widgets registered under a name follow every later resize.
#pragma once

#include <QFont>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <functional>

enum class FontName { FONT, FONT_BOLD, FONT_BIG, FONT_KEY, FONT_MONO };

class Fonts {
public:
    // The fonts for base size b; families fall back to the system's defaults.
    explicit Fonts(int base_size);

    const QFont& font(FontName name) const { return fonts_[size_t(name)]; }
    int base_size() const { return size_; }
    // Gives the widget this font now and after every resize.
    void use(QWidget* widget, FontName name);
    // Sets the sizes (FONT, FONT_BOLD, FONT_MONO b; FONT_BIG b+3; FONT_KEY b+2) and updates
    // every registered widget, then tells the listeners (the list's row height).
    void apply_size(int size);
    void on_resize(std::function<void(int)> listener) { listeners_.append(std::move(listener)); }

    // The user-interface and monospaced families in use on this system.
    static QString ui_family();
    static QString mono_family();

private:
    int size_ = 11;
    std::array<QFont, 5> fonts_;
    QList<QPair<QPointer<QWidget>, FontName>> users_;
    QList<std::function<void(int)>> listeners_;
};
