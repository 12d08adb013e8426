// CompanionClient: talks to one companion radio over a RadioLink on the radio thread.
// Commands go out one at a time and their replies are matched by code while pushes
// interleave; every reply is awaited at most the reply timeout. Events (replies nobody waits
// for, pushes, received messages) go to subscribers by type name. The radio's message queue is
// drained whenever it says messages are waiting.
#pragma once

#include "companion_frames.h"
#include "radio_link.h"
#include "rx_log.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace meshcore {

struct CommandResult {
    QString failure; // empty on success
    RadioEvent reply;
    bool ok() const { return failure.isEmpty(); }
};

class CompanionClient final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(const CommandResult&)>;
    using EventHandler = std::function<void(const RadioEvent&)>;
    using FrameHook = std::function<void(const QByteArray&)>;

    explicit CompanionClient(std::unique_ptr<RadioLink> link, QObject* parent = nullptr);
    ~CompanionClient() override;

    // Opens the link, then DEVICE_QUERY and APP_START; `done` gets an empty text when the
    // radio answered both, else why not.
    void open(std::function<void(const QString& failure)> done);
    // Closes the link now; pending commands fail. No automatic reconnection ever.
    void disconnect();
    bool is_open() const { return open_; }

    double reply_timeout() const { return reply_timeout_s_; }
    void set_reply_timeout(double seconds) { reply_timeout_s_ = seconds; }

    // Sends `frame` once the commands before it are answered; `done` gets the first frame
    // whose code is one of `reply_codes` (ERR always ends a command, as a failure).
    void command(const QByteArray& frame, std::vector<std::uint8_t> reply_codes, Done done);
    // CHANNEL_INFO for a slot; ERR past the radio's last slot comes back as a failure.
    void get_channel(int index, Done done);
    // Plain text on a slot, stamped with the current time; done on the radio's OK.
    void send_channel_text(int index, const QString& text, Done done);

    // Receive-log events carry the decrypted text of channel packets the radio holds a key for.
    void set_rx_decrypt(bool on) { decrypt_ = on; }
    // Handlers for one event type, or for every type when `type` is empty.
    void subscribe(const QString& type, EventHandler handler);
    // Sees every frame from the radio before it is handled (debug only).
    void set_raw_frame_hook(FrameHook hook) { raw_hook_ = std::move(hook); }

    // From SELF_INFO: the name the radio puts in front of every channel text it sends.
    QString node_name() const { return node_name_; }
    // Channel slots and secrets seen in CHANNEL_INFO replies, in slot order.
    std::vector<ChannelKey> channel_keys() const;

Q_SIGNALS:
    // The link went away after it had opened.
    void lost(const QString& reason);

private:
    struct Pending {
        QByteArray frame;
        std::vector<std::uint8_t> codes;
        Done done;
    };
    void on_frame(const QByteArray& frame);
    void dispatch(const RadioEvent& event);
    void send_next();
    void finish(CommandResult result);
    void drain_messages();
    void fail_all(const QString& why);

    std::unique_ptr<RadioLink> link_;
    std::deque<Pending> queue_;
    bool in_flight_ = false;
    QTimer reply_timer_;
    double reply_timeout_s_ = 5.0;
    bool open_ = false;
    bool decrypt_ = false;
    bool draining_ = false;
    QString node_name_;
    std::map<int, QByteArray> secrets_;
    std::vector<std::pair<QString, EventHandler>> handlers_;
    FrameHook raw_hook_;
};

} // namespace meshcore
