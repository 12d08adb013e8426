// The contract every sync transport keeps: lines out by send, lines in through on_receive.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class Transport {
public:
    virtual ~Transport() = default;

    // Called on the transport's own thread with one received line, framing removed, never
    // empty. Set it before start(); while unset, received lines are dropped.
    std::function<void(const QString&)> on_receive;

    // Begins sending and receiving; may block until the link is up. Throws Failure.
    virtual void start() = 0;
    // Sends one line (no terminator) to every station on the medium; returns quickly.
    virtual void send(const QString& line) = 0;
    // Ends the transport and lets its threads finish.
    virtual void stop() {}
    // (slot index, channel name) pairs known after start; only the radio has them.
    virtual QList<QPair<int, QString>> channels() const { return {}; }
};
