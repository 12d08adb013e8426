// A simulated tent: the operator's changes, the station's sync (node, policy, inbox drain,
// paced resend) and the app's transmit queue, each step scheduled on the event queue.
#include "field_station.h"

#include "field_beat_values.h"
#include "group_text_size.h"
#include "heartbeat.h"
#include "record_agreement.h"
#include "sync_engine.h"
#include "wire_line.h"

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// The radio transport's pause after each send returned, before the next line goes.
constexpr qint64 TX_GAP_US = 300'000;
// The window's drain period and resend pace, converted from milliseconds to the event queue's
// microseconds.
constexpr qint64 DRAIN_US = qint64(SyncEngine::DRAIN_MS) * 1000;
constexpr qint64 RESEND_PACE_US = qint64(SyncEngine::RESEND_PACE_MS) * 1000;
// What the companion radio carries of "<name>: <line>".
constexpr qsizetype RADIO_TEXT_LIMIT = 139;

// One shared header set for all records of this station, including those rebuilt after a restart.
const QStringList COLUMNS = {u"Bib"_s, u"Tent"_s, u"InTime"_s, u"OutTime"_s, u"Comment"_s};

bool is_beat(const WireLine& wire)
{
    return std::holds_alternative<Heartbeat>(wire) || std::holds_alternative<FieldBeat>(wire);
}

// Streams of the station's random draws, apart from the channel's and the race's.
constexpr std::uint64_t STATION_STREAM = 0x57a7100;

} // namespace

// Each tent's random stream is offset by its tent number, so tents draw differently under the same
// seed.
FieldStation::FieldStation(EventQueue& events, FieldChannel& channel, const Clock& clock,
                           RecordAgreement& agreement, StationSetup setup)
    : events_(events), channel_(channel), clock_(clock), agreement_(agreement),
      setup_(std::move(setup)), headers_(std::make_shared<const Headers>(COLUMNS)),
      rng_(Rng::stream(setup_.seed, STATION_STREAM + quint64(setup_.tent)))
{
    build_roster();
    build_sync();
}

FieldStation::~FieldStation() = default;

qint64 FieldStation::now_ms() const
{
    return clock_.epoch_ms();
}

SyncPolicy::Conditions FieldStation::conditions() const
{
    // Built from the station's current up state and node, so the policy sees a station that is
    // down as such.
    return {setup_.heartbeat_ms, !up_, up_ && node_ != nullptr, setup_.backstop};
}

void FieldStation::build_roster()
{
    // by_bib_ holds raw pointers into records_, so the two are always cleared and rebuilt
    // together. Each record starts with only its Bib set.
    records_.clear();
    by_bib_.clear();
    by_bib_.reserve(int(setup_.bibs.size()));
    for (const QString& bib : setup_.bibs) {
        auto record = std::make_unique<Record>(headers_);
        record->set(u"Bib"_s, bib);
        by_bib_.insert(bib, record.get());
        records_.push_back(std::move(record));
    }
}

