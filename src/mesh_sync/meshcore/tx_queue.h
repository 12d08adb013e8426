// The radio's queue of lines waiting to go out, one packet at a time. Heartbeats and chat go
// ahead of waiting event lines, so a long resend never hides a station's state; a waiting
// heartbeat is replaced by a newer one of the same kind (hb1 or hb2) and station, so a station
// that sends both kinds keeps one of each waiting; event lines keep their order.
#pragma once

#include <QString>

#include <deque>
#include <optional>

class TxQueue {
public:
    void push(const QString& line);
    // The next line to transmit, or nothing when the queue is empty.
    std::optional<QString> pop();
    qsizetype size() const { return qsizetype(urgent_.size() + events_.size()); }
    bool empty() const { return urgent_.empty() && events_.empty(); }
    void clear();

private:
    enum class BeatKind { plain, field };
    struct BeatKey {
        BeatKind kind;
        QString station;
        bool operator==(const BeatKey&) const = default;
    };
    struct Urgent {
        QString line;
        std::optional<BeatKey> beat; // none for chat
    };
    std::deque<Urgent> urgent_;
    std::deque<QString> events_;
};
