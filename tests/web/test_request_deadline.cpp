// The phone list server's request deadline: clients that trickle a request for ever are cut
// off, so they cannot hold every connection slot; requests completed in time are answered.
#include "loopback_http.h"
#include "web_server.h"

#include <QElapsedTimer>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

using namespace std::chrono_literals;

namespace {

const QHostAddress LOOPBACK(QStringLiteral("127.0.0.1"));

// The idle limit lies far beyond the time given for the closes, so a close seen in that time
// is the deadline's doing.
constexpr unsigned LONG_IDLE_S = 60;
constexpr int GIVE_UP_MS = 20000;

// A connection that sends a request prefix and then keeps dripping bytes, never finishing.
struct Trickler {
    std::unique_ptr<Client> client;
    qint64 opened_ms = 0;
    qint64 closed_ms = -1; // when the server's close was seen; -1 while open
};

QByteArray source_address(int index)
{
    return "127.0.0." + QByteArray::number(2 + index);
}

// Opens per_address connections from each of addresses loopback addresses (127.0.0.2 on),
// each sending prefix at once.
std::vector<Trickler> open_tricklers(quint16 port, int addresses, int per_address,
                                     const QByteArray& prefix, const QElapsedTimer& clock)
{
    std::vector<Trickler> all;
    for (int a = 0; a < addresses; ++a) {
        const QByteArray source = source_address(a);
        for (int i = 0; i < per_address; ++i) {
            Trickler t;
            t.opened_ms = clock.elapsed();
            t.client = std::make_unique<Client>(port, source.constData());
            if (t.client->ok() && !prefix.isEmpty() && !t.client->send(prefix))
                t.closed_ms = clock.elapsed();
            all.push_back(std::move(t));
        }
    }
    return all;
}

// Whether the server has ended the connection; anything it sent first is read and dropped.
bool ended_by_server(Client& c)
{
    char buf[4096];
    for (;;) {
        const ssize_t n = ::recv(c.fd(), buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
}

// Drips one more piece into every open connection every 200 ms (well inside the idle limit)
// until the server has closed them all or GIVE_UP_MS has passed.
void trickle_until_closed(std::vector<Trickler>& all, const QByteArray& drip,
                          const QElapsedTimer& clock)
{
    QDeadlineTimer give_up(GIVE_UP_MS);
    for (;;) {
        bool any_open = false;
        for (Trickler& t : all) {
            if (t.closed_ms >= 0)
                continue;
            if (ended_by_server(*t.client) || (!drip.isEmpty() && !t.client->send(drip)))
                t.closed_ms = clock.elapsed();
            else
                any_open = true;
        }
        if (!any_open || give_up.hasExpired())
            return;
        QThread::msleep(200);
    }
}

// Checks every trickler was let in, stayed open for the whole deadline and was then closed.
void verify_cut_at_deadline(const std::vector<Trickler>& all, std::chrono::milliseconds deadline)
{
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Trickler& t = all[i];
        QVERIFY2(t.client->ok(), qPrintable(QStringLiteral("connection %1 not opened").arg(i)));
        QVERIFY2(t.closed_ms >= 0, qPrintable(QStringLiteral("connection %1 still open").arg(i)));
        QVERIFY2(t.closed_ms - t.opened_ms >= deadline.count(),
                 qPrintable(QStringLiteral("connection %1 closed after %2 ms")
                                .arg(i)
                                .arg(t.closed_ms - t.opened_ms)));
    }
}

} // namespace

class TestRequestDeadline : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void unfinished_requests_cut_at_deadline_data();
    void unfinished_requests_cut_at_deadline();
    void phones_get_in_once_slow_clients_are_cut();
    void request_completed_in_time_answered_data();
    void request_completed_in_time_answered();
    void answer_outlasts_deadline();
};

void TestRequestDeadline::unfinished_requests_cut_at_deadline_data()
{
    QTest::addColumn<QByteArray>("prefix");
    QTest::addColumn<QByteArray>("drip");
    QTest::addColumn<int>("addresses");
    QTest::addColumn<int>("per_address");

    QTest::newRow("header value, a byte at a time")
        << QByteArray("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ") << QByteArray("a") << 1 << 3;
    QTest::newRow("a whole new header line each time")
        << QByteArray("GET / HTTP/1.1\r\n") << QByteArray("X-Pad: 1\r\n") << 1 << 3;
    QTest::newRow("request line never finished")
        << QByteArray("GET /") << QByteArray("p") << 1 << 3;
    QTest::newRow("headers of a POST") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 5\r\n")
                                       << QByteArray("X: y\r\n") << 1 << 3;
    QTest::newRow("connected, sending nothing") << QByteArray() << QByteArray() << 1 << 3;
    QTest::newRow("from eight addresses")
        << QByteArray("GET / HTTP/1.1\r\n") << QByteArray("X-Pad: 1\r\n") << 8 << 4;
}

