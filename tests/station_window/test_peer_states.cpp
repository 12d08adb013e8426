// Peer states from the heard maps, their order, colours, the live windows at their limits, a
// peer that holds one of this station's recent checksums, and the status, warning and detail
// texts built from them.
#include "health_view.h"
#include "palette.h"
#include "peer_states.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 NOW = 1'700'000'000'000; // epoch ms
constexpr qint64 SEC = 1000;
const QString MINE = u"1a2b3c4d"_s;
const QString OTHER = u"99999999"_s;
// Defaults: slow period 120 s plus 60 s for beacons, 60 s for check-in lines.
const LiveWindows DEFAULT_WINDOWS{180 * SEC, 60 * SEC};

// Builds a PeerBeacon of count, checksum and heard time NOW minus the age, so beacon(3, MINE, 180)
// is heard at NOW - 180000 ms, right on the default 180 s beacon window.
PeerBeacon beacon(qint64 count, const QString& chk, qint64 age_sec)
{
    return {count, chk, NOW - age_sec * SEC};
}

} // namespace

// Found by QCOMPARE through argument lookup: a differing row names station, state and count.
char* toString(const PeerStatus& s)
{
    // QTest::toString returns a heap copy that QTest frees after printing the failure, so the
    // formatted QString need not outlive this call.
    return QTest::toString(u"%1 %2 %3"_s.arg(s.station, state_name(s.state)).arg(s.count));
}

// Registering these types lets QTest::addColumn and QFETCH carry them as row data; without it the
// data-driven tests below would not build.
Q_DECLARE_METATYPE(PeerState)
Q_DECLARE_METATYPE(LiveWindows)
Q_DECLARE_METATYPE(PeerMap)
Q_DECLARE_METATYPE(CheckinSeenMap)
Q_DECLARE_METATYPE(QList<PeerStatus>)

