// MeshCoreTransport: the radio thread, the connection sequence, the transmit worker and the
// receive handler.
#include "meshcore_transport.h"

#include "companion_client.h"
#include "debug_log.h"
#include "failure.h"
#include "routing_log.h"
#include "tx_queue.h"
#include "wire_line.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;
using meshcore::CommandResult;
using meshcore::CompanionClient;
using meshcore::RadioEvent;

namespace {

// Number of channel slots the scan reads, 0 to 39, one after another and before the receive
// handler is subscribed.
constexpr int SLOTS = 40;
// attempt() tries connection numbers 1 to 5, waiting RETRY_WAIT_MS after each failure, so the
// fifth failure is followed by one more 2 s wait before fail() ends the sequence.
constexpr int OPEN_ATTEMPTS = 5;
constexpr int RETRY_WAIT_MS = 2000;
// Reply timeout in seconds used only while scanning the channel table; scanned() switches to
// RUN_REPLY_TIMEOUT afterwards.
constexpr double SCAN_REPLY_TIMEOUT = 2.0;
constexpr double RUN_REPLY_TIMEOUT = 1.0;
// Pause after each send's reply (success or error) before the next queued line goes out.
constexpr int TX_GAP_MS = 300;
// Bytes of "<radio name>: <line>" we put in one packet: 9 AES blocks of plaintext, so the
// packet stays small enough for every receive log even after 24 bytes of repeater path.
constexpr qsizetype RADIO_TEXT_LIMIT = 139;
// A radio's name has at most 31 bytes; until it is known the budget assumes the longest.
constexpr qsizetype LONGEST_NAME = 31;

// "%.1f" as C formats it.
QString one_decimal(double v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return QString::fromLatin1(buf);
}

// The list of named slots in the quoted form: [(1, 'Race'), (3, 'Ops')].
QString quoted_channels(const QList<QPair<int, QString>>& list)
{
    QStringList parts;
    for (const auto& [slot, name] : list)
        parts.append(u"(%1, %2)"_s.arg(slot).arg(quoted(name)));
    return u"["_s + parts.join(u", "_s) + u"]"_s;
}

// Case-insensitive substring test on the event type: "CHANNEL_MSG_RECV" matches "MSG", while "OK"
// or "RX_LOG_DATA" match nothing and are not logged.
bool is_debug_event(const QString& type)
{
    const QString upper = type.toUpper();
    for (const QLatin1StringView part :
         {"MSG"_L1, "MESSAGE"_L1, "RECV"_L1, "WAITING"_L1, "CHANNEL"_L1, "ACK"_L1, "ERROR"_L1}) {
        if (upper.contains(part))
            return true;
    }
    return false;
}

} // namespace

// Re-prime needs the exact bytes "1", so "true" or " 1" do not turn it on. The delay is trimmed
// before parsing: "-2" gives 0, " 1.5 " gives 1.5, and "inf", "nan" or "abc" keep the default 3.0.
ConnectMode connect_mode(const QByteArray& reconnect, const QByteArray& reconnect_delay)
{
    ConnectMode mode;
    mode.reprime = reconnect == "1";
    bool ok = false;
    const double delay = QString::fromUtf8(reconnect_delay).trimmed().toDouble(&ok);
    if (ok && std::isfinite(delay))
        mode.settle_s = std::max(0.0, delay);
    return mode;
}

// " 4403 " gives 4403; "", "0", "70000" or "x" give 5000.
int tcp_port_number(const QString& text)
{
    bool ok = false;
    const int port = text.trimmed().toInt(&ok);
    return ok && port > 0 && port <= 65535 ? port : 5000;
}

// The host is split off at the last colon, so "tcp:HOST:4000" gives host "HOST" and port "4000".
// "tcp:HOST" leaves the port empty, which tcp_port_number later turns into 5000.
MeshCoreOptions radio_options_for_port(const QString& port_text, int slot)
{
    MeshCoreOptions o;
    o.channel = slot;
    if (port_text.startsWith(u"tcp:"_s)) {
        const QString rest = port_text.sliced(4);
        const qsizetype colon = rest.lastIndexOf(u':');
        o.tcp_host = (colon < 0 ? rest : rest.first(colon)).trimmed();
        o.tcp_port = colon < 0 ? QString() : rest.sliced(colon + 1).trimmed();
    } else {
        o.port = port_text;
    }
    return o;
}

