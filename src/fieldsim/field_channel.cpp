// The simulated channel: radio queues with listen-before-talk, receptions and their fates,
// flood repeaters, restarts, counters.
#include "field_channel.h"

#include "failure.h"
#include "group_text_size.h"

#include <QCryptographicHash>
#include <QtEndian>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// Limits on radio names, path length in hops and whole packet bytes; add_tent and receive enforce
// them.
constexpr int MAX_RADIO_NAME = 31;
constexpr int MAX_HOPS = 63;
constexpr int MAX_PACKET = 255;

// Turns dB into a linear power ratio (0 dB gives 1, 10 dB gives 10, -6 dB about 0.25), so
// overlapping transmissions can be summed.
double milliwatts(double db)
{
    return std::pow(10.0, db / 10);
}

// The mesh tells packets apart by a hash of their encrypted payload; on one channel that
// payload follows from timestamp, flags and body alone, so hashing those gives the same
// classes of equal packets.
quint64 packet_identity(std::uint32_t timestamp, const QByteArray& body)
{
    // Four little-endian timestamp bytes and a fifth byte left zero come before the body; the
    // first eight digest bytes, read little-endian, become the identity.
    QByteArray plain(5, '\0');
    qToLittleEndian(timestamp, plain.data());
    plain += body;
    const QByteArray digest = QCryptographicHash::hash(plain, QCryptographicHash::Sha256);
    return qFromLittleEndian<quint64>(digest.constData());
}

} // namespace

// Shared by every copy of one packet: each queued or relayed Frame points at the same Packet, and
// only its hop count differs.
struct FieldChannel::Packet {
    quint64 identity = 0;
    int origin = -1;
    QString line;
    std::uint32_t timestamp = 0;
    qsizetype body_bytes = 0;
};

// One per radio, owned by nodes_ and addressed by index; every lambda scheduled for a node carries
// its generation and does nothing once a restart has raised it.
struct FieldChannel::Node {
    Node(NodeKind kind_, QString name_, Rng rng_, int seen_packets)
        : kind(kind_), name(std::move(name_)), rng(rng_), seen(seen_packets), own(seen_packets)
    {
    }
    NodeKind kind;
    QString name;
    LineHandler on_line;
    EchoHandler on_echo;
    Rng rng;
    std::deque<Queued> queue;
    qint64 held_us = 0; // queue and the packet on the air
    bool transmitting = false;
    quint64 tx = 0;
    bool attempt_pending = false;
    bool online = true;
    quint64 generation = 0; // a restart makes every pending action of the node stale
    SeenRing seen;
    SeenRing own; // packets this tent's radio sent: heard back they are echoes
    int audible = 0;
    qint64 busy_since_us = 0;
    std::vector<quint64> heard; // transmissions in the air heard here, not its own
    std::map<quint64, Reception> receptions;
    NodeStats stats;
};

int FieldChannel::Frame::bytes() const
{
    // The size on air grows with hops, since each relay adds a path byte, so a relayed copy's
    // airtime is computed afresh rather than copied.
    return group_text_bytes(packet->body_bytes, hops);
}

FieldChannel::FieldChannel(EventQueue& events, ChannelOptions options)
    : events_(events), options_(std::move(options))
{
    // Checks the preset once, here, rather than on the first packet.
    time_on_air_us(options_.preset, 0);
    if (options_.backoff_min_us < 0 || options_.backoff_max_us < options_.backoff_min_us)
        throw Failure(u"listen-before-talk waits need 0 <= minimum <= maximum"_s);
    if (options_.relay_delay_min_airtimes < 0 ||
        options_.relay_delay_max_airtimes < options_.relay_delay_min_airtimes)
        throw Failure(u"repeater delays need 0 <= minimum <= maximum"_s);
    // A negative detect_symbols counts as 0; the symbol time is in milliseconds, so the window is
    // rounded up to whole microseconds.
    detect_us_ = qint64(
        std::ceil(std::max(0, options_.detect_symbols) * symbol_time_ms(options_.preset) * 1000.0));
}

FieldChannel::~FieldChannel() = default;

FieldChannel::Node& FieldChannel::node(int id)
{
    // Every public accessor checks ids through node(), so an unknown id throws Failure instead of
    // indexing out of range.
    if (id < 0 || id >= node_count())
        throw Failure(u"no radio %1 on the simulated channel"_s.arg(id));
    return *nodes_[size_t(id)];
}

