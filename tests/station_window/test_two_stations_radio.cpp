// Two station processes, each on its own simulated companion radio over TCP, sharing the channel
// "Race" (on different slots of the two radios) with one repeater in the air: check-ins,
// heartbeats and chat cross, and A's routing log gives a coverage report that counts the
// echoes the repeater brings back.
#include "channel_crypto.h"
#include "coverage_report.h"
#include "driven_station.h"
#include "palette.h"
#include "sim_air.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace sim_radio;

namespace {

const QByteArray kRoster = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n"
                           "101,Alvarez,Maria,,,,\r\n"
                           "102,Brooks,Daniel,,,,\r\n";

// Generous: a line waits its turn on the radio (0.3 s apiece), crosses the air, is drained,
// and the deferred save follows about 2 s later.
constexpr int CROSS_MS = 30000;

SimChannel race()
{
    return {u"Race"_s, meshcore::hashtag_secret(u"#race"_s)};
}

QString read_text(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The lines of a routing log whose body (after the stamp and two blanks) starts with `kind`.
QStringList log_lines(const QString& log, const QString& kind)
{
    QStringList out;
    for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts))
        if (line.mid(21).startsWith(kind))
            out.append(line);
    return out;
}

// The whole numbers of the first report line matching `pattern`; empty when none matches.
QList<int> figures(const QString& report, const QString& pattern)
{
    const QRegularExpressionMatch m = QRegularExpression(pattern).match(report);
    QList<int> out;
    for (int i = 1; m.hasMatch() && i <= m.lastCapturedIndex(); ++i)
        out.append(m.captured(i).toInt());
    return out;
}

} // namespace

class TwoStationsRadio : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void channel_list_is_stored_in_the_settings();
    void checkin_reaches_b_and_a_checkout_comes_back();
    void heartbeats_turn_both_panels_green();
    void chat_from_a_reaches_b();
    void routing_log_holds_the_session_and_the_traffic();
    void coverage_report_counts_the_echoes();

private:
    bool start_station(DrivenStation& s, const QString& id, int own_tent, int radio, int slot);
    bool chats_show(DrivenStation& s, const QString& text);
    QString folder(const QString& id) const { return dir_.filePath(id); }
    QString csv(const QString& id) const { return folder(id) + u"/roster.csv"_s; }
    QString routing_log(const QString& id) const { return folder(id) + u"/mesh_routing.log"_s; }
    QString settings(const QString& id) const { return dir_.filePath(id + u".json"_s); }

    QTemporaryDir dir_;
    Palette palette_;
    std::unique_ptr<SimAir> air_;
    int radio_a_ = -1, radio_b_ = -1;
    DrivenStation a_, b_;
};

bool TwoStationsRadio::start_station(DrivenStation& s, const QString& id, int own_tent, int radio,
                                     int slot)
{
    // Each roster in a folder of its own: the routing log lies beside it.
    if (!QDir().mkpath(folder(id)) || !write_file(csv(id), kRoster))
        return false;
    write_station_settings(
        dir_.path(), id + u".json"_s,
        {{"default_tent_index", own_tent},
         {"mesh_mode", "both"},
         {"mesh_station", id.toStdString()},
         {"mesh_transport", "tcp"},
         {"mesh_port", u"127.0.0.1:%1"_s.arg(air_->tcp_port(radio)).toStdString()},
         {"mesh_channel", slot},
         {"mesh_channel_name", "Race"},
         {"route_log", true},
         {"heartbeat_ms", 60000},
         // The lines every station knows, as the routing log and the panels below expect them;
         // the field lines have a test of their own (four stations on a lossy air).
         {"field_sync", false}});
    return s.start({u"--config"_s, settings(id), u"--csv"_s, csv(id)}, 60000);
}

void TwoStationsRadio::initTestCase()
{
    QVERIFY(dir_.isValid());
    air_ = std::make_unique<SimAir>();
    // "Race" is slot 1 on A's radio and slot 2 on B's; B is set to slot 1 and finds it by name.
    radio_a_ = air_->add_radio(
        {u"RA"_s, 40, {{1, race()}, {4, {u"Ops"_s, meshcore::hashtag_secret(u"#ops"_s)}}}, {}});
    radio_b_ = air_->add_radio({u"RB"_s, 40, {{2, race()}}, {}});
    air_->add_repeater(u"Rep"_s);

    for (auto [s, id, tent, radio] :
         {std::tuple{&b_, u"B"_s, 2, radio_b_}, std::tuple{&a_, u"A"_s, 1, radio_a_}}) {
        QVERIFY2(start_station(*s, id, tent, radio, 1), qPrintable(s->why()));
        const QJsonValue status = s->ask(u"status"_s);
        QCOMPARE(status[u"mesh"_s].toString(), u"Mesh: send+recv  -  %1"_s.arg(id));
        QVERIFY(status[u"node"_s].toBool());
        QVERIFY(air_->link(radio).app_connected);
    }
}

