// Two station processes over bus files: a check-in crossing, a merge conflict, health agreement.
#include "driven_station.h"
#include "palette.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRoster = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n"
                           "101,Alvarez,Maria,,,,\r\n"
                           "102,Brooks,Daniel,,,,\r\n"
                           "103,Chen,Li,,,,\r\n"
                           "104,Dubois,Anne,,,,\r\n"
                           "105,Eze,Chidi,,,,\r\n";

// Generous: a line crosses in one bus poll plus one drain, a merged change reaches the file
// about 2 s later; a loaded machine may take much longer.
constexpr int CROSS_MS = 15000;
// A station in fast mode beats every 15 s.
constexpr int BEAT_MS = 45000;

// Own tents: A is "Brewery" (index 1), B is "Parkway" (index 2).
const QString kTentA = u"Brewery"_s;
const QString kTentB = u"Parkway"_s;

} // namespace

class TwoStationsBus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void checkin_reaches_the_other_roster_file();
    void checkout_at_the_other_station_comes_back();
    void both_panels_turn_green_once_heartbeats_agree();
    void merge_conflict_resolves_by_stamp_then_station_data();
    void merge_conflict_resolves_by_stamp_then_station();
    void panel_is_yellow_until_heartbeats_agree();

private:
    // Starts a station with its own roster copy; the --station override selects the bus.
    bool start_station(DrivenStation& s, const QString& id, int own_tent, const QString& bus,
                       const QString& csv);

    QTemporaryDir dir_;
    Palette palette_;

    // A and B share one bus file.
    QString bus_, csv_a_, csv_b_;
    DrivenStation a_, b_;

    // PA and PB each have a bus file of their own; only what the test relays crosses.
    QString bus_pa_, bus_pb_, csv_pa_, csv_pb_;
    DrivenStation pa_, pb_;
    std::unique_ptr<BusTap> tap_pa_, tap_pb_;
};

bool TwoStationsBus::start_station(DrivenStation& s, const QString& id, int own_tent,
                                   const QString& bus, const QString& csv)
{
    if (!write_file(csv, kRoster))
        return false;
    const QString settings = write_station_settings(
        dir_.path(), id + u".json"_s,
        {{"default_tent_index", own_tent}, {"mesh_mode", "both"}, {"heartbeat_ms", 60000}});
    return s.start({u"--config"_s, settings, u"--csv"_s, csv, u"--station"_s, id, u"--bus"_s, bus});
}

void TwoStationsBus::initTestCase()
{
    QVERIFY(dir_.isValid());
    bus_ = dir_.filePath(u"bus.log"_s);
    csv_a_ = dir_.filePath(u"a.csv"_s);
    csv_b_ = dir_.filePath(u"b.csv"_s);
    QVERIFY(write_file(bus_, {}));
    QVERIFY2(start_station(b_, u"B"_s, 2, bus_, csv_b_), qPrintable(b_.why()));
    QVERIFY2(start_station(a_, u"A"_s, 1, bus_, csv_a_), qPrintable(a_.why()));

    bus_pa_ = dir_.filePath(u"bus-pa.log"_s);
    bus_pb_ = dir_.filePath(u"bus-pb.log"_s);
    csv_pa_ = dir_.filePath(u"pa.csv"_s);
    csv_pb_ = dir_.filePath(u"pb.csv"_s);
    QVERIFY(write_file(bus_pa_, {}));
    QVERIFY(write_file(bus_pb_, {}));
    tap_pa_ = std::make_unique<BusTap>(bus_pa_);
    tap_pb_ = std::make_unique<BusTap>(bus_pb_);
    // The partitioned pair use the same identifiers, so the tie-break reads the same.
    QVERIFY2(start_station(pa_, u"A"_s, 1, bus_pa_, csv_pa_), qPrintable(pa_.why()));
    QVERIFY2(start_station(pb_, u"B"_s, 2, bus_pb_, csv_pb_), qPrintable(pb_.why()));
}

void TwoStationsBus::checkin_reaches_the_other_roster_file()
{
    QVERIFY2(a_.ask(u"checkin 101"_s).toString().startsWith(u"Checked IN bib 101 -> Brewery at "_s),
             qPrintable(a_.why()));
    QCOMPARE(a_.text(u"saved"_s), QString());
    QCOMPARE(roster_cell(csv_a_, u"101"_s, u"Tent"_s), kTentA);
    const QString in_time = roster_cell(csv_a_, u"101"_s, u"InTime"_s);
    QVERIFY(!in_time.isEmpty());

    // B merges it and writes its roster file in its deferred save.
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv_b_, u"101"_s, u"InTime"_s), in_time, CROSS_MS);
    QCOMPARE(roster_cell(csv_b_, u"101"_s, u"Tent"_s), kTentA);
    QCOMPARE(b_.text(u"cell 101 Tent"_s), kTentA);
    QCOMPARE(b_.ask(u"stamp 101"_s)[u"station"_s].toString(), u"A"_s);
    QCOMPARE(b_.ask(u"stamp 101"_s)[u"ts"_s], a_.ask(u"stamp 101"_s)[u"ts"_s]);
    QVERIFY(b_.sync_log().contains(u"[MESH B] APPLIED inbound bib=101"_s));
    QCOMPARE(b_.ask(u"status"_s)[u"processed"_s].toString(), u"Processed: 1"_s);
    // A hears its own line back and leaves the record as it was.
    QVERIFY(!a_.sync_log().contains(u"[MESH A] APPLIED inbound bib=101"_s));
}

