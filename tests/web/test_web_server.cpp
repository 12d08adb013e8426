// The phone list server on loopback: answers, headers, methods, restarts, limits, abuse,
// publishing.
#include "failure.h"
#include "loopback_http.h"
#include "web_server.h"

#include <QNetworkInterface>
#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

const QHostAddress LOOPBACK(QStringLiteral("127.0.0.1"));
// Body served while nothing has been published yet.
const QByteArray STARTING = "<html><body>Starting...</body></html>";

// Text of an errno value, compared with the message that a start failure carries.
QByteArray error_text(int code)
{
    return QByteArray(std::strerror(code));
}

} // namespace

class TestWebServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void answers_get_on_any_path_data();
    void answers_get_on_any_path();
    void starting_page_before_publish();
    void head_gives_headers_only();
    void other_methods_get_501_data();
    void other_methods_get_501();
    void oversized_request_refused();
    void restarts_on_same_port();
    void port_in_use_fails();
    void publish_is_atomic_under_readers();
    void silent_client_dropped();
    void limits_refuse_excess_connections();
    void abuse_does_not_block_others();
    void stop_does_not_wait_for_requests();
    void pick_lan_ipv4_data();
    void pick_lan_ipv4();
    void lan_ip_is_local_ipv4();
};

void TestWebServer::answers_get_on_any_path_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("root, HTTP/1.1") << QByteArray("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("favicon") << QByteArray("GET /favicon.ico HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("deep path with query")
        << QByteArray("GET /a/b/c?d=1&e=%3C HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("dot-dot path") << QByteArray(
        "GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("HTTP/1.0 without Host") << QByteArray("GET /list HTTP/1.0\r\n\r\n");
    QTest::newRow("keep-alive asked for")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nConnection: keep-alive\r\n\r\n");
}

void TestWebServer::answers_get_on_any_path()
{
    QFETCH(QByteArray, request);
    PhoneListServer server(LOOPBACK);
    server.start(0);
    const QString page = QStringLiteral("<html><body>Caf\u00E9 \U0001F3C3 list</body></html>");
    server.publish(page);

    // read_to_end returns only once the server closes: one request per connection.
    const Reply r = ::request(server.port(), request);
    QCOMPARE(r.status, 200);
    // Every answer is HTML in UTF-8, is not cached and closes the connection.
    QCOMPARE(r.headers.value("content-type"), QByteArray("text/html; charset=utf-8"));
    QCOMPARE(r.headers.value("cache-control"), QByteArray("no-store"));
    // The length counts UTF-8 bytes: the accented letter takes two and the runner emoji four, so
    // it is larger than the string's length in characters.
    QCOMPARE(r.headers.value("content-length"), QByteArray::number(page.toUtf8().size()));
    QCOMPARE(r.headers.value("connection").toLower(), QByteArray("close"));
    QCOMPARE(r.body, page.toUtf8());
}

void TestWebServer::starting_page_before_publish()
{
    PhoneListServer server(LOOPBACK);
    server.start(0);
    const Reply r = get(server.port());
    // Before any publish, a GET is still answered 200 with the starting page; publishing replaces
    // it.
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, STARTING);
    server.publish(QStringLiteral("<p>built</p>"));
    QCOMPARE(get(server.port()).body, QByteArray("<p>built</p>"));
}

void TestWebServer::head_gives_headers_only()
{
    PhoneListServer server(LOOPBACK);
    server.start(0);
    server.publish(QStringLiteral("<p>12345</p>"));
    const Reply r = request(server.port(), "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n");
    QCOMPARE(r.status, 200);
    // 12 is the byte length of "<p>12345</p>", reported even though no body follows.
    QCOMPARE(r.headers.value("content-length"), QByteArray("12"));
    QCOMPARE(r.body, QByteArray());
}

