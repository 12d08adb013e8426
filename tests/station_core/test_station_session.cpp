// StationSession without any widget: the operator's changes (saved, journalled, sent), failing
// saves, merged changes, resends, applying settings, opening rosters, the sync link's states
// with transports that start at once, block, fail or lose their link, the heartbeat that follows
// a merged change, the status bar's priority over sync warnings, and the clock check.
#include "change_history.h"
#include "change_journal.h"
#include "clock.h"
#include "config.h"
#include "csv.h"
#include "event_line.h"
#include "failure.h"
#include "heartbeat.h"
#include "peer_health.h"
#include "probe_transport.h"
#include "roles.h"
#include "station_session.h"
#include "sync_engine.h"
#include "wire_line.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

char* toString(SyncState state)
{
    return QTest::toString(sync_state_name(state));
}

namespace {

using probe_limits::DEADLINE_MS;
// init_mesh runs on the UI thread and must never wait for a start.
constexpr qint64 PROMPT_MS = 1000;

// Bibs 5, 12 and ABC are processed; two rows carry bib 7 (the map holds the second).
const QByteArray kRoster = "Bib,Last Name,First Name,Tent,InTime,OutTime,Comment\r\n"
                           "5,Ames,Al,Info,08:00,,\r\n"
                           "12,Bell,Bo,Info,13:30,,\r\n"
                           "3,Cole,Cy,,,,\r\n"
                           "7,Dunn,Di,,,,first seven\r\n"
                           "7,Eck,Ed,,,,second seven\r\n"
                           "ABC,Fox,Fe,Info,,14:00,\r\n";
constexpr int kFirstSeven = 3;
constexpr int kSecondSeven = 4;

const QDateTime kStart(QDate(2024, 5, 1), QTime(14, 3, 22));

// The event lines a probe was sent, in order (heartbeats left out).
QList<MeshEvent> events_of(Probe& probe)
{
    QList<MeshEvent> out;
    for (const QString& line : probe.sent_lines()) {
        const WireLine wire = classify_line(line);
        if (const auto* e = std::get_if<MeshEvent>(&wire))
            out.append(*e);
    }
    return out;
}

// A fixture that cannot be built stops the run: nothing after it would mean anything.
void require(bool ok, const char* what)
{
    if (!ok)
        qFatal("fixture: %s", what);
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    require(f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size(), "file written");
}

// A session over kRoster in a folder of its own, syncing as station "A" through probe
// transports (the next one made is the front of `plans`, else one that starts at once), on a
// clock that moves only when told. Everything it signals is recorded.
struct Station {
    struct Options {
        Config settings;
        std::vector<std::shared_ptr<Probe>> plans;
        bool settings_writable = true;
        bool open = true;
    };

    Station() : Station(Options{}) {}
    // Settings over the fixture's own.
    static Options with(Config settings)
    {
        Options options;
        options.settings = std::move(settings);
        return options;
    }
    explicit Station(Options options) : clock(kStart)
    {
        require(dir.isValid(), "temporary folder");
        roster = dir.filePath(u"roster.csv"_s);
        write_file(roster, kRoster);
        Config settings = DEFAULT_CONFIG;
        const Config sync_settings{
            {"mesh_mode", "both"}, {"mesh_station", "A"}, {"mesh_transport", "fake"}};
        for (const auto& [key, value] : sync_settings.items())
            settings[key] = value;
        for (const auto& [key, value] : options.settings.items())
            settings[key] = value;
        if (options.settings_writable) {
            config_path = dir.filePath(CONFIG_FILE_NAME);
            save_config(settings, config_path);
        } else {
            // Nothing can be created below a regular file, not even by root.
            write_file(dir.filePath(u"blocker"_s), "x");
            config_path = dir.filePath(u"blocker/"_s + CONFIG_FILE_NAME);
        }
        plans.assign(options.plans.begin(), options.plans.end());

        session = std::make_unique<StationSession>(Overrides{}, config_path, clock);
        if (!options.settings_writable)
            session->config_for_edit() = settings;
        session->sync().set_transport_maker([this](const Config&, const TransportPlace&) {
            std::shared_ptr<Probe> probe;
            if (!plans.empty()) {
                probe = plans.front();
                plans.pop_front();
            } else {
                probe = std::make_shared<Probe>();
            }
            probes.push_back(probe);
            return TransportChoice{std::make_unique<ProbeTransport>(probe), {}};
        });
        StationSession* s = session.get();
        QObject::connect(s, &StationSession::record_changed, s,
                         [this](const QString& bib, ChangeOrigin origin) {
                             events.append(u"record_changed %1 %2"_s.arg(bib, origin_name(origin)));
                         });
        QObject::connect(s, &StationSession::roster_updated, s, [this](ChangeOrigin origin) {
            events.append(u"roster_updated "_s + origin_name(origin));
        });
        QObject::connect(s, &StationSession::roster_replaced, s,
                         [this] { events.append(u"roster_replaced"_s); });
        QObject::connect(s, &StationSession::settings_applied, s,
                         [this] { events.append(u"settings_applied"_s); });
        QObject::connect(s, &StationSession::status, s,
                         [this](const QString& text) { statuses.append(text); });
        QObject::connect(s, &StationSession::save_failed, s,
                         [this](const QString& why) { save_failures.append(why); });
        QObject::connect(s, &StationSession::problem, s,
                         [this](const QString& title, const QString& text) {
                             problems.append(title + u'|' + text);
                         });
        if (options.open) {
            require(session->open_roster(roster), "roster open");
            if (!probes.empty() && probes.front()->how != Probe::Start::hold)
                require(QTest::qWaitFor(
                            [this] { return session->sync().state() != SyncState::connecting; }),
                        "sync link started");
            forget();
        }
    }

    static QString origin_name(ChangeOrigin origin)
    {
        return origin == ChangeOrigin::local ? u"local"_s : u"mesh"_s;
    }
    // Drops what was recorded so far (a test looks at what its own step caused).
    void forget()
    {
        events.clear();
        statuses.clear();
        save_failures.clear();
        problems.clear();
    }

    Record& record(const QString& bib)
    {
        Record* r = session->find(bib);
        require(r != nullptr, "bib on the roster");
        return *r;
    }
    Probe& probe() { return *probes.back(); }
    QString path(const QString& name) const { return dir.filePath(name); }
    qint64 start_secs() const { return kStart.toSecsSinceEpoch(); }

