// A convergence harness: in-memory stations on a link that drops, repeats and reorders lines.
#pragma once

#include "clock.h"
#include "mesh_node.h"
#include "record.h"
#include "transport.h"

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

#include <deque>
#include <memory>
#include <vector>

// A roster of bib, Tent, InTime, OutTime and Comment columns.
struct SimRoster {
    explicit SimRoster(const QStringList& bibs = {});
    Record& add(const QString& bib);
    // The record of a bib; throws Failure when there is none.
    Record& at(const QString& bib) const;

    HeadersPtr headers;
    RecordList records;
    RowsByBib by_bib;
};

struct LinkFaults {
    double drop = 0;      // chance that one receiver misses one line
    double repeat = 0;    // chance that one receiver gets one line twice
    bool reorder = false; // deliver queued lines in random order
};

// A broadcast medium: every line sent reaches every endpoint, the sender too, when pumped.
class FakeLink {
public:
    explicit FakeLink(quint32 seed) : rng_(seed) {}
    FakeLink(const FakeLink&) = delete;
    FakeLink& operator=(const FakeLink&) = delete;

    // A new endpoint owned by the link; it stays valid for the link's life.
    Transport& add_endpoint();
    // Delivers queued lines, and any they cause, until none is left. Returns the number delivered.
    int pump();
    qsizetype pending() const { return qsizetype(queue_.size()); }

    LinkFaults faults;

private:
    class Endpoint;
    struct Delivery {
        Transport* to;
        QString line;
    };
    void broadcast(const QString& line);
    bool chance(double p) { return p > 0 && rng_.generateDouble() < p; }

    std::vector<std::unique_ptr<Transport>> endpoints_;
    std::deque<Delivery> queue_;
    QRandomGenerator rng_;
};

// One station: its roster, its own clock and its node on one endpoint of a link.
struct SimStation {
    SimStation(const QString& name, const QStringList& bibs, Transport& endpoint,
               const QDateTime& start);

    SimRoster roster;
    ManualClock clock;
    MeshNode node;
};

// The record's values of the four synced columns, in their order.
QStringList synced_values(const Record& record);

// The first difference in the four synced columns of the given bibs between two stations, or empty.
QString synced_difference(const SimStation& a, const SimStation& b, const QStringList& bibs);

// Several stations over the same bibs on one link.
class SimMesh {
public:
    SimMesh(const QStringList& names, const QStringList& bibs, quint32 seed);

    // Every station resends all it has processed over a faultless link, then the link is pumped.
    void heal();
    // The first difference in the synced columns between station 0 and any other, or empty.
    QString first_difference() const;

    FakeLink link; // declared first: the stations' nodes refer to its endpoints
    QStringList bibs;
    std::vector<std::unique_ptr<SimStation>> stations;
};
