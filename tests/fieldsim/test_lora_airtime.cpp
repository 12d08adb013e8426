// LoRa time on air against values worked out by hand from Semtech's formula, the switch to
// low-data-rate optimisation, rejected presets, and the figures of one event line and one
// heartbeat on MeshCore's default preset.
#include "failure.h"
#include "group_text_size.h"
#include "lora_airtime.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using fieldsim::LoraPreset;

// Lets a LoraPreset travel as a test data column.
Q_DECLARE_METATYPE(fieldsim::LoraPreset)

namespace {

// By default each preset has an explicit header and CRC on, and optimisation is chosen from the
// symbol time, as most rows need.
LoraPreset preset(int sf, double bw, int cr, int preamble, bool explicit_header = true,
                  bool crc = true,
                  LoraPreset::LowDataRate ldro = LoraPreset::LowDataRate::automatic)
{
    LoraPreset p;
    p.spreading_factor = sf;
    p.bandwidth_hz = bw;
    p.coding_rate = cr;
    p.preamble_symbols = preamble;
    p.explicit_header = explicit_header;
    p.crc = crc;
    p.low_data_rate = ldro;
    return p;
}

} // namespace

class TestLoraAirtime : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void default_preset_is_meshcores();
    void time_on_air_data();
    void time_on_air();
    void low_data_rate_switches_on_above_16_ms_data();
    void low_data_rate_switches_on_above_16_ms();
    void rejects_impossible_input_data();
    void rejects_impossible_input();
    void line_figures_on_the_default_preset_data();
    void line_figures_on_the_default_preset();
};