const FieldChannel::Node& FieldChannel::node(int id) const
{
    if (id < 0 || id >= node_count())
        throw Failure(u"no radio %1 on the simulated channel"_s.arg(id));
    return *nodes_[size_t(id)];
}

int FieldChannel::add_node(NodeKind kind, const QString& name)
{
    const int id = node_count();
    // Each node's random stream is seeded from the channel seed and its id, so one node's draws do
    // not depend on how often other nodes drew.
    nodes_.push_back(std::make_unique<Node>(kind, name, Rng::stream(options_.seed, quint64(id)),
                                            options_.seen_packets));
    // Keeps the three matrices square: each existing row gets a column for the new node, and the
    // new row has id + 1 entries; new links start unheard, with the default loss and 0 dB power.
    for (auto& row : hears_)
        row.push_back(0);
    hears_.emplace_back(size_t(id + 1), char(0));
    for (auto& row : loss_)
        row.push_back(options_.loss);
    loss_.emplace_back(size_t(id + 1), options_.loss);
    for (auto& row : power_)
        row.push_back(0);
    power_.emplace_back(size_t(id + 1), 0.0);
    return id;
}

int FieldChannel::add_tent(const QString& radio_name, LineHandler on_line)
{
    if (radio_name.toUtf8().size() > MAX_RADIO_NAME)
        throw Failure(u"a radio name holds at most 31 bytes: %1"_s.arg(radio_name));
    const int id = add_node(NodeKind::tent, radio_name);
    node(id).on_line = std::move(on_line);
    return id;
}

int FieldChannel::add_repeater(const QString& name)
{
    return add_node(NodeKind::repeater, name);
}

void FieldChannel::set_on_echo(int tent, EchoHandler on_echo)
{
    node(tent).on_echo = std::move(on_echo);
}

void FieldChannel::set_on_air(AirHandler on_air)
{
    on_air_handler_ = std::move(on_air);
}

void FieldChannel::set_reach(int a, int b, bool reach)
{
    set_hears(a, b, reach);
    set_hears(b, a, reach);
}

void FieldChannel::set_hears(int listener, int speaker, bool hears)
{
    // These calls only check both ids; a node's link to itself is never set, so hears(x, x) stays
    // false.
    node(listener);
    node(speaker);
    if (listener != speaker)
        hears_[size_t(listener)][size_t(speaker)] = hears ? 1 : 0;
}

bool FieldChannel::hears(int listener, int speaker) const
{
    node(listener);
    node(speaker);
    return hears_[size_t(listener)][size_t(speaker)] != 0;
}

void FieldChannel::set_power(int a, int b, double db)
{
    node(a);
    node(b);
    power_[size_t(a)][size_t(b)] = db;
    power_[size_t(b)][size_t(a)] = db;
}

double FieldChannel::power(int listener, int speaker) const
{
    node(listener);
    node(speaker);
    return power_[size_t(listener)][size_t(speaker)];
}

void FieldChannel::set_loss(int a, int b, double loss)
{
    set_link_loss(a, b, loss);
    set_link_loss(b, a, loss);
}

void FieldChannel::set_link_loss(int listener, int speaker, double loss)
{
    node(listener);
    node(speaker);
    loss_[size_t(listener)][size_t(speaker)] = loss;
}

double FieldChannel::link_loss(int listener, int speaker) const
{
    node(listener);
    node(speaker);
    return loss_[size_t(listener)][size_t(speaker)];
}

bool FieldChannel::send(int tent, const QString& line, std::uint32_t timestamp)
{
    Node& n = node(tent);
    if (n.kind != NodeKind::tent)
        throw Failure(u"only a tent's radio sends channel texts, not %1"_s.arg(n.name));
    // The limit compares queue entries only; a packet already on the air has left the queue and
    // does not count.
    if (!n.online || (options_.queue_limit > 0 && n.queue.size() >= size_t(options_.queue_limit))) {
        ++n.stats.refused;
        return false;
    }
    const QByteArray body = group_text_body(n.name, line);
    auto packet = std::make_shared<Packet>();
    packet->identity = packet_identity(timestamp, body);
    packet->origin = tent;
    // Skips "<name>: " counted in UTF-8 bytes; min keeps the slice in range when the body is
    // shorter than the name plus two bytes.
    packet->line =
        QString::fromUtf8(body.sliced(std::min(body.size(), n.name.toUtf8().size() + 2)));
    packet->timestamp = timestamp;
    packet->body_bytes = body.size();
    // The sender marks its own packet as seen, so copies coming back are never new to it.
    n.seen.add(packet->identity);
    n.own.add(packet->identity);
    ++n.stats.sent;
    enqueue(tent, Frame{std::move(packet), 0});
    return true;
}