    QTemporaryDir dir;
    ManualClock clock;
    QString roster;
    QString config_path;
    std::deque<std::shared_ptr<Probe>> plans;
    std::vector<std::shared_ptr<Probe>> probes;
    QStringList events;
    QStringList statuses;
    QStringList save_failures;
    QStringList problems;
    std::unique_ptr<StationSession> session; // last: it goes first
};

// The records a roster file holds now, in file order.
CsvTable on_disk(const QString& path)
{
    try {
        return load_csv(path);
    } catch (const Failure& f) {
        qWarning("%s", qPrintable(f.text()));
        return {};
    }
}

// The value of a column of the row at `row` in a roster file, or "<no row>".
QString disk_value(const QString& path, int row, const QString& column)
{
    const CsvTable table = on_disk(path);
    if (row < 0 || size_t(row) >= table.rows.size())
        return u"<no row>"_s;
    return table.rows[size_t(row)]->value(column);
}

int row_of(const QString& path, const QString& bib)
{
    const CsvTable table = on_disk(path);
    for (size_t i = 0; i < table.rows.size(); ++i)
        if (table.rows[i]->value(u"Bib"_s) == bib)
            return int(i);
    return -1;
}

std::vector<JournalEntry> journal_of(const QString& roster)
{
    QFile f(journal_path_for(roster));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return read_journal(f.readAll()).entries;
}

// The last journal entry for a bib, or an entry with row -1.
JournalEntry last_journalled(const QString& roster, const QString& bib)
{
    JournalEntry found;
    for (const JournalEntry& e : journal_of(roster))
        if (e.bib == bib)
            found = e;
    return found;
}

QString last_or_empty(const QStringList& list)
{
    return list.isEmpty() ? QString() : list.last();
}

// The heartbeat lines a probe was sent.
QStringList heartbeats_of(Probe& probe)
{
    QStringList out;
    for (const QString& line : probe.sent_lines())
        if (line.startsWith(u"hb1|"))
            out.append(line);
    return out;
}

// A change from station `station` to bib `bib`, stamped `ts` (epoch seconds).
QString change_from(const QString& station, qint64 seq, qint64 ts, const QString& bib)
{
    return serialize(MeshEvent{station, seq, ts, bib, u"Parkway"_s, u"14:04"_s, {}, {}, true});
}

} // namespace

