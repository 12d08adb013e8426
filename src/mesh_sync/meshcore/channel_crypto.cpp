// Channel cryptography on OpenSSL's EVP interfaces.
#include "channel_crypto.h"

#include "failure.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace meshcore {
namespace {

// This is the AES block size; ciphertext lengths are always whole multiples of it.
constexpr qsizetype BLOCK = 16;
// Only the first 2 bytes of the HMAC-SHA256 digest are sent and compared.
constexpr qsizetype MAC_SIZE = 2;

QByteArray sha256(QByteArrayView data)
{
    QByteArray out(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), size_t(data.size()),
           reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray mac_of(QByteArrayView secret, QByteArrayView ciphertext)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    // The HMAC key is the 16-byte channel secret itself, and it covers only the ciphertext. The
    // channel-hash byte in front is not authenticated.
    if (!HMAC(EVP_sha256(), secret.data(), int(secret.size()),
              reinterpret_cast<const unsigned char*>(ciphertext.data()), size_t(ciphertext.size()),
              digest, &len))
        throw Failure(u"HMAC-SHA256 failed"_s);
    return QByteArray(reinterpret_cast<const char*>(digest), MAC_SIZE);
}

// AES-128-ECB over whole blocks, no padding of OpenSSL's own (the caller zero-pads).
QByteArray aes_ecb(QByteArrayView key, QByteArrayView data, bool encrypt)
{
    using Ctx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;
    Ctx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    // AES-128 reads 16 key bytes; callers check the secret's size before calling here.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                                  reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                                  encrypt ? 1 : 0) != 1)
        throw Failure(u"AES-128 could not be set up"_s);
    // With padding off, input that is not a whole number of blocks makes EVP_CipherFinal_ex fail,
    // which throws Failure.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    // One spare block is allocated because EVP may write up to input size plus a block; the result
    // is cut back afterwards.
    QByteArray out(data.size() + BLOCK, Qt::Uninitialized);
    int n = 0;
    int tail = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n,
                         reinterpret_cast<const unsigned char*>(data.data()),
                         int(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n, &tail) != 1)
        throw Failure(u"AES-128 failed"_s);
    // With padding off, n plus tail equals the input size.
    out.truncate(n + tail);
    return out;
}

void check_secret(QByteArrayView secret)
{
    if (secret.size() != SECRET_SIZE)
        throw Failure(u"a channel secret has 16 bytes, not %1"_s.arg(secret.size()));
}

} // namespace

QByteArray public_channel_secret()
{
    return QByteArray::fromHex("8b3387e9c5cdea6ac9e5edbaa115cd72");
}

QByteArray hashtag_secret(const QString& name_with_hash)
{
    // The name is hashed with its leading '#'. For example, "#test" gives the first 16 bytes of
    // SHA-256 of its UTF-8 bytes.
    return sha256(name_with_hash.toUtf8()).left(SECRET_SIZE);
}

std::uint8_t channel_hash(QByteArrayView secret)
{
    // The hash is a single byte, so different secrets can share it; the MAC check in
    // decrypt_group_text tells them apart.
    return std::uint8_t(sha256(secret).at(0));
}

QByteArray encrypt_group_text(QByteArrayView secret, const GroupText& text)
{
    check_secret(secret);
    QByteArray plain;
    const std::uint32_t ts = text.timestamp;
    // The timestamp is stored little-endian.
    for (int i = 0; i < 4; ++i)
        plain.append(char((ts >> (8 * i)) & 0xff));
    plain.append(char(text.flags));
    plain.append(text.text.toUtf8());
    // Example: 4 timestamp bytes, 1 flag byte and the 6-byte text "Al: hi" make 11 bytes, so 5
    // zero bytes are added to reach 16. An exact multiple of 16 gets no padding.
    if (plain.size() % BLOCK != 0)
        plain.append(QByteArray(BLOCK - plain.size() % BLOCK, '\0'));
    const QByteArray cipher = aes_ecb(secret, plain, true);
    QByteArray payload;
    // The payload is laid out as the channel-hash byte, then the 2-byte MAC, then the ciphertext.
    payload.append(char(channel_hash(secret)));
    payload.append(mac_of(secret, cipher));
    payload.append(cipher);
    return payload;
}

std::optional<GroupText> decrypt_group_text(QByteArrayView secret, QByteArrayView payload)
{
    // The payload must hold the hash byte, the MAC and at least one full ciphertext block (19
    // bytes).
    if (secret.size() != SECRET_SIZE || payload.size() < 1 + MAC_SIZE + BLOCK)
        return std::nullopt;
    const QByteArrayView cipher = payload.sliced(1 + MAC_SIZE);
    if (cipher.size() % BLOCK != 0 || std::uint8_t(payload[0]) != channel_hash(secret))
        return std::nullopt;
    // The MAC is checked before decrypting, so a payload under another secret with the same
    // channel hash yields nothing instead of garbage text.
    if (mac_of(secret, cipher) != payload.sliced(1, MAC_SIZE))
        return std::nullopt;
    const QByteArray plain = aes_ecb(secret, cipher, false);
    GroupText out;
    for (int i = 0; i < 4; ++i)
        out.timestamp |= std::uint32_t(quint8(plain[i])) << (8 * i);
    out.flags = std::uint8_t(plain[4]);
    QByteArrayView body = QByteArrayView(plain).sliced(5);
    // Cutting at the first NUL strips the zero padding; a text that itself contains a NUL is
    // shortened there.
    const qsizetype nul = body.indexOf('\0');
    if (nul >= 0)
        body = body.first(nul);
    out.text = QString::fromUtf8(body);
    return out;
}

QByteArray packet_hash(std::uint8_t payload_type, QByteArrayView payload)
{
    QByteArray data;
    data.reserve(payload.size() + 1);
    data.append(char(payload_type));
    data.append(payload.data(), payload.size());
    // Example: a GRP_TXT payload is hashed as byte 5 followed by the payload bytes, and the first
    // 8 bytes of the digest are kept.
    return sha256(data).left(8);
}

} // namespace meshcore
