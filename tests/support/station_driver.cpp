// station_driver: exists for tests only. One real station window (offscreen) that obeys one-line
// commands on stdin and answers each with one line "@@ {json}" on stdout.
//
// Arguments: --config <settings file> [--csv <roster>] [--station <id> --bus <bus file>]
//            [--clock <epoch seconds>]   (start with the clock standing at that instant)
// Commands (words separated by blanks; the last argument takes the rest of the line):
//   checkin <bib>, checkout <bib>      type the bib and press Check-IN / Check-OUT
//   cell <bib> <column>                the in-memory value
//   stamp <bib>                        the in-memory sync stamp {ts, station}
//   chat <recipient> <text>            Chat button, pick the recipient (an option's caption,
//                                      else preselected like Reply), type, press Send
//   chats                              the chat pane's history text
//   popups                             the chat popups open now {title, header, text}
//   done                               press Done on every open popup
//   health                             the peers' states and the dots as drawn
//   clock <epoch seconds> | clock real stop the clock at an instant, or follow the real one
//   status                             status bar, mesh label, Processed counter, UDP address
//   quit                               close the window (the program's own shut-down)
// The window's own sync log lines ("[MESH ...]") share stdout; answers are told apart by "@@ ".
#include "app.h"
#include "chat_compose.h"
#include "chat_pane.h"
#include "chat_popup.h"
#include "clock.h"
#include "health_panel.h"
#include "health_view.h"
#include "peer_health.h"
#include "peer_states.h"
#include "prompts.h"
#include "quick_entry.h"
#include "sync_engine.h"
#include "touch_button.h"
#include "udp_transport.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTextEdit>
#include <QtTest>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// The real clock, or one standing still at an instant the test chose.
class DriverClock final : public Clock {
public:
    QDateTime now() const override { return frozen_ ? *frozen_ : QDateTime::currentDateTime(); }
    void freeze(qint64 epoch_s) { frozen_ = QDateTime::fromSecsSinceEpoch(epoch_s); }
    void run() { frozen_.reset(); }

private:
    std::optional<QDateTime> frozen_;
};

