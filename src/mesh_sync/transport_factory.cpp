// make_transport: settings to a transport.
#include "transport_factory.h"

#include "failure.h"
#include "fake_mesh.h"
#include "udp_transport.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// The radio kinds cannot start in this build; they fail like a radio that does not answer.
class RadioUnavailable final : public Transport {
public:
    void start() override
    {
        throw Failure(u"radio support (serial, tcp, ble) is not part of this version yet"_s);
    }
    void send(const QString&) override {}
};

} // namespace

QString channel_text(const Config& cfg)
{
    const auto it = cfg.find("mesh_channel");
    if (it == cfg.end())
        return {};
    if (it->is_number_integer())
        return QString::number(it->get<qint64>());
    if (it->is_string())
        return from_json_text(it->get<std::string>()).trimmed();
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
        if (QFileInfo(bus).isRelative())
            bus = QDir(place.config_dir).filePath(bus);
        return {std::make_unique<FakeMesh>(bus), {}};
    }
    if (kind != u"serial" && kind != u"ble" && kind != u"tcp")
        return {nullptr, u"Unknown mesh transport '%1'."_s.arg(kind)};
    if (cfg_string(cfg, "mesh_port").trimmed().isEmpty()) {
        const QString what = kind == u"ble"   ? u"Bluetooth address"_s
                             : kind == u"tcp" ? u"radio IP address"_s
                                              : u"COM port"_s;
        return {nullptr, u"Mesh needs a %1 - set it in Setup."_s.arg(what)};
    }
    return {std::make_unique<RadioUnavailable>(), {}};
}
