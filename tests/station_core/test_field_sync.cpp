// The station's field mode on a link the test drives: on for companion radios when the setting
// asks; value-aware heartbeats always and plain ones while some station heard needs them; events
// waiting for the drain tick and leaving as batch lines within the radio's room; the record
// digest kept current; a record a peer lacks repaired with its own stamp; events inside a batch
// reaching the clock check and the check-in peers.
#include "chat_line.h"
#include "config.h"
#include "event_line.h"
#include "field_lines.h"
#include "heartbeat.h"
#include "peer_health.h"
#include "probe_transport.h"
#include "record_digest.h"
#include "station_session.h"
#include "sync_engine.h"
#include "wire_line.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Bibs 5 and 12 came processed with the roster (unstamped); the others are empty.
const QByteArray kRoster = "Bib,Last Name,First Name,Tent,InTime,OutTime,Comment\r\n"
                           "3,Cole,Cy,,,,\r\n"
                           "5,Ames,Al,Info,08:00,,\r\n"
                           "7,Dunn,Di,,,,\r\n"
                           "8,Egan,Ed,,,,\r\n"
                           "9,Fry,Fa,,,,\r\n"
                           "12,Bell,Bo,Info,13:30,,\r\n"
                           "21,Gale,Gu,,,,\r\n"
                           "22,Hale,Ha,,,,\r\n"
                           "23,Ives,Io,,,,\r\n"
                           "24,Jory,Jo,,,,\r\n"
                           "25,Kane,Ka,,,,\r\n"
                           "26,Lowe,Lu,,,,\r\n"
                           "27,Mace,Mo,,,,\r\n"
                           "28,Nash,Ne,,,,\r\n"
                           "29,Orme,Ot,,,,\r\n"
                           "30,Pike,Pa,,,,\r\n";

const QDateTime kStart(QDate(2024, 5, 1), QTime(14, 3, 22));
// What a companion radio named "RA" leaves a line of "RA: <line>" in a 139-byte text.
constexpr qsizetype kRadioRoom = 139 - 4;

void require(bool ok, const char* what)
{
    if (!ok)
        qFatal("fixture: %s", what);
}

// Station "A" on a probe transport whose kind the settings name, on a clock moved by the test.
struct Station {
    explicit Station(const Config& settings) : clock(kStart)
    {
        require(dir.isValid(), "temporary folder");
        roster = dir.filePath(u"roster.csv"_s);
        QFile f(roster);
        require(f.open(QIODevice::WriteOnly) && f.write(kRoster) == kRoster.size(), "roster");
        f.close();
        Config cfg = DEFAULT_CONFIG;
        cfg["mesh_mode"] = "both";
        cfg["mesh_station"] = "A";
        cfg["mesh_port"] = "COM9";
        cfg["heartbeat_ms"] = 60000;
        for (const auto& [key, value] : settings.items())
            cfg[key] = value;
        config_path = dir.filePath(CONFIG_FILE_NAME);
        save_config(cfg, config_path);
        session = std::make_unique<StationSession>(Overrides{}, config_path, clock);
        session->sync().set_transport_maker([this](const Config&, const TransportPlace&) {
            probe = std::make_shared<Probe>();
            probe->line_budget = kRadioRoom;
            taken = 0;
            return TransportChoice{std::make_unique<ProbeTransport>(probe), {}};
        });
        require(session->open_roster(roster), "roster open");
        require(QTest::qWaitFor([this] { return sync().state() == SyncState::up; }), "link up");
        health().start();
    }
    static Config radio(const Config& more = Config::object())
    {
        Config cfg = {{"mesh_transport", "tcp"}};
        for (const auto& [key, value] : more.items())
            cfg[key] = value;
        return cfg;
    }

    SyncEngine& sync() { return session->sync(); }
    PeerHealth& health() { return sync().health(); }
    qint64 now_s() const { return clock.now().toSecsSinceEpoch(); }

