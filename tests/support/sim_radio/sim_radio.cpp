// A simulated companion radio answering its app and hearing the air.
#include "sim_radio.h"

#include "air_packet.h"
#include "channel_crypto.h"
#include "failure.h"
#include "rx_log.h"

#include <QCryptographicHash>
#include <QDateTime>

#include <algorithm>
#include <variant>

using namespace Qt::StringLiterals;

namespace sim_radio {
namespace {

// Lets std::visit take one lambda per command type: the struct inherits every lambda and merges
// their call operators into one overload set.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
// Deduction guide, so Overloaded{...} can be built from lambdas whose types cannot be named.
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

// SHA-256 of a fixed prefix plus the UTF-8 name, so a given name yields the same 32-byte key in
// every run and process; two nodes with one name share a key.
QByteArray public_key_for(const QString& name)
{
    return QCryptographicHash::hash("vantorel simulated node " + name.toUtf8(),
                                    QCryptographicHash::Sha256);
}

// Linear search over at most SIZE hashes; a hash already present returns false without being
// moved, so entries still leave in the order they first arrived.
bool SeenHashes::add(const QByteArray& hash)
{
    if (std::find(ring_.begin(), ring_.end(), hash) != ring_.end())
        return false;
    ring_.push_back(hash);
    // Trimmed after the push, so the ring holds at most SIZE hashes and a packet whose hash has
    // been pushed out is handled again if it comes back.
    if (qsizetype(ring_.size()) > SIZE)
        ring_.pop_front();
    return true;
}

SimRadio::SimRadio(int id, const SimRadioSpec& spec, SimRecords& records, std::mt19937& random,
                   std::function<bool(const QByteArray&)> transmit, QObject* parent)
    : QObject(parent), id_(id), name_(spec.name), public_key_(public_key_for(spec.name)),
      behaviour_(spec.behaviour), records_(records), random_(random),
      transmit_(std::move(transmit)), link_(spec.pty, this)
{
    // Checked before resize, so a bad count throws before any slot is built.
    if (spec.max_channels < 1 || spec.max_channels > 255)
        throw Failure(
            u"a simulated radio holds 1 to 255 channels, not %1"_s.arg(spec.max_channels));
    // Each slot starts with no name and an all-zero secret, which Slot::empty() reads as empty.
    slots_.resize(size_t(spec.max_channels), Slot{{}, QByteArray(meshcore::SECRET_SIZE, '\0')});
    // Set before the spec's channels are applied, so a spec entry for index 0 replaces "Public".
    slots_[0] = {"Public", meshcore::public_channel_secret()};
    for (const auto& [index, channel] : spec.channels) {
        if (index < 0 || index >= spec.max_channels)
            throw Failure(u"channel slot %1 is not on a radio with %2 channels"_s.arg(index).arg(
                spec.max_channels));
        if (channel.secret.size() != meshcore::SECRET_SIZE)
            throw Failure(u"the secret of channel slot %1 is not 16 bytes"_s.arg(index));
        // The name is cut to MAX_NAME_BYTES on whole characters; the secret's length was checked
        // just above.
        slots_[size_t(index)] = {cut_utf8(channel.name.toUtf8(), MAX_NAME_BYTES), channel.secret};
    }
    // The device time is clock_base_ plus the whole seconds elapsed, so the radio's clock starts
    // at the host's current epoch time.
    clock_base_ = QDateTime::currentSecsSinceEpoch();
    clock_.start();

    link_.on_frame = [this](const QByteArray& frame) { app_frame(frame); };
    // Each new link starts its frame count at zero; drop_after_frames with 0 frames accepts the
    // connection, counts it, then closes it before any frame is answered.
    link_.on_connected = [this] {
        frames_on_link_ = 0;
        records_.update_link(id_, [](LinkState& s) { ++s.connections; });
        if (behaviour_.kind == Behaviour::Kind::drop_after_frames && behaviour_.frames <= 0)
            link_.close_current();
    };
    link_.on_state = [this] { note_link_state(); };
    note_link_state();
}

void SimRadio::note_link_state()
{
    records_.update_link(id_, [this](LinkState& s) {
        s.tcp_port = link_.tcp_port();
        s.pty_path = link_.pty_path();
        s.app_connected = link_.connected();
        s.queued_messages = int(queue_.size());
    });
}

void SimRadio::app_frame(const QByteArray& frame)
{
    // Recorded under every behaviour, silent and garbage included, so tests can see what the app
    // sent.
    records_.add_app_frame(id_, frame);
    ++frames_on_link_;
    switch (behaviour_.kind) {
    case Behaviour::Kind::silent:
        return;
    case Behaviour::Kind::garbage: {
        // 1 to 48 bytes drawn from the generator shared with the air, so runs with the same seed
        // produce the same noise.
        QByteArray noise(std::uniform_int_distribution<int>(1, 48)(random_), '\0');
        for (char& c : noise) {
            // Any byte but the start of a radio frame, so no frame can be found in it.
            c = char(std::uniform_int_distribution<int>(0, 254)(random_));
            if (c == meshcore::FROM_RADIO)
                c = char(0xff);
        }
        link_.write_raw(noise);
        return;
    }
    case Behaviour::Kind::normal:
    case Behaviour::Kind::drop_after_frames:
        // Answered before the count check: with drop_after(2), the second frame's reply is written
        // and then the link closes.
        answer(parse_app_command(frame));
        if (behaviour_.kind == Behaviour::Kind::drop_after_frames &&
            frames_on_link_ >= behaviour_.frames)
            link_.close_current();
        return;
    }
}

void SimRadio::answer(const AppCommand& command)
{
    std::visit(Overloaded{
                   [this](const DeviceQuery& c) {
                       // Kept for later: hear() picks the message frame format by checking whether
                       // this value is at least 3.
                       app_version_ = c.app_version;
                       reply(device_info_frame(int(slots_.size())));
                   },
                   [this](const AppStart&) {
                       reply(self_info_frame({public_key_, name_}));
                   },
                   [this](const GetChannel& c) {
                       // An index past the table answers ERR NOT_FOUND instead of channel info.
                       if (c.index >= int(slots_.size()))
                           return reply(err_frame(err::NOT_FOUND));
                       const Slot& s = slots_[size_t(c.index)];
                       reply(channel_info_frame(c.index, s.name, s.secret));
                   },
                   [this](const SetChannel& c) {
                       if (c.index >= int(slots_.size()))
                           return reply(err_frame(err::NOT_FOUND));
                       // Stored as given; an all-zero secret leaves the slot empty, so it can no
                       // longer send or receive.
                       slots_[size_t(c.index)] = {c.name, c.secret};
                       reply(ok_frame());
                   },
                   [this](const SendChannelText& c) { send_channel_text(c); },
                   [this](const SyncNextMessage&) {
                       if (queue_.empty())
                           return reply(no_more_messages_frame());
                       // Copied before pop_front; note_link_state then publishes the shorter queue
                       // to the records.
                       const QByteArray frame = queue_.front();
                       queue_.pop_front();
                       note_link_state();
                       reply(frame);
                   },
                   [this](const GetDeviceTime&) { reply(curr_time_frame(device_time())); },
                   [this](const SetDeviceTime& c) {
                       // The clock never goes backwards.
                       if (c.epoch_seconds < device_time())
                           return reply(err_frame(err::ILLEGAL_ARG));
                       // A time equal to the current one is accepted; restarting the timer makes
                       // elapsed time count from the new base.
                       clock_base_ = c.epoch_seconds;
                       clock_.restart();
                       reply(ok_frame());
                   },
                   [this](const SetAdvertName& c) {
                       // Only the name changes; the public key stays the one derived from the
                       // spec's name.
                       name_ = QString::fromUtf8(c.name);
                       reply(ok_frame());
                   },
                   [this](const Unsupported&) { reply(err_frame(err::UNSUPPORTED_CMD)); },
               },
               command);
}

void SimRadio::send_channel_text(const SendChannelText& c)
{
    // Only text type 0 is sent; any other type answers UNSUPPORTED_CMD and nothing reaches the
    // air.
    if (c.text_type != 0)
        return reply(err_frame(err::UNSUPPORTED_CMD));
    const std::uint8_t error = send_text(c.index, c.timestamp, c.text);
    reply(error ? err_frame(error) : ok_frame());
}

// The same path serves the app's command and SimAir::send_text; the return value is an ERR code, 0
// on success.
std::uint8_t SimRadio::send_text(int index, std::uint32_t timestamp, const QByteArray& text)
{
    // An empty slot has no key to send with; the simulator treats it like a missing slot.
    if (index < 0 || index >= int(slots_.size()) || slots_[size_t(index)].empty())
        return err::NOT_FOUND;
    // The firmware cuts at a byte, which may split a character; the packet builder takes text,
    // so the cut here keeps whole characters.
    const QByteArray plain = cut_utf8(name_.toUtf8() + ": " + text, MAX_GROUP_TEXT);
    meshcore::AirPacket packet;
    // The packet carries the caller's timestamp and flags 0, the flag value hear() accepts as
    // plain text.
    packet.payload = meshcore::encrypt_group_text(slots_[size_t(index)].secret,
                                                  {timestamp, 0, QString::fromUtf8(plain)});
    // Its own packet is seen already, so its echoes never come back as messages.
    seen_.add(meshcore::packet_hash(packet.payload_type, packet.payload));
    // When transmit_ refuses the packet, nothing is recorded as sent and the caller gets this
    // code; the hash has already been added to seen_.
    if (!transmit_(meshcore::build_air_packet(packet)))
        return err::NOT_FOUND;
    // The app's text is recorded without the name prefix and before any cut.
    records_.add_sent_text(id_, {index, timestamp, QString::fromUtf8(text)});
    return 0;
}

void SimRadio::hear(const QByteArray& raw, double snr, int rssi)
{
    // Logged before any parsing or de-duplication, when it fits a frame.
    if (raw.size() <= meshcore::MAX_LOGGED_PACKET)
        push(meshcore::rx_log_frame(snr, rssi, raw));
    // Unparseable packets and versions other than 0 are dropped after logging, so they do not
    // enter the seen ring.
    const auto packet = meshcore::parse_air_packet(raw);
    if (!packet || packet->version != 0)
        return;
    // De-duplicated before the type check, so every type of packet fills the ring and is handled
    // at most once while its hash stays there.
    if (!seen_.add(meshcore::packet_hash(packet->payload_type, packet->payload)))
        return;
    if (packet->payload_type != meshcore::payload_type::GRP_TXT)
        return;
    // A direct route reports 0xff as the path length; a flood reports the packet's own path-length
    // byte.
    const bool direct = packet->route == meshcore::RouteType::direct ||
                        packet->route == meshcore::RouteType::transport_direct;
    // Slots are tried in order and the first one whose secret decrypts takes the message, so a
    // secret shared by two slots only ever delivers to the lower slot.
    for (size_t i = 0; i < slots_.size(); ++i) {
        if (slots_[i].empty())
            continue;
        const auto text = meshcore::decrypt_group_text(slots_[i].secret, packet->payload);
        if (!text)
            continue;
        if ((text->flags >> 2) != 0)
            return; // not plain text
        ChannelMessage message;
        message.slot = int(i);
        message.path_len = direct ? std::uint8_t(0xff) : packet->path_len_byte();
        message.timestamp = text->timestamp;
        message.text = text->text.toUtf8();
        message.snr = snr;
        // The message is queued first and the waiting notice pushed after it, so a SyncNextMessage
        // sent in answer to the notice finds the frame.
        queue_message(channel_message_frame(message, app_version_ >= 3));
        push(msg_waiting_frame());
        return;
    }
}

void SimRadio::queue_message(const QByteArray& frame)
{
    // Every queued frame is a channel message, so the oldest one makes room.
    if (qsizetype(queue_.size()) >= OFFLINE_QUEUE_SIZE)
        queue_.pop_front();
    queue_.push_back(frame);
    note_link_state();
}

void SimRadio::reply(const QByteArray& frame)
{
    // Silent and garbage radios never write a real frame, so replies and pushes vanish for them.
    if (behaviour_.kind == Behaviour::Kind::normal ||
        behaviour_.kind == Behaviour::Kind::drop_after_frames)
        link_.write_frame(frame);
}

void SimRadio::push(const QByteArray& frame)
{
    // Unsolicited frames pass through the same behaviour gate as replies.
    reply(frame);
}

std::uint32_t SimRadio::device_time() const
{
    // Whole seconds only: a base of 1000 with 2500 ms elapsed gives 1002.
    return std::uint32_t(clock_base_ + clock_.elapsed() / 1000);
}

} // namespace sim_radio
