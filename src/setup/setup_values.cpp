// The Setup dialog's pure rules: labels, parsing, channel choice, default tent, change check,
// write.
#include "setup_values.h"

#include "record.h"

#include <QSet>

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;

// The first entry is the fallback for label_of and value_of, so any stored value or label that
// matches nothing reads as "Off" and is stored as "off".
const QList<LabelValue> MODE_LABELS = {
    {u"Off"_s, u"off"_s},
    {u"Send only"_s, u"send"_s},
    {u"Receive only"_s, u"receive"_s},
    {u"Send + Receive"_s, u"both"_s},
};

// As with the modes, the first entry is the fallback, so an unknown transport opens as "MeshCore
// (Serial USB)" and is written back as "serial".
const QList<LabelValue> TRANSPORT_LABELS = {
    {u"MeshCore (Serial USB)"_s, u"serial"_s},
    {u"MeshCore WiFi (TCP)"_s, u"tcp"_s},
    {u"Network Sync (WiFi/AREDN)"_s, u"udp"_s},
    {u"Demo Mode"_s, u"demo"_s},
    {u"Bridge"_s, u"bridge"_s},
};

// The time-format helpers pick entries by position (0 is 24-hour, 1 is 12-hour), so reordering
// this list changes what they return.
const QList<LabelValue> TIME_FORMAT_LABELS = {
    {u"24-hour"_s, u"24"_s},
    {u"12-hour AM/PM"_s, u"12"_s},
};

namespace {

// Linear search by stored value; an unmatched value yields the first entry's label, so the list
// must not be empty.
QString label_of(const QList<LabelValue>& list, const QString& value)
{
    for (const LabelValue& lv : list) {
        if (lv.value == value)
            return lv.label;
    }
    return list.first().label;
}

// Mirror of label_of: search by shown label, falling back to the first entry's value.
QString value_of(const QList<LabelValue>& list, const QString& label)
{
    for (const LabelValue& lv : list) {
        if (lv.label == label)
            return lv.value;
    }
    return list.first().value;
}

} // namespace

QStringList labels_of(const QList<LabelValue>& list)
{
    QStringList out;
    for (const LabelValue& lv : list)
        out.append(lv.label);
    return out;
}

// FONT_SIZE_MIN to FONT_SIZE_MAX inclusive gives sixteen labels, "9" through "24".
QStringList font_size_labels()
{
    QStringList out;
    for (int s = FONT_SIZE_MIN; s <= FONT_SIZE_MAX; ++s)
        out.append(QString::number(s));
    return out;
}

QString mode_label_for(const QString& stored)
{
    return label_of(MODE_LABELS, stored);
}

QString transport_label_for(const QString& stored)
{
    return label_of(TRANSPORT_LABELS, stored);
}

QString time_format_label_for(const QString& stored)
{
    // Only the exact text "12" selects 12-hour; empty or any other stored value shows 24-hour.
    return stored == u"12" ? TIME_FORMAT_LABELS.at(1).label : TIME_FORMAT_LABELS.at(0).label;
}

QString mode_value_for(const QString& label)
{
    return value_of(MODE_LABELS, label);
}

QString transport_value_for(const QString& label)
{
    return value_of(TRANSPORT_LABELS, label);
}

QString time_format_value_for(const QString& label)
{
    // A prefix test, so "12-hour AM/PM" stores "12" and every other label stores "24".
    return label.startsWith(u"12") ? u"12"_s : u"24"_s;
}

// One leading sign is allowed; empty text or a lone sign gives none.
std::optional<int> parse_whole_number(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype pos = (t.startsWith(u'-') || t.startsWith(u'+')) ? 1 : 0;
    if (pos >= t.size())
        return std::nullopt;
    const bool negative = t.at(0) == u'-';
    qint64 n = 0;
    for (; pos < t.size(); ++pos) {
        const QChar c = t.at(pos);
        if (c < u'0' || c > u'9')
            return std::nullopt;
        // The running value stops at INT_MAX + 1, the magnitude of INT_MIN, so a long digit string
        // cannot overflow the qint64. "-2147483648" survives the later range check, while
        // "2147483648" fails it.
        n = n * 10 + (c.unicode() - u'0');
        if (n > qint64(std::numeric_limits<int>::max()) + 1)
            return std::nullopt;
    }
    if (negative)
        n = -n;
    if (n < std::numeric_limits<int>::min() || n > std::numeric_limits<int>::max())
        return std::nullopt;
    return int(n);
}

