// MeshNode: one station's end of the sync; turns local changes into lines and merges received ones.
#pragma once

#include "clock.h"
#include "event_line.h"
#include "record.h"
#include "transport.h"

#include <QString>
#include <QStringList>

#include <functional>

class MeshNode {
public:
    using UpdateCallback = std::function<void(const QString& bib, const QString& origin)>;
    using HeartbeatCallback
        = std::function<void(const QString& station, qint64 count, const QString& checksum)>;

    // Installs _on_text as the transport's on_receive. Neither starts nor stops the transport.
    // The node must not be destroyed while that hook is still installed on a transport that
    // receives: owners whose transport receives replace the hook right after construction.
    MeshNode(QString station, RowsByBib& rows, Transport& transport, UpdateCallback on_update = {},
             bool send_comments = true, HeartbeatCallback on_heartbeat = {},
             const Clock& clock = system_clock());
    MeshNode(const MeshNode&) = delete;
    MeshNode& operator=(const MeshNode&) = delete;

    QString station;
    RowsByBib& rows;
    Transport& transport;
    UpdateCallback on_update;       // (bib, "local" | "mesh") after a record changed
    bool send_comments = true;      // false: events carry csend 0 and no comment
    HeartbeatCallback on_heartbeat; // for heartbeats of other stations
    qint64 seq = 0;                 // last sequence number used
    SeenSet seen;

    // Writes and stamps the record, then sends its event. False when the bib is unknown.
    // A failing send throws; the record and the seen set are changed by then.
    bool local_change(const QString& bib, const QString& tent, const QString& intime,
                      const QString& outtime, const QString& comment = QString());
    // Sends a record its owner has just changed, stamped and made durable, at that stamp (an
    // unstamped one is stamped now). False when the bib is unknown. A failing send throws.
    bool send_local(const QString& bib);
    // Re-sends a record at its stamped time (0 when it has none) under a fresh sequence
    // number. False when unknown.
    bool resend(const QString& bib);
    // Resends every processed record in map order, waiting pace seconds on the calling thread
    // between lines when pace > 0. Returns the number resent.
    int resend_all(double pace = 0.05);
    // The bibs resend_all would resend, in its order (for owners that pace on a timer): every
    // record with a time, and every record stamped in this run (a clearing included).
    QStringList resendable_bibs() const;
    // False instead of throwing when the transport's send fails.
    bool send_heartbeat();
    bool send_chat(const QString& recipient, const QString& text, const QString& msgid = QString());
    // One received line: a heartbeat, an event to merge, or something dropped silently.
    void _on_text(const QString& line);

private:
    // Numbers the event, applies the comment policy, marks it seen and sends its line.
    void send_event(MeshEvent event);

    const Clock& clock_;
};
