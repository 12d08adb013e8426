// SimAir: simulated MeshCore companion radios and repeaters sharing one air, each radio serving
// its app over TCP on 127.0.0.1 (and optionally a pseudo-terminal). Everything runs on one
// thread of its own with its own event loop, started and joined here, so a test may block its
// own thread (a transport's start()) while the radios answer. Every call is thread-safe.
#pragma once

#include "sim_radio.h"
#include "sim_records.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace sim_radio {

struct SimAirOptions {
    int airtime_ms = 30; // one packet on the air; a node sends one packet at a time
    int relay_delay_min_ms = 20;
    int relay_delay_max_ms = 200;
    double loss = 0;           // chance that one node misses one packet
    std::uint32_t seed = 1;    // relay delays, losses and garbage come from it
    int send_queue_limit = 32; // packets a node holds for sending; SEND_CHANNEL_TXT_MSG past it
                               // gets ERR 2
    // Called on the air thread for each packet put on the air; must not call back into SimAir.
    std::function<void(const AirRecord&)> on_packet;
};

class SimAir {
public:
    explicit SimAir(SimAirOptions options = {});
    ~SimAir();
    SimAir(const SimAir&) = delete;
    SimAir& operator=(const SimAir&) = delete;

    // A companion radio; its link is listening when this returns. Throws Failure for a spec it
    // cannot serve (channel slots, secrets, no free port or pseudo-terminal).
    int add_radio(const SimRadioSpec& spec);
    // A repeater: relays each flood packet it has not seen once, after a random delay, with
    // the first byte of its public key appended to the path.
    int add_repeater(const QString& name);

    // Whether `listener` hears packets sent by `speaker` (by default every node hears every
    // other). set_link sets both directions.
    void set_hears(int listener, int speaker, bool hears);
    void set_link(int a, int b, bool hear);
    // The signal `listener` reports for packets from `speaker` (by default a fixed value per pair).
    void set_signal(int listener, int speaker, double snr_db, int rssi_dbm);

    // Closes a radio's app link now, a cable pulled mid-run. A pseudo-terminal comes back under
    // a new path (link(id).pty_path).
    void drop_link(int radio);
    void set_behaviour(int radio, Behaviour behaviour);
    // The radio sends a channel text as if its app asked (no app needed). Throws Failure for an
    // empty or missing slot or a full send queue.
    void send_text(int radio, int slot, std::uint32_t timestamp, const QString& text);
    // Puts a raw packet on the air as if `sender` sent it (after the node's queue and airtime).
    void transmit_raw(int sender, const QByteArray& raw);

    QString name(int node) const;
    QByteArray public_key(int node) const;

    // What happened so far; safe from any thread, also while a test's thread waits elsewhere.
    QList<AppFrame> app_frames(int radio) const { return records_.app_frames(radio); }
    QList<SentText> sent_texts(int radio) const { return records_.sent_texts(radio); }
    QList<AirRecord> air_packets() const { return records_.air_packets(); }
    LinkState link(int radio) const { return records_.link(radio); }
    quint16 tcp_port(int radio) const { return link(radio).tcp_port; }
    QString pty_path(int radio) const { return link(radio).pty_path; }
    // Blocks (no event loop) until `condition` holds, checking after each recorded change.
    bool wait_for(const std::function<bool()>& condition, int timeout_ms) const
    {
        return records_.wait_for(condition, timeout_ms);
    }

private:
    struct Air;
    // Runs `task` on the air thread and waits for it; rethrows what it threw.
    void run(const std::function<void()>& task) const;

    SimRecords records_;
    std::unique_ptr<Air> air_;
};

} // namespace sim_radio