void FieldChannel::enqueue(int id, Frame frame)
{
    Node& n = node(id);
    // held_us grows by the airtime here and shrinks only when that packet's transmission ends, so
    // it covers both the queue and the packet on the air.
    const qint64 airtime = airtime_us(frame.bytes());
    n.queue.push_back({std::move(frame), airtime});
    n.held_us += airtime;
    n.stats.max_queue_airtime_us = std::max(n.stats.max_queue_airtime_us, n.held_us);
    kick(id);
}

void FieldChannel::kick(int id)
{
    Node& n = node(id);
    // attempt_pending keeps at most one try_transmit scheduled per node; try_transmit clears it
    // when it runs.
    if (n.attempt_pending || n.transmitting || !n.online || n.queue.empty())
        return;
    n.attempt_pending = true;
    const quint64 generation = n.generation;
    // A zero delay hands the attempt to the event loop, so a send made inside a handler does not
    // start transmitting while that handler is still running; the generation check drops attempts
    // scheduled before a restart.
    events_.after(0, [this, id, generation] {
        if (node(id).generation == generation)
            try_transmit(id);
    });
}

bool FieldChannel::channel_busy(const Node& n) const
{
    const qint64 now = events_.now_us();
    // Only transmissions that began at least detect_us_ ago count, so two radios starting within
    // the detection window both find the channel free and overlap.
    return std::any_of(n.heard.begin(), n.heard.end(), [&](quint64 tx) {
        const auto it = on_air_.find(tx);
        return it != on_air_.end() && now >= it->second.start_us + detect_us_;
    });
}

void FieldChannel::try_transmit(int id)
{
    Node& n = node(id);
    n.attempt_pending = false;
    if (!n.online || n.transmitting || n.queue.empty())
        return;
    if (!channel_busy(n)) {
        start_transmission(id);
        return;
    }
    ++n.stats.backoffs;
    n.attempt_pending = true;
    // The wait comes from the node's own stream between the configured bounds; attempt_pending
    // stays set, so kick adds no second attempt during the wait.
    const qint64 wait = n.rng.uniform_int(options_.backoff_min_us, options_.backoff_max_us);
    const quint64 generation = n.generation;
    events_.after(wait, [this, id, generation] {
        if (node(id).generation == generation)
            try_transmit(id);
    });
}

void FieldChannel::add_busy(Node& n)
{
    // audible counts the transmissions a node currently hears or sends; busy time runs from the
    // first becoming audible until the last one ends, so overlaps are counted once.
    if (n.audible++ == 0)
        n.busy_since_us = events_.now_us();
}

void FieldChannel::remove_busy(Node& n)
{
    if (--n.audible == 0)
        n.stats.busy_us += events_.now_us() - n.busy_since_us;
}

