// The companion client's command queue, reply matching and event dispatch.
#include "companion_client.h"

#include <QDateTime>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace meshcore {
namespace {

// These codes mean a SYNC_NEXT_MESSAGE reply carried a message, so the drain loop asks again.
// NO_MORE_MESSAGES is not among them and ends the loop.
bool is_message_reply(std::uint8_t code)
{
    return code == reply::CHANNEL_MSG_RECV || code == reply::CHANNEL_MSG_RECV_V3 ||
           code == reply::CONTACT_MSG_RECV || code == reply::CONTACT_MSG_RECV_V3 || code == 0x1b;
}

QString error_text(const RadioEvent& e)
{
    // The error code is present only when the ERR frame carried a second byte.
    const LogValue* code = e.payload.find(u"error_code"_s);
    return code ? u"the radio answered ERROR %1"_s.arg(code->as_integer())
                : u"the radio answered ERROR"_s;
}

} // namespace

CompanionClient::CompanionClient(std::unique_ptr<RadioLink> link, QObject* parent)
    : QObject(parent), link_(std::move(link))
{
    // One single-shot timer serves the single in-flight command. A timeout finishes it with an
    // empty reply event.
    reply_timer_.setSingleShot(true);
    connect(&reply_timer_, &QTimer::timeout, this, [this] {
        finish({u"no reply from the radio within %1 s"_s.arg(reply_timeout_s_), {}});
    });
    connect(link_.get(), &RadioLink::frame_received, this, &CompanionClient::on_frame);
    // open_ is cleared first, so commands issued by the failing callbacks or by lost handlers fail
    // at once in send_next.
    connect(link_.get(), &RadioLink::lost, this, [this](const QString& why) {
        open_ = false;
        fail_all(why);
        Q_EMIT lost(why);
    });
}

CompanionClient::~CompanionClient()
{
    // The link is closed when the client is destroyed.
    link_->close();
}

void CompanionClient::open(std::function<void(const QString&)> done)
{
    // The callback is shared so that the failed handler and the opened chain can both call the
    // same one.
    auto shared_done = std::make_shared<std::function<void(const QString&)>>(std::move(done));
    connect(link_.get(), &RadioLink::failed, this,
            [shared_done](const QString& why) { (*shared_done)(why); });
    connect(link_.get(), &RadioLink::opened, this, [this, shared_done] {
        // open_ is set before the first command; otherwise send_next would fail it as not
        // connected.
        open_ = true;
        command(device_query_frame(), {reply::DEVICE_INFO},
                [this, shared_done](const CommandResult& r) {
                    if (!r.ok()) {
                        (*shared_done)(u"DEVICE_QUERY: %1"_s.arg(r.failure));
                        return;
                    }
                    // APP_START is sent only from DEVICE_QUERY's success callback, which keeps the
                    // two in order.
                    command(app_start_frame(u"vantorel"_s), {reply::SELF_INFO},
                            [this, shared_done](const CommandResult& s) {
                                if (!s.ok()) {
                                    (*shared_done)(u"APP_START: %1"_s.arg(s.failure));
                                    return;
                                }
                                // The node name changes only when SELF_INFO was long enough to
                                // carry the name field.
                                if (const LogValue* name = s.reply.payload.find(u"name"_s))
                                    node_name_ = name->as_text();
                                (*shared_done)(QString());
                            });
                });
    });
    link_->open();
}

void CompanionClient::disconnect()
{
    open_ = false;
    link_->close();
    // The link is closed before the queue fails, so callbacks that queue new commands see open_
    // false and fail at once.
    fail_all(u"disconnected"_s);
}

void CompanionClient::command(const QByteArray& frame, std::vector<std::uint8_t> reply_codes,
                              Done done)
{
    // The command joins the back of the queue; send_next sends it only when nothing is in flight.
    queue_.push_back({frame, std::move(reply_codes), std::move(done)});
    send_next();
}

void CompanionClient::get_channel(int index, Done done)
{
    command(get_channel_frame(index), {reply::CHANNEL_INFO},
            [this, done = std::move(done)](const CommandResult& r) {
                if (r.ok()) {
                    const LogValue* idx = r.reply.payload.find(u"channel_idx"_s);
                    const LogValue* secret = r.reply.payload.find(u"channel_secret"_s);
                    if (idx && secret) {
                        // The secret arrives as hex text. A key of only zero bytes, or an empty
                        // one, removes the slot's entry instead of storing it.
                        const QByteArray key = QByteArray::fromHex(secret->as_text().toLatin1());
                        if (key.count('\0') == key.size())
                            secrets_.erase(int(idx->as_integer()));
                        else
                            secrets_[int(idx->as_integer())] = key;
                    }
                }
                // done runs after secrets_ is updated, so the callback already sees the new entry
                // in channel_keys().
                done(r);
            });
}