void TwoStationsBus::checkout_at_the_other_station_comes_back()
{
    QVERIFY2(b_.ask(u"checkout 101"_s).toString().startsWith(u"Checked OUT bib 101 at "_s),
             qPrintable(b_.why()));
    QCOMPARE(b_.text(u"saved"_s), QString());
    const QString out_time = roster_cell(csv_b_, u"101"_s, u"OutTime"_s);
    QVERIFY(!out_time.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv_a_, u"101"_s, u"OutTime"_s), out_time, CROSS_MS);
    // The check-in stays as it was, and A now holds B's stamp.
    QCOMPARE(roster_cell(csv_a_, u"101"_s, u"InTime"_s),
             roster_cell(csv_b_, u"101"_s, u"InTime"_s));
    QCOMPARE(roster_cell(csv_a_, u"101"_s, u"Tent"_s), kTentA);
    QCOMPARE(a_.ask(u"stamp 101"_s)[u"station"_s].toString(), u"B"_s);
    QCOMPARE(a_.ask(u"stamp 101"_s)[u"ts"_s], b_.ask(u"stamp 101"_s)[u"ts"_s]);
}

void TwoStationsBus::both_panels_turn_green_once_heartbeats_agree()
{
    // A beats within 300 ms of its check-in; B has merged it by then: one processed runner each.
    PeerShown shown;
    QTRY_VERIFY2_WITH_TIMEOUT((shown = peer_shown(b_.ask(u"health"_s), u"A"_s)).state == u"match" &&
                                  shown.colour == palette_.GREEN && shown.count == 1,
                              qPrintable(shown.text()), CROSS_MS);

    // B's own check-in makes B beat fast; A merges it, and B's beat then carries A's set too.
    QVERIFY2(b_.ask(u"checkin 102"_s).toString().startsWith(u"Checked IN bib 102 -> Parkway"_s),
             qPrintable(b_.why()));
    QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv_a_, u"102"_s, u"Tent"_s), kTentB, CROSS_MS);
    QTRY_VERIFY2_WITH_TIMEOUT((shown = peer_shown(a_.ask(u"health"_s), u"B"_s)).state == u"match" &&
                                  shown.colour == palette_.GREEN && shown.count == 2,
                              qPrintable(shown.text()), CROSS_MS);
}

void TwoStationsBus::merge_conflict_resolves_by_stamp_then_station_data()
{
    QTest::addColumn<QString>("bib");
    QTest::addColumn<qint64>("a_time");
    QTest::addColumn<qint64>("b_time");
    QTest::addColumn<QString>("winner");

    const qint64 t = 1700000000;
    QTest::newRow("newer stamp wins over the greater station id")
        << u"103"_s << t + 120 << t << u"A"_s;
    QTest::newRow("one second newer is enough") << u"104"_s << t + 1 << t << u"A"_s;
    QTest::newRow("equal stamps: the greater station id wins") << u"105"_s << t << t << u"B"_s;
}

