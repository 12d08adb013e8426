// TransportLink: a worker thread per start, a reaper thread per retired transport.
#include "transport_link.h"

#include "failure.h"

#include <QMetaObject>

#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

// One transport from open to the end of its threads. `owner` is the link to report to; it is
// cleared, under the mutex, before the link lets go, so no report reaches a link that is gone.
struct TransportLink::Running {
    quint64 id = 0;
    std::unique_ptr<Transport> transport;
    std::mutex mutex;
    TransportLink* owner = nullptr;
    std::thread starter;
    std::thread reaper;
    std::atomic<bool> done{false};

    // Hands a report to the owner, if there still is one.
    void report(bool lost, const QString& text)
    {
        const std::lock_guard lock(mutex);
        if (owner)
            owner->post({id, lost, text});
    }
};

TransportLink::TransportLink(QObject* parent)
    : QObject(parent), inbox_(std::make_shared<MeshInbox>())
{
}

TransportLink::~TransportLink()
{
    retire();
    for (const auto& r : retired_)
        if (r->reaper.joinable())
            r->reaper.join();
}

void TransportLink::open(std::unique_ptr<Transport> transport)
{
    retire();
    pending_.clear();
    auto running = std::make_shared<Running>();
    running->id = next_id_++;
    running->owner = this;
    running->transport = std::move(transport);
    Running* r = running.get();
    // The inbox is shared with the hook, so it outlives the transport's last receive.
    r->transport->on_receive = [inbox = inbox_](const QString& line) { inbox->put(line); };
    r->transport->on_lost = [r](const QString& reason) { r->report(true, reason); };
    running_ = running;
    set_state(SyncState::connecting, QString());
    r->starter = std::thread([r] {
        QString failure;
        try {
            r->transport->start();
        } catch (const std::exception& e) {
            failure = failure_text(e);
            if (failure.isEmpty())
                failure = u"the link did not start"_s;
        } catch (...) {
            failure = u"the link did not start"_s;
        }
        r->report(false, failure);
    });
}

void TransportLink::close()
{
    retire();
    pending_.clear();
    set_state(SyncState::off, QString());
}

void TransportLink::retire()
{
    // Reapers that have finished are joined (at once) and forgotten.
    std::erase_if(retired_, [](const std::shared_ptr<Running>& r) {
        if (!r->done.load())
            return false;
        r->reaper.join();
        return true;
    });
    if (!running_)
        return;
    std::shared_ptr<Running> running = std::move(running_);
    {
        const std::lock_guard lock(running->mutex);
        running->owner = nullptr;
    }
    Running* r = running.get();
    try {
        r->transport->stop();
    } catch (...) {
        // A transport that fails to stop is let go all the same.
    }
    r->reaper = std::thread([r] {
        if (r->starter.joinable())
            r->starter.join();
        r->transport.reset(); // joins the transport's own threads
        r->done.store(true);
    });
    retired_.push_back(std::move(running));
}

void TransportLink::post(Report report)
{
    {
        const std::lock_guard lock(reports_mutex_);
        reports_.push_back(std::move(report));
    }
    // A call without data: the report itself crossed under the mutex above.
    QMetaObject::invokeMethod(this, "take_reports", Qt::QueuedConnection);
}

void TransportLink::take_reports()
{
    std::deque<Report> reports;
    {
        const std::lock_guard lock(reports_mutex_);
        reports.swap(reports_);
    }
    for (const Report& r : reports) {
        if (r.lost)
            on_lost(r.id, r.text);
        else
            on_started(r.id, r.text);
    }
}

void TransportLink::on_started(quint64 id, const QString& failure)
{
    if (!running_ || running_->id != id)
        return;
    if (!failure.isEmpty()) {
        retire();
        pending_.clear();
        set_state(SyncState::failed, failure);
        return;
    }
    set_state(SyncState::up, QString());
    const QStringList lines = std::exchange(pending_, {});
    for (const QString& line : lines) {
        try {
            running_->transport->send(line);
        } catch (const std::exception& e) {
            Q_EMIT send_failed(failure_text(e));
        }
        if (!running_)
            return; // a receiver of send_failed closed the link
    }
}

void TransportLink::on_lost(quint64 id, const QString& reason)
{
    if (!running_ || running_->id != id || state_ != SyncState::up)
        return;
    retire();
    set_state(SyncState::lost, reason.isEmpty() ? u"the link was lost"_s : reason);
}

void TransportLink::set_state(SyncState state, const QString& reason)
{
    if (state == state_ && reason == reason_)
        return;
    state_ = state;
    reason_ = reason;
    Q_EMIT state_changed(state, reason);
}

void TransportLink::send(const QString& line)
{
    if (state_ == SyncState::up && running_) {
        running_->transport->send(line);
        return;
    }
    if (state_ == SyncState::connecting) {
        if (pending_.size() >= PENDING_MAX)
            pending_.removeFirst();
        pending_.append(line);
        return;
    }
    throw Failure(reason_.isEmpty() ? u"the sync link is not up"_s
                                    : u"the sync link is down: %1"_s.arg(reason_));
}

QList<QPair<int, QString>> TransportLink::channels() const
{
    if (state_ != SyncState::up || !running_)
        return {};
    return running_->transport->channels();
}

const Transport* TransportLink::transport() const
{
    return running_ ? running_->transport.get() : nullptr;
}