void FieldChannel::start_transmission(int id)
{
    Node& n = node(id);
    Queued next = std::move(n.queue.front());
    n.queue.pop_front();
    const quint64 tx_id = next_tx_++;
    Transmission tx;
    tx.sender = id;
    tx.relay = next.frame.hops > 0;
    tx.frame = std::move(next.frame);
    tx.start_us = events_.now_us();
    tx.end_us = tx.start_us + next.airtime_us;
    n.transmitting = true;
    n.tx = tx_id;
    n.stats.airtime_us += next.airtime_us;
    if (tx.relay)
        ++n.stats.relayed;
    // Half duplex: whatever the radio was receiving is lost.
    for (auto& [other, reception] : n.receptions)
        if (reception.fate == Fate::pending)
            reception.fate = Fate::half_duplex;
    add_busy(n);
    // The sender joins its own audience so its airtime counts as busy time; offline listeners join
    // too, but get no reception.
    tx.audience.push_back(id);
    for (int l = 0; l < node_count(); ++l) {
        if (l == id || !hears_[size_t(l)][size_t(id)])
            continue;
        Node& listener = *nodes_[size_t(l)];
        add_busy(listener);
        tx.audience.push_back(l);
        if (!listener.online)
            continue;
        Reception reception;
        // A radio that is sending cannot receive; the transmission still joins its heard list, so
        // it overlaps whatever this radio starts hearing next.
        if (listener.transmitting) {
            reception.fate = Fate::half_duplex;
        } else if (!listener.heard.empty() && options_.capture_db <= 0) {
            // No capture: every transmission overlapping at this receiver is lost here.
            reception.fate = Fate::collision;
            for (const quint64 other : listener.heard) {
                const auto r = listener.receptions.find(other);
                if (r != listener.receptions.end() && r->second.fate == Fate::pending)
                    r->second.fate = Fate::collision;
            }
        } else {
            // Capture: each overlap adds to the other's interference; the end decides.
            const double mine = milliwatts(power_[size_t(l)][size_t(id)]);
            for (const quint64 other : listener.heard) {
                const auto tx_other = on_air_.find(other);
                if (tx_other == on_air_.end())
                    continue;
                reception.interference_mw +=
                    milliwatts(power_[size_t(l)][size_t(tx_other->second.sender)]);
                const auto r = listener.receptions.find(other);
                if (r != listener.receptions.end())
                    r->second.interference_mw += mine;
            }
        }
        listener.heard.push_back(tx_id);
        listener.receptions.emplace(tx_id, reception);
    }
    // Built before tx is moved into on_air_, which empties its frame.
    const AirRecord record{
        id,       tx.frame.packet->identity, tx.frame.bytes(), tx.frame.hops, tx.relay, tx.start_us,
        tx.end_us};
    const qint64 end = tx.end_us;
    on_air_.emplace(tx_id, std::move(tx));
    // This end event is never cancelled: after a restart cuts the transmission off, it finds
    // nothing in on_air_ and returns.
    events_.at(end, [this, tx_id] { end_transmission(tx_id, false); });
    if (on_air_handler_)
        on_air_handler_(record);
}

void FieldChannel::end_transmission(quint64 tx_id, bool cut_off)
{
    const auto it = on_air_.find(tx_id);
    if (it == on_air_.end())
        return; // cut off earlier by a restart
    Transmission tx = std::move(it->second);
    on_air_.erase(it);
    Node& sender = node(tx.sender);
    // The tx check makes held_us drop by this packet's airtime once, when the transmission that
    // held it ends.
    if (sender.transmitting && sender.tx == tx_id) {
        sender.transmitting = false;
        sender.held_us -= tx.end_us - tx.start_us;
    }
    std::vector<int> arrivals;
    for (const int l : tx.audience) {
        Node& listener = *nodes_[size_t(l)];
        // Every audience member, the sender and offline listeners included, releases the busy
        // count taken in start_transmission.
        remove_busy(listener);
        if (l == tx.sender)
            continue;
        std::erase(listener.heard, tx_id);
        const auto r = listener.receptions.find(tx_id);
        if (r == listener.receptions.end())
            continue; // offline when it began, or restarted since
        Fate fate = r->second.fate;
        // Capture decision, only for receptions still pending that had some overlap. Example with
        // capture_db 6: signal 0 dB, one interferer at -6 dB (about 0.25 mW) gives a margin of 6,
        // not below 6, so it arrives; a second equal interferer makes about 0.5 mW, a margin near
        // 3 dB, a collision.
        if (fate == Fate::pending && r->second.interference_mw > 0 &&
            power_[size_t(l)][size_t(tx.sender)] - 10 * std::log10(r->second.interference_mw) <
                options_.capture_db)
            fate = Fate::collision;
        listener.receptions.erase(r);
        // A cut-off transmission counts as lost at every listener whatever its fate; only
        // receptions that pass every check draw link loss from the listener's stream.
        if (cut_off)
            ++listener.stats.lost_cut_off;
        else if (fate == Fate::collision)
            ++listener.stats.lost_collision;
        else if (fate == Fate::half_duplex)
            ++listener.stats.lost_half_duplex;
        else if (listener.rng.bernoulli(loss_[size_t(l)][size_t(tx.sender)]))
            ++listener.stats.lost_loss;
        else
            arrivals.push_back(l);
    }
    // A cut-off comes from restart, which clears the queue right afterwards, so no new attempt is
    // scheduled for it.
    if (!cut_off)
        kick(tx.sender);
    // Handlers run last: they may send, restart or change reach.
    for (const int l : arrivals)
        if (node(l).online)
            receive(l, tx.frame);
}

