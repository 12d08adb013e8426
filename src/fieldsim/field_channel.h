// A simulated LoRa mesh in virtual time: tents' companion radios and flood repeaters on one
// channel. Each packet's airtime follows from its bytes; a radio sends one packet at a time
// after listening before talking; receptions fail on link loss, on overlap with another
// transmission heard at the receiver (unless capture is on and the packet is that much
// stronger than all it overlapped), or while the receiver transmits; repeaters relay each new
// packet once after a random delay, one path byte longer. Single-threaded and deterministic:
// the same seed and calls give the same result.
#pragma once

#include "channel_stats.h"
#include "event_queue.h"
#include "lora_airtime.h"
#include "rng.h"
#include "seen_ring.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace fieldsim {

enum class NodeKind { tent, repeater };

struct ChannelOptions {
    LoraPreset preset = meshcore_default_preset();
    std::uint64_t seed = 1;
    double loss = 0; // chance that one link misses one packet, unless set per link
    // A transmission shows to listen-before-talk only this many symbols after it began (the
    // radio needs its preamble to detect it), so two starts closer than that both go ahead.
    int detect_symbols = 4;
    // Listen-before-talk: a radio that finds the channel busy looks again after a random wait.
    qint64 backoff_min_us = 50'000;
    qint64 backoff_max_us = 500'000;
    // A repeater relays after a random wait of this many airtimes of the relayed packet.
    double relay_delay_min_airtimes = 0.5;
    double relay_delay_max_airtimes = 4.0;
    int seen_packets = 160; // each radio's de-duplication table
    int queue_limit = 0;    // packets a tent's radio holds for sending; 0 is no limit
    // LoRa capture: a packet overlapped by others still arrives when its received power is at
    // least this many dB above theirs together (about 6 dB for the same spreading factor);
    // 0 is no capture: every overlap loses every packet in it.
    double capture_db = 0;
};

// A channel text as the receiving tent's radio hands it over.
struct HeardText {
    int sender = -1;
    QString sender_name;
    QString line; // the text after "<name>: ", cut as the sender's radio cut it
    std::uint32_t timestamp = 0;
    int hops = 0;
};

// One transmission, for tracing.
struct AirRecord {
    int sender = -1;
    quint64 packet = 0; // identity: the same for every copy of one packet
    int bytes = 0;
    int hops = 0;
    bool relay = false;
    qint64 start_us = 0;
    qint64 end_us = 0;
};

class FieldChannel {
public:
    using LineHandler = std::function<void(const HeardText&)>;
    using EchoHandler = std::function<void(int hops)>;
    using AirHandler = std::function<void(const AirRecord&)>;

    explicit FieldChannel(EventQueue& events, ChannelOptions options = {});
    FieldChannel(const FieldChannel&) = delete;
    FieldChannel& operator=(const FieldChannel&) = delete;
    ~FieldChannel();

    // A tent's companion radio; `on_line` gets each channel text it receives, once per packet.
    // A node hears no other node until reach is set. Throws Failure for a radio name of more
    // than 31 bytes.
    int add_tent(const QString& radio_name, LineHandler on_line = {});
    int add_repeater(const QString& name);
    // Called each time the tent's radio hears one of its own packets repeated.
    void set_on_echo(int tent, EchoHandler on_echo);
    // Called as each transmission begins.
    void set_on_air(AirHandler on_air);

    void set_reach(int a, int b, bool reach); // both directions
    void set_hears(int listener, int speaker, bool hears);
    bool hears(int listener, int speaker) const;
    // The received power of a link in dB (any reference; only differences count), for capture.
    void set_power(int a, int b, double db); // both directions
    double power(int listener, int speaker) const;
    void set_loss(int a, int b, double loss); // both directions
    void set_link_loss(int listener, int speaker, double loss);
    double link_loss(int listener, int speaker) const;

    // The tent's radio takes "<radio name>: <line>" with the sender's timestamp for sending;
    // false when the radio is offline or its queue is full. The same timestamp, name and line
    // make the same packet, which radios that saw it drop as a duplicate, as on the real mesh.
    bool send(int tent, const QString& line, std::uint32_t timestamp);
    // The radio loses power: what it was sending is cut off, its queue and de-duplication table
    // are gone, and it neither sends nor receives until `offline_us` have passed.
    void restart(int node, qint64 offline_us);
    bool online(int node) const;

    int node_count() const { return int(nodes_.size()); }
    NodeKind kind(int node) const;
    QString name(int node) const;
    // Counters so far; busy time includes a transmission still in the air.
    NodeStats stats(int node) const;
    // Every node's counters summed (the queue maximum is the largest of any node).
    NodeStats totals() const;
    // Airtime the radio holds now: its queue and the packet on the air.
    qint64 queued_airtime_us(int node) const;
    qsizetype queue_length(int node) const;
    qint64 airtime_us(int bytes) const;
    const ChannelOptions& options() const { return options_; }
    EventQueue& events() { return events_; }

private:
    struct Packet;
    struct Frame {
        std::shared_ptr<const Packet> packet;
        int hops = 0;
        int bytes() const;
    };
    struct Queued {
        Frame frame;
        qint64 airtime_us = 0;
    };
    enum class Fate { pending, collision, half_duplex };
    struct Reception {
        Fate fate = Fate::pending;
        double interference_mw = 0; // the overlapping transmissions' power, summed
    };
    struct Node;
    struct Transmission {
        int sender = -1;
        Frame frame;
        bool relay = false;
        qint64 start_us = 0;
        qint64 end_us = 0;
        std::vector<int> audience; // every node whose busy time counts it, the sender too
    };

    Node& node(int id);
    const Node& node(int id) const;
    int add_node(NodeKind kind, const QString& name);
    void enqueue(int id, Frame frame);
    void kick(int id);
    void try_transmit(int id);
    bool channel_busy(const Node& n) const;
    void start_transmission(int id);
    void end_transmission(quint64 tx, bool cut_off);
    void receive(int id, const Frame& frame);
    void add_busy(Node& n);
    void remove_busy(Node& n);

    EventQueue& events_;
    ChannelOptions options_;
    qint64 detect_us_ = 0;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::vector<std::vector<char>> hears_;   // [listener][speaker]
    std::vector<std::vector<double>> loss_;  // [listener][speaker]
    std::vector<std::vector<double>> power_; // [listener][speaker], dB
    std::map<quint64, Transmission> on_air_; // ordered: iteration is deterministic
    quint64 next_tx_ = 1;
    AirHandler on_air_handler_;
};

} // namespace fieldsim