// What the owner's thread and the radio thread share.
struct MeshCoreTransport::Radio {
    MeshCoreOptions options;
    LineHandler on_receive;
    LostHandler on_lost;

    std::mutex mutex;
    std::condition_variable ready_cv;
    // Set exactly when the connection sequence has an outcome (success, failure or cancel);
    // start() waits on ready_cv for it.
    bool ready = false;
    bool stop_requested = false;
    // Non-empty only when the sequence failed; start() throws it.
    QString failure;
    QList<QPair<int, QString>> channels;
    int channel = 0;
    // Line budget before the radio's name is known: 139 - 31 - 2 = 106 bytes, where the 2 is the
    // ": " after the name.
    qsizetype budget = RADIO_TEXT_LIMIT - LONGEST_NAME - 2;
    // Set while the radio thread's loop runs; jobs are posted to it under `mutex`.
    QObject* worker = nullptr;
    bool running = false; // the connection sequence succeeded and the loop still runs
    std::unique_ptr<QThread> thread;

    // Runs `job(worker)` on the radio thread; false when its loop is gone. The worker lives
    // until its loop has ended, so a job that runs finds it alive.
    template <typename Job> bool post(Job job)
    {
        // The lock is held across the check and the queued invoke so radio_thread cannot clear
        // `worker` in between. The job itself runs later on the radio thread.
        std::lock_guard lock(mutex);
        if (!worker)
            return false;
        QObject* w = worker;
        return QMetaObject::invokeMethod(
            w, [w, job = std::move(job)] { job(w); }, Qt::QueuedConnection);
    }
};

namespace {

// Lives on the radio thread, for the life of its loop.
class RadioWorker final : public QObject {
public:
    using Radio = MeshCoreTransport::Radio;

    // Takes its own copy of the options; channel_ starts at the configured slot and may be
    // replaced by the name lookup in scanned().
    RadioWorker(Radio& radio, QEventLoop& loop)
        : radio_(radio), loop_(loop), opt_(radio.options), rlog_(opt_.route_log_path.trimmed()),
          channel_(opt_.channel)
    {
    }
    ~RadioWorker() override { drop_client(); }

    // Re-prime connects once, drops the link, settles, then starts attempt(1, true). Otherwise it
    // goes straight to attempt(1, false).
    void begin()
    {
        const ConnectMode mode =
            connect_mode(qgetenv("VL_RECONNECT"), qgetenv("VL_RECONNECT_DELAY"));
        settle_s_ = mode.settle_s;
        if (mode.reprime) {
            reprime();
        } else {
            dlog(u"[MESHRX] single clean connect (radio assumed primed)"_s);
            attempt(1, false);
        }
    }

    // Ends the loop: a connection sequence still running is cancelled, the port released.
    void shut_down()
    {
        // From here on the open, timer and channel-read callbacks return without acting, so
        // nothing restarts after shutdown.
        stopping_ = true;
        if (client_)
            client_->disconnect();
        drop_client();
        loop_.quit();
    }

    // Runs on the radio thread, posted by MeshCoreTransport::send; pump() starts a send only if
    // none is in flight.
    void enqueue(const QString& line)
    {
        tx_queue_.push(line);
        pump();
    }

private:
    using Opened = std::function<void(const QString& failure)>;

