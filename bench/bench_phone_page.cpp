// Phone page speed: building the page for 2,000 present runners, and whole requests per second
// that the server answers on loopback (one connection per request, as phones make them).
#include "phone_page.h"
#include "roles.h"
#include "web_server.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QString TENT = QStringLiteral("Brewery");

struct Roster {
    HeadersPtr headers;
    RecordList rows;
    Roles roles;
};

// present runners checked in at TENT, as many again already out, and twice as many elsewhere,
// with names that need escaping now and then; bibs in scrambled order.
Roster make_roster(int present)
{
    Roster r;
    r.headers = std::make_shared<const Headers>(QStringList{
        QStringLiteral("No."), QStringLiteral("Last Name"), QStringLiteral("First Name"),
        QStringLiteral("Age"), QStringLiteral("Club"), QStringLiteral("Tent"),
        QStringLiteral("InTime"), QStringLiteral("OutTime"), QStringLiteral("Comment")});
    const int total = present * 4;
    r.rows.reserve(size_t(total));
    for (int i = 0; i < total; ++i) {
        auto rec = std::make_unique<Record>(r.headers);
        rec->set_at(0, QString::number((i * 7919) % 100000 + 1));
        rec->set_at(1, i % 17 == 0 ? QStringLiteral("O'Neil & Sons")
                                   : QStringLiteral("Lastname%1").arg(i % 977));
        rec->set_at(2, QStringLiteral("First%1").arg(i % 211));
        rec->set_at(3, QString::number(18 + i % 60));
        rec->set_at(4, QStringLiteral("Harriers"));
        const int kind = i % 4; // 0 present, 1 out, 2 and 3 at another tent
        rec->set_at(5, kind <= 1 ? TENT : QStringLiteral("Parkway"));
        rec->set_at(6, QStringLiteral("10:%1").arg(i % 60, 2, 10, QLatin1Char('0')));
        rec->set_at(7, kind == 1 ? QStringLiteral("11:00") : QString());
        r.rows.push_back(std::move(rec));
    }
    r.roles = resolve_roles(*r.headers);
    return r;
}

void BM_build_phone_page(benchmark::State& state)
{
    const Roster r = make_roster(int(state.range(0)));
    qsizetype chars = 0;
    for (auto _ : state) {
        const QString page = build_phone_page(r.rows, r.roles, TENT);
        chars = page.size();
        benchmark::DoNotOptimize(page.constData());
    }
    state.counters["page_kb"] = double(chars) / 1024.0;
}
BENCHMARK(BM_build_phone_page)->Arg(2000)->Unit(benchmark::kMillisecond);

// What the UI thread pays on each rebuild: build, then publish (UTF-8 and the swap).
void BM_build_and_publish(benchmark::State& state)
{
    const Roster r = make_roster(int(state.range(0)));
    PhoneListServer server(QHostAddress(QStringLiteral("127.0.0.1")));
    for (auto _ : state)
        server.publish(build_phone_page(r.rows, r.roles, TENT));
}
BENCHMARK(BM_build_and_publish)->Arg(2000)->Unit(benchmark::kMillisecond);

// User and system time of every thread of this process.
double process_cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// One whole request: connect, send a GET, read until the server closes.
bool fetch_once(quint16 port, std::size_t& bytes)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    static const char request[] = "GET / HTTP/1.1\r\nHost: phone\r\n\r\n";
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
              ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
    bytes = 0;
    char buf[65536];
    for (ssize_t n; ok && (n = ::recv(fd, buf, sizeof buf, 0)) > 0;)
        bytes += std::size_t(n);
    ::close(fd);
    return ok && bytes > 0;
}

// The page of range(0) present runners served to a client thread making one request after another.
void BM_server_requests(benchmark::State& state)
{
    const Roster r = make_roster(int(state.range(0)));
    PhoneListServer server(QHostAddress(QStringLiteral("127.0.0.1")));
    server.start(0);
    server.publish(build_phone_page(r.rows, r.roles, TENT));
    std::size_t bytes = 0;
    std::int64_t failed = 0;
    const double cpu0 = process_cpu_seconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!fetch_once(server.port(), bytes))
            ++failed;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Wall time, not the client's CPU time: the answering happens on the server's threads.
    state.counters["requests_per_s"] = double(state.iterations()) / seconds;
    // CPU of client and server threads together: the cost of a request on a machine of its own.
    state.counters["cpu_us_per_request"] =
        (process_cpu_seconds() - cpu0) * 1e6 / double(state.iterations());
    state.counters["reply_kb"] = double(bytes) / 1024.0;
    state.counters["failed"] = double(failed);
    if (failed > 0)
        state.SkipWithError("some requests failed");
}
BENCHMARK(BM_server_requests)
    ->Arg(50)
    ->Arg(2000)
    ->Iterations(4000)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
