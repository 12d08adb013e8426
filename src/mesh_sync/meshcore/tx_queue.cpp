// TxQueue: two lanes and the heartbeat replacement.
#include "tx_queue.h"

#include "wire_line.h"

void TxQueue::push(const QString& line)
{
    const WireLine kind = classify_line(line);
    std::optional<BeatKey> beat;
    if (const auto* hb = std::get_if<Heartbeat>(&kind))
        beat = BeatKey{BeatKind::plain, hb->station};
    else if (const auto* fb = std::get_if<FieldBeat>(&kind))
        beat = BeatKey{BeatKind::field, fb->station};
    if (beat) {
        // The search is a linear scan of the urgent lane. A replaced heartbeat keeps its place, so
        // a newer beat never moves back in line.
        for (Urgent& waiting : urgent_) {
            if (waiting.beat == beat) {
                waiting.line = line;
                return;
            }
        }
        urgent_.push_back({line, std::move(beat)});
        return;
    }
    if (std::holds_alternative<ChatMessage>(kind)) {
        // Chat has no key, so it is never replaced: two chat lines both stay queued in order.
        urgent_.push_back({line, {}});
        return;
    }
    // Every other kind of line goes to the event lane, first in, first out.
    events_.push_back(line);
}

std::optional<QString> TxQueue::pop()
{
    // The urgent lane is emptied completely before any event line is sent.
    if (!urgent_.empty()) {
        QString line = std::move(urgent_.front().line);
        urgent_.pop_front();
        return line;
    }
    if (!events_.empty()) {
        QString line = std::move(events_.front());
        events_.pop_front();
        return line;
    }
    return std::nullopt;
}

void TxQueue::clear()
{
    urgent_.clear();
    events_.clear();
}
