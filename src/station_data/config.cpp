// The settings file: defaults, location, load with mending, atomic save and typed reads.
#include "config.h"

#include "atomic_write.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <climits>
#include <cmath>
#include <optional>

// The starting map for every load: parse_config_bytes copies it and lets the file replace
// top-level members one by one, so keys the file lacks keep these values. The typed reads also
// fall back to it. Loading always rewrites `tent_names` and `heartbeat_ms` through the mending
// rules, so those two entries here only serve as read fallbacks.
const Config DEFAULT_CONFIG = {
    {"csv_path", ""},
    {"app_title", "Tent Check-In"},
    {"tent_names", {"Finish Line", "Brewery", "Parkway", "Info", "UCC"}},
    {"default_tent_index", 0},
    {"heartbeat_ms", 120000},
    {"light_mode", false},
    {"displayed_fields", Config::object()},
    {"font_size", 11},
    {"time_format", "24"},
    {"mesh_mode", "both"},
    {"mesh_station", ""},
    {"mesh_channel", 1},
    {"mesh_send_comments", true},
    {"mesh_transport", "serial"},
    {"mesh_port", ""},
    {"mesh_bus", "mesh_bus.log"},
    {"field_sync", true},
    {"web_enabled", false},
    {"web_port", 8000},
    {"route_log", false},
    {"overdue_minutes", 30},
};

// Its size sets the length of every mended tent list. Longer lists are cut to this many entries
// and shorter ones are padded from it.
const QStringList DEFAULT_TENT_NAMES = {QStringLiteral("Finish Line"), QStringLiteral("Brewery"),
                                        QStringLiteral("Parkway"), QStringLiteral("Info"),
                                        QStringLiteral("UCC")};

namespace {

// Used when the stored heartbeat is missing or unusable. The only accepted values are 0, or
// MIN_HEARTBEAT_MS up to INT_MAX.
constexpr int DEFAULT_HEARTBEAT_MS = 120000;
constexpr int MIN_HEARTBEAT_MS = 60000;

// Points into DEFAULT_CONFIG, or is null for a key without a default, such as `mesh_channel_list`.
const Config* default_of(const char* key)
{
    const auto it = DEFAULT_CONFIG.find(key);
    return it == DEFAULT_CONFIG.end() ? nullptr : &*it;
}

// Null when cfg is not an object or lacks the key, so callers never index a non-object.
const Config* member(const Config& cfg, const char* key)
{
    if (!cfg.is_object())
        return nullptr;
    const auto it = cfg.find(key);
    return it == cfg.end() ? nullptr : &*it;
}

// A whole number in int range from a JSON integer, or from a float holding a whole value.
std::optional<int> exact_int(const Config& v)
{
    // The unsigned check is separate because nlohmann reports unsigned numbers as integers too.
    // For example, 3.0 gives 3, while 3.5 and 3000000000 give none.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
        const auto n = v.get<Config::number_integer_t>();
        if (n >= INT_MIN && n <= INT_MAX)
            return int(n);
    } else if (v.is_number_unsigned()) {
        const auto n = v.get<Config::number_unsigned_t>();
        if (n <= Config::number_unsigned_t(INT_MAX))
            return int(n);
    } else if (v.is_number_float()) {
        const double d = v.get<double>();
        if (std::isfinite(d) && d == std::trunc(d) && d >= INT_MIN && d <= INT_MAX)
            return int(d);
    }
    return std::nullopt;
}

