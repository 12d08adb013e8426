// What the simulated channel counts per node: airtime, channel occupancy, queue, and the fate
// of every packet a node sent or tried to receive.
#pragma once

#include <QtGlobal>

namespace fieldsim {

struct NodeStats {
    // As a sender.
    quint64 sent = 0;                // packets this node originated (tents)
    quint64 relayed = 0;             // packets this node repeated (repeaters)
    qint64 airtime_us = 0;           // its own transmissions, relays included
    qint64 max_queue_airtime_us = 0; // the most airtime its radio ever held unsent or on the air
    quint64 backoffs = 0;            // times listen-before-talk found the channel busy
    quint64 refused = 0;             // sends refused: radio offline or its queue full
    quint64 dropped_at_restart = 0;  // packets in its queue when it restarted
    // The channel as heard at this node's place: time during which its own or any transmission
    // it hears was in the air.
    qint64 busy_us = 0;

    // As a receiver: every transmission of a node it hears ends in exactly one of these.
    quint64 received = 0;         // intact
    quint64 lost_loss = 0;        // the link's loss draw
    quint64 lost_collision = 0;   // overlapped another transmission heard here
    quint64 lost_half_duplex = 0; // this node was transmitting during it
    quint64 lost_cut_off = 0;     // the sender restarted in the middle of it
    // Of the intact ones:
    quint64 duplicates = 0; // seen before (another repeater's copy) and dropped
    quint64 delivered = 0;  // channel texts handed to the tent
    quint64 echoes = 0;     // the tent's own packets heard back from a repeater

    quint64 lost() const { return lost_loss + lost_collision + lost_half_duplex + lost_cut_off; }
    double occupancy(qint64 elapsed_us) const
    {
        return elapsed_us > 0 ? double(busy_us) / double(elapsed_us) : 0.0;
    }
};

} // namespace fieldsim
