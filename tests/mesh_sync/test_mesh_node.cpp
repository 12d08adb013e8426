// MeshNode: local changes, resends, comment policy, lines out and in, send failures.
#include "capture_transport.h"
#include "chat_line.h"
#include "event_line.h"
#include "failure.h"
#include "fake_link.h"
#include "field_lines.h"
#include "heartbeat.h"
#include "mesh_node.h"
#include "mesh_test_values.h"
#include "wire_line.h"

#include <QTest>

namespace {

// The fixtures' clock starts here, so a local change stamps ts kNow.
constexpr qint64 kNow = 1'700'000'000;

// Every send throws Failure, to check what a node has already done when its transport fails.
class FailingTransport final : public Transport {
public:
    void start() override {}
    void send(const QString&) override { throw Failure(QStringLiteral("disk full")); }
};

// Parses the last sent line, or the one at index; a line that is not an event throws Failure, so
// the test stops there rather than reading a default event.
MeshEvent sent_event(const CaptureTransport& t, int index = -1)
{
    const QString line = index < 0 ? t.sent.last() : t.sent.at(index);
    const ParseResult r = parse(line);
    if (!std::holds_alternative<MeshEvent>(r))
        throw Failure(QStringLiteral("not an event line: ") + line);
    return std::get<MeshEvent>(r);
}

// One node over a small roster and a capturing transport, with callbacks recorded.
struct Fixture {
    // Default station "Z" over bibs 200 and 201. roster, transport and clock are declared before
    // node, so they are built first and the node is handed live objects; the lambdas capture this
    // and append to updates and heartbeats, also declared earlier.
    explicit Fixture(const QString& station = QStringLiteral("Z"),
                     const QStringList& bibs = {QStringLiteral("200"), QStringLiteral("201")})
        : roster(bibs), clock(QDateTime::fromSecsSinceEpoch(kNow)),
          node(
              station, roster.by_bib, transport,
              [this](const QString& bib, ChangeOrigin origin) {
                  // Each update is recorded as "bib/local" or "bib/mesh".
                  updates << bib + u'/' +
                                 (origin == ChangeOrigin::local ? QStringLiteral("local")
                                                                : QStringLiteral("mesh"));
              },
              true,
              [this](const Heartbeat& hb) {
                  // Heartbeats are recorded as "station|count|checksum".
                  heartbeats
                      << QStringList{hb.station, QString::number(hb.count), hb.checksum}.join(u'|');
              },
              clock)
    {
        // Installed after construction; records "station|count|checksum|stamped".
        node.on_field_beat = [this](const FieldBeat& beat) {
            field_beats << QStringList{beat.station, QString::number(beat.count), beat.checksum,
                                       QString::number(beat.stamped)}
                               .join(u'|');
        };
    }

    SimRoster roster;
    CaptureTransport transport;
    ManualClock clock;
    QStringList updates;
    QStringList heartbeats;
    QStringList field_beats;
    // Declared last, so it is constructed after, and destroyed before, everything it refers to.
    MeshNode node;
};

// The events of the lines a node sent, each line read by a station that knows the field lines.
std::vector<MeshEvent> events_in(const QStringList& lines)
{
    // A single event line adds one event and a batch line all of its events in line order; any
    // other kind of line throws.
    std::vector<MeshEvent> events;
    for (const QString& line : lines) {
        // The same classification the node's receive() accepts, as received_field_lines shows.
        const WireLine wire = classify_line(line);
        if (const auto* e = std::get_if<MeshEvent>(&wire))
            events.push_back(*e);
        else if (const auto* b = std::get_if<EventBatch>(&wire))
            events.insert(events.end(), b->events.begin(), b->events.end());
        else
            throw Failure(QStringLiteral("no events in: ") + line);
    }
    return events;
}

} // namespace