void FieldStation::build_sync()
{
    // The node's outgoing lines go to the app queue, its merges to record_changed, and its
    // heartbeats straight to the policy.
    node_ = std::make_unique<MeshNode>(
        setup_.name, by_bib_, [this](const QString& line) { queue_line(line); },
        [this](const QString& bib, ChangeOrigin origin) { record_changed(bib, origin); }, true,
        [this](const Heartbeat& beat) { policy_->on_heartbeat(beat, now_ms(), conditions()); },
        clock_);
    // As a station starts: numbers above all it sent before, from the clock in milliseconds.
    node_->seq = clock_.epoch_ms();
    // The name, plus the two bytes of ": " the radio text adds, comes out of the limit. For
    // "Aid01" that leaves 139 - 5 - 2 = 132 bytes.
    node_->line_budget = RADIO_TEXT_LIMIT - setup_.name.toUtf8().size() - 2;
    node_->field_lines = setup_.protocol == Protocol::field;
    // A fresh policy. Resetting armed_ makes the next follow_schedule compare against this
    // policy's arm count, not the old one's.
    policy_ = std::make_unique<SyncPolicy>();
    policy_->rebuild_own(by_bib_);
    armed_ = 0;
    // Classic stations stop here, with no event sink, field beats or digests.
    if (setup_.protocol != Protocol::field)
        return;
    // Events wait as events; the transmit side makes lines of them.
    node_->event_sink = [this](const MeshEvent& event) {
        // Events wait here rather than as lines in tx_. pump turns them into lines only when
        // nothing else is queued, so later events can join a batch.
        waiting_events_.push_back(event);
        note_queue();
        pump();
    };
    node_->on_field_beat = [this](const FieldBeat& beat) {
        policy_->on_digest_beat(digest_beat(beat), now_ms(), conditions());
    };
    digests_.rebuild(by_bib_);
    // The stamped records in one bucket, each with the time this station began holding its value.
    // A bib not in held_since_ms_ gets the map's default value.
    const auto bucket_records = [this](int bucket) {
        QList<RecordStamp> out;
        for (const auto& [bib, record] : by_bib_)
            if (record->_ts > 0 && bucket_of(bib) == bucket)
                out.append({bib, record->_ts_station, record->_ts, held_since_ms_.value(bib)});
        return out;
    };
    policy_->enable_field_mode(
        setup_.name, FieldPolicy::Params(), [this] { return quint32(rng_.next() >> 32); },
        bucket_records, now_ms(), conditions());
    policy_->note_own_digest(digest_value(digests_.value()), now_ms());
}

void FieldStation::note_own_record(const QString& bib, const Record* record)
{
    policy_->note_record(bib, record);
    if (setup_.protocol != Protocol::field)
        return;
    // Field mode keeps the digests and the holding time in step with every own record, whether
    // made here or merged.
    digests_.update(bib, record);
    held_since_ms_.insert(bib, now_ms());
    policy_->note_own_digest(digest_value(digests_.value()), now_ms());
}

void FieldStation::start()
{
    policy_->start(now_ms(), conditions());
    follow_schedule();
}

void FieldStation::operate(const RaceOperation& op)
{
    // While the station is down, changes wait and are committed in order when it comes back,
    // stamped at that time.
    if (!up_) {
        deferred_.push_back(op);
        return;
    }
    commit(op);
}

void FieldStation::commit(const RaceOperation& op)
{
    // A bib outside the roster is ignored.
    Record* record = by_bib_.find(op.bib);
    if (!record)
        return;
    // As the station's own edit: values, stamp, the comment cut to what one packet carries,
    // the journal, then the broadcast and the quick heartbeat.
    record->set(u"Tent"_s, setup_.name);
    record->set(u"InTime"_s, op.intime);
    record->set(u"OutTime"_s, op.outtime);
    record->_ts = clock_.epoch_seconds();
    const QString comment = cut_code_points(op.comment, MAX_COMMENT);
    record->set(u"Comment"_s,
                node_->fitting_comment({setup_.name, 0, record->_ts, op.bib, setup_.name, op.intime,
                                        op.outtime, comment}));
    record->_ts_station = setup_.name;
    journal_.push_back(journal_entry_for(-1, op.bib, *record, ChangeOrigin::local));
    // The agreement tracker is updated before the broadcast, so the digest a beat is queued under
    // reflects this change.
    agreement_.set(setup_.tent, op.bib, *record);
    note_own_record(op.bib, record);
    node_->send_local(op.bib);
    policy_->note_local_change(now_ms());
    follow_schedule();
}

void FieldStation::record_changed(const QString& bib, ChangeOrigin origin)
{
    // Only merges from the mesh pass here.
    if (origin != ChangeOrigin::mesh)
        return; // a local change is journalled and noted where it is made
    const Record* record = by_bib_.find(bib);
    if (!record)
        return;
    journal_.push_back(journal_entry_for(-1, bib, *record, ChangeOrigin::mesh));
    agreement_.set(setup_.tent, bib, *record);
    note_own_record(bib, record);
    // Read by drain after its loop to decide whether the checksum and merge news are noted.
    merged_in_drain_ = true;
}

