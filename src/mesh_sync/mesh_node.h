// MeshNode: one station's end of the sync; turns local changes into lines and merges received ones.
#pragma once

#include "change_journal.h"
#include "clock.h"
#include "event_line.h"
#include "field_lines.h"
#include "record.h"
#include "transport.h"
#include "wire_line.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <span>

class MeshNode {
public:
    using UpdateCallback = std::function<void(const QString& bib, ChangeOrigin origin)>;
    using HeartbeatCallback = std::function<void(const Heartbeat& heartbeat)>;
    using FieldBeatCallback = std::function<void(const FieldBeat& beat)>;
    using EventSink = std::function<void(const MeshEvent& event)>;
    // Hands one line to the medium; throws Failure when it refuses.
    using SendLine = std::function<void(const QString& line)>;

    // Sends through `send`. The owner hands received lines to on_text or receive, on the
    // thread that owns the records.
    MeshNode(QString station, RowsByBib& rows, SendLine send, UpdateCallback on_update = {},
             bool send_comments = true, HeartbeatCallback on_heartbeat = {},
             const Clock& clock = system_clock());
    // Sends through the transport's send. Neither starts nor stops it.
    MeshNode(QString station, RowsByBib& rows, Transport& transport, UpdateCallback on_update = {},
             bool send_comments = true, HeartbeatCallback on_heartbeat = {},
             const Clock& clock = system_clock());
    MeshNode(const MeshNode&) = delete;
    MeshNode& operator=(const MeshNode&) = delete;

    QString station;
    RowsByBib& rows;
    SendLine send_line;
    UpdateCallback on_update;       // after a record changed
    bool send_comments = true;      // false: events carry csend 0 and no comment
    HeartbeatCallback on_heartbeat; // for heartbeats of other stations
    qint64 seq = 0;                 // last sequence number used
    SeenSet seen;
    // false: batches and field heartbeats are dropped like lines of an unknown kind, as at a
    // station that predates them. Whether to send them is the owner's choice, not this flag's.
    bool field_lines = true;
    // For field heartbeats of other stations. While it is unset, their hb1 values (count and
    // checksum) go to on_heartbeat instead, so an owner that knows only hb1 keeps its peers.
    FieldBeatCallback on_field_beat;
    // When set, every event the node numbers (local change, resend) goes here, marked seen,
    // instead of out on its own line; the owner sends the waiting ones with send_batch.
    EventSink event_sink;
    // UTF-8 bytes one line may take on the medium (a radio packet holds the radio's name, ": "
    // and the line); -1 for no limit. Comments and chat texts are cut to fit, never the line.
    qsizetype line_budget = -1;

    // The comment the event can carry within line_budget under the next sequence number: cut
    // by whole characters from the end. Owners store this cut comment, so the station and its
    // peers hold the same record.
    QString fitting_comment(MeshEvent event) const;

    // Writes and stamps the record, then sends its event. False when the bib is unknown.
    // A failing send throws; the record and the seen set are changed by then.
    bool local_change(const QString& bib, const QString& tent, const QString& intime,
                      const QString& outtime, const QString& comment = QString());
    // Sends a record its owner has just changed, stamped and made durable, at that stamp (an
    // unstamped one is stamped now). False when the bib is unknown. A failing send throws.
    bool send_local(const QString& bib);
    // Re-sends a record at its stamped time (0 when it has none) under a fresh sequence
    // number. The event names the stamp's station when that is another one; an event line
    // (LineSet::classic) cannot carry it, a batch line (LineSet::field) does. False when unknown.
    bool resend(const QString& bib, LineSet lines = LineSet::classic);
    // Resends every processed record in map order, waiting pace seconds on the calling thread
    // between lines when pace > 0; with LineSet::field as many to a line as fit. Returns the
    // number resent.
    int resend_all(double pace = 0.05, LineSet lines = LineSet::classic);
    // The event resend(bib) sends, numbered and marked seen, or nothing when the bib is
    // unknown. Nothing is sent.
    std::optional<MeshEvent> resend_event(const QString& bib);
    // Sends one line for the front of `waiting`, numbered events of this station: an eb1 line
    // of as many as fit line_budget, or the event line of the first when not even it fits one.
    // Returns how many it sent (0 only for none waiting). A failing send throws.
    qsizetype send_batch(std::span<const MeshEvent> waiting);
    // The event line of a numbered event (which cannot carry its stamp station); throws Failure
    // when it exceeds line_budget or the send fails.
    void send_event_line(const MeshEvent& event);
    // The field heartbeat of this station from its hb1 values and its digest, stamped with the
    // clock. False instead of throwing when the send fails or the line exceeds line_budget.
    bool send_field_beat(qint64 count, const QString& checksum, const StationDigest& digest);
    // The bibs resend_all would resend, in its order (for owners that pace on a timer): every
    // record with a time, and every record stamped in this run (a clearing included).
    QStringList resendable_bibs() const;
    // False instead of throwing when the transport's send fails.
    bool send_heartbeat();
    // The text is cut by whole characters to fit line_budget; false when even an empty text
    // does not fit or the send fails.
    bool send_chat(const QString& recipient, const QString& text, const QString& msgid = QString(),
                   QString* sent_text = nullptr);
    // One received line: a heartbeat, an event or a batch to merge, or something dropped
    // silently.
    void on_text(QStringView line);
    // The same for a line already classified; chat and unknown lines are left to the owner.
    void receive(const WireLine& line);

private:
    // Applies the comment policy, cuts the comment to fit, numbers the event and marks it seen.
    MeshEvent numbered(MeshEvent event);
    // A numbered event to the sink, or out on its own line of the given kind.
    void dispatch(const MeshEvent& event, LineSet lines);
    void merge(const MeshEvent& event);

    const Clock& clock_;
};
