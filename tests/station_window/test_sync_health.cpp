// Sync health in a real station window: the panel's dots and texts as heartbeats and check-in
// lines arrive and age, peers catching up, the operator's confirmation against sync warnings,
// clocks ahead, the heartbeat schedule, heartbeats on the bus, and the automatic resend.
#include "app.h"
#include "capture_stdout.h"
#include "clock.h"
#include "config.h"
#include "event_line.h"
#include "health_panel.h"
#include "health_view.h"
#include "heartbeat.h"
#include "mesh_node.h"
#include "peer_health.h"
#include "prompts.h"
#include "status_priority.h"
#include "sync_engine.h"
#include "window_station.h"
#include "wire_line.h"

#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QtTest>

#include <cstdio>
#include <memory>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

using namespace Qt::StringLiterals;

namespace {

// Four processed runners (5, 12, 100, ABC) and one not yet seen (3).
const QByteArray kRoster = "Bib,Last Name,First Name,Tent,InTime,OutTime,Comment\r\n"
                           "5,Ames,Al,Info,08:00,,\r\n"
                           "12,Bell,Bo,Info,08:05,,\r\n"
                           "3,Cole,Cy,,,,\r\n"
                           "100,Dunn,Di,Info,09:00,,\r\n"
                           "ABC,Eck,Ed,Info,10:00,,\r\n";
// The four runners that have an InTime, one per line in this order; a double-click on the panel
// must leave exactly this text on the clipboard.
const QString kFourBibs = u"5\n12\n100\nABC"_s;
// A checksum unequal to any this station computes, so a heartbeat carrying it counts as a
// disagreement and turns that peer's dot yellow.
const QString kForeign = u"0badc0de"_s;

// Station "Here" in `mode`, on the bus file "bus.log" beside its settings.
Config sync_settings(const QString& mode)
{
    // The mode arrives as a runtime QString and so goes through to_json_text; the bus is named
    // relative to the station's folder, and the Station below reads the same file through path().
    return {{"mesh_mode", to_json_text(mode)},
            {"mesh_station", "Here"},
            {"mesh_transport", "fake"},
            {"mesh_bus", "bus.log"}};
}

// A station window over kRoster in a folder of its own, on a clock that moves only when told.
// With a mode other than "off" it syncs as station "Here" over a bus file in that folder.
struct Station : WindowStation {
    // The extra settings override the sync ones, as the serial-port case relies on. The clock
    // starts at 1'700'000'000'000 ms, the same instant as the 1'700'000'000 s stamp that
    // event_from writes, so those lines never look ahead.
    explicit Station(const QString& mode = u"off"_s, const Config& settings = {})
        : WindowStation(kRoster, settings_with(sync_settings(mode), settings),
                        QDateTime::fromMSecsSinceEpoch(1'700'000'000'000)),
          bus(path(u"bus.log"_s))
    {
    }

    // Moves the test clock by whole seconds. Every age, hold and resend limit below is measured
    // against this clock and not against wall time.
    void advance(qint64 seconds) { clock.advance_seconds(seconds); }
    // The start-up's own status text ("Showing N runner(s).") holds the status bar for its
    // time; after this a sync warning reaches the bar at once.
    void past_startup_message() { clock.set(clock.now().addMSecs(StatusPriority::HOLD_MS)); }
    // Recomputed from the live session on every call, so it changes after check_in_3. A heartbeat
    // carrying the current value counts as agreement, and one carrying the earlier value counts as
    // catching up.
    QString checksum() const { return bibset_checksum(checked_in_bibs(app->session().by_bib())); }
    // A local check-in of bib 3, as the quick entry makes one.
    void check_in_3()
    {
        // Bib 3 is in the roster, so the dereference holds. Only the second field is given
        // (08:30), which raises the checked-in count from 4 to 5, as the "you 5" mismatch text
        // shows.
        app->session().commit_edit(*app->session().find(u"3"_s), u"3"_s,
                                   {std::nullopt, u"08:30"_s, std::nullopt, std::nullopt});
    }
    // Re-reads the whole bus file on every call. A file that does not exist yet, as when no node
    // has written to it, gives an empty list rather than a failure.
    QStringList bus_lines(const QString& prefix) const
    {
        QFile f(bus);
        QStringList out;
        if (!f.open(QIODevice::ReadOnly))
            return out;
        // Splitting on newlines leaves an empty last piece after the final line. The prefix test
        // drops it, and it also keeps heartbeats ("hb1|") apart from event lines ("v1|").
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
            if (line.startsWith(prefix))
                out.append(line);
        }
        return out;
    }
    // The sync health panel hosted by the window; every dot and pixel check below goes through it.
    HealthPanel* panel() const { return app->health_area(); }
    // One entry per dot in panel order: filled means agreement or a mismatch, while an open ring
    // means the peer is still catching up.
    QList<bool> dot_filled() const
    {
        QList<bool> out;
        for (const HealthPanel::Dot& d : panel()->dots())
            out.append(d.filled);
        return out;
    }
    // QColor::name gives "#rrggbb" in lower case, the form GREEN, YELLOW and RED are written in.
    QStringList dot_colours() const
    {
        QStringList out;
        for (const HealthPanel::Dot& d : panel()->dots())
            out.append(d.colour.name());
        return out;
    }

