// Four station processes, each on its own simulated companion radio over TCP, share the channel
// "Race" with one repeater, on an air where every node misses one packet in five. Each station
// checks runners in, then others check them out; the field lines (batched events, value-aware
// heartbeats, targeted repair) bring all four roster files to the same synced columns, and each
// runner's holds the last change made to it.
#include "channel_crypto.h"
#include "driven_station.h"
#include "sim_air.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <memory>

using namespace Qt::StringLiterals;
using namespace sim_radio;

namespace {

constexpr int RUNNERS = 24;
constexpr int FIRST_BIB = 101;
const QStringList kIds = {u"A"_s, u"B"_s, u"C"_s, u"D"_s};
const QStringList kSynced = {u"Tent"_s, u"InTime"_s, u"OutTime"_s, u"Comment"_s};

// Generous: a lost line is repaired only after the peers' digests have told it missing for
// longer than a station's own digests stay "recent" (90 s), after random waits, and a repair
// can be lost too.
constexpr int CONVERGE_MS = 480000;
// Every station hears every other's value-aware heartbeat before the race starts.
constexpr int HEARD_MS = 120000;

QByteArray roster()
{
    QByteArray csv = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n";
    for (int i = 0; i < RUNNERS; ++i)
        csv +=
            QByteArray::number(FIRST_BIB + i) + ",Runner,No" + QByteArray::number(i) + ",,,,\r\n";
    return csv;
}

SimChannel race()
{
    return {u"Race"_s, meshcore::hashtag_secret(u"#race"_s)};
}

QString bib(int i)
{
    return QString::number(FIRST_BIB + i);
}

} // namespace

class FourStationsLossyRadio : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void roster_files_agree_after_checkins_and_checkouts();

private:
    QString folder(const QString& id) const { return dir_.filePath(id); }
    QString csv(const QString& id) const { return folder(id) + u"/roster.csv"_s; }
    QString settings(const QString& id) const { return dir_.filePath(id + u".json"_s); }
    // The synced columns of a runner in a station's roster file, joined.
    QString synced_on_disk(const QString& id, int runner) const;
    // Every station's log shows a value-aware heartbeat from each of the others.
    bool all_heard_each_other();

    QTemporaryDir dir_;
    std::unique_ptr<SimAir> air_;
    std::array<DrivenStation, 4> stations_;
};

QString FourStationsLossyRadio::synced_on_disk(const QString& id, int runner) const
{
    QStringList cells;
    for (const QString& column : kSynced)
        cells.append(roster_cell(csv(id), bib(runner), column));
    return cells.join(u'|');
}

bool FourStationsLossyRadio::all_heard_each_other()
{
    for (qsizetype s = 0; s < kIds.size(); ++s) {
        stations_[size_t(s)].ask(u"status"_s); // reads the log lines written so far
        const QStringList log = stations_[size_t(s)].sync_log();
        for (const QString& other : kIds) {
            if (other != kIds[s] &&
                log.filter(u"[MESH %1] HB2-RECV from %2 "_s.arg(kIds[s], other)).isEmpty())
                return false;
        }
    }
    return true;
}

void FourStationsLossyRadio::initTestCase()
{
    QVERIFY(dir_.isValid());
    SimAirOptions options;
    options.loss = 0.2;
    options.seed = 13;
    air_ = std::make_unique<SimAir>(options);
    QList<int> radios;
    for (const QString& id : kIds)
        radios.append(air_->add_radio({u"R"_s + id, 40, {{1, race()}}, {}}));
    air_->add_repeater(u"Rep"_s);

    for (qsizetype s = 0; s < kIds.size(); ++s) {
        const QString& id = kIds[s];
        QVERIFY(QDir().mkpath(folder(id)));
        QVERIFY(write_file(csv(id), roster()));
        // The field mode is the default on a radio; nothing here turns it on.
        write_station_settings(
            dir_.path(), id + u".json"_s,
            {{"default_tent_index", int(s)},
             {"mesh_mode", "both"},
             {"mesh_station", id.toStdString()},
             {"mesh_transport", "tcp"},
             {"mesh_port", u"127.0.0.1:%1"_s.arg(air_->tcp_port(radios[s])).toStdString()},
             {"mesh_channel", 1},
             {"mesh_channel_name", "Race"},
             {"heartbeat_ms", 60000}});
        DrivenStation& st = stations_[size_t(s)];
        QVERIFY2(st.start({u"--config"_s, settings(id), u"--csv"_s, csv(id)}, 60000),
                 qPrintable(st.why()));
        QCOMPARE(st.ask(u"status"_s)[u"mesh"_s].toString(), u"Mesh: send+recv  -  %1"_s.arg(id));
    }
}