    // Lines sent since the last call.
    QStringList take_sent()
    {
        const QStringList all = probe->sent_lines();
        const QStringList fresh = all.mid(taken);
        taken = all.size();
        return fresh;
    }
    void hear(const QString& line)
    {
        probe->receive(line);
        require(QTest::qWaitFor([this] { return sync().inbox().size() > 0; }), "line arrived");
        sync().mesh_drain();
    }
    // Moves the clock to `ms` from now, running every tick that falls due on the way.
    void run_for(qint64 ms)
    {
        const qint64 end = clock.now().toMSecsSinceEpoch() + ms;
        const SyncPolicy& policy = health().policy();
        while (policy.tick_pending() && policy.tick_due_ms() <= end) {
            clock.set(QDateTime::fromMSecsSinceEpoch(
                std::max(policy.tick_due_ms(), clock.now().toMSecsSinceEpoch())));
            health().heartbeat_tick();
            sync().mesh_drain();
        }
        clock.set(QDateTime::fromMSecsSinceEpoch(end));
    }
    // Runs ticks until one sends a heartbeat (at most ten minutes on the clock); the lines sent
    // on the way, the beats last.
    QStringList run_to_beat()
    {
        QStringList sent;
        const SyncPolicy& policy = health().policy();
        for (int i = 0; i < 1000 && policy.tick_pending(); ++i) {
            clock.set(QDateTime::fromMSecsSinceEpoch(
                std::max(policy.tick_due_ms(), clock.now().toMSecsSinceEpoch())));
            health().heartbeat_tick();
            sync().mesh_drain();
            sent += take_sent();
            for (const QString& line : std::as_const(sent))
                if (line.startsWith(u"hb1|"_s) || line.startsWith(FIELD_BEAT_TAG))
                    return sent;
            if (clock.now() > kStart.addSecs(3600))
                break;
        }
        return sent;
    }
    // A value-aware heartbeat of `station` holding `digest`.
    QString field_beat(const QString& station, const StationDigest& digest) const
    {
        return serialize_field_beat(
            make_field_beat(station, now_s(), health_count(), health_checksum(), digest));
    }
    qint64 health_count() const { return session->sync().health().own_count(); }
    QString health_checksum() const { return session->sync().health().own_checksum(); }

    QTemporaryDir dir;
    ManualClock clock;
    QString roster;
    QString config_path;
    std::shared_ptr<Probe> probe;
    qsizetype taken = 0;
    std::unique_ptr<StationSession> session; // last: it goes first
};

// The kind of each line: "v1", "hb1", "hb2", "eb1:<events>", "chat" or "?".
QStringList kinds(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines) {
        const WireLine wire = classify_line(line);
        if (std::holds_alternative<MeshEvent>(wire))
            out.append(u"v1"_s);
        else if (std::holds_alternative<Heartbeat>(wire))
            out.append(u"hb1"_s);
        else if (std::holds_alternative<FieldBeat>(wire))
            out.append(u"hb2"_s);
        else if (const auto* batch = std::get_if<EventBatch>(&wire))
            out.append(u"eb1:%1"_s.arg(batch->events.size()));
        else if (std::holds_alternative<ChatMessage>(wire))
            out.append(u"chat"_s);
        else
            out.append(u"?"_s);
    }
    return out;
}

// Every event the lines carry, single or batched, in order.
std::vector<MeshEvent> events_in(const QStringList& lines)
{
    std::vector<MeshEvent> out;
    for (const QString& line : lines) {
        const WireLine wire = classify_line(line);
        if (const auto* e = std::get_if<MeshEvent>(&wire))
            out.push_back(*e);
        else if (const auto* batch = std::get_if<EventBatch>(&wire))
            out.insert(out.end(), batch->events.begin(), batch->events.end());
    }
    return out;
}

// The digest of `digest` without the stamped record (bib, ts, station): a peer that missed it.
StationDigest without(StationDigest digest, const QString& bib, qint64 ts, const QString& station)
{
    const quint32 h = record_hash(bib, ts, station);
    digest.digest ^= h;
    digest.buckets[size_t(bucket_of(bib))] ^= h;
    --digest.stamped;
    return digest;
}

QString event_line(const QString& station, qint64 seq, qint64 ts, const QString& bib)
{
    return serialize(MeshEvent{station, seq, ts, bib, u"Parkway"_s, u"14:04"_s, {}, {}, true});
}

} // namespace

