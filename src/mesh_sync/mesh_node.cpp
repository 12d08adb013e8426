// MeshNode: local changes and resends out as event lines, heartbeats and chat out, lines in.
#include "mesh_node.h"

#include "chat_line.h"
#include "code_points.h"
#include "failure.h"
#include "heartbeat.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QString kTent = QStringLiteral("Tent");
const QString kInTime = QStringLiteral("InTime");
const QString kOutTime = QStringLiteral("OutTime");
const QString kComment = QStringLiteral("Comment");

} // namespace

MeshNode::MeshNode(QString station_, RowsByBib& rows_, SendLine send, UpdateCallback on_update_,
                   bool send_comments_, HeartbeatCallback on_heartbeat_, const Clock& clock)
    : station(std::move(station_)), rows(rows_), send_line(std::move(send)),
      on_update(std::move(on_update_)), send_comments(send_comments_),
      on_heartbeat(std::move(on_heartbeat_)), clock_(clock)
{
}

// Delegates to the SendLine constructor with a lambda that holds the transport by reference, so
// the transport must outlive the node.
MeshNode::MeshNode(QString station_, RowsByBib& rows_, Transport& transport,
                   UpdateCallback on_update_, bool send_comments_, HeartbeatCallback on_heartbeat_,
                   const Clock& clock)
    : MeshNode(
          std::move(station_), rows_, [&transport](const QString& line) { transport.send(line); },
          std::move(on_update_), send_comments_, std::move(on_heartbeat_), clock)
{
}

bool MeshNode::local_change(const QString& bib, const QString& tent, const QString& intime,
                            const QString& outtime, const QString& comment)
{
    Record* record = rows.find(bib);
    if (!record)
        return false;
    // One clock reading serves as both the record's stamp and the event's time, so the two always
    // agree.
    const qint64 now = clock_.epoch_seconds();
    // A local change always wins here, whatever the record's stamp was.
    const QString cut = fitting_comment(
        {station, 0, now, bib, tent, intime, outtime, cut_code_points(comment, MAX_COMMENT)});
    record->set(kTent, tent);
    record->set(kInTime, intime);
    record->set(kOutTime, outtime);
    record->set(kComment, cut);
    // The record is written and stamped before dispatch; a send that throws after this leaves the
    // record changed.
    record->_ts = now;
    record->_ts_station = station;
    // numbered runs fitting_comment again on the already cut comment under the same next number,
    // so it is not cut a second time.
    dispatch(numbered({station, 0, now, bib, tent, intime, outtime, cut}), LineSet::classic);
    if (on_update)
        on_update(bib, ChangeOrigin::local);
    return true;
}

bool MeshNode::send_local(const QString& bib)
{
    Record* record = rows.find(bib);
    if (!record)
        return false;
    // Only an unstamped record is stamped here; an existing stamp is kept so the resend carries
    // the time the owner recorded.
    if (record->_ts <= 0) {
        record->_ts = clock_.epoch_seconds();
        record->_ts_station = station;
    }
    resend(bib);
    if (on_update)
        on_update(bib, ChangeOrigin::local);
    return true;
}

bool MeshNode::resend(const QString& bib, LineSet lines)
{
    const std::optional<MeshEvent> event = resend_event(bib);
    if (!event)
        return false;
    dispatch(*event, lines);
    return true;
}

std::optional<MeshEvent> MeshNode::resend_event(const QString& bib)
{
    // Calling this uses up a sequence number and marks the event seen even though nothing is sent.
    const Record* record = rows.find(bib);
    if (!record)
        return std::nullopt;
    // A record with no stamp (values that came with the roster file) goes out at time 0: it
    // fills a station that knows nothing of the bib and never overwrites one that knows more.
    MeshEvent event{station,
                    0,
                    record->_ts,
                    bib,
                    record->value(kTent),
                    record->value(kInTime),
                    record->value(kOutTime),
                    cut_code_points(record->value(kComment), MAX_COMMENT)};
    // Another station's stamp stays its own: the resend then wins and loses exactly where that
    // station's line would.
    if (record->_ts > 0 && record->_ts_station != station)
        event.stamp_station = record->_ts_station;
    return numbered(std::move(event));
}

