// While the sync link connects to a radio the status bar counts the seconds and offers Cancel;
// Cancel ends the start and leaves the sync failed; other kinds of link show nothing of this.
#include "app.h"
#include "csv.h"
#include "failure.h"
#include "health_panel.h"
#include "quick_entry.h"
#include "radio_connecting.h"
#include "station_session.h"
#include "sync_engine.h"
#include "touch_button.h"
#include "window_station.h"

#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRoster = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n"
                           "101,Kim,Ann,,,,\r\n"
                           "102,Lee,Bo,,,,\r\n";

const QString kCancelled =
    u"Radio connection cancelled  -  no sync until fixed; Save in Setup to connect again."_s;

// A transport whose start blocks until the test lets it end (well or badly) or the link stops
// it. Its record outlives it: the link destroys the transport on a thread of its own.
class HeldStart final : public Transport {
public:
    struct Record {
        std::atomic<bool> started{false};
        std::atomic<bool> stopped{false};
        std::atomic<bool> returned{false}; // start() has returned or thrown
        std::mutex mutex;
        std::condition_variable wake;
        bool stop_asked = false;
        std::optional<bool> outcome; // set by finish(): true comes up, false fails

        void finish(bool up)
        {
            {
                const std::lock_guard lock(mutex);
                outcome = up;
            }
            wake.notify_all();
        }
    };

    explicit HeldStart(std::shared_ptr<Record> record) : record_(std::move(record)) {}

    void start() override
    {
        record_->started = true;
        std::unique_lock lock(record_->mutex);
        record_->wake.wait(lock, [this] { return record_->stop_asked || record_->outcome; });
        const bool up = !record_->stop_asked && *record_->outcome;
        record_->returned = true;
        if (!up)
            throw Failure(record_->stop_asked ? u"stopped while starting"_s
                                              : u"radio did not respond to connect"_s);
    }
    void send(const QString&) override {}
    void stop() override
    {
        {
            const std::lock_guard lock(record_->mutex);
            record_->stop_asked = true;
        }
        record_->stopped = true;
        record_->wake.notify_all();
    }

private:
    std::shared_ptr<Record> record_;
};

// A station window whose sync starts switched off; connect() turns it on with a kind of link
// and a held start in place of the real transport.
struct Station : WindowStation {
    Station()
        : WindowStation(kRoster,
                        {{"tent_names", {"Finish Line", "Brewery"}},
                         {"default_tent_index", 1},
                         {"mesh_mode", "off"},
                         {"mesh_station", "A"}},
                        QDateTime(QDate(2026, 6, 13), QTime(9, 0, 0)))
    {
    }
    SyncEngine& sync() const { return app->session().sync(); }
    RadioConnecting& indicator() const { return *app->radio_connecting(); }
    QString indicator_text() const { return indicator().text_label()->text(); }

    // Rebuilds the sync as "both" over `kind`; the start waits for the returned record.
    std::shared_ptr<HeldStart::Record> connect(const QString& kind)
    {
        auto record = std::make_shared<HeldStart::Record>();
        sync().set_transport_maker([record](const Config&, const TransportPlace&) {
            return TransportChoice{std::make_unique<HeldStart>(record), {}};
        });
        Config& cfg = app->session().config_for_edit();
        cfg["mesh_mode"] = "both";
        cfg["mesh_transport"] = to_json_text(kind);
        sync().init_mesh();
        return record;
    }
    // What the health panel draws: "red", "ring" or the colours of its dots.
    QString dots() const
    {
        const QList<HealthPanel::Dot>& dots = app->health_area()->dots();
        if (dots.isEmpty())
            return u"ring"_s;
        QStringList names;
        for (const HealthPanel::Dot& d : dots)
            names.append(d.colour == QColor(app->palette().RED) && d.filled ? u"red"_s
                                                                            : d.colour.name());
        return names.join(u' ');
    }
    void check_in(const QString& bib)
    {
        app->quick()->bib_field()->setText(bib);
        QTest::mouseClick(app->quick()->checkin_button(), Qt::LeftButton);
    }
    QString on_disk(const QString& bib, const QString& column) const
    {
        app->session().wait_for_saves();
        for (const auto& r : load_csv(csv_path).rows)
            if (r->value(u"Bib"_s) == bib)
                return r->value(column);
        return u"<missing>"_s;
    }
};

} // namespace

class RadioConnectingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void only_a_radio_shows_the_indicator_data();
    void only_a_radio_shows_the_indicator();
    void seconds_count_up_on_the_timer();
    void indicator_goes_when_the_start_ends_data();
    void indicator_goes_when_the_start_ends();
    void cancel_ends_the_start_and_leaves_the_sync_failed();
    void checkin_while_connecting_is_saved_at_once();
};

void RadioConnectingTest::only_a_radio_shows_the_indicator_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("shown");
    QTest::newRow("serial radio") << u"serial"_s << true;
    QTest::newRow("tcp radio") << u"tcp"_s << true;
    QTest::newRow("ble radio") << u"ble"_s << true;
    QTest::newRow("udp network") << u"udp"_s << false;
    QTest::newRow("bus file (demo)") << u"demo"_s << false;
    QTest::newRow("bus file (bridge)") << u"bridge"_s << false;
    QTest::newRow("bus file (fake)") << u"fake"_s << false;
}