    // The absolute path of the bus file in this station's folder.
    QString bus;
};

// What fn wrote to standard output: the sync log lines.

QString pixel(HealthPanel* panel, int x, int y)
{
    // Reads what the panel actually painted by grabbing it to an image. Dot i is centred at x = 10
    // + 22·i and y = 11, so the checks probe 10, 32 and 54.
    return QColor(panel->grab().toImage().pixel(x, y)).name();
}

// A line the link delivered, as the drain hands it to the health: another station's event
// line keeps that station alive.
template <typename S> void hear(S& st, const QString& line)
{
    // Only a line that parses as a MeshEvent feeds the health. Skipping this station's own lines
    // and lines without a station happens past this helper, as which_lines_count_as_checkins
    // shows.
    const WireLine wire = classify_line(line);
    if (const auto* event = std::get_if<MeshEvent>(&wire))
        st.app->session().sync().health().note_checkin_peer(event->station);
}

// The bib is 5 at Info 08:00, which kRoster already holds, so hearing the line changes no record;
// only the sender and sequence vary.
QString event_from(const QString& station, qint64 seq)
{
    return serialize(MeshEvent{station, seq, 1'700'000'000, u"5"_s, u"Info"_s, u"08:00"_s});
}

// The panel's dot colours in QColor::name form: green for alive and agreeing (or catching up),
// yellow for a mismatch, red for silence or a failed link.
const QString GREEN = u"#5cb85c"_s;
const QString YELLOW = u"#e8c12e"_s;
const QString RED = u"#d9534f"_s;

} // namespace

// Each slot builds its own Station with its own folder and clock, so no slot depends on another's
// order or leftovers.
class SyncHealthTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no peer heard there are no dots. The panel is 20×21 and shows an empty muted ring:
    // background at the centre, the ring colour at x = 2.
    void grey_ring_before_anything_is_heard()
    {
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        health.refresh();
        HealthPanel* panel = st.panel();
        QVERIFY(panel->dots().isEmpty());
        // The base size: 20 wide for the first dot and 21 high.
        QCOMPARE(panel->size(), QSize(20, 21));
        QCOMPARE(pixel(panel, 10, 11), QColor(st.app->palette().BG).name());
        QCOMPARE(pixel(panel, 2, 11), QColor(st.app->palette().MUTED).name());
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 11));
        QCOMPARE(st.app->status_text(), u"Sync - Sync: no other stations heard yet."_s);
    }

    // Aid is yellow because it carries kForeign. Creek is green although it sent only an event
    // line and no heartbeat.
    void dots_are_drawn_in_order_and_size()
    {
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        health.on_heartbeat({u"Aid"_s, 3, kForeign});
        hear(st, event_from(u"Creek"_s, 1));
        health.refresh();
        QCOMPARE(st.dot_colours(), (QStringList{YELLOW, GREEN, GREEN}));
        HealthPanel* panel = st.panel();
        // Each dot after the first adds 22 px: three dots give 20 + 2·22 = 64.
        QCOMPARE(panel->size(), QSize(20 + 2 * 22, 21));
        QCOMPARE(pixel(panel, 10, 11), YELLOW);
        // x = 21 lies in the 2 px gap between the first dot's right edge and the second dot.
        QCOMPARE(pixel(panel, 21, 11), QColor(st.app->palette().BG).name()); // between two dots
        QCOMPARE(pixel(panel, 32, 11), GREEN);
        QCOMPARE(pixel(panel, 54, 11), GREEN);
    }

    // Heartbeats of a healthy peer in slow mode come every slow period: no alarm before that
    // period plus 60 s.
    void heartbeat_ages_out_after_slow_period_plus_60_s_data()
    {
        // The window is the slow period plus 60 s: 120000 ms gives 180 s, 60000 ms gives 120 s,
        // and heartbeat off gives just 60 s.
        QTest::addColumn<int>("heartbeat_ms");
        QTest::addColumn<int>("window");
        QTest::newRow("default 120 s beats: live for 180 s") << 120000 << 180;
        QTest::newRow("60 s beats: live for 120 s") << 60000 << 120;
        QTest::newRow("heartbeat off here: live for 60 s") << 0 << 60;
    }
    // At exactly the window the peer is still green and the status bar is untouched. One second
    // later it turns red and NO_SIGNAL_TEXT takes the bar.
    void heartbeat_ages_out_after_slow_period_plus_60_s()
    {
        QFETCH(int, heartbeat_ms);
        QFETCH(int, window);
        // Mode off means no mesh node, yet the health still ages peers from heartbeats handed to
        // it directly.
        Station st(u"off"_s, Config{{"heartbeat_ms", heartbeat_ms}});
        PeerHealth& health = st.app->session().sync().health();
        const QString before = st.app->status_text();
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        st.advance(window);
        health.refresh();
        QCOMPARE(st.dot_colours(), QStringList{GREEN});
        QCOMPARE(st.app->status_text(), before);

        st.advance(1);
        health.refresh();
        QCOMPARE(st.dot_colours(), QStringList{RED});
        // With its only peer silent, the station reports every station silent, and the explanation
        // below blames this station's own radio.
        QCOMPARE(st.app->status_text(), NO_SIGNAL_TEXT);
        st.app->health()->show_health_status();
        QCOMPARE(st.app->status_text(),
                 u"Sync - This station: 4 checked in   Brewery: no signal (silent > %1s)   "
                 "(All stations silent - likely THIS radio is unplugged or out of range.)"_s.arg(
                     window));
    }

    // A station heard only through event lines stays quiet but green for 60 s; at 61 s it becomes
    // silent and red.
    void checkin_lines_keep_a_station_alive_for_60_s()
    {
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        hear(st, event_from(u"Creek"_s, 7));
        st.advance(60);
        health.refresh();
        // quiet: heard recently by event line. The boundary is inclusive at 60 s.
        QCOMPARE(health.peer_states(), (QList<PeerStatus>{{u"Creek"_s, PeerState::quiet, 0}}));
        QCOMPARE(st.dot_colours(), QStringList{GREEN});
        st.advance(1);
        health.refresh();
        QCOMPARE(health.peer_states(), (QList<PeerStatus>{{u"Creek"_s, PeerState::silent, 0}}));
        QCOMPARE(st.dot_colours(), QStringList{RED});
    }

    // Only another station's well-formed event line adds a peer: not this station's own, not one
    // without a station, and not one that does not parse as an event.
    void which_lines_count_as_checkins_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<bool>("heard");
        QTest::newRow("another station's event") << event_from(u"Creek"_s, 1) << true;
        QTest::newRow("this station's own event") << event_from(u"Here"_s, 1) << false;
        QTest::newRow("an event without a station") << event_from(QString(), 1) << false;
        QTest::newRow("not an event line") << u"v1|only|three"_s << false;
    }
    void which_lines_count_as_checkins()
    {
        QFETCH(QString, line);
        QFETCH(bool, heard);
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        hear(st, line);
        QCOMPARE(health.peer_states().size(), heard ? 1 : 0);
    }

    // Mode both with a serial port that does not open leaves the link down. The panel then shows a
    // single red dot of the base size whatever heartbeats arrive, and those heartbeats do not
    // change the status text.
    void failed_transport_shows_one_red_dot()
    {
        Station st(u"both"_s, Config{{"mesh_transport", "serial"}, {"mesh_port", "COM9"}});
        QVERIFY(st.app->session().sync().link_down());
        const QString before = st.app->status_text();
        PeerHealth& health = st.app->session().sync().health();
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        health.on_heartbeat({u"Aid"_s, 1, kForeign});
        QCOMPARE(st.dot_colours(), QStringList{RED});
        QCOMPARE(st.panel()->size(), QSize(20, 21));
        QCOMPARE(st.app->status_text(), before);
    }

    // Right after a local check-in the peers still hold this station's checksum of before: they
    // are catching up (green rings), not in disagreement, and no warning replaces the operator's
    // confirmation. Beats stay fast until they agree.
    void local_checkin_shows_peers_catching_up_until_they_agree()
    {
        // Both peers first agree and show filled green dots.
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        const QString before = st.checksum();
        health.on_heartbeat({u"Brewery"_s, 4, before});
        health.on_heartbeat({u"Finish"_s, 4, before});
        QCOMPARE(st.dot_colours(), (QStringList{GREEN, GREEN}));
        QCOMPARE(st.dot_filled(), (QList<bool>{true, true}));

        st.check_in_3();
        st.app->session().set_status(u"Checked IN bib 3 at Info 08:30"_s);
        // note_local_change starts the catching-up period and the fast beats. The tick right after
        // must not let a sync warning replace the confirmation just set.
        health.note_local_change();
        health.heartbeat_tick();
        QCOMPARE(st.dot_colours(), (QStringList{GREEN, GREEN}));
        // Open rings mean catching up: the centre shows the background (x = 10, y = 11) and the
        // ring is green at the top edge (y = 3).
        QCOMPARE(st.dot_filled(), (QList<bool>{false, false}));
        QCOMPARE(pixel(st.panel(), 10, 11), QColor(st.app->palette().BG).name());
        QCOMPARE(pixel(st.panel(), 10, 3), GREEN);
        QCOMPARE(st.app->status_text(), u"Checked IN bib 3 at Info 08:30"_s);
        st.advance(20); // past the 15 s hold: peers still behind keep the beats fast
        health.heartbeat_tick();
        // 15000 ms is the fast beat interval, kept while any peer is still behind.
        QCOMPARE(health.pending_tick_interval_ms(), 15000);
        QCOMPARE(st.app->status_text(), u"Checked IN bib 3 at Info 08:30"_s);
        health.on_heartbeat({u"Brewery"_s, 5, st.checksum()});
        health.on_heartbeat({u"Finish"_s, 5, st.checksum()});
        // Once they report the current checksum the dots fill again.
        QCOMPARE(st.dot_filled(), (QList<bool>{true, true}));
        health.heartbeat_tick();
        // With agreement and the hold over (20 s past the change) the tick falls back to the slow
        // 120000 ms.
        QCOMPARE(health.pending_tick_interval_ms(), 120000);
    }

    // A peer still behind 90 s after this station changed is in disagreement after all.
    void catching_up_turns_to_mismatch_after_90_s()
    {
        // The catching-up grace is 90 s from the local change. At 89 s an old-checksum heartbeat
        // still gives a ring; at 91 s the same heartbeat is a mismatch (yellow, filled) with the
        // counts 5 against 4.
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        const QString before = st.checksum();
        health.refresh();
        st.check_in_3();
        health.note_local_change();
        st.advance(89);
        health.on_heartbeat({u"Brewery"_s, 4, before});
        QCOMPARE(st.dot_filled(), QList<bool>{false});
        st.advance(2);
        health.on_heartbeat({u"Brewery"_s, 4, before});
        QCOMPARE(st.dot_colours(), QStringList{YELLOW});
        QCOMPARE(st.dot_filled(), QList<bool>{true});
        QCOMPARE(st.app->status_text(), u"Sync mismatch: you 5, Brewery 4   (double-click the dot "
                                        "to copy your bib list)"_s);
    }

    // The operator's confirmation keeps the status bar for its time; the dot turns at once and
    // the warning follows when the time is up.
    void confirmation_holds_the_status_bar_against_a_mismatch()
    {
        // Boundary check: at HOLD_MS − 1 the confirmation still owns the bar; one millisecond
        // later refresh hands the bar to the mismatch warning, while the dot was yellow from the
        // start.
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        const QString confirm = u"Checked IN bib 3 at Info 08:30"_s;
        st.app->session().set_status(confirm);
        health.on_heartbeat({u"Brewery"_s, 3, kForeign});
        QCOMPARE(st.dot_colours(), QStringList{YELLOW});
        QCOMPARE(st.app->status_text(), confirm);
        st.clock.set(st.clock.now().addMSecs(StatusPriority::HOLD_MS - 1));
        health.refresh();
        QCOMPARE(st.app->status_text(), confirm);
        st.clock.set(st.clock.now().addMSecs(1));
        health.refresh();
        QCOMPARE(st.app->status_text(), u"Sync mismatch: you 4, Brewery 3   (double-click the dot "
                                        "to copy your bib list)"_s);
    }

    // A station whose lines show its clock ahead: a red rim on its dot, named on the status bar
    // and in the click's explanation.
    void clock_ahead_is_named()
    {
        // Mode both gives a node with an inbox, so the line goes through the real drain. The stamp
        // is now + 7·60 + 5 = 425 s ahead, reported as "about 7 min".
        Station st(u"both"_s);
        st.past_startup_message();
        SyncEngine& sync = st.app->session().sync();
        PeerHealth& health = sync.health();
        const qint64 now_sec = st.clock.epoch_seconds();
        sync.inbox().put(serialize(
            MeshEvent{u"Tent B"_s, 1, now_sec + 7 * 60 + 5, u"3"_s, u"Info"_s, u"08:30"_s}));
        sync.mesh_drain();
        health.on_heartbeat({u"Tent B"_s, 5, st.checksum()});
        const QString text = u"Tent B's clock is about 7 min ahead"_s;
        QCOMPARE(st.app->status_text(), text);
        QCOMPARE(st.dot_colours(), QStringList{GREEN});
        QCOMPARE(pixel(st.panel(), 10, 11), GREEN);
        // The red rim sits at the dot's edge (y = 4) while its centre stays green, since the
        // checksums agree.
        QCOMPARE(pixel(st.panel(), 10, 4), RED);
        st.app->health()->show_health_status();
        QCOMPARE(st.app->status_text(),
                 u"Sync - This station: 5 checked in   Tent B: 5  in sync   "_s + text);
        // Ten minutes without another such line end it.
        st.advance(601);
        health.on_heartbeat({u"Tent B"_s, 5, st.checksum()});
        QCOMPARE(health.sync_warning(), QString());
        QCOMPARE(st.panel()->dots().first().rim.isValid(), false);
    }

    // Agreement clears the health message, but only while the status bar still shows it.
    void agreement_clears_only_the_health_message_data()
    {
        // The health clears the bar on agreement only when the bar still shows its own mismatch
        // text; an operator message written in between survives.
        QTest::addColumn<QString>("said_meanwhile");
        QTest::addColumn<QString>("after");
        QTest::newRow("mismatch message still shown: cleared") << QString() << QString();
        QTest::newRow("operator message shown since: kept")
            << u"Checked in bib 12."_s << u"Checked in bib 12."_s;
    }
    void agreement_clears_only_the_health_message()
    {
        QFETCH(QString, said_meanwhile);
        QFETCH(QString, after);
        Station st;
        st.past_startup_message();
        PeerHealth& health = st.app->session().sync().health();
        health.on_heartbeat({u"Brewery"_s, 3, kForeign});
        QVERIFY(st.app->status_text().startsWith(u"Sync mismatch: you 4, Brewery 3"_s));
        if (!said_meanwhile.isEmpty())
            st.app->set_status(said_meanwhile);
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        QCOMPARE(st.app->status_text(), after);
    }

    // A single click explains each peer, Aid before Brewery here; a double-click copies the
    // checked-in bibs.
    void click_explains_and_double_click_copies()
    {
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        health.on_heartbeat({u"Aid"_s, 2, kForeign});
        HealthPanel* panel = st.panel();
        QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(10, 11));
        QCOMPARE(st.app->status_text(), u"Sync - This station: 4 checked in   Aid: 2  MISMATCH "
                                        "(you have 4)   Brewery: 4  in sync"_s);
        // Clearing first proves the double-click itself put kFourBibs there.
        QGuiApplication::clipboard()->clear();
        // Through the window, as the platform delivers it: press, release, press (with the
        // double click), release.
        QSignalSpy clicks(panel, &HealthPanel::clicked);
        QSignalSpy doubles(panel, &HealthPanel::double_clicked);
        // mapTo turns the dot's centre into window coordinates, so the event goes through the
        // window as real input would. The test expects exactly one clicked and one double_clicked
        // signal from it.
        QTest::mouseDClick(st.app->windowHandle(), Qt::LeftButton, {},
                           panel->mapTo(st.app.get(), QPoint(10, 11)));
        QCOMPARE(clicks.size(), 1);
        QCOMPARE(doubles.size(), 1);
        QCOMPARE(QGuiApplication::clipboard()->text(), kFourBibs);
        QCOMPARE(st.app->status_text(), u"Copied 4 checked-in bibs to clipboard."_s);
    }

    // The window arms a 3000 ms first tick as it opens. start() logs its schedule and leaves that
    // 3000 ms pending instead of re-arming with another interval.
    void first_tick_is_3_s_after_start()
    {
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        // The window arms the first tick as it opens.
        QVERIFY(health.pending_tick_active());
        QCOMPARE(health.pending_tick_interval_ms(), 3000);
        const QString log = capture_stdout([&] { health.start(); });
        QVERIFY2(log.contains(u"[MESH Here] HB-TICK scheduled (adaptive: fast 15s during activity, "
                              "slow safety-net otherwise)"_s),
                 qPrintable(log));
        QVERIFY(health.pending_tick_active());
        QCOMPARE(health.pending_tick_interval_ms(), 3000);
    }

    // Changes at t = 0, 5 and 10 s each re-arm one 300 ms tick, so only a single tick is pending
    // afterwards, with the clock at 15 s.
    void three_local_changes_leave_one_tick_300_ms_after_the_last()
    {
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        health.start();
        for (int i = 0; i < 3; ++i) {
            health.note_local_change();
            st.advance(5);
        }
        QVERIFY(health.pending_tick_active());
        QCOMPARE(health.pending_tick_interval_ms(), 300);
        // The hold runs 15 s from the last change, which was 5 s ago.
        health.heartbeat_tick();
        QCOMPARE(health.pending_tick_interval_ms(), 15000);
        st.advance(9);
        health.heartbeat_tick();
        QCOMPARE(health.pending_tick_interval_ms(), 15000);
        st.advance(1);
        health.heartbeat_tick();
        QCOMPARE(health.pending_tick_interval_ms(), 120000);
    }

    // slow_interval_ms parses heartbeat_ms: missing, non-numeric text or a fraction give 120000;
    // positive values under 60000 are raised to 60000; 0, negatives and blank text mean off, and
    // then ticks still come every 15000 ms to redraw.
    void slow_period_from_settings_data()
    {
        QTest::addColumn<QVariant>("heartbeat_ms"); // invalid: the key is absent
        QTest::addColumn<int>("slow_ms");
        QTest::addColumn<int>("next_tick_ms");
        QTest::newRow("absent: 120 s") << QVariant() << 120000 << 120000;
        QTest::newRow("60000 stays") << QVariant(60000) << 60000 << 60000;
        QTest::newRow("a positive value below 60000 is raised")
            << QVariant(30000) << 60000 << 60000;
        QTest::newRow("90000 stays") << QVariant(90000) << 90000 << 90000;
        QTest::newRow("text of digits") << QVariant(u"90000"_s) << 90000 << 90000;
        QTest::newRow("text that is not a number: 120 s")
            << QVariant(u"fast"_s) << 120000 << 120000;
        QTest::newRow("a fraction: 120 s") << QVariant(90000.5) << 120000 << 120000;
        QTest::newRow("0 is off: redraw every 15 s") << QVariant(0) << 0 << 15000;
        QTest::newRow("negative is off") << QVariant(-5) << 0 << 15000;
        QTest::newRow("empty text is off") << QVariant(u" "_s) << 0 << 15000;
    }
    // The setting is changed after the window is built, so the slow period is read from the live
    // config each time.
    void slow_period_from_settings()
    {
        QFETCH(QVariant, heartbeat_ms);
        QFETCH(int, slow_ms);
        QFETCH(int, next_tick_ms);
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        // Each variant type is written as its own JSON kind, so the parser sees strings, doubles
        // and integers as they are.
        if (!heartbeat_ms.isValid())
            st.app->session().config_for_edit().erase("heartbeat_ms");
        else if (heartbeat_ms.typeId() == QMetaType::QString)
            st.app->session().config_for_edit()["heartbeat_ms"] =
                to_json_text(heartbeat_ms.toString());
        else if (heartbeat_ms.typeId() == QMetaType::Double)
            st.app->session().config_for_edit()["heartbeat_ms"] = heartbeat_ms.toDouble();
        else
            st.app->session().config_for_edit()["heartbeat_ms"] = heartbeat_ms.toInt();
        QCOMPARE(health.slow_interval_ms(), slow_ms);
        health.heartbeat_tick();
        QCOMPARE(health.pending_tick_interval_ms(), next_tick_ms);
    }

    // receive mode has a node that may not send; off has no node at all; heartbeat off sends
    // nothing and logs no HB-SEND line.
    void tick_sends_heartbeat_on_the_bus_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("heartbeat_ms");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("log");
        QTest::newRow("both: sent")
            << u"both"_s << 120000 << true << u"HB-SEND count=4 mode=SLOW"_s;
        QTest::newRow("send: sent")
            << u"send"_s << 120000 << true << u"HB-SEND count=4 mode=SLOW"_s;
        QTest::newRow("receive: skipped")
            << u"receive"_s << 120000 << false << u"HB-SEND skipped: mesh=MeshNode send=False"_s;
        QTest::newRow("off: no node")
            << u"off"_s << 120000 << false << u"HB-SEND skipped: mesh=None send=False"_s;
        QTest::newRow("heartbeat off: nothing sent, nothing logged")
            << u"both"_s << 0 << false << QString();
    }
    // A heartbeat on the bus reads "hb1|<station>|<checked-in count>|<checksum>"; the log line
    // must end in a newline.
    void tick_sends_heartbeat_on_the_bus()
    {
        QFETCH(QString, mode);
        QFETCH(int, heartbeat_ms);
        QFETCH(bool, sent);
        QFETCH(QString, log);
        Station st(mode, Config{{"heartbeat_ms", heartbeat_ms}});
        PeerHealth& health = st.app->session().sync().health();
        const QString out = capture_stdout([&] { health.heartbeat_tick(); });
        const QStringList expected =
            sent ? QStringList{u"hb1|Here|4|"_s + st.checksum()} : QStringList{};
        QCOMPARE(st.bus_lines(u"hb1|"_s), expected);
        if (log.isEmpty())
            QVERIFY2(!out.contains(u"HB-SEND"_s), qPrintable(out));
        else
            QVERIFY2(out.contains(u"[MESH Here] "_s + log + u'\n'), qPrintable(out));
    }

    // After a local change the tick sends in fast mode with the new count of 5 and the new
    // checksum.
    void fast_mode_is_logged_after_a_local_change()
    {
        Station st(u"both"_s);
        PeerHealth& health = st.app->session().sync().health();
        st.check_in_3();
        health.note_local_change();
        const QString out = capture_stdout([&] { health.heartbeat_tick(); });
        QVERIFY2(out.contains(u"[MESH Here] HB-SEND count=5 mode=FAST\n"_s), qPrintable(out));
        QCOMPARE(st.bus_lines(u"hb1|"_s), QStringList{u"hb1|Here|5|"_s + st.checksum()});
    }

    // With heartbeat off the silence window is 60 s, so at 61 s Brewery is red. Ticks still come
    // every 15000 ms, and a local change still re-arms the 300 ms tick.
    void heartbeat_off_still_redraws_and_follows_changes()
    {
        Station st(u"both"_s, Config{{"heartbeat_ms", 0}});
        PeerHealth& health = st.app->session().sync().health();
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        st.advance(61);
        health.heartbeat_tick();
        QCOMPARE(st.dot_colours(), QStringList{RED});
        QCOMPARE(health.pending_tick_interval_ms(), 15000);
        health.note_local_change();
        QCOMPARE(health.pending_tick_interval_ms(), 300);
        // Sent before check_in_3, so it carries the checksum from before the change.
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        st.check_in_3();
        health.heartbeat_tick();
        // Brewery holds this station's checksum of before the change: a ring, catching up.
        QCOMPARE(st.dot_colours(), QStringList{GREEN});
        QCOMPARE(st.dot_filled(), QList<bool>{false});
        QCOMPARE(health.pending_tick_interval_ms(), 15000);
        // Heartbeat off means no heartbeat ever reaches the bus, even in fast mode.
        QVERIFY(st.bus_lines(u"hb1|"_s).isEmpty());
    }

    // reset_peers drops peers known only from heartbeats but keeps stations heard through event
    // lines, so Creek stays as quiet and green.
    void reset_forgets_heartbeats_but_keeps_checkin_stations()
    {
        Station st;
        PeerHealth& health = st.app->session().sync().health();
        health.on_heartbeat({u"Brewery"_s, 4, st.checksum()});
        hear(st, event_from(u"Creek"_s, 1));
        health.reset_peers();
        QCOMPARE(health.peer_states(), (QList<PeerStatus>{{u"Creek"_s, PeerState::quiet, 0}}));
        QCOMPARE(st.dot_colours(), QStringList{GREEN});
    }

    // Peers drop a station's lines numbered at or below what they have seen from it, so a
    // rebuilt node must go on above the last number of the one before, even within one
    // millisecond.
    void rebuilt_node_numbers_above_the_last()
    {
        // The first sequence number equals the clock in epoch milliseconds, and each check-in adds
        // one, so 3000 check-ins with the clock frozen run 3000 past it.
        Station st(u"both"_s);
        QVERIFY(st.app->session().sync().node());
        const qint64 first = st.app->session().sync().node()->seq;
        QCOMPARE(first, st.clock.epoch_ms());
        for (int i = 0; i < 3000; ++i)
            st.check_in_3();
        const qint64 last = st.app->session().sync().node()->seq;
        QCOMPARE(last, first + 3000);
        // The rebuilt node must start at or above the last number even though the clock still
        // reads first.
        st.app->session().sync().init_mesh(); // the clock has not moved
        QVERIFY(st.app->session().sync().node());
        QVERIFY(st.app->session().sync().node()->seq >= last);
    }

    // Steps: "hb:foreign" / "hb:mine" / "hb:first" (the checksum this station had at the
    // start) from station "Brewery"; "wait:<s>"; "change" (a local check-in of bib 3); "tick".
    // Each tick's entry in `resends` says whether it started a whole-roster resend.
    void automatic_resend_data()
    {
        // Rules traced in the rows: a resend needs 60 s of continuous divergence, at most one
        // every 30 s, a cheap link (fake, bridge or udp), send mode, and a full slow period of
        // listening. E.g. "at most one per 30 s" resends at 60 s, not at 75 or 89, again at 90.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<QList<bool>>("resends");
        // Whether the station has already listened to heartbeats for a whole slow period.
        QTest::addColumn<bool>("listened");

        const QString fake = u"fake"_s;
        // Without prior listening, ticks at 0, 60 and 119 s hold back; the one at 120 s, a full
        // 120000 ms slow period after start, resends.
        QTest::newRow("just started: holds back until it has listened for a slow period")
            << u"both"_s << fake << QStringList{u"hb:foreign"_s, u"tick"_s, u"wait:60"_s, u"tick"_s,
                                                u"wait:59"_s,    u"tick"_s, u"wait:1"_s,  u"tick"_s}
            << QList<bool>{false, false, false, true} << false;
        QTest::newRow("a peer diverging for 60 s gets one resend")
            << u"both"_s << fake << QStringList{u"hb:foreign"_s, u"tick"_s,   u"wait:59"_s,
                                                u"tick"_s,       u"wait:1"_s, u"tick"_s}
            << QList<bool>{false, false, true} << true;
        QTest::newRow("at most one per 30 s")
            << u"both"_s << fake
            << QStringList{u"hb:foreign"_s, u"tick"_s,    u"wait:60"_s, u"tick"_s,   u"wait:15"_s,
                           u"tick"_s,       u"wait:14"_s, u"tick"_s,    u"wait:1"_s, u"tick"_s}
            << QList<bool>{false, true, false, false, true} << true;
        // Agreement at 40 s resets the count; divergence again at 41 s resends only at 101 s, not
        // at 100.
        QTest::newRow("agreement in between starts the 60 s again")
            << u"both"_s << fake
            << QStringList{u"hb:foreign"_s, u"tick"_s,   u"wait:40"_s,    u"hb:mine"_s,
                           u"tick"_s,       u"wait:1"_s, u"hb:foreign"_s, u"tick"_s,
                           u"wait:59"_s,    u"tick"_s,   u"wait:1"_s,     u"tick"_s}
            << QList<bool>{false, false, false, false, true} << true;
        // Past the 180 s window the first beacon ages out, so the count restarts at 190 s: no
        // resend at 200, one at 250.
        QTest::newRow("a beacon that aged out unseen starts the 60 s again")
            << u"both"_s << fake
            << QStringList{u"hb:foreign"_s, u"tick"_s, u"wait:190"_s, u"hb:foreign"_s,
                           u"wait:10"_s,    u"tick"_s, u"wait:50"_s,  u"tick"_s}
            << QList<bool>{false, false, true} << true;
        // A peer holding the pre-change checksum is only behind until 90 s after the change: no
        // resend at 89 s, one at 91 s.
        QTest::newRow("a peer holding this station's checksum of 89 s ago is only behind")
            << u"both"_s << fake
            << QStringList{u"tick"_s, u"change"_s,  u"hb:first"_s, u"tick"_s,   u"wait:60"_s,
                           u"tick"_s, u"wait:29"_s, u"tick"_s,     u"wait:2"_s, u"tick"_s}
            << QList<bool>{false, false, false, false, true} << true;
        QTest::newRow("bridge bus: allowed")
            << u"both"_s << u"bridge"_s
            << QStringList{u"hb:foreign"_s, u"tick"_s, u"wait:60"_s, u"tick"_s}
            << QList<bool>{false, true} << true;
        QTest::newRow("UDP: allowed")
            << u"both"_s << u"udp"_s
            << QStringList{u"hb:foreign"_s, u"tick"_s, u"wait:60"_s, u"tick"_s}
            << QList<bool>{false, true} << true;
        QTest::newRow("serial radio: never")
            << u"both"_s << u"serial"_s
            << QStringList{u"hb:foreign"_s, u"tick"_s, u"wait:60"_s, u"tick"_s}
            << QList<bool>{false, false} << true;
        QTest::newRow("TCP radio: never")
            << u"both"_s << u"tcp"_s
            << QStringList{u"hb:foreign"_s, u"tick"_s, u"wait:60"_s, u"tick"_s}
            << QList<bool>{false, false} << true;
        QTest::newRow("receive only: never")
            << u"receive"_s << fake
            << QStringList{u"hb:foreign"_s, u"tick"_s, u"wait:60"_s, u"tick"_s}
            << QList<bool>{false, false} << true;
        QTest::newRow("heartbeat off here: ticks still help a diverging peer")
            << u"both"_s << fake
            << QStringList{u"heartbeat-off"_s, u"hb:foreign"_s, u"tick"_s, u"wait:45"_s,
                           u"hb:foreign"_s,    u"wait:15"_s,    u"tick"_s}
            << QList<bool>{false, true} << true;
    }
    // listened seeds Brewery with an agreeing heartbeat and advances one whole slow period before
    // the steps run.
    void automatic_resend()
    {
        QFETCH(QString, mode);
        QFETCH(QString, kind);
        QFETCH(QStringList, steps);
        QFETCH(QList<bool>, resends);
        QFETCH(bool, listened);
        Station st(mode);
        QVERIFY(st.app->session().sync().node());
        // The bus carries this run either way; the kind only decides whether the link is cheap.
        st.app->session().config_for_edit()["mesh_transport"] = to_json_text(kind);
        PeerHealth& health = st.app->session().sync().health();
        const QString first = st.checksum();
        if (listened) {
            health.on_heartbeat({u"Brewery"_s, 4, first});
            st.advance(health.slow_interval_ms() / 1000);
        }
        QList<bool> seen;
        for (const QString& step : std::as_const(steps)) {
            if (step == u"heartbeat-off") {
                st.app->session().config_for_edit()["heartbeat_ms"] = 0;
            } else if (step.startsWith(u"hb:")) {
                const QString which = step.mid(3);
                health.on_heartbeat({u"Brewery"_s, 4,
                                     which == u"mine"    ? st.checksum()
                                     : which == u"first" ? first
                                                         : kForeign});
            } else if (step.startsWith(u"wait:")) {
                st.advance(step.mid(5).toInt());
            } else if (step == u"change") {
                st.check_in_3();
                health.note_local_change();
            } else if (step == u"tick") {
                // A resend shows as new "v1|" lines on the bus right after the tick.
                const qsizetype before = st.bus_lines(u"v1|"_s).size();
                health.heartbeat_tick();
                const bool started = st.bus_lines(u"v1|"_s).size() > before;
                seen.append(started);
                if (started) {
                    // The paced run sends every processed runner, then says so.
                    const qsizetype processed = checked_in_bibs(st.app->session().by_bib()).size();
                    // The run is paced, so the test polls with event processing until it reports
                    // done, then expects one line per checked-in runner and the summary on the
                    // bar.
                    QTRY_VERIFY(!st.app->session().sync().resend_all_running());
                    QCOMPARE(st.bus_lines(u"v1|"_s).size(), before + processed);
                    QCOMPARE(st.app->status_text(),
                             u"Auto-resend: pushed %1 records to help a station catch up."_s.arg(
                                 processed));
                }
            } else {
                // Any step outside the vocabulary fails the row at once, so a typo cannot pass
                // silently.
                QFAIL(qPrintable(u"unknown step "_s + step));
            }
        }
        // One entry per tick step, in order, matched against the row's expectation.
        QCOMPARE(seen, resends);
    }
};

// Runs every slot, data rows included, in a single QApplication.
QTEST_MAIN(SyncHealthTest)
#include "test_sync_health.moc"
