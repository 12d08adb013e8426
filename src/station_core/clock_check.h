// ClockCheck: which stations' clocks run ahead of this one, from the times their lines carry.
// Pure: the caller supplies the time.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

// The merge keeps the newer stamp, so a station whose clock runs ahead wins every merge it takes
// part in. A line's time can only show a clock ahead: an event is stamped when its change is
// made and a resend keeps that stamp, so an event stamped in this station's future proves the
// stamping clock ahead by at least the difference; a chat id holds the sender's clock at sending.
// A clock behind cannot be seen in these lines.
class ClockCheck {
public:
    // Differences up to this are delays and clocks set by hand, not worth a word.
    static constexpr qint64 LIMIT_MS = 2 * 60 * 1000;
    // A warning lasts this long after the last line that showed the clock ahead. Once a clock
    // is set right, its older stamps stop being in the future within their offset, so the
    // warning then ends by itself.
    static constexpr qint64 EVIDENCE_MS = 10 * 60 * 1000;
    // Stations remembered at most; past it the one with the oldest evidence is forgotten.
    static constexpr int MAX_STATIONS = 256;

    struct Ahead {
        QString station;
        qint64 ahead_ms = 0; // the largest difference seen
        qint64 seen_ms = 0;  // when the last line showing it arrived (this station's clock)

        bool operator==(const Ahead&) const = default;
    };

    // An event line from `station` stamped `stamp_sec` (epoch seconds) arrived at `now_ms`.
    // Its stamp says nothing when it is not in the future: it may be an old change resent.
    void note_event(const QString& station, qint64 stamp_sec, qint64 now_ms);
    // A chat line's id arrived at `now_ms`. Only an id "<sender>-<epoch ms>" counts; it is the
    // sender's clock at sending, so an id within the limit shows that clock right again and
    // ends its warning.
    void note_chat_id(const QString& sender, const QString& msgid, qint64 now_ms);
    // The stations shown as ahead at `now_ms`, in code point order of their names.
    QList<Ahead> ahead(qint64 now_ms) const;
    void clear() { ahead_.clear(); }

private:
    void note(const QString& station, qint64 offset_ms, qint64 now_ms, bool clock_now);

    QMap<QString, Ahead> ahead_;
};

// The sender's clock (epoch ms) in a chat id "<sender>-<digits>", or nothing when the id is not
// one the sender made this way.
std::optional<qint64> chat_id_clock_ms(const QString& sender, const QString& msgid);
// "about 7 min", "about 3 h", "about 2 days": a difference as an operator reads it.
QString about_duration(qint64 ms);
// "<station>'s clock is about 7 min ahead", one for each station, in the order given.
QStringList clock_ahead_texts(const QList<ClockCheck::Ahead>& ahead);
