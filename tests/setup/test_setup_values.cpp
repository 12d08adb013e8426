// The Setup rules without widgets: labels, whole numbers, beacon, port, channel choice, default
// tent, the change check, the opening values, the write into the settings map, the import notice.
#include "import_notice.h"
#include "setup_values.h"

#include <QtTest>

using namespace Qt::StringLiterals;

using ChannelList = QList<std::pair<int, QString>>;
using OptInt = std::optional<int>;
using OptString = std::optional<QString>;

class SetupValuesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stored_value_to_label_data();
    void stored_value_to_label();
    void label_to_stored_value_data();
    void label_to_stored_value();
    void whole_numbers_data();
    void whole_numbers();
    void half_rounds_to_even_data();
    void half_rounds_to_even();
    void beacon_rule_data();
    void beacon_rule();
    void overdue_rule_data();
    void overdue_rule();
    void port_and_channel_entries_data();
    void port_and_channel_entries();
    void default_tent_rules_data();
    void default_tent_rules();
    void default_tent_labels_show_blank_names_empty();
    void usable_channels_data();
    void usable_channels();
    void first_channel_choice_data();
    void first_channel_choice();
    void opening_values_from_settings();
    void change_check_data();
    void change_check();
    void write_into_settings();
    void write_drops_fields_of_other_rosters();
    void import_notice_data();
    void import_notice();
};

void SetupValuesTest::stored_value_to_label_data()
{
    // The label lookups are exact and case-sensitive. An unknown or upper-case mode shows Off, the
    // transports not offered (ble and fake) show the serial label, and any time value other than
    // "12" shows 24-hour.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("label");
    QTest::newRow("mode send") << u"mode"_s << u"send"_s << u"Send only"_s;
    QTest::newRow("mode both") << u"mode"_s << u"both"_s << u"Send + Receive"_s;
    QTest::newRow("mode unknown shows Off") << u"mode"_s << u"loud"_s << u"Off"_s;
    QTest::newRow("mode upper case is not a mode") << u"mode"_s << u"BOTH"_s << u"Off"_s;
    QTest::newRow("transport udp") << u"transport"_s << u"udp"_s << u"Network Sync (WiFi/AREDN)"_s;
    QTest::newRow("transport bridge") << u"transport"_s << u"bridge"_s << u"Bridge"_s;
    QTest::newRow("transport ble shows serial")
        << u"transport"_s << u"ble"_s << u"MeshCore (Serial USB)"_s;
    QTest::newRow("transport fake shows serial")
        << u"transport"_s << u"fake"_s << u"MeshCore (Serial USB)"_s;
    QTest::newRow("time 12") << u"time"_s << u"12"_s << u"12-hour AM/PM"_s;
    QTest::newRow("time 24") << u"time"_s << u"24"_s << u"24-hour"_s;
    QTest::newRow("time other is 24") << u"time"_s << u"12h"_s << u"24-hour"_s;
}

void SetupValuesTest::stored_value_to_label()
{
    QFETCH(QString, kind);
    QFETCH(QString, stored);
    QFETCH(QString, label);
    if (kind == u"mode")
        QCOMPARE(mode_label_for(stored), label);
    else if (kind == u"transport")
        QCOMPARE(transport_label_for(stored), label);
    else
        QCOMPARE(time_format_label_for(stored), label);
}

void SetupValuesTest::label_to_stored_value_data()
{
    // The reverse lookups fall back: an empty mode label gives "off", an unknown transport label
    // gives "serial", and the bare label "12" also gives "12".
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("stored");
    QTest::newRow("Receive only") << u"mode"_s << u"Receive only"_s << u"receive"_s;
    QTest::newRow("Off") << u"mode"_s << u"Off"_s << u"off"_s;
    QTest::newRow("no mode label") << u"mode"_s << QString() << u"off"_s;
    QTest::newRow("MeshCore WiFi") << u"transport"_s << u"MeshCore WiFi (TCP)"_s << u"tcp"_s;
    QTest::newRow("Demo Mode") << u"transport"_s << u"Demo Mode"_s << u"demo"_s;
    QTest::newRow("no transport label") << u"transport"_s << u"BLE"_s << u"serial"_s;
    QTest::newRow("12-hour") << u"time"_s << u"12-hour AM/PM"_s << u"12"_s;
    QTest::newRow("24-hour") << u"time"_s << u"24-hour"_s << u"24"_s;
    QTest::newRow("starts with 12") << u"time"_s << u"12"_s << u"12"_s;
}