class TestPeerStates : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row gives the beacon map, the check-in map and the two windows (beacons first,
    // check-ins second), and the exact list compute_peer_states must return, so both the order and
    // the number of rows are checked.
    void states_data()
    {
        QTest::addColumn<PeerMap>("peers");
        QTest::addColumn<CheckinSeenMap>("checkins");
        QTest::addColumn<LiveWindows>("windows");
        QTest::addColumn<QList<PeerStatus>>("expected");

        const QString a = u"Aid 1"_s;
        QTest::newRow("nothing heard gives no states")
            << PeerMap{} << CheckinSeenMap{} << DEFAULT_WINDOWS << QList<PeerStatus>{};
        QTest::newRow("equal checksums with different counts match")
            << PeerMap{{a, beacon(11, MINE, 0)}} << CheckinSeenMap{} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::match, 11}};
        QTest::newRow("another checksum is diff, with the beacon's count")
            << PeerMap{{a, beacon(12, OTHER, 5)}} << CheckinSeenMap{} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::diff, 12}};
        // Age 120 s against a 180 s window is well inside it; the next two rows pin the edge: 180
        // s is live and 180 s plus 1 ms is silent, so the window is inclusive.
        QTest::newRow("a beacon 120 s old (one slow period) is still live")
            << PeerMap{{a, beacon(3, MINE, 120)}} << CheckinSeenMap{} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::match, 3}};
        QTest::newRow("a beacon exactly at the window is live")
            << PeerMap{{a, beacon(3, MINE, 180)}} << CheckinSeenMap{} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::match, 3}};
        QTest::newRow("one millisecond past the window is silent, count kept")
            << PeerMap{{a, {3, MINE, NOW - 180 * SEC - 1}}} << CheckinSeenMap{} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::silent, 3}};
        // With the heartbeat off, the beacon window shrinks to 60 s (0 slow period plus 60),
        // matching the "heartbeat off" row of beacon_window.
        QTest::newRow("heartbeat off here: 60 s is live")
            << PeerMap{{a, beacon(3, OTHER, 60)}} << CheckinSeenMap{}
            << LiveWindows{60 * SEC, 60 * SEC} << QList<PeerStatus>{{a, PeerState::diff, 3}};
        QTest::newRow("heartbeat off here: 61 s is silent")
            << PeerMap{{a, beacon(3, OTHER, 61)}} << CheckinSeenMap{}
            << LiveWindows{60 * SEC, 60 * SEC} << QList<PeerStatus>{{a, PeerState::silent, 3}};
        // A station heard only through check-ins has no beacon count, so it shows count 0; its 60
        // s check-in window is inclusive, as the 60 s and 61 s rows show.
        QTest::newRow("check-ins only, 60 s old: quiet with count 0")
            << PeerMap{} << CheckinSeenMap{{a, NOW - 60 * SEC}} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::quiet, 0}};
        QTest::newRow("check-ins only, 61 s old: silent with count 0")
            << PeerMap{} << CheckinSeenMap{{a, NOW - 61 * SEC}} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::silent, 0}};
        // The beacon is 400 s old, past 180, but the check-in at 10 s is inside 60, so the peer is
        // quiet and keeps the stale beacon's count 7.
        QTest::newRow("dead beacon, live check-ins: quiet with the beacon's count")
            << PeerMap{{a, beacon(7, OTHER, 400)}} << CheckinSeenMap{{a, NOW - 10 * SEC}}
            << DEFAULT_WINDOWS << QList<PeerStatus>{{a, PeerState::quiet, 7}};
        QTest::newRow("a live beacon decides, whatever the check-ins")
            << PeerMap{{a, beacon(7, OTHER, 10)}} << CheckinSeenMap{{a, NOW - 500 * SEC}}
            << DEFAULT_WINDOWS << QList<PeerStatus>{{a, PeerState::diff, 7}};
        // A heard time 30 s in the future gives a negative age, which still counts as inside the
        // window.
        QTest::newRow("a beacon stamped after now (clock stepped back) is live")
            << PeerMap{{a, {2, MINE, NOW + 30 * SEC}}} << CheckinSeenMap{} << DEFAULT_WINDOWS
            << QList<PeerStatus>{{a, PeerState::match, 2}};

        // UTF-16 order would put the emoji (a surrogate pair) before U+E000.
        const QString emoji = QString::fromUcs4(U"\U0001F600");
        // U+E000 is the single UTF-16 unit 0xE000, while the emoji starts with the surrogate
        // 0xD83D, below it; by code point, 57344 comes before 128512, so the private-use station
        // comes first.
        const QString privateUse = QString(QChar(0xE000));
        // "b" is in both maps yet yields one row; "Zed" leads because uppercase Z (0x5A) sorts
        // below lowercase a (0x61), and "a" is silent at 999 s with count 0.
        QTest::newRow("stations of both maps once each, in code point order")
            << PeerMap{{u"b"_s, beacon(1, MINE, 0)},
                       {emoji, beacon(2, MINE, 0)},
                       {u"Zed"_s, beacon(3, OTHER, 0)}}
            << CheckinSeenMap{{u"b"_s, NOW}, {privateUse, NOW}, {u"a"_s, NOW - 999 * SEC}}
            << DEFAULT_WINDOWS
            << QList<PeerStatus>{{u"Zed"_s, PeerState::diff, 3},
                                 {u"a"_s, PeerState::silent, 0},
                                 {u"b"_s, PeerState::match, 1},
                                 {privateUse, PeerState::quiet, 0},
                                 {emoji, PeerState::match, 2}};
    }
    void states()
    {
        QFETCH(PeerMap, peers);
        QFETCH(CheckinSeenMap, checkins);
        QFETCH(LiveWindows, windows);
        QFETCH(QList<PeerStatus>, expected);
        // The recent-checksum list is not passed here, so none of these rows can produce
        // catching_up.
        QCOMPARE(compute_peer_states(peers, checkins, NOW, MINE, windows), expected);
    }

    void colours_and_names_data()
    {
        QTest::addColumn<PeerState>("state");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("colour");
        QTest::newRow("match is green") << PeerState::match << u"match"_s << u"#5cb85c"_s;
        QTest::newRow("quiet is green") << PeerState::quiet << u"quiet"_s << u"#5cb85c"_s;
        QTest::newRow("diff is yellow") << PeerState::diff << u"diff"_s << u"#e8c12e"_s;
        QTest::newRow("silent is red") << PeerState::silent << u"silent"_s << u"#d9534f"_s;
        QTest::newRow("catching up is green (drawn as a ring)")
            << PeerState::catching_up << u"catching up"_s << u"#5cb85c"_s;
    }
    // Each colour is compared under a default Palette and under one switched to the light palette,
    // with the same expected value, so state colours must not change with the theme.
    void colours_and_names()
    {
        QFETCH(PeerState, state);
        QFETCH(QString, name);
        QFETCH(QString, colour);
        QCOMPARE(state_name(state), name);
        Palette light;
        light.apply_light_palette();
        QCOMPARE(state_colour(state, Palette{}), colour);
        QCOMPARE(state_colour(state, light), colour);
    }

    // This station held OLD until it changed to MINE `changed_ago` seconds before the peer's
    // live heartbeat is judged; the peer's checksum is OLD, or one never held here.
    void catching_up_or_mismatch_data()
    {
        QTest::addColumn<qint64>("changed_ago");
        QTest::addColumn<bool>("held_here");
        QTest::addColumn<PeerState>("state");
        QTest::newRow("ours 10 s ago: catching up") << qint64(10) << true << PeerState::catching_up;
        QTest::newRow("ours 89 s ago: catching up") << qint64(89) << true << PeerState::catching_up;
        QTest::newRow("ours until exactly 90 s ago: catching up")
            << qint64(90) << true << PeerState::catching_up;
        QTest::newRow("ours 91 s ago: mismatch") << qint64(91) << true << PeerState::diff;
        QTest::newRow("never ours: mismatch") << qint64(10) << false << PeerState::diff;
    }
    void catching_up_or_mismatch()
    {
        QFETCH(qint64, changed_ago);
        QFETCH(bool, held_here);
        QFETCH(PeerState, state);
        const QString old = u"0ld0ld00"_s;
        // OLD is held from an hour back until changed_ago seconds ago. With a 90 s span,
        // changed_ago 90 still puts OLD in recent, because it was held until exactly 90 s ago. At
        // 91 it drops out and the peer falls to diff.
        const ChecksumHistory history{{NOW - 3600 * SEC, old}, {NOW - changed_ago * SEC, MINE}};
        const QStringList recent = recent_checksums(history, NOW, 90 * SEC);
        // The beacon is 1 s old, always live, so only the checksum decides; OTHER was never in
        // history and gives diff at any changed_ago.
        const PeerMap peers{{u"B"_s, beacon(4, held_here ? old : OTHER, 1)}};
        QCOMPARE(compute_peer_states(peers, {}, NOW, MINE, DEFAULT_WINDOWS, recent),
                 (QList<PeerStatus>{{u"B"_s, state, 4}}));
    }

    // Only a live beacon can be catching up; a checksum held here never matches by itself.
    void catching_up_needs_a_live_beacon()
    {
        const QStringList recent{u"0ld0ld00"_s, MINE};
        const PeerMap peers{{u"A"_s, beacon(3, u"0ld0ld00"_s, 181)},
                            {u"B"_s, beacon(4, u"0ld0ld00"_s, 180)},
                            {u"C"_s, beacon(5, MINE, 0)}};
        // A is 181 s old, past the 180 s window, so it stays silent despite carrying a recent
        // checksum. B at 180 s is live and catching up. C carries MINE and is a plain match even
        // though MINE is also in recent.
        QCOMPARE(compute_peer_states(peers, {}, NOW, MINE, DEFAULT_WINDOWS, recent),
                 (QList<PeerStatus>{{u"A"_s, PeerState::silent, 3},
                                    {u"B"_s, PeerState::catching_up, 4},
                                    {u"C"_s, PeerState::match, 5}}));
        const QList<PeerStatus> behind{{u"B"_s, PeerState::catching_up, 4}};
        // Catching up is a disagreement but not a diff, so it raises no status-bar mismatch
        // message.
        QVERIFY(!any_diff(behind));
        QVERIFY(any_disagreement(behind));
        QCOMPARE(health_status_message(behind, 5), QString());
    }

    void sync_warning_data()
    {
        QTest::addColumn<QList<PeerStatus>>("states");
        QTest::addColumn<QStringList>("clocks");
        QTest::addColumn<QString>("warning");
        QTest::newRow("in sync, clocks fine: none")
            << QList<PeerStatus>{{u"B"_s, PeerState::match, 4}} << QStringList{} << QString();
        QTest::newRow("catching up alone: none")
            << QList<PeerStatus>{{u"B"_s, PeerState::catching_up, 3}} << QStringList{} << QString();
        // With no diff, the warning is just the clock lines; in the last row the clock lines come
        // first, then the mismatch text, all joined by three spaces.
        QTest::newRow("a clock ahead alone") << QList<PeerStatus>{{u"B"_s, PeerState::match, 4}}
                                             << QStringList{u"B's clock is about 7 min ahead"_s}
                                             << u"B's clock is about 7 min ahead"_s;
        QTest::newRow("clocks first, then the mismatch")
            << QList<PeerStatus>{{u"B"_s, PeerState::diff, 3}}
            << QStringList{u"B's clock is about 7 min ahead"_s, u"C's clock is about 3 min ahead"_s}
            << u"B's clock is about 7 min ahead   C's clock is about 3 min ahead   Sync mismatch: "
               "you 4, B 3   (double-click the dot to copy your bib list)"_s;
    }
    void sync_warning()
    {
        QFETCH(QList<PeerStatus>, states);
        QFETCH(QStringList, clocks);
        QFETCH(QString, warning);
        // This station's count is fixed at 4, which is the "you 4" in the expected mismatch text.
        QCOMPARE(sync_warning_text(states, 4, clocks), warning);
    }

    void beacon_window_data()
    {
        QTest::addColumn<int>("slow_ms");
        QTest::addColumn<int>("seconds");
        QTest::newRow("default slow period") << 120000 << 180;
        QTest::newRow("heartbeat off") << 0 << 60;
        QTest::newRow("shortest slow period") << 60000 << 120;
        // The slow period rounds up to whole seconds before the 60 s is added: 90500 ms becomes 91
        // s, plus 60 gives 151; 0 ms gives just 60.
        QTest::newRow("part of a second rounds up") << 90500 << 151;
    }
    void beacon_window()
    {
        QFETCH(int, slow_ms);
        QFETCH(int, seconds);
        // The second argument, 60, is the grace added to the slow period, the same 60 s as the
        // defaults above.
        QCOMPARE(beacon_live_seconds(slow_ms, 60), seconds);
    }

    void status_message_data()
    {
        QTest::addColumn<QList<PeerStatus>>("states");
        QTest::addColumn<qint64>("my_count");
        QTest::addColumn<QString>("message");
        QTest::newRow("nothing heard: no message") << QList<PeerStatus>{} << qint64(0) << QString();
        // Quiet counts as in sync, so a match beside a quiet gives no message.
        QTest::newRow("all in sync: no message")
            << QList<PeerStatus>{{u"A"_s, PeerState::match, 4}, {u"B"_s, PeerState::quiet, 0}}
            << qint64(4) << QString();
        // NO_SIGNAL_TEXT appears only when every row is silent; an empty list gives an empty
        // string instead.
        QTest::newRow("every station silent: no signal")
            << QList<PeerStatus>{{u"A"_s, PeerState::silent, 4}, {u"B"_s, PeerState::silent, 0}}
            << qint64(4) << NO_SIGNAL_TEXT;
        // The mismatch text starts with "you" and this station's count, then lists each station
        // with its count in the order given.
        QTest::newRow("a diff lists every station in panel order, the silent too")
            << QList<PeerStatus>{{u"Brewery"_s, PeerState::diff, 11},
                                 {u"Finish Line"_s, PeerState::match, 12}}
            << qint64(12)
            << u"Sync mismatch: you 12, Brewery 11, Finish Line 12   (double-click the dot to copy "
               "your bib list)"_s;
        // One diff outweighs the silent rows, and the silent station's count 0 is still listed.
        QTest::newRow("silent beside a diff is a mismatch, not no signal")
            << QList<PeerStatus>{{u"A"_s, PeerState::silent, 0}, {u"B"_s, PeerState::diff, 3}}
            << qint64(2)
            << u"Sync mismatch: you 2, A 0, B 3   (double-click the dot to copy your bib list)"_s;
        // The station name appears verbatim, so its %1 and %2 are never filled in from the counts.
        QTest::newRow("a station named like a placeholder is shown as it is")
            << QList<PeerStatus>{{u"%1 %2"_s, PeerState::diff, 5}} << qint64(6)
            << u"Sync mismatch: you 6, %1 %2 5   (double-click the dot to copy your bib list)"_s;
    }
    void status_message()
    {
        QFETCH(QList<PeerStatus>, states);
        QFETCH(qint64, my_count);
        QFETCH(QString, message);
        QCOMPARE(health_status_message(states, my_count), message);
    }

    void detail_lines_data()
    {
        QTest::addColumn<QList<PeerStatus>>("states");
        QTest::addColumn<int>("silent_after");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("nothing heard")
            << QList<PeerStatus>{} << 180 << QStringList{u"Sync: no other stations heard yet."_s};
        // The first line always reports this station's count (9, passed in detail_lines). Then
        // each station gets one line in list order: quiet shows no count, silent shows the
        // silent_after figure, and diff and catching up both show this station's count.
        QTest::newRow("one line per state, in order")
            << QList<PeerStatus>{{u"A"_s, PeerState::match, 9},
                                 {u"B"_s, PeerState::diff, 7},
                                 {u"C"_s, PeerState::quiet, 0},
                                 {u"D"_s, PeerState::silent, 2},
                                 {u"E"_s, PeerState::catching_up, 8}}
            << 180 << QStringList{u"This station: 9 checked in"_s,
                                  u"A: 9  in sync"_s,
                                  u"B: 7  MISMATCH (you have 9)"_s,
                                  u"C: alive (beacon off; check-ins arriving)"_s,
                                  u"D: no signal (silent > 180s)"_s,
                                  u"E: 8  catching up (you have 9)"_s};
        // Only when every row is silent is the radio hint appended last; silent_after 60 appears
        // in each silent line, and the name "%2" is printed as is.
        QTest::newRow("all silent ends with the radio hint; the window figure is shown")
            << QList<PeerStatus>{{u"A"_s, PeerState::silent, 1}, {u"%2"_s, PeerState::silent, 0}}
            << 60
            << QStringList{
                   u"This station: 9 checked in"_s, u"A: no signal (silent > 60s)"_s,
                   u"%2: no signal (silent > 60s)"_s,
                   u"(All stations silent - likely THIS radio is unplugged or out of range.)"_s};
    }
    void detail_lines()
    {
        QFETCH(QList<PeerStatus>, states);
        QFETCH(int, silent_after);
        QFETCH(QStringList, lines);
        QCOMPARE(health_detail_texts(states, 9, silent_after), lines);
    }
};

// Runs the test slots without creating an application object; the .moc include is needed because
// the Q_OBJECT class is declared in this .cpp.
QTEST_APPLESS_MAIN(TestPeerStates)
#include "test_peer_states.moc"