void TestWebServer::other_methods_get_501_data()
{
    QTest::addColumn<QByteArray>("request");
    // Each request in this table must get 501, whether it carries a body, announces one that never
    // arrives, or uses one of the other listed methods.
    QTest::newRow("POST with a body")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello");
    // The answer comes without the 100 MB being sent: the body is never waited for.
    QTest::newRow("POST announcing a huge body")
        << QByteArray("POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\n");
    QTest::newRow("POST expecting 100-continue") << QByteArray(
        "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\nExpect: 100-continue\r\n\r\n");
    QTest::newRow("POST chunked, never finished")
        << QByteArray("POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel");
    QTest::newRow("PUT") << QByteArray("PUT /x HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    QTest::newRow("DELETE") << QByteArray("DELETE / HTTP/1.1\r\nHost: x\r\n\r\n");
    // OPTIONS with the asterisk target is refused like the rest.
    QTest::newRow("OPTIONS") << QByteArray("OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("PATCH") << QByteArray("PATCH / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("TRACE") << QByteArray("TRACE / HTTP/1.1\r\nHost: x\r\n\r\n");
    QTest::newRow("unknown method") << QByteArray("BREW /pot HTTP/1.1\r\nHost: x\r\n\r\n");
}

void TestWebServer::other_methods_get_501()
{
    QFETCH(QByteArray, request);
    PhoneListServer server(LOOPBACK);
    server.start(0);
    server.publish(QStringLiteral("<p>secret list</p>"));
    const Reply r = ::request(server.port(), request);
    // The refusal must not carry the page, and the server must go on answering GET afterwards.
    QCOMPARE(r.status, 501);
    QVERIFY(!r.body.contains("secret list"));
    QCOMPARE(get(server.port()).status, 200);
}

void TestWebServer::oversized_request_refused()
{
    PhoneListServer server(LOOPBACK);
    server.start(0);
    server.publish(QStringLiteral("<p>list</p>"));
    // First 64 KiB of header, then a 64 KiB path: each must be refused with a status other than
    // 200 and without the page, and a normal request after them still gets the page.
    const QByteArray big =
        "GET / HTTP/1.1\r\nHost: x\r\nX-Pad: " + QByteArray(64 * 1024, 'a') + "\r\n\r\n";
    const Reply r = request(server.port(), big);
    QVERIFY2(r.status != 200, qPrintable(QString::number(r.status)));
    QVERIFY(!r.body.contains("<p>list</p>"));
    const QByteArray long_path =
        "GET /" + QByteArray(64 * 1024, 'p') + " HTTP/1.1\r\nHost: x\r\n\r\n";
    QVERIFY(request(server.port(), long_path).status != 200);
    QCOMPARE(get(server.port()).body, QByteArray("<p>list</p>"));
}

void TestWebServer::restarts_on_same_port()
{
    PhoneListServer server(LOOPBACK);
    server.start(0);
    const quint16 port = server.port();
    // start(0) lets the system choose the port, and port() then reports it.
    QVERIFY(port != 0);
    // Each answered request leaves the server side of its connection in TIME_WAIT, which
    // would block a new listener on the port without address reuse.
    for (int round = 0; round < 3; ++round) {
        server.publish(QStringLiteral("<p>round %1</p>").arg(round));
        QCOMPARE(get(port).body, QStringLiteral("<p>round %1</p>").arg(round).toUtf8());
        server.stop();
        QVERIFY(!server.running());
        // A stopped server reports port 0 and is not running.
        QCOMPARE(server.port(), quint16(0));
        server.start(port);
        QCOMPARE(server.port(), port);
    }
    // start() on a running server restarts it too.
    QCOMPARE(get(port).status, 200);
    // Calling start on a running server, on the same port, leaves it answering.
    server.start(port);
    QCOMPARE(get(port).status, 200);
}

void TestWebServer::port_in_use_fails()
{
    PhoneListServer first(LOOPBACK);
    first.start(0);
    PhoneListServer second(LOOPBACK);
    // The second start must throw. Its Failure text is the system's message for an address in use,
    // the second server stays stopped, and the first keeps serving.
    try {
        second.start(first.port());
        QFAIL("a second server opened a port that is in use");
    } catch (const Failure& f) {
        QCOMPARE(f.text().toUtf8(), error_text(EADDRINUSE));
    }
    QVERIFY(!second.running());
    first.publish(QStringLiteral("<p>first</p>"));
    QCOMPARE(get(first.port()).body, QByteArray("<p>first</p>"));
}

void TestWebServer::publish_is_atomic_under_readers()
{
    PhoneListServer server(LOOPBACK);
    server.start(0);
    // Versions of very different sizes, so a torn read cannot pass for a whole one.
    QList<QByteArray> versions;
    // Version v is padded with 1 + 40000·v copies of one letter, so the padding runs from 1 to
    // 280001 bytes and a reply that mixes two versions matches none of them.
    for (int v = 0; v < 8; ++v)
        versions.append("<p>v" + QByteArray::number(v) + "</p>" +
                        QByteArray(1 + v * 40000, char('a' + v)));
    server.publish(QString::fromUtf8(versions.first()));
    const quint16 port = server.port();

    std::atomic<int> bad{0}, seen{0};
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&] {
            for (int i = 0; i < 60; ++i) {
                const Reply r = get(port);
                // A reply counts as bad if it fails, matches no whole version, or has a length
                // header that disagrees with its body; the last would reveal a header and body
                // taken from different versions.
                if (r.status != 200 || !versions.contains(r.body) ||
                    r.headers.value("content-length").toLongLong() != r.body.size())
                    ++bad;
                ++seen;
            }
        });
    }
    // Republishes in a tight loop, cycling through the versions, until every reader is done.
    std::thread publisher([&] {
        for (int i = 0; !done; ++i)
            server.publish(QString::fromUtf8(versions.at(i % versions.size())));
    });
    for (auto& r : readers)
        r.join();
    // Set only after the readers have joined, so publishing overlaps every read.
    done = true;
    publisher.join();
    // 4 readers times 60 requests.
    QCOMPARE(seen.load(), 240);
    QCOMPARE(bad.load(), 0);
}