void SetupValuesTest::label_to_stored_value()
{
    QFETCH(QString, kind);
    QFETCH(QString, label);
    QFETCH(QString, stored);
    if (kind == u"mode")
        QCOMPARE(mode_value_for(label), stored);
    else if (kind == u"transport")
        QCOMPARE(transport_value_for(label), stored);
    else
        QCOMPARE(time_format_value_for(label), stored);
}

void SetupValuesTest::whole_numbers_data()
{
    // Accepted input is optional blanks around one optional sign and ASCII digits. Values outside
    // the int range, decimals, inner blanks, a sign alone and non-ASCII digits give no value.
    QTest::addColumn<QString>("text");
    QTest::addColumn<OptInt>("number");
    QTest::newRow("digits") << u"600"_s << OptInt(600);
    QTest::newRow("blanks around") << u"  75 "_s << OptInt(75);
    QTest::newRow("plus sign") << u"+90"_s << OptInt(90);
    QTest::newRow("minus sign") << u"-5"_s << OptInt(-5);
    QTest::newRow("int max") << u"2147483647"_s << OptInt(2147483647);
    // -2147483647 - 1 writes INT_MIN as an int expression, because the literal 2147483648 does not
    // fit an int.
    QTest::newRow("int min") << u"-2147483648"_s << OptInt(-2147483647 - 1);
    QTest::newRow("beyond int") << u"2147483648"_s << OptInt();
    QTest::newRow("far beyond int") << u"99999999999999999999"_s << OptInt();
    QTest::newRow("empty") << QString() << OptInt();
    QTest::newRow("sign alone") << u"-"_s << OptInt();
    QTest::newRow("decimal point") << u"1.5"_s << OptInt();
    QTest::newRow("letters") << u"abc"_s << OptInt();
    QTest::newRow("inner blank") << u"6 0"_s << OptInt();
    QTest::newRow("non-ASCII digits") << u"\u0663\u0660"_s << OptInt();
}

void SetupValuesTest::whole_numbers()
{
    QFETCH(QString, text);
    QFETCH(OptInt, number);
    QCOMPARE(parse_whole_number(text), number);
}

void SetupValuesTest::half_rounds_to_even_data()
{
    // Milliseconds become seconds with ties rounded to even: 90500 gives 90.5 and then 90, 91500
    // gives 92, 500 gives 0, and 1500 gives 2. beacon_text_for shows the same rounded seconds as
    // text.
    QTest::addColumn<qint64>("ms");
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("beacon_text");
    QTest::newRow("zero") << qint64(0) << qint64(0) << u"0"_s;
    QTest::newRow("whole") << qint64(120000) << qint64(120) << u"120"_s;
    QTest::newRow("half to even down") << qint64(90500) << qint64(90) << u"90"_s;
    QTest::newRow("half to even up") << qint64(91500) << qint64(92) << u"92"_s;
    QTest::newRow("below half") << qint64(60499) << qint64(60) << u"60"_s;
    QTest::newRow("above half") << qint64(60501) << qint64(61) << u"61"_s;
    QTest::newRow("half of zero") << qint64(500) << qint64(0) << u"0"_s;
    QTest::newRow("half of one") << qint64(1500) << qint64(2) << u"2"_s;
}

void SetupValuesTest::half_rounds_to_even()
{
    QFETCH(qint64, ms);
    QFETCH(qint64, seconds);
    QFETCH(QString, beacon_text);
    QCOMPARE(round_half_even_seconds(ms), seconds);
    QCOMPARE(beacon_text_for(ms), beacon_text);
}

