// The phone list HTTP server: serves the last published page to every GET, whatever the path.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

struct MHD_Daemon;
class RequestDeadlineWatch;

// How long a connection may take, from being accepted, to deliver its whole request line
// and headers, however steadily it trickles bytes: the idle limit restarts with every byte.
inline constexpr std::chrono::milliseconds REQUEST_DEADLINE{10000};

// What keeps one phone, or one misbehaving client, from tying the server up.
struct ServerLimits {
    unsigned idle_timeout_s = 5;        // a connection silent this long is dropped
    unsigned max_connections = 256;     // open connections in total
    unsigned max_per_address = 32;      // open connections from one client address
    std::size_t request_memory = 16384; // bytes for one request's line and headers
    // From being accepted to the end of the request's headers.
    std::chrono::milliseconds request_deadline = REQUEST_DEADLINE;
};

class PhoneListServer {
public:
    // Tests bind 127.0.0.1; the station listens on every IPv4 interface.
    explicit PhoneListServer(QHostAddress bind_address = QHostAddress(QHostAddress::AnyIPv4),
                             ServerLimits limits = {});
    ~PhoneListServer();
    PhoneListServer(const PhoneListServer&) = delete;
    PhoneListServer& operator=(const PhoneListServer&) = delete;

    // Stops any running server, then listens on port (0 picks a free one) with its own
    // threads. Throws Failure carrying the system's message when the port cannot be opened.
    void start(quint16 port);
    // Closes the listening socket and ends the accept loop. Requests still being answered
    // are cut off, not waited for.
    void stop();
    bool running() const { return daemon_ != nullptr; }
    // The port listened on, 0 while stopped.
    quint16 port() const { return port_; }

    // Makes page the body of every later answer; a request sees the old or the new page whole.
    void publish(const QString& page);
    // The body answered now: the last published page, or a placeholder before any publish.
    std::shared_ptr<const std::string> page() const;

private:
    // Receives the library's messages: kept while start() runs, dropped at any other time.
    static void log_message(void* cls, const char* format, va_list args);

    QHostAddress bind_address_;
    ServerLimits limits_;
    // Outlives daemon_: the library reports each connection's opening and closing to it.
    std::unique_ptr<RequestDeadlineWatch> deadlines_;
    MHD_Daemon* daemon_ = nullptr;
    quint16 port_ = 0;

    mutable std::mutex page_mutex_;
    std::shared_ptr<const std::string> page_;

    std::atomic<bool> starting_{false};
    std::mutex start_log_mutex_;
    std::string start_log_;
};

// This machine's IPv4 address for phones on the same network, as text: the first up,
// running, non-loopback interface address (private ranges first), else the host name's
// address, else "127.0.0.1". Nothing is sent anywhere to find it.
QString lan_ip();

// The preferred address among candidates listed in interface order: private IPv4 ranges,
// then other routable IPv4, then link-local; loopback and IPv6 never. Empty when none fits.
QString pick_lan_ipv4(const QList<QHostAddress>& candidates);