void FieldStation::follow_schedule()
{
    // Re-arms only when the policy's arm count has moved since the last arming; otherwise the
    // pending tick stands.
    if (!policy_ || policy_->arm_count() == armed_)
        return;
    armed_ = policy_->arm_count();
    if (tick_event_)
        events_.cancel(*tick_event_);
    const quint64 generation = generation_;
    // Every scheduled callback carries the generation it was made in. A restart bumps generation_,
    // so callbacks from before it do nothing.
    tick_event_ = events_.after(qint64(policy_->tick_interval_ms()) * 1000, [this, generation] {
        if (generation != generation_)
            return;
        tick_event_.reset();
        tick();
    });
}

void FieldStation::tick()
{
    const qint64 now = now_ms();
    const SyncPolicy::TickOutcome out = policy_->tick(now, conditions());
    if (out.beat)
        send_heartbeats();
    // A targeted repair: the records go out at their stamps, batched like any event.
    for (const QString& bib : out.repair) {
        // A bib the node does not resend is neither counted nor checked further.
        if (!node_->resend(bib, LineSet::field))
            continue;
        ++lines_.repaired;
        const Record* r = by_bib_.find(bib);
        if (!r)
            continue;
        if (r->_ts_station != setup_.name)
            ++lines_.repaired_others;
        // Counts repairs that carried a stamp the agreement tracker found missing somewhere.
        if (agreement_.stamp_missing(bib, r->_ts, r->_ts_station))
            ++lines_.repaired_news;
    }
    follow_schedule();
    // As the window: a resend already running is not started again.
    if (out.auto_resend && resend_queue_.isEmpty() && start_resend_all() > 0) {
        // Noted only when there was something to resend; an empty resend neither counts nor tells
        // the policy.
        policy_->note_auto_resend_started(now);
        ++auto_resends_;
    }
}

void FieldStation::send_heartbeats()
{
    // The field beat goes first: the repeaters' relays of the first line overlap the second
    // one, and the field beat is the one that tells a far station what this one speaks.
    const bool field = setup_.protocol == Protocol::field;
    // Classic stations send only the plain heartbeat. Field stations send the field beat and,
    // while the policy does not speak field lines, the plain one as well.
    const bool plain = !field || !policy_->speak_field_lines(now_ms());
    if (field)
        node_->send_field_beat(policy_->own_count(), policy_->own_checksum(), digests_.value());
    if (plain)
        queue_line(make_heartbeat(setup_.name, policy_->own_count(), policy_->own_checksum()));
}

int FieldStation::start_resend_all()
{
    // Snapshot of what to resend; the count is taken before the first step removes one.
    resend_queue_ = node_->resendable_bibs();
    const int count = int(resend_queue_.size());
    resend_step();
    return count;
}

// One record per step, as the window paces it; the transmit queue then paces the radio.
void FieldStation::resend_step()
{
    // A restart empties the queue, and a station that is down stops stepping.
    if (!up_ || resend_queue_.isEmpty())
        return;
    if (node_->resend(resend_queue_.takeFirst()))
        ++resent_records_;
    if (resend_queue_.isEmpty())
        return;
    const quint64 generation = generation_;
    events_.after(RESEND_PACE_US, [this, generation] {
        if (generation == generation_)
            resend_step();
    });
}

std::optional<QString>& FieldStation::waiting_beat(const WireLine& wire)
{
    // One waiting slot per heartbeat kind: field beats in waiting_hb2_, plain ones in
    // waiting_hb1_.
    return std::holds_alternative<FieldBeat>(wire) ? waiting_hb2_ : waiting_hb1_;
}

qint64 FieldStation::line_airtime_us(const QString& line) const
{
    return channel_.airtime_us(group_text_bytes(setup_.name, line, 0));
}