namespace {

bool fits(const QString& line, qsizetype budget)
{
    // A negative budget means no limit; the length is counted in UTF-8 bytes, so "é" counts 2.
    return budget < 0 || line.toUtf8().size() <= budget;
}

// `text` without its last `drop` code points.
QString drop_code_points(const QString& text, qsizetype drop)
{
    // Counts code points via UCS-4, so a surrogate pair counts once; dropping more than the text
    // holds gives an empty string.
    return cut_code_points(text, int(std::max<qsizetype>(0, text.toUcs4().size() - drop)));
}

} // namespace

QString MeshNode::fitting_comment(MeshEvent event) const
{
    // seq and csend are serialized, so they are set as numbered will set them before the length is
    // measured.
    event.seq = seq + 1;
    event.csend = send_comments;
    if (!send_comments)
        return event.comment;
    const QString whole = event.comment;
    // Each try cuts from the whole comment, not from the last try: with "abc" and room only for
    // "a", "abc" fails, then "ab" fails, then "a" fits.
    for (qsizetype drop = 0; !whole.isEmpty() && !fits(serialize(event), line_budget); ++drop)
        event.comment = drop_code_points(whole, drop + 1);
    return event.comment;
}

MeshEvent MeshNode::numbered(MeshEvent event)
{
    // fitting_comment reads seq before the increment below, so the cut is measured under the
    // number the event gets.
    event.comment = fitting_comment(event);
    event.seq = ++seq;
    event.csend = send_comments;
    // The comment is cleared only after the cut, so the returned event matches what the record
    // holds when comments are sent.
    if (!send_comments)
        event.comment.clear();
    // Seen before it leaves, so the echo of its line is a duplicate.
    seen.insert({event.station, event.seq});
    return event;
}

void MeshNode::dispatch(const MeshEvent& event, LineSet lines)
{
    // A sink takes every event whatever line set was asked for; a field event alone goes through
    // send_batch, which packs it or falls back to its event line.
    if (event_sink)
        event_sink(event);
    else if (lines == LineSet::field)
        send_batch({&event, 1});
    else
        send_event_line(event);
}

void MeshNode::send_event_line(const MeshEvent& event)
{
    const QString line = serialize(event);
    // The fit check comes before the seen insert, so an oversized event is never marked seen here;
    // a send_line that throws comes after it.
    if (!fits(line, line_budget))
        throw Failure(u"its line takes %1 bytes; the radio carries %2"_s.arg(line.toUtf8().size())
                          .arg(line_budget));
    seen.insert({event.station, event.seq});
    send_line(line);
}

qsizetype MeshNode::send_batch(std::span<const MeshEvent> waiting)
{
    if (waiting.empty())
        return 0;
    const PackedBatch packed = pack_batch(station, waiting, line_budget);
    // A count of 0 means not even the first event fits a batch; its own event line is tried and
    // throws if that does not fit either.
    if (packed.count == 0) {
        send_event_line(waiting.front());
        return 1;
    }
    // Only the packed prefix is marked seen; the rest waits for the next call.
    for (const MeshEvent& event : waiting.first(size_t(packed.count)))
        seen.insert({event.station, event.seq});
    send_line(packed.line);
    return packed.count;
}

QStringList MeshNode::resendable_bibs() const
{
    QStringList bibs;
    // A record stamped in this run whose times are now blank was cleared: resending it carries
    // the clearing to a station that missed it, which resending only processed records never
    // would.
    for (const auto& [bib, record] : rows) {
        // A stamp above 0 keeps a record whose times were cleared.
        if (is_processed(*record) || record->_ts > 0)
            bibs.append(bib);
    }
    return bibs;
}

