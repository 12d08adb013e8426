// Semtech's LoRa time-on-air formula (SX127x/SX126x data sheets, AN1200.13).
#include "lora_airtime.h"

#include "failure.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// Computes one packet's LoRa time on air. Each preset and payload size is first checked, so a bad
// input throws Failure before any arithmetic. The symbol time comes from the spreading factor and
// bandwidth, and it decides low-data-rate optimisation unless the preset forces it. The payload's
// bits are split into coding-rate blocks to count symbols. Preamble plus payload symbols, times
// the symbol time, is the airtime.
void check(const LoraPreset& p, int payload_bytes)
{
    if (p.spreading_factor < 6 || p.spreading_factor > 12)
        throw Failure(u"spreading factor %1 is not between 6 and 12"_s.arg(p.spreading_factor));
    if (!(p.bandwidth_hz > 0))
        throw Failure(u"a LoRa bandwidth must be above 0 Hz"_s);
    if (p.coding_rate < 1 || p.coding_rate > 4)
        throw Failure(u"coding rate 4/%1 is not one of 4/5 to 4/8"_s.arg(4 + p.coding_rate));
    if (p.preamble_symbols < 0)
        throw Failure(u"a preamble cannot have fewer than 0 symbols"_s);
    if (payload_bytes < 0 || payload_bytes > 255)
        throw Failure(u"a LoRa packet holds 0 to 255 bytes, not %1"_s.arg(payload_bytes));
}

} // namespace

LoraPreset meshcore_default_preset()
{
    return LoraPreset{};
}

double symbol_time_ms(const LoraPreset& preset)
{
    // 2^SF chips at the bandwidth's chip rate: the default SF8 at 62.5 kHz gives 256 / 62500 s =
    // 4.096 ms.
    return std::ldexp(1.0, preset.spreading_factor) / preset.bandwidth_hz * 1000.0;
}

bool low_data_rate_optimized(const LoraPreset& preset)
{
    switch (preset.low_data_rate) {
    case LoraPreset::LowDataRate::on:
        return true;
    case LoraPreset::LowDataRate::off:
        return false;
    case LoraPreset::LowDataRate::automatic:
        break;
    }
    // The default's 4.096 ms symbol leaves it off, while SF12 at 62.5 kHz (65.536 ms) turns it on.
    return symbol_time_ms(preset) > 16.0;
}

int payload_symbols(const LoraPreset& preset, int payload_bytes)
{
    check(preset, payload_bytes);
    const int sf = preset.spreading_factor;
    const int de = low_data_rate_optimized(preset) ? 1 : 0;
    const int ih = preset.explicit_header ? 0 : 1;
    const int crc = preset.crc ? 1 : 0;
    // Default preset with 20 bytes: 160 - 32 + 28 + 16 - 0 = 172 bits, 32 per block, so 6 blocks
    // and 8 + 6·5 = 38 symbols.
    const int bits = 8 * payload_bytes - 4 * sf + 28 + 16 * crc - 20 * ih;
    const int per_block = 4 * (sf - 2 * de);
    // A payload whose bit count is zero or below adds no blocks, leaving only the 8 header-block
    // symbols.
    const int blocks = bits > 0 ? (bits + per_block - 1) / per_block : 0;
    return 8 + blocks * (preset.coding_rate + 4);
}

double time_on_air_ms(const LoraPreset& preset, int payload_bytes)
{
    const int symbols = payload_symbols(preset, payload_bytes);
    // For the 20-byte default case: (16 + 4.25 + 38) × 4.096 ms = 238.592 ms.
    return (preset.preamble_symbols + 4.25 + symbols) * symbol_time_ms(preset);
}

qint64 time_on_air_us(const LoraPreset& preset, int payload_bytes)
{
    // The tiny tolerance keeps an exact product such as 136.192 ms from rounding up to the
    // next microsecond through binary fractions.
    return qint64(std::ceil(time_on_air_ms(preset, payload_bytes) * 1000.0 - 1e-6));
}

} // namespace fieldsim
