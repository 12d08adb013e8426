// Stream framing of companion frames.
#include "frame_codec.h"

#include "failure.h"

using namespace Qt::StringLiterals;

namespace meshcore {

QByteArray encode_stream_frame(QByteArrayView frame, char start)
{
    if (frame.isEmpty() || frame.size() > MAX_FRAME_SIZE)
        throw Failure(u"a radio frame must hold 1 to %1 bytes, not %2"_s.arg(MAX_FRAME_SIZE)
                          .arg(frame.size()));
    QByteArray out;
    out.reserve(frame.size() + 3);
    out.append(start);
    out.append(char(frame.size() & 0xff));
    out.append(char((frame.size() >> 8) & 0xff));
    out.append(frame.data(), frame.size());
    return out;
}

FrameDecode decode_stream_frame(QByteArrayView buffer, char start)
{
    if (buffer.isEmpty())
        return {};
    if (buffer[0] != start) {
        const qsizetype next = buffer.indexOf(start);
        return {FrameStatus::bad, next < 0 ? buffer.size() : next, {}};
    }
    if (buffer.size() < 3)
        return {};
    const qsizetype length = qsizetype(quint8(buffer[1])) | (qsizetype(quint8(buffer[2])) << 8);
    // A start byte with an impossible length is garbage that happened to look like a start:
    // drop only that byte, so a real frame right behind it is still found.
    if (length == 0 || length > MAX_FRAME_SIZE)
        return {FrameStatus::bad, 1, {}};
    if (buffer.size() < 3 + length)
        return {};
    return {FrameStatus::complete, 3 + length, buffer.sliced(3, length).toByteArray()};
}

QByteArray StreamDeframer::next()
{
    for (;;) {
        FrameDecode d = decode_stream_frame(buffer_, start_);
        switch (d.status) {
        case FrameStatus::incomplete:
            return {};
        case FrameStatus::bad:
            skipped_ += d.consumed;
            buffer_.remove(0, d.consumed);
            continue;
        case FrameStatus::complete:
            buffer_.remove(0, d.consumed);
            return d.frame;
        }
    }
}

} // namespace meshcore