// The heartbeat value as a whole number: floats truncated towards zero, texts of digits
// read as their number. None when it cannot be converted or does not fit a timer (int).
std::optional<qint64> heartbeat_number(const Config& v)
{
    // For example, 90000.7 gives 90000, and " +60000 " gives 60000. "1e5" does not match the
    // pattern and gives none.
    if (v.is_number_integer() && !v.is_number_unsigned())
        return v.get<Config::number_integer_t>();
    if (v.is_number_unsigned()) {
        const auto n = v.get<Config::number_unsigned_t>();
        return n <= Config::number_unsigned_t(LLONG_MAX) ? std::optional<qint64>(qint64(n))
                                                         : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        // The bound keeps the cast inside qint64, whose largest value is about 9.22e18.
        if (std::isfinite(d) && std::fabs(d) < 9.0e18)
            return qint64(d);
        return std::nullopt;
    }
    if (v.is_string()) {
        static const QRegularExpression digits(QStringLiteral("^\\s*([+-]?[0-9]+)\\s*$"));
        const auto m = digits.match(from_json_text(v.get<std::string>()));
        if (!m.hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 n = m.captured(1).toLongLong(&ok);
        // toLongLong fails on a run of digits too long for qint64, which gives none.
        return ok ? std::optional<qint64>(n) : std::nullopt;
    }
    return std::nullopt;
}

// Empty text, or "Tent 3" / "tent12" in any case after trimming, counts as generic.
bool is_generic_tent_name(const QString& name)
{
    if (name.isEmpty())
        return true;
    static const QRegularExpression pattern(QStringLiteral("^tent\\s*\\d+$"),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption);
    return pattern.match(name.trimmed()).hasMatch();
}

// Objects or arrays nested deeper than MAX_CONFIG_DEPTH. The parser is not recursive,
// so counting in its callback is safe however deep the input goes.
bool nested_too_deep(const QByteArray& bytes)
{
    bool too_deep = false;
    // Marks the input once any object or array starts at depth MAX_CONFIG_DEPTH or more.
    const auto check = [&too_deep](int depth, nlohmann::json::parse_event_t event,
                                   nlohmann::json&) {
        if ((event == nlohmann::json::parse_event_t::object_start ||
             event == nlohmann::json::parse_event_t::array_start) &&
            depth >= MAX_CONFIG_DEPTH)
            too_deep = true;
        return false; // keep nothing: this pass only measures
    };
    // With exceptions off, malformed input yields a discarded value instead of throwing, so this
    // pass never throws.
    [[maybe_unused]] const auto nothing =
        nlohmann::json::parse(bytes.constBegin(), bytes.constEnd(), check, false);
    return too_deep;
}

} // namespace

QString config_dir_for(const QString& system, const QString& appdata,
                       const QString& xdg_config_home, const QString& home)
{
    const QString app = QStringLiteral("Vantorel");
    // For example, on windows with APPDATA empty this gives home/Vantorel. On other systems with
    // XDG_CONFIG_HOME empty it gives home/.config/Vantorel.
    if (system == u"windows")
        return QDir(appdata.isEmpty() ? home : appdata).filePath(app);
    if (system == u"macos")
        return QDir(home).filePath(QStringLiteral("Library/Application Support/") + app);
    const QString base = xdg_config_home.isEmpty() ? QDir(home).filePath(QStringLiteral(".config"))
                                                   : xdg_config_home;
    return QDir(base).filePath(app);
}

QString config_dir()
{
#if defined(Q_OS_WIN)
    const QString system = QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    const QString system = QStringLiteral("macos");
#else
    const QString system = QStringLiteral("other");
#endif
    return config_dir_for(system, qEnvironmentVariable("APPDATA"),
                          qEnvironmentVariable("XDG_CONFIG_HOME"), QDir::homePath());
}

QString ensure_config_dir()
{
    const QString dir = config_dir();
    // mkpath also succeeds when the folder already exists.
    return QDir().mkpath(dir) ? dir : QDir::homePath();
}

QString default_config_path()
{
    return QDir(ensure_config_dir()).filePath(CONFIG_FILE_NAME);
}

// Traced examples: ["Tent 1","Tent 2"] is generic, so all five defaults are used. ["A", 5] gives
// A, Brewery, Parkway, Info, UCC. A missing list, a non-array value or an empty list leaves
// `generic` true, which gives the defaults. Any non-text entry makes the list non-generic.
void mend_tent_names(Config& cfg)
{
    const Config* given = member(cfg, "tent_names");
    QList<std::optional<QString>> names; // none: an entry that is not text
    if (given && given->is_array()) {
        for (const Config& entry : *given) {
            if (entry.is_string())
                names.append(from_json_text(entry.get<std::string>()));
            else
                names.append(std::nullopt);
        }
    }
    bool generic = true;
    for (const auto& name : names) {
        if (!name || !is_generic_tent_name(*name))
            generic = false;
    }
    Config mended = Config::array();
    for (int p = 0; p < DEFAULT_TENT_NAMES.size(); ++p) {
        // Pads a short list, and stands in for an entry that is not text.
        const bool own = !generic && p < names.size() && names.at(p).has_value();
        mended.push_back(to_json_text(own ? *names.at(p) : DEFAULT_TENT_NAMES.at(p)));
    }
    cfg["tent_names"] = std::move(mended);
}

// For example, 30000 becomes 120000 and "90000" is stored as the integer 90000. The value 0 is
// kept as it is.
void mend_heartbeat(Config& cfg)
{
    const Config* given = member(cfg, "heartbeat_ms");
    const std::optional<qint64> n = given ? heartbeat_number(*given) : std::nullopt;
    const bool usable = n && (*n == 0 || (*n >= MIN_HEARTBEAT_MS && *n <= INT_MAX));
    cfg["heartbeat_ms"] = usable ? int(*n) : DEFAULT_HEARTBEAT_MS;
}

