// A whole race in the simulated field: the race profile's changes entered at the tents, each
// tent a FieldStation on the simulated channel along the course, and the figures that say how
// the sync fared. Deterministic: the same options give the same result.
#pragma once

#include "channel_stats.h"
#include "field_station.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace fieldsim {

class RecordAgreement;

struct FieldRunOptions {
    int tents = 8;
    int repeaters = 3;
    double loss = 0.2; // per link and packet
    int changes = 2000;
    double hours = 2;
    std::uint64_t seed = 1;
    Protocol protocol = Protocol::field;
    int restarts = 0; // tents restarted during the race, each down for RESTART_OFFLINE_S
    // Tents that speak only the classic lines, like a station of an older release, whatever
    // the protocol; spread evenly along the course (one: the middle tent).
    int legacy = 0;
    bool backstop = false;
    // LoRa capture in dB (0: none); received power falls with distance along the course by
    // PATH_LOSS_EXPONENT.
    double capture_db = 0;
    qint64 settle_s = 30 * 60; // how long the run goes on after the last change

    static constexpr double PATH_LOSS_EXPONENT = 3.0;
    static constexpr int RESTART_OFFLINE_S = 60;
    // The race's stations: tents "Aid01".., repeaters "Rpt1"..
    static QString tent_name(int tent);
    static QString repeater_name(int repeater);
    // Whether tent `tent` is one of the `legacy` older stations.
    bool legacy_tent(int tent) const;
};

// One radio's figures at the end of the run.
struct NodeFigures {
    QString name;
    bool repeater = false;
    NodeStats stats;
    qint64 race_busy_us = 0;    // channel busy at its place from the start to the last change
    qint64 max_queue_us = 0;    // tents: app queue and radio together
    LineCounts lines{};         // tents
    quint64 auto_resends = 0;   // tents
    quint64 resent_records = 0; // tents
};

struct FieldResult {
    FieldRunOptions options;
    int runners = 0;
    int changes = 0;
    qint64 last_change_us = 0;
    qint64 end_us = 0;
    // From the last change until every tent held the same values for every runner, and kept
    // them to the end; nothing when they still differ at the end.
    std::optional<qint64> converged_after_us;
    int disagreeing_at_end = 0;
    int disagreeing_newer_at_end = 0; // ... among the tents that are not older ones
    // Seconds (sampled once a second) in which some tent's panel was all green while a station
    // it showed as matching held other values, and the heartbeat that made it match stood for
    // other values than the tent held: the green claims an agreement nobody has seen.
    qint64 false_green_s = 0;
    // Seconds in which some tent's panel was all green while a station it showed as matching
    // held other values, for any reason (a change made after that station's heartbeat and still
    // on its way counts here too).
    qint64 green_differing_s = 0;
    // Each change sent once as its event line, relayed once by every repeater it reaches.
    qint64 floor_airtime_us = 0;
    std::vector<NodeFigures> nodes; // tents first, then repeaters
    NodeStats totals;

    qint64 total_airtime_us() const { return totals.airtime_us; }
    double airtime_ratio() const;
};

FieldResult run_field(const FieldRunOptions& options);

// Every dot of the panel green: each station heard is "match" or "quiet" (and one is heard).
bool all_green(const QList<PeerStatus>& panel);

// One look at the tents' panels (tents[i] is tent i of the agreement).
struct GreenSample {
    // Some all-green panel shows as matching a station that holds other values.
    bool differing = false;
    // ... and that station's heartbeat the panel goes by stood for other values than the tent
    // holds (or is not known).
    bool unfounded = false;
};
GreenSample sample_green(const std::vector<const FieldStation*>& tents,
                         const RecordAgreement& agreement, qint64 now_ms);

} // namespace fieldsim
