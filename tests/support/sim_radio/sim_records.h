// What the simulated radios saw and did, for tests to inspect from any thread: the app frames
// each radio received, the channel texts it sent, the packets on the air, the state of its link.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace sim_radio {

// One frame an app sent to a radio.
struct AppFrame {
    std::uint8_t code = 0;
    QByteArray bytes;
};

// One channel text a radio accepted from its app (before the radio adds its name).
struct SentText {
    int slot = 0;
    std::uint32_t timestamp = 0;
    QString text;
};

// One packet put on the air: sent by a radio, relayed by a repeater, or injected by a test.
struct AirRecord {
    int sender = 0;
    QString sender_name;
    QByteArray raw;
    QString hex() const { return QString::fromLatin1(raw.toHex()); }
};

// The state of one radio's app side.
struct LinkState {
    quint16 tcp_port = 0;
    QString pty_path; // empty without a pseudo-terminal
    bool app_connected = false;
    int connections = 0; // app links opened so far (TCP accepts and pty openings)
    int queued_messages = 0;
};

class SimRecords {
public:
    void add_app_frame(int radio, const QByteArray& frame);
    void add_sent_text(int radio, SentText text);
    void add_air_packet(AirRecord record);
    // Changes one radio's link state under the lock.
    void update_link(int radio, const std::function<void(LinkState&)>& change);

    QList<AppFrame> app_frames(int radio) const;
    QList<SentText> sent_texts(int radio) const;
    QList<AirRecord> air_packets() const;
    LinkState link(int radio) const;

    // Calls `condition` (without the lock held) after each change until it holds or `timeout_ms`
    // has passed; true when it held. Runs no event loop.
    bool wait_for(const std::function<bool()>& condition, int timeout_ms) const;

private:
    void changed(); // with mutex_ held

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t version_ = 0;
    std::map<int, QList<AppFrame>> app_frames_;
    std::map<int, QList<SentText>> sent_texts_;
    QList<AirRecord> air_;
    std::map<int, LinkState> links_;
};

} // namespace sim_radio