void FieldChannel::receive(int id, const Frame& frame)
{
    Node& n = node(id);
    ++n.stats.received;
    const quint64 identity = frame.packet->identity;
    // The echo check comes before de-duplication because the sender's own packets are also in
    // seen; every copy heard back counts as an echo, not just the first.
    if (n.kind == NodeKind::tent && n.own.contains(identity)) {
        ++n.stats.echoes;
        if (n.on_echo)
            n.on_echo(frame.hops);
        return;
    }
    if (n.seen.contains(identity)) {
        ++n.stats.duplicates;
        return;
    }
    // Marked seen before relaying, so later copies at this repeater count as duplicates and each
    // packet is relayed at most once.
    n.seen.add(identity);
    if (n.kind == NodeKind::tent) {
        ++n.stats.delivered;
        if (n.on_line)
            n.on_line({frame.packet->origin, node(frame.packet->origin).name, frame.packet->line,
                       frame.packet->timestamp, frame.hops});
        return;
    }
    Frame relay{frame.packet, frame.hops + 1};
    // A copy that would exceed 63 hops or 255 bytes is dropped here without being counted.
    if (relay.hops > MAX_HOPS || relay.bytes() > MAX_PACKET)
        return;
    const double airtimes =
        n.rng.uniform(options_.relay_delay_min_airtimes, options_.relay_delay_max_airtimes);
    // Example: with the default 0.5 to 4 airtimes and a relayed packet of 100 ms airtime, the
    // relay waits between 50 and 400 ms.
    const qint64 wait = qint64(airtimes * double(airtime_us(relay.bytes())));
    const quint64 generation = n.generation;
    events_.after(wait, [this, id, generation, relay = std::move(relay)] {
        // The relay is dropped if the repeater restarted during the wait or is offline when it
        // ends.
        if (node(id).generation == generation && node(id).online)
            enqueue(id, relay);
    });
}

void FieldChannel::restart(int id, qint64 offline_us)
{
    if (offline_us < 0)
        throw Failure(u"a radio cannot be offline for a negative time"_s);
    Node& n = node(id);
    // The cut-off runs first, while the node is still intact, so every listener records the loss
    // as cut off.
    if (n.transmitting)
        end_transmission(n.tx, true);
    n.stats.dropped_at_restart += n.queue.size();
    n.queue.clear();
    n.held_us = 0;
    n.receptions.clear();
    n.heard.clear();
    n.seen.clear();
    n.own.clear();
    n.attempt_pending = false;
    n.online = false;
    // Raising generation makes every pending lambda for this node stale, an earlier restart's
    // wake-up included, so overlapping restarts end only at the latest one's time.
    const quint64 generation = ++n.generation;
    events_.after(offline_us, [this, id, generation] {
        Node& back = node(id);
        if (back.generation == generation)
            back.online = true;
    });
}

bool FieldChannel::online(int id) const
{
    return node(id).online;
}

NodeKind FieldChannel::kind(int id) const
{
    return node(id).kind;
}

QString FieldChannel::name(int id) const
{
    return node(id).name;
}

NodeStats FieldChannel::stats(int id) const
{
    const Node& n = node(id);
    NodeStats s = n.stats;
    // Adds the open busy interval without closing it, so reading the counters changes nothing.
    if (n.audible > 0)
        s.busy_us += events_.now_us() - n.busy_since_us;
    return s;
}

NodeStats FieldChannel::totals() const
{
    NodeStats t;
    for (int id = 0; id < node_count(); ++id) {
        const NodeStats s = stats(id);
        t.sent += s.sent;
        t.relayed += s.relayed;
        t.airtime_us += s.airtime_us;
        // The queue maximum is the largest over all nodes rather than a sum.
        t.max_queue_airtime_us = std::max(t.max_queue_airtime_us, s.max_queue_airtime_us);
        t.backoffs += s.backoffs;
        t.refused += s.refused;
        t.dropped_at_restart += s.dropped_at_restart;
        t.busy_us += s.busy_us;
        t.received += s.received;
        t.lost_loss += s.lost_loss;
        t.lost_collision += s.lost_collision;
        t.lost_half_duplex += s.lost_half_duplex;
        t.lost_cut_off += s.lost_cut_off;
        t.duplicates += s.duplicates;
        t.delivered += s.delivered;
        t.echoes += s.echoes;
    }
    return t;
}

qint64 FieldChannel::queued_airtime_us(int id) const
{
    return node(id).held_us;
}

qsizetype FieldChannel::queue_length(int id) const
{
    return qsizetype(node(id).queue.size());
}

qint64 FieldChannel::airtime_us(int bytes) const
{
    return time_on_air_us(options_.preset, bytes);
}

} // namespace fieldsim
