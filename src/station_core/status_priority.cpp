// Operator messages hold the status bar for a while against sync warnings.
#include "status_priority.h"

#include <algorithm>

void StatusPriority::message(const QString& text, qint64 now_ms)
{
    shown_ = text;
    warning_shown_ = false;
    if (text.isEmpty()) {
        // A cleared bar holds nothing; a warning still in force comes back at its next update.
        hold_until_ms_ = 0;
        waiting_ = false;
        return;
    }
    hold_until_ms_ = now_ms + HOLD_MS;
    waiting_ = !warning_.isEmpty();
}

std::optional<QString> StatusPriority::warning(const QString& text, qint64 now_ms, bool may_clear)
{
    warning_ = text;
    if (text.isEmpty()) {
        waiting_ = false;
        const bool clear = warning_shown_ && may_clear;
        warning_shown_ = false;
        if (!clear)
            return std::nullopt;
        shown_.clear();
        return QString();
    }
    if (now_ms < hold_until_ms_) {
        waiting_ = true;
        return std::nullopt;
    }
    waiting_ = false;
    warning_shown_ = true;
    shown_ = text;
    return text;
}

std::optional<QString> StatusPriority::hold_over(qint64 now_ms)
{
    if (!waiting_ || now_ms < hold_until_ms_)
        return std::nullopt;
    return warning(warning_, now_ms);
}

qint64 StatusPriority::hold_left_ms(qint64 now_ms) const
{
    return std::max<qint64>(0, hold_until_ms_ - now_ms);
}
