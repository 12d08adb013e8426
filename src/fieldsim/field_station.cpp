// A simulated tent: the operator's changes, the station's sync (node, policy, inbox drain,
// paced resend) and the app's transmit queue, each step scheduled on the event queue.
#include "field_station.h"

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
constexpr qint64 DRAIN_US = qint64(SyncEngine::DRAIN_MS) * 1000;
constexpr qint64 RESEND_PACE_US = qint64(SyncEngine::RESEND_PACE_MS) * 1000;
// What the companion radio carries of "<name>: <line>".
constexpr qsizetype RADIO_TEXT_LIMIT = 139;

const QStringList COLUMNS = {u"Bib"_s, u"Tent"_s, u"InTime"_s, u"OutTime"_s, u"Comment"_s};

bool is_beat(const WireLine& wire)
{
    return std::holds_alternative<Heartbeat>(wire) || std::holds_alternative<FieldBeat>(wire);
}

} // namespace

FieldStation::FieldStation(EventQueue& events, FieldChannel& channel, const Clock& clock,
                           RecordAgreement& agreement, StationSetup setup)
    : events_(events), channel_(channel), clock_(clock), agreement_(agreement),
      setup_(std::move(setup)), headers_(std::make_shared<const Headers>(COLUMNS))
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
    return {setup_.heartbeat_ms, !up_, up_ && node_ != nullptr, setup_.backstop};
}

void FieldStation::build_roster()
{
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
    node_ = std::make_unique<MeshNode>(
        setup_.name, by_bib_, [this](const QString& line) { queue_line(line); },
        [this](const QString& bib, ChangeOrigin origin) { record_changed(bib, origin); }, true,
        [this](const Heartbeat& beat) { policy_->on_heartbeat(beat, now_ms(), conditions()); },
        clock_);
    // As a station starts: numbers above all it sent before, from the clock in milliseconds.
    node_->seq = clock_.epoch_ms();
    node_->line_budget = RADIO_TEXT_LIMIT - setup_.name.toUtf8().size() - 2;
    node_->field_lines = setup_.protocol == Protocol::field;
    policy_ = std::make_unique<SyncPolicy>();
    policy_->rebuild_own(by_bib_);
    armed_ = 0;
}

void FieldStation::start()
{
    policy_->start(now_ms());
    follow_schedule();
}

void FieldStation::operate(const RaceOperation& op)
{
    if (!up_) {
        deferred_.push_back(op);
        return;
    }
    commit(op);
}

void FieldStation::commit(const RaceOperation& op)
{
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
    agreement_.set(setup_.tent, op.bib, *record);
    policy_->note_record(op.bib, record);
    node_->send_local(op.bib);
    policy_->note_local_change(now_ms());
    follow_schedule();
}

void FieldStation::record_changed(const QString& bib, ChangeOrigin origin)
{
    if (origin != ChangeOrigin::mesh)
        return; // a local change is journalled and noted where it is made
    const Record* record = by_bib_.find(bib);
    if (!record)
        return;
    journal_.push_back(journal_entry_for(-1, bib, *record, ChangeOrigin::mesh));
    agreement_.set(setup_.tent, bib, *record);
    policy_->note_record(bib, record);
    merged_in_drain_ = true;
}

void FieldStation::follow_schedule()
{
    if (!policy_ || policy_->arm_count() == armed_)
        return;
    armed_ = policy_->arm_count();
    if (tick_event_)
        events_.cancel(*tick_event_);
    const quint64 generation = generation_;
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
        send_heartbeat();
    follow_schedule();
    // As the window: a resend already running is not started again.
    if (out.auto_resend && resend_queue_.isEmpty() && start_resend_all() > 0) {
        policy_->note_auto_resend_started(now);
        ++auto_resends_;
    }
}

void FieldStation::send_heartbeat()
{
    const QString line = make_heartbeat(setup_.name, policy_->own_count(), policy_->own_checksum());
    beat_made_values_[line] = agreement_.digest(setup_.tent);
    queue_line(line);
}