void TestWebServer::silent_client_dropped()
{
    PhoneListServer server(LOOPBACK);
    server.start(0);
    Client silent(server.port());
    QVERIFY(silent.ok());
    Client half(server.port());
    // Half a header line: a request that is started and never finished.
    QVERIFY(half.send("GET / HTTP/1.1\r\nHost:"));
    // The idle limit is 5 s; the wait only has to be longer.
    QVERIFY(silent.closed_by_server(20000));
    QVERIFY(half.closed_by_server(20000));
}

void TestWebServer::limits_refuse_excess_connections()
{
    ServerLimits limits;
    // The held connections must outlast the test.
    limits.idle_timeout_s = 600;
    limits.request_deadline = std::chrono::minutes(10);
    // With six connections in all and three per address, five held ones leave room for one more,
    // but only from an address below its own limit.
    limits.max_connections = 6;
    limits.max_per_address = 3;
    PhoneListServer server(LOOPBACK, limits);
    server.start(0);
    server.publish(QStringLiteral("<p>list</p>"));
    const quint16 port = server.port();

    // Connections that stay open halfway through their request; no other connection is in
    // flight while they are opened, so each one is counted when the next arrives.
    std::vector<std::unique_ptr<Client>> held;
    // Opens a connection from the given source address and sends only the request line, returning
    // whether that send worked.
    const auto hold = [&](const char* source) {
        held.push_back(std::make_unique<Client>(port, source));
        return held.back()->send("GET / HTTP/1.1\r\n");
    };
    for (int i = 0; i < 3; ++i)
        QVERIFY(hold("127.0.0.2"));
    QVERIFY(hold("127.0.0.3"));
    QVERIFY(hold("127.0.0.3"));
    // Five open: a fourth from 127.0.0.2 is over its address's limit.
    QCOMPARE(get(port, "127.0.0.2").status, 0);
    // Another address still gets in, which makes six in all: a seventh from a fresh address
    // is over the total.
    QVERIFY(hold("127.0.0.4"));
    // A status of 0 means no HTTP answer came back.
    QCOMPARE(get(port, "127.0.0.5").status, 0);

    // Every held connection was let in and is answered once its request is complete.
    for (auto& c : held) {
        // Finishing each held request shows that every one was admitted, not just connected.
        QVERIFY(c->send("Host: x\r\n\r\n"));
        QCOMPARE(parse_reply(c->read_to_end()).body, QByteArray("<p>list</p>"));
    }
    // Closing them frees the slots; the retry waits until the server has noticed.
    held.clear();
    QTRY_COMPARE_WITH_TIMEOUT(get(port, "127.0.0.5").status, 200, 20000);
}

