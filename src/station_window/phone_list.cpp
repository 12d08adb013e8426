// The phone checklist page as the window runs it.
#include "phone_list.h"

#include "failure.h"
#include "phone_page.h"
#include "station_session.h"
#include "web_server.h"

#include <QTimer>

using namespace Qt::StringLiterals;

// The page is rebuilt whenever the roster changes or is replaced. It is also rebuilt on a
// single-shot tick that rearms itself.
PhoneList::PhoneList(StationSession& session, QObject* parent) : QObject(parent), session_(session)
{
    connect(&session_, &StationSession::roster_updated, this, [this] { web_build_html(); });
    connect(&session_, &StationSession::roster_replaced, this, [this] { web_build_html(); });
    tick_ = new QTimer(this);
    tick_->setSingleShot(true);
    connect(tick_, &QTimer::timeout, this, [this] { web_tick(); });
    tick_->start(TICK_MS);
}

// Only the server is stopped here; nobody listens any more.
PhoneList::~PhoneList()
{
    if (server_) {
        try {
            server_->stop();
        } catch (...) {
        }
    }
}

bool PhoneList::running() const
{
    return server_ && server_->running();
}

quint16 PhoneList::port() const
{
    return server_ ? server_->port() : 0;
}

void PhoneList::web_start()
{
    // Stops first, so calling it again after a settings change restarts on the new port. It
    // returns with no server when the list is disabled or the tent name is blank.
    web_stop();
    const QString tent = session_.my_tent_name().trimmed();
    if (!cfg_bool(session_.config(), "web_enabled") || tent.isEmpty())
        return;
    int port = cfg_int(session_.config(), "web_port");
    // A port outside 1..65535, including a missing or zero setting, falls back to 8000.
    if (port <= 0 || port > 65535)
        port = 8000;
    // The new server stays local until `start` succeeds. A failed start therefore leaves server_
    // null and url_ empty, as `web_stop` left them.
    auto server = std::make_unique<PhoneListServer>();
    try {
        server->start(quint16(port));
    } catch (const Failure& f) {
        session_.set_status(u"Phone list: port %1 unavailable (%2)."_s.arg(port).arg(f.text()));
        refresh_web_url_label();
        return;
    }
    server_ = std::move(server);
    web_build_html();
    // The address is this machine's LAN IP plus the chosen port, so a setting of 0 gives ":8000".
    url_ = u"http://%1:%2"_s.arg(lan_ip()).arg(port);
    refresh_web_url_label();
    session_.log(u"WEB list started at %1 (tent='%2')"_s.arg(url_, tent));
}

void PhoneList::web_stop()
{
    if (server_) {
        try {
            server_->stop();
        } catch (...) {
            // Stopping goes on whatever the server says.
        }
        server_.reset();
    }
    url_.clear();
    refresh_web_url_label();
}

void PhoneList::web_build_html()
{
    // Does nothing without a running server, so roster signals cost nothing while the list is off.
    if (!running())
        return;
    server_->publish(
        build_phone_page(session_.rows(), session_.roles(), session_.my_tent_name().trimmed()));
}

// Rebuilds even without roster changes. Exceptions are swallowed and the timer rearmed, so one
// failure never stops the ticking.
void PhoneList::web_tick()
{
    try {
        web_build_html();
    } catch (...) {
        // The next tick tries again.
    }
    tick_->start(TICK_MS);
}

void PhoneList::refresh_web_url_label()
{
    // Sends the current address; it is empty while the server is stopped.
    Q_EMIT url_changed(url_);
}