int FieldStation::start_resend_all()
{
    resend_queue_ = node_->resendable_bibs();
    const int count = int(resend_queue_.size());
    resend_step();
    return count;
}

// One record per step, as the window paces it; the transmit queue then paces the radio.
void FieldStation::resend_step()
{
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

qint64 FieldStation::line_airtime_us(const QString& line) const
{
    return channel_.airtime_us(group_text_bytes(setup_.name, line, 0));
}

void FieldStation::queue_line(const QString& line)
{
    const WireLine wire = classify_line(line);
    const qsizetype before = tx_.size();
    tx_.push(line);
    if (is_beat(wire)) {
        // The queue keeps one waiting heartbeat of this station: a newer one takes its place.
        if (tx_.size() == before && waiting_beat_)
            tx_airtime_us_ -= line_airtime_us(*waiting_beat_);
        waiting_beat_ = line;
    }
    tx_airtime_us_ += line_airtime_us(line);
    note_queue();
    pump();
}

void FieldStation::note_queue()
{
    max_queue_us_ =
        std::max(max_queue_us_, tx_airtime_us_ + channel_.queued_airtime_us(setup_.radio));
}

void FieldStation::pump()
{
    if (pumping_ || !up_)
        return;
    const std::optional<QString> line = tx_.pop();
    if (!line)
        return;
    tx_airtime_us_ -= line_airtime_us(*line);
    const WireLine wire = classify_line(*line);
    if (is_beat(wire) && waiting_beat_ == line)
        waiting_beat_.reset();
    const auto timestamp = std::uint32_t(clock_.epoch_seconds());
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
    const qint64 now = now_ms();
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
        if (const auto* event = std::get_if<MeshEvent>(&wire)) {
            // The clock check looks at whoever stamped the event.
            QString stamper = event->station;
            if (const Record* r = by_bib_.find(event->bib);
                r && r->_ts == event->ts && r->_ts_station != event->station)
                stamper = r->_ts_station;
            if (stamper != setup_.name && policy_->note_event_clock(stamper, event->ts, now))
                heartbeats = true;
            if (event->station != setup_.name)
                policy_->note_checkin_peer(event->station, now);
        }
        node_->receive(wire);
    }
    if (merged_in_drain_)
        policy_->note_own_checksum(now);
    if (heartbeats)
        policy_->refresh(now, conditions());
    follow_schedule();
}

void FieldStation::restart(qint64 offline_us, bool resend_all)
{
    if (!up_)
        return;
    ++restarts_;
    ++generation_;
    up_ = false;
    lines_.dropped += quint64(tx_.size());
    tx_.clear();
    tx_airtime_us_ = 0;
    waiting_beat_.reset();
    pumping_ = false;
    inbox_.clear();
    heard_timestamps_.clear();
    drain_pending_ = false;
    resend_queue_.clear();
    if (tick_event_)
        events_.cancel(*tick_event_);
    tick_event_.reset();
    node_.reset();
    policy_.reset();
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
    replay_journal(journal_, records_, by_bib_, 0);
    for (const auto& [bib, record] : by_bib_)
        agreement_.set(setup_.tent, bib, *record);
    build_sync();
    start();
    const std::vector<RaceOperation> waiting = std::exchange(deferred_, {});
    for (const RaceOperation& op : waiting)
        commit(op);
    if (resend_all)
        start_resend_all();
}

QList<PeerStatus> FieldStation::panel(qint64 now) const
{
    if (!up_ || !policy_)
        return {};
    return policy_->snapshot(now, conditions()).states;
}

std::optional<quint64> FieldStation::beat_values(std::uint32_t timestamp, const QString& line) const
{
    const auto it = beat_values_.find({timestamp, line});
    if (it == beat_values_.end())
        return std::nullopt;
    return it->second;
}

std::optional<HeardBeat> FieldStation::heard_beat(const QString& station) const
{
    const auto it = heard_beats_.find(station);
    if (it == heard_beats_.end())
        return std::nullopt;
    return it->second;
}

} // namespace fieldsim