void TestWebServer::abuse_does_not_block_others()
{
    PhoneListServer server(LOOPBACK);
    server.start(0);
    const QString page = QStringLiteral("<p>runners</p>") + QString(20000, u'r');
    server.publish(page);
    const QByteArray body = page.toUtf8();
    const quint16 port = server.port();
    // Default limits, the same ones the server above runs with.
    const ServerLimits limits;

    // One address holds every connection it is allowed, sending nothing.
    std::vector<std::unique_ptr<Client>> idle;
    for (unsigned i = 0; i < limits.max_per_address; ++i) {
        idle.push_back(std::make_unique<Client>(port, "127.0.0.2"));
        QVERIFY(idle.back()->ok());
    }
    // Another sends half a request and stalls; a third trickles a header byte by byte.
    Client stalled(port, "127.0.0.3");
    QVERIFY(stalled.send("GET / HTTP/1.1\r\nHost: x\r\n"));
    Client trickler(port, "127.0.0.4");
    QVERIFY(trickler.send("GET / HTTP/1.1\r\nX-Slow: "));
    std::mutex m;
    std::condition_variable cv;
    bool stop_trickle = false;
    // Sends one byte every 200 ms, for at most 600 rounds, until told to stop or a send fails; the
    // wait releases the lock, and its predicate wakes it as soon as stop is set.
    std::thread trickle([&] {
        std::unique_lock lock(m);
        for (int i = 0; i < 600 && !stop_trickle; ++i) {
            if (!trickler.send("a"))
                break;
            cv.wait_for(lock, std::chrono::milliseconds(200), [&] { return stop_trickle; });
        }
    });

    // 200 phones at once, from ten addresses, all get the whole page.
    constexpr int N = 200;
    std::vector<std::unique_ptr<Client>> phones;
    for (int i = 0; i < N; ++i) {
        const QByteArray source = "127.0.1." + QByteArray::number(10 + i % 10);
        phones.push_back(std::make_unique<Client>(port, source.constData()));
        QVERIFY2(phones.back()->ok(), std::strerror(errno));
    }
    for (auto& p : phones)
        QVERIFY(p->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::vector<QByteArray> got(N);
    // All 200 replies are read side by side with poll, so a slow read on one does not hold back
    // the others.
    std::vector<pollfd> fds(N);
    for (int i = 0; i < N; ++i)
        fds[size_t(i)] = {phones[size_t(i)]->fd(), POLLIN, 0};
    int open = N;
    QDeadlineTimer deadline(60000);
    char buf[65536];
    while (open > 0 && !deadline.hasExpired()) {
        // Waits at most 500 ms per round and rechecks the overall 60 s deadline when nothing is
        // ready.
        if (::poll(fds.data(), fds.size(), 500) <= 0)
            continue;
        for (int i = 0; i < N; ++i) {
            pollfd& p = fds[size_t(i)];
            // A finished entry has fd -1, which poll ignores and this loop skips as well.
            if (p.fd < 0 || !(p.revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                got[size_t(i)].append(buf, n);
            } else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
                p.fd = -1;
                --open;
            }
        }
    }
    // Every phone's connection must have been closed by the server before the deadline.
    QCOMPARE(open, 0);
    for (int i = 0; i < N; ++i) {
        const Reply r = parse_reply(got[size_t(i)]);
        QCOMPARE(r.status, 200);
        QCOMPARE(r.body, body);
    }
    phones.clear();

    // Meanwhile the abusers are still connected, and a phone on its own is answered.
    QCOMPARE(get(port, "127.0.0.5").body, body);
    // The silent ones are then dropped by the idle limit; the stalled one too.
    for (auto& c : idle)
        QVERIFY(c->closed_by_server(20000));
    QVERIFY(stalled.closed_by_server(20000));
    QCOMPARE(get(port, "127.0.0.2").body, body);

    {
        // Set under the lock that the thread waits with, so the predicate cannot miss the change.
        std::lock_guard lock(m);
        stop_trickle = true;
    }
    cv.notify_all();
    trickle.join();
}

void TestWebServer::stop_does_not_wait_for_requests()
{
    ServerLimits limits;
    limits.idle_timeout_s = 600;
    limits.request_deadline = std::chrono::minutes(10);
    PhoneListServer server(LOOPBACK, limits);
    server.start(0);
    Client slow(server.port());
    QVERIFY(slow.send("GET / HTTP/1.1\r\nHost:"));
    Client silent(server.port());
    QVERIFY(silent.ok());
    QTRY_COMPARE_WITH_TIMEOUT(get(server.port()).status, 200, 10000); // both accepted by now

    std::atomic<bool> stopped{false};
    // Stopping runs in its own thread, so a stop that waits for the clients fails the test after
    // 30 s instead of hanging it.
    std::thread stopper([&] {
        server.stop();
        stopped = true;
    });
    // Waiting for the clients would take the 600 s limits.
    QTRY_VERIFY_WITH_TIMEOUT(stopped.load(), 30000);
    stopper.join();
    // Stopping also closes the client connections that are still open.
    QVERIFY(slow.closed_by_server(10000));
    QVERIFY(silent.closed_by_server(10000));
    QVERIFY(!server.running());
}

void TestWebServer::pick_lan_ipv4_data()
{
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QString>("picked");

    // Builds a QStringList from C strings.
    const auto L = [](std::initializer_list<const char*> l) {
        QStringList out;
        for (const char* s : l)
            out.append(QString::fromLatin1(s));
        return out;
    };
    // With no usable IPv4 address the result is a null string.
    QTest::newRow("nothing") << QStringList() << QString();
    QTest::newRow("only loopback and IPv6")
        << L({"127.0.0.1", "::1", "fe80::1", "2001:db8::5"}) << QString();
    // Private ranges rank above public ones, whatever their position in the list.
    QTest::newRow("private after public wins")
        << L({"203.0.113.7", "192.168.4.20"}) << QStringLiteral("192.168.4.20");
    QTest::newRow("first private in order")
        << L({"10.1.2.3", "172.16.0.9"}) << QStringLiteral("10.1.2.3");
    QTest::newRow("172.16/12 bounds")
        << L({"172.32.0.1", "172.15.9.9", "172.31.255.1"}) << QStringLiteral("172.31.255.1");
    QTest::newRow("public when no private")
        << L({"fe80::2", "198.51.100.4"}) << QStringLiteral("198.51.100.4");
    // 169.254 addresses are picked only when nothing else is left.
    QTest::newRow("link-local only as a last resort")
        << L({"169.254.3.4", "198.51.100.4"}) << QStringLiteral("198.51.100.4");
    QTest::newRow("link-local alone") << L({"169.254.3.4"}) << QStringLiteral("169.254.3.4");
}

void TestWebServer::pick_lan_ipv4()
{
    QFETCH(QStringList, candidates);
    QFETCH(QString, picked);
    QList<QHostAddress> addresses;
    for (const QString& c : candidates)
        addresses.append(QHostAddress(c));
    // The leading :: names the global function, which this slot shadows.
    QCOMPARE(::pick_lan_ipv4(addresses), picked);
}

void TestWebServer::lan_ip_is_local_ipv4()
{
    const QString ip = lan_ip();
    QHostAddress a;
    QVERIFY2(a.setAddress(ip) && a.protocol() == QAbstractSocket::IPv4Protocol, qPrintable(ip));
    // It is one of this machine's own addresses: a server bound to it is reachable there.
    QVERIFY2(a.isLoopback() || QNetworkInterface::allAddresses().contains(a), qPrintable(ip));
}

// Runs the tests without a GUI application; the moc include supplies the meta-object code for the
// class defined in this file.
QTEST_GUILESS_MAIN(TestWebServer)
#include "test_web_server.moc"
