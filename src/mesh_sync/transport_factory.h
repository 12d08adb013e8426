// make_transport: the transport the settings ask for, shared by the station window and the tools.
#pragma once

#include "config.h"
#include "transport.h"

#include <QString>

#include <memory>

// Where relative paths of the settings are resolved, and a bus file given on the command line.
struct TransportPlace {
    QString config_dir; // the settings file's folder
    QString bus;        // overrides `mesh_bus` when not empty
    QString roster;     // the roster file in use; the routing log lies beside it
};

// A transport, not started, or the text that says why there is none.
struct TransportChoice {
    std::unique_ptr<Transport> transport;
    QString problem;
};

// From `mesh_transport`: "udp" (with `mesh_port`, `mesh_udp_address`, `mesh_channel` as tag),
// "demo" / "bridge" / "fake" (the bus file), the radio kinds "serial", "tcp" and "ble".
TransportChoice make_transport(const Config& cfg, const TransportPlace& place);

// The radio's channel slot from `mesh_channel`: a whole number, where 0, an empty value or
// anything that is not a number counts as 1 (the station never uses the radio's slot 0).
int radio_channel(const Config& cfg);

// `mesh_channel` as the text the UDP tag uses: a number or a text, trimmed; others empty.
QString channel_text(const Config& cfg);
