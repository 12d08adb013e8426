// make_transport: settings to a transport.
#include "transport_factory.h"

#include "fake_mesh.h"
#include "meshcore_transport.h"
#include "udp_transport.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

int radio_channel(const Config& cfg)
{
    bool ok = false;
    const int slot = channel_text(cfg).toInt(&ok);
    // Empty or non-numeric text fails toInt, and a slot of 0 or below also falls back: "3" gives
    // 3, while "0" or "abc" gives 1.
    return ok && slot > 0 ? slot : 1;
}

QString channel_text(const Config& cfg)
{
    const auto it = cfg.find("mesh_channel");
    if (it == cfg.end())
        return {};
    // An integer setting becomes its decimal text, so 2 and "2" give the same channel text.
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    if (it->is_string())
        return from_json_text(it->get<std::string>()).trimmed();
    // A setting of any other kind yields empty text.
    return {};
}

TransportChoice make_transport(const Config& cfg, const TransportPlace& place)
{
    const QString kind = cfg_string(cfg, "mesh_transport");
    if (kind == u"udp") {
        QString port = cfg_string(cfg, "mesh_port").trimmed();
        if (port.isEmpty())
            port = u"4000"_s;
        const QString tag = channel_text(cfg);
        return {
            std::make_unique<UDPBroadcastTransport>(
                port, cfg_string(cfg, "mesh_udp_address").trimmed(), tag == u"0" ? QString() : tag),
            {}};
    }
    if (kind == u"demo" || kind == u"bridge" || kind == u"fake") {
        QString bus = place.bus;
        if (bus.isEmpty())
            bus = cfg_string(cfg, "mesh_bus").trimmed();
        if (bus.isEmpty())
            bus = u"mesh_bus.log"_s;
        // A relative bus path, the default included, is resolved in the settings file's folder
        // rather than the working directory.
        if (QFileInfo(bus).isRelative())
            bus = QDir(place.config_dir).filePath(bus);
        return {std::make_unique<FakeMesh>(bus), {}};
    }
    if (kind != u"serial" && kind != u"ble" && kind != u"tcp")
        return {nullptr, u"Unknown mesh transport '%1'."_s.arg(kind)};
    // The radio kinds need `mesh_port`; the message names what it holds for each kind.
    if (cfg_string(cfg, "mesh_port").trimmed().isEmpty()) {
        const QString what = kind == u"ble"   ? u"Bluetooth address"_s
                             : kind == u"tcp" ? u"radio IP address"_s
                                              : u"COM port"_s;
        return {nullptr, u"Mesh needs a %1 - set it in Setup."_s.arg(what)};
    }
    const QString port_text = cfg_string(cfg, "mesh_port").trimmed();
    MeshCoreOptions o;
    o.channel = radio_channel(cfg);
    o.channel_name = cfg_string(cfg, "mesh_channel_name").trimmed();
    // The routing log is written only when `route_log` is set and a roster is known, next to that
    // roster.
    if (cfg_bool(cfg, "route_log") && !place.roster.isEmpty())
        o.route_log_path = QFileInfo(place.roster).dir().filePath(u"mesh_routing.log"_s);
    if (kind == u"tcp") {
        const qsizetype colon = port_text.indexOf(u':');
        o.tcp_host = (colon < 0 ? port_text : port_text.first(colon)).trimmed();
        o.tcp_port = colon < 0 ? QString() : port_text.sliced(colon + 1);
    } else if (kind == u"ble") {
        o.address = port_text;
    } else {
        o.port = port_text;
    }
    return {std::make_unique<MeshCoreTransport>(std::move(o)), {}};
}