void TestLoraAirtime::default_preset_is_meshcores()
{
    const LoraPreset p = fieldsim::meshcore_default_preset();
    QCOMPARE(p.spreading_factor, 8);
    QCOMPARE(p.bandwidth_hz, 62'500.0);
    QCOMPARE(p.coding_rate, 1);
    QCOMPARE(p.preamble_symbols, 16);
    QVERIFY(p.explicit_header);
    QVERIFY(p.crc);
    // 2^8 / 62,500 Hz = 4.096 ms, not above 16 ms, so optimisation stays off.
    QCOMPARE(fieldsim::symbol_time_ms(p), 4.096);
    QVERIFY(!fieldsim::low_data_rate_optimized(p));
}

void TestLoraAirtime::time_on_air_data()
{
    QTest::addColumn<LoraPreset>("preset");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<int>("symbols"); // after the preamble
    QTest::addColumn<double>("ms");

    // SF8/62.5 kHz: 4.096 ms a symbol; 8 PL + 12 bits in blocks of 32, 5 symbols a block.
    const LoraPreset mc = fieldsim::meshcore_default_preset();
    // 8·0 + 12 = 12 bits fill one block of 5 symbols, plus 8 gives 13. The preamble adds 16 + 4.25
    // symbols, so 33.25 × 4.096 = 136.192 ms.
    QTest::newRow("default, empty: one block") << mc << 0 << 13 << 136.192;
    QTest::newRow("default, 10 bytes: 92 bits, 3 blocks") << mc << 10 << 23 << 177.152;
    QTest::newRow("default, 85 bytes: 692 bits, 22 blocks") << mc << 85 << 118 << 566.272;
    // At 86 bytes the 700 bits still fit 22 blocks of 32 (704 bits), so the time only moves at 87.
    QTest::newRow("default, 86 bytes: 700 bits, still 22") << mc << 86 << 118 << 566.272;
    QTest::newRow("default, 87 bytes: 708 bits, 23 blocks") << mc << 87 << 123 << 586.752;
    // 2052 bits need 65 blocks: 325 + 8 = 333 symbols. 255 is the largest payload accepted.
    QTest::newRow("default, 255 bytes: 65 blocks") << mc << 255 << 333 << 1446.912;
    // The LoRaWAN figures for 64-byte frames: SF12/125 kHz (32.768 ms symbols, optimised)
    // 2793.5 ms, SF7/125 kHz 118.0 ms.
    QTest::newRow("SF12 125k 64 bytes, low data rate on by itself")
        << preset(12, 125'000, 1, 8) << 64 << 73 << 2793.472;
    QTest::newRow("SF12 125k 20 bytes") << preset(12, 125'000, 1, 8) << 20 << 28 << 1318.912;
    QTest::newRow("SF7 125k 64 bytes") << preset(7, 125'000, 1, 8) << 64 << 103 << 118.016;
    // Coding rate 4 gives 4 + 4 = 8 symbols a block; 168 bits over 36-bit blocks is 5 blocks, 40 +
    // 8 = 48.
    QTest::newRow("SF9 125k CR 4/8: 8 symbols a block")
        << preset(9, 125'000, 4, 8) << 20 << 48 << 246.784;
    // The implicit header takes 20 bits off and no CRC adds its 16: 80 − 28 + 28 − 20 = 60 bits
    // over 28-bit blocks.
    QTest::newRow("implicit header, no CRC: 60 bits, 3 blocks")
        << preset(7, 125'000, 1, 8, false, false) << 10 << 23 << 36.096;
    // Blocks shrink to 4·(8−2) = 24 bits: 692 bits need 29 blocks, 145 + 8 = 153 symbols.
    QTest::newRow("default with optimisation forced on: blocks of 24 bits")
        << preset(8, 62'500, 1, 16, true, true, LoraPreset::LowDataRate::on) << 85 << 153
        << 709.632;
    // With optimisation off, blocks hold 48 bits: 676 bits need 15 blocks, 75 + 8 = 83 symbols.
    QTest::newRow("SF12 with optimisation forced off: blocks of 48 bits")
        << preset(12, 125'000, 1, 8, true, true, LoraPreset::LowDataRate::off) << 85 << 83
        << 3121.152;
    // 0 − 48 + 28 + 16 = −4 bits; the block count is floored at zero, leaving only the 8 fixed
    // symbols.
    QTest::newRow("SF12 empty payload: the bits come out negative, no payload blocks")
        << preset(12, 125'000, 1, 8) << 0 << 8 << 663.552;
}

void TestLoraAirtime::time_on_air()
{
    QFETCH(LoraPreset, preset);
    QFETCH(int, bytes);
    QFETCH(int, symbols);
    QFETCH(double, ms);
    // Symbols are checked on their own, so a wrong block count shows apart from a wrong symbol
    // time.
    QCOMPARE(fieldsim::payload_symbols(preset, bytes), symbols);
    QVERIFY2(qAbs(fieldsim::time_on_air_ms(preset, bytes) - ms) < 1e-9,
             qPrintable(QString::number(fieldsim::time_on_air_ms(preset, bytes), 'f', 6)));
    // The microsecond figure is the millisecond figure rounded to the nearest whole microsecond.
    QCOMPARE(fieldsim::time_on_air_us(preset, bytes), qint64(std::llround(ms * 1000)));
}

void TestLoraAirtime::low_data_rate_switches_on_above_16_ms_data()
{
    QTest::addColumn<int>("sf");
    QTest::addColumn<double>("bw");
    QTest::addColumn<bool>("optimized");

    QTest::newRow("SF8 62.5k: 4.1 ms") << 8 << 62'500.0 << false;
    QTest::newRow("SF10 62.5k: 16.384 ms") << 10 << 62'500.0 << true;
    QTest::newRow("SF11 125k: 16.384 ms") << 11 << 125'000.0 << true;
    QTest::newRow("SF11 250k: 8.192 ms") << 11 << 250'000.0 << false;
    QTest::newRow("SF12 250k: 16.384 ms") << 12 << 250'000.0 << true;
    QTest::newRow("SF9 31.25k: 16.384 ms") << 9 << 31'250.0 << true;
    // 256 / 16,000 Hz is exactly 16 ms, and the switch needs strictly more.
    QTest::newRow("SF8 16 kHz: exactly 16 ms is not above") << 8 << 16'000.0 << false;
}

void TestLoraAirtime::low_data_rate_switches_on_above_16_ms()
{
    QFETCH(int, sf);
    QFETCH(double, bw);
    QFETCH(bool, optimized);
    // Only spreading factor and bandwidth vary here; coding rate 1 and an 8-symbol preamble are
    // held fixed.
    QCOMPARE(fieldsim::low_data_rate_optimized(preset(sf, bw, 1, 8)), optimized);
}

void TestLoraAirtime::rejects_impossible_input_data()
{
    QTest::addColumn<LoraPreset>("preset");
    QTest::addColumn<int>("bytes");

    const LoraPreset mc = fieldsim::meshcore_default_preset();
    // SF5 and SF13 fall outside the accepted spreading factors, coding rate must lie from 1 to 4,
    // and a payload from 0 to 255 bytes.
    QTest::newRow("SF5") << preset(5, 125'000, 1, 8) << 10;
    QTest::newRow("SF13") << preset(13, 125'000, 1, 8) << 10;
    QTest::newRow("no bandwidth") << preset(8, 0, 1, 8) << 10;
    QTest::newRow("CR 4/4") << preset(8, 62'500, 0, 8) << 10;
    QTest::newRow("CR 4/9") << preset(8, 62'500, 5, 8) << 10;
    QTest::newRow("negative preamble") << preset(8, 62'500, 1, -1) << 10;
    QTest::newRow("negative payload") << mc << -1;
    QTest::newRow("256 bytes") << mc << 256;
}

void TestLoraAirtime::rejects_impossible_input()
{
    QFETCH(LoraPreset, preset);
    QFETCH(int, bytes);
    // Each rejection must be a thrown Failure rather than a returned number.
    QVERIFY_THROWS_EXCEPTION(Failure, fieldsim::time_on_air_ms(preset, bytes));
}

void TestLoraAirtime::line_figures_on_the_default_preset_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<int>("hops");
    QTest::addColumn<double>("seconds"); // the exact figure
    QTest::addColumn<double>("about");   // the round figure the sync design works from

    // A 12-character station whose radio carries its name, through one repeater.
    const QString station = u"Saddle Ridge"_s;
    // Body 79 bytes and one hop give 102 bytes on air: 828 bits, 26 LoRa blocks, 138 symbols, and
    // 158.25 × 4.096 ms = 0.648192 s.
    QTest::newRow("check-in event line: 6 blocks")
        << u"v1|%1|1718000123|1718003456|1234|%1|14:30||1|"_s.arg(station) << 1 << 0.648192 << 0.63;
    // Out time and comment add 12 bytes, making 96 bytes of plaintext, still 6 cipher blocks, so
    // the figure equals the check-in's.
    QTest::newRow("check-out event line with a comment: 6 blocks")
        << u"v1|%1|1718000123|1718003461|1234|%1|14:30|14:35|1|blister"_s.arg(station) << 1
        << 0.648192 << 0.63;
    // Body 44 bytes, plaintext 49 in 4 blocks: 70 bytes on air, 98 symbols, 0.484352 s.
    QTest::newRow("heartbeat: 4 blocks")
        << u"hb1|%1|1234|a1b2c3d4"_s.arg(station) << 1 << 0.484352 << 0.47;
}

void TestLoraAirtime::line_figures_on_the_default_preset()
{
    QFETCH(QString, line);
    QFETCH(int, hops);
    QFETCH(double, seconds);
    QFETCH(double, about);
    // The name is fixed to the station in the rows above, so every row's line must be built with
    // that same name.
    const int bytes = fieldsim::group_text_bytes(u"Saddle Ridge"_s, line, hops);
    const double s = fieldsim::time_on_air_ms(fieldsim::meshcore_default_preset(), bytes) / 1000;
    QVERIFY2(qAbs(s - seconds) < 1e-9, qPrintable(u"%1 bytes, %2 s"_s.arg(bytes).arg(s)));
    // Round figures may sit up to 0.03 s from the exact ones; 0.648 against 0.63 is 0.018 off.
    QVERIFY2(qAbs(s - about) < 0.03, qPrintable(u"%1 s against about %2 s"_s.arg(s).arg(about)));
}

QTEST_APPLESS_MAIN(TestLoraAirtime)
#include "test_lora_airtime.moc"