int MeshNode::resend_all(double pace, LineSet lines)
{
    const QStringList bibs = resendable_bibs();
    // All events are numbered up front, then sent as consecutive prefixes: 10 events packed 4, 4
    // and 2 give three lines, two pauses, and a return of 10.
    if (lines == LineSet::field && !event_sink) {
        std::vector<MeshEvent> events;
        for (const QString& bib : bibs)
            if (std::optional<MeshEvent> event = resend_event(bib))
                events.push_back(std::move(*event));
        const std::span<const MeshEvent> all(events);
        for (size_t at = 0; at < all.size();) {
            // send_batch sends at least one event of a non-empty span, so the loop always
            // advances.
            at += size_t(send_batch(all.subspan(at)));
            if (pace > 0 && at < all.size())
                std::this_thread::sleep_for(std::chrono::duration<double>(pace));
        }
        return int(events.size());
    }
    int count = 0;
    for (qsizetype i = 0; i < bibs.size(); ++i) {
        if (!resend(bibs[i], lines))
            continue;
        ++count;
        // The pause follows each sent line except the one for the last bib.
        if (pace > 0 && i + 1 < bibs.size())
            std::this_thread::sleep_for(std::chrono::duration<double>(pace));
    }
    return count;
}

bool MeshNode::send_heartbeat()
{
    try {
        send_line(make_heartbeat(station, rows));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool MeshNode::send_field_beat(qint64 count, const QString& checksum, const StationDigest& digest)
{
    try {
        const QString line = serialize_field_beat(
            make_field_beat(station, clock_.epoch_seconds(), count, checksum, digest));
        if (!fits(line, line_budget))
            return false;
        send_line(line);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool MeshNode::send_chat(const QString& recipient, const QString& text, const QString& msgid,
                         QString* sent_text)
{
    try {
        // The same id is kept across every shortening try below, so each rebuilt line differs only
        // in its text.
        const QString id =
            msgid.isEmpty() ? station + u'-' + QString::number(clock_.epoch_ms()) : msgid;
        QString cut = cut_code_points(text, MAX_CHAT);
        QString line = make_chat(station, recipient, cut, id, clock_);
        // Drops one code point per try from the end until the line fits or the text is empty.
        while (!fits(line, line_budget) && !cut.isEmpty()) {
            cut = drop_code_points(cut, 1);
            line = make_chat(station, recipient, cut, id, clock_);
        }
        if (!fits(line, line_budget))
            return false;
        send_line(line);
        // The owner receives the text that actually went out, which may be shorter than what it
        // asked for.
        if (sent_text)
            *sent_text = cut;
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void MeshNode::on_text(QStringView line)
{
    receive(classify_line(line, field_lines ? LineSet::field : LineSet::classic));
}

void MeshNode::receive(const WireLine& line)
{
    if (const auto* heartbeat = std::get_if<Heartbeat>(&line)) {
        // A station's own heartbeat, heard back from the medium, is ignored.
        if (heartbeat->station != station && on_heartbeat)
            on_heartbeat(*heartbeat);
        return;
    }
    if (const auto* event = std::get_if<MeshEvent>(&line)) {
        merge(*event);
        return;
    }
    // Without field_lines, batches and field beats are dropped here.
    if (!field_lines)
        return;
    if (const auto* batch = std::get_if<EventBatch>(&line)) {
        for (const MeshEvent& event : batch->events)
            merge(event);
        return;
    }
    if (const auto* beat = std::get_if<FieldBeat>(&line); beat && beat->station != station) {
        if (on_field_beat) {
            on_field_beat(*beat);
        } else if (on_heartbeat) {
            // As the station's hb1 line would name it.
            QString hb1_station = beat->station;
            // make_heartbeat makes the same replacement, so a peer reported through either line
            // carries one name.
            hb1_station.replace(u'|', u'/');
            on_heartbeat({hb1_station, beat->count, beat->checksum});
        }
    }
}

void MeshNode::merge(const MeshEvent& event)
{
    const MergeResult result = merge_event(rows, seen, event);
    // on_update fires only when the merge changed the record; duplicates and older events pass
    // silently.
    if (result.applied && on_update)
        on_update(event.bib, ChangeOrigin::mesh);
}