void TwoStationsBus::merge_conflict_resolves_by_stamp_then_station()
{
    QFETCH(QString, bib);
    QFETCH(qint64, a_time);
    QFETCH(qint64, b_time);
    QFETCH(QString, winner);

    // Both stamp the runner while neither can hear the other.
    QVERIFY(pa_.ask(u"clock %1"_s.arg(a_time)).isString());
    QVERIFY(pb_.ask(u"clock %1"_s.arg(b_time)).isString());
    QVERIFY2(pa_.ask(u"checkin "_s + bib).isString(), qPrintable(pa_.why()));
    QVERIFY2(pb_.ask(u"checkin "_s + bib).isString(), qPrintable(pb_.why()));
    QCOMPARE(pa_.text(u"cell %1 Tent"_s.arg(bib)), kTentA);
    QCOMPARE(pb_.text(u"cell %1 Tent"_s.arg(bib)), kTentB);
    const QString in_a = pa_.text(u"cell %1 InTime"_s.arg(bib));
    const QString in_b = pb_.text(u"cell %1 InTime"_s.arg(bib));
    QVERIFY(!in_a.isEmpty() && !in_b.isEmpty());

    const bool a_wins = winner == u"A";
    const QString tent = a_wins ? kTentA : kTentB;
    const QString in_time = a_wins ? in_a : in_b;
    const QString ts = QString::number(a_wins ? a_time : b_time);

    // Each station's one event line is on its own bus (beside lines relayed earlier from the
    // other); now both cross at once.
    const QStringList from_a = tap_pa_->take(u"v1|A|"_s);
    const QStringList from_b = tap_pb_->take(u"v1|B|"_s);
    QVERIFY2(from_a.size() == 1, qPrintable(from_a.join(u" / "_s)));
    QVERIFY2(from_b.size() == 1, qPrintable(from_b.join(u" / "_s)));
    QVERIFY(append_bus_line(bus_pb_, from_a.first()));
    QVERIFY(append_bus_line(bus_pa_, from_b.first()));

    DrivenStation* both[] = {&pa_, &pb_};
    for (DrivenStation* s : both) {
        QTRY_COMPARE_WITH_TIMEOUT(s->text(u"cell %1 Tent"_s.arg(bib)), tent, CROSS_MS);
        QCOMPARE(s->text(u"cell %1 InTime"_s.arg(bib)), in_time);
        const QJsonValue stamp = s->ask(u"stamp "_s + bib);
        QCOMPARE(stamp[u"station"_s].toString(), winner);
        QCOMPARE(stamp[u"ts"_s].toString(), ts);
    }
    for (const QString& csv : {csv_pa_, csv_pb_}) {
        QTRY_COMPARE_WITH_TIMEOUT(roster_cell(csv, bib, u"Tent"_s), tent, CROSS_MS);
        QCOMPARE(roster_cell(csv, bib, u"InTime"_s), in_time);
    }
    // Only the losing station applied anything; the winner took the other line and kept its own.
    DrivenStation& loser = a_wins ? pb_ : pa_;
    DrivenStation& kept = a_wins ? pa_ : pb_;
    const QString loser_id = a_wins ? u"B"_s : u"A"_s;
    const QString losing_line = a_wins ? from_b.first() : from_a.first();
    QVERIFY(loser.sync_log().contains(u"[MESH %1] APPLIED inbound bib=%2"_s.arg(loser_id, bib)));
    QTRY_VERIFY_WITH_TIMEOUT(
        (kept.ask(u"status"_s),
         kept.sync_log().contains(u"[MESH %1] RECV-RAW %2"_s.arg(winner, losing_line))),
        CROSS_MS);
    QVERIFY(!kept.sync_log().contains(u"[MESH %1] APPLIED inbound bib=%2"_s.arg(winner, bib)));
}

void TwoStationsBus::panel_is_yellow_until_heartbeats_agree()
{
    // PA checks in a runner; PB hears PA's heartbeats but not yet the check-in itself.
    QVERIFY2(pa_.ask(u"checkin 101"_s).isString(), qPrintable(pa_.why()));
    // Heartbeats cross at once; everything else PA says is held back until later.
    QStringList held;
    const auto relay_beats = [&] {
        for (const QString& line : tap_pa_->take()) {
            if (line.startsWith(u"hb1|A|"_s))
                append_bus_line(bus_pb_, line);
            else if (line.startsWith(u"v1|A|"_s))
                held.append(line);
        }
    };
    PeerShown shown;
    const auto pa_at_pb = [&] { return shown = peer_shown(pb_.ask(u"health"_s), u"A"_s); };
    QTRY_VERIFY2_WITH_TIMEOUT(
        (relay_beats(), pa_at_pb().state == u"diff" && shown.colour == palette_.YELLOW),
        qPrintable(shown.text()), CROSS_MS);

    // Once PB holds the same runners, PA's heartbeat agrees with PB's own set: green.
    QVERIFY(held.size() >= 1);
    for (const QString& line : std::as_const(held))
        QVERIFY(append_bus_line(bus_pb_, line));
    QTRY_COMPARE_WITH_TIMEOUT(pb_.text(u"cell 101 Tent"_s), kTentA, CROSS_MS);
    int processed = 0;
    for (const QString& bib : {u"101"_s, u"102"_s, u"103"_s, u"104"_s, u"105"_s})
        processed += pa_.text(u"cell %1 InTime"_s.arg(bib)).isEmpty() ? 0 : 1;
    QTRY_VERIFY2_WITH_TIMEOUT((relay_beats(), pa_at_pb().state == u"match" &&
                                                  shown.colour == palette_.GREEN &&
                                                  shown.count == processed),
                              qPrintable(shown.text()), BEAT_MS);
}

QTEST_MAIN(TwoStationsBus)
#include "test_two_stations_bus.moc"
