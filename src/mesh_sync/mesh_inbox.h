// The inbox: received lines handed from transport threads to the thread that merges them.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <deque>

class MeshInbox {
public:
    // Lines held at most; past it a flood's newest lines are dropped, so memory
    // stays bounded while the drain catches up. Heartbeats and resends heal what is dropped.
    static constexpr qsizetype CAPACITY = 200000;

    // Any thread.
    void put(const QString& line)
    {
        QMutexLocker lock(&mutex_);
        if (qsizetype(lines_.size()) < CAPACITY)
            lines_.push_back(line);
    }
    // Owner thread: at most n of the oldest lines, in arrival order.
    QStringList take_up_to(qsizetype n)
    {
        QMutexLocker lock(&mutex_);
        QStringList out;
        const qsizetype k = std::min(n, qsizetype(lines_.size()));
        out.reserve(k);
        for (qsizetype i = 0; i < k; ++i) {
            out.append(std::move(lines_.front()));
            lines_.pop_front();
        }
        return out;
    }
    qsizetype size() const
    {
        QMutexLocker lock(&mutex_);
        return qsizetype(lines_.size());
    }

private:
    mutable QMutex mutex_;
    std::deque<QString> lines_;
};
