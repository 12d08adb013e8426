// The clock seam: everything that stamps time reads it through Clock, so tests can set the time.
#pragma once

#include <QDateTime>

class Clock {
public:
    virtual ~Clock() = default;
    // Current local date and time.
    virtual QDateTime now() const = 0;
    qint64 epoch_seconds() const { return now().toSecsSinceEpoch(); }
    qint64 epoch_ms() const { return now().toMSecsSinceEpoch(); }
};

class SystemClock final : public Clock {
public:
    QDateTime now() const override { return QDateTime::currentDateTime(); }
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
