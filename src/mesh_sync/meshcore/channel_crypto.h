// Group-channel cryptography of MeshCore: channel hash, AES-128-ECB with zero padding, a
// 2-byte HMAC-SHA256 tag over the ciphertext, and the 8-byte packet hash the mesh
// de-duplicates by. OpenSSL's libcrypto does the primitives.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>
#include <optional>

namespace meshcore {

inline constexpr qsizetype SECRET_SIZE = 16;

// The Public channel's well-known secret (channel hash 0x11).
QByteArray public_channel_secret();
// A hashtag channel's secret: the first 16 bytes of SHA-256 of its name with the "#".
QByteArray hashtag_secret(const QString& name_with_hash);
// First byte of SHA-256 of the 16-byte secret.
std::uint8_t channel_hash(QByteArrayView secret);

// A group text as the sender put it in the packet.
struct GroupText {
    std::uint32_t timestamp = 0;
    std::uint8_t flags = 0; // upper 6 bits text type (0 = plain), lower 2 bits attempt
    QString text;           // "<sender name>: <text>" up to the first NUL
};

// The GRP_TXT payload: channel hash, MAC (2), ciphertext of timestamp, flags and UTF-8 text,
// zero padded to whole 16-byte blocks.
QByteArray encrypt_group_text(QByteArrayView secret, const GroupText& text);
// The text of a GRP_TXT payload when its channel hash and MAC match this secret.
std::optional<GroupText> decrypt_group_text(QByteArrayView secret, QByteArrayView payload);

// SHA-256 over the payload-type byte and the payload, first 8 bytes (TRACE packets are not
// handled: nothing here sends or reads them).
QByteArray packet_hash(std::uint8_t payload_type, QByteArrayView payload);

} // namespace meshcore