// The indicator keys on the configured kind: every kind connects here for as long as the test
// wants, and only the radio kinds say so on the status bar.
void RadioConnectingTest::only_a_radio_shows_the_indicator()
{
    QFETCH(QString, kind);
    QFETCH(bool, shown);
    Station st;
    QVERIFY(!st.indicator().isVisible());
    const auto record = st.connect(kind);
    QTRY_VERIFY(record->started);
    QCOMPARE(st.sync().state(), SyncState::connecting);
    QCOMPARE(st.sync().radio_link(), shown);
    QCOMPARE(st.indicator().isVisible(), shown);
    if (shown) {
        QCOMPARE(st.indicator_text(), u"Connecting to radio... 0 s"_s);
        QVERIFY(st.indicator().cancel_button()->isVisible());
        QCOMPARE(st.indicator().cancel_button()->text(), u"Cancel"_s);
    }
}

// The clock moves; the 1 s timer shows the whole seconds since the start began.
void RadioConnectingTest::seconds_count_up_on_the_timer()
{
    Station st;
    const auto record = st.connect(u"tcp"_s);
    QCOMPARE(st.indicator_text(), u"Connecting to radio... 0 s"_s);
    st.clock.advance_seconds(7);
    QTRY_COMPARE(st.indicator_text(), u"Connecting to radio... 7 s"_s);
    st.clock.set(st.clock.now().addMSecs(5900));
    QTRY_COMPARE(st.indicator_text(), u"Connecting to radio... 12 s"_s);
    // A clock set back shows no negative count.
    st.clock.advance_seconds(-60);
    QTRY_COMPARE(st.indicator_text(), u"Connecting to radio... 0 s"_s);
    QVERIFY(st.indicator().isVisible());
    QVERIFY(!record->returned);
}

void RadioConnectingTest::indicator_goes_when_the_start_ends_data()
{
    QTest::addColumn<QString>("end"); // "up", "failed" or "off"
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("dots");
    QTest::newRow("the radio connects") << u"up"_s << u"up"_s << u"ring"_s;
    QTest::newRow("the start fails") << u"failed"_s << u"failed"_s << u"red"_s;
    QTest::newRow("Setup switches the sync off") << u"off"_s << u"off"_s << u"ring"_s;
}

void RadioConnectingTest::indicator_goes_when_the_start_ends()
{
    QFETCH(QString, end);
    QFETCH(QString, state);
    QFETCH(QString, dots);
    Station st;
    const auto record = st.connect(u"serial"_s);
    QVERIFY(st.indicator().isVisible());
    if (end == u"off") {
        st.app->session().config_for_edit()["mesh_mode"] = "off";
        st.sync().init_mesh();
    } else {
        record->finish(end == u"up");
    }
    QTRY_COMPARE(sync_state_name(st.sync().state()), state);
    QVERIFY(!st.indicator().isVisible());
    QCOMPARE(st.dots(), dots);
    if (end == u"failed")
        QCOMPARE(st.app->status_text(),
                 u"RADIO NOT CONNECTED: radio did not respond to connect  -  check the cable/COM "
                 "port; close meshcore.exe; no sync until fixed."_s);
    // Cancel only concerns a start that is running.
    st.sync().cancel_connect();
    QCOMPARE(sync_state_name(st.sync().state()), state);
    // The timer stopped with the indicator: time passing brings nothing back.
    st.clock.advance_seconds(5);
    QTest::qWait(2 * RadioConnecting::TICK_MS);
    QVERIFY(!st.indicator().isVisible());
}

// Cancel stops the transport, whose start then returns; the window shows the sync failed as
// after a failed start, and a rebuild (Save in Setup) connects again.
void RadioConnectingTest::cancel_ends_the_start_and_leaves_the_sync_failed()
{
    Station st;
    const auto record = st.connect(u"tcp"_s);
    QTRY_VERIFY(record->started);
    QCOMPARE(st.dots(), u"ring"_s);

    QTest::mouseClick(st.indicator().cancel_button(), Qt::LeftButton);
    QVERIFY(record->stopped);
    QTRY_VERIFY(record->returned);
    QVERIFY(!st.indicator().isVisible());
    QCOMPARE(st.app->status_text(), kCancelled);
    QCOMPARE(st.sync().state(), SyncState::failed);
    QCOMPARE(st.sync().state_reason(), u"connection cancelled"_s);
    QCOMPARE(st.dots(), u"red"_s);
    QCOMPARE(st.app->mesh_label()->text(), u"Mesh: off"_s);
    QVERIFY(!st.sync().node());
    // Nothing of the stopped start arrives late to change that.
    QTest::qWait(300);
    QCOMPARE(st.sync().state(), SyncState::failed);
    QCOMPARE(st.dots(), u"red"_s);

    const auto again = st.connect(u"tcp"_s);
    QCOMPARE(st.sync().state(), SyncState::connecting);
    QVERIFY(st.indicator().isVisible());
    QCOMPARE(st.dots(), u"ring"_s);
    again->finish(true);
    QTRY_COMPARE(st.sync().state(), SyncState::up);
    QCOMPARE(st.app->mesh_label()->text(), u"Mesh: send+recv  -  A"_s);
}

void RadioConnectingTest::checkin_while_connecting_is_saved_at_once()
{
    Station st;
    const auto record = st.connect(u"ble"_s);
    st.check_in(u"101"_s);
    QVERIFY2(st.app->status_text().startsWith(u"Checked IN bib 101 -> Brewery at "_s),
             qPrintable(st.app->status_text()));
    QCOMPARE(st.on_disk(u"101"_s, u"Tent"_s), u"Brewery"_s);
    QCOMPARE(st.sync().state(), SyncState::connecting);
    QVERIFY(st.indicator().isVisible());
    QVERIFY(!record->returned);
}

QTEST_MAIN(RadioConnectingTest)
#include "test_radio_connecting.moc"