class TestFieldSync : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The setting turns the field mode on for companion radios only; the first beat shows it.
    void field_mode_by_setting_and_transport_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("setting"); // "absent", "on", "off", or a JSON text
        QTest::addColumn<bool>("field");
        for (const QString& kind : {u"serial"_s, u"tcp"_s, u"ble"_s}) {
            QTest::addRow("%s, setting absent", qPrintable(kind)) << kind << u"absent"_s << true;
            QTest::addRow("%s, on", qPrintable(kind)) << kind << u"on"_s << true;
            QTest::addRow("%s, off", qPrintable(kind)) << kind << u"off"_s << false;
        }
        QTest::newRow("tcp, setting not a boolean: default") << u"tcp"_s << u"\"no\""_s << true;
        for (const QString& kind : {u"udp"_s, u"fake"_s, u"demo"_s, u"bridge"_s})
            QTest::addRow("%s, on", qPrintable(kind)) << kind << u"on"_s << false;
    }
    void field_mode_by_setting_and_transport()
    {
        QFETCH(QString, kind);
        QFETCH(QString, setting);
        QFETCH(bool, field);
        Config cfg = {{"mesh_transport", kind.toStdString()}};
        if (setting == u"on" || setting == u"off")
            cfg["field_sync"] = setting == u"on";
        else if (setting != u"absent")
            cfg["field_sync"] = Config::parse(setting.toStdString());
        Station st(cfg);
        QCOMPARE(st.sync().field_mode(), field);
        QCOMPARE(st.health().field_mode(), field);
        // Alone, a station in field mode beats both ways: nobody heard has advertised yet.
        const QStringList beats = kinds(st.run_to_beat());
        QCOMPARE(beats, field ? (QStringList{u"hb2"_s, u"hb1"_s}) : QStringList{u"hb1"_s});
        // A check-in leaves at once on its own line while nobody heard speaks field lines.
        QVERIFY(st.session->check_in(u"3"_s, u"Aid"_s).found);
        QCOMPARE(kinds(st.take_sent()), QStringList{u"v1"_s});
    }

    // Which lines a station speaks after hearing these stations: a value-aware heartbeat is
    // always sent in field mode, the plain one only while a station heard has not advertised
    // the field lines; check-ins wait for the drain and leave as one batch line while field
    // lines may be spoken, at once as event lines otherwise.
    void lines_follow_the_stations_heard_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QStringList>("sent"); // kinds of the lines sent, in order

        QTest::newRow("alone") << QStringList{u"in 3"_s, u"in 7"_s, u"drain"_s, u"beat"_s}
                               << QStringList{u"v1"_s, u"v1"_s, u"hb2"_s, u"hb1"_s};
        QTest::newRow("a field peer")
            << QStringList{u"hear hb2 B"_s, u"in 3"_s, u"in 7"_s, u"in 8"_s, u"drain"_s, u"beat"_s}
            << QStringList{u"eb1:3"_s, u"hb2"_s};
        QTest::newRow("a field peer and an older station's heartbeat")
            << QStringList{u"hear hb2 B"_s, u"hear hb1 C"_s, u"in 3"_s,
                           u"in 7"_s,       u"drain"_s,      u"beat"_s}
            << QStringList{u"v1"_s, u"v1"_s, u"hb2"_s, u"hb1"_s};
        QTest::newRow("a field peer and an older station's event line")
            << QStringList{u"hear hb2 B"_s, u"hear v1 C 9"_s, u"in 3"_s, u"drain"_s, u"beat"_s}
            << QStringList{u"v1"_s, u"hb2"_s, u"hb1"_s};
        QTest::newRow("an older station heard after batches: back to event lines")
            << QStringList{u"hear hb2 B"_s, u"in 3"_s,  u"drain"_s, u"hear hb1 C"_s,
                           u"in 7"_s,       u"drain"_s, u"beat"_s}
            << QStringList{u"eb1:1"_s, u"v1"_s, u"hb2"_s, u"hb1"_s};
        QTest::newRow("a batch from a field peer keeps the field lines")
            << QStringList{u"hear hb2 B"_s, u"hear eb1 B 9"_s, u"in 3"_s, u"drain"_s}
            << QStringList{u"eb1:1"_s};
        QTest::newRow("chat from a station never heard advertising")
            << QStringList{u"hear hb2 B"_s, u"hear chat C"_s, u"in 3"_s, u"drain"_s}
            << QStringList{u"v1"_s};
    }
    void lines_follow_the_stations_heard()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, sent);
        Station st(Station::radio());
        st.run_to_beat(); // the start's beats are not this test's subject
        st.take_sent();
        QStringList lines;
        for (const QString& step : std::as_const(steps)) {
            const QStringList w = step.split(u' ');
            if (w[0] == u"hear" && w[1] == u"hb2") {
                st.hear(st.field_beat(w[2], st.health().own_digest()));
            } else if (w[0] == u"hear" && w[1] == u"hb1") {
                st.hear(make_heartbeat(w[2], st.health_count(), st.health_checksum()));
            } else if (w[0] == u"hear" && w[1] == u"v1") {
                st.hear(event_line(w[2], 1, st.now_s() - 5, w[3]));
            } else if (w[0] == u"hear" && w[1] == u"eb1") {
                EventBatch batch{
                    w[2],
                    {MeshEvent{
                        w[2], 2, st.now_s() - 5, w[3], u"Parkway"_s, u"14:04"_s, {}, {}, true}}};
                st.hear(serialize_batch(batch));
            } else if (w[0] == u"hear" && w[1] == u"chat") {
                st.hear(make_chat(w[2], u"ALL"_s, u"hello"_s, {}, st.clock));
            } else if (w[0] == u"in") {
                QVERIFY(st.session->check_in(w[1], u"Aid"_s).found);
            } else if (w[0] == u"drain") {
                st.sync().mesh_drain();
            } else if (w[0] == u"beat") {
                lines += st.run_to_beat();
            } else {
                QFAIL(qPrintable(u"unknown step "_s + step));
            }
            lines += st.take_sent();
        }
        QCOMPARE(kinds(lines), sent);
        QCOMPARE(st.sync().waiting_events(), qsizetype(0));
        for (const QString& line : std::as_const(lines))
            QVERIFY2(line.toUtf8().size() <= kRadioRoom, qPrintable(line));
        // Every check-in went out once, with the stamp the record holds.
        const std::vector<MeshEvent> events = events_in(lines);
        QStringList bibs;
        for (const MeshEvent& e : events) {
            bibs.append(e.bib);
            QCOMPARE(e.station, u"A"_s);
            QCOMPARE(e.ts, st.session->find(e.bib)->_ts);
        }
        QStringList checked_in;
        for (const QString& step : std::as_const(steps))
            if (step.startsWith(u"in "_s))
                checked_in.append(step.mid(3));
        QCOMPARE(bibs, checked_in);
    }

    // Ten check-ins waiting at one drain leave as batch lines that each fill the radio's room:
    // none could take the next event as well.
    void waiting_events_fill_the_radio_room()
    {
        Station st(Station::radio());
        st.run_to_beat();
        st.hear(st.field_beat(u"B"_s, st.health().own_digest()));
        st.take_sent();
        QStringList bibs;
        for (int bib = 21; bib <= 30; ++bib) {
            bibs.append(QString::number(bib));
            QVERIFY(st.session->check_in(bibs.last(), u"Aid"_s).found);
        }
        QCOMPARE(st.take_sent(), QStringList());
        QCOMPARE(st.sync().waiting_events(), qsizetype(10));
        st.sync().mesh_drain();
        const QStringList lines = st.take_sent();
        QVERIFY2(lines.size() >= 2, qPrintable(kinds(lines).join(u' ')));
        QCOMPARE(st.sync().waiting_events(), qsizetype(0));
        std::vector<MeshEvent> all;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const auto batch = parse_batch(lines[i]);
            QVERIFY2(std::holds_alternative<EventBatch>(batch), qPrintable(lines[i]));
            const std::vector<MeshEvent>& events = std::get<EventBatch>(batch).events;
            QVERIFY(lines[i].toUtf8().size() <= kRadioRoom);
            all.insert(all.end(), events.begin(), events.end());
            if (i + 1 == lines.size())
                continue;
            std::vector<MeshEvent> more = events;
            const auto next = parse_batch(lines[i + 1]);
            QVERIFY(std::holds_alternative<EventBatch>(next));
            more.push_back(std::get<EventBatch>(next).events.front());
            QCOMPARE(pack_batch(u"A"_s, more, kRadioRoom).count, qsizetype(events.size()));
        }
        QStringList sent;
        for (const MeshEvent& e : all)
            sent.append(e.bib);
        QCOMPARE(sent, bibs);
    }

    // The digest the heartbeat carries is the one of the records held now, after local
    // changes, merged event lines and merged batches alike.
    void heartbeat_digest_follows_every_change_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("check-in here") << u"local"_s;
        QTest::newRow("event line merged") << u"v1"_s;
        QTest::newRow("batch merged") << u"eb1"_s;
        QTest::newRow("a resend in a batch, stamped by a third station") << u"resend"_s;
    }
    void heartbeat_digest_follows_every_change()
    {
        QFETCH(QString, change);
        Station st(Station::radio());
        st.run_to_beat();
        const StationDigest before = st.health().own_digest();
        const qint64 ts = st.now_s() - 30;
        if (change == u"local") {
            QVERIFY(st.session->check_in(u"8"_s, u"Aid"_s).found);
        } else if (change == u"v1") {
            st.hear(event_line(u"B"_s, 1, ts, u"8"_s));
        } else {
            MeshEvent e{u"B"_s, 4, ts, u"8"_s, u"Parkway"_s, u"14:04"_s, {}, {}, true};
            if (change == u"resend")
                e.stamp_station = u"C"_s;
            st.hear(serialize_batch({u"B"_s, {e}}));
        }
        const Record* r = st.session->find(u"8"_s);
        QVERIFY(r->_ts > 0);
        QCOMPARE(r->_ts_station, change == u"local"    ? u"A"_s
                                 : change == u"resend" ? u"C"_s
                                                       : u"B"_s);
        const StationDigest now = st.health().own_digest();
        QCOMPARE(now, station_digest(st.session->by_bib()));
        QCOMPARE(now.stamped, before.stamped + 1);
        // The next value-aware heartbeat carries it.
        st.take_sent();
        std::optional<FieldBeat> beat;
        for (const QString& line : st.run_to_beat())
            if (const auto parsed = parse_field_beat(line);
                std::holds_alternative<FieldBeat>(parsed))
                beat = std::get<FieldBeat>(parsed);
        QVERIFY(beat);
        QCOMPARE(beat->digest, now.digest);
        QCOMPARE(beat->stamped, now.stamped);
        QCOMPARE(beat->buckets[size_t(bucket_of(u"8"_s))],
                 now.buckets[size_t(bucket_of(u"8"_s))] & BUCKET_MASK);
    }

    // A peer whose digest lacks a record gets it again, at its stamp and with its stamping
    // station. A peer holding the same records gets nothing.
    void lost_change_is_repaired_data()
    {
        QTest::addColumn<QString>("author");  // how bib 8 was stamped here
        QTest::addColumn<bool>("peer_lacks"); // B's digest lacks bib 8
        QTest::addColumn<bool>("repaired");   // A resends bib 8
        QTest::newRow("own check-in the peer lacks") << u"A"_s << true << true;
        QTest::newRow("peer holds the same records") << u"A"_s << false << false;
        QTest::newRow("a change stamped by a station not heard, the peer lacks it")
            << u"C-absent"_s << true << true;
        // The peer's bucket is one this station held before the change came: it is behind, and
        // gets what arrived since, whoever stamped it (a copy heard from another cancels it).
        QTest::newRow("a change of a field station heard, the peer behind this station")
            << u"C-field"_s << true << true;
        QTest::newRow("own check-in the peer lacks, resent by another station first")
            << u"A-resent"_s << true << false;
    }
    void lost_change_is_repaired()
    {
        QFETCH(QString, author);
        QFETCH(bool, peer_lacks);
        QFETCH(bool, repaired);
        Station st(Station::radio());
        const qint64 ts = st.now_s() - 20;
        // Who else is heard beating with this station's records, all along.
        const QString other = author == u"C-field" ? u"C"_s : u"D"_s;
        MeshEvent change{other, 1, ts, u"8"_s, u"Parkway"_s, u"14:04"_s, {}, {}, true};
        if (author.startsWith(u"A"_s)) {
            QVERIFY(st.session->check_in(u"8"_s, u"Aid"_s).found);
        } else {
            // C's check-in, in C's own batch or in D's resend of it.
            if (author == u"C-absent")
                change.stamp_station = u"C"_s;
            st.hear(serialize_batch({other, {change}}));
        }
        const Record* r = st.session->find(u"8"_s);
        const qint64 stamp = r->_ts;
        const QString stamper = r->_ts_station;
        const StationDigest mine = st.health().own_digest();
        const StationDigest peer = peer_lacks ? without(mine, u"8"_s, stamp, stamper) : mine;
        st.take_sent();
        // B beats every 20 s for three minutes, and so does the other station.
        QStringList lines;
        for (int i = 0; i < 9; ++i) {
            st.hear(st.field_beat(u"B"_s, peer));
            st.hear(st.field_beat(other, mine));
            if (author == u"A-resent") {
                // D resends A's stamp every 2 s: whenever A's repair was scheduled, D's copy
                // comes before its shortest wait is over.
                for (int step = 0; step < 10; ++step) {
                    st.run_for(2000);
                    MeshEvent resent{u"D"_s,
                                     100 * i + step + 1,
                                     r->_ts,
                                     u"8"_s,
                                     r->value(u"Tent"_s),
                                     r->value(u"InTime"_s),
                                     r->value(u"OutTime"_s),
                                     r->value(u"Comment"_s),
                                     true,
                                     u"A"_s};
                    st.hear(serialize_batch({u"D"_s, {resent}}));
                }
            } else {
                st.run_for(20000);
            }
            lines += st.take_sent();
        }
        QStringList resent;
        for (const MeshEvent& e : events_in(lines)) {
            if (e.bib != u"8"_s)
                continue;
            resent.append(e.bib);
            QCOMPARE(e.ts, stamp);
            QCOMPARE(e.stamped_by(), stamper);
        }
        QCOMPARE(!resent.isEmpty(), repaired);
        // Nothing else went out again: the peer lacked this one record only.
        for (const MeshEvent& e : events_in(lines))
            QCOMPARE(e.bib, u"8"_s);
    }

    // Events inside a batch are looked at like event lines: a stamp far ahead of this
    // station's clock names the station that stamped it, and the sender is a check-in peer.
    void batch_events_reach_the_clock_check_and_the_peers_data()
    {
        QTest::addColumn<qint64>("ahead_s");
        QTest::addColumn<QString>("stamp_station"); // empty: the sender's own stamp
        QTest::addColumn<QString>("named");         // station shown ahead, or empty
        QTest::newRow("own stamp ten minutes ahead") << qint64(600) << QString() << u"B"_s;
        QTest::newRow("a resend of C's stamp ten minutes ahead") << qint64(600) << u"C"_s << u"C"_s;
        QTest::newRow("a stamp in the past") << qint64(-60) << QString() << QString();
    }
    void batch_events_reach_the_clock_check_and_the_peers()
    {
        QFETCH(qint64, ahead_s);
        QFETCH(QString, stamp_station);
        QFETCH(QString, named);
        for (const bool field : {true, false}) {
            Station st(Station::radio({{"field_sync", field}}));
            MeshEvent first{u"B"_s, 7,   st.now_s() - 30, u"3"_s, u"Parkway"_s, u"14:04"_s, {},
                            {},     true};
            MeshEvent second{
                u"B"_s, 8, st.now_s() + ahead_s, u"7"_s, u"Parkway"_s, u"14:05"_s, {}, {}, true};
            second.stamp_station = stamp_station;
            st.hear(serialize_batch({u"B"_s, {first, second}}));
            QStringList ahead;
            for (const ClockCheck::Ahead& a : st.health().last_snapshot().clocks_ahead)
                ahead.append(a.station);
            QCOMPARE(ahead, named.isEmpty() ? QStringList() : QStringList{named});
            QStringList peers;
            for (const PeerStatus& p : st.health().peer_states())
                peers.append(p.station);
            QCOMPARE(peers, QStringList{u"B"_s});
            QCOMPARE(st.session->find(u"7"_s)->_ts, second.ts);
        }
    }

    // Turning the setting off and applying it goes back to the plain lines at once.
    void field_mode_off_after_apply()
    {
        Station st(Station::radio());
        QVERIFY(st.health().field_mode());
        st.session->config_for_edit()["field_sync"] = false;
        st.sync().init_mesh();
        QTRY_COMPARE(st.sync().state(), SyncState::up);
        QVERIFY(!st.sync().field_mode());
        QVERIFY(!st.health().field_mode());
        QVERIFY(st.health().pending_tick_active());
        st.take_sent();
        QCOMPARE(kinds(st.run_to_beat()), QStringList{u"hb1"_s});
    }
};

QTEST_GUILESS_MAIN(TestFieldSync)
#include "test_field_sync.moc"