Config parse_config_bytes(const QByteArray& bytes)
{
    Config cfg = DEFAULT_CONFIG;
    // The size and depth checks run before the real parse. An empty, oversized or too deeply
    // nested input keeps the defaults.
    if (!bytes.isEmpty() && bytes.size() <= MAX_CONFIG_BYTES && !nested_too_deep(bytes)) {
        // Malformed JSON gives a discarded value rather than an exception. That value is not an
        // object, so the defaults stay.
        const Config file = Config::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
        if (file.is_object()) {
            for (auto it = file.begin(); it != file.end(); ++it)
                cfg[it.key()] = it.value();
        }
    }
    // The mending rules run even when only the defaults were used.
    mend_tent_names(cfg);
    mend_heartbeat(cfg);
    return cfg;
}

Config load_config(const QString& path)
{
    QFile file(path);
    // A missing or unreadable file, or a read error, gives the same map as empty bytes.
    if (!file.open(QIODevice::ReadOnly))
        return parse_config_bytes({});
    // One byte more than allowed tells an oversized file from one of exactly the limit.
    const QByteArray bytes = file.read(MAX_CONFIG_BYTES + 1);
    if (bytes.size() > MAX_CONFIG_BYTES || file.error() != QFileDevice::NoError)
        return parse_config_bytes({});
    return parse_config_bytes(bytes);
}

void save_config(const Config& cfg, const QString& path, FileOps& ops)
{
    // ensure_ascii escapes every non-ASCII character. The replace handler substitutes invalid
    // UTF-8 instead of throwing during the dump.
    const std::string text = cfg.dump(2, ' ', true, nlohmann::json::error_handler_t::replace);
    // Two windows may share one settings file: each writes a temporary of its own.
    atomic_write(path, QByteArray(text.data(), qsizetype(text.size())), TempName::Unique, ops);
}

void save_config(const Config& cfg, const QString& path)
{
    save_config(cfg, path, real_file_ops());
}

// Only a JSON string counts. A number stored under a text key falls back to the default.
QString cfg_string(const Config& cfg, const char* key)
{
    const Config* v = member(cfg, key);
    if (v && v->is_string())
        return from_json_text(v->get<std::string>());
    const Config* d = default_of(key);
    return d && d->is_string() ? from_json_text(d->get<std::string>()) : QString();
}

// A whole-valued float such as 5.0 is accepted, but the text "5" falls back to the default.
int cfg_int(const Config& cfg, const char* key)
{
    if (const Config* v = member(cfg, key)) {
        if (const auto n = exact_int(*v))
            return *n;
    }
    const Config* d = default_of(key);
    return d && d->is_number_integer() ? d->get<int>() : 0;
}

// A number such as 1 is not a boolean and falls back to the default.
bool cfg_bool(const Config& cfg, const char* key)
{
    const Config* v = member(cfg, key);
    if (v && v->is_boolean())
        return v->get<bool>();
    const Config* d = default_of(key);
    return d && d->is_boolean() && d->get<bool>();
}

QStringList cfg_string_list(const Config& cfg, const char* key)
{
    const Config* v = member(cfg, key);
    // A value of the wrong type is replaced by the default list as a whole. Inside the list
    // chosen, only non-text entries are dropped.
    if (!v || !v->is_array())
        v = default_of(key);
    QStringList out;
    if (v && v->is_array()) {
        for (const Config& entry : *v) {
            if (entry.is_string())
                out.append(from_json_text(entry.get<std::string>()));
        }
    }
    return out;
}

QList<std::pair<QString, bool>> cfg_bool_map(const Config& cfg, const char* key)
{
    const Config* v = member(cfg, key);
    // A non-object value falls back to the default map, which for `displayed_fields` is empty.
    if (!v || !v->is_object())
        v = default_of(key);
    QList<std::pair<QString, bool>> out;
    if (v && v->is_object()) {
        for (auto it = v->begin(); it != v->end(); ++it) {
            if (it.value().is_boolean())
                out.append({from_json_text(it.key()), it.value().get<bool>()});
        }
    }
    return out;
}

// The key has no default, so a missing or non-array value gives an empty list. For example,
// [2,"Ops"] and [2.0,"Ops"] are kept, while ["2","Ops"] and [2,"Ops",1] are skipped.
QList<std::pair<int, QString>> cfg_channel_list(const Config& cfg)
{
    QList<std::pair<int, QString>> out;
    const Config* v = member(cfg, "mesh_channel_list");
    if (!v || !v->is_array())
        return out;
    for (const Config& pair : *v) {
        if (!pair.is_array() || pair.size() != 2 || !pair[1].is_string())
            continue;
        if (const auto index = exact_int(pair[0]))
            out.append({*index, from_json_text(pair[1].get<std::string>())});
    }
    return out;
}
