// LoRa time on air of one packet: Semtech's formula for a radio preset (explicit or implicit
// header, CRC, low-data-rate optimisation).
#pragma once

#include <QtGlobal>

namespace fieldsim {

struct LoraPreset {
    int spreading_factor = 8; // 6-12
    double bandwidth_hz = 62'500;
    int coding_rate = 1; // the code rate is 4/(4 + coding_rate): 1 is 4/5, 4 is 4/8
    int preamble_symbols = 16;
    bool explicit_header = true;
    bool crc = true;
    // automatic: on when a symbol lasts longer than 16 ms, as the radios do by default.
    enum class LowDataRate { automatic, on, off } low_data_rate = LowDataRate::automatic;
};

// MeshCore's default: SF8, 62.5 kHz, CR 4/5, explicit header, CRC on. The radio notes give
// no preamble length; 16 symbols is assumed.
LoraPreset meshcore_default_preset();

double symbol_time_ms(const LoraPreset& preset);
bool low_data_rate_optimized(const LoraPreset& preset);
// Symbols after the preamble: the 8 of the header block and the payload's.
int payload_symbols(const LoraPreset& preset, int payload_bytes);
// Preamble (its symbols plus 4.25) and payload symbols, times the symbol time. Throws Failure
// for a preset outside the ranges above or a payload outside 0-255 bytes.
double time_on_air_ms(const LoraPreset& preset, int payload_bytes);
// The same in whole microseconds, rounded up.
qint64 time_on_air_us(const LoraPreset& preset, int payload_bytes);

} // namespace fieldsim
