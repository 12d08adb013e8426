// Bus bytes to whole lines: unfinished lines held once and bounded, torn remains told apart.
#include "bus_line_reader.h"

#include "chat_line.h"
#include "code_points.h"
#include "debug_log.h"
#include "event_line.h"
#include "heartbeat.h"

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace {

bool is_line_end(char c)
{
    return c == '\n' || c == '\r';
}

// Whether bytes begin the way every wire line begins.
bool starts_with_protocol_tag(QByteArrayView bytes)
{
    static const std::array<QByteArray, 3> tags{
        (PROTO + DELIM).toUtf8(), (HB_PROTO + DELIM).toUtf8(), (CHAT_PROTO + DELIM).toUtf8()};
    for (const QByteArray& tag : tags) {
        if (bytes.startsWith(tag))
            return true;
    }
    return false;
}

} // namespace

BusLineReader::Output BusLineReader::feed(QByteArrayView bytes)
{
    Output out;
    if (bytes.isEmpty())
        return out;
    if (unfinished() && idle_polls_ > 0 && starts_with_protocol_tag(bytes)) {
        if (!skipping_) {
            out.notes.append(u"[BUS] dropped an unfinished line: "_s +
                             clip_for_log(QString::fromUtf8(pending_)));
        }
        reset();
    }
    idle_polls_ = 0;

    qsizetype begin = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (!is_line_end(bytes[i]))
            continue;
        if (skipping_)
            skipping_ = false; // the over-long line ends here, and was reported when it began
        else
            end_line(bytes.sliced(begin, i - begin), out);
        begin = i + 1;
    }
    if (skipping_)
        return out;
    const QByteArrayView rest = bytes.sliced(begin);
    if (pending_.size() + rest.size() > MAX_LINE) {
        skip(rest, out);
        skipping_ = true;
    } else {
        pending_.append(rest);
    }
    return out;
}

void BusLineReader::idle()
{
    if (unfinished())
        ++idle_polls_;
}

void BusLineReader::reset()
{
    pending_.clear();
    skipping_ = false;
    idle_polls_ = 0;
}

void BusLineReader::end_line(QByteArrayView rest, Output& out)
{
    if (pending_.size() + rest.size() > MAX_LINE) {
        skip(rest, out);
        return;
    }
    // Line ends never occur inside a UTF-8 sequence, so each line decodes on its own.
    pending_.append(rest);
    const QString line = QString::fromUtf8(pending_);
    pending_.clear();
    const QString trimmed = line.trimmed();
    if (!trimmed.isEmpty())
        out.lines.append(trimmed);
}

void BusLineReader::skip(QByteArrayView rest, Output& out)
{
    // Enough bytes for the first LOG_CLIP code points, which take at most four bytes each.
    constexpr qsizetype SHOWN = 4 * LOG_CLIP;
    QByteArray start = pending_.first(std::min(pending_.size(), SHOWN));
    start.append(rest.first(std::min(rest.size(), SHOWN - start.size())));
    pending_.clear();
    out.notes.append(u"[BUS] skipped a line longer than %1 bytes: %2..."_s.arg(MAX_LINE).arg(
        cut_code_points(QString::fromUtf8(start), LOG_CLIP)));
}