void FieldStation::queue_line(const QString& line)
{
    // The digest this tent holds at queue time is kept under the beat's text. pump moves it under
    // the send timestamp once the line goes out.
    const WireLine wire = classify_line(line);
    const qsizetype before = tx_.size();
    tx_.push(line);
    if (is_beat(wire)) {
        beat_made_values_[line] = agreement_.digest(setup_.tent);
        // The queue keeps one waiting heartbeat of each kind: a newer one takes its place.
        std::optional<QString>& waiting = waiting_beat(wire);
        // An unchanged queue size after the push means the new beat replaced the waiting one of
        // its kind, so that beat's airtime leaves the estimate.
        if (tx_.size() == before && waiting)
            tx_airtime_us_ -= line_airtime_us(*waiting);
        waiting = line;
    }
    tx_airtime_us_ += line_airtime_us(line);
    note_queue();
    // Lines queued while form_event_line is running come from it; pump runs once that returns, so
    // it is not entered again mid-formation.
    if (!forming_)
        pump();
}

void FieldStation::form_event_line()
{
    forming_ = true;
    // When field lines are spoken, send_batch reports how many events it packed. Otherwise one
    // event goes per line.
    qsizetype sent = 1;
    try {
        if (policy_->speak_field_lines(now_ms()))
            sent = node_->send_batch(waiting_events_);
        else
            node_->send_event_line(waiting_events_.front());
    } catch (const std::exception&) {
        // A line the radio cannot carry is lost, as the transport drops it.
    }
    forming_ = false;
    // At least one event always leaves the queue, even if the send threw or packed nothing. For
    // example, an event too long for any line is dropped instead of blocking every event behind
    // it.
    waiting_events_.erase(waiting_events_.begin(),
                          waiting_events_.begin() + std::max<qsizetype>(sent, 1));
}

qint64 FieldStation::waiting_events_airtime_us() const
{
    if (waiting_events_.empty())
        return 0;
    const bool batches = policy_ && policy_->speak_field_lines(now_ms());
    qint64 us = 0;
    // Estimates the lines the waiting events would become by packing them the same way
    // form_event_line would. Each step takes at least one event, so the loop ends.
    std::span<const MeshEvent> rest(waiting_events_);
    while (!rest.empty()) {
        const PackedBatch packed =
            batches ? pack_batch(setup_.name, rest, node_->line_budget) : PackedBatch{};
        const qsizetype take = std::max<qsizetype>(packed.count, 1);
        us += line_airtime_us(packed.count > 0 ? packed.line : serialize(rest.front()));
        rest = rest.subspan(size_t(take));
    }
    return us;
}

void FieldStation::note_queue()
{
    // The peak airtime waiting at this tent: queued lines, waiting events as lines, and the
    // radio's own queue.
    max_queue_us_ = std::max(max_queue_us_, tx_airtime_us_ + waiting_events_airtime_us() +
                                                channel_.queued_airtime_us(setup_.radio));
}

void FieldStation::pump()
{
    // pumping_ holds a send in its TX_GAP_US pause. An empty queue leaves it false, so the next
    // queue_line starts pumping again.
    if (pumping_ || !up_)
        return;
    // Heartbeats and chat go ahead of the events waiting.
    if (tx_.empty() && !waiting_events_.empty())
        form_event_line();
    const std::optional<QString> line = tx_.pop();
    if (!line)
        return;
    tx_airtime_us_ -= line_airtime_us(*line);
    const WireLine wire = classify_line(*line);
    // The sent beat no longer waits, so a newer beat of its kind must queue rather than replace
    // it.
    if (is_beat(wire) && waiting_beat(wire) == line)
        waiting_beat(wire).reset();
    const auto timestamp = std::uint32_t(clock_.epoch_seconds());
    // A refusal is counted instead of a line kind. The line is still gone from the queue.
    if (!channel_.send(setup_.radio, *line, timestamp)) {
        ++lines_.refused;
    } else if (std::holds_alternative<MeshEvent>(wire)) {
        ++lines_.v1;
    } else if (std::holds_alternative<Heartbeat>(wire)) {
        ++lines_.hb1;
    } else if (const auto* batch = std::get_if<EventBatch>(&wire)) {
        ++lines_.eb1;
        lines_.batched_events += batch->events.size();
    } else if (std::holds_alternative<FieldBeat>(wire)) {
        ++lines_.hb2;
    }
    if (is_beat(wire)) {
        const auto made = beat_made_values_.find(*line);
        if (made != beat_made_values_.end())
            beat_values_[{timestamp, *line}] = made->second;
    }
    note_queue();
    pumping_ = true;
    const quint64 generation = generation_;
    events_.after(TX_GAP_US, [this, generation] {
        if (generation != generation_)
            return;
        pumping_ = false;
        pump();
    });
}

