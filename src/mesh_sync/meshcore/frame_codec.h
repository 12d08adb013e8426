// Companion frames on a byte stream (USB serial, TCP): a start byte, a 16-bit little-endian
// length, then the frame. Bluetooth LE carries one frame per write or notification, unframed.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace meshcore {

// The radio never sends a longer frame (176 since firmware 1.16).
inline constexpr qsizetype MAX_FRAME_SIZE = 176;
inline constexpr char TO_RADIO = '<';
inline constexpr char FROM_RADIO = '>';

enum class FrameStatus {
    complete,   // `frame` holds one frame; drop `consumed` bytes from the buffer
    incomplete, // wait for more bytes; nothing consumed
    bad,        // garbage or an impossible length: drop `consumed` bytes and try again
};

struct FrameDecode {
    FrameStatus status = FrameStatus::incomplete;
    qsizetype consumed = 0;
    QByteArray frame;
};

// Header and frame as the stream carries them. Throws Failure for an empty or too long frame.
QByteArray encode_stream_frame(QByteArrayView frame, char start = TO_RADIO);

// Looks at the start of `buffer` for one frame that begins with `start`. Bytes before a start
// byte, and a start byte whose length is 0 or above MAX_FRAME_SIZE, come back as bad so the
// reader resyncs on the next start byte.
FrameDecode decode_stream_frame(QByteArrayView buffer, char start = FROM_RADIO);

// Collects stream bytes and hands out the frames in them, skipping garbage.
class StreamDeframer {
public:
    explicit StreamDeframer(char start = FROM_RADIO) : start_(start) {}
    void feed(QByteArrayView bytes) { buffer_.append(bytes.data(), bytes.size()); }
    // The next complete frame, or an empty array when more bytes are needed.
    QByteArray next();
    // Bytes thrown away as garbage so far.
    qsizetype skipped() const { return skipped_; }

private:
    char start_;
    QByteArray buffer_;
    qsizetype skipped_ = 0;
};

} // namespace meshcore
