// TransportLink: runs one transport for an owner on a Qt thread: starts it on a worker thread,
// reports its state back on the owner's thread, buffers lines sent while it connects, and
// retires it without ever waiting on the owner's thread.
#pragma once

#include "mesh_inbox.h"
#include "sync_state.h"
#include "transport.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class TransportLink : public QObject {
    Q_OBJECT
public:
    // Lines kept while the transport connects; past it the oldest are dropped (the heartbeat
    // and resend heal those).
    static constexpr qsizetype PENDING_MAX = 5000;

    explicit TransportLink(QObject* parent = nullptr);
    // Waits for the transports this link started or retired to finish (about one poll each).
    ~TransportLink() override;
    TransportLink(const TransportLink&) = delete;
    TransportLink& operator=(const TransportLink&) = delete;

    // Retires the transport in use, takes this one and starts it on a worker thread: state
    // connecting now; up or failed later, through state_changed.
    void open(std::unique_ptr<Transport> transport);
    // Stops and retires the transport in use, if any; its threads end on their own. State off.
    void close();

    SyncState state() const { return state_; }
    // Why the link failed or was lost; empty otherwise.
    QString reason() const { return reason_; }
    // Sends now while up, keeps the line while connecting. Throws Failure when the link is not
    // up or connecting, or when the transport refuses the line.
    void send(const QString& line);
    // The transport's channels once up; empty otherwise.
    QList<QPair<int, QString>> channels() const;
    // The transport in use (connecting or up), for inspection; nullptr otherwise.
    const Transport* transport() const;
    // Received lines of every transport this link ran, in arrival order.
    MeshInbox& inbox() { return *inbox_; }

Q_SIGNALS:
    void state_changed(SyncState state, const QString& reason);
    // A line kept while connecting could not be sent once the link came up.
    void send_failed(const QString& reason);

private:
    struct Running;
    // What a transport's thread reports: the end of its start (failure text, or empty), or a
    // lost link.
    struct Report {
        quint64 id = 0;
        bool lost = false;
        QString text;
    };
    // Any thread: queues a report for this link's thread.
    void post(Report report);
    Q_INVOKABLE void take_reports();
    void on_started(quint64 id, const QString& failure);
    void on_lost(quint64 id, const QString& reason);
    void retire();
    void set_state(SyncState state, const QString& reason);

    std::shared_ptr<MeshInbox> inbox_;
    std::shared_ptr<Running> running_;
    std::vector<std::shared_ptr<Running>> retired_;
    SyncState state_ = SyncState::off;
    QString reason_;
    QStringList pending_;
    quint64 next_id_ = 1;
    std::mutex reports_mutex_;
    std::deque<Report> reports_;
};