    // Link choice: TCP when the trimmed host is set, else serial when a port name is set, else
    // Bluetooth LE with the address. Any previous client is dropped first.
    void open_client(const Opened& done)
    {
        drop_client();
        std::unique_ptr<RadioLink> link;
        if (!opt_.tcp_host.trimmed().isEmpty()) {
            const int port = tcp_port_number(opt_.tcp_port);
            dlog(u"[MESHRX] TCP connect %1:%2"_s.arg(opt_.tcp_host.trimmed()).arg(port));
            link = make_tcp_link(opt_.tcp_host.trimmed(), port);
        } else if (!opt_.port.isEmpty()) {
            link = make_serial_link(opt_.port, opt_.baudrate);
        } else {
            link = make_ble_link(opt_.address);
        }
        client_ = new CompanionClient(std::move(link), this);
        CompanionClient* client = client_;
        client->open([this, client, done](const QString& failure) {
            // Ignores the outcome of a client that has since been replaced or dropped, and
            // anything arriving after shutdown.
            if (stopping_ || client != client_)
                return;
            if (!failure.isEmpty()) {
                dlog(u"[MESHRX] open attempt raised:"_s, failure);
                // A failed client is dropped before done() runs, so a retry opens a fresh one.
                drop_client();
            }
            done(failure);
        });
    }

    // Uses deleteLater rather than delete because it is called from inside the client's own
    // callbacks, e.g. the open callback.
    void drop_client()
    {
        if (!client_)
            return;
        client_->disconnect();
        client_->deleteLater();
        client_ = nullptr;
    }

    void later(int ms, std::function<void()> step)
    {
        // The timer is parented to the worker, so it cannot fire after the worker is gone; the
        // step is skipped once stopping.
        QTimer::singleShot(ms, this, [this, step = std::move(step)] {
            if (!stopping_)
                step();
        });
    }

    // Even a failed first connect goes on to the reconnect attempts.
    void reprime()
    {
        open_client([this](const QString& failure) {
            if (failure.isEmpty()) {
                dlog(u"[MESHRX] first connect OK -> disconnecting to re-prime"_s);
                drop_client();
            } else {
                dlog(u"[MESHRX] first connect failed; will try reconnect anyway"_s);
            }
            dlog(u"[MESHRX] settling %1s before reconnect"_s.arg(one_decimal(settle_s_)));
            // The settle time is capped at an hour so the milliseconds fit an int; 2.5 s becomes
            // 2500 ms.
            later(int(std::min(settle_s_, 3600.0) * 1000), [this] { attempt(1, true); });
        });
    }

    void attempt(int n, bool reprime)
    {
        open_client([this, n, reprime](const QString& failure) {
            if (failure.isEmpty()) {
                dlog(reprime ? u"[MESHRX] reconnected on attempt %1 (kept)"_s.arg(n)
                             : u"[MESHRX] connected on attempt %1 (kept)"_s.arg(n));
                connected();
                return;
            }
            dlog(reprime ? u"[MESHRX] reconnect attempt %1 failed (port busy?); waiting"_s.arg(n)
                         : u"[MESHRX] connect attempt %1 failed; waiting"_s.arg(n));
            later(RETRY_WAIT_MS, [this, n, reprime] {
                if (n < OPEN_ATTEMPTS)
                    attempt(n + 1, reprime);
                else
                    fail(reprime ? u"radio did not respond to connect-reconnect"_s
                                 : u"radio did not respond to connect"_s);
            });
        });
    }

    // Debug hooks are installed only when the debug log is on. The current reply timeout is saved,
    // then the scan starts with the shorter scan timeout.
    void connected()
    {
        if (debug_log_enabled()) {
            client_->set_raw_frame_hook([](const QByteArray& frame) {
                dlog(u"[MESHFRAME]"_s, QString::fromLatin1(frame.toHex()));
            });
            client_->subscribe({}, [](const RadioEvent& e) {
                if (is_debug_event(e.type))
                    dlog(u"[MESHEVT] %1 payload=%2"_s.arg(e.type, quoted(e.payload)));
            });
        }
        saved_timeout_ = client_->reply_timeout();
        client_->set_reply_timeout(SCAN_REPLY_TIMEOUT);
        scan(0);
    }