class TestStationSession : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Check-in and check-out: the record, its stamp, the file, the journal, the signals, the line.
    void check_in_and_out_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("bib");
        QTest::addColumn<QString>("time");
        QTest::addColumn<QStringList>("values"); // Tent, InTime, OutTime after it

        QTest::newRow("check-in, 24-hour") << u"in"_s << u"24"_s << u"3"_s << u"14:03"_s
                                           << QStringList{u"Brewery"_s, u"14:03"_s, QString()};
        QTest::newRow("check-in, 12-hour") << u"in"_s << u"12"_s << u"3"_s << u"2:03 PM"_s
                                           << QStringList{u"Brewery"_s, u"2:03 PM"_s, QString()};
        QTest::newRow("check-in again moves the runner")
            << u"in"_s << u"24"_s << u"5"_s << u"14:03"_s
            << QStringList{u"Brewery"_s, u"14:03"_s, QString()};
        QTest::newRow("check-out keeps tent and in time")
            << u"out"_s << u"24"_s << u"5"_s << u"14:03"_s
            << QStringList{u"Info"_s, u"08:00"_s, u"14:03"_s};
        QTest::newRow("check-out, 12-hour") << u"out"_s << u"12"_s << u"12"_s << u"2:03 PM"_s
                                            << QStringList{u"Info"_s, u"13:30"_s, u"2:03 PM"_s};
    }

    void check_in_and_out()
    {
        QFETCH(QString, operation);
        QFETCH(QString, format);
        QFETCH(QString, bib);
        QFETCH(QString, time);
        QFETCH(QStringList, values);
        Station st(Station::with({{"time_format", to_json_text(format)}}));
        StationSession& s = *st.session;
        QCOMPARE(s.sync().state(), SyncState::up);
        const int processed_before = s.processed_count();

        QString stamped;
        const ChangeOutcome outcome = operation == u"in" ? s.check_in(bib, u"Brewery"_s, &stamped)
                                                         : s.check_out(bib, &stamped);
        QVERIFY(outcome.found);
        QCOMPARE(outcome.save_error, QString());
        QCOMPARE(stamped, time);

        const Record& r = st.record(bib);
        QCOMPARE((QStringList{r.value(u"Tent"_s), r.value(u"InTime"_s), r.value(u"OutTime"_s)}),
                 values);
        QCOMPARE(r._ts, st.start_secs());
        QCOMPARE(r._ts_station, u"A"_s);
        QCOMPARE(st.events,
                 (QStringList{u"record_changed %1 local"_s.arg(bib), u"roster_updated local"_s}));
        QCOMPARE(s.processed_count(), processed_before + (bib == u"3" ? 1 : 0));

        const QList<MeshEvent> sent = events_of(st.probe());
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].station, u"A"_s);
        QCOMPARE(sent[0].ts, st.start_secs());
        QCOMPARE(sent[0].bib, bib);
        QCOMPARE((QStringList{sent[0].tent, sent[0].intime, sent[0].outtime}), values);

        const JournalEntry journalled = last_journalled(st.roster, bib);
        QCOMPARE((QStringList{journalled.tent, journalled.intime, journalled.outtime}), values);
        QCOMPARE(journalled.ts, st.start_secs());
        QCOMPARE(journalled.ts_station, u"A"_s);
        QVERIFY(journalled.origin == ChangeOrigin::local);

        QCOMPARE(s.wait_for_saves(), QString());
        const int row = row_of(st.roster, bib);
        QCOMPARE((QStringList{disk_value(st.roster, row, u"Tent"_s),
                              disk_value(st.roster, row, u"InTime"_s),
                              disk_value(st.roster, row, u"OutTime"_s)}),
                 values);
    }

    // An edit of one particular row: written to that row; sent only when the row is the one its
    // bib stands for.
    void detail_edit_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("bib");
        QTest::addColumn<bool>("sent");
        QTest::newRow("a bib of its own") << 0 << u"5"_s << true;
        QTest::newRow("first of two rows with bib 7: saved, not sent")
            << kFirstSeven << u"7"_s << false;
        QTest::newRow("second of two rows with bib 7: the one the bib stands for")
            << kSecondSeven << u"7"_s << true;
    }

    void detail_edit()
    {
        QFETCH(int, row);
        QFETCH(QString, bib);
        QFETCH(bool, sent);
        Station st;
        StationSession& s = *st.session;
        Record& target = *s.rows()[size_t(row)];
        const QStringList others_before = [&] {
            QStringList v;
            for (const auto& r : s.rows())
                if (r.get() != &target)
                    v.append(r->value(u"Comment"_s) + r->value(u"InTime"_s));
            return v;
        }();

        const ChangeOutcome outcome =
            s.commit_edit(target, bib, {u"Parkway"_s, u"09:15"_s, u"09:20"_s, u"blister, taped"_s});
        QVERIFY(outcome.found);
        QCOMPARE(outcome.save_error, QString());
        const QStringList values{u"Parkway"_s, u"09:15"_s, u"09:20"_s, u"blister, taped"_s};
        QCOMPARE((QStringList{target.value(u"Tent"_s), target.value(u"InTime"_s),
                              target.value(u"OutTime"_s), target.value(u"Comment"_s)}),
                 values);
        QCOMPARE(target._ts, st.start_secs());
        QCOMPARE(st.events,
                 (QStringList{u"record_changed %1 local"_s.arg(bib), u"roster_updated local"_s}));

        const QList<MeshEvent> events = events_of(st.probe());
        if (sent) {
            QCOMPARE(events.size(), 1);
            QCOMPARE(events[0].bib, bib);
            QCOMPARE((QStringList{events[0].tent, events[0].intime, events[0].outtime,
                                  events[0].comment}),
                     values);
        } else {
            QCOMPARE(events.size(), 0);
        }

        // The journal names the very row, and the file holds the values in that row only.
        const JournalEntry journalled = last_journalled(st.roster, bib);
        QCOMPARE(journalled.row, row);
        QCOMPARE(journalled.comment, u"blister, taped"_s);
        QCOMPARE(s.wait_for_saves(), QString());
        for (int i = 0; i < 4; ++i)
            QCOMPARE(disk_value(st.roster, row, APP_COLS[i]), values[i]);
        QStringList others_after;
        for (const auto& r : s.rows())
            if (r.get() != &target)
                others_after.append(r->value(u"Comment"_s) + r->value(u"InTime"_s));
        QCOMPARE(others_after, others_before);
        const int other_seven = row == kFirstSeven ? kSecondSeven : kFirstSeven;
        if (bib == u"7")
            QVERIFY(disk_value(st.roster, other_seven, u"Comment"_s).endsWith(u"seven"_s));
    }

    void unknown_bib_changes_nothing()
    {
        Station st;
        StationSession& s = *st.session;
        QCOMPARE(s.wait_for_saves(), QString());
        QFile before_file(st.roster);
        QVERIFY(before_file.open(QIODevice::ReadOnly));
        const QByteArray before = before_file.readAll();
        const size_t journalled = journal_of(st.roster).size();

        QString time = u"untouched"_s;
        QVERIFY(!s.check_in(u"999"_s, u"Info"_s, &time).found);
        QVERIFY(!s.check_out(u"999"_s, &time).found);
        QVERIFY(!s.check_in(u" 5"_s, u"Info"_s, &time).found); // bibs are looked up trimmed
        QCOMPARE(time, u"untouched"_s);
        QCOMPARE(st.events, QStringList());
        QCOMPARE(st.probe().sent_lines(), QStringList());
        QCOMPARE(s.wait_for_saves(), QString());
        QCOMPARE(journal_of(st.roster).size(), journalled);
        QFile after_file(st.roster);
        QVERIFY(after_file.open(QIODevice::ReadOnly));
        QCOMPARE(after_file.readAll(), before);
    }

    // The roster file cannot be replaced (a folder took its name): the change is durable in the
    // journal, so the operator's change succeeds, and the background rewrite's failure is told
    // once per run of failures; when the file can be written again, it is, and the status says so.
    void roster_rewrite_fails_journal_keeps_the_change()
    {
        Station st;
        StationSession& s = *st.session;
        QCOMPARE(s.wait_for_saves(), QString());
        QVERIFY(QFile::remove(st.roster));
        QVERIFY(QDir().mkdir(st.roster));

        const ChangeOutcome first = s.check_in(u"3"_s, u"Info"_s);
        QVERIFY(first.found);
        QCOMPARE(first.save_error, QString());
        QCOMPARE(last_journalled(st.roster, u"3"_s).intime, u"14:03"_s);
        const QString failure = s.wait_for_saves();
        QVERIFY(!failure.isEmpty());
        // (When these arrive is wait_for_saves_tells_the_outcome's business.)
        QTRY_COMPARE_WITH_TIMEOUT(st.save_failures, QStringList{failure}, DEADLINE_MS);
        QCOMPARE(s.last_save_error(), failure);
        QCOMPARE(last_or_empty(st.statuses),
                 u"Roster file NOT saved: %1 (changes are kept in the journal)"_s.arg(failure));

        st.clock.advance_seconds(60);
        QVERIFY(s.check_out(u"3"_s).found);
        QVERIFY(!s.wait_for_saves().isEmpty());
        QCOMPARE(last_journalled(st.roster, u"3"_s).outtime, u"14:04"_s);
        QTest::qWait(50);
        QCOMPARE(st.save_failures.size(), 1);

        QVERIFY(QDir().rmdir(st.roster));
        st.clock.advance_seconds(60);
        QVERIFY(s.check_out(u"5"_s).found);
        QCOMPARE(s.wait_for_saves(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(last_or_empty(st.statuses), u"Roster file saved again."_s,
                                  DEADLINE_MS);
        const int row = row_of(st.roster, u"3"_s);
        QCOMPARE(disk_value(st.roster, row, u"InTime"_s), u"14:03"_s);
        QCOMPARE(disk_value(st.roster, row, u"OutTime"_s), u"14:04"_s);
        QCOMPARE(disk_value(st.roster, row_of(st.roster, u"5"_s), u"OutTime"_s), u"14:05"_s);
        QCOMPARE(st.save_failures.size(), 1);
    }

    // When wait_for_saves() returns, the outcome of the writes it waited for has been told
    // (save_failed and the status), not left for a later turn of the event loop. Rounds of a
    // failing and then a succeeding rewrite; a round counts as missed when either was not told.
    void wait_for_saves_tells_the_outcome()
    {
        Station st;
        StationSession& s = *st.session;
        QCOMPARE(s.wait_for_saves(), QString());
        constexpr int rounds = 40;
        int failures_missed = 0;
        int recoveries_missed = 0;
        for (int round = 0; round < rounds; ++round) {
            QVERIFY(QFile::remove(st.roster));
            QVERIFY(QDir().mkdir(st.roster));
            st.forget();
            st.clock.advance_seconds(60);
            QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
            QVERIFY(!s.wait_for_saves().isEmpty());
            const bool failure_told = st.save_failures.size() == 1;
            // A late outcome is let in before the next step.
            QTRY_COMPARE_WITH_TIMEOUT(st.save_failures.size(), 1, DEADLINE_MS);

            QVERIFY(QDir().rmdir(st.roster));
            st.forget();
            QVERIFY(s.check_out(u"3"_s).found);
            QCOMPARE(s.wait_for_saves(), QString());
            const bool recovery_told = st.statuses.contains(u"Roster file saved again."_s);
            QTRY_VERIFY_WITH_TIMEOUT(st.statuses.contains(u"Roster file saved again."_s),
                                     DEADLINE_MS);
            failures_missed += failure_told ? 0 : 1;
            recoveries_missed += recovery_told ? 0 : 1;
        }
        QVERIFY2(failures_missed == 0 && recoveries_missed == 0,
                 qPrintable(u"wait_for_saves() returned before the outcome was told: failure "
                            "%1 of %2 times, recovery %3 of %2 times"_s.arg(failures_missed)
                                .arg(rounds)
                                .arg(recoveries_missed)));
    }

    // The roster moved to a path below a regular file: neither journal nor file can be written
    // there (whoever runs the test). The change stays in memory, the outcome and save_failed say
    // why; the old journal keeps what was made before the move.
    void save_to_an_impossible_path_fails()
    {
        Station st;
        StationSession& s = *st.session;
        QVERIFY(s.check_in(u"12"_s, u"Brewery"_s).found);
        QCOMPARE(s.wait_for_saves(), QString());
        write_file(st.path(u"plain"_s), "a file, not a folder");
        const QString target = st.path(u"plain/roster.csv"_s);
        st.forget();

        s.move_roster_to(target);
        QCOMPARE(s.roster_file(), target);
        QVERIFY(last_or_empty(st.statuses)
                    .startsWith(u"Change journal NOT started beside %1: "_s.arg(target)));

        const ChangeOutcome outcome = s.check_in(u"3"_s, u"Info"_s);
        QVERIFY(outcome.found);
        QVERIFY(!outcome.save_error.isEmpty());
        QCOMPARE(st.save_failures, QStringList{outcome.save_error});
        QCOMPARE(s.last_save_error(), outcome.save_error);
        QCOMPARE(st.record(u"3"_s).value(u"InTime"_s), u"14:03"_s);
        QVERIFY(st.events.contains(u"record_changed 3 local"_s));

        QVERIFY(!s.save_all());
        QCOMPARE(st.save_failures.size(), 2);
        QVERIFY(!QFileInfo::exists(target));

        // What was journalled beside the old file before the move is still there.
        QCOMPARE(last_journalled(st.roster, u"12"_s).tent, u"Brewery"_s);
        QCOMPARE(last_journalled(st.roster, u"3"_s).row, -1);
    }

    // A line another station sent, drained from the inbox: merged by last-write-wins against
    // this station's own check-in of bib 3 (stamped at the start time by "A").
    void received_change_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("station");
        QTest::addColumn<qint64>("ts_offset");
        QTest::addColumn<QString>("bib");
        QTest::addColumn<bool>("applied");
        QTest::newRow("newer: applied") << u"both"_s << u"B"_s << qint64(60) << u"3"_s << true;
        QTest::newRow("same time, later station name: applied")
            << u"both"_s << u"B"_s << qint64(0) << u"3"_s << true;
        QTest::newRow("same time, earlier station name: stale")
            << u"both"_s << u"0"_s << qint64(0) << u"3"_s << false;
        QTest::newRow("older: stale") << u"both"_s << u"B"_s << qint64(-60) << u"3"_s << false;
        QTest::newRow("unknown bib") << u"both"_s << u"B"_s << qint64(60) << u"999"_s << false;
        QTest::newRow("a station that only sends ignores it")
            << u"send"_s << u"B"_s << qint64(60) << u"3"_s << false;
        QTest::newRow("a station that only receives takes it")
            << u"receive"_s << u"B"_s << qint64(60) << u"3"_s << true;
    }

    void received_change()
    {
        QFETCH(QString, mode);
        QFETCH(QString, station);
        QFETCH(qint64, ts_offset);
        QFETCH(QString, bib);
        QFETCH(bool, applied);
        Station st(Station::with({{"mesh_mode", to_json_text(mode)}}));
        StationSession& s = *st.session;
        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        QCOMPARE(s.wait_for_saves(), QString());
        const qsizetype sent_before = st.probe().sent_lines().size();
        st.forget();

        const qint64 ts = st.start_secs() + ts_offset;
        s.sync().inbox().put(serialize(
            MeshEvent{station, 1, ts, bib, u"Parkway"_s, u"14:04"_s, {}, u"from afar"_s, true}));
        s.sync().mesh_drain();
        QCOMPARE(s.sync().inbox().size(), 0);

        const Record& r = st.record(u"3"_s);
        if (!applied) {
            QCOMPARE(st.events, QStringList());
            QCOMPARE(r.value(u"Tent"_s), u"Info"_s);
            QCOMPARE(r._ts_station, u"A"_s);
            QCOMPARE(last_journalled(st.roster, u"3"_s).tent, u"Info"_s);
            return;
        }
        QCOMPARE(st.events, (QStringList{u"record_changed 3 mesh"_s, u"roster_updated mesh"_s}));
        QCOMPARE((QStringList{r.value(u"Tent"_s), r.value(u"InTime"_s), r.value(u"Comment"_s)}),
                 (QStringList{u"Parkway"_s, u"14:04"_s, u"from afar"_s}));
        QCOMPARE(r._ts, ts);
        QCOMPARE(r._ts_station, station);
        const JournalEntry journalled = last_journalled(st.roster, u"3"_s);
        QVERIFY(journalled.origin == ChangeOrigin::mesh);
        QCOMPARE(journalled.tent, u"Parkway"_s);
        QCOMPARE(journalled.ts, ts);
        QCOMPARE(journalled.ts_station, station);
        QCOMPARE(s.wait_for_saves(), QString());
        QCOMPARE(disk_value(st.roster, row_of(st.roster, u"3"_s), u"Tent"_s), u"Parkway"_s);
        // A merged change is not sent on.
        QCOMPARE(st.probe().sent_lines().size(), sent_before);
    }

    void runner_history_data()
    {
        QTest::addColumn<QString>("step");
        QTest::newRow("as it happened") << u"none"_s;
        QTest::newRow("roster opened again") << u"reopen"_s;
        QTest::newRow("a new session on the same files") << u"restart"_s;
        QTest::newRow("a save compacted the journal") << u"save"_s;
        QTest::newRow("times rewritten in another format") << u"format"_s;
        QTest::newRow("the roster moved to another file") << u"move"_s;
    }

    // Bib 3's history after a check-in here, a merged change from B, a stale one from "0" and a
    // check-out here; after the step the same history is read back from the files, and it
    // goes on growing with the next change.
    void runner_history()
    {
        QFETCH(QString, step);
        Station st;
        StationSession* s = st.session.get();
        QVERIFY(s->runner_history(u"3"_s).empty());
        QVERIFY(s->check_in(u"3"_s, u"Info"_s).found);
        st.clock.advance_seconds(60);
        s->sync().inbox().put(serialize(MeshEvent{u"B"_s,
                                                  1,
                                                  st.start_secs() + 60,
                                                  u"3"_s,
                                                  u"Parkway"_s,
                                                  u"14:04"_s,
                                                  {},
                                                  u"from afar"_s,
                                                  true}));
        s->sync().inbox().put(
            serialize(MeshEvent{u"0"_s, 1, st.start_secs(), u"3"_s, u"Stale"_s, {}, {}, {}, true}));
        s->sync().mesh_drain();
        st.clock.advance_seconds(60);
        QVERIFY(s->check_out(u"3"_s).found);
        QCOMPARE(s->wait_for_saves(), QString());

        const auto shown = [&s] {
            QStringList out;
            for (const HistoryItem& item : s->runner_history(u"3"_s)) {
                QStringList changes;
                for (const FieldChange& c : item.changes)
                    changes.append(
                        describe_change(c, [&s](const QString& t) { return s->display_time(t); }));
                out.append(u"%1 %2 %3%4: %5"_s.arg(item.ts).arg(
                    item.station, Station::origin_name(item.origin),
                    item.first ? u" first"_s : QString(), changes.join(u"; "_s)));
            }
            return out;
        };
        const qint64 t0 = st.start_secs();
        const QStringList expected{
            u"%1 A local first: Tent: Info; In 14:03"_s.arg(t0),
            u"%1 B mesh: Tent: Info -> Parkway; In 14:03 -> 14:04; Comment: from afar"_s.arg(t0 +
                                                                                             60),
            u"%1 A local: Out 14:05"_s.arg(t0 + 120)};
        QCOMPARE(shown(), expected);

        QString roster = st.roster;
        QStringList after = expected;
        if (step == u"reopen") {
            QVERIFY(s->open_roster(roster));
        } else if (step == u"restart") {
            s->shut_down();
            st.session = std::make_unique<StationSession>(Overrides{}, st.config_path, st.clock);
            s = st.session.get();
            QVERIFY(s->open_roster(roster));
        } else if (step == u"save") {
            QVERIFY(s->save_all());
            QCOMPARE(journal_of(roster).size(), size_t(1)); // the only stamped record
            QVERIFY(QFileInfo::exists(history_path_for(roster)));
            QVERIFY(s->open_roster(roster));
        } else if (step == u"format") {
            s->config_for_edit()["time_format"] = "12";
            QVERIFY(s->apply_settings(u"24"_s)); // rewrites the times, then opens the roster
            QCOMPARE(st.record(u"3"_s).value(u"InTime"_s), u"2:04 PM"_s);
            for (QString& line : after)
                line.replace(u"14:03"_s, u"2:03 PM"_s)
                    .replace(u"14:04"_s, u"2:04 PM"_s)
                    .replace(u"14:05"_s, u"2:05 PM"_s);
        } else if (step == u"move") {
            roster = st.path(u"moved.csv"_s);
            s->config_for_edit()["csv_path"] = to_json_text(roster);
            QVERIFY(s->apply_settings(u"24"_s));
            QCOMPARE(s->roster_file(), roster);
            QVERIFY(s->save_all());
            QVERIFY(s->open_roster(roster));
        }
        QCOMPARE(shown(), after);

        st.clock.advance_seconds(60);
        QVERIFY(s->check_in(u"3"_s, u"Brewery"_s).found);
        const std::vector<HistoryItem> items = s->runner_history(u"3"_s);
        QCOMPARE(items.size(), size_t(4));
        QCOMPARE(items.back().ts, t0 + 180);
        QVERIFY(items.back().origin == ChangeOrigin::local);
        QVERIFY(s->runner_history(u"999"_s).empty());
    }

    void resend_one_keeps_the_stamp()
    {
        Station st;
        StationSession& s = *st.session;
        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        st.clock.advance_seconds(600);
        st.forget();

        s.sync().resend(u"3"_s);
        const QList<MeshEvent> events = events_of(st.probe());
        QCOMPARE(events.size(), 2);
        const MeshEvent& resent = events[1];
        QCOMPARE(resent.bib, u"3"_s);
        QCOMPARE(resent.ts, st.start_secs());
        QCOMPARE(resent.intime, u"14:03"_s);
        QVERIFY(resent.seq > events[0].seq);
        QCOMPARE(last_or_empty(st.statuses), u"Resent bib 3 (time unchanged)."_s);
        QCOMPARE(st.record(u"3"_s)._ts, st.start_secs());
        QCOMPARE(st.events, QStringList()); // nothing changed here
    }

    void resend_refused_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("bib");
        QTest::addColumn<QString>("status");
        QTest::newRow("unknown bib")
            << u"both"_s << u"999"_s << u"Nothing to resend for bib 999."_s;
        QTest::newRow("bib without times")
            << u"both"_s << u"3"_s << u"Nothing to resend for bib 3."_s;
        QTest::newRow("sync off") << u"off"_s << u"5"_s
                                  << u"Resend needs mesh sending enabled (Setup -> Mesh)."_s;
        QTest::newRow("receive only")
            << u"receive"_s << u"5"_s << u"Resend needs mesh sending enabled (Setup -> Mesh)."_s;
    }

    void resend_refused()
    {
        QFETCH(QString, mode);
        QFETCH(QString, bib);
        QFETCH(QString, status);
        Station st(Station::with({{"mesh_mode", to_json_text(mode)}}));
        st.session->sync().resend(bib);
        QCOMPARE(st.statuses, QStringList{status});
        for (const auto& probe : st.probes)
            QCOMPARE(events_of(*probe).size(), 0);
    }

    // Resend All goes one record per timer step, so the window paints in between; the status
    // counts and then gives the total.
    void resend_all_is_paced()
    {
        Station st;
        StationSession& s = *st.session;
        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        st.clock.advance_seconds(600);
        st.forget();

        s.sync().resend_all();
        QVERIFY(s.sync().resend_all_running());
        QCOMPARE(events_of(st.probe()).size(), 2); // the check-in and the first resent
        QTRY_COMPARE_WITH_TIMEOUT(last_or_empty(st.statuses),
                                  u"Resent all 4 recorded check-ins (times unchanged)."_s,
                                  DEADLINE_MS);
        QVERIFY(!s.sync().resend_all_running());
        QVERIFY(st.statuses.contains(u"Resending 1/4..."_s));
        QVERIFY(st.statuses.contains(u"Resending 3/4..."_s));

        const QList<MeshEvent> resent = events_of(st.probe()).mid(1);
        QStringList bibs;
        for (const MeshEvent& e : resent) {
            bibs.append(e.bib);
            // Stamps as they were: the check-in's, else none.
            QCOMPARE(e.ts, e.bib == u"3" ? st.start_secs() : qint64(0));
        }
        QCOMPARE(bibs, (QStringList{u"5"_s, u"12"_s, u"3"_s, u"ABC"_s}));
        QCOMPARE(resent[1].intime, u"13:30"_s);
        QCOMPARE(resent[3].outtime, u"14:00"_s);
    }

    void new_time_format_rewrites_stored_times()
    {
        Station st;
        StationSession& s = *st.session;
        s.config_for_edit()["time_format"] = "12";
        QString error;
        QVERIFY(s.apply_settings(u"24"_s, &error));
        QCOMPARE(error, QString());
        QVERIFY(st.events.contains(u"settings_applied"_s));
        QCOMPARE(st.record(u"5"_s).value(u"InTime"_s), u"8:00 AM"_s);
        QCOMPARE(st.record(u"12"_s).value(u"InTime"_s), u"1:30 PM"_s);
        QCOMPARE(st.record(u"ABC"_s).value(u"OutTime"_s), u"2:00 PM"_s);
        QCOMPARE(s.wait_for_saves(), QString());
        QCOMPARE(disk_value(st.roster, 1, u"InTime"_s), u"1:30 PM"_s);
        QCOMPARE(disk_value(st.roster, 5, u"OutTime"_s), u"2:00 PM"_s);
        QCOMPARE(cfg_string(load_config(st.config_path), "time_format"), u"12"_s);

        QString time;
        QVERIFY(s.check_in(u"3"_s, u"Info"_s, &time).found);
        QCOMPARE(time, u"2:03 PM"_s);
        // The sync was rebuilt and is up again.
        QTRY_COMPARE_WITH_TIMEOUT(s.sync().state(), SyncState::up, DEADLINE_MS);
    }

    // A roster path naming no file yet: the open roster moves there, written at the next save;
    // the old file keeps what it had.
    void new_roster_path_takes_the_next_save()
    {
        Station st;
        StationSession& s = *st.session;
        QCOMPARE(s.wait_for_saves(), QString());
        const QString moved = st.path(u"moved.csv"_s);
        s.config_for_edit()["csv_path"] = to_json_text(moved);
        QVERIFY(s.apply_settings(u"24"_s));
        QCOMPARE(s.roster_file(), moved);
        QVERIFY(!st.events.contains(u"roster_replaced"_s));
        QVERIFY(!QFileInfo::exists(moved));
        QVERIFY(QFileInfo::exists(journal_path_for(moved)));

        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        QCOMPARE(s.wait_for_saves(), QString());
        QCOMPARE(disk_value(moved, row_of(moved, u"3"_s), u"InTime"_s), u"14:03"_s);
        QCOMPARE(disk_value(st.roster, row_of(st.roster, u"3"_s), u"InTime"_s), QString());
        QCOMPARE(last_journalled(moved, u"3"_s).intime, u"14:03"_s);
        QCOMPARE(cfg_string(load_config(st.config_path), "csv_path"), moved);
    }

    // The settings file cannot be written: false with the reason, and nothing past the settings
    // is applied.
    void settings_that_cannot_be_written()
    {
        Station st(Station::Options{{}, {}, false});
        StationSession& s = *st.session;
        s.config_for_edit()["time_format"] = "12";
        QString error;
        QVERIFY(!s.apply_settings(u"24"_s, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!st.events.contains(u"settings_applied"_s));
        QCOMPARE(st.record(u"5"_s).value(u"InTime"_s), u"08:00"_s);
        QCOMPARE(s.wait_for_saves(), QString());
        QCOMPARE(disk_value(st.roster, 0, u"InTime"_s), u"08:00"_s);
    }

    void open_roster_that_cannot_load_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes"); // empty: the file is not there
        QTest::newRow("missing file") << u"none.csv"_s << QByteArray();
        QTest::newRow("not UTF-8")
            << u"latin1.csv"_s << QByteArray("Bib,InTime\r\n5,\xE9t\xE9\r\n");
        QTest::newRow("quote never closed")
            << u"quote.csv"_s << QByteArray("Bib,InTime\r\n\"5,08:00\r\n6,09:00\r\n");
    }

    void open_roster_that_cannot_load()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        Station st;
        StationSession& s = *st.session;
        const QString path = st.path(name);
        if (!bytes.isEmpty())
            write_file(path, bytes);
        const size_t rows = s.rows().size();

        QVERIFY(!s.open_roster(path));
        QCOMPARE(st.problems.size(), 1);
        QVERIFY2(st.problems[0].startsWith(u"Load error|Could not load roster:\n"_s),
                 qPrintable(st.problems[0]));
        QCOMPARE(st.events, QStringList());
        // The roster open before stays open.
        QCOMPARE(s.roster_file(), st.roster);
        QCOMPARE(s.rows().size(), rows);
        QVERIFY(s.find(u"5"_s) != nullptr);
        QCOMPARE(s.sync().state(), SyncState::up);
    }

    // A radio packet holds one line: an edit's comment is cut to fit before it is stored, so
    // the record, the roster file and the line on the air hold the same text.
    void comment_cut_to_the_radio_budget()
    {
        auto radio = std::make_shared<Probe>();
        radio->line_budget = 60;
        Station st(Station::Options{{}, {radio}});
        StationSession& s = *st.session;
        Record& target = *s.find(u"3"_s);
        const QString typed = u"knee taped, cramp in both calves, refilled bottles ✓✓"_s;
        QVERIFY(s.commit_edit(target, u"3"_s, {u"Info"_s, u"09:15"_s, std::nullopt, typed}).found);
        const QList<MeshEvent> events = events_of(*radio);
        QCOMPARE(events.size(), 1);
        const QString stored = target.value(u"Comment"_s);
        QVERIFY(!stored.isEmpty());
        QVERIFY(typed.startsWith(stored) && stored.size() < typed.size());
        QCOMPARE(events[0].comment, stored);
        QVERIFY(radio->sent_lines().first().toUtf8().size() <= 60);
        QCOMPARE(s.wait_for_saves(), QString());
        QFile file(st.roster);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray csv = file.readAll();
        QVERIFY(csv.contains(stored.toUtf8()));
        QVERIFY(!csv.contains(typed.toUtf8()));
    }

    // A start that blocks: connecting, the status says so, and lines sent meanwhile go out
    // once it is up.
    void connecting_keeps_lines_until_up()
    {
        auto held = std::make_shared<Probe>(Probe::Start::hold);
        Station st(Station::Options{{}, {held}});
        StationSession& s = *st.session;
        QVERIFY(held->wait_entered());
        QCOMPARE(s.sync().state(), SyncState::connecting);
        QCOMPARE(s.sync().mesh_status_text(), u"Mesh: send+recv  -  A (connecting)"_s);
        QVERIFY(s.sync().mesh_status_text().endsWith(u"(connecting)"_s));

        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        QCOMPARE(held->sent_lines(), QStringList());
        held->release();
        QTRY_COMPARE_WITH_TIMEOUT(s.sync().state(), SyncState::up, DEADLINE_MS);
        const QList<MeshEvent> events = events_of(*held);
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0].bib, u"3"_s);
        QCOMPARE(events[0].intime, u"14:03"_s);
        QCOMPARE(s.sync().mesh_status_text(), u"Mesh: send+recv  -  A"_s);
    }

    void start_that_fails()
    {
        auto failing = std::make_shared<Probe>(Probe::Start::fail, u"no radio on /dev/ttyUSB0"_s);
        Station st(Station::Options{{}, {failing}, true, false});
        StationSession& s = *st.session;
        QVERIFY(s.open_roster(st.roster));
        QTRY_COMPARE_WITH_TIMEOUT(s.sync().state(), SyncState::failed, DEADLINE_MS);
        QCOMPARE(s.sync().state_reason(), u"no radio on /dev/ttyUSB0"_s);
        QVERIFY2(last_or_empty(st.statuses)
                     .startsWith(u"RADIO NOT CONNECTED: no radio on /dev/ttyUSB0"_s),
                 qPrintable(last_or_empty(st.statuses)));
        QCOMPARE(s.sync().node(), nullptr);
        QVERIFY(s.sync().link_down());
        QCOMPARE(s.sync().mesh_status_text(), u"Mesh: off"_s);

        // Changes are still saved here, only not sent.
        const ChangeOutcome outcome = s.check_in(u"3"_s, u"Info"_s);
        QVERIFY(outcome.found);
        QCOMPARE(outcome.save_error, QString());
        QCOMPARE(failing->sent_lines(), QStringList());
    }

    void link_lost_after_up()
    {
        Station st;
        StationSession& s = *st.session;
        QCOMPARE(s.sync().state(), SyncState::up);
        st.probe().report_lost(u"serial port vanished"_s);
        QTRY_COMPARE_WITH_TIMEOUT(s.sync().state(), SyncState::lost, DEADLINE_MS);
        QVERIFY2(last_or_empty(st.statuses).startsWith(u"SYNC LINK LOST: serial port vanished"_s),
                 qPrintable(last_or_empty(st.statuses)));
        QCOMPARE(s.sync().node(), nullptr);
        QVERIFY(s.sync().link_down());
        QVERIFY(st.probe().is(st.probe().stopped));
        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        QCOMPARE(events_of(st.probe()).size(), 0);
    }

    // Rebuilding the sync while a start blocks for long returns at once, whether or not stop()
    // ends that start; the new transport comes up and the old start's end changes nothing.
    void rebuild_during_a_blocked_start_data()
    {
        QTest::addColumn<bool>("honours_stop");
        QTest::newRow("stop ends the start") << true;
        QTest::newRow("start ignores stop") << false;
    }

    void rebuild_during_a_blocked_start()
    {
        QFETCH(bool, honours_stop);
        auto held = std::make_shared<Probe>(Probe::Start::hold);
        held->honours_stop = honours_stop;
        Station st(Station::Options{{}, {held}});
        const auto release = qScopeGuard([&held] { held->release(); });
        StationSession& s = *st.session;
        QVERIFY(held->wait_entered());
        QCOMPARE(s.sync().state(), SyncState::connecting);

        QElapsedTimer timer;
        timer.start();
        s.sync().init_mesh();
        QVERIFY2(timer.elapsed() < PROMPT_MS, qPrintable(u"%1 ms"_s.arg(timer.elapsed())));
        QVERIFY(held->is(held->stopped));
        QCOMPARE(st.probes.size(), size_t(2));
        QTRY_COMPARE_WITH_TIMEOUT(s.sync().state(), SyncState::up, DEADLINE_MS);

        held->release();
        QTest::qWait(50);
        QCOMPARE(s.sync().state(), SyncState::up);
        for (const QString& status : std::as_const(st.statuses))
            QVERIFY2(!status.startsWith(u"RADIO NOT CONNECTED"_s), qPrintable(status));
        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        QCOMPARE(events_of(st.probe()).size(), 1);
        QCOMPARE(events_of(*held).size(), 0);
    }

    // A station that merged a change beats soon after on the LAN and the bus, one beat for
    // changes in quick succession; not on the air, and not when it does not send.
    void merged_change_beats_soon_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("beats");
        QTest::newRow("bus file") << u"fake"_s << u"both"_s << 1;
        QTest::newRow("demo bus") << u"demo"_s << u"both"_s << 1;
        QTest::newRow("LAN") << u"udp"_s << u"both"_s << 1;
        QTest::newRow("bus a radio bridge transmits") << u"bridge"_s << u"both"_s << 0;
        QTest::newRow("serial radio") << u"serial"_s << u"both"_s << 0;
        QTest::newRow("TCP radio") << u"tcp"_s << u"both"_s << 0;
        QTest::newRow("receive only") << u"fake"_s << u"receive"_s << 0;
    }
    void merged_change_beats_soon()
    {
        QFETCH(QString, kind);
        QFETCH(QString, mode);
        QFETCH(int, beats);
        Station st(Station::with(
            {{"mesh_transport", to_json_text(kind)}, {"mesh_mode", to_json_text(mode)}}));
        StationSession& s = *st.session;
        QCOMPARE(s.sync().beat_after_merge(), kind == u"fake" || kind == u"demo" || kind == u"udp");
        PeerHealth& health = s.sync().health();
        QVERIFY(!health.pending_tick_active());
        // Three changes in three drains, as a burst arrives: one beat after the last.
        for (int i = 0; i < 3; ++i) {
            s.sync().inbox().put(change_from(u"B"_s, i + 1, st.start_secs() + 60 + i, u"3"_s));
            s.sync().mesh_drain();
        }
        if (beats == 0) {
            QVERIFY(!health.pending_tick_active());
            QCOMPARE(heartbeats_of(st.probe()).size(), qsizetype(0));
            return;
        }
        QVERIFY(health.pending_tick_active());
        QCOMPARE(health.pending_tick_interval_ms(), 300);
        QTRY_COMPARE_WITH_TIMEOUT(heartbeats_of(st.probe()).size(), qsizetype(1), DEADLINE_MS);
        // The beat carries the merged runner: 5, 12, ABC and now 3.
        const std::optional<Heartbeat> hb = parse_heartbeat(heartbeats_of(st.probe()).first());
        QVERIFY(hb);
        QCOMPARE(hb->count, qint64(4));
        QCOMPARE(hb->checksum, bibset_checksum({u"5"_s, u"12"_s, u"ABC"_s, u"3"_s}));
        // After it the schedule is the usual one (slow: nobody disagrees), not another beat.
        QCOMPARE(health.pending_tick_interval_ms(), health.slow_interval_ms());
    }

    // Another station's Resend All merges a change every 50 ms for minutes: each puts the beat
    // off by 300 ms, but all together by no more than 2 s, so this station keeps beating.
    void merge_flood_still_beats()
    {
        Station st;
        StationSession& s = *st.session;
        const QStringList bibs{u"3"_s, u"7"_s, u"5"_s, u"12"_s, u"ABC"_s};
        QElapsedTimer real;
        real.start();
        for (int i = 0; heartbeats_of(st.probe()).isEmpty() && real.elapsed() < DEADLINE_MS; ++i) {
            st.clock.set(kStart.addMSecs(200 * i));
            s.sync().inbox().put(
                change_from(u"B"_s, i + 1, st.start_secs() + 60 + i, bibs.at(i % bibs.size())));
            s.sync().mesh_drain();
            QTest::qWait(100); // shorter than the 300 ms each merge puts the beat off by
        }
        QCOMPARE(heartbeats_of(st.probe()).size(), qsizetype(1));
    }

    // A line that merges nothing (already seen, older than what is held, an unknown bib)
    // brings no beat: the schedule stays as the last beat left it.
    void unapplied_line_brings_no_beat()
    {
        Station st;
        StationSession& s = *st.session;
        PeerHealth& health = s.sync().health();
        const QString applied = change_from(u"B"_s, 1, st.start_secs() + 60, u"3"_s);
        s.sync().inbox().put(applied);
        s.sync().mesh_drain();
        QCOMPARE(health.pending_tick_interval_ms(), 300);
        health.heartbeat_tick();
        QCOMPARE(health.pending_tick_interval_ms(), health.slow_interval_ms());

        s.sync().inbox().put(applied);
        s.sync().inbox().put(change_from(u"B"_s, 2, st.start_secs() + 30, u"3"_s));
        s.sync().inbox().put(change_from(u"B"_s, 3, st.start_secs() + 90, u"999"_s));
        s.sync().mesh_drain();
        QCOMPARE(health.pending_tick_interval_ms(), health.slow_interval_ms());
    }

    // The fault as an operator met it: the check-in's confirmation, then a peer's heartbeat that
    // still has the runner missing. The warning waits out the confirmation's time.
    void confirmation_outlasts_a_sync_warning()
    {
        Station st;
        StationSession& s = *st.session;
        const QString confirm = u"Checked IN bib 3 at Info 14:03"_s;
        const QString warning = u"Sync mismatch: you 4, B 2   (double-click the dot to copy your "
                                "bib list)"_s;
        s.set_status(confirm);
        st.clock.set(kStart.addMSecs(200));
        s.set_sync_warning(warning);
        QCOMPARE(st.statuses, QStringList{confirm});
        QVERIFY(s.status_priority().warning_waiting());
        QCOMPARE(s.status_priority().hold_left_ms(st.clock.epoch_ms()),
                 StatusPriority::HOLD_MS - 200);
        st.clock.set(kStart.addMSecs(StatusPriority::HOLD_MS - 1));
        s.set_sync_warning(warning);
        QCOMPARE(st.statuses, QStringList{confirm});
        // The hold's end shows it without another redraw (the timer runs on real time).
        st.clock.set(kStart.addMSecs(StatusPriority::HOLD_MS));
        QTRY_COMPARE_WITH_TIMEOUT(st.statuses, (QStringList{confirm, warning}),
                                  StatusPriority::HOLD_MS + DEADLINE_MS);
        // Agreement clears it again; an operator's message is never cleared by it.
        s.set_sync_warning(QString());
        QCOMPARE(st.statuses, (QStringList{confirm, warning, QString()}));
        s.set_status(confirm);
        s.set_sync_warning(QString());
        QCOMPARE(st.statuses.size(), qsizetype(4));
    }

    // The catching-up memory through the session: a peer with this station's checksum of
    // before a local change is behind, not in disagreement, until that checksum is 90 s old.
    void peer_with_an_earlier_checksum_is_catching_up_data()
    {
        QTest::addColumn<int>("after_sec");
        QTest::addColumn<QString>("state");
        QTest::newRow("10 s after the change") << 10 << u"catching up"_s;
        QTest::newRow("89 s after") << 89 << u"catching up"_s;
        QTest::newRow("91 s after") << 91 << u"diff"_s;
    }
    void peer_with_an_earlier_checksum_is_catching_up()
    {
        QFETCH(int, after_sec);
        QFETCH(QString, state);
        Station st;
        StationSession& s = *st.session;
        PeerHealth& health = s.sync().health();
        const QString before = health.own_checksum();
        health.refresh();
        st.clock.advance_seconds(30);
        QVERIFY(s.check_in(u"3"_s, u"Info"_s).found);
        QVERIFY(health.own_checksum() != before);
        st.clock.advance_seconds(after_sec);
        health.on_heartbeat({u"B"_s, 3, before});
        const QList<PeerStatus> states = health.peer_states();
        QCOMPARE(states.size(), 1);
        QCOMPARE(state_name(states.first().state), state);
    }

    // The same through a merged change: the checksum before the merge is remembered too.
    void peer_behind_a_merged_change_is_catching_up()
    {
        Station st;
        StationSession& s = *st.session;
        PeerHealth& health = s.sync().health();
        const QString before = health.own_checksum();
        health.refresh();
        st.clock.advance_seconds(5);
        s.sync().inbox().put(change_from(u"C"_s, 1, st.start_secs() + 5, u"3"_s));
        s.sync().mesh_drain();
        QVERIFY(health.own_checksum() != before);
        st.clock.advance_seconds(2);
        health.on_heartbeat({u"B"_s, 3, before});
        // C, heard only through its line, is alive without a beacon.
        QCOMPARE(health.peer_states(), (QList<PeerStatus>{{u"B"_s, PeerState::catching_up, 3},
                                                          {u"C"_s, PeerState::quiet, 0}}));
        QCOMPARE(health.sync_warning(), QString());
    }

    // Lines whose times show a clock ahead name that station in the sync warning (the health
    // view puts it on the status bar). A resend of a stamp
    // this station already holds from another station names the stamping station.
    void clock_check_from_received_lines_data()
    {
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("warning");
        const qint64 t = kStart.toSecsSinceEpoch();
        const QString chat_ahead =
            u"chat1|Tent B|ALL|Tent B-%1|hello"_s.arg(kStart.toMSecsSinceEpoch() + 420'000);
        QTest::newRow("an event 7 min ahead")
            << QStringList{change_from(u"Tent B"_s, 1, t + 420, u"3"_s)}
            << u"Tent B's clock is about 7 min ahead"_s;
        QTest::newRow("an event 1 min ahead: nothing")
            << QStringList{change_from(u"Tent B"_s, 1, t + 60, u"3"_s)} << QString();
        QTest::newRow("a chat id 7 min ahead")
            << QStringList{chat_ahead} << u"Tent B's clock is about 7 min ahead"_s;
        QTest::newRow("this station's own stamp heard back: nothing")
            << QStringList{change_from(u"A"_s, 1, t + 420, u"3"_s)} << QString();
        QTest::newRow("a resend by D of C's stamp names C")
            << QStringList{change_from(u"C"_s, 1, t + 300, u"3"_s),
                           change_from(u"D"_s, 1, t + 300, u"3"_s)}
            << u"C's clock is about 5 min ahead"_s;
    }
    void clock_check_from_received_lines()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, warning);
        Station st;
        StationSession& s = *st.session;
        for (const QString& line : std::as_const(lines))
            s.sync().inbox().put(line);
        s.sync().mesh_drain();
        QCOMPARE(s.sync().health().sync_warning(), warning);
    }
};

QTEST_GUILESS_MAIN(TestStationSession)
#include "test_station_session.moc"