void FieldStation::hear(const HeardText& text)
{
    if (!up_)
        return;
    // As the radio transport cuts the channel text: from the earliest tag on.
    const std::optional<QString> line = line_in_radio_text(text.sender_name + u": "_s + text.line);
    if (!line)
        return;
    inbox_.append(*line);
    // Kept in step with inbox_: entry i of each belongs to the same heard line.
    heard_timestamps_.push_back(text.timestamp);
    schedule_drain();
}

void FieldStation::schedule_drain()
{
    if (drain_pending_)
        return;
    drain_pending_ = true;
    // The window drains every 150 ms: the next drain is the next multiple of that period.
    const qint64 now = events_.now_us();
    const quint64 generation = generation_;
    // For example, now at 1,000,000 µs gives 1,050,000 µs (6 periods done, drain at the 7th). A
    // time exactly on a multiple waits a full period.
    events_.at((now / DRAIN_US + 1) * DRAIN_US, [this, generation] {
        if (generation == generation_)
            drain();
    });
}

void FieldStation::drain()
{
    drain_pending_ = false;
    merged_in_drain_ = false;
    bool heartbeats = false;
    const bool field = setup_.protocol == Protocol::field;
    const qint64 now = now_ms();
    // Both lists are taken at once. Lines heard during this drain go to fresh lists and a new
    // drain.
    const QStringList lines = std::exchange(inbox_, {});
    const std::vector<std::uint32_t> stamps = std::exchange(heard_timestamps_, {});
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        const WireLine wire = classify_line(line);
        if (std::holds_alternative<ChatMessage>(wire))
            continue;
        if (const auto* beat = std::get_if<Heartbeat>(&wire)) {
            if (beat->station != setup_.name)
                heard_beats_[beat->station] = {stamps[size_t(i)], line};
            heartbeats = true;
            node_->receive(wire);
            continue;
        }
        // For a classic station, field beats and batches skip these branches and reach the node
        // like any other line.
        if (const auto* beat = std::get_if<FieldBeat>(&wire); beat && field) {
            if (beat->station != setup_.name)
                heard_beats_[beat->station] = {stamps[size_t(i)], line};
            heartbeats = true;
            node_->receive(wire);
            continue;
        }
        if (const auto* batch = std::get_if<EventBatch>(&wire); batch && field) {
            if (batch->station != setup_.name) {
                policy_->note_checkin_peer(batch->station, now);
                policy_->note_field_line_heard(batch->station, now);
                hear_stamps(batch->station, batch->events, now);
            }
            node_->receive(wire);
            continue;
        }
        if (const auto* event = std::get_if<MeshEvent>(&wire)) {
            // The clock check looks at whoever stamped the event.
            QString stamper = event->station;
            // When this station already holds the same stamp for the bib but from another station,
            // the event only carries that stamp on, and the clock check goes to its original
            // stamper.
            if (const Record* r = by_bib_.find(event->bib);
                r && r->_ts == event->ts && r->_ts_station != event->station)
                stamper = r->_ts_station;
            if (stamper != setup_.name && policy_->note_event_clock(stamper, event->ts, now))
                heartbeats = true;
            if (event->station != setup_.name) {
                policy_->note_checkin_peer(event->station, now);
                if (field)
                    hear_stamps(event->station, {*event}, now);
            }
        }
        node_->receive(wire);
    }
    if (merged_in_drain_) {
        policy_->note_own_checksum(now);
        // With the field protocol a merge is news the others should hear soon; Trickle keeps
        // the answers few.
        if (field)
            policy_->note_merged_change(now);
    }
    if (heartbeats)
        policy_->refresh(now, conditions());
    follow_schedule();
}

