// One simulated companion radio: its channel table, offline message queue, device clock and app
// link, answering the app's commands as firmware v1.17.1 does. Lives on the air thread; tests
// reach it through SimAir.
#pragma once

#include "app_link.h"
#include "radio_frames.h"
#include "sim_records.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <vector>

namespace sim_radio {

// How the radio treats its app.
struct Behaviour {
    enum class Kind {
        normal,
        silent,           // accepts the link and reads, never writes a byte
        garbage,          // answers every frame with random bytes holding no frame
        drop_after_frames // answers `frames` frames of each link, then closes it (0: at once)
    };
    Kind kind = Kind::normal;
    int frames = 0;

    static Behaviour drop_after(int n) { return {Kind::drop_after_frames, n}; }
    friend bool operator==(const Behaviour&, const Behaviour&) = default;
};

struct SimChannel {
    QString name;
    QByteArray secret; // 16 bytes
};

struct SimRadioSpec {
    QString name;
    int max_channels = DEFAULT_MAX_CHANNELS;
    // Slots given here; every other slot is empty, except slot 0, "Public" unless given.
    std::map<int, SimChannel> channels;
    Behaviour behaviour;
    bool pty = false; // also serve the app on a pseudo-terminal
};

// The deterministic public key of a node with this name.
QByteArray public_key_for(const QString& name);

// Rings of recently seen packet hashes: a node handles each packet once.
class SeenHashes {
public:
    static constexpr qsizetype SIZE = 160;
    // True when `hash` was not seen yet; it is then remembered.
    bool add(const QByteArray& hash);

private:
    std::deque<QByteArray> ring_;
};

class SimRadio : public QObject {
public:
    static constexpr qsizetype OFFLINE_QUEUE_SIZE = 256;

    // `transmit` puts a raw packet in the node's send queue; false when the queue is full.
    SimRadio(int id, const SimRadioSpec& spec, SimRecords& records, std::mt19937& random,
             std::function<bool(const QByteArray&)> transmit, QObject* parent);

    const QString& name() const { return name_; }
    const QByteArray& public_key() const { return public_key_; }

    // A packet this radio heard on the air.
    void hear(const QByteArray& raw, double snr, int rssi);
    void drop_link() { link_.close_current(); }
    void set_behaviour(Behaviour behaviour) { behaviour_ = behaviour; }
    // Sends "<name>: <text>" on a slot as SEND_CHANNEL_TXT_MSG would; the ERR code, 0 when queued.
    std::uint8_t send_text(int index, std::uint32_t timestamp, const QByteArray& text);

private:
    struct Slot {
        QByteArray name; // stored bytes, no NUL
        QByteArray secret;
        bool empty() const { return secret.count('\0') == secret.size(); }
    };

    void app_frame(const QByteArray& frame);
    void answer(const AppCommand& command);
    void reply(const QByteArray& frame);
    void push(const QByteArray& frame);
    void send_channel_text(const SendChannelText& command);
    void queue_message(const QByteArray& frame);
    std::uint32_t device_time() const;
    void note_link_state();

    int id_;
    QString name_;
    QByteArray public_key_;
    std::vector<Slot> slots_;
    Behaviour behaviour_;
    SimRecords& records_;
    std::mt19937& random_;
    std::function<bool(const QByteArray&)> transmit_;
    AppLink link_;
    int frames_on_link_ = 0;
    std::uint8_t app_version_ = 0; // kept until reboot, as app_target_ver
    std::deque<QByteArray> queue_; // offline queue of message frames
    SeenHashes seen_;
    std::int64_t clock_base_ = 0; // epoch seconds when clock_ started
    QElapsedTimer clock_;
};

} // namespace sim_radio