    // Reads one slot per call and chains the next read from its reply. A failed read is logged and
    // skipped; only a non-empty map counts as a slot that responded.
    void scan(int slot)
    {
        if (slot >= SLOTS) {
            scanned();
            return;
        }
        client_->get_channel(slot, [this, slot](const CommandResult& r) {
            if (stopping_)
                return;
            if (!r.ok()) {
                dlog(u"[MESHRX] channel %1 read failed:"_s.arg(slot), r.failure);
            } else if (r.reply.payload.kind() == LogValue::Kind::Map &&
                       !r.reply.payload.as_map().empty()) {
                ++responded_;
                const LogValue* name = r.reply.payload.find(u"channel_name"_s);
                const QString trimmed = name && name->kind() == LogValue::Kind::Text
                                            ? name->as_text().trimmed()
                                            : QString();
                // Blank names are not listed, so an unnamed slot can neither be matched by name
                // nor show up in channels().
                if (!trimmed.isEmpty())
                    found_.append({slot, trimmed});
                if (slot == opt_.channel)
                    dlog(u"[MESHRX] our channel %1: %2"_s.arg(slot).arg(quoted(r.reply.payload)));
            }
            // Stops the chain when the client has been dropped, for example after the link was
            // lost mid-scan.
            if (client_)
                scan(slot + 1);
        });
    }

    // The first slot whose trimmed name equals channel_name exactly wins. With no match, the
    // configured slot stays.
    void scanned()
    {
        dlog(u"[MESHRX] named channels: %1"_s.arg(quoted_channels(found_)));
        const QString wanted = opt_.channel_name.trimmed();
        if (!wanted.isEmpty()) {
            bool matched = false;
            for (const auto& [slot, name] : std::as_const(found_)) {
                if (name == wanted) {
                    matched = true;
                    if (slot != channel_)
                        dlog(
                            u"[MESHRX] channel '%1' is slot %2 on this radio (was set to slot %3) - using slot %2"_s
                                .arg(wanted)
                                .arg(slot)
                                .arg(channel_));
                    channel_ = slot;
                    break;
                }
            }
            if (!matched)
                dlog(
                    u"[MESHRX] WARNING: channel '%1' not found on this radio; falling back to slot %2"_s
                        .arg(wanted)
                        .arg(channel_));
        }
        // The saved timeout is restored, then replaced by RUN_REPLY_TIMEOUT below once receive
        // subscriptions are in place.
        client_->set_reply_timeout(saved_timeout_);
        dlog(u"[MESHRX] channel-table sync done (%1 slots responded)"_s.arg(responded_));
        client_->set_rx_decrypt(true);
        // Received channel text arrives as decrypted RX log events, which go to received().
        client_->subscribe(meshcore::RX_LOG_EVENT, [this](const RadioEvent& e) { received(e); });
        if (rlog_.enabled()) {
            // The routing log gets every other event type; RX log events already reach it through
            // received().
            client_->subscribe({}, [this](const RadioEvent& e) {
                if (e.type != meshcore::RX_LOG_EVENT)
                    rlog_.event(e.type, e.payload);
            });
            rlog_.session_start(channel_, opt_.channel_name.trimmed());
        }
        client_->set_reply_timeout(RUN_REPLY_TIMEOUT);
        connect(client_, &CompanionClient::lost, this, [this](const QString& why) { lost(why); });
        const QString name = client_->node_name();
        {
            // Publishes the scan results and wakes start(); running=true is what lets send() queue
            // lines.
            std::lock_guard lock(radio_.mutex);
            radio_.channels = found_;
            radio_.channel = channel_;
            // With a radio named "Base" (4 bytes) the budget becomes 139 - 4 - 2 = 133 bytes.
            radio_.budget = RADIO_TEXT_LIMIT - name.toUtf8().size() - 2;
            radio_.running = true;
            radio_.ready = true;
        }
        radio_.ready_cv.notify_all();
    }

    // Records the failure and quits the loop; radio_thread then finds ready already set and keeps
    // this message.
    void fail(const QString& failure)
    {
        drop_client();
        {
            std::lock_guard lock(radio_.mutex);
            radio_.failure = failure;
            radio_.ready = true;
        }
        radio_.ready_cv.notify_all();
        loop_.quit();
    }