class TestMeshNode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Local comments are cut to 50 code points before they are stored and sent: c80 is 30 x then
    // 50 y, and cut keeps the 30 x and the first 20 y. With comments off the cut comment is still
    // stored, but the line carries none and csend is false.
    void local_change_comment_data()
    {
        QTest::addColumn<bool>("send_comments");
        QTest::addColumn<QString>("comment");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("on_wire");
        QTest::addColumn<bool>("csend");
        const QString c80 = QString(30, u'x') + QString(50, u'y');
        const QString cut = QString(30, u'x') + QString(20, u'y');
        QTest::newRow("80 characters cut to 50, sent") << true << c80 << cut << cut << true;
        // 60 emoji are 120 UTF-16 units; 50 of them are kept, so the cut counts code points, not
        // units.
        QTest::newRow("cut counts code points")
            << true << QString::fromUcs4(U"\U0001F600").repeated(60)
            << QString::fromUcs4(U"\U0001F600").repeated(50)
            << QString::fromUcs4(U"\U0001F600").repeated(50) << true;
        QTest::newRow("comments off: kept here, not sent")
            << false << QStringLiteral("private note here") << QStringLiteral("private note here")
            << QString() << false;
        QTest::newRow("comments off: still cut here") << false << c80 << cut << QString() << false;
        QTest::newRow("no comment") << true << QString() << QString() << QString() << true;
    }
    // local_change(bib, tent, intime, outtime, comment) writes the record and sends exactly one
    // line.
    void local_change_comment()
    {
        QFETCH(bool, send_comments);
        QFETCH(QString, comment);
        QFETCH(QString, stored);
        QFETCH(QString, on_wire);
        QFETCH(bool, csend);
        Fixture f;
        f.node.send_comments = send_comments;
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("Tent 1"),
                                    QStringLiteral("08:00"), QString(), comment));
        QCOMPARE(f.roster.at(QStringLiteral("200")).value(QStringLiteral("Comment")), stored);
        QCOMPARE(f.transport.sent.size(), 1);
        const MeshEvent e = sent_event(f.transport);
        QCOMPARE(e.comment, on_wire);
        QCOMPARE(e.csend, csend);
    }

    void local_change_writes_stamps_and_sends()
    {
        Fixture f;
        // Seeding seq shows that the next event takes seq + 1.
        f.node.seq = kNow;
        Record& r = f.roster.at(QStringLiteral("200"));
        // A newer stamp from elsewhere does not stop a local change here.
        r._ts = kNow + 500;
        r._ts_station = QStringLiteral("Far");
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("Tent 2"),
                                    QStringLiteral("10:15"), QStringLiteral("10:40"),
                                    QStringLiteral("ok")));
        QCOMPARE(r.value(QStringLiteral("Tent")), QStringLiteral("Tent 2"));
        QCOMPARE(r.value(QStringLiteral("InTime")), QStringLiteral("10:15"));
        QCOMPARE(r.value(QStringLiteral("OutTime")), QStringLiteral("10:40"));
        // The stamp is the clock's now and this station, replacing Far's newer kNow + 500.
        QCOMPARE(r._ts, kNow);
        QCOMPARE(r._ts_station, QStringLiteral("Z"));
        QCOMPARE(f.node.seq, kNow + 1);
        QCOMPARE(sent_event(f.transport),
                 (MeshEvent{QStringLiteral("Z"), kNow + 1, kNow, QStringLiteral("200"),
                            QStringLiteral("Tent 2"), QStringLiteral("10:15"),
                            QStringLiteral("10:40"), QStringLiteral("ok"), true}));
        // Its own pair is seen at once, so the echo of this line is a duplicate (see
        // own_echo_is_duplicate).
        QVERIFY(f.node.seen.contains({QStringLiteral("Z"), kNow + 1}));
        // Exactly one update, marked local.
        QCOMPARE(f.updates, QStringList{QStringLiteral("200/local")});
    }

    void sequence_numbers_increase()
    {
        Fixture f;
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("T"),
                                    QStringLiteral("08:00"), {}));
        QVERIFY(f.node.resend(QStringLiteral("200")));
        QVERIFY(f.node.local_change(QStringLiteral("201"), QStringLiteral("T"),
                                    QStringLiteral("08:01"), {}));
        QVERIFY(f.node.send_heartbeat());
        QVERIFY(f.node.send_chat(QStringLiteral("ALL"), QStringLiteral("hi")));
        QCOMPARE(sent_event(f.transport, 0).seq, qint64(1));
        QCOMPARE(sent_event(f.transport, 1).seq, qint64(2));
        QCOMPARE(sent_event(f.transport, 2).seq, qint64(3));
        QCOMPARE(f.node.seq, qint64(3)); // heartbeats and chat take no number
    }

    void unknown_bib_data()
    {
        QTest::addColumn<bool>("use_resend");
        QTest::newRow("local_change") << false;
        QTest::newRow("resend") << true;
    }
    // An unknown bib is turned away before anything else: no line, no seq taken, nothing seen, no
    // update.
    void unknown_bib()
    {
        QFETCH(bool, use_resend);
        Fixture f;
        const bool ok =
            use_resend ? f.node.resend(QStringLiteral("999999"))
                       : f.node.local_change(QStringLiteral("999999"), QStringLiteral("T"), {}, {});
        QVERIFY(!ok);
        QVERIFY(f.transport.sent.isEmpty());
        QCOMPARE(f.node.seq, qint64(0));
        QVERIFY(f.node.seen.isEmpty());
        QVERIFY(f.updates.isEmpty());
    }

    // A resend repeats the record's current values under their existing stamp: the clock moved 300
    // s, yet the line carries the first change's ts, the sender Z and the next seq 2, while the
    // record's stamp stays and no update is reported.
    void resend_repeats_the_stamped_record()
    {
        Fixture f;
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("Tent 2"),
                                    QStringLiteral("10:15"), {}));
        const qint64 stamped = f.roster.at(QStringLiteral("200"))._ts;
        f.clock.advance_seconds(300);
        f.transport.sent.clear();
        f.updates.clear();

        QVERIFY(f.node.resend(QStringLiteral("200")));
        QCOMPARE(f.transport.sent.size(), 1);
        const MeshEvent e = sent_event(f.transport);
        QCOMPARE(e.ts, stamped);
        QCOMPARE(e.tent, QStringLiteral("Tent 2"));
        QCOMPARE(e.intime, QStringLiteral("10:15"));
        QCOMPARE(e.station, QStringLiteral("Z"));
        QCOMPARE(e.seq, qint64(2));
        QCOMPARE(f.roster.at(QStringLiteral("200"))._ts, stamped);
        QVERIFY(f.updates.isEmpty());
    }

    void resend_comment_policy_data()
    {
        QTest::addColumn<bool>("send_comments");
        QTest::addColumn<QString>("on_wire");
        QTest::newRow("comments on: record's comment, cut to 50") << true << QString(50, u'c');
        QTest::newRow("comments off: none") << false << QString();
    }
    // A resend takes the comment from the record: with comments on, the first 50 of its 70
    // characters and csend true; with them off, none and csend false. The stored 70 stay either
    // way.
    void resend_comment_policy()
    {
        QFETCH(bool, send_comments);
        QFETCH(QString, on_wire);
        Fixture f;
        f.node.send_comments = send_comments;
        Record& r = f.roster.at(QStringLiteral("200"));
        r.set(QStringLiteral("InTime"), QStringLiteral("08:00"));
        r.set(QStringLiteral("Comment"), QString(70, u'c'));
        r._ts = 123;
        QVERIFY(f.node.resend(QStringLiteral("200")));
        const MeshEvent e = sent_event(f.transport);
        QCOMPARE(e.comment, on_wire);
        QCOMPARE(e.csend, send_comments);
        QCOMPARE(r.value(QStringLiteral("Comment")), QString(70, u'c'));
    }

    // A record with values but no stamp (they came with the roster file) goes out at time 0:
    // it fills a station that knows nothing of the bib and loses to any stamped value there.
    void resend_of_unstamped_record_goes_out_at_time_zero()
    {
        Fixture f;
        Record& r = f.roster.at(QStringLiteral("201"));
        r.set(QStringLiteral("InTime"), QStringLiteral("07:30"));
        QVERIFY(f.node.resend(QStringLiteral("201")));
        // Resending leaves the record unstamped.
        QCOMPARE(r._ts, 0);
        QCOMPARE(r._ts_station, QString());
        QCOMPARE(sent_event(f.transport).ts, 0);
        QCOMPARE(sent_event(f.transport).intime, QStringLiteral("07:30"));

        // Far's record is unstamped too (ts 0, empty station): ts 0 from "Z" wins the tie against
        // the empty station, so 07:30 is filled in.
        Fixture empty_far(QStringLiteral("Far"));
        empty_far.node.on_text(f.transport.sent.last());
        QCOMPARE(empty_far.roster.at(QStringLiteral("201")).value(QStringLiteral("InTime")),
                 QStringLiteral("07:30"));

        // There the stamp is ts 1, above the line's 0, so the line is stale.
        Fixture knowing_far(QStringLiteral("Far"));
        Record& known = knowing_far.roster.at(QStringLiteral("201"));
        known.set(QStringLiteral("InTime"), QStringLiteral("07:30"));
        known.set(QStringLiteral("OutTime"), QStringLiteral("09:00"));
        known._ts = 1;
        known._ts_station = QStringLiteral("A");
        knowing_far.node.on_text(f.transport.sent.last());
        QCOMPARE(known.value(QStringLiteral("OutTime")), QStringLiteral("09:00"));
        QVERIFY(knowing_far.updates.isEmpty());
    }

    // The owner stamped and journalled the change already: the line carries that very stamp.
    void send_local_carries_the_owners_stamp()
    {
        // send_local sends the record's values as they stand, reports a local update and leaves
        // the stamp at kNow - 5; an unknown bib returns false.
        Fixture f;
        Record& r = f.roster.at(QStringLiteral("200"));
        r.set(QStringLiteral("InTime"), QStringLiteral("10:15"));
        r._ts = kNow - 5;
        r._ts_station = QStringLiteral("Z");
        QVERIFY(f.node.send_local(QStringLiteral("200")));
        QCOMPARE(sent_event(f.transport).ts, kNow - 5);
        QCOMPARE(sent_event(f.transport).intime, QStringLiteral("10:15"));
        QCOMPARE(r._ts, kNow - 5);
        QCOMPARE(f.updates, QStringList{QStringLiteral("200/local")});
        QVERIFY(!f.node.send_local(QStringLiteral("999999")));
    }

    void resend_at_far_station_data()
    {
        QTest::addColumn<qint64>("far_ts_offset"); // far stamp relative to the resent time
        QTest::addColumn<QString>("far_in");
        QTest::addColumn<QString>("expected_in");
        QTest::newRow("empty far record is filled")
            << qint64(-1) << QString() << QStringLiteral("10:15");
        QTest::newRow("newer far edit stays")
            << qint64(50) << QStringLiteral("11:00") << QStringLiteral("11:00");
    }
    // The near station stamps kNow with its local change and the resend carries that ts. A
    // negative offset leaves the far record unstamped (ts 0), so it is filled; offset 50 puts the
    // far stamp at kNow + 50, newer, so the far value stays and no update is reported.
    void resend_at_far_station()
    {
        QFETCH(qint64, far_ts_offset);
        QFETCH(QString, far_in);
        QFETCH(QString, expected_in);
        Fixture near;
        QVERIFY(near.node.local_change(QStringLiteral("200"), QStringLiteral("Tent 2"),
                                       QStringLiteral("10:15"), {}));
        near.transport.sent.clear();
        QVERIFY(near.node.resend(QStringLiteral("200")));

        Fixture far(QStringLiteral("Far"));
        Record& r = far.roster.at(QStringLiteral("200"));
        r.set(QStringLiteral("InTime"), far_in);
        if (far_ts_offset >= 0) {
            r._ts = kNow + far_ts_offset;
            r._ts_station = QStringLiteral("Far");
        }
        far.node.on_text(near.transport.sent.last());
        QCOMPARE(r.value(QStringLiteral("InTime")), expected_in);
        QCOMPARE(far.updates.size(), far_ts_offset < 0 ? 1 : 0);
    }

    // A record is resendable if it has an in or out time that is not blank, or a stamp: 30, X and
    // 6 have times, 4 has only spaces but a stamp, and 5 has just a tent and no stamp, so it is
    // left out. Here the expected order is the order the bibs were given.
    void resend_all_sends_processed_and_stamped_records_in_map_order()
    {
        Fixture f(QStringLiteral("Z"),
                  {QStringLiteral("30"), QStringLiteral("4"), QStringLiteral("X"),
                   QStringLiteral("5"), QStringLiteral("6")});
        f.roster.at(QStringLiteral("30")).set(QStringLiteral("InTime"), QStringLiteral("08:00"));
        f.roster.at(QStringLiteral("4")).set(QStringLiteral("InTime"), QStringLiteral("  "));
        f.roster.at(QStringLiteral("X")).set(QStringLiteral("OutTime"), QStringLiteral("09:00"));
        f.roster.at(QStringLiteral("5")).set(QStringLiteral("Tent"), QStringLiteral("Tent only"));
        f.roster.at(QStringLiteral("6")).set(QStringLiteral("InTime"), QStringLiteral("08:30"));
        // Cleared in this run: blank times, but a stamp that other stations must hear about.
        f.roster.at(QStringLiteral("4"))._ts = kNow - 5;
        f.roster.at(QStringLiteral("4"))._ts_station = QStringLiteral("Z");
        const QStringList expected{QStringLiteral("30"), QStringLiteral("4"), QStringLiteral("X"),
                                   QStringLiteral("6")};

        QCOMPARE(f.node.resendable_bibs(), expected);
        // Returns how many records went out; each went as its own event line here.
        QCOMPARE(f.node.resend_all(0), 4);
        QStringList sent_bibs;
        for (int i = 0; i < f.transport.sent.size(); ++i)
            sent_bibs << sent_event(f.transport, i).bib;
        QCOMPARE(sent_bibs, expected);
        // Resends report no updates.
        QVERIFY(f.updates.isEmpty());
    }

    void own_echo_is_duplicate()
    {
        Fixture f;
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("T"),
                                    QStringLiteral("08:00"), {}));
        f.updates.clear();
        const QString echo = f.transport.sent.last();
        // Changed here again meanwhile: the echo must not bring the old values back.
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("T2"),
                                    QStringLiteral("08:05"), {}));
        f.updates.clear();
        // Dropping the stamp to 0 would let the echo win on time; only the seen pair stops it.
        f.roster.at(QStringLiteral("200"))._ts = 0;
        f.node.on_text(echo);
        QCOMPARE(f.roster.at(QStringLiteral("200")).value(QStringLiteral("Tent")),
                 QStringLiteral("T2"));
        QVERIFY(f.updates.isEmpty());
    }

    // Each row: a line handed to on_text, the tent that bib 200 then has, and the updates and
    // heartbeats it must report.
    void received_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("tent");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QStringList>("heartbeats");
        // serialize builds an event line; ts kNow beats the record's unstamped 0.
        const QString applied = serialize({QStringLiteral("B"),
                                           1,
                                           kNow,
                                           QStringLiteral("200"),
                                           QStringLiteral("Brewery"),
                                           QStringLiteral("08:00"),
                                           {},
                                           {},
                                           true});
        QTest::newRow("event applied") << applied << QStringLiteral("Brewery")
                                       << QStringList{QStringLiteral("200/mesh")} << QStringList{};
        QTest::newRow("event for unknown bib")
            << serialize({QStringLiteral("B"), 1, kNow, QStringLiteral("999"), QStringLiteral("X")})
            << QString() << QStringList{} << QStringList{};
        // ts -1 loses to the unstamped 0.
        QTest::newRow("stale event")
            << serialize({QStringLiteral("B"), 1, -1, QStringLiteral("200"), QStringLiteral("X")})
            << QString() << QStringList{} << QStringList{};
        // make_chat(from, to, text, msgid); the text looks like an event line but is chat text and
        // must not be merged.
        QTest::newRow("chat line")
            << make_chat(QStringLiteral("B"), QStringLiteral("ALL"),
                         QStringLiteral("v1|B|1|2|200|X|||1|"), QStringLiteral("m"))
            << QString() << QStringList{} << QStringList{};
        // An event-tagged line whose fields do not parse is ignored.
        QTest::newRow("garbage") << QStringLiteral("v1|B|x|y") << QString() << QStringList{}
                                 << QStringList{};
        QTest::newRow("other station's heartbeat")
            << QStringLiteral("hb1|Brewery|3|0917db68") << QString() << QStringList{}
            << QStringList{QStringLiteral("Brewery|3|0917db68")};
        // A heartbeat naming this node's own station is not reported.
        QTest::newRow("own heartbeat")
            << QStringLiteral("hb1|Z|3|0917db68") << QString() << QStringList{} << QStringList{};
    }
    void received_lines()
    {
        QFETCH(QString, line);
        QFETCH(QString, tent);
        QFETCH(QStringList, updates);
        QFETCH(QStringList, heartbeats);
        Fixture f;
        // The node installs no hook of its own: its owner hands lines in.
        QVERIFY(!f.transport.on_receive);
        f.node.on_text(line);
        QCOMPARE(f.roster.at(QStringLiteral("200")).value(QStringLiteral("Tent")), tent);
        QCOMPARE(f.updates, updates);
        QCOMPARE(f.heartbeats, heartbeats);
        // Receiving never makes the node send a reply.
        QVERIFY(f.transport.sent.isEmpty());
    }

    // The batch from B holds events for 200, 201 and the unknown 999: with field lines on, 200 and
    // 201 apply and 999 is dropped without an update; with them off, the batch does nothing. The
    // recorded beat string shows this FieldBeat's count is 4 and stamped is 6.
    void received_field_lines_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("field_lines");
        QTest::addColumn<QString>("tent");
        QTest::addColumn<QStringList>("updates");
        QTest::addColumn<QStringList>("field_beats");
        const QString B = QStringLiteral("B");
        const QString batch =
            serialize_batch({B,
                             {{B, 7, kNow, QStringLiteral("200"), QStringLiteral("Brewery"),
                               QStringLiteral("08:00")},
                              {B, 8, kNow + 1, QStringLiteral("201"), QStringLiteral("Brewery")},
                              {B, 9, kNow + 2, QStringLiteral("999"), QStringLiteral("Brewery")}}});
        FieldBeat beat{QStringLiteral("Brewery"), 1, kNow, 4, QStringLiteral("0917db68"), 6};
        const QString other_beat = serialize_field_beat(beat);
        // The same beat under this node's own station, which must not be reported.
        beat.station = QStringLiteral("Z");
        const QString own_beat = serialize_field_beat(beat);
        // Each case is checked with field lines on and with them off.
        for (const bool on : {true, false}) {
            const char* mode = on ? "field lines on" : "field lines off";
            QTest::addRow("batch, %s", mode)
                << batch << on << (on ? QStringLiteral("Brewery") : QString())
                << (on ? QStringList{QStringLiteral("200/mesh"), QStringLiteral("201/mesh")}
                       : QStringList{})
                << QStringList{};
            QTest::addRow("other station's field heartbeat, %s", mode)
                << other_beat << on << QString() << QStringList{}
                << (on ? QStringList{QStringLiteral("Brewery|4|0917db68|6")} : QStringList{});
            QTest::addRow("own field heartbeat, %s", mode)
                << own_beat << on << QString() << QStringList{} << QStringList{};
            // With the backslash sequence in all three events, the line yields nothing in either
            // mode: not even bib 200 gets its tent.
            QTest::addRow("batch with a bad escape, %s", mode)
                << QString(batch).replace(QStringLiteral("Brewery"), QStringLiteral("Brew\\ery"))
                << on << QString() << QStringList{} << QStringList{};
        }
    }
    void received_field_lines()
    {
        QFETCH(QString, line);
        QFETCH(bool, field_lines);
        QFETCH(QString, tent);
        QFETCH(QStringList, updates);
        QFETCH(QStringList, field_beats);
        Fixture f;
        f.node.field_lines = field_lines;
        f.node.on_text(line);
        QCOMPARE(f.roster.at(QStringLiteral("200")).value(QStringLiteral("Tent")), tent);
        QCOMPARE(f.updates, updates);
        QCOMPARE(f.field_beats, field_beats);
        // A field line never reaches on_heartbeat while on_field_beat is set, as the fixture sets
        // it.
        QVERIFY(f.heartbeats.isEmpty());
        QVERIFY(f.transport.sent.isEmpty());
        // Handed in already classified, the same.
        Fixture g;
        g.node.field_lines = field_lines;
        // on_text(line) and receive(classify_line(line)) must report the same.
        g.node.receive(classify_line(line));
        QCOMPARE(g.updates, updates);
        QCOMPARE(g.field_beats, field_beats);
    }

    // An owner that knows only hb1 keeps a field station as a peer: its hb1 values reach
    // on_heartbeat, with the station as its hb1 line names it.
    void field_beat_reaches_on_heartbeat_when_unhandled()
    {
        // With on_field_beat cleared, a field beat is reported through on_heartbeat with its count
        // and checksum, and the station "Aid|2" comes out as "Aid/2".
        Fixture f;
        f.node.on_field_beat = {};
        f.node.on_text(serialize_field_beat(
            {QStringLiteral("Aid|2"), 1, kNow, 3, QStringLiteral("0917db68"), 5}));
        QCOMPARE(f.heartbeats, QStringList{QStringLiteral("Aid/2|3|0917db68")});
        // With field lines off, a field beat is not reported at all, so the list keeps its one
        // entry.
        f.node.field_lines = false;
        f.node.on_text(serialize_field_beat(
            {QStringLiteral("Other"), 1, kNow, 3, QStringLiteral("0917db68"), 5}));
        QCOMPARE(f.heartbeats.size(), 1);
    }

    void resend_carries_the_stamp_station_data()
    {
        QTest::addColumn<qint64>("ts");
        QTest::addColumn<QString>("stamped_by");    // the record's stamp station
        QTest::addColumn<QString>("stamp_station"); // what the resend names
        QTest::newRow("another station's stamp")
            << kNow - 60 << QStringLiteral("A") << QStringLiteral("A");
        QTest::newRow("own stamp") << kNow - 60 << QStringLiteral("Z") << QString();
        QTest::newRow("unstamped record") << qint64(0) << QString() << QString();
    }
    // The record's stamp station goes on the wire only in a field batch, and only when another
    // station stamped it: A is named, while the own stamp Z and the unstamped record send an empty
    // stamp station. The event's station is the sender Z in every row.
    void resend_carries_the_stamp_station()
    {
        QFETCH(qint64, ts);
        QFETCH(QString, stamped_by);
        QFETCH(QString, stamp_station);
        Fixture f;
        Record& r = f.roster.at(QStringLiteral("200"));
        r.set(QStringLiteral("InTime"), QStringLiteral("08:00"));
        r._ts = ts;
        r._ts_station = stamped_by;

        QVERIFY(f.node.resend(QStringLiteral("200"), LineSet::field));
        QVERIFY(f.transport.sent.last().startsWith(BATCH_TAG));
        const MeshEvent batched = events_in({f.transport.sent.last()}).front();
        QCOMPARE(batched.station, QStringLiteral("Z"));
        QCOMPARE(batched.ts, ts);
        QCOMPARE(batched.stamp_station, stamp_station);
        QCOMPARE(batched.intime, QStringLiteral("08:00"));
        QVERIFY(f.node.seen.contains({QStringLiteral("Z"), batched.seq}));

        // An event line cannot carry it.
        QVERIFY(f.node.resend(QStringLiteral("200")));
        const MeshEvent classic = sent_event(f.transport);
        QCOMPARE(classic.stamp_station, QString());
        QCOMPARE(classic.ts, ts);
        // The plain event line takes the next seq and carries the same ts.
        QCOMPARE(classic.seq, batched.seq + 1);
        // Neither resend changes the record's stamp station.
        QCOMPARE(r._ts_station, stamped_by);
        QVERIFY(f.updates.isEmpty());
    }

    // With a sink the node numbers events but sends none; the owner sends them in one line.
    void events_wait_in_the_sink_and_leave_in_one_batch()
    {
        // With event_sink set, the node numbers events 1, 2 and 3 (the field resend included),
        // marks each seen and reports the two local changes, but sends nothing; send_batch then
        // sends all three in one line and returns 3.
        Fixture f;
        std::vector<MeshEvent> waiting;
        f.node.event_sink = [&](const MeshEvent& e) { waiting.push_back(e); };
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("T"),
                                    QStringLiteral("08:00"), {}, QStringLiteral("ok")));
        QVERIFY(f.node.local_change(QStringLiteral("201"), QStringLiteral("T"),
                                    QStringLiteral("08:01"), {}));
        QVERIFY(f.node.resend(QStringLiteral("200"), LineSet::field));
        QVERIFY(f.transport.sent.isEmpty());
        QCOMPARE(waiting.size(), size_t(3));
        for (size_t i = 0; i < waiting.size(); ++i) {
            QCOMPARE(waiting[i].seq, qint64(i + 1));
            QVERIFY(f.node.seen.contains({QStringLiteral("Z"), waiting[i].seq}));
        }
        QCOMPARE(f.updates,
                 (QStringList{QStringLiteral("200/local"), QStringLiteral("201/local")}));

        QCOMPARE(f.node.send_batch(waiting), qsizetype(3));
        QCOMPARE(f.transport.sent.size(), 1);
        // The events read back from that one line equal those the sink received, in order.
        QCOMPARE(events_in(f.transport.sent), waiting);

        Fixture far(QStringLiteral("Far"));
        far.node.on_text(f.transport.sent.last());
        QCOMPARE(far.updates,
                 (QStringList{QStringLiteral("200/mesh"), QStringLiteral("201/mesh")}));
        // The comment "ok" reaches the far station inside the batch.
        QCOMPARE(far.roster.at(QStringLiteral("200")).value(QStringLiteral("Comment")),
                 QStringLiteral("ok"));
        // The echo of its own batch changes nothing here.
        f.updates.clear();
        // The stamp is reset to 0, so only the seen pairs keep the echo from applying.
        f.roster.at(QStringLiteral("200"))._ts = 0;
        f.node.on_text(f.transport.sent.last());
        QVERIFY(f.updates.isEmpty());
        // An empty batch returns 0.
        QCOMPARE(f.node.send_batch({}), qsizetype(0));
    }

    // A lone event whose batch line exceeds the budget (its stamp station makes it longer than
    // its event line) goes out as its event line.
    void send_batch_falls_back_to_the_event_line()
    {
        Fixture f;
        MeshEvent e{QStringLiteral("Z"),    5, kNow, QStringLiteral("200"), QStringLiteral("T"),
                    QStringLiteral("08:00")};
        // 31 characters of stamp station, which only the batch line carries.
        e.stamp_station = QString(31, u's');
        // Budgets are counted in UTF-8 bytes; this one fits the event line exactly.
        const qsizetype v1 = serialize(e).toUtf8().size();
        QVERIFY(serialize_batch({QStringLiteral("Z"), {e}}).toUtf8().size() > v1);
        f.node.line_budget = v1;
        // The event fits only as its event line, so that is what is sent: the same fields without
        // the stamp station, and its pair is seen.
        QCOMPARE(f.node.send_batch({&e, 1}), qsizetype(1));
        QCOMPARE(sent_event(f.transport),
                 (MeshEvent{e.station, e.seq, e.ts, e.bib, e.tent, e.intime, {}, {}, true}));
        QVERIFY(f.node.seen.contains({QStringLiteral("Z"), 5}));

        // One byte short of even the event line: send_batch throws Failure and nothing more is
        // sent.
        f.node.line_budget = v1 - 1;
        QVERIFY_THROWS_EXCEPTION(Failure, f.node.send_batch({&e, 1}));
        QCOMPARE(f.transport.sent.size(), 1);
    }

    // Twelve records, all stamped: by this station, or by Finish for every third (i = 0, 3, 6, 9).
    // A field resend_all packs them into fewer than six batch lines under a 125-byte budget, and a
    // far station that reads them ends with the same values and stamps, Finish's stamp station
    // included.
    void resend_all_packs_lines()
    {
        QStringList bibs;
        for (int i = 0; i < 12; ++i)
            bibs << QString::number(300 + i);
        Fixture f(QStringLiteral("Aid Station7"), bibs);
        for (int i = 0; i < bibs.size(); ++i) {
            Record& r = f.roster.at(bibs[i]);
            r.set(QStringLiteral("Tent"), QStringLiteral("Aid 3"));
            r.set(QStringLiteral("InTime"), QStringLiteral("08:%1").arg(10 + i));
            r._ts = kNow + i;
            r._ts_station = i % 3 ? QStringLiteral("Aid Station7") : QStringLiteral("Finish");
        }
        f.node.line_budget = 139 - 14;
        QCOMPARE(f.node.resend_all(0, LineSet::field), 12);
        QVERIFY(f.transport.sent.size() < 6);
        for (const QString& line : f.transport.sent) {
            QVERIFY(line.startsWith(BATCH_TAG));
            QVERIFY(line.toUtf8().size() <= f.node.line_budget);
        }
        const std::vector<MeshEvent> events = events_in(f.transport.sent);
        QCOMPARE(events.size(), size_t(12));

        // Far's records are unstamped, so every event applies.
        Fixture far(QStringLiteral("Far"), bibs);
        for (const QString& line : f.transport.sent)
            far.node.on_text(line);
        for (int i = 0; i < bibs.size(); ++i) {
            const Record& mine = f.roster.at(bibs[i]);
            const Record& theirs = far.roster.at(bibs[i]);
            QCOMPARE(synced_values(theirs), synced_values(mine));
            QCOMPARE(theirs._ts, mine._ts);
            QCOMPARE(theirs._ts_station, mine._ts_station);
        }
    }

    // The beat carries this station, FIELD_CAPABILITY, the clock's now, the given count and
    // checksum, and the digest's first two values; each bucket goes out without its top byte, so
    // 0xabcdef12 is read back as 0xcdef12.
    void send_field_beat()
    {
        Fixture f;
        StationDigest digest{0xdeadbeefu, 9, {}};
        digest.buckets.fill(0xabcdef12u);
        QVERIFY(f.node.send_field_beat(4, QStringLiteral("0917db68"), digest));
        const auto beat = parse_field_beat(f.transport.sent.last());
        QVERIFY(std::holds_alternative<FieldBeat>(beat));
        FieldBeat expected{
            QStringLiteral("Z"), FIELD_CAPABILITY, kNow, 4, QStringLiteral("0917db68"), 9,
            0xdeadbeefu};
        expected.buckets.fill(0xcdef12u);
        QCOMPARE(std::get<FieldBeat>(beat), expected);

        // One byte under the line's length: returns false and sends nothing.
        f.node.line_budget = f.transport.sent.last().toUtf8().size() - 1;
        QVERIFY(!f.node.send_field_beat(4, QStringLiteral("0917db68"), digest));
        // Even with the budget at -1, a checksum that is not hex makes it return false.
        f.node.line_budget = -1;
        QVERIFY(!f.node.send_field_beat(4, QStringLiteral("not hex!"), digest));
        QCOMPARE(f.transport.sent.size(), 1);
        // Only the first beat went out, and a field beat takes no seq.
        QCOMPARE(f.node.seq, qint64(0));
    }

    void heartbeats_in_and_out()
    {
        // Finish starts with no bibs; five are added, all but 3 with an in time.
        Fixture finish(QStringLiteral("Finish"), {});
        const QStringList bibs{QStringLiteral("5"), QStringLiteral("12"), QStringLiteral("3"),
                               QStringLiteral("100"), QStringLiteral("ABC")};
        const QStringList times{QStringLiteral("08:00"), QStringLiteral("08:05"), QString(),
                                QStringLiteral("09:00"), QStringLiteral("10:00")};
        for (int i = 0; i < bibs.size(); ++i)
            finish.roster.add(bibs[i]).set(QStringLiteral("InTime"), times[i]);
        // The line equals make_heartbeat for this roster.
        QVERIFY(finish.node.send_heartbeat());
        QCOMPARE(finish.transport.sent,
                 QStringList{make_heartbeat(QStringLiteral("Finish"), finish.roster.by_bib)});

        // Its own heartbeat comes back and is not reported.
        finish.node.on_text(finish.transport.sent.last());
        finish.node.on_text(make_heartbeat(QStringLiteral("Brewery"), finish.roster.by_bib));
        // Brewery's is reported with count 4, the bibs that have an in time, and the checksum of
        // checked_in_bibs.
        QCOMPARE(finish.heartbeats,
                 QStringList{QStringLiteral("Brewery|4|") +
                             bibset_checksum(checked_in_bibs(finish.roster.by_bib))});
    }

    void station_with_pipe_hears_itself_as_a_peer()
    {
        // Heartbeats carry "/" for "|", so such a station does not know its own heartbeat.
        Fixture f(QStringLiteral("Aid|2"));
        QVERIFY(f.node.send_heartbeat());
        f.node.on_text(f.transport.sent.last());
        // Count 0, since neither default bib has an in time.
        QCOMPARE(f.heartbeats, QStringList{QStringLiteral("Aid/2|0|00000000")});
    }

    // A radio packet holds one line: the comment is cut by whole characters until the line
    // fits, and a line that cannot fit is not sent.
    void line_budget_cuts_comments_data()
    {
        QTest::addColumn<QString>("comment");
        QTest::addColumn<int>("room"); // bytes of comment the budget leaves
        QTest::addColumn<QString>("sent");
        QTest::newRow("fits") << QStringLiteral("ok") << 10 << QStringLiteral("ok");
        QTest::newRow("ascii cut") << QStringLiteral("abcdefghij") << 4 << QStringLiteral("abcd");
        // "é" is two bytes: three of them need six; five bytes of room keep two whole ones.
        QTest::newRow("two-byte characters") << QStringLiteral("ééé") << 5 << QStringLiteral("éé");
        // An emoji is four bytes: never half of one.
        QTest::newRow("emoji") << QStringLiteral("a🌲🌲") << 8 << QStringLiteral("a🌲");
        // With no room the comment is dropped entirely, and the line still goes out.
        QTest::newRow("no room") << QStringLiteral("abc") << 0 << QString();
    }
    void line_budget_cuts_comments()
    {
        QFETCH(QString, comment);
        QFETCH(int, room);
        QFETCH(QString, sent);
        Fixture f;
        // The line's length without a comment, under the number the next line gets.
        const MeshEvent bare{QStringLiteral("Z"),
                             f.node.seq + 1,
                             kNow,
                             QStringLiteral("200"),
                             QStringLiteral("Aid"),
                             QStringLiteral("07:00:00"),
                             QString(),
                             QString()};
        // The bare line's bytes plus room, so exactly room bytes are left for the comment.
        f.node.line_budget = serialize(bare).toUtf8().size() + room;
        // fitting_comment gives the cut without sending; local_change must then send the same cut.
        QCOMPARE(f.node.fitting_comment({QStringLiteral("Z"), 0, kNow, QStringLiteral("200"),
                                         QStringLiteral("Aid"), QStringLiteral("07:00:00"),
                                         QString(), comment}),
                 sent);
        QVERIFY(f.node.local_change(QStringLiteral("200"), QStringLiteral("Aid"),
                                    QStringLiteral("07:00:00"), QString(), comment));
        QCOMPARE(sent_event(f.transport).comment, sent);
        // The stored comment is cut as well, not only the one on the wire.
        QCOMPARE(f.roster.by_bib.find(QStringLiteral("200"))->value(QStringLiteral("Comment")),
                 sent);
        QVERIFY(f.transport.sent.last().toUtf8().size() <= f.node.line_budget);
    }
    // Budget 20 is too short even with no comment: local_change throws Failure and nothing is
    // sent.
    void line_too_long_for_the_budget_is_not_sent()
    {
        Fixture f;
        f.node.line_budget = 20;
        QVERIFY_THROWS_EXCEPTION(Failure,
                                 f.node.local_change(QStringLiteral("200"), QStringLiteral("Aid"),
                                                     QStringLiteral("07:00:00"), QString()));
        QVERIFY(f.transport.sent.isEmpty());
    }
    void chat_text_cut_to_the_budget()
    {
        Fixture f;
        const QString whole = QStringLiteral("runner 200 needs ice ✓✓✓");
        // The budget fits the text with one ✓; each ✓ is three UTF-8 bytes, so the other two are
        // cut and send_chat still succeeds.
        f.node.line_budget =
            make_chat(QStringLiteral("Z"), QStringLiteral("ALL"),
                      QStringLiteral("runner 200 needs ice ✓"), QStringLiteral("Z-1"))
                .toUtf8()
                .size();
        QVERIFY(f.node.send_chat(QStringLiteral("ALL"), whole, QStringLiteral("Z-1")));
        QCOMPARE(parse_chat(f.transport.sent.last())->text,
                 QStringLiteral("runner 200 needs ice ✓"));
        f.node.line_budget = 10;
        // With 10 bytes nothing fits: false, and nothing more is sent.
        QVERIFY(!f.node.send_chat(QStringLiteral("ALL"), whole, QStringLiteral("Z-2")));
        QCOMPARE(f.transport.sent.size(), 1);
    }

    // Without a msgid the node makes one from its station and the clock in milliseconds,
    // "Finish-1700000000123"; the line reads chat1|from|to|msgid|text.
    void send_chat_line()
    {
        Fixture f(QStringLiteral("Finish"));
        f.clock.set(QDateTime::fromMSecsSinceEpoch(1700000000123));
        QVERIFY(f.node.send_chat(QStringLiteral("Tent 2"), QStringLiteral("need cups")));
        QCOMPARE(f.transport.sent,
                 QStringList{QStringLiteral("chat1|Finish|Tent 2|Finish-1700000000123|need cups")});
        // A given msgid is used as it is.
        QVERIFY(
            f.node.send_chat(QStringLiteral("ALL"), QStringLiteral("x"), QStringLiteral("id7")));
        QCOMPARE(parse_chat(f.transport.sent.last())->msgid, QStringLiteral("id7"));
    }

    void send_failures()
    {
        SimRoster roster({QStringLiteral("200")});
        FailingTransport transport;
        QStringList updates;
        const ManualClock clock(QDateTime::fromSecsSinceEpoch(kNow));
        // Built directly over the failing transport, with no heartbeat callback.
        MeshNode node(
            QStringLiteral("Z"), roster.by_bib, transport,
            [&](const QString& bib, ChangeOrigin) { updates << bib; }, true, {}, clock);

        // Heartbeat and chat report a failed send as false.
        QVERIFY(!node.send_heartbeat());
        QVERIFY(!node.send_chat(QStringLiteral("ALL"), QStringLiteral("hi")));

        // Event sends let the Failure through.
        QVERIFY_THROWS_EXCEPTION(Failure,
                                 node.local_change(QStringLiteral("200"), QStringLiteral("T"),
                                                   QStringLiteral("08:00"), {}));
        // The record is written and the pair seen by then; no update was reported.
        QCOMPARE(roster.at(QStringLiteral("200")).value(QStringLiteral("Tent")),
                 QStringLiteral("T"));
        QVERIFY(node.seen.contains({QStringLiteral("Z"), 1}));
        QVERIFY(updates.isEmpty());

        // The failed first change still used seq 1, so the resend takes 2 and is seen before its
        // send throws.
        QVERIFY_THROWS_EXCEPTION(Failure, node.resend(QStringLiteral("200")));
        QVERIFY(node.seen.contains({QStringLiteral("Z"), 2}));
    }

    void local_change_behind_a_faster_clock_stays_local()
    {
        // Another station's clock is ahead: the change shows here but loses everywhere else.
        Fixture here(QStringLiteral("Slow"));
        Fixture there(QStringLiteral("Fast"));
        // Fast stamps kNow + 120.
        there.clock.advance_seconds(120);
        QVERIFY(there.node.local_change(QStringLiteral("200"), QStringLiteral("Fast tent"),
                                        QStringLiteral("08:00"), {}));
        here.node.on_text(there.transport.sent.last());
        // A local change applies here despite the record's newer stamp, so Slow shows its own
        // tent, but its line carries ts kNow.
        QVERIFY(here.node.local_change(QStringLiteral("200"), QStringLiteral("Slow tent"),
                                       QStringLiteral("08:01"), {}));
        QCOMPARE(here.roster.at(QStringLiteral("200")).value(QStringLiteral("Tent")),
                 QStringLiteral("Slow tent"));
        // At Fast, kNow loses to kNow + 120, so the line is stale there.
        there.node.on_text(here.transport.sent.last());
        QCOMPARE(there.roster.at(QStringLiteral("200")).value(QStringLiteral("Tent")),
                 QStringLiteral("Fast tent"));
    }
};

QTEST_APPLESS_MAIN(TestMeshNode)
#include "test_mesh_node.moc"
