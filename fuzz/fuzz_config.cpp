// Fuzzes the settings file reader: any bytes give a complete, mended map that saves and reads back.
#include "config.h"

#include <cstdlib>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const Config cfg =
        parse_config_bytes(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    for (auto it = DEFAULT_CONFIG.begin(); it != DEFAULT_CONFIG.end(); ++it)
        check(cfg.contains(it.key()));
    check(cfg_string_list(cfg, "tent_names").size() == 5 && cfg["tent_names"].size() == 5);
    const int hb = cfg_int(cfg, "heartbeat_ms");
    check(cfg["heartbeat_ms"].is_number_integer() && (hb == 0 || hb >= 60000));

    // Every typed read copes with whatever the file held.
    for (auto it = cfg.begin(); it != cfg.end(); ++it) {
        const char* key = it.key().c_str();
        cfg_string(cfg, key);
        cfg_int(cfg, key);
        cfg_bool(cfg, key);
        cfg_string_list(cfg, key);
        cfg_bool_map(cfg, key);
    }
    cfg_channel_list(cfg);

    // What a save writes reads back as the same map (unless indenting took it past the size
    // limit, which only an input near that limit can do).
    const std::string text = cfg.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
    if (qint64(text.size()) <= MAX_CONFIG_BYTES) {
        const Config back = parse_config_bytes(QByteArray(text.data(), qsizetype(text.size())));
        check(back == cfg);
    }
    return 0;
}