// C++ division truncates toward zero, so a negative remainder is shifted to floor division first.
// For -1500: q=-1, r=-500 becomes q=-2, r=500, and even q stays -2. 2500 gives 2, 3500 gives 4,
// 1501 gives 2.
qint64 round_half_even_seconds(qint64 ms)
{
    qint64 q = ms / 1000;
    qint64 r = ms % 1000; // same sign as ms
    if (r < 0) {
        r += 1000;
        q -= 1;
    }
    if (r > 500 || (r == 500 && (q % 2 != 0)))
        ++q;
    return q;
}

QString beacon_text_for(qint64 heartbeat_ms)
{
    return heartbeat_ms == 0 ? u"0"_s : QString::number(round_half_even_seconds(heartbeat_ms));
}

// An entry of "30" is raised to 60 and gives 60000. "-5" gives 0. "abc" with a previous 90500
// rounds to 90 seconds (half, even neighbour) and gives 90000.
qint64 heartbeat_ms_for(const QString& entry, qint64 previous_ms)
{
    qint64 s = 0;
    if (!entry.trimmed().isEmpty()) {
        if (const auto n = parse_whole_number(entry))
            s = *n;
        else
            s = previous_ms == 0 ? 0 : round_half_even_seconds(previous_ms);
    }
    if (s < 0)
        s = 0;
    else if (s >= 1 && s <= 59)
        s = 60;
    // The cap keeps the milliseconds within an int: 2147483 s is 2147483000 ms.
    s = std::min(s, MAX_BEACON_SECONDS);
    return s * 1000;
}

// "2000" is capped to 1440, "abc" keeps `previous`, and an empty or blank entry turns the check
// off.
int overdue_minutes_for(const QString& entry, int previous)
{
    if (entry.trimmed().isEmpty())
        return 0;
    const std::optional<int> n = parse_whole_number(entry);
    if (!n)
        return previous;
    return std::clamp(*n, 0, MAX_OVERDUE_MINUTES);
}

int web_port_for(const QString& entry)
{
    // Any whole number passes through unchanged, without a port-range check.
    return parse_whole_number(entry).value_or(DEFAULT_WEB_PORT);
}

int channel_for(const QString& entry)
{
    return parse_whole_number(entry).value_or(DEFAULT_CHANNEL);
}

// A stored 0 opens as DEFAULT_CHANNEL, so it is written back as 1 unless the operator changes it.
QString channel_text_for(int stored)
{
    return QString::number(stored == 0 ? DEFAULT_CHANNEL : stored);
}

std::optional<int> font_size_for(const QString& text)
{
    return parse_whole_number(text);
}

QStringList default_tent_labels(const QStringList& tent_texts)
{
    // Position 0 is the no-tent label, so pick position p is tent index p - 1. Blank names stay as
    // empty entries so later positions keep their alignment.
    QStringList out{NO_TENT_LABEL};
    for (const QString& t : tent_texts)
        out.append(t.trimmed().isEmpty() ? QString() : t);
    return out;
}

int default_tent_position(int stored_index)
{
    // Five tents are assumed: -1, 5 or any other stored index opens as position 0.
    return (stored_index >= 0 && stored_index <= 4) ? stored_index + 1 : 0;
}

int default_tent_index_for(int position, const QStringList& tent_texts)
{
    const int index = position - 1;
    // Position 0 gives -1, and so does a tent whose name is blank after trimming, even though its
    // row is in the list.
    if (index < 0 || index >= tent_texts.size() || tent_texts.at(index).trimmed().isEmpty())
        return -1;
    return index;
}

