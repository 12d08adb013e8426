// Routing log bodies and the line-at-a-time append.
#include "routing_log.h"

#include "code_points.h"

#include <QStringView>

#include <array>

using namespace Qt::StringLiterals;

namespace meshcore {

namespace {

// The summary shows these payload fields, in this order, when present.
const std::array<QString, 13> KNOWN_FIELDS{
    u"snr"_s,       u"rssi"_s,   u"path"_s,    u"path_len"_s,    u"hops"_s,
    u"hop_count"_s, u"route"_s,  u"channel"_s, u"channel_idx"_s, u"sender"_s,
    u"src"_s,       u"pubkey"_s, u"origin"_s};

// The first `keep` code points and "..." when the text is longer.
QString clipped(const QString& text, int keep)
{
    // Only whether the text runs past `keep` matters, so the count asks up to keep + 1. A text of
    // exactly `keep` code points comes back unchanged. With keep 48, a 49-code-point message
    // becomes its first 48 and "...".
    if (count_code_points(text, keep + 1) <= keep)
        return text;
    return cut_code_points(text, keep) + u"..."_s;
}

// A message as the summary shows it: text clipped, any other value as it is.
QString summary_message(const LogValue* message)
{
    // A payload map with no "message" entry shows msg=None.
    if (!message)
        return quoted(LogValue());
    // Only text is clipped; bytes, numbers and nested lists or maps are quoted whole.
    if (message->kind() == LogValue::Kind::Text)
        return quoted(clipped(message->as_text(), RX_MESSAGE_CLIP));
    return quoted(*message);
}

QString rx_summary_body(const LogValue& map)
{
    QStringList fields;
    // Fields come out in KNOWN_FIELDS order, not the payload's own order, and absent ones are
    // skipped. For example, {"rssi": -90, "route": "FLOOD"} gives "[RX] rssi=-90 route='FLOOD' |
    // msg=None".
    for (const QString& name : KNOWN_FIELDS) {
        if (const LogValue* value = map.find(name))
            fields.append(name + u'=' + quoted(*value));
    }
    const QString shown = fields.isEmpty() ? u"(no known fields)"_s : fields.join(u' ');
    return u"[RX] "_s + shown + u" | msg="_s + summary_message(map.find(u"message"_s));
}

} // namespace

QString session_start_body(int channel, const QString& channel_name)
{
    // The name is trimmed before quoting, so channel 0 named " Public " renders as "channel=0
    // name='Public'".
    return u"=== routing log started  channel=%1 name=%2 ==="_s.arg(channel).arg(
        quoted(channel_name.trimmed()));
}

QString subscribe_failed_body(const QString& failure)
{
    return u"route catch-all subscribe failed: "_s + failure;
}

QString tx_body(int channel, const QString& line)
{
    // The line is clipped before it is quoted, so TX_LINE_CLIP counts the text's code points, not
    // the quotes or escapes added afterwards.
    return u"[TX] channel=%1 | msg=%2"_s.arg(channel).arg(quoted(clipped(line, TX_LINE_CLIP)));
}

QStringList rx_bodies(const LogValue& payload)
{
    // None is rendered as an empty map, which gives "[RX] (no known fields) | msg=None" and
    // "[RX-RAW] {}".
    if (payload.is_none())
        return rx_bodies(LogValue(LogValue::Map{}));
    // A payload that is neither None nor a map, such as bytes or a list, yields a single line and
    // no raw copy.
    if (payload.kind() != LogValue::Kind::Map)
        return {u"[RX] payload="_s + quoted(payload)};
    return {rx_summary_body(payload), u"[RX-RAW] "_s + quoted(payload)};
}

QString event_body(const QString& type, const LogValue& payload)
{
    return u"[EVT "_s + type + u"] "_s + quoted(payload);
}

QString routing_log_line(const QDateTime& when, const QString& body)
{
#ifdef Q_OS_WIN
    static const QString line_end = u"\r\n"_s;
#else
    static const QString line_end = u"\n"_s;
#endif
    // The stamp has whole seconds and no zone, so lines written within one second share the same
    // stamp.
    return when.toString(u"yyyy-MM-dd HH:mm:ss"_s) + u"  "_s + body + line_end;
}

RoutingLog::RoutingLog(QString path, const Clock& clock) : clock_(&clock)
{
    // Only a blank path leaves path_ empty, which enabled() reads as off. Any other path is kept
    // as given, untrimmed.
    if (!path.trimmed().isEmpty())
        path_ = std::move(path);
}

void RoutingLog::session_start(int channel, const QString& channel_name) noexcept
{
    // The body is built inside the lambda so that lines() can check enabled() first, and a
    // disabled log renders no text.
    lines([&] { return QStringList{session_start_body(channel, channel_name)}; });
}

void RoutingLog::subscribe_failed(const QString& failure) noexcept
{
    lines([&] { return QStringList{subscribe_failed_body(failure)}; });
}

void RoutingLog::tx(int channel, const QString& line) noexcept
{
    lines([&] { return QStringList{tx_body(channel, line)}; });
}

void RoutingLog::rx(const LogValue& payload) noexcept
{
    // One payload may give two lines, and each reads the clock separately in append(), so their
    // stamps can differ by a second.
    lines([&] { return rx_bodies(payload); });
}

void RoutingLog::event(const QString& type, const LogValue& payload) noexcept
{
    lines([&] { return QStringList{event_body(type, payload)}; });
}

template <typename MakeBodies> void RoutingLog::lines(const MakeBodies& make) const noexcept
{
    // Tested before make() runs, so rendering is skipped entirely when the log is off.
    if (!enabled())
        return;
    try {
        // Each line takes its own stamp when it is written.
        for (const QString& body : make())
            append(body);
    } catch (...) {
        // Rendering can only run out of memory; those lines are lost, the radio goes on.
    }
}

void RoutingLog::append(const QString& body) const noexcept
{
    try {
        // The clock is read per line. Any exception from stamping, encoding or writing is
        // swallowed here, so only this line is lost.
        append_whole_line(path_, routing_log_line(clock_->now(), body).toUtf8());
    } catch (...) {
    }
}

} // namespace meshcore
