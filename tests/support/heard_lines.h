// Heard: collects the lines a transport hands on, from its own thread.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <mutex>

class Heard {
public:
    std::function<void(const QString&)> sink()
    {
        return [this](const QString& line) {
            const std::lock_guard lock(mutex_);
            lines_.append(line);
        };
    }
    // A copy of its own: a shared one would be released outside the lock.
    QStringList lines() const
    {
        const std::lock_guard lock(mutex_);
        QStringList copy = lines_;
        copy.detach();
        return copy;
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};