void CompanionClient::send_channel_text(int index, const QString& text, Done done)
{
    QByteArray frame;
    // A text too long for one frame throws from the frame builder. The throw becomes a failed
    // result and nothing is queued.
    try {
        frame =
            send_channel_text_frame(index, std::uint32_t(QDateTime::currentSecsSinceEpoch()), text);
    } catch (const std::exception& e) {
        done({QString::fromUtf8(e.what()), {}});
        return;
    }
    command(frame, {reply::OK}, std::move(done));
}

void CompanionClient::subscribe(const QString& type, EventHandler handler)
{
    // Handlers are called in subscription order, and no call removes them.
    handlers_.emplace_back(type, std::move(handler));
}

std::vector<ChannelKey> CompanionClient::channel_keys() const
{
    std::vector<ChannelKey> keys;
    // secrets_ is a std::map, so iteration runs in ascending slot index.
    for (const auto& [index, secret] : secrets_)
        keys.push_back({index, secret});
    return keys;
}

void CompanionClient::send_next()
{
    // Only one command waits for a reply at a time; the rest wait in queue_.
    if (in_flight_ || queue_.empty())
        return;
    // When the link is not open, every queued command fails, including the one just added.
    if (!open_) {
        fail_all(u"the radio is not connected"_s);
        return;
    }
    in_flight_ = true;
    link_->send_frame(queue_.front().frame);
    // The timeout goes from seconds to milliseconds with a floor of 1 ms: 5.0 gives 5000, and 0
    // gives 1.
    reply_timer_.start(std::max(1, int(reply_timeout_s_ * 1000)));
}

void CompanionClient::finish(CommandResult result)
{
    // A timeout or reply that arrives when no command is in flight, for example after fail_all, is
    // ignored.
    if (!in_flight_ || queue_.empty())
        return;
    reply_timer_.stop();
    // The entry is popped and in_flight_ is cleared before the callback runs, so the callback may
    // queue commands; send_next then sends the next one.
    Pending done = std::move(queue_.front());
    queue_.pop_front();
    in_flight_ = false;
    if (done.done)
        done.done(result);
    send_next();
}

void CompanionClient::fail_all(const QString& why)
{
    reply_timer_.stop();
    std::deque<Pending> failed;
    // Swapping empties queue_ first, so callbacks that queue new commands do not add to the list
    // being failed.
    failed.swap(queue_);
    in_flight_ = false;
    // draining_ is reset so that the next MESSAGES_WAITING push starts a fresh drain.
    draining_ = false;
    for (Pending& p : failed) {
        if (p.done)
            p.done({why, {}});
    }
}

void CompanionClient::on_frame(const QByteArray& frame)
{
    if (raw_hook_)
        raw_hook_(frame);
    RadioEvent event = decode_radio_frame(frame);
    // Receive-log payloads are rebuilt by rx_log_payload with the channel keys known so far,
    // decrypting when set_rx_decrypt is on.
    if (event.code == push::LOG_RX_DATA)
        event.payload = rx_log_payload(frame, channel_keys(), decrypt_);
    // Push frames never complete a command; only non-push frames are compared with the front
    // command's reply codes.
    if (!is_push(event.code) && in_flight_ && !queue_.empty()) {
        const std::vector<std::uint8_t>& codes = queue_.front().codes;
        if (std::find(codes.begin(), codes.end(), event.code) != codes.end()) {
            // finish runs before dispatch, so the command's callback sees the reply before
            // subscribers do.
            finish({{}, event});
            dispatch(event);
            return;
        }
        // ERR ends the waiting command even when ERR is not among its reply codes.
        if (event.code == reply::ERR) {
            finish({error_text(event), event});
            dispatch(event);
            return;
        }
    }
    // Frames that match no waiting command go only to subscribers.
    dispatch(event);
    // The drain starts after subscribers have seen the MESSAGES_WAITING event.
    if (event.code == push::MSG_WAITING)
        drain_messages();
}

void CompanionClient::dispatch(const RadioEvent& event)
{
    // A handler may subscribe another; iterate over what was there when the event came.
    const auto handlers = handlers_;
    for (const auto& [type, handler] : handlers) {
        // A handler registered with an empty type receives every event.
        if (type.isEmpty() || type == event.type)
            handler(event);
    }
}

// One SYNC_NEXT_MESSAGE after another until the radio says its queue is empty, so it never
// fills and drops messages.
void CompanionClient::drain_messages()
{
    // At most one SYNC_NEXT_MESSAGE is queued at a time, and none while the link is closed.
    if (draining_ || !open_)
        return;
    draining_ = true;
    command(sync_next_message_frame(),
            {reply::NO_MORE_MESSAGES, reply::CHANNEL_MSG_RECV, reply::CHANNEL_MSG_RECV_V3,
             reply::CONTACT_MSG_RECV, reply::CONTACT_MSG_RECV_V3, 0x1b},
            [this](const CommandResult& r) {
                // The flag is cleared before the next request so that drain_messages can issue it.
                // NO_MORE_MESSAGES, ERR, a timeout or fail_all stop the loop.
                draining_ = false;
                if (r.ok() && is_message_reply(r.reply.code))
                    drain_messages();
            });
}

} // namespace meshcore