void TestRequestDeadline::unfinished_requests_cut_at_deadline()
{
    QFETCH(QByteArray, prefix);
    QFETCH(QByteArray, drip);
    QFETCH(int, addresses);
    QFETCH(int, per_address);
    ServerLimits limits;
    // Only the deadline can close a dripping connection within GIVE_UP_MS.
    limits.idle_timeout_s = LONG_IDLE_S;
    limits.request_deadline = 1s;
    PhoneListServer server(LOOPBACK, limits);
    server.start(0);
    server.publish(QStringLiteral("<p>list</p>"));

    QElapsedTimer clock;
    clock.start();
    std::vector<Trickler> all =
        open_tricklers(server.port(), addresses, per_address, prefix, clock);
    trickle_until_closed(all, drip, clock);
    verify_cut_at_deadline(all, limits.request_deadline);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(get(server.port()).body, QByteArray("<p>list</p>"));
}

void TestRequestDeadline::phones_get_in_once_slow_clients_are_cut()
{
    ServerLimits limits;
    limits.idle_timeout_s = LONG_IDLE_S;
    // Room to fill every slot and try a phone before the first cut.
    limits.request_deadline = 3s;
    PhoneListServer server(LOOPBACK, limits);
    server.start(0);
    server.publish(QStringLiteral("<p>runners</p>"));
    const quint16 port = server.port();

    // Every connection the server allows, each address up to its own limit.
    const int addresses = int(limits.max_connections / limits.max_per_address);
    QElapsedTimer clock;
    clock.start();
    std::vector<Trickler> all =
        open_tricklers(port, addresses, int(limits.max_per_address), "GET / HTTP/1.1\r\n", clock);
    // While they hold every slot a phone is turned away; this is the lock-out to be undone.
    const Reply refused = get(port, "127.0.1.1");
    const qint64 filled_ms = clock.elapsed();
    QVERIFY2(filled_ms < limits.request_deadline.count(),
             qPrintable(QStringLiteral("filling the slots took %1 ms").arg(filled_ms)));
    QCOMPARE(refused.status, 0);

    trickle_until_closed(all, "X-Pad: 1\r\n", clock);
    verify_cut_at_deadline(all, limits.request_deadline);
    if (QTest::currentTestFailed())
        return;
    // Slots come free as the library clears the closed connections away.
    QTRY_COMPARE_WITH_TIMEOUT(get(port, "127.0.1.1").body, QByteArray("<p>runners</p>"), 10000);
    QCOMPARE(get(port, "127.0.0.2").body, QByteArray("<p>runners</p>"));
}

void TestRequestDeadline::request_completed_in_time_answered_data()
{
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<int>("gap_ms");

    QTest::newRow("header lines a moment apart")
        << QList<QByteArray>{"GET / HTTP/1.1\r\n", "Host: x\r\n", "Accept: */*\r\n", "\r\n"} << 250;
    QList<QByteArray> bytes;
    for (char c : QByteArray("GET /list HTTP/1.1\r\nHost: x\r\n\r\n"))
        bytes.append(QByteArray(1, c));
    QTest::newRow("a byte at a time") << bytes << 30;
}

void TestRequestDeadline::request_completed_in_time_answered()
{
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(int, gap_ms);
    ServerLimits limits;
    // Well beyond the second or so the pieces take.
    limits.request_deadline = 4s;
    PhoneListServer server(LOOPBACK, limits);
    server.start(0);
    server.publish(QStringLiteral("<p>slow phone</p>"));

    Client phone(server.port(), "127.0.0.2");
    QVERIFY(phone.ok());
    for (const QByteArray& piece : pieces) {
        QVERIFY(phone.send(piece));
        QThread::msleep(gap_ms);
    }
    const Reply r = parse_reply(phone.read_to_end());
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body, QByteArray("<p>slow phone</p>"));
}

void TestRequestDeadline::answer_outlasts_deadline()
{
    ServerLimits limits;
    limits.request_deadline = 1s;
    PhoneListServer server(LOOPBACK, limits);
    server.start(0);
    // Larger than the socket buffers hold, so the server is still sending when the deadline
    // passes.
    const QByteArray body = "<p>" + QByteArray(16 * 1024 * 1024, 'r') + "</p>";
    server.publish(QString::fromLatin1(body));

    Client phone(server.port());
    QVERIFY(phone.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    QThread::msleep(1500);
    const Reply r = parse_reply(phone.read_to_end());
    QCOMPARE(r.status, 200);
    QCOMPARE(r.body.size(), body.size());
    QVERIFY(r.body == body);
}

QTEST_GUILESS_MAIN(TestRequestDeadline)
#include "test_request_deadline.moc"
