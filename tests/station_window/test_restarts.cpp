// Station processes killed and started again: nothing a station merged is lost, and a
// restarted station's resend never overwrites the newer values of the others.
#include "csv.h"
#include "driven_station.h"
#include "event_line.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

constexpr int CROSS_MS = 15000;

// The number of kills: at least 300 in every run; a benchmark run asks for more.
int kill_rounds()
{
    bool ok = false;
    const int n = qEnvironmentVariableIntValue("VANTOREL_KILLS", &ok);
    return ok && n > 300 ? n : 300;
}

QByteArray roster(int runners)
{
    QByteArray out = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n";
    for (int i = 1; i <= runners; ++i)
        out += QByteArray::number(i) + ",Runner" + QByteArray::number(i) + ",Zo\xc3\xab,,,,\r\n";
    return out;
}

} // namespace

class Restarts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killed_station_keeps_every_merged_change();
    void restarted_station_resend_never_clobbers();

private:
    bool start(DrivenStation& s, const QString& id, int own_tent, const QString& bus,
               const QString& csv, const Config& extra = {});
    QTemporaryDir dir_;
};

bool Restarts::start(DrivenStation& s, const QString& id, int own_tent, const QString& bus,
                     const QString& csv, const Config& extra)
{
    Config values{{"default_tent_index", own_tent}, {"mesh_mode", "both"}, {"heartbeat_ms", 60000}};
    for (const auto& [key, value] : extra.items())
        values[key] = value;
    const QString settings = write_station_settings(dir_.path(), id + u".json"_s, values);
    return s.start({u"--config"_s, settings, u"--csv"_s, csv, u"--station"_s, id, u"--bus"_s, bus});
}

// Lines from another station reach B on the bus while B is killed at random moments. Every
// change B reported as applied ("APPLIED inbound bib=N") must be in its roster file after it
// starts again, whatever moment the kill came.
void Restarts::killed_station_keeps_every_merged_change()
{
    const int runners = 3000;
    const QString bus = dir_.filePath(u"kill-bus.log"_s);
    const QString csv = dir_.filePath(u"kill-b.csv"_s);
    QVERIFY(write_file(bus, {}));
    QVERIFY(write_file(csv, roster(runners)));
    QRandomGenerator rng(20261216);
    const QRegularExpression applied(u"APPLIED inbound bib=(\\d+)"_s);

    QHash<QString, QString> expected; // bib -> comment of the newest change B reported
    qint64 seq = 1000;
    qint64 ts = 1700000000;
    int next_bib = 0;
    int reported = 0;
    const int rounds = kill_rounds();
    for (int round = 0; round < rounds; ++round) {
        DrivenStation b;
        QVERIFY2(start(b, u"B"_s, 2, bus, csv), qPrintable(b.why()));
        // A burst of changes, each to a bib not used before in this round.
        QHash<QString, QString> sent;
        const int burst = 4 + int(rng.bounded(12));
        for (int i = 0; i < burst; ++i) {
            const QString bib = QString::number(next_bib % runners + 1);
            ++next_bib;
            const QString comment = u"r%1-%2"_s.arg(round).arg(i);
            const MeshEvent e{u"A"_s,     ++seq,     ++ts,    bib, u"Brewery"_s,
                              u"10:00"_s, QString(), comment, true};
            QVERIFY(append_bus_line(bus, serialize(e)));
            sent.insert(bib, comment);
            if (rng.bounded(3) == 0)
                QThread::msleep(rng.bounded(40));
        }
        QThread::msleep(rng.bounded(400));
        b.kill_now();
        for (const QString& line : b.take_log()) {
            const auto m = applied.match(line);
            if (!m.hasMatch())
                continue;
            const QString bib = m.captured(1);
            QVERIFY2(sent.contains(bib), qPrintable(line));
            expected.insert(bib, sent.value(bib));
            ++reported;
        }
    }
    QVERIFY2(reported > rounds,
             qPrintable(u"only %1 changes were applied before the kills"_s.arg(reported)));

    // One more start repairs the roster file from the journal before anything else.
    DrivenStation b;
    QVERIFY2(start(b, u"B"_s, 2, bus, csv), qPrintable(b.why()));
    QCOMPARE(b.text(u"saved"_s), QString());
    QVERIFY(b.quit());
    const CsvTable table = load_csv(csv);
    int lost = 0;
    QStringList examples;
    for (const auto& r : table.rows) {
        const QString bib = r->value(u"Bib"_s);
        const auto it = expected.constFind(bib);
        if (it == expected.cend())
            continue;
        if (r->value(u"Comment"_s) != *it) {
            ++lost;
            if (examples.size() < 5)
                examples.append(
                    u"bib %1: %2 instead of %3"_s.arg(bib, r->value(u"Comment"_s), *it));
        }
    }
    qInfo("%d applied changes reported, %d distinct bibs checked, %d kills", reported,
          int(expected.size()), rounds);
    QVERIFY2(lost == 0, qPrintable(u"%1 of %2 merged changes lost over %3 kills: %4"_s.arg(lost)
                                       .arg(expected.size())
                                       .arg(rounds)
                                       .arg(examples.join(u"; "_s))));
}

