// The in-memory link, stations and comparison of the convergence harness.
#include "fake_link.h"

#include "event_line.h"
#include "failure.h"

// Every send goes to the whole link, so the sender receives its own lines too.
class FakeLink::Endpoint final : public Transport {
public:
    explicit Endpoint(FakeLink& link) : link_(link) {}
    void start() override {}
    void send(const QString& line) override { link_.broadcast(line); }

private:
    FakeLink& link_;
};

// One header list, Bib plus APP_COLS, shared by every record of this roster.
SimRoster::SimRoster(const QStringList& bibs)
    : headers(std::make_shared<const Headers>(QStringList{QStringLiteral("Bib")} + APP_COLS))
{
    for (const QString& bib : bibs)
        add(bib);
}

Record& SimRoster::add(const QString& bib)
{
    records.push_back(std::make_unique<Record>(headers));
    Record& record = *records.back();
    record.set(QStringLiteral("Bib"), bib);
    // The index is keyed by the trimmed bib.
    by_bib.insert(bib.trimmed(), &record);
    return record;
}

Record& SimRoster::at(const QString& bib) const
{
    Record* record = by_bib.find(bib);
    if (!record)
        throw Failure(QStringLiteral("no record for bib %1").arg(bib));
    return *record;
}

Transport& FakeLink::add_endpoint()
{
    // Each endpoint is held by unique_ptr, so the returned reference survives the vector growing.
    endpoints_.push_back(std::make_unique<Endpoint>(*this));
    return *endpoints_.back();
}

void FakeLink::broadcast(const QString& line)
{
    for (const auto& endpoint : endpoints_) {
        // The drop is decided per receiver, so one endpoint can miss a line the others get. With p
        // of 0, chance() draws nothing from the generator.
        if (chance(faults.drop))
            continue;
        const int copies = chance(faults.repeat) ? 2 : 1;
        for (int i = 0; i < copies; ++i)
            queue_.push_back({endpoint.get(), line});
    }
}

int FakeLink::pump()
{
    int delivered = 0;
    while (!queue_.empty()) {
        // With reorder off, lines go out first in, first out. Lines queued by handlers during
        // delivery join the queue and go out in this same call.
        const size_t pick =
            faults.reorder ? size_t(rng_.bounded(quint32(queue_.size()))) : size_t(0);
        // Copied out before the erase, because the handler may push onto the deque and move its
        // elements.
        const Delivery delivery = queue_[pick];
        queue_.erase(queue_.begin() + qsizetype(pick));
        // A line to an endpoint with no handler still counts as delivered.
        if (delivery.to->on_receive)
            delivery.to->on_receive(delivery.line);
        ++delivered;
    }
    return delivered;
}

SimStation::SimStation(const QString& name, const QStringList& bibs, Transport& endpoint,
                       const QDateTime& start)
    : roster(bibs), clock(start), node(name, roster.by_bib, endpoint, {}, true, {}, clock)
{
    // The link delivers on the thread that pumps it, which owns the records: straight in.
    endpoint.on_receive = [this](const QString& line) { node.on_text(line); };
}

SimMesh::SimMesh(const QStringList& names, const QStringList& bibs_, quint32 seed)
    : link(seed), bibs(bibs_)
{
    // Every clock starts at the same fixed instant, so a run is repeated exactly by its seed.
    const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000);
    for (const QString& name : names)
        stations.push_back(std::make_unique<SimStation>(name, bibs, link.add_endpoint(), start));
}

void SimMesh::heal()
{
    // Faults are cleared first, so every resent line reaches every station.
    link.faults = {};
    for (const auto& station : stations)
        station->node.resend_all(0);
    link.pump();
}

QStringList synced_values(const Record& record)
{
    QStringList values;
    for (const QString& column : MESH_FIELDS)
        values << record.value(column);
    return values;
}

QString synced_difference(const SimStation& a, const SimStation& b, const QStringList& bibs)
{
    for (const QString& bib : bibs) {
        for (const QString& column : MESH_FIELDS) {
            // at() throws Failure when a station lacks the bib.
            const QString x = a.roster.at(bib).value(column);
            const QString y = b.roster.at(bib).value(column);
            if (x != y)
                return QStringLiteral("bib %1 %2: %3 has '%4', %5 has '%6'")
                    .arg(bib, column, a.node.station, x, b.node.station, y);
        }
    }
    return QString();
}

QString SimMesh::first_difference() const
{
    for (const auto& other : stations) {
        // Station 0 is compared with every station, itself included, which gives an empty
        // difference.
        const QString difference = synced_difference(*stations.front(), *other, bibs);
        if (!difference.isEmpty())
            return difference;
    }
    return QString();
}