void FourStationsLossyRadio::cleanupTestCase()
{
    for (DrivenStation& st : stations_)
        QVERIFY(st.quit());
    air_.reset();
}

void FourStationsLossyRadio::roster_files_agree_after_checkins_and_checkouts()
{
    QTRY_VERIFY_WITH_TIMEOUT(all_heard_each_other(), HEARD_MS);

    // Runner i is checked in at station i % 4; two in three are checked out at the next one.
    for (int i = 0; i < RUNNERS; ++i) {
        DrivenStation& st = stations_[size_t(i % 4)];
        QVERIFY2(st.ask(u"checkin "_s + bib(i)).toString().startsWith(u"Checked IN bib "_s),
                 qPrintable(st.why()));
    }
    // A later second, so every check-out is stamped after the check-ins.
    QTest::qWait(1500);
    QList<int> author(RUNNERS);
    for (int i = 0; i < RUNNERS; ++i) {
        author[i] = i % 4;
        if (i % 3 == 2)
            continue;
        author[i] = (i + 1) % 4;
        DrivenStation& st = stations_[size_t(author[i])];
        QVERIFY2(st.ask(u"checkout "_s + bib(i)).toString().startsWith(u"Checked OUT bib "_s),
                 qPrintable(st.why()));
    }
    // What each runner's last change left at its author: every file must end up holding it.
    QStringList expected;
    for (int i = 0; i < RUNNERS; ++i) {
        DrivenStation& st = stations_[size_t(author[i])];
        QStringList cells;
        for (const QString& column : kSynced)
            cells.append(st.text(u"cell %1 %2"_s.arg(bib(i), column)));
        QVERIFY(!cells[i % 3 == 2 ? 1 : 2].isEmpty());
        expected.append(cells.join(u'|'));
    }

    QElapsedTimer took;
    took.start();
    const auto differing = [&] {
        QStringList out;
        for (qsizetype s = 0; s < kIds.size(); ++s) {
            stations_[size_t(s)].ask(u"status"_s); // keeps its output flowing
            for (int i = 0; i < RUNNERS; ++i) {
                const QString held = synced_on_disk(kIds[s], i);
                if (held != expected[i])
                    out.append(
                        u"%1 bib %2: %3 (want %4)"_s.arg(kIds[s], bib(i), held, expected[i]));
            }
        }
        return out;
    };
    QStringList left;
    QDeadlineTimer deadline(CONVERGE_MS);
    while (!(left = differing()).isEmpty() && !deadline.hasExpired())
        QTest::qWait(1000);
    QVERIFY2(left.isEmpty(), qPrintable(left.join(u"; "_s)));
    qInfo("all four roster files agree %.1f s after the last change",
          double(took.elapsed()) / 1000);

    // The run spoke the field lines: value-aware heartbeats from all, and batched events.
    qsizetype batches = 0;
    qsizetype repairs = 0;
    for (qsizetype s = 0; s < kIds.size(); ++s) {
        const QStringList log = stations_[size_t(s)].sync_log();
        QVERIFY(!log.filter(u"[MESH %1] HB2-SEND "_s.arg(kIds[s])).isEmpty());
        batches += log.filter(u"[MESH %1] BATCH-SEND "_s.arg(kIds[s])).size();
        repairs += log.filter(u"[MESH %1] REPAIR count="_s.arg(kIds[s])).size();
    }
    QVERIFY(batches > 0);
    qInfo("batch lines sent: %lld, repair rounds: %lld", qlonglong(batches), qlonglong(repairs));
}

QTEST_MAIN(FourStationsLossyRadio)
#include "test_four_stations_lossy_radio.moc"
