// The radio path: decoding and decrypting received packets, the time a line spends in our
// transport beyond the radio's pacing, and the window's longest stall while a radio connects
// and while it sends and receives.
#include "air_packet.h"
#include "app.h"
#include "channel_crypto.h"
#include "large_roster.h"
#include "meshcore_transport.h"
#include "prompts.h"
#include "quick_entry.h"
#include "rx_log.h"
#include "sim_air.h"
#include "station_session.h"
#include "sync_engine.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

// 1,000 receptions of distinct channel packets with 0 to 3 hops; the radio holds three keys
// and the one that matches is tried last.
void BM_DecodeDecryptPackets(benchmark::State& state)
{
    const QByteArray race = meshcore::hashtag_secret(u"#race"_s);
    const std::vector<meshcore::ChannelKey> keys = {{0, meshcore::public_channel_secret()},
                                                    {1, meshcore::hashtag_secret(u"#ops"_s)},
                                                    {2, race}};
    std::vector<QByteArray> frames;
    for (int i = 0; i < 1000; ++i) {
        meshcore::AirPacket p;
        p.path = QByteArray(i % 4, char(0xa0 + i % 4));
        p.payload = meshcore::encrypt_group_text(
            race, {std::uint32_t(1700000000 + i), 0,
                   u"Radio7: v1|Finish Line|%1|1700000000|%2|Finish Line|07:%3:00||0|ok"_s.arg(i)
                       .arg(100 + i)
                       .arg(i % 60, 2, 10, QLatin1Char('0'))});
        frames.push_back(meshcore::rx_log_frame(-4.5, -97, meshcore::build_air_packet(p)));
    }
    qint64 decrypted = 0;
    for (auto _ : state) {
        for (const QByteArray& f : frames) {
            const LogValue v = meshcore::rx_log_payload(f, keys, true);
            decrypted += v.find(u"message"_s) != nullptr;
        }
    }
    if (decrypted != qint64(state.iterations()) * qint64(frames.size()))
        state.SkipWithError("a packet did not decrypt");
    state.counters["packets_per_s"] = benchmark::Counter(
        double(state.iterations()) * double(frames.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeDecryptPackets)->Unit(benchmark::kMillisecond);

// One line from send() until the peer station's on_receive, on simulated radios with no
// airtime, one line at a time (after the pacing gap): what our client adds on both ends.
void BM_LineThroughTwoTransports(benchmark::State& state)
{
    sim_radio::SimAirOptions options;
    options.airtime_ms = 0;
    sim_radio::SimAir air(options);
    const sim_radio::SimChannel race{u"Race"_s, meshcore::hashtag_secret(u"#race"_s)};
    const int a = air.add_radio({u"RA"_s, 40, {{1, race}}, {}, false});
    const int b = air.add_radio({u"RB"_s, 40, {{1, race}}, {}, false});
    const auto options_for = [&](int radio) {
        MeshCoreOptions o;
        o.channel = 1;
        o.tcp_host = u"127.0.0.1"_s;
        o.tcp_port = QString::number(air.tcp_port(radio));
        return o;
    };
    MeshCoreTransport ta(options_for(a));
    MeshCoreTransport tb(options_for(b));
    std::atomic<int> heard{0};
    std::atomic<qint64> heard_at{0};
    QElapsedTimer clock;
    clock.start();
    tb.on_receive = [&](const QString&) {
        heard_at = clock.nsecsElapsed();
        ++heard;
    };
    ta.start();
    tb.start();
    int n = 0;
    for (auto _ : state) {
        const int before = heard.load();
        const qint64 sent_at = clock.nsecsElapsed();
        ta.send(u"v1|A|%1|1700000000|%1|Aid|07:00:00||0|"_s.arg(++n));
        if (!air.wait_for([&] { return heard.load() > before; }, 5000)) {
            state.SkipWithError("the line did not arrive");
            break;
        }
        state.SetIterationTime(double(heard_at.load() - sent_at) / 1e9);
        // The next line waits out the transmit pacing, outside the measured time.
        std::this_thread::sleep_for(std::chrono::milliseconds(350));
    }
}
BENCHMARK(BM_LineThroughTwoTransports)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

// The window of a 50,000-runner station with a check-in every 100 ms, over 3 s: while its radio
// connects (the radio answers nothing, so the whole time) and while it is up and a peer radio
// sends it a line every 50 ms.
void BM_UiStallWithRadio(benchmark::State& state)
{
    const bool connecting = state.range(0) == 0;
    sim_radio::SimAir air;
    const sim_radio::SimChannel race{u"Race"_s, meshcore::hashtag_secret(u"#race"_s)};
    sim_radio::SimRadioSpec spec{u"RA"_s, 40, {{1, race}}, {}, false};
    if (connecting)
        spec.behaviour = {sim_radio::Behaviour::Kind::silent, 0};
    const int a = air.add_radio(spec);
    const int b = air.add_radio({u"RB"_s, 40, {{1, race}}, {}, false});
    MeshCoreOptions peer_options;
    peer_options.channel = 1;
    peer_options.tcp_host = u"127.0.0.1"_s;
    peer_options.tcp_port = QString::number(air.tcp_port(b));
    MeshCoreTransport peer(peer_options);
    peer.start();

    QTemporaryDir dir;
    const QString csv = write_roster(dir);
    const QString cfg_path = write_station_settings(
        dir, {{"default_tent_index", 1},
              {"mesh_mode", "both"},
              {"mesh_station", "A"},
              {"mesh_transport", "tcp"},
              {"mesh_channel", 1},
              {"mesh_port", u"127.0.0.1:%1"_s.arg(air.tcp_port(a)).toStdString()}});
    ScriptedPrompts prompts;
    Overrides o;
    o.csv = csv;
    App app(o, cfg_path, system_clock(), prompts);
    app.exit_process = [](int) {};
    SyncEngine& sync = app.session().sync();
    if (!connecting) {
        QElapsedTimer wait;
        wait.start();
        while (sync.state() != SyncState::up && wait.elapsed() < 20000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (sync.state() != SyncState::up) {
            state.SkipWithError("the radio did not come up");
            return;
        }
    }
    qint64 longest = 0;
    int n = 0;
    for (auto _ : state) {
        QElapsedTimer since_tick;
        since_tick.start();
        QTimer tick;
        tick.setInterval(1);
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longest = std::max(longest, since_tick.restart()); });
        int bib = 1;
        QTimer operator_taps;
        operator_taps.setInterval(100);
        QObject::connect(&operator_taps, &QTimer::timeout, [&] {
            app.quick()->commit_checkin(QString::number(bib++), u"Brewery"_s);
        });
        QTimer peer_lines;
        peer_lines.setInterval(50);
        QObject::connect(&peer_lines, &QTimer::timeout, [&] {
            ++n;
            peer.send(u"v1|B|%1|1700000000|%2|Aid|07:00:00||0|"_s.arg(n).arg(20000 + n % 1000));
        });
        tick.start();
        operator_taps.start();
        if (!connecting)
            peer_lines.start();
        QEventLoop loop;
        QTimer::singleShot(3000, &loop, &QEventLoop::quit);
        loop.exec();
        if (connecting && sync.state() != SyncState::connecting)
            state.SkipWithError("the radio was not connecting all along");
    }
    state.counters["longest_stall_ms"] = double(longest);
}
BENCHMARK(BM_UiStallWithRadio)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
