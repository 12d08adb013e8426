// Serial and TCP links: the same '<'/'>' framing over a byte stream.
#include "frame_codec.h"
#include "radio_link.h"

#include <QSerialPort>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace {

// What both stream links share: the deframer and the hand-over of frames.
class StreamLink : public RadioLink {
protected:
    void take_bytes(const QByteArray& bytes)
    {
        // Complete frames are taken out one by one; a partial frame stays in the deframer until
        // later bytes finish it. An empty result ends the loop.
        deframer_.feed(bytes);
        for (QByteArray f = deframer_.next(); !f.isEmpty(); f = deframer_.next())
            Q_EMIT frame_received(f);
    }
    // Frames larger than the radio takes are never written; the caller checks sizes first.
    static QByteArray framed(const QByteArray& frame)
    {
        // Outgoing frames carry the TO_RADIO marker, while the deframer below accepts only
        // FROM_RADIO frames.
        return meshcore::encode_stream_frame(frame, meshcore::TO_RADIO);
    }

private:
    // The deframer lives as long as the link, so a frame split across two reads is still put back
    // together.
    meshcore::StreamDeframer deframer_{meshcore::FROM_RADIO};
};

class SerialLink final : public StreamLink {
public:
    SerialLink(QString port, int baudrate) : name_(std::move(port)), baud_(baudrate)
    {
        connect(&port_, &QSerialPort::readyRead, this, [this] { take_bytes(port_.readAll()); });
        connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
            // Only losing the device ends a running link; read time-outs and the like do not.
            if (e == QSerialPort::ResourceError && open_) {
                open_ = false;
                // The error text is read before close() and passed with lost().
                const QString why = port_.errorString();
                port_.close();
                Q_EMIT lost(why);
            }
        });
    }
    void open() override
    {
        port_.setPortName(name_);
        port_.setBaudRate(baud_);
        port_.setDataBits(QSerialPort::Data8);
        port_.setParity(QSerialPort::NoParity);
        port_.setStopBits(QSerialPort::OneStop);
        port_.setFlowControl(QSerialPort::NoFlowControl);
        if (!port_.open(QIODevice::ReadWrite)) {
            const QString why = u"cannot open %1: %2"_s.arg(name_, port_.errorString());
            // The signal is queued, so failed() reaches receivers only after open() has returned,
            // the same as opened() below.
            QMetaObject::invokeMethod(
                this, [this, why] { Q_EMIT failed(why); }, Qt::QueuedConnection);
            return;
        }
        // open_ is set before the queued opened() arrives, so frames sent in the meantime are
        // already written.
        open_ = true;
        QMetaObject::invokeMethod(
            this, [this] { Q_EMIT opened(); }, Qt::QueuedConnection);
    }
    void send_frame(const QByteArray& frame) override
    {
        // A frame sent while the port is not open is dropped without any signal.
        if (open_)
            port_.write(framed(frame));
    }
    void close() override
    {
        // With open_ false, the error handler emits nothing, even if closing the port raises an
        // error.
        open_ = false;
        if (port_.isOpen())
            port_.close();
    }
    QString describe() const override { return u"serial %1"_s.arg(name_); }

private:
    QSerialPort port_;
    QString name_;
    int baud_;
    bool open_ = false;
};

class TcpLink final : public StreamLink {
public:
    TcpLink(QString host, int port) : host_(std::move(host)), port_(port)
    {
        connect(&socket_, &QTcpSocket::readyRead, this, [this] { take_bytes(socket_.readAll()); });
        connect(&socket_, &QTcpSocket::connected, this, [this] {
            // The state is set before opened() is emitted, so a frame sent from a receiver of
            // opened() is written.
            state_ = State::open;
            Q_EMIT opened();
        });
        // A dropped connection can raise both an error and a disconnect. end() runs for each, but
        // only the first one emits.
        connect(&socket_, &QTcpSocket::errorOccurred, this,
                [this](QAbstractSocket::SocketError) { end(socket_.errorString()); });
        connect(&socket_, &QTcpSocket::disconnected, this,
                [this] { end(u"the radio closed the connection"_s); });
    }
    void open() override
    {
        state_ = State::opening;
        // The port is cast to 16 bits, so a value outside 0..65535 wraps around: 70000 connects to
        // 4464.
        socket_.connectToHost(host_, quint16(port_));
    }
    void send_frame(const QByteArray& frame) override
    {
        if (state_ == State::open)
            socket_.write(framed(frame));
    }
    void close() override
    {
        // The state is closed before abort(), so an error or disconnect that abort() raises
        // reaches end() and emits nothing.
        state_ = State::closed;
        socket_.abort();
    }
    QString describe() const override { return u"TCP %1:%2"_s.arg(host_).arg(port_); }

private:
    enum class State { idle, opening, open, closed };
    void end(const QString& why)
    {
        // opening leads to failed(), open leads to lost(), and idle or closed leads to nothing.
        // The state becomes closed in every case, so at most one of these signals is emitted.
        const State was = state_;
        state_ = State::closed;
        if (was == State::opening)
            Q_EMIT failed(why);
        else if (was == State::open)
            Q_EMIT lost(why);
    }

    QTcpSocket socket_;
    QString host_;
    int port_;
    // The link stays idle until open() is called. Before that, any socket signal that reaches
    // end() stays silent.
    State state_ = State::idle;
};

} // namespace

std::unique_ptr<RadioLink> make_serial_link(const QString& port, int baudrate)
{
    return std::make_unique<SerialLink>(port, baudrate);
}

std::unique_ptr<RadioLink> make_tcp_link(const QString& host, int port)
{
    return std::make_unique<TcpLink>(host, port);
}