void SetupValuesTest::beacon_rule_data()
{
    // An empty, blank, zero or negative entry turns the beacon off, and 1 to 59 s is raised to 60
    // s. An entry that is not a whole number keeps the previous value in whole seconds, so 90500
    // becomes 90 s, that is 90000. Large entries are capped at 2147483 s, or 2147483000 ms, which
    // is just under the int maximum.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<qint64>("previous_ms");
    QTest::addColumn<qint64>("heartbeat_ms");
    QTest::newRow("empty is off") << QString() << qint64(120000) << qint64(0);
    QTest::newRow("blanks only is off") << u"   "_s << qint64(120000) << qint64(0);
    QTest::newRow("0 is off") << u"0"_s << qint64(120000) << qint64(0);
    QTest::newRow("30 raised to 60") << u"30"_s << qint64(120000) << qint64(60000);
    QTest::newRow("1 raised to 60") << u"1"_s << qint64(0) << qint64(60000);
    QTest::newRow("59 raised to 60") << u"59"_s << qint64(0) << qint64(60000);
    QTest::newRow("60 stays") << u"60"_s << qint64(0) << qint64(60000);
    QTest::newRow("600 seconds") << u"600"_s << qint64(0) << qint64(600000);
    QTest::newRow("negative is off") << u"-5"_s << qint64(120000) << qint64(0);
    QTest::newRow("abc keeps previous") << u"abc"_s << qint64(180000) << qint64(180000);
    QTest::newRow("abc keeps off") << u"abc"_s << qint64(0) << qint64(0);
    QTest::newRow("abc keeps previous in whole seconds")
        << u"abc"_s << qint64(90500) << qint64(90000);
    QTest::newRow("decimal keeps previous") << u"90.5"_s << qint64(120000) << qint64(120000);
    QTest::newRow("largest that fits a timer") << u"2147483"_s << qint64(0) << qint64(2147483000);
    QTest::newRow("larger is capped to fit a timer")
        << u"99999999"_s << qint64(0) << qint64(2147483000);
    // 99999999999 does not fit an int, so it fails to parse and keeps the previous value rather
    // than being capped.
    QTest::newRow("beyond a whole number keeps previous")
        << u"99999999999"_s << qint64(120000) << qint64(120000);
}

void SetupValuesTest::beacon_rule()
{
    QFETCH(QString, entry);
    QFETCH(qint64, previous_ms);
    QFETCH(qint64, heartbeat_ms);
    QCOMPARE(heartbeat_ms_for(entry, previous_ms), heartbeat_ms);
}

void SetupValuesTest::overdue_rule_data()
{
    // Overdue minutes: an empty, zero or negative entry turns the check off, entries above 1440
    // are capped at 1440, and text or decimals keep the previous value.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("previous");
    QTest::addColumn<int>("minutes");
    QTest::newRow("empty is off") << QString() << 30 << 0;
    QTest::newRow("0 is off") << u"0"_s << 30 << 0;
    QTest::newRow("45 with blanks") << u" 45 "_s << 30 << 45;
    QTest::newRow("1 stays") << u"1"_s << 30 << 1;
    QTest::newRow("negative is off") << u"-10"_s << 30 << 0;
    QTest::newRow("a day stays") << u"1440"_s << 30 << 1440;
    QTest::newRow("more than a day is capped") << u"100000"_s << 30 << 1440;
    QTest::newRow("text keeps previous") << u"half an hour"_s << 30 << 30;
    QTest::newRow("decimal keeps previous") << u"12.5"_s << 20 << 20;
}

void SetupValuesTest::overdue_rule()
{
    QFETCH(QString, entry);
    QFETCH(int, previous);
    QFETCH(int, minutes);
    QCOMPARE(overdue_minutes_for(entry, previous), minutes);
}

