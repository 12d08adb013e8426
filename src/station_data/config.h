// The settings map: its defaults, where the file lives, load with mending, atomic save, typed
// reads.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <utility>

class FileOps;

// One JSON object; members keep the order they were read or added in.
using Config = nlohmann::ordered_json;

// The keys every loaded map holds, in table order, with their defaults. `field_sync`: on a
// companion radio (serial, tcp, ble) the sync also speaks the batched events and value-aware
// heartbeats, and repairs what differs, while every station heard understands them.
extern const Config DEFAULT_CONFIG;

// The five tent names used when the file's list is generic, and to pad a short one.
extern const QStringList DEFAULT_TENT_NAMES;

inline const QString CONFIG_FILE_NAME = QStringLiteral("vantorel_config.json");

// Settings files larger than this are not read (the defaults are used).
constexpr qint64 MAX_CONFIG_BYTES = 1 << 20;
// Objects and arrays nested deeper than this make the file unreadable (the defaults are used).
constexpr int MAX_CONFIG_DEPTH = 32;

// The per-user configuration folder for a system ("windows", "macos" or anything else),
// from the environment's APPDATA and XDG_CONFIG_HOME and the user's home folder.
QString config_dir_for(const QString& system, const QString& appdata,
                       const QString& xdg_config_home, const QString& home);
// The configuration folder of this system (not created).
QString config_dir();
// Creates the configuration folder with its parents; returns it, or the home folder
// when it cannot be created.
QString ensure_config_dir();
// The settings file in the folder that ensure_config_dir() gives.
QString default_config_path();

// The map for a settings file's bytes: defaults, replaced member by member by a readable
// JSON object, then the tent list and heartbeat mended. Never throws.
Config parse_config_bytes(const QByteArray& bytes);
// Reads the settings file (missing, unreadable, too big or malformed: defaults). Never throws.
Config load_config(const QString& path);
// Writes the whole map as pure-ASCII two-space JSON through a temporary file of its own
// beside the settings file (see atomic_write). Throws Failure.
void save_config(const Config& cfg, const QString& path);
void save_config(const Config& cfg, const QString& path, FileOps& ops);

// The two mending rules of loading, applied to a map in place.
void mend_tent_names(Config& cfg);
void mend_heartbeat(Config& cfg);

// Typed reads. A missing key or a value of the wrong type gives the key's default
// (for keys without a default: empty text, 0, false, an empty list or map). Never throw.
QString cfg_string(const Config& cfg, const char* key);
int cfg_int(const Config& cfg, const char* key);
bool cfg_bool(const Config& cfg, const char* key);
// Text entries of a list; entries of other types are skipped.
QStringList cfg_string_list(const Config& cfg, const char* key);
// Boolean entries of a map, in the file's order; entries of other types are skipped.
QList<std::pair<QString, bool>> cfg_bool_map(const Config& cfg, const char* key);
// The [index, name] pairs of `mesh_channel_list`; malformed pairs are skipped.
QList<std::pair<int, QString>> cfg_channel_list(const Config& cfg);

// Conversions between the map's UTF-8 texts and QString.
inline std::string to_json_text(const QString& s)
{
    return s.toStdString();
}
inline QString from_json_text(const std::string& s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}
