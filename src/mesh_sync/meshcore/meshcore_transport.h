// MeshCoreTransport: sync lines as channel messages through a MeshCore companion radio on a
// USB serial port, over TCP or over Bluetooth LE. A radio thread with its own event loop runs
// the connection sequence, every radio operation, the paced transmit worker and the receive
// handler.
#pragma once

#include "transport.h"

#include <QList>
#include <QPair>
#include <QString>

#include <memory>

struct MeshCoreOptions {
    int channel = 0; // slot on the radio
    QString port;    // serial port name
    QString address; // Bluetooth LE device address
    int baudrate = 115200;
    double connect_timeout = 20; // seconds start() waits for the connection sequence
    QString channel_name;        // looked up on the radio by exact name; trimmed
    QString tcp_host;            // trimmed; when set, TCP is used
    QString tcp_port;            // empty, zero or not a number gives 5000
    QString route_log_path;      // empty or blank: no routing log
};

// How the connection sequence starts, from VL_RECONNECT (re-prime only when exactly "1") and
// VL_RECONNECT_DELAY (seconds to settle before reconnecting; 3.0 when absent or not a number).
struct ConnectMode {
    bool reprime = false;
    double settle_s = 3.0;
};
ConnectMode connect_mode(const QByteArray& reconnect, const QByteArray& reconnect_delay);

// The TCP port a `tcp_port` text gives.
int tcp_port_number(const QString& text);

// `--radio` / `--bridge` port argument: a serial port name, or "tcp:HOST[:PORT]" for a radio on
// Wi-Fi (a serial port name never starts with "tcp:").
MeshCoreOptions radio_options_for_port(const QString& port_text, int slot);

class MeshCoreTransport final : public Transport {
public:
    explicit MeshCoreTransport(MeshCoreOptions options);
    ~MeshCoreTransport() override;
    MeshCoreTransport(const MeshCoreTransport&) = delete;
    MeshCoreTransport& operator=(const MeshCoreTransport&) = delete;

    // Runs the connection sequence on the radio thread and waits for it at most
    // connect_timeout seconds. Throws Failure with the sequence's failure, or "radio did not
    // connect within %ds"; either way the sequence is cancelled and the port released.
    void start() override;
    // Queues the line for the transmit worker; never blocks, never throws. Dropped silently
    // before a connection or after a failed start.
    void send(const QString& line) override;
    // Disconnects and ends the radio thread; cancels a connection sequence still running.
    void stop() override;
    QList<QPair<int, QString>> channels() const override;
    qsizetype line_budget() const override;

    // The slot in use (after the lookup by name).
    int channel() const;
    const MeshCoreOptions& options() const { return options_; }

    // What the owner's thread and the radio thread share; defined with the radio thread.
    struct Radio;

private:
    MeshCoreOptions options_;
    std::shared_ptr<Radio> radio_;
};