void TwoStationsRadio::cleanupTestCase()
{
    // The stations let go of their radios before the air goes.
    QVERIFY(a_.quit());
    QVERIFY(b_.quit());
    air_.reset();
}

void TwoStationsRadio::channel_list_is_stored_in_the_settings()
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(read_text(settings(u"A"_s)).toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // Slot 0 is the radio's own "Public"; then A's named slots in slot order.
    const QJsonArray expected = {QJsonArray{0, u"Public"_s}, QJsonArray{1, u"Race"_s},
                                 QJsonArray{4, u"Ops"_s}};
    QCOMPARE(doc[u"mesh_channel_list"_s].toArray(), expected);
}

void TwoStationsRadio::checkin_reaches_b_and_a_checkout_comes_back()
{
    QVERIFY2(a_.ask(u"checkin 101"_s).toString().startsWith(u"Checked IN bib 101 -> Brewery at "_s),
             qPrintable(a_.why()));
    QCOMPARE(a_.text(u"saved"_s), QString());
    const QString in_time = roster_cell(csv(u"A"_s), u"101"_s, u"InTime"_s);
    QVERIFY(!in_time.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv(u"B"_s), u"101"_s, u"InTime"_s), in_time, CROSS_MS);
    QCOMPARE(roster_cell(csv(u"B"_s), u"101"_s, u"Tent"_s), u"Brewery"_s);
    QCOMPARE(b_.ask(u"stamp 101"_s)[u"station"_s].toString(), u"A"_s);

    // The runner leaves at B; the check-out travels back to A.
    QVERIFY2(b_.ask(u"checkout 101"_s).toString().startsWith(u"Checked OUT bib 101 at "_s),
             qPrintable(b_.why()));
    QCOMPARE(b_.text(u"saved"_s), QString());
    const QString out_time = roster_cell(csv(u"B"_s), u"101"_s, u"OutTime"_s);
    QVERIFY(!out_time.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv(u"A"_s), u"101"_s, u"OutTime"_s), out_time, CROSS_MS);
    QCOMPARE(roster_cell(csv(u"A"_s), u"101"_s, u"InTime"_s), in_time);
    QCOMPARE(a_.ask(u"stamp 101"_s)[u"station"_s].toString(), u"B"_s);
    QVERIFY(a_.sync_log().contains(u"[MESH A] APPLIED inbound bib=101"_s));
}

void TwoStationsRadio::heartbeats_turn_both_panels_green()
{
    // Both hold bib 101 only: the heartbeats carry equal checksums and a count of 1.
    PeerShown shown;
    QTRY_VERIFY2_WITH_TIMEOUT((shown = peer_shown(b_.ask(u"health"_s), u"A"_s)).state == u"match" &&
                                  shown.colour == palette_.GREEN && shown.count == 1,
                              qPrintable(shown.text()), CROSS_MS);
    QTRY_VERIFY2_WITH_TIMEOUT((shown = peer_shown(a_.ask(u"health"_s), u"B"_s)).state == u"match" &&
                                  shown.colour == palette_.GREEN && shown.count == 1,
                              qPrintable(shown.text()), CROSS_MS);
    QVERIFY(b_.sync_log().filter(u"[MESH B] HB-RECV from A count=1 chk="_s).size() > 0);
}

bool TwoStationsRadio::chats_show(DrivenStation& s, const QString& text)
{
    QDeadlineTimer deadline(CROSS_MS);
    while (!deadline.hasExpired()) {
        if (s.text(u"chats"_s).contains(text))
            return true;
        QTest::qWait(200);
    }
    return false;
}

