// The station clock seam read from virtual time: what a simulated station stamps is the
// event queue's time after a fixed epoch, in UTC, so the same run gives the same texts on
// every machine.
#pragma once

#include "clock.h"
#include "event_queue.h"

#include <QDateTime>

namespace fieldsim {

class VirtualClock final : public Clock {
public:
    VirtualClock(const EventQueue& events, qint64 epoch_ms) : events_(events), epoch_ms_(epoch_ms)
    {
    }
    QDateTime now() const override
    {
        return QDateTime::fromMSecsSinceEpoch(epoch_ms_ + events_.now_us() / 1000, Qt::UTC);
    }

private:
    const EventQueue& events_;
    qint64 epoch_ms_;
};

} // namespace fieldsim
