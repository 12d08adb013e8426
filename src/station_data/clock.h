// The clock seam: everything that stamps time reads it through Clock, so tests can set the time.
#pragma once

#include <QDateTime>

class Clock {
public:
    virtual ~Clock() = default;
    // Current local date and time.
    virtual QDateTime now() const = 0;
    virtual qint64 epoch_ms() const { return now().toMSecsSinceEpoch(); }
    qint64 epoch_seconds() const { return epoch_ms() / 1000; }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
    // No local-time conversion: the sync path reads the clock per received line, and each local
    // reading looks up the time zone again.
    qint64 epoch_ms() const override { return QDateTime::currentMSecsSinceEpoch(); }
};

// The process-wide real clock (stateless).
const Clock& system_clock();

// A clock that stands still until told otherwise; for tests and the simulator.
class ManualClock final : public Clock {
public:
    explicit ManualClock(QDateTime t) : t_(std::move(t)) {}
    QDateTime now() const override { return t_; }
    void set(const QDateTime& t) { t_ = t; }
    void advance_seconds(qint64 s) { t_ = t_.addSecs(s); }

private:
    QDateTime t_;
};
