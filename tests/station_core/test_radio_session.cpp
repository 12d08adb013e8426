// A station session on a real radio transport, built from its settings, against simulated
// radios: a check-in goes out on the air and the channel table reaches the settings file; a
// radio that drops its link mid-run, or never answers sensibly, leaves the station saving
// every change with the reason in the status bar.
#include "channel_crypto.h"
#include "config.h"
#include "sim_air.h"
#include "station_session.h"
#include "sync_engine.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace sim_radio;

namespace {

const QByteArray kRoster = "Bib,Last Name,First Name,Tent,InTime,OutTime,Comment\r\n"
                           "3,Cole,Cy,,,,\r\n"
                           "4,Dunn,Di,,,,\r\n";

// Connecting, the channel scan and the paced sends take seconds on a radio.
constexpr int RADIO_MS = 30000;

struct RadioStation {
    explicit RadioStation(SimAir& air, int radio)
    {
        roster = dir.filePath(u"roster.csv"_s);
        QFile f(roster);
        if (!f.open(QIODevice::WriteOnly) || f.write(kRoster) != kRoster.size())
            qFatal("roster not written");
        f.close();
        Config settings = DEFAULT_CONFIG;
        settings["mesh_mode"] = "both";
        settings["mesh_station"] = "A";
        settings["mesh_transport"] = "tcp";
        settings["mesh_port"] = u"127.0.0.1:%1"_s.arg(air.tcp_port(radio)).toStdString();
        settings["mesh_channel"] = 2;
        settings["mesh_channel_name"] = "Race";
        config_path = dir.filePath(u"settings.json"_s);
        save_config(settings, config_path);
        session = std::make_unique<StationSession>(Overrides{}, config_path, system_clock());
        QObject::connect(session.get(), &StationSession::status, session.get(),
                         [this](const QString& text) { statuses.append(text); });
        if (!session->open_roster(roster))
            qFatal("roster not opened");
    }
    QByteArray roster_bytes() const
    {
        QFile f(roster);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir dir;
    QString roster;
    QString config_path;
    QStringList statuses;
    std::unique_ptr<StationSession> session;
};

SimChannel race()
{
    return {u"Race"_s, meshcore::hashtag_secret(u"#race"_s)};
}

} // namespace

class TestRadioSession : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checkin_goes_out_on_the_air()
    {
        SimAir air;
        const int r = air.add_radio({u"RA"_s, 40, {{5, race()}}, {}, false});
        RadioStation st(air, r);
        QTRY_COMPARE_WITH_TIMEOUT(st.session->sync().state(), SyncState::up, RADIO_MS);
        // The station was set to slot 2; the radio holds "Race" on slot 5.
        const QList<std::pair<int, QString>> expected = {{0, u"Public"_s}, {5, u"Race"_s}};
        QCOMPARE(cfg_channel_list(load_config(st.config_path)), expected);
        QVERIFY(st.session->check_in(u"3"_s, u"Aid"_s).found);
        QVERIFY(air.wait_for(
            [&] {
                for (const SentText& s : air.sent_texts(r)) {
                    if (s.slot == 5 && s.text.startsWith(u"v1|A|"_s) &&
                        s.text.contains(u"|3|Aid|"_s))
                        return true;
                }
                return false;
            },
            RADIO_MS));
    }

    // A radio that goes away mid-run: the status says the link is lost, and a check-in after
    // it is saved all the same.
    void radio_dropped_mid_run()
    {
        SimAir air;
        const int r = air.add_radio({u"RA"_s, 40, {{2, race()}}, {}, false});
        RadioStation st(air, r);
        QTRY_COMPARE_WITH_TIMEOUT(st.session->sync().state(), SyncState::up, RADIO_MS);
        air.drop_link(r);
        QTRY_COMPARE_WITH_TIMEOUT(st.session->sync().state(), SyncState::lost, RADIO_MS);
        QVERIFY(!st.statuses.filter(u"SYNC LINK LOST: radio link lost"_s).isEmpty());
        QVERIFY(st.session->check_in(u"4"_s, u"Aid"_s).found);
        QCOMPARE(st.session->wait_for_saves(), QString());
        QVERIFY(st.roster_bytes().contains("4,Dunn,Di,Aid,"));
    }

    // A radio that answers only garbage: the start fails within its time-out with the reason in
    // the status bar; changes are saved meanwhile and after.
    void radio_answering_garbage()
    {
        SimAir air;
        const int r = air.add_radio({u"RA"_s, 40, {}, {Behaviour::Kind::garbage, 0}, false});
        RadioStation st(air, r);
        QCOMPARE(st.session->sync().state(), SyncState::connecting);
        QVERIFY(st.session->check_in(u"3"_s, u"Aid"_s).found);
        QTRY_COMPARE_WITH_TIMEOUT(st.session->sync().state(), SyncState::failed, RADIO_MS);
        QVERIFY(!st.statuses.filter(u"RADIO NOT CONNECTED: radio did not connect within 20s"_s)
                     .isEmpty());
        QVERIFY(st.session->check_in(u"4"_s, u"Aid"_s).found);
        QCOMPARE(st.session->wait_for_saves(), QString());
        const QByteArray csv = st.roster_bytes();
        QVERIFY(csv.contains("3,Cole,Cy,Aid,"));
        QVERIFY(csv.contains("4,Dunn,Di,Aid,"));
        QVERIFY(air.wait_for([&] { return !air.link(r).app_connected; }, 5000));
    }
};

QTEST_GUILESS_MAIN(TestRadioSession)
#include "test_radio_session.moc"