void TwoStationsRadio::chat_from_a_reaches_b()
{
    const QString text = u"water low at the Brewery"_s;
    const QJsonValue sent = a_.ask(u"chat All "_s + text);
    QVERIFY2(sent[u"sent"_s].toBool(), qPrintable(a_.why() + sent[u"status"_s].toString()));
    QVERIFY2(chats_show(b_, u" A: "_s + text + u'\n'), qPrintable(b_.text(u"chats"_s)));
    // Heard directly and again through the repeater, it shows once.
    QTest::qWait(2000);
    QCOMPARE(b_.text(u"chats"_s).count(text), 1);
}

void TwoStationsRadio::routing_log_holds_the_session_and_the_traffic()
{
    const QString a_log = read_text(routing_log(u"A"_s));
    // A uses its configured slot; B's lookup by name moved it to slot 2.
    for (const auto& [id, slot] : {std::pair{u"A"_s, 1}, std::pair{u"B"_s, 2}}) {
        const QStringList started =
            log_lines(read_text(routing_log(id)), u"=== routing log started"_s);
        QCOMPARE(started.size(), 1);
        QCOMPARE(started.first().mid(19),
                 u"  === routing log started  channel=%1 name='Race' ==="_s.arg(slot));
    }

    const QStringList tx = log_lines(a_log, u"[TX] "_s);
    QVERIFY(tx.filter(u"[TX] channel=1 | msg='v1|A|"_s).size() >= 1);
    QVERIFY(tx.filter(u"[TX] channel=1 | msg='hb1|A|"_s).size() >= 1);
    QVERIFY(tx.filter(u"[TX] channel=1 | msg='chat1|A|ALL|"_s).size() == 1);
    const QStringList rx = log_lines(a_log, u"[RX] "_s);
    const QStringList raw = log_lines(a_log, u"[RX-RAW] "_s);
    QVERIFY(!rx.isEmpty());
    // Each reception: a summary line, then its raw line.
    QCOMPARE(raw.size(), rx.size());
    QVERIFY(!raw.filter(u"v1|B|"_s).isEmpty()); // B's check-out, heard by A
    QVERIFY(!raw.filter(u"'path_len': 1"_s).isEmpty());
}

// Every line A sent comes back once, through the repeater; every line of B's arrives twice,
// directly and relayed. The report's figures follow from the two logs' [TX] lines; heartbeats
// go on meanwhile, so the figures are compared at a moment when nothing is on the air.
void TwoStationsRadio::coverage_report_counts_the_echoes()
{
    QString report;
    QString expected;
    const auto settled = [&] {
        const QString a_log = read_text(routing_log(u"A"_s));
        const qsizetype a_sent = log_lines(a_log, u"[TX] "_s).size();
        const qsizetype b_sent = log_lines(read_text(routing_log(u"B"_s)), u"[TX] "_s).size();
        report = build_coverage_report(a_log, routing_log(u"A"_s), {}, u"A"_s);
        const QList<int> got = {
            figures(report, u"RECEIVED PACKETS: (\\d+)"_s).value(0, -1),
            figures(report, u"= your own echoes (\\d+) \\+ peer receptions (\\d+)"_s).value(0, -1),
            figures(report, u"= your own echoes (\\d+) \\+ peer receptions (\\d+)"_s).value(1, -1),
            figures(report, u"Direct \\(0 hops\\): +(\\d+)"_s).value(0, -1),
            figures(report, u"Via 1 repeater hop: +(\\d+)"_s).value(0, -1),
        };
        const QList<int> want = {int(a_sent + 2 * b_sent), int(a_sent), int(2 * b_sent),
                                 int(b_sent), int(a_sent + b_sent)};
        const QString echo_line =
            u"  Sends: %1   Echoed back (relayed): %1   No echo: 0"_s.arg(a_sent);
        QStringList want_text;
        for (int n : want)
            want_text.append(QString::number(n));
        expected = u"figures %1 and \"%2\""_s.arg(want_text.join(u", "_s), echo_line);
        return a_sent >= 3 && got == want && report.contains(echo_line + u'\n');
    };
    QTRY_VERIFY2_WITH_TIMEOUT(settled(), qPrintable(u"expected "_s + expected + u"\n"_s + report),
                              CROSS_MS);
    QVERIFY(report.contains(u"  From B - "_s));
    QVERIFY(report.contains(u"OTHER TRAFFIC ON THIS CHANNEL: 0 packet(s)"_s));
}

QTEST_MAIN(TwoStationsRadio)
#include "test_two_stations_radio.moc"