void answer(const QJsonObject& body)
{
    const QByteArray line = "@@ " + QJsonDocument(body).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void ok(const QJsonValue& value = QJsonValue())
{
    answer({{u"ok"_s, true}, {u"value"_s, value}});
}

void fail(const QString& why)
{
    answer({{u"ok"_s, false}, {u"error"_s, why}});
}

// Words of a command: the first n-1 split at blanks, the last one the rest of the line.
QStringList words(const QString& line, int n)
{
    QStringList out;
    QString rest = line.trimmed();
    while (out.size() < n - 1 && !rest.isEmpty()) {
        const qsizetype blank = rest.indexOf(u' ');
        if (blank < 0)
            break;
        out.append(rest.left(blank));
        rest = rest.mid(blank + 1).trimmed();
    }
    if (!rest.isEmpty())
        out.append(rest);
    return out;
}

void click(QWidget* w)
{
    QTest::mouseClick(w, Qt::LeftButton);
}

// Where the UDP transport sends, so a test can make sure it is the loopback broadcast.
QString udp_address(const App& app)
{
    const auto* udp =
        dynamic_cast<const UDPBroadcastTransport*>(app.session().sync().link().transport());
    return udp ? udp->address() : QString();
}

QJsonObject status(const App& app)
{
    return {{u"status"_s, app.status_text()},
            {u"mesh"_s, app.mesh_label()->text()},
            {u"processed"_s, app.processed_label()->text()},
            {u"node"_s, app.session().sync().node() != nullptr},
            {u"udp_address"_s, udp_address(app)}};
}

class Driver {
public:
    Driver(App& app, DriverClock& clock) : app_(app), clock_(clock) {}

    void run(const QString& line)
    {
        const QString cmd = line.section(u' ', 0, 0);
        if (cmd == u"checkin" || cmd == u"checkout")
            return press(cmd, words(line, 2));
        if (cmd == u"cell")
            return cell(words(line, 3));
        if (cmd == u"stamp")
            return stamp(words(line, 2));
        if (cmd == u"chat")
            return chat(words(line, 3));
        if (cmd == u"chats")
            return chats();
        if (cmd == u"popups")
            return popups();
        if (cmd == u"done")
            return done();
        if (cmd == u"health")
            return health();
        if (cmd == u"clock")
            return set_clock(words(line, 2));
        if (cmd == u"status")
            return ok(status(app_));
        if (cmd == u"resendall") { // the toolbar's Resend All; the lines follow, paced
            app_.session().sync().resend_all();
            return ok();
        }
        if (cmd == u"saved") // answers once the roster file holds every change made so far
            return ok(app_.session().wait_for_saves());
        if (cmd == u"quit") {
            ok();
            app_.close(); // closeEvent runs the program's shut-down, which ends the process
            return;
        }
        fail(u"unknown command: "_s + line);
    }

private:
    void press(const QString& cmd, const QStringList& w)
    {
        if (w.size() != 2)
            return fail(u"usage: %1 <bib>"_s.arg(cmd));
        app_.quick()->bib_field()->setText(w[1]);
        click(cmd == u"checkin" ? app_.quick()->checkin_button() : app_.quick()->checkout_button());
        ok(app_.status_text());
    }

    void cell(const QStringList& w)
    {
        if (w.size() != 3)
            return fail(u"usage: cell <bib> <column>"_s);
        const Record* r = app_.session().find(w[1]);
        if (!r)
            return fail(u"no record for bib "_s + w[1]);
        ok(r->value(w[2]));
    }

    void stamp(const QStringList& w)
    {
        if (w.size() != 2)
            return fail(u"usage: stamp <bib>"_s);
        const Record* r = app_.session().find(w[1]);
        if (!r)
            return fail(u"no record for bib "_s + w[1]);
        ok(QJsonObject{{u"ts"_s, QString::number(r->_ts)}, {u"station"_s, r->_ts_station}});
    }

    void chat(const QStringList& w)
    {
        if (w.size() != 3)
            return fail(u"usage: chat <recipient> <text>"_s);
        auto* compose = qobject_cast<ChatCompose*>(app_.chat()->open_chat());
        if (!compose)
            return fail(u"no compose window: "_s + app_.status_text());
        QRadioButton* option = nullptr;
        for (QRadioButton* o : compose->options())
            if (o->text() == w[1])
                option = o;
        if (option) {
            option->click();
        } else {
            // Not an option: address it the way Reply does, by preselection.
            compose->close();
            compose = qobject_cast<ChatCompose*>(app_.chat()->open_chat(w[1]));
            if (!compose)
                return fail(u"no compose window: "_s + app_.status_text());
        }
        const QPointer<ChatCompose> window(compose);
        compose->message_area()->setPlainText(w[2]);
        const QString to = compose->recipient();
        click(compose->send_button());
        const bool sent = !window || !window->isVisible();
        if (window && !sent)
            window->close();
        ok(QJsonObject{{u"sent"_s, sent}, {u"recipient"_s, to}, {u"status"_s, app_.status_text()}});
    }

    void chats()
    {
        auto* history = app_.chat()->findChild<QPlainTextEdit*>(u"chathistory"_s);
        if (!history)
            return fail(u"no chat history"_s);
        ok(history->toPlainText());
    }

    QList<ChatPopup*> open_popups() const
    {
        QList<ChatPopup*> out;
        for (ChatPopup* p : app_.findChildren<ChatPopup*>())
            if (p->isVisible())
                out.append(p);
        return out;
    }

    void popups()
    {
        QJsonArray list;
        for (ChatPopup* p : open_popups())
            list.append(QJsonObject{{u"title"_s, p->windowTitle()},
                                    {u"header"_s, p->header()->text()},
                                    {u"text"_s, p->message()->toPlainText()}});
        ok(list);
    }

    void done()
    {
        const QList<ChatPopup*> open = open_popups();
        for (ChatPopup* p : open)
            click(p->done_button());
        ok(int(open.size()));
    }

    void health()
    {
        QJsonArray peers;
        for (const PeerStatus& s : app_.session().sync().health().peer_states())
            peers.append(QJsonObject{{u"station"_s, s.station},
                                     {u"state"_s, state_name(s.state)},
                                     {u"count"_s, s.count}});
        QJsonArray dots;
        for (const HealthPanel::Dot& d : app_.health_area()->dots())
            dots.append(d.filled ? d.colour.name() : u"ring "_s + d.colour.name());
        ok(QJsonObject{{u"peers"_s, peers}, {u"dots"_s, dots}});
    }

    void set_clock(const QStringList& w)
    {
        if (w.size() == 2 && w[1] == u"real") {
            clock_.run();
            return ok();
        }
        bool is_number = false;
        const qint64 s = w.value(1).toLongLong(&is_number);
        if (w.size() != 2 || !is_number)
            return fail(u"usage: clock <epoch seconds> | clock real"_s);
        clock_.freeze(s);
        ok(QString::number(clock_.epoch_seconds()));
    }

    App& app_;
    DriverClock& clock_;
};

struct Arguments {
    Overrides overrides;
    std::optional<qint64> clock;
};

std::optional<Arguments> parse_arguments(const QStringList& args)
{
    Arguments a;
    for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
        const QString& key = args[i];
        const QString& value = args[i + 1];
        if (key == u"--config")
            a.overrides.config = value;
        else if (key == u"--csv")
            a.overrides.csv = value;
        else if (key == u"--station")
            a.overrides.station = value;
        else if (key == u"--bus")
            a.overrides.bus = value;
        else if (key == u"--clock")
            a.clock = value.toLongLong();
        else
            return std::nullopt;
    }
    if (args.size() % 2 == 0 || a.overrides.config.isEmpty())
        return std::nullopt;
    return a;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication qapp(argc, argv);
    const std::optional<Arguments> args = parse_arguments(QCoreApplication::arguments());
    if (!args) {
        std::fputs("usage: station_driver --config <file> [--csv <roster>] [--station <id> --bus "
                   "<file>] [--clock <epoch s>]\n",
                   stderr);
        return 2;
    }
    DriverClock clock;
    if (args->clock)
        clock.freeze(*args->clock);
    ScriptedPrompts prompts;
    App app(args->overrides, args->overrides.config, clock, prompts);
    app.show_as_started();
    Driver driver(app, clock);

    // Commands come from a reader thread and run on the UI thread, between the window's timers.
    std::thread([&app, &driver] {
        std::string line;
        while (std::getline(std::cin, line)) {
            const QString command = QString::fromStdString(line).trimmed();
            if (command.isEmpty())
                continue;
            QMetaObject::invokeMethod(
                &app, [&driver, command] { driver.run(command); }, Qt::QueuedConnection);
        }
        // stdin closed: the test went away; shut the window down like "quit".
        QMetaObject::invokeMethod(
            &app, [&app] { app.close(); }, Qt::QueuedConnection);
    }).detach();

    // Ready once the sync link has started (or failed) in the background.
    auto* ready_check = new QTimer(&app);
    ready_check->setInterval(10);
    QObject::connect(ready_check, &QTimer::timeout, &app, [&app, ready_check] {
        if (app.session().sync().state() == SyncState::connecting)
            return;
        ready_check->stop();
        QJsonObject ready = status(app);
        ready[u"ready"_s] = true;
        answer({{u"ok"_s, true}, {u"value"_s, ready}});
    });
    ready_check->start();
    return qapp.exec();
}
