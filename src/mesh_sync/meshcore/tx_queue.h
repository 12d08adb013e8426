// The radio's queue of lines waiting to go out, one packet at a time. Heartbeats and chat go
// ahead of waiting event lines, so a long resend never hides a station's state; a waiting
// heartbeat (hb1 or hb2) is replaced by a newer one of the same station; event lines keep their
// order.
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
    struct Urgent {
        QString line;
        std::optional<QString> heartbeat_station; // none for chat
    };
    std::deque<Urgent> urgent_;
    std::deque<QString> events_;
};
