// The phone list HTTP server on libmicrohttpd (a thread per connection), and the local address.
#include "web_server.h"

#include "failure.h"

#include <QHostInfo>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QtEndian>

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>
#include <unordered_map>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <microhttpd.h>

// Closes connections that have not delivered a whole request by their deadline. The
// library's own timeout restarts with every byte received, so clients trickling header
// bytes could otherwise hold every connection slot for as long as they like.
class RequestDeadlineWatch {
public:
    explicit RequestDeadlineWatch(std::chrono::milliseconds limit)
        : limit_(limit), thread_([this] { run(); })
    {
    }
    ~RequestDeadlineWatch()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_one();
        thread_.join();
    }
    RequestDeadlineWatch(const RequestDeadlineWatch&) = delete;
    RequestDeadlineWatch& operator=(const RequestDeadlineWatch&) = delete;

    void opened(MHD_Connection* connection, MHD_socket socket)
    {
        bool was_empty = false;
        {
            std::lock_guard lock(mutex_);
            was_empty = pending_.empty();
            pending_[connection] = {socket, Clock::now() + limit_};
        }
        // Otherwise the thread already waits for an earlier deadline: all have the same length.
        if (was_empty)
            wake_.notify_one();
    }

    // The whole request is in: the connection is no longer timed.
    void received(MHD_Connection* connection)
    {
        std::lock_guard lock(mutex_);
        pending_.erase(connection);
    }

    // The library reports a close before it closes the socket, and waits here while a cut is
    // under way, so a socket is never shut down after its descriptor was reused.
    void closed(MHD_Connection* connection) { received(connection); }

private:
    using Clock = std::chrono::steady_clock;
    struct Pending {
        MHD_socket socket;
        Clock::time_point deadline;
    };

    void run()
    {
        std::unique_lock lock(mutex_);
        while (!stopping_) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (auto it = pending_.begin(); it != pending_.end();) {
                if (it->second.deadline <= now) {
                    cut(it->second.socket);
                    it = pending_.erase(it);
                } else {
                    next = std::min(next, it->second.deadline);
                    ++it;
                }
            }
            if (next == Clock::time_point::max())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, next);
        }
    }

    // The connection's own thread then reads end of stream and closes it the usual way.
    static void cut(MHD_socket socket)
    {
#ifdef _WIN32
        ::shutdown(socket, SD_BOTH);
#else
        ::shutdown(socket, SHUT_RDWR);
#endif
    }

    const std::chrono::milliseconds limit_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::unordered_map<MHD_Connection*, Pending> pending_;
    bool stopping_ = false;
    std::thread thread_; // last: it runs on the members above
};

namespace {

const char STARTING_PAGE[] = "<html><body>Starting...</body></html>";
const char NOT_IMPLEMENTED_PAGE[] =
    "<html><head><title>Not Implemented</title></head><body>Not Implemented</body></html>";

void release_page(void* cls)
{
    delete static_cast<std::shared_ptr<const std::string>*>(cls);
}

// One request per connection, never stored by the phone's browser.
bool add_common_headers(MHD_Response* response)
{
    return MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                   "text/html; charset=utf-8") == MHD_YES &&
           MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store") ==
               MHD_YES &&
           MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close") == MHD_YES;
}

MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response)
{
    if (response == nullptr)
        return MHD_NO;
    const MHD_Result result =
        add_common_headers(response) ? MHD_queue_response(connection, status, response) : MHD_NO;
    MHD_destroy_response(response);
    return result;
}

void on_connection(void* cls, MHD_Connection* connection, void** socket_context,
                   MHD_ConnectionNotificationCode code)
{
    auto* deadlines = static_cast<RequestDeadlineWatch*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        deadlines->closed(connection);
        return;
    }
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    if (info == nullptr)
        return;
    deadlines->opened(connection, info->connect_fd);
    // The request handler finds the watch through the connection.
    *socket_context = deadlines;
}

// Answers at once from the headers alone: a request body is never read.
MHD_Result answer(void* cls, MHD_Connection* connection, const char* /*url*/, const char* method,
                  const char* /*version*/, const char* /*upload_data*/,
                  size_t* /*upload_data_size*/, void** /*con_cls*/)
{
    const MHD_ConnectionInfo* context =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (context != nullptr && context->socket_context != nullptr)
        static_cast<RequestDeadlineWatch*>(context->socket_context)->received(connection);

    const bool get = std::strcmp(method, MHD_HTTP_METHOD_GET) == 0;
    if (!get && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
        return queue(connection, MHD_HTTP_NOT_IMPLEMENTED,
                     MHD_create_response_from_buffer(sizeof NOT_IMPLEMENTED_PAGE - 1,
                                                     const_cast<char*>(NOT_IMPLEMENTED_PAGE),
                                                     MHD_RESPMEM_PERSISTENT));
    }
    // The response keeps its own reference, so a publish during sending frees nothing in use.
    auto* held =
        new std::shared_ptr<const std::string>(static_cast<const PhoneListServer*>(cls)->page());
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        (*held)->size(), const_cast<char*>((*held)->data()), &release_page, held);
    if (response == nullptr) {
        delete held;
        return MHD_NO;
    }
    return queue(connection, MHD_HTTP_OK, response);
}

