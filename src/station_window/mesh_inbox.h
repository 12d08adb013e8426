// The inbox: the only hand-over of received lines from transport threads to the UI thread.
#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>

#include <deque>

class MeshInbox {
public:
    // Any thread.
    void put(const QString& line)
    {
        QMutexLocker lock(&mutex_);
        lines_.push_back(line);
    }
    // UI thread: everything queued so far, in arrival order, without waiting.
    QStringList take_all()
    {
        QMutexLocker lock(&mutex_);
        QStringList out;
        out.reserve(qsizetype(lines_.size()));
        for (QString& l : lines_)
            out.append(std::move(l));
        lines_.clear();
        return out;
    }

private:
    QMutex mutex_;
    std::deque<QString> lines_;
};
