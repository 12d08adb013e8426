// The contract every sync transport keeps: lines out by send, lines in through on_receive, a
// start that may take long and runs off the UI thread, and a report when the link is lost.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <functional>

class Transport {
public:
    using LineHandler = std::function<void(const QString&)>;
    using LostHandler = std::function<void(const QString& reason)>;

    // Joins the transport's threads; may wait about one poll or receive time-out, so owners
    // on the UI thread destroy transports elsewhere (see TransportLink).
    virtual ~Transport() = default;

    // Called on the transport's own thread with one received line, framing removed, never
    // empty. Set it before start(); while unset, received lines are dropped.
    LineHandler on_receive;
    // Called at most once, on any thread, when a link that started is gone for good (a cable
    // pulled, a socket that failed). Set it before start().
    LostHandler on_lost;

    // Brings the link up; may block as long as the medium needs (a radio: many seconds), so it
    // is never called on the UI thread. Throws Failure. stop() may be called from another
    // thread while it runs and makes it return soon.
    virtual void start() = 0;
    // Sends one line (no terminator) to every station on the medium; returns quickly. Throws
    // Failure when the medium refuses the line.
    virtual void send(const QString& line) = 0;
    // Ends the transport and tells its threads to finish; never waits for them. Safe from any
    // thread, also while start() runs.
    virtual void stop() {}
    // (slot index, channel name) pairs known after start; only the radio has them.
    virtual QList<QPair<int, QString>> channels() const { return {}; }
    // UTF-8 bytes one line may take on this medium, known after start; -1 for no limit (a radio
    // sends its name, ": " and the line in one packet of bounded size).
    virtual qsizetype line_budget() const { return -1; }
};