// The operating system's reason from the library's last start message ("...: reason").
QString system_reason(const std::string& log)
{
    QString text = QString::fromLocal8Bit(log).trimmed();
    const qsizetype last_line = text.lastIndexOf(u'\n');
    if (last_line >= 0)
        text = text.mid(last_line + 1).trimmed();
    const qsizetype colon = text.lastIndexOf(QStringLiteral(": "));
    if (colon >= 0 && colon + 2 < text.size())
        text = text.mid(colon + 2).trimmed();
    return text.isEmpty() ? QStringLiteral("the port could not be opened") : text;
}

} // namespace

PhoneListServer::PhoneListServer(QHostAddress bind_address, ServerLimits limits)
    : bind_address_(std::move(bind_address)), limits_(limits),
      page_(std::make_shared<const std::string>(STARTING_PAGE))
{
}

PhoneListServer::~PhoneListServer()
{
    stop();
}

void PhoneListServer::start(quint16 port)
{
    stop();
    bool is_ipv4 = false;
    const quint32 address = bind_address_.toIPv4Address(&is_ipv4);
    if (!is_ipv4)
        throw Failure(QStringLiteral("not an IPv4 address: %1").arg(bind_address_.toString()));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = qToBigEndian(port);
    where.sin_addr.s_addr = qToBigEndian(address);

    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ITC |
                     MHD_USE_ERROR_LOG;
    // poll() has no FD_SETSIZE ceiling on the descriptors it can watch.
    if (MHD_is_feature_supported(MHD_FEATURE_POLL) == MHD_YES)
        flags |= MHD_USE_POLL;

    {
        std::lock_guard lock(start_log_mutex_);
        start_log_.clear();
    }
    deadlines_ = std::make_unique<RequestDeadlineWatch>(limits_.request_deadline);
    starting_ = true;
    // The library sets SO_REUSEADDR on its listening socket by default, so a restart on the
    // same port works at once; asking for "reuse" would add SO_REUSEPORT and let two
    // servers share one port.
    // clang-format off
    daemon_ = MHD_start_daemon(flags, port, nullptr, nullptr, &answer, this,
        MHD_OPTION_EXTERNAL_LOGGER, &PhoneListServer::log_message, this,
        MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&where),
        MHD_OPTION_CONNECTION_TIMEOUT, limits_.idle_timeout_s,
        MHD_OPTION_CONNECTION_LIMIT, limits_.max_connections,
        MHD_OPTION_PER_IP_CONNECTION_LIMIT, limits_.max_per_address,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, limits_.request_memory,
        MHD_OPTION_NOTIFY_CONNECTION, &on_connection, deadlines_.get(),
        MHD_OPTION_END);
    // clang-format on
    starting_ = false;
    if (daemon_ == nullptr) {
        deadlines_.reset();
        std::lock_guard lock(start_log_mutex_);
        throw Failure(system_reason(start_log_));
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_BIND_PORT);
    port_ = info != nullptr && info->port != 0 ? info->port : port;
}

void PhoneListServer::stop()
{
    if (daemon_ == nullptr)
        return;
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
    deadlines_.reset();
    port_ = 0;
}

void PhoneListServer::publish(const QString& page)
{
    auto next = std::make_shared<const std::string>(page.toStdString());
    std::lock_guard lock(page_mutex_);
    page_.swap(next);
}

std::shared_ptr<const std::string> PhoneListServer::page() const
{
    std::lock_guard lock(page_mutex_);
    return page_;
}

void PhoneListServer::log_message(void* cls, const char* format, va_list args)
{
    auto* self = static_cast<PhoneListServer*>(cls);
    if (!self->starting_)
        return;
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    std::lock_guard lock(self->start_log_mutex_);
    self->start_log_ += text;
}

QString pick_lan_ipv4(const QList<QHostAddress>& candidates)
{
    const auto rank = [](const QHostAddress& a) {
        if (a.protocol() != QAbstractSocket::IPv4Protocol || a.isLoopback() || a.isNull() ||
            a.isBroadcast() || a == QHostAddress(QHostAddress::AnyIPv4) || a.isMulticast())
            return -1;
        if (a.isLinkLocal())
            return 2;
        const quint32 v = a.toIPv4Address();
        const bool is_private =
            (v >> 24) == 10 || (v >> 20) == ((172u << 4) | 1u) || (v >> 16) == ((192u << 8) | 168u);
        return is_private ? 0 : 1;
    };
    int best_rank = 3;
    QString best;
    for (const QHostAddress& a : candidates) {
        const int r = rank(a);
        if (r >= 0 && r < best_rank) {
            best_rank = r;
            best = a.toString();
        }
    }
    return best;
}

QString lan_ip()
{
    QList<QHostAddress> candidates;
    const auto wanted = QNetworkInterface::IsUp | QNetworkInterface::IsRunning;
    for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
        if ((iface.flags() & wanted) != wanted ||
            iface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : iface.addressEntries())
            candidates.append(entry.ip());
    }
    QString ip = pick_lan_ipv4(candidates);
    if (!ip.isEmpty())
        return ip;
    const QList<QHostAddress> host = QHostInfo::fromName(QHostInfo::localHostName()).addresses();
    for (const QHostAddress& a : host) {
        if (a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
    }
    return QStringLiteral("127.0.0.1");
}