void SetupValuesTest::port_and_channel_entries_data()
{
    // web_port_for falls back to 8000 and channel_for to 1 when the entry is not a whole number.
    // Any whole number passes unchecked, including 0 and 70000.
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("web_port");
    QTest::addColumn<int>("channel");
    QTest::newRow("empty") << QString() << 8000 << 1;
    QTest::newRow("not a number") << u"http"_s << 8000 << 1;
    QTest::newRow("decimal") << u"80.5"_s << 8000 << 1;
    QTest::newRow("trimmed number") << u" 8080 "_s << 8080 << 8080;
    QTest::newRow("zero is a number") << u"0"_s << 0 << 0;
    QTest::newRow("no range check") << u"70000"_s << 70000 << 70000;
}

void SetupValuesTest::port_and_channel_entries()
{
    QFETCH(QString, entry);
    QFETCH(int, web_port);
    QFETCH(int, channel);
    QCOMPARE(web_port_for(entry), web_port);
    QCOMPARE(channel_for(entry), channel);
}

void SetupValuesTest::default_tent_rules_data()
{
    // "stored" is the saved tent index and "position" is the combo index, where 0 means none, so
    // stored index n shows at n + 1 and out-of-range indexes show 0. A tent named blank or spaces
    // only saves as -1 and gives no title; a named tent gives its trimmed name plus " Tent".
    QTest::addColumn<int>("stored");
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("tents");
    QTest::addColumn<int>("index_saved");
    QTest::addColumn<OptString>("title");
    const QStringList tents{u"Finish Line"_s, u" Brewery "_s, QString(), u"   "_s, u"UCC"_s};
    QTest::newRow("none") << -1 << 0 << tents << -1 << OptString();
    QTest::newRow("first tent") << 0 << 1 << tents << 0 << OptString(u"Finish Line Tent"_s);
    QTest::newRow("name trimmed in the title")
        << 1 << 2 << tents << 1 << OptString(u"Brewery Tent"_s);
    QTest::newRow("blank name stores none") << 2 << 3 << tents << -1 << OptString();
    QTest::newRow("spaces-only name stores none") << 3 << 4 << tents << -1 << OptString();
    QTest::newRow("last tent") << 4 << 5 << tents << 4 << OptString(u"UCC Tent"_s);
    QTest::newRow("index above range shows none") << 5 << 0 << tents << -1 << OptString();
    QTest::newRow("index below range shows none") << -3 << 0 << tents << -1 << OptString();
}

void SetupValuesTest::default_tent_rules()
{
    QFETCH(int, stored);
    QFETCH(int, position);
    QFETCH(QStringList, tents);
    QFETCH(int, index_saved);
    QFETCH(OptString, title);
    QCOMPARE(default_tent_position(stored), position);
    QCOMPARE(default_tent_index_for(position, tents), index_saved);
    QCOMPARE(title_for_default_tent(position, tents), title);
    QCOMPARE(default_tent_index_for(-1, tents), -1); // no selection
}

void SetupValuesTest::default_tent_labels_show_blank_names_empty()
{
    // The labels start with the "none" entry. Blank-only names show as empty, while other names
    // keep their surrounding blanks.
    QCOMPARE(
        default_tent_labels({u"A"_s, QString(), u"  "_s, u" D "_s, u"E"_s}),
        QStringList({u"(none - Info station)"_s, u"A"_s, QString(), QString(), u" D "_s, u"E"_s}));
}

void SetupValuesTest::usable_channels_data()
{
    // usable_channels trims the names, leaves out blank ones, and skips a label already seen. "
    // Race" on channel 1 trims to the same label as "Race" on channel 1, while "Race" on channel 2
    // differs by its number. A label reads "name  (ch n)", with two spaces.
    QTest::addColumn<ChannelList>("list");
    QTest::addColumn<QStringList>("labels");
    QTest::newRow("two channels") << ChannelList{{0, u"Public"_s}, {1, u"Race"_s}}
                                  << QStringList{u"Public  (ch 0)"_s, u"Race  (ch 1)"_s};
    QTest::newRow("blank names left out, names trimmed")
        << ChannelList{{0, u"  "_s}, {1, QString()}, {2, u" Race "_s}}
        << QStringList{u"Race  (ch 2)"_s};
    QTest::newRow("repeated label adds nothing")
        << ChannelList{{1, u"Race"_s}, {1, u" Race"_s}, {2, u"Race"_s}}
        << QStringList{u"Race  (ch 1)"_s, u"Race  (ch 2)"_s};
    QTest::newRow("empty") << ChannelList{} << QStringList{};
}

