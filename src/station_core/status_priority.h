// StatusPriority: which text the status bar shows when an operator's message and a sync warning
// meet. Pure: the caller supplies the time and shows what it is told.
#pragma once

#include <QString>

#include <optional>

// An operator's message (a confirmation such as "Checked IN bib 103 ...", an error, an answer
// to a click) stays for HOLD_MS; a sync warning that comes meanwhile waits and is shown when the
// hold ends, if it still holds then. The health panel shows the warning at once either way.
class StatusPriority {
public:
    static constexpr qint64 HOLD_MS = 8000;

    // A message from anything but the sync health; an empty text clears and holds nothing.
    void message(const QString& text, qint64 now_ms);
    // The sync warning in force now (empty: none). Gives the text to show now, if any: the
    // warning itself, or an empty text that clears the warning this object showed last (only
    // with may_clear: the caller knows something else has replaced it on the bar since).
    std::optional<QString> warning(const QString& text, qint64 now_ms, bool may_clear = true);
    // Called when the hold may have ended; gives the waiting warning once it has.
    std::optional<QString> hold_over(qint64 now_ms);
    // Milliseconds until the hold ends (0: none in force).
    qint64 hold_left_ms(qint64 now_ms) const;
    // A warning waits for the hold to end.
    bool warning_waiting() const { return waiting_; }
    // The last text shown through this object.
    const QString& shown() const { return shown_; }

private:
    QString shown_;
    QString warning_;
    bool warning_shown_ = false; // shown_ is the warning
    bool waiting_ = false;
    qint64 hold_until_ms_ = 0;
};
