// Bluetooth LE link: the radio's UART-style service; one frame per write and per notification.
#include "radio_link.h"

#include <QBluetoothAddress>
#include <QBluetoothDeviceInfo>
#include <QBluetoothUuid>
#include <QLowEnergyController>
#include <QLowEnergyService>

using namespace Qt::StringLiterals;

namespace {

// The companion service and its two characteristics. Frames are written to TO_RADIO and come back
// as notifications on FROM_RADIO, one whole frame each.
const QBluetoothUuid SERVICE(u"6e400001-b5a3-f393-e0a9-e50e24dcca9e"_s);
const QBluetoothUuid TO_RADIO(u"6e400002-b5a3-f393-e0a9-e50e24dcca9e"_s);
const QBluetoothUuid FROM_RADIO(u"6e400003-b5a3-f393-e0a9-e50e24dcca9e"_s);

// State runs idle, then opening on open(), then open once the radio confirms the notification
// descriptor write, then closed after close() or end(). Failures while opening emit failed, and
// failures after that emit lost.
class BleLink final : public RadioLink {
public:
    explicit BleLink(QString address) : address_(std::move(address)) {}

    void open() override
    {
        const QBluetoothAddress addr(address_);
        // A malformed address fails before any Bluetooth object exists. The failure is queued, so
        // it arrives after open() returns and the caller's connections are already in place.
        if (addr.isNull()) {
            fail_later(u"'%1' is not a Bluetooth address"_s.arg(address_));
            return;
        }
        // The radio is known only by its address; no scan is needed to connect to it.
        const QBluetoothDeviceInfo device(addr, QString(), 0);
        // Opening runs as a signal chain: connected leads to discoverServices, discoveryFinished
        // leads to open_service, RemoteServiceDiscovered leads to enable_notifications, and the
        // CCCD write confirmation leads to opened.
        controller_.reset(QLowEnergyController::createCentral(device, this));
        connect(controller_.get(), &QLowEnergyController::connected, this,
                [this] { controller_->discoverServices(); });
        connect(controller_.get(), &QLowEnergyController::discoveryFinished, this,
                [this] { open_service(); });
        connect(controller_.get(), &QLowEnergyController::errorOccurred, this,
                [this](QLowEnergyController::Error) { end(controller_->errorString()); });
        connect(controller_.get(), &QLowEnergyController::disconnected, this,
                [this] { end(u"the radio disconnected"_s); });
        state_ = State::opening;
        controller_->connectToDevice();
    }

    void send_frame(const QByteArray& frame) override
    {
        // Frames given before the link is open or after it closed are dropped; this class keeps no
        // send queue.
        if (state_ != State::open || !service_)
            return;
        const QLowEnergyCharacteristic c = service_->characteristic(TO_RADIO);
        if (c.isValid())
            service_->writeCharacteristic(c, frame, QLowEnergyService::WriteWithResponse);
    }

    void close() override
    {
        // The state becomes closed before disconnecting, so the disconnected signal that follows
        // reaches end() as closed and emits neither failed nor lost.
        state_ = State::closed;
        if (controller_)
            controller_->disconnectFromDevice();
    }

    QString describe() const override { return u"Bluetooth LE %1"_s.arg(address_); }

private:
    enum class State { idle, opening, open, closed };

    void open_service()
    {
        // This is null when service discovery did not find SERVICE on the device.
        service_.reset(controller_->createServiceObject(SERVICE, this));
        if (!service_) {
            end(u"the device has no MeshCore companion service"_s);
            return;
        }
        connect(service_.get(), &QLowEnergyService::stateChanged, this,
                [this](QLowEnergyService::ServiceState s) {
                    // Characteristics and descriptors are readable only in this state, so
                    // notifications can be enabled only after it.
                    if (s == QLowEnergyService::RemoteServiceDiscovered)
                        enable_notifications();
                });
        connect(service_.get(), &QLowEnergyService::characteristicChanged, this,
                [this](const QLowEnergyCharacteristic& c, const QByteArray& value) {
                    // Empty notifications are ignored; every other value is forwarded unchanged as
                    // one frame.
                    if (c.uuid() == FROM_RADIO && !value.isEmpty())
                        Q_EMIT frame_received(value);
                });
        connect(service_.get(), &QLowEnergyService::errorOccurred, this,
                [this](QLowEnergyService::ServiceError e) {
                    // Service errors fail only an open in progress. After the link is open, loss
                    // is reported only through the controller's signals.
                    if (state_ == State::opening)
                        end(u"Bluetooth service error %1"_s.arg(int(e)));
                });
        service_->discoverDetails();
    }

    void enable_notifications()
    {
        const QLowEnergyCharacteristic from = service_->characteristic(FROM_RADIO);
        const QLowEnergyDescriptor cccd =
            from.descriptor(QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration);
        // Both characteristics and the notify descriptor must exist; without them the link could
        // not send or receive.
        if (!from.isValid() || !service_->characteristic(TO_RADIO).isValid() || !cccd.isValid()) {
            end(u"the radio's service lacks its characteristics"_s);
            return;
        }
        // BlueZ negotiates the largest MTU both sides allow when it connects; Qt has no call to
        // ask for one on this platform. Frames of up to 176 bytes need an MTU of 179.
        connect(
            service_.get(), &QLowEnergyService::descriptorWritten, this,
            [this](const QLowEnergyDescriptor& d, const QByteArray&) {
                // The link counts as open only after the notification descriptor write is
                // confirmed, so a reply to the first command cannot be missed. The opening check
                // keeps a later descriptor write from emitting opened twice.
                if (state_ == State::opening &&
                    d.uuid() ==
                        QBluetoothUuid(
                            QBluetoothUuid::DescriptorType::ClientCharacteristicConfiguration)) {
                    state_ = State::open;
                    Q_EMIT opened();
                }
            });
        service_->writeDescriptor(cccd, QLowEnergyCharacteristic::CCCDEnableNotification);
    }

    void fail_later(const QString& why)
    {
        // The signal is queued to the event loop instead of being emitted inside open().
        QMetaObject::invokeMethod(
            this, [this, why] { Q_EMIT failed(why); }, Qt::QueuedConnection);
    }

    void end(const QString& why)
    {
        // The previous state decides which signal is emitted: failed if opening, lost if open,
        // nothing if idle or already closed.
        const State was = state_;
        state_ = State::closed;
        if (was == State::opening)
            Q_EMIT failed(why);
        else if (was == State::open)
            Q_EMIT lost(why);
    }

    QString address_;
    std::unique_ptr<QLowEnergyController> controller_;
    std::unique_ptr<QLowEnergyService> service_;
    State state_ = State::idle;
};

} // namespace

// The link does nothing until open() is called.
std::unique_ptr<RadioLink> make_ble_link(const QString& address)
{
    return std::make_unique<BleLink>(address);
}