void SetupValuesTest::usable_channels()
{
    QFETCH(ChannelList, list);
    QFETCH(QStringList, labels);
    QStringList got;
    // The leading :: calls the free function, because inside the slot the unqualified name would
    // find the slot itself.
    for (const ChannelEntry& e : ::usable_channels(list))
        got.append(e.label());
    QCOMPARE(got, labels);
}

void SetupValuesTest::first_channel_choice_data()
{
    // The trimmed stored name is matched first, and the stored number is kept with it, so 7 stays
    // 7. Without a name match the choice is the slot at the stored number, and a number past the
    // list picks the last entry, whose number replaces it (5 gives position 1, channel 1). An
    // empty list gives position -1 and leaves the stored values unchanged.
    QTest::addColumn<ChannelList>("list");
    QTest::addColumn<int>("stored_channel");
    QTest::addColumn<QString>("stored_name");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    const ChannelList two{{0, u"Public"_s}, {1, u"Race"_s}};
    QTest::newRow("by name") << two << 1 << u"Race"_s << 1 << 1 << u"Race"_s;
    QTest::newRow("by name keeps a different number")
        << two << 7 << u" Race "_s << 1 << 7 << u"Race"_s;
    QTest::newRow("by slot when no name") << two << 0 << QString() << 0 << 0 << u"Public"_s;
    QTest::newRow("by slot when the name is unknown")
        << two << 1 << u"Secret"_s << 1 << 1 << u"Race"_s;
    QTest::newRow("last entry sets the number") << two << 5 << QString() << 1 << 1 << u"Race"_s;
    QTest::newRow("no entries keep the stored values")
        << ChannelList{} << 3 << u"Race"_s << -1 << 3 << u"Race"_s;
}

void SetupValuesTest::first_channel_choice()
{
    QFETCH(ChannelList, list);
    QFETCH(int, stored_channel);
    QFETCH(QString, stored_name);
    QFETCH(int, position);
    QFETCH(int, channel);
    QFETCH(QString, name);
    const ChannelChoice got =
        ::first_channel_choice(::usable_channels(list), stored_channel, stored_name);
    QCOMPARE(got.position, position);
    QCOMPARE(got.channel, channel);
    QCOMPARE(got.name, name);
}

void SetupValuesTest::opening_values_from_settings()
{
    Config cfg = DEFAULT_CONFIG;
    // An empty bus shows the default name mesh_bus.log.
    cfg["mesh_bus"] = "";
    // Channel 0 shows as "1", the same as a non-number channel below.
    cfg["mesh_channel"] = 0;
    cfg["heartbeat_ms"] = 0;
    cfg["mesh_channel_name"] = "  Race ";
    // Only roster columns other than Tent and Comment are listed, each once, in roster order.
    // Stored ticks apply by name (Age on, Bib off), columns without a stored tick such as Shirt
    // start unticked, and stored names not in the roster, such as Gone, are dropped.
    cfg["displayed_fields"] = {{"Age", true}, {"Gone", true}, {"Bib", false}};
    const SetupValues v =
        setup_values_from(cfg, {u"Bib"_s, u"Age"_s, u"Tent"_s, u"Shirt"_s, u"Age"_s, u"Comment"_s});
    QCOMPARE(v.bus, u"mesh_bus.log"_s);
    QCOMPARE(v.channel, u"1"_s);
    QCOMPARE(v.beacon, u"0"_s);
    QCOMPARE(v.channel_name, u"Race"_s);
    QCOMPARE(v.app_title, u"Tent Check-In"_s);
    QCOMPARE(v.web_port, u"8000"_s);
    QCOMPARE(v.font_size, u"11"_s);
    QCOMPARE(v.mode, u"Send + Receive"_s);
    // Position 1 corresponds to stored tent index 0 in the default settings.
    QCOMPARE(v.default_tent_position, 1);
    QVERIFY(v.send_comments);
    const QList<std::pair<QString, bool>> fields{
        {u"Bib"_s, false}, {u"Age"_s, true}, {u"Shirt"_s, false}};
    QCOMPARE(v.displayed_fields, fields);

    cfg["mesh_channel"] = "abc"; // not a number: shows 1 as well
    // A one-name tent list is padded to five entries with empty names.
    cfg["tent_names"] = {"Only"};
    const SetupValues w = setup_values_from(cfg, {});
    QCOMPARE(w.channel, u"1"_s);
    QCOMPARE(w.tent_names, QStringList({u"Only"_s, QString(), QString(), QString(), QString()}));
    QVERIFY(w.displayed_fields.isEmpty());
}

