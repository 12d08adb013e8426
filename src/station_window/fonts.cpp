// Named fonts and their run-time resizing.
#include "fonts.h"

#include <QFontDatabase>

namespace {

// Returns the wanted family only when it is installed; otherwise it returns the family of the
// system's default font for the given role, so the result always names an available family.
QString first_available(const QString& wanted, QFontDatabase::SystemFont fallback)
{
    if (QFontDatabase::families().contains(wanted))
        return wanted;
    return QFontDatabase::systemFont(fallback).family();
}

} // namespace

// On macOS the preferred family is Helvetica Neue; on other systems it is Segoe UI. Either way, a
// missing family falls back to the system's general font.
QString Fonts::ui_family()
{
#ifdef Q_OS_MACOS
    return first_available(QStringLiteral("Helvetica Neue"), QFontDatabase::GeneralFont);
#else
    return first_available(QStringLiteral("Segoe UI"), QFontDatabase::GeneralFont);
#endif
}

QString Fonts::mono_family()
{
#ifdef Q_OS_MACOS
    return first_available(QStringLiteral("Menlo"), QFontDatabase::FixedFont);
#else
    return first_available(QStringLiteral("Consolas"), QFontDatabase::FixedFont);
#endif
}

// The fonts get only their families and weights here. apply_size at the end gives them their point
// sizes, so the base size is set in one place.
Fonts::Fonts(int base_size)
{
    const QString ui = ui_family();
    fonts_[size_t(FontName::FONT)] = QFont(ui);
    fonts_[size_t(FontName::FONT_BOLD)] = QFont(ui, -1, QFont::Bold);
    fonts_[size_t(FontName::FONT_BIG)] = QFont(ui, -1, QFont::Bold);
    fonts_[size_t(FontName::FONT_KEY)] = QFont(ui, -1, QFont::Bold);
    QFont mono(mono_family());
    mono.setStyleHint(QFont::Monospace);
    fonts_[size_t(FontName::FONT_MONO)] = mono;
    apply_size(base_size);
}

void Fonts::use(QWidget* widget, FontName name)
{
    widget->setFont(font(name));
    // The widget is held through a QPointer, so apply_size can skip and drop any widget deleted
    // since it was registered.
    users_.append({QPointer<QWidget>(widget), name});
}

void Fonts::apply_size(int size)
{
    size_ = size;
    // The sizes follow the FontName order (FONT, FONT_BOLD, FONT_BIG, FONT_KEY, FONT_MONO). Base
    // 11 gives 11, 11, 14, 13, 11. A base of -5 gives 1 for every font except FONT_BIG, which is
    // max(1, -2) = 1 too.
    const int sizes[] = {size, size, size + 3, size + 2, size};
    for (size_t i = 0; i < fonts_.size(); ++i)
        fonts_[i].setPointSize(std::max(1, sizes[i]));
    // The registry is rebuilt with only the widgets still alive, so destroyed widgets do not pile
    // up across resizes.
    QList<QPair<QPointer<QWidget>, FontName>> alive;
    for (const auto& [widget, name] : std::as_const(users_)) {
        if (!widget)
            continue;
        widget->setFont(font(name));
        alive.append({widget, name});
    }
    users_ = alive;
    // Listeners run after every font and widget is updated, so they see the new sizes.
    for (const auto& listener : std::as_const(listeners_))
        listener(size);
}
