// The Setup dialog's rules without widgets: pick-list labels, entry parsing, channel choice,
// default-tent rules, the change check for Cancel and the write into the settings map.
#pragma once

#include "config.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

// One pick-list entry: the label shown and the value stored.
struct LabelValue {
    QString label;
    QString value;
};

extern const QList<LabelValue> MODE_LABELS;        // "Off" (off) ... "Send + Receive" (both)
extern const QList<LabelValue> TRANSPORT_LABELS;   // "MeshCore (Serial USB)" (serial) ...
extern const QList<LabelValue> TIME_FORMAT_LABELS; // "24-hour" ("24"), "12-hour AM/PM" ("12")
// The labels of a list, in order.
QStringList labels_of(const QList<LabelValue>& list);
constexpr int FONT_SIZE_MIN = 9;
constexpr int FONT_SIZE_MAX = 24;
// "9" to "24".
QStringList font_size_labels();

inline const QString NO_TENT_LABEL = QStringLiteral("(none - Info station)");
inline const QString DEFAULT_TITLE = QStringLiteral("Tent Check-In");
constexpr int DEFAULT_WEB_PORT = 8000;
constexpr int DEFAULT_CHANNEL = 1;
// The longest beacon whose milliseconds still fit a timer interval (an int).
constexpr qint64 MAX_BEACON_SECONDS = 2147483;

// Label of a stored value; the list's fallback label when none matches.
QString mode_label_for(const QString& stored);      // fallback "Off"
QString transport_label_for(const QString& stored); // fallback "MeshCore (Serial USB)"
QString time_format_label_for(const QString& stored);
// Stored value of a label; the fallback value when none matches.
QString mode_value_for(const QString& label);      // fallback "off"
QString transport_value_for(const QString& label); // fallback "serial"
QString time_format_value_for(const QString& label);

// A trimmed text of an optional sign and ASCII digits that fits an int; none otherwise.
std::optional<int> parse_whole_number(const QString& text);

// Milliseconds to whole seconds, a half rounding to the even neighbour.
qint64 round_half_even_seconds(qint64 ms);
// The beacon entry's opening text for a stored `heartbeat_ms`.
QString beacon_text_for(qint64 heartbeat_ms);
// `heartbeat_ms` for a beacon entry: empty 0, not a whole number the previous value in whole
// seconds, negative 0, 1 to 59 raised to 60, seconds capped at MAX_BEACON_SECONDS.
qint64 heartbeat_ms_for(const QString& entry, qint64 previous_ms);
// The largest `overdue_minutes` kept: a whole day.
constexpr int MAX_OVERDUE_MINUTES = 24 * 60;
// `overdue_minutes` for the overdue entry: empty or 0 is off (0), not a whole number keeps the
// previous value, negative is 0, more than MAX_OVERDUE_MINUTES is capped.
int overdue_minutes_for(const QString& entry, int previous);
// `web_port` for the port entry: DEFAULT_WEB_PORT unless a whole number.
int web_port_for(const QString& entry);
// `mesh_channel` for the channel number text: DEFAULT_CHANNEL unless a whole number.
int channel_for(const QString& entry);
// The channel number shown at opening: a zero value shows DEFAULT_CHANNEL.
QString channel_text_for(int stored);
// `font_size` for the pick list's text, or none (keep the size) when not a whole number.
std::optional<int> font_size_for(const QString& text);

// Default tent pick list: "(none - Info station)" then the five tent texts as typed.
QStringList default_tent_labels(const QStringList& tent_texts);
// The pick list position for a stored index: index + 1 for 0 to 4, else 0.
int default_tent_position(int stored_index);
// The index to store for a position (-1 for none, no selection or a blank tent name).
int default_tent_index_for(int position, const QStringList& tent_texts);
// The header title picking a position sets ("%s Tent"), or none when the title stays.
std::optional<QString> title_for_default_tent(int position, const QStringList& tent_texts);

// One usable entry of `mesh_channel_list`.
struct ChannelEntry {
    int slot = 0;
    QString name; // trimmed
    QString label() const;
    friend bool operator==(const ChannelEntry&, const ChannelEntry&) = default;
};
// Entries with a non-blank name, trimmed, in order; an entry whose label repeats an earlier
// one is left out.
QList<ChannelEntry> usable_channels(const QList<std::pair<int, QString>>& list);

// The pick list's first selection and the channel values it leaves.
struct ChannelChoice {
    int position = -1; // in the usable entries
    int channel = DEFAULT_CHANNEL;
    QString name;
    friend bool operator==(const ChannelChoice&, const ChannelChoice&) = default;
};
// By stored name first (the number then keeps its stored value), then by slot, else the last
// entry (the number becomes its slot). Without entries: position -1, values unchanged.
ChannelChoice first_channel_choice(const QList<ChannelEntry>& entries, int stored_channel,
                                   const QString& stored_name);

// Every value the dialog edits, as its controls hold them.
struct SetupValues {
    QString csv_path;
    QString app_title;
    QStringList tent_names; // five
    int default_tent_position = 0;
    QString font_size;
    QString time_format; // label
    QString beacon;
    QString overdue; // minutes a runner may stay checked in here before the list marks them
    QList<std::pair<QString, bool>> displayed_fields; // columns listed, in order
    QString mode;                                     // label
    bool send_comments = true;
    QString station;
    QString channel;
    QString channel_name;
    QString transport; // label
    QString bus;
    QString radio;
    bool route_log = false;
    bool web_enabled = false;
    QString web_port;
};

// The opening values read from the settings map, for the roster columns given.
SetupValues setup_values_from(const Config& cfg, const QStringList& roster_columns);
// Whether Cancel must ask: any value differs (paths, ids, channel, radio, port compared trimmed).
bool setup_changed(const SetupValues& opening, const SetupValues& now);
// Writes the values into the map in the order the save applies them, `font_size` excepted;
// returns the font size to apply, if the text is a whole number.
std::optional<int> write_setup_values(Config& cfg, const SetupValues& v);