void SetupValuesTest::change_check_data()
{
    // Each row changes one field from the opening values, and "changed" says whether setup_changed
    // should report it. Path, station, channel, bus and port are compared after trimming, so
    // blank-only differences do not count. Title and beacon text compare as typed, so a trailing
    // blank counts as a change.
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("changed");
    QTest::newRow("roster path blanks only") << u"csv_path"_s << u" /r.csv  "_s << false;
    QTest::newRow("roster path") << u"csv_path"_s << u"/s.csv"_s << true;
    QTest::newRow("title") << u"app_title"_s << u"Brewery Tent"_s << true;
    QTest::newRow("title blanks count") << u"app_title"_s << u"Tent Check-In "_s << true;
    QTest::newRow("tent text") << u"tent"_s << u"Brewery "_s << true;
    QTest::newRow("font size") << u"font_size"_s << u"16"_s << true;
    QTest::newRow("beacon text") << u"beacon"_s << u"120 "_s << true;
    QTest::newRow("station blanks only") << u"station"_s << u" S1 "_s << false;
    QTest::newRow("station") << u"station"_s << u"S2"_s << true;
    QTest::newRow("channel blanks only") << u"channel"_s << u" 1"_s << false;
    QTest::newRow("channel name") << u"channel_name"_s << u"Race"_s << true;
    QTest::newRow("bus blanks only") << u"bus"_s << u"mesh_bus.log "_s << false;
    QTest::newRow("radio") << u"radio"_s << u"COM5"_s << true;
    QTest::newRow("port blanks only") << u"web_port"_s << u"8000 "_s << false;
    QTest::newRow("field tick") << u"field"_s << QString() << true;
    QTest::newRow("route log tick") << u"route_log"_s << QString() << true;
    QTest::newRow("send comments tick") << u"send_comments"_s << QString() << true;
    QTest::newRow("default tent") << u"default_tent"_s << QString() << true;
    QTest::newRow("transport") << u"transport"_s << u"Demo Mode"_s << true;
    QTest::newRow("time format") << u"time_format"_s << u"12-hour AM/PM"_s << true;
    QTest::newRow("mode") << u"mode"_s << u"Off"_s << true;
    QTest::newRow("phone tick") << u"web_enabled"_s << QString() << true;
}

void SetupValuesTest::change_check()
{
    QFETCH(QString, field);
    QFETCH(QString, value);
    QFETCH(bool, changed);
    Config cfg = DEFAULT_CONFIG;
    cfg["csv_path"] = "/r.csv";
    cfg["mesh_station"] = "S1";
    const SetupValues opening = setup_values_from(cfg, {u"Bib"_s, u"Age"_s});
    // now starts as an exact copy, so the first check must report no change.
    SetupValues now = opening;
    QVERIFY(!setup_changed(opening, now));
    if (field == u"csv_path")
        now.csv_path = value;
    else if (field == u"app_title")
        now.app_title = value;
    else if (field == u"tent")
        now.tent_names[1] = value;
    else if (field == u"font_size")
        now.font_size = value;
    else if (field == u"beacon")
        now.beacon = value;
    else if (field == u"station")
        now.station = value;
    else if (field == u"channel")
        now.channel = value;
    else if (field == u"channel_name")
        now.channel_name = value;
    else if (field == u"bus")
        now.bus = value;
    else if (field == u"radio")
        now.radio = value;
    else if (field == u"web_port")
        now.web_port = value;
    else if (field == u"field")
        now.displayed_fields[1].second = !now.displayed_fields[1].second;
    else if (field == u"route_log")
        now.route_log = !now.route_log;
    else if (field == u"send_comments")
        now.send_comments = !now.send_comments;
    else if (field == u"default_tent")
        now.default_tent_position = 4;
    else if (field == u"transport")
        now.transport = value;
    else if (field == u"time_format")
        now.time_format = value;
    else if (field == u"mode")
        now.mode = value;
    else if (field == u"web_enabled")
        now.web_enabled = !now.web_enabled;
    else
        QFAIL("unknown field");
    QCOMPARE(setup_changed(opening, now), changed);
}