std::optional<QString> title_for_default_tent(int position, const QStringList& tent_texts)
{
    const int index = default_tent_index_for(position, tent_texts);
    if (index < 0)
        return std::nullopt;
    // A tent typed " Red " gives "Red Tent".
    return u"%1 Tent"_s.arg(tent_texts.at(index).trimmed());
}

QString ChannelEntry::label() const
{
    // For example, name "Main" in slot 2 gives "Main  (ch 2)".
    return u"%1  (ch %2)"_s.arg(name).arg(slot);
}

QList<ChannelEntry> usable_channels(const QList<std::pair<int, QString>>& list)
{
    QList<ChannelEntry> out;
    QSet<QString> labels;
    // The label holds both name and slot, so the same name in two slots keeps both entries; only
    // an exact repeat is dropped.
    for (const auto& [slot, name] : list) {
        const ChannelEntry e{slot, name.trimmed()};
        if (e.name.isEmpty())
            continue;
        const QString label = e.label();
        if (labels.contains(label))
            continue;
        labels.insert(label);
        out.append(e);
    }
    return out;
}

ChannelChoice first_channel_choice(const QList<ChannelEntry>& entries, int stored_channel,
                                   const QString& stored_name)
{
    // With entries "A" (slot 1) and "B" (slot 3), stored channel 3 and no name, the slot search
    // picks position 1 and name "B".
    const QString name = stored_name.trimmed();
    if (entries.isEmpty())
        return {-1, stored_channel, name};
    if (!name.isEmpty()) {
        for (int i = 0; i < entries.size(); ++i) {
            if (entries.at(i).name == name)
                return {i, stored_channel, name};
        }
    }
    for (int i = 0; i < entries.size(); ++i) {
        if (entries.at(i).slot == stored_channel)
            return {i, stored_channel, entries.at(i).name};
    }
    // With no name or slot match, the last entry wins and the channel number is overwritten with
    // its slot.
    const int last = int(entries.size()) - 1;
    return {last, entries.at(last).slot, entries.at(last).name};
}

SetupValues setup_values_from(const Config& cfg, const QStringList& roster_columns)
{
    SetupValues v;
    v.csv_path = cfg_string(cfg, "csv_path");
    v.app_title = cfg_string(cfg, "app_title");
    // The tent list is truncated or padded to exactly five, as the tent rules and the write loop
    // expect.
    v.tent_names = cfg_string_list(cfg, "tent_names").mid(0, 5);
    while (v.tent_names.size() < 5)
        v.tent_names.append(QString());
    v.default_tent_position = default_tent_position(cfg_int(cfg, "default_tent_index"));
    v.font_size = QString::number(cfg_int(cfg, "font_size"));
    v.time_format = time_format_label_for(cfg_string(cfg, "time_format"));
    v.beacon = beacon_text_for(cfg_int(cfg, "heartbeat_ms"));
    v.overdue = QString::number(cfg_int(cfg, "overdue_minutes"));
    // Fields come from the roster's columns, not from the map. A column ticked in the map but
    // missing from the roster is dropped. App columns and repeated columns are skipped, and a
    // column not in the map starts unticked.
    QHash<QString, bool> ticks;
    for (const auto& [column, shown] : cfg_bool_map(cfg, "displayed_fields"))
        ticks.insert(column, shown);
    QSet<QString> listed;
    for (const QString& column : roster_columns) {
        if (APP_COLS.contains(column) || listed.contains(column))
            continue;
        listed.insert(column);
        v.displayed_fields.append({column, ticks.value(column, false)});
    }
    v.mode = mode_label_for(cfg_string(cfg, "mesh_mode"));
    v.send_comments = cfg_bool(cfg, "mesh_send_comments");
    v.station = cfg_string(cfg, "mesh_station");
    v.channel = channel_text_for(cfg_int(cfg, "mesh_channel"));
    v.channel_name = cfg_string(cfg, "mesh_channel_name").trimmed();
    v.transport = transport_label_for(cfg_string(cfg, "mesh_transport"));
    v.bus = cfg_string(cfg, "mesh_bus");
    // Only the opening value defaults to "mesh_bus.log"; the write stores whatever trimmed text
    // the entry holds.
    if (v.bus.isEmpty())
        v.bus = u"mesh_bus.log"_s;
    v.radio = cfg_string(cfg, "mesh_port");
    v.route_log = cfg_bool(cfg, "route_log");
    v.web_enabled = cfg_bool(cfg, "web_enabled");
    v.web_port = QString::number(cfg_int(cfg, "web_port"));
    return v;
}