    // The loop keeps running, but running=false makes send() drop lines. Queued lines are
    // discarded, and on_lost is called on the radio thread.
    void lost(const QString& why)
    {
        dlog(u"[MESHRX] link lost:"_s, why);
        {
            std::lock_guard lock(radio_.mutex);
            radio_.running = false;
        }
        tx_queue_.clear();
        drop_client();
        if (radio_.on_lost)
            radio_.on_lost(u"radio link lost: %1"_s.arg(why));
    }

    // The receive handler: every reception that holds a tag is handed on, duplicates included.
    void received(const RadioEvent& e)
    {
        // A None payload is treated as an empty map, so the routing log still records the
        // reception.
        const LogValue payload = e.payload.is_none() ? LogValue(LogValue::Map{}) : e.payload;
        rlog_.rx(payload);
        if (payload.kind() != LogValue::Kind::Map)
            return;
        const LogValue* message = payload.find(u"message"_s);
        if (!message || message->kind() != LogValue::Kind::Text || message->as_text().isEmpty())
            return;
        // Only message text in which line_in_radio_text finds a line is handed on; anything else
        // is ignored.
        const std::optional<QString> line = line_in_radio_text(message->as_text());
        if (!line || !radio_.on_receive)
            return;
        dlog(u"[MESHRX] recv:"_s, *line);
        radio_.on_receive(*line);
    }

    // The transmit worker: one line at a time, TX_GAP_MS after each send returned.
    void pump()
    {
        // sending_ keeps at most one send in flight. A failed send is logged and its line is not
        // requeued.
        if (sending_ || !client_)
            return;
        const std::optional<QString> line = tx_queue_.pop();
        if (!line)
            return;
        sending_ = true;
        client_->send_channel_text(channel_, *line, [this, line = *line](const CommandResult& r) {
            if (r.ok()) {
                dlog(u"[MESHTX] sent:"_s, line);
                rlog_.tx(channel_, line);
            } else {
                dlog(u"[MESHTX] worker error:"_s, r.failure);
            }
            // The gap timer clears sending_ and pulls the next line, so queued lines go out
            // TX_GAP_MS after each reply.
            QTimer::singleShot(TX_GAP_MS, this, [this] {
                sending_ = false;
                pump();
            });
        });
    }