void SetupValuesTest::write_into_settings()
{
    Config cfg = DEFAULT_CONFIG;
    cfg["x_note"] = "kept";
    cfg["mesh_transport"] = "ble";
    cfg["heartbeat_ms"] = 180000;
    SetupValues v = setup_values_from(cfg, {});
    v.csv_path = u"  /data/roster.csv "_s;
    v.app_title = u"   "_s;
    v.tent_names = {u" Finish "_s, u"Brewery"_s, u"   "_s, u"Info"_s, u"UCC"_s};
    v.default_tent_position = 3; // the blank third tent
    // "abc" is not a whole number, so the stored 180000 ms is kept.
    v.beacon = u"abc"_s;
    v.station = u" S1 "_s;
    v.channel = u" 4 "_s;
    v.channel_name = u" Race "_s;
    v.bus = u"  "_s;
    v.radio = u" COM5 "_s;
    // "port" is not a number, so 8000 is written.
    v.web_port = u"port"_s;
    v.font_size = u"16"_s;
    v.time_format = u"12-hour AM/PM"_s;
    v.mode = u"Receive only"_s;

    // The return value is the parsed font size for the caller to apply; the settings map keeps 11.
    QCOMPARE(write_setup_values(cfg, v), OptInt(16));
    QCOMPARE(cfg_string(cfg, "csv_path"), u"/data/roster.csv"_s);
    // A blank title falls back to the default title.
    QCOMPARE(cfg_string(cfg, "app_title"), u"Tent Check-In"_s);
    QCOMPARE(cfg_string_list(cfg, "tent_names"),
             QStringList({u"Finish"_s, u"Brewery"_s, QString(), u"Info"_s, u"UCC"_s}));
    // The chosen default tent has a blank name, so -1 is stored.
    QCOMPARE(cfg_int(cfg, "default_tent_index"), -1);
    QCOMPARE(cfg_int(cfg, "heartbeat_ms"), 180000);
    QCOMPARE(cfg_string(cfg, "time_format"), u"12"_s);
    QCOMPARE(cfg_string(cfg, "mesh_mode"), u"receive"_s);
    QCOMPARE(cfg_string(cfg, "mesh_station"), u"S1"_s);
    QCOMPARE(cfg_int(cfg, "mesh_channel"), 4);
    QCOMPARE(cfg_string(cfg, "mesh_channel_name"), u"Race"_s);
    QCOMPARE(cfg_string(cfg, "mesh_transport"), u"serial"_s);       // ble is not offered
    QCOMPARE(cfg.at("mesh_bus").get<std::string>(), std::string()); // may be empty
    QCOMPARE(cfg_string(cfg, "mesh_port"), u"COM5"_s);
    QCOMPARE(cfg_int(cfg, "web_port"), 8000);
    QCOMPARE(cfg_string(cfg, "x_note"), u"kept"_s);
    QCOMPARE(cfg_int(cfg, "font_size"), 11); // applied by the caller, not written here

    v.font_size = u"big"_s;
    // A font size that cannot be parsed returns no value.
    QCOMPARE(write_setup_values(cfg, v), OptInt());
}

