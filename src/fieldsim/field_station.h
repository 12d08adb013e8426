// One simulated tent: its roster, the real MeshNode and SyncPolicy, and the app side of its
// radio (the transmit queue that hands the radio one line, then waits 0.3 s), all on virtual
// time. A restart keeps what the change journal keeps (records, values, stamps) and loses the
// rest: queue, seen set, peers; the sequence numbers go on from the clock as at a real start.
#pragma once

#include "change_journal.h"
#include "event_queue.h"
#include "field_channel.h"
#include "mesh_node.h"
#include "race_profile.h"
#include "record.h"
#include "record_digest.h"
#include "rng.h"
#include "sync_policy.h"
#include "tx_queue.h"
#include "virtual_clock.h"
#include "wire_line.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace fieldsim {

class RecordAgreement;

// classic: event lines ("v1|") and heartbeats ("hb1|") only, as every station speaks them (the
// command line's "spec"). field: the field lines too, as the sync policy decides them.
enum class Protocol { classic, field };

struct StationSetup {
    QString name; // the station identifier and the radio's name
    int radio = -1;
    int tent = 0; // the tent's index in the race and in the agreement
    QStringList bibs;
    Protocol protocol = Protocol::classic;
    // The automatic Resend All fires as on a link where airtime is free; a station on a radio
    // never starts one.
    bool backstop = false;
    int heartbeat_ms = 120000;
    std::uint64_t seed = 1; // the station's own random draws (Trickle, repair waits)
};

// Lines the station handed its radio, by kind.
struct LineCounts {
    quint64 v1 = 0;
    quint64 hb1 = 0;
    quint64 eb1 = 0;
    quint64 hb2 = 0;
    quint64 batched_events = 0;  // events inside eb1 lines
    quint64 refused = 0;         // the radio took no line (it was off)
    quint64 dropped = 0;         // lines and events waiting in the app when it restarted
    quint64 repaired = 0;        // records resent by the targeted repair
    quint64 repaired_others = 0; // ... of them stamped by another station
    quint64 repaired_news = 0;   // ... of them some tent then held an older stamp of
};

// What this station last heard from another one in a heartbeat, to tell later which values
// that beat stood for.
struct HeardBeat {
    std::uint32_t timestamp = 0;
    QString line;
};

class FieldStation {
public:
    FieldStation(EventQueue& events, FieldChannel& channel, const Clock& clock,
                 RecordAgreement& agreement, StationSetup setup);
    FieldStation(const FieldStation&) = delete;
    FieldStation& operator=(const FieldStation&) = delete;
    ~FieldStation();

    const QString& name() const { return setup_.name; }
    int radio() const { return setup_.radio; }

    // Arms the first heartbeat tick, as the window does when it opens.
    void start();
    // The operator enters this change now (or once the station is back, when it is down).
    void operate(const RaceOperation& op);
    // The station and its radio go down for `offline_us`; when back, the operator presses
    // Resend All if `resend_all` is set.
    void restart(qint64 offline_us, bool resend_all);
    bool up() const { return up_; }
    // The channel hands over what the radio received.
    void hear(const HeardText& text);

    // The health panel now: every station heard and its state.
    QList<PeerStatus> panel(qint64 now_ms) const;
    // The values digest this station's heartbeat `line`, sent at `timestamp`, stood for.
    std::optional<quint64> beat_values(std::uint32_t timestamp, const QString& line) const;
    // The last heartbeat heard from `station`, if any since the last restart.
    std::optional<HeardBeat> heard_beat(const QString& station) const;

    const LineCounts& lines() const { return lines_; }
    // The most airtime ever waiting in the app's queue and the radio together.
    qint64 max_queue_airtime_us() const { return max_queue_us_; }
    quint64 auto_resends() const { return auto_resends_; }
    quint64 resent_records() const { return resent_records_; }
    quint64 restarts() const { return restarts_; }
    const RowsByBib& rows() const { return by_bib_; }
    // The sync node; none while the station is down.
    const MeshNode* node() const { return node_.get(); }

private:
    qint64 now_ms() const;
    SyncPolicy::Conditions conditions() const;
    void build_roster();
    void build_sync();
    void come_back(bool resend_all);
    void commit(const RaceOperation& op);
    void record_changed(const QString& bib, ChangeOrigin origin);
    void follow_schedule();
    void tick();
    void send_heartbeats();
    void note_own_record(const QString& bib, const Record* record);
    void hear_stamps(const QString& sender, const std::vector<MeshEvent>& events, qint64 now);
    // Makes the next line from the events waiting (field protocol): a batch while the field
    // lines may be spoken, else the first one's event line.
    void form_event_line();
    qint64 waiting_events_airtime_us() const;
    // Queues every resendable record for the paced resend; returns how many.
    int start_resend_all();
    void resend_step();
    void queue_line(const QString& line);
    void pump();
    void schedule_drain();
    void drain();
    void note_queue();
    qint64 line_airtime_us(const QString& line) const;
    std::optional<QString>& waiting_beat(const WireLine& wire);

    EventQueue& events_;
    FieldChannel& channel_;
    const Clock& clock_;
    RecordAgreement& agreement_;
    StationSetup setup_;
    HeadersPtr headers_;
    RecordList records_;
    RowsByBib by_bib_;
    std::vector<JournalEntry> journal_;
    std::unique_ptr<MeshNode> node_;
    std::unique_ptr<SyncPolicy> policy_;
    RecordDigests digests_;
    QMap<QString, qint64> held_since_ms_; // bib -> when its record last changed here
    Rng rng_;
    bool up_ = true;
    quint64 generation_ = 0; // a restart makes every pending action of the station stale
    std::vector<RaceOperation> deferred_; // entered while the station was down

    // The heartbeat tick.
    quint64 armed_ = 0;
    std::optional<EventQueue::EventId> tick_event_;

    // The app's transmit queue and the airtime it holds; with the field protocol the events
    // wait as events, so the next line can carry as many of them as fit.
    TxQueue tx_;
    std::vector<MeshEvent> waiting_events_;
    bool forming_ = false;
    qint64 tx_airtime_us_ = 0;
    // A waiting heartbeat is replaced by a newer one of its kind.
    std::optional<QString> waiting_hb1_;
    std::optional<QString> waiting_hb2_;
    bool pumping_ = false;
    qint64 max_queue_us_ = 0;

    // The inbox and its 150 ms drain.
    QStringList inbox_;
    std::vector<std::uint32_t> heard_timestamps_; // the sender's timestamp of each inbox line
    bool drain_pending_ = false;
    bool merged_in_drain_ = false;

    // The paced Resend All.
    QStringList resend_queue_;

    // Heartbeats: what the values were when each was made, and the last heard per station.
    std::map<QString, quint64> beat_made_values_;                      // line -> digest
    std::map<std::pair<std::uint32_t, QString>, quint64> beat_values_; // sent (ts, line)
    std::map<QString, HeardBeat> heard_beats_;

    LineCounts lines_;
    quint64 auto_resends_ = 0;
    quint64 resent_records_ = 0;
    quint64 restarts_ = 0;
};

} // namespace fieldsim