void FieldStation::hear_stamps(const QString& sender, const std::vector<MeshEvent>& events,
                               qint64 now)
{
    for (const MeshEvent& e : events)
        policy_->note_stamp_heard(sender, {e.bib, e.stamped_by(), e.ts}, now);
}

void FieldStation::restart(qint64 offline_us, bool resend_all)
{
    // A restart while already down is ignored, so overlapping restarts of one tent count once.
    if (!up_)
        return;
    ++restarts_;
    // Invalidates every pending tick, pump pause, drain, resend step and earlier come_back.
    ++generation_;
    up_ = false;
    // Lines and waiting events dropped with the queue are counted. The journal, records and
    // deferred changes survive.
    lines_.dropped += quint64(tx_.size()) + quint64(waiting_events_.size());
    tx_.clear();
    waiting_events_.clear();
    tx_airtime_us_ = 0;
    waiting_hb1_.reset();
    waiting_hb2_.reset();
    pumping_ = false;
    inbox_.clear();
    heard_timestamps_.clear();
    drain_pending_ = false;
    resend_queue_.clear();
    if (tick_event_)
        events_.cancel(*tick_event_);
    tick_event_.reset();
    // The node and policy are destroyed. panel and follow_schedule check policy_ for null while
    // the station is down.
    node_.reset();
    policy_.reset();
    held_since_ms_.clear();
    heard_beats_.clear();
    channel_.restart(setup_.radio, offline_us);
    const quint64 generation = generation_;
    events_.after(offline_us, [this, generation, resend_all] {
        if (generation == generation_)
            come_back(resend_all);
    });
}

void FieldStation::come_back(bool resend_all)
{
    up_ = true;
    // The roster file as it was, then the journal: every change the station had made or
    // merged comes back with its stamp.
    build_roster();
    // Replaying the journal restores every change with its original stamp. Each bib is then
    // written back to the agreement tracker, since the rebuilt roster replaced the records.
    replay_journal(journal_, records_, by_bib_, 0);
    for (const auto& [bib, record] : by_bib_)
        agreement_.set(setup_.tent, bib, *record);
    build_sync();
    start();
    // Changes made while down are committed after sync restarts, so they go out on the new node.
    const std::vector<RaceOperation> waiting = std::exchange(deferred_, {});
    for (const RaceOperation& op : waiting)
        commit(op);
    if (resend_all)
        start_resend_all();
}

QList<PeerStatus> FieldStation::panel(qint64 now) const
{
    // A station that is down shows an empty panel, which all_green never counts as green.
    if (!up_ || !policy_)
        return {};
    return policy_->snapshot(now, conditions()).states;
}

std::optional<quint64> FieldStation::beat_values(std::uint32_t timestamp, const QString& line) const
{
    // Keyed by the send timestamp and line text together; a beat this station never sent, or whose
    // values were not recorded, gives nothing.
    const auto it = beat_values_.find({timestamp, line});
    if (it == beat_values_.end())
        return std::nullopt;
    return it->second;
}

std::optional<HeardBeat> FieldStation::heard_beat(const QString& station) const
{
    // Nothing for a station not heard since the last restart, which clears these entries.
    const auto it = heard_beats_.find(station);
    if (it == heard_beats_.end())
        return std::nullopt;
    return it->second;
}

} // namespace fieldsim
