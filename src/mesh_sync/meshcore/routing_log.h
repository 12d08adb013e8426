// The routing log: an append-only file of every packet the radio heard, every line it sent and
// every other radio event, read later by the coverage report.
#pragma once

#include "clock.h"
#include "debug_log.h"
#include "quoted_form.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

namespace meshcore {

// The raw receive-log event as the radio client names it. Its payloads go to RoutingLog::rx();
// every other event type goes to RoutingLog::event().
inline const QString RX_LOG_EVENT = QStringLiteral("RX_LOG_DATA");

// Code points of a sent line and of a received message that the short forms keep.
inline constexpr int TX_LINE_CLIP = 80;
inline constexpr int RX_MESSAGE_CLIP = 48;

// ---- Line bodies (pure: no file, no clock) ----

// "=== routing log started  channel=N name='...' ===", the name trimmed.
QString session_start_body(int channel, const QString& channel_name);
// "route catch-all subscribe failed: <failure>".
QString subscribe_failed_body(const QString& failure);
// "[TX] channel=N | msg='...'", the line cut to TX_LINE_CLIP code points and "...".
QString tx_body(int channel, const QString& line);
// The bodies one raw receive-log payload gives, in order: for a map (None counts as an empty
// one) the "[RX] ..." summary and the "[RX-RAW] {...}" line; for anything else one
// "[RX] payload=..." line.
QStringList rx_bodies(const LogValue& payload);
// "[EVT TYPE] <payload>".
QString event_body(const QString& type, const LogValue& payload);

// A whole line: the "yyyy-MM-dd HH:mm:ss" stamp of `when`, two blanks, the body and the line
// end (CR LF on Windows, LF elsewhere).
QString routing_log_line(const QDateTime& when, const QString& body);

// The writer. Each line is one append on a file opened for it and closed again; a line that
// cannot be written (no folder, no permission, full disk) is lost silently and the next one is
// tried afresh. Lines of one RoutingLog must come from one thread at a time (the radio thread).
class RoutingLog {
public:
    // An empty or blank path writes nothing. `clock` stamps the lines and must outlive this.
    explicit RoutingLog(QString path = {}, const Clock& clock = system_clock());

    bool enabled() const { return !path_.isEmpty(); }
    const QString& path() const { return path_; }

    // The parts as text joined by single blanks, as one line.
    template <typename... Parts> void write(const Parts&... parts) noexcept
    {
        if (!enabled())
            return;
        try {
            append(debug_text(parts...));
        } catch (...) {
            // Rendering can only run out of memory; the line is lost, the radio goes on.
        }
    }

    void session_start(int channel, const QString& channel_name) noexcept;
    void subscribe_failed(const QString& failure) noexcept;
    void tx(int channel, const QString& line) noexcept;
    void rx(const LogValue& payload) noexcept;
    void event(const QString& type, const LogValue& payload) noexcept;

private:
    // Writes the bodies `make` renders, each as one line; a failure to render loses them.
    template <typename MakeBodies> void lines(const MakeBodies& make) const noexcept;
    void append(const QString& body) const noexcept;

    QString path_;
    const Clock* clock_;
};

} // namespace meshcore