bool setup_changed(const SetupValues& a, const SetupValues& b)
{
    // Only the free-text entries compare trimmed, so padding there alone does not count as a
    // change; the title and tent names compare exactly.
    const auto t = [](const QString& s) { return s.trimmed(); };
    return t(a.csv_path) != t(b.csv_path) || a.app_title != b.app_title ||
           a.tent_names != b.tent_names || a.default_tent_position != b.default_tent_position ||
           a.font_size != b.font_size || a.time_format != b.time_format || a.beacon != b.beacon ||
           t(a.overdue) != t(b.overdue) || a.displayed_fields != b.displayed_fields ||
           a.mode != b.mode || t(a.station) != t(b.station) || t(a.channel) != t(b.channel) ||
           t(a.channel_name) != t(b.channel_name) || a.send_comments != b.send_comments ||
           a.transport != b.transport || t(a.bus) != t(b.bus) || t(a.radio) != t(b.radio) ||
           a.web_enabled != b.web_enabled || t(a.web_port) != t(b.web_port) ||
           a.route_log != b.route_log;
}

std::optional<int> write_setup_values(Config& cfg, const SetupValues& v)
{
    cfg["csv_path"] = to_json_text(v.csv_path.trimmed());
    const QString title = v.app_title.trimmed();
    cfg["app_title"] = to_json_text(title.isEmpty() ? DEFAULT_TITLE : title);
    Config tents = Config::array();
    QStringList trimmed;
    for (const QString& name : v.tent_names) {
        trimmed.append(name.trimmed());
        tents.push_back(to_json_text(name.trimmed()));
    }
    cfg["tent_names"] = tents;
    // The index uses the trimmed names, so a tent holding only spaces stores -1.
    cfg["default_tent_index"] = default_tent_index_for(v.default_tent_position, trimmed);
    Config fields = Config::object();
    for (const auto& [column, shown] : v.displayed_fields)
        fields[to_json_text(column)] = shown;
    cfg["displayed_fields"] = fields;
    cfg["time_format"] = to_json_text(time_format_value_for(v.time_format));
    // The right side of the assignment is evaluated first (C++17), so the previous value read here
    // is the one stored before this save.
    cfg["heartbeat_ms"] = heartbeat_ms_for(v.beacon, cfg_int(cfg, "heartbeat_ms"));
    cfg["overdue_minutes"] = overdue_minutes_for(v.overdue, int(cfg_int(cfg, "overdue_minutes")));
    cfg["mesh_mode"] = to_json_text(mode_value_for(v.mode));
    cfg["mesh_station"] = to_json_text(v.station.trimmed());
    cfg["mesh_channel"] = channel_for(v.channel);
    cfg["mesh_channel_name"] = to_json_text(v.channel_name.trimmed());
    cfg["mesh_send_comments"] = v.send_comments;
    cfg["mesh_transport"] = to_json_text(transport_value_for(v.transport));
    cfg["mesh_bus"] = to_json_text(v.bus.trimmed());
    cfg["mesh_port"] = to_json_text(v.radio.trimmed());
    cfg["web_enabled"] = v.web_enabled;
    cfg["web_port"] = web_port_for(v.web_port);
    cfg["route_log"] = v.route_log;
    // `font_size` is not written into the map; the caller applies the returned size.
    return font_size_for(v.font_size);
}
