// The shared air: send queues with airtime, who hears whom, losses, repeater relays; and the
// thread all of it runs on.
#include "sim_air.h"

#include "air_packet.h"
#include "channel_crypto.h"
#include "failure.h"

#include <QObject>
#include <QThread>
#include <QTimer>

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace sim_radio {
namespace {

// Work for the air thread waits in a queue of ours under a std::mutex, and a data-less queued
// call wakes the thread: ThreadSanitizer does not see Qt's own locks, so no data of ours passes
// through Qt's event queue.
class TaskRunner : public QObject {
    Q_OBJECT

public:
    // Any thread may post. The mutex guards only the deque, and the queued call just wakes the air
    // thread.
    void post(std::function<void()> task)
    {
        {
            const std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        // There is one queued call per post, so a call may find the queue already drained by an
        // earlier one and return at once.
        QMetaObject::invokeMethod(this, "run_tasks", Qt::QueuedConnection);
    }

    Q_INVOKABLE void run_tasks()
    {
        for (;;) {
            std::function<void()> task;
            {
                // The lock is released before each task runs, so a task may post further work
                // without deadlocking.
                const std::lock_guard lock(mutex_);
                if (tasks_.empty())
                    return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            // An exception from a task leaves run_tasks. SimAir::run wraps its tasks so that
            // theirs are caught and carried back.
            task();
        }
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
};

struct Node {
    QString name;
    QByteArray public_key;
    SimRadio* radio = nullptr; // null for a repeater
    SeenHashes seen;           // a repeater's; a radio keeps its own
    std::deque<QByteArray> send_queue;
    // This is true while the timer for a packet's airtime is pending.
    bool sending = false;
};

bool is_flood(meshcore::RouteType r)
{
    return r == meshcore::RouteType::flood || r == meshcore::RouteType::transport_flood;
}

} // namespace

// Everything below is touched on the air thread only, except `thread` and `runner`.
struct SimAir::Air {
    // Losses and relay delays all draw from one generator seeded from the options, so the same
    // seed with the same order of events repeats a run.
    explicit Air(SimAirOptions o, SimRecords& r)
        : options(std::move(o)), records(r), random(options.seed)
    {
    }

    Node& node(int id)
    {
        if (id < 0 || id >= int(nodes.size()))
            throw Failure(u"there is no simulated node %1"_s.arg(id));
        return *nodes[size_t(id)];
    }
    SimRadio& radio(int id)
    {
        Node& n = node(id);
        if (!n.radio)
            throw Failure(u"simulated node %1 is a repeater, not a radio"_s.arg(id));
        return *n.radio;
    }
    // A radio's name may change (SET_ADVERT_NAME).
    QString name_of(int id)
    {
        const Node& n = node(id);
        return n.radio ? n.radio->name() : n.name;
    }

    bool transmit(int id, const QByteArray& raw)
    {
        Node& n = node(id);
        // A full queue refuses the packet. The limit counts only queued packets, not the one
        // already on air.
        if (qsizetype(n.send_queue.size()) >= options.send_queue_limit)
            return false;
        n.send_queue.push_back(raw);
        if (!n.sending)
            send_next(id);
        return true;
    }

    // One packet at a time per node: the next leaves when the last one's airtime is over.
    void send_next(int id)
    {
        Node& n = node(id);
        // Each call takes the front packet and schedules its delivery plus the next call. When the
        // queue is empty, sending turns false, so the next transmit starts the chain again.
        n.sending = !n.send_queue.empty();
        if (!n.sending)
            return;
        const QByteArray raw = n.send_queue.front();
        n.send_queue.pop_front();
        // A packet is recorded when it goes on air, before any node hears it.
        const AirRecord record{id, name_of(id), raw};
        records.add_air_packet(record);
        if (options.on_packet)
            options.on_packet(record);
        // The timers use clock as their context, so deleting clock in the destructor cancels
        // pending deliveries.
        QTimer::singleShot(options.airtime_ms, clock, [this, id, raw] {
            deliver(id, raw);
            send_next(id);
        });
    }

    void deliver(int speaker, const QByteArray& raw)
    {
        // Each listener draws on its own. With loss at 0 no draw is made, which leaves the random
        // sequence unchanged.
        std::uniform_real_distribution<double> chance(0, 1);
        for (int listener = 0; listener < int(nodes.size()); ++listener) {
            if (listener == speaker || !hears_of(listener, speaker))
                continue;
            if (options.loss > 0 && chance(random) < options.loss)
                continue;
            Node& n = *nodes[size_t(listener)];
            if (n.radio) {
                const auto [snr, rssi] = signal_of(listener, speaker);
                n.radio->hear(raw, snr, rssi);
            } else {
                relay(listener, raw);
            }
        }
    }

    void relay(int id, const QByteArray& raw)
    {
        Node& n = node(id);
        auto packet = meshcore::parse_air_packet(raw);
        // Only version-0 flood packets that parse are relayed; everything else is dropped here.
        if (!packet || packet->version != 0 || !is_flood(packet->route))
            return;
        // add returns false for a hash already seen. Since the hash covers the payload type and
        // payload but not the path, each repeater relays a packet once, even when copies reach it
        // by different routes.
        if (!n.seen.add(meshcore::packet_hash(packet->payload_type, packet->payload)))
            return;
        // The packet is not relayed if it has reached 63 hops, or if one more path hash would
        // overflow the path or the packet.
        if (packet->hop_count() >= 63 ||
            packet->path.size() + packet->hash_size > meshcore::MAX_AIR_PATH ||
            raw.size() + packet->hash_size > meshcore::MAX_AIR_PACKET)
            return;
        // The relay appends the first hash_size bytes of the repeater's own public key to the
        // path.
        packet->path.append(n.public_key.first(packet->hash_size));
        const QByteArray relayed = meshcore::build_air_packet(*packet);
        // The delay is uniform between min and max. A max below min collapses to min.
        const int delay = std::uniform_int_distribution<int>(
            options.relay_delay_min_ms,
            std::max(options.relay_delay_min_ms, options.relay_delay_max_ms))(random);
        // The relayed packet goes through transmit, so it waits in the repeater's own queue and is
        // silently dropped when that queue is full.
        QTimer::singleShot(delay, clock, [this, id, relayed] { transmit(id, relayed); });
    }

    bool hears_of(int listener, int speaker) const
    {
        const auto it = hears.find({listener, speaker});
        // A pair with no entry hears; only an explicit false blocks it.
        return it == hears.end() || it->second;
    }

    std::pair<double, int> signal_of(int listener, int speaker) const
    {
        const auto it = signals.find({listener, speaker});
        if (it != signals.end())
            return it->second;
        // A fixed, plausible value per pair: SNR -4 to +10 dB in quarter steps, RSSI -60 to -109.
        const unsigned h = unsigned(listener) * 31u + unsigned(speaker) * 17u + 7u;
        // For example, listener 1 and speaker 0 give h = 38, so SNR is -4 + 38 × 0.25 = 5.5 dB and
        // RSSI is -60 - 38 = -98 dBm.
        return {-4.0 + double(h % 57) * 0.25, -60 - int(h % 50)};
    }

    SimAirOptions options;
    SimRecords& records;
    QThread thread;
    TaskRunner* runner = nullptr;
    QObject* clock = nullptr; // context of every timer: deleting it cancels them all
    std::mt19937 random;
    std::vector<std::unique_ptr<Node>> nodes;  // by id
    std::map<std::pair<int, int>, bool> hears; // (listener, speaker)
    std::map<std::pair<int, int>, std::pair<double, int>> signals;
};

SimAir::SimAir(SimAirOptions options) : air_(std::make_unique<Air>(std::move(options), records_))
{
    air_->thread.setObjectName(u"sim-air"_s);
    // The runner has no parent, so it can be moved to the thread. It is deleted only after that
    // thread has finished.
    air_->runner = new TaskRunner;
    air_->runner->moveToThread(&air_->thread);
    air_->thread.start();
    // Created on the air thread as a child of the runner, clock's timers fire on the air thread.
    run([this] { air_->clock = new QObject(air_->runner); });
}

SimAir::~SimAir()
{
    // Radios and clock are deleted on the thread they live on, before that thread is stopped.
    run([this] {
        delete std::exchange(air_->clock, nullptr);
        for (auto& n : air_->nodes)
            delete std::exchange(n->radio, nullptr);
        air_->nodes.clear();
    });
    air_->thread.quit();
    air_->thread.wait();
    delete air_->runner;
}

void SimAir::run(const std::function<void()>& task) const
{
    // On the air thread the task runs directly, since waiting for our own queue would never end.
    if (QThread::currentThread() == &air_->thread) {
        task();
        return;
    }
    // These locals are captured by reference. The caller blocks until the task has finished with
    // them.
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    air_->runner->post([&] {
        std::exception_ptr caught;
        try {
            task();
        } catch (...) {
            // The exception is caught on the air thread and rethrown on the caller's.
            caught = std::current_exception();
        }
        const std::lock_guard lock(mutex);
        failure = caught;
        done = true;
        finished.notify_all();
    });
    std::unique_lock lock(mutex);
    // This waits with no timeout, so a task that never finishes blocks the caller.
    finished.wait(lock, [&] { return done; });
    if (failure)
        std::rethrow_exception(failure);
}

int SimAir::add_radio(const SimRadioSpec& spec)
{
    int id = -1;
    run([&] {
        Air& a = *air_;
        // Ids are indexes into nodes, given in order of creation, with radios and repeaters
        // sharing one sequence.
        id = int(a.nodes.size());
        auto node = std::make_unique<Node>();
        node->radio = new SimRadio(
            id, spec, records_, a.random,
            [&a, id](const QByteArray& raw) { return a.transmit(id, raw); }, a.runner);
        node->name = spec.name;
        node->public_key = node->radio->public_key();
        a.nodes.push_back(std::move(node));
    });
    return id;
}

int SimAir::add_repeater(const QString& name)
{
    int id = -1;
    run([&] {
        id = int(air_->nodes.size());
        auto node = std::make_unique<Node>();
        node->name = name;
        node->public_key = public_key_for(name);
        air_->nodes.push_back(std::move(node));
    });
    return id;
}

void SimAir::set_hears(int listener, int speaker, bool hears)
{
    run([&] {
        // These calls only throw for an unknown id before the pair is stored.
        air_->node(listener);
        air_->node(speaker);
        air_->hears[{listener, speaker}] = hears;
    });
}

void SimAir::set_link(int a, int b, bool hear)
{
    // Each direction is set in a separate run, so a bad id can fail after the first direction has
    // already been stored.
    set_hears(a, b, hear);
    set_hears(b, a, hear);
}

void SimAir::set_signal(int listener, int speaker, double snr_db, int rssi_dbm)
{
    run([&] {
        air_->node(listener);
        air_->node(speaker);
        air_->signals[{listener, speaker}] = {snr_db, rssi_dbm};
    });
}

void SimAir::drop_link(int radio)
{
    run([&] { air_->radio(radio).drop_link(); });
}

void SimAir::set_behaviour(int radio, Behaviour behaviour)
{
    run([&] { air_->radio(radio).set_behaviour(behaviour); });
}

void SimAir::send_text(int radio, int slot, std::uint32_t timestamp, const QString& text)
{
    run([&] {
        // A nonzero result from send_text becomes a Failure in the caller.
        if (air_->radio(radio).send_text(slot, timestamp, text.toUtf8()) != 0)
            throw Failure(u"simulated radio %1 cannot send on slot %2"_s.arg(radio).arg(slot));
    });
}

void SimAir::transmit_raw(int sender, const QByteArray& raw)
{
    run([&] {
        // Here a full queue throws a Failure instead of dropping the packet silently.
        if (!air_->transmit(sender, raw))
            throw Failure(u"the send queue of simulated node %1 is full"_s.arg(sender));
    });
}

QString SimAir::name(int node) const
{
    QString out;
    run([&] {
        air_->node(node);
        out = air_->name_of(node);
    });
    return out;
}

QByteArray SimAir::public_key(int node) const
{
    QByteArray out;
    run([&] { out = air_->node(node).public_key; });
    return out;
}

} // namespace sim_radio

#include "sim_air.moc"