// A checks bib 5 in, then out; B merges both and is killed within a second; B starts again
// and resends all. A's values stand at both stations, in memory and on disk.
void Restarts::restarted_station_resend_never_clobbers()
{
    const QString bus = dir_.filePath(u"story-bus.log"_s);
    const QString csv_a = dir_.filePath(u"story-a.csv"_s);
    const QString csv_b = dir_.filePath(u"story-b.csv"_s);
    QVERIFY(write_file(bus, {}));
    QVERIFY(write_file(csv_a, roster(20)));
    QVERIFY(write_file(csv_b, roster(20)));
    DrivenStation a, b;
    QVERIFY2(start(a, u"A"_s, 1, bus, csv_a), qPrintable(a.why()));
    QVERIFY2(start(b, u"B"_s, 2, bus, csv_b), qPrintable(b.why()));

    // A's changes carry stamps a minute and two before B's restart, as a race's would.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QCOMPARE(a.text(u"clock %1"_s.arg(now - 120)), QString::number(now - 120));
    QVERIFY2(a.text(u"checkin 5"_s).startsWith(u"Checked IN bib 5"_s), qPrintable(a.why()));
    QTRY_VERIFY_WITH_TIMEOUT(!b.text(u"cell 5 InTime"_s).isEmpty(), CROSS_MS);
    QCOMPARE(a.text(u"clock %1"_s.arg(now - 60)), QString::number(now - 60));
    QVERIFY2(a.text(u"checkout 5"_s).startsWith(u"Checked OUT bib 5"_s), qPrintable(a.why()));
    const QString out = a.text(u"cell 5 OutTime"_s);
    QVERIFY(!out.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(b.text(u"cell 5 OutTime"_s), out, CROSS_MS);
    b.kill_now(); // within a second of the merge

    DrivenStation b2;
    QVERIFY2(start(b2, u"B"_s, 2, bus, csv_b), qPrintable(b2.why()));
    QCOMPARE(b2.text(u"cell 5 OutTime"_s), out);
    const QJsonValue stamp = b2.ask(u"stamp 5"_s);
    QCOMPARE(stamp[u"station"_s].toString(), u"A"_s);
    QCOMPARE(stamp[u"ts"_s].toString(), QString::number(now - 60));

    // B's Resend All reaches A, which keeps its own newer-or-equal values.
    BusTap tap(bus);
    tap.take();
    QVERIFY2(b2.ask(u"resendall"_s).toBool(), qPrintable(b2.why()));
    QString resent;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QString& line : tap.take())
                if (line.startsWith(u"v1|B|"_s) && line.contains(u"|5|"_s))
                    resent = line;
            return !resent.isEmpty();
        }(),
        CROSS_MS);
    const ParseResult parsed = parse(resent);
    const auto* event = std::get_if<MeshEvent>(&parsed);
    QVERIFY(event);
    QCOMPARE(event->ts, now - 60);
    QCOMPARE(event->outtime, out);
    // A has drained B's line once its log shows it.
    QTRY_VERIFY_WITH_TIMEOUT((a.ask(u"status"_s), a.sync_log().join(u'\n').contains(resent)),
                             CROSS_MS);
    for (DrivenStation* s : {&a, &b2}) {
        QCOMPARE(s->text(u"cell 5 OutTime"_s), out);
        QCOMPARE(s->text(u"saved"_s), QString());
    }
    QCOMPARE(roster_cell(csv_a, u"5"_s, u"OutTime"_s), out);
    QCOMPARE(roster_cell(csv_b, u"5"_s, u"OutTime"_s), out);
}

QTEST_GUILESS_MAIN(Restarts)
#include "test_restarts.moc"