void SetupValuesTest::write_drops_fields_of_other_rosters()
{
    Config cfg = DEFAULT_CONFIG;
    // Writing replaces displayed_fields with exactly the current roster's fields. "Old" from
    // another roster is dropped, and Age takes the new tick.
    cfg["displayed_fields"] = {{"Old", true}, {"Age", false}};
    SetupValues v = setup_values_from(cfg, {u"Bib"_s, u"Age"_s});
    v.displayed_fields[1].second = true;
    write_setup_values(cfg, v);
    const QList<std::pair<QString, bool>> fields{{u"Bib"_s, false}, {u"Age"_s, true}};
    QCOMPARE(cfg_bool_map(cfg, "displayed_fields"), fields);

    // With no roster columns the map is left as an empty object rather than being removed.
    write_setup_values(cfg, setup_values_from(cfg, {}));
    QVERIFY(cfg_bool_map(cfg, "displayed_fields").isEmpty());
    QVERIFY(cfg.at("displayed_fields").is_object());
}

void SetupValuesTest::import_notice_data()
{
    // "headers" are the CSV headers after the import, and "warns" says whether the notice adds the
    // no-bib warning. Bib names match after trimming and ignoring case, so " BIB # " counts. The
    // warning quotes the first non-blank row, cuts each header to 30 characters plus "...", and
    // lists the first eight headers, then "and N more".
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QStringList>("contains");
    QTest::addColumn<bool>("warns");
    const QStringList app{u"Tent"_s, u"InTime"_s, u"OutTime"_s, u"Comment"_s};
    QTest::newRow("bib found") << (QStringList{u"No."_s, u"Last Name"_s} + app) << QStringList{}
                               << false;
    QTest::newRow("bib in another case")
        << (QStringList{u" BIB # "_s} + app) << QStringList{} << false;
    QTest::newRow("title line above the headers")
        << (QStringList{u"Spring Race 2024 - Roster"_s, QString(), QString()} + app)
        << QStringList{u"first non-blank row of the sheet: 'Spring Race 2024 - Roster', '', ''."_s,
                       u"'no.', 'no', 'bib', 'bib #', 'bib#', 'bibnumber', 'bib number'"_s}
        << true;
    QTest::newRow("long header cut")
        << QStringList{u"An overly long title line that goes on and on"_s}
        << QStringList{u"'An overly long title line that...'"_s} << true;
    // 29 x's plus one emoji make 30 characters, although the emoji takes two UTF-16 units. The cut
    // keeps that whole emoji and drops the second one.
    QTest::newRow("cut counts characters, not UTF-16 units")
        << QStringList{QString(29, u'x') + u"\U0001F3C3\U0001F3C3"_s}
        << QStringList{u"'"_s + QString(29, u'x') + u"\U0001F3C3...'"_s} << true;
    QTest::newRow("many headers cut to the first eight")
        << QStringList{u"A"_s, u"B"_s, u"C"_s, u"D"_s, u"E"_s,
                       u"F"_s, u"G"_s, u"H"_s, u"I"_s, u"J"_s}
        << QStringList{u"'G', 'H' and 2 more."_s} << true;
    // When the headers are only the program's own columns, the notice says there are no other
    // columns.
    QTest::newRow("only the program's columns")
        << app << QStringList{u"(no columns besides Tent, InTime, OutTime, Comment)"_s} << true;
}

void SetupValuesTest::import_notice()
{
    QFETCH(QStringList, headers);
    QFETCH(QStringList, contains);
    QFETCH(bool, warns);
    const QString text = import_complete_text(u"/data/roster.csv"_s, headers);
    QVERIFY(text.startsWith(u"Imported roster to:\n/data/roster.csv"_s));
    if (!warns) {
        // Without a warning, the text is exactly the success line and nothing more.
        QCOMPARE(text, u"Imported roster to:\n/data/roster.csv"_s);
        return;
    }
    QVERIFY2(text.contains(u"Warning: no bib column was found."_s), qPrintable(text));
    for (const QString& part : contains)
        QVERIFY2(text.contains(part), qPrintable(text));
}

// The tests create no widgets, so no QApplication is needed.
QTEST_APPLESS_MAIN(SetupValuesTest)
#include "test_setup_values.moc"