    Radio& radio_;
    QEventLoop& loop_;
    const MeshCoreOptions opt_;
    meshcore::RoutingLog rlog_;
    CompanionClient* client_ = nullptr;
    bool stopping_ = false;
    double settle_s_ = 3.0;
    double saved_timeout_ = 0;
    int channel_;
    int responded_ = 0;
    QList<QPair<int, QString>> found_;
    TxQueue tx_queue_;
    bool sending_ = false;
};

// The loop and worker live on this thread's stack, so the worker cannot outlive the loop.
void radio_thread(const std::shared_ptr<MeshCoreTransport::Radio>& radio)
{
    QEventLoop loop;
    RadioWorker worker(*radio, loop);
    {
        std::lock_guard lock(radio->mutex);
        // stop() came before the thread started: return without running anything. ready stays
        // unset, but stop() has already woken start().
        if (radio->stop_requested)
            return;
        radio->worker = &worker;
    }
    // Queued so begin() runs inside loop.exec() rather than before it.
    QMetaObject::invokeMethod(
        &worker, [&worker] { worker.begin(); }, Qt::QueuedConnection);
    loop.exec();
    {
        std::lock_guard lock(radio->mutex);
        // After this, post() returns false, so later send() and stop() calls do nothing on the
        // thread.
        radio->worker = nullptr;
        radio->running = false;
        if (!radio->ready) {
            radio->ready = true;
            if (radio->failure.isEmpty())
                radio->failure = u"radio connection cancelled"_s;
        }
    }
    radio->ready_cv.notify_all();
    // Releases any client still held after the loop ended; its deferred deletion is then run by
    // the next statement.
    worker.shut_down();
    // Clients handed to deleteLater go now, on their own thread.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

MeshCoreTransport::MeshCoreTransport(MeshCoreOptions options)
    : options_(std::move(options)), radio_(std::make_shared<Radio>())
{
    // Trimmed once here so the radio thread and options() see the same values.
    options_.channel_name = options_.channel_name.trimmed();
    options_.tcp_host = options_.tcp_host.trimmed();
    radio_->options = options_;
    radio_->channel = options_.channel;
}

MeshCoreTransport::~MeshCoreTransport()
{
    // stop() ends the loop; wait() then joins the thread before the shared state is released.
    stop();
    if (radio_->thread)
        radio_->thread->wait();
}

void MeshCoreTransport::start()
{
    // The handlers are copied before the thread starts and are not changed afterwards.
    radio_->on_receive = on_receive;
    radio_->on_lost = on_lost;
    {
        std::lock_guard lock(radio_->mutex);
        // A transport starts at most once, and never after stop().
        if (radio_->thread || radio_->stop_requested)
            throw Failure(u"radio connection cancelled"_s);
        auto radio = radio_;
        radio_->thread.reset(QThread::create([radio] { radio_thread(radio); }));
        radio_->thread->setObjectName(u"radio"_s);
        radio_->thread->start();
    }
    // A connect_timeout of 20 s becomes 20000 ms. stop() from another thread also ends the wait
    // early.
    const auto timeout = std::chrono::milliseconds(qint64(options_.connect_timeout * 1000));
    std::unique_lock lock(radio_->mutex);
    const bool ended = radio_->ready_cv.wait_for(
        lock, timeout, [this] { return radio_->ready || radio_->stop_requested; });
    // stop() clears running together with stop_requested, so any stop during the wait ends here as
    // a cancel.
    if (radio_->stop_requested && !radio_->running)
        throw Failure(u"radio connection cancelled"_s);
    if (!ended) {
        lock.unlock();
        // A late connection would hold the radio with nobody using it.
        stop();
        // The message shows whole seconds, so 2.5 s reads "2s".
        throw Failure(u"radio did not connect within %1s"_s.arg(qint64(options_.connect_timeout)));
    }
    if (!radio_->failure.isEmpty())
        throw Failure(radio_->failure);
}

// The size check is done under the lock because the budget is rewritten by scanned() on the radio
// thread.
void MeshCoreTransport::send(const QString& line)
{
    {
        std::lock_guard lock(radio_->mutex);
        if (!radio_->running)
            return;
        // The radio would cut it silently, mid-character perhaps; a cut line is a wrong line.
        if (line.toUtf8().size() > radio_->budget) {
            dlog(u"[MESHTX] not sent, %1 bytes is more than one packet carries (%2):"_s
                     .arg(line.toUtf8().size())
                     .arg(radio_->budget),
                 line);
            return;
        }
    }
    // The lock block has ended, because channel() and post() both take the same non-recursive
    // mutex.
    dlog(u"[MESHTX] queue ch=%1: %2"_s.arg(channel()).arg(line));
    const bool posted =
        radio_->post([line](QObject* w) { static_cast<RadioWorker*>(w)->enqueue(line); });
    if (!posted)
        dlog(u"[MESHTX] enqueue failed:"_s, u"the radio thread has ended"_s);
}

// Can be called any number of times: the flags are set under the lock and the waiting start() is
// woken. Once the loop has ended, the posted shut_down is skipped.
void MeshCoreTransport::stop()
{
    {
        std::lock_guard lock(radio_->mutex);
        radio_->stop_requested = true;
        radio_->running = false;
    }
    radio_->ready_cv.notify_all();
    radio_->post([](QObject* w) { static_cast<RadioWorker*>(w)->shut_down(); });
}

// Empty until the channel scan has finished.
QList<QPair<int, QString>> MeshCoreTransport::channels() const
{
    std::lock_guard lock(radio_->mutex);
    return radio_->channels;
}

// 106 until the radio's name is known, then 139 minus the name's UTF-8 length minus 2.
qsizetype MeshCoreTransport::line_budget() const
{
    std::lock_guard lock(radio_->mutex);
    return radio_->budget;
}

// The configured slot until scanned() has replaced it with the slot found by name.
int MeshCoreTransport::channel() const
{
    std::lock_guard lock(radio_->mutex);
    return radio_->channel;
}
