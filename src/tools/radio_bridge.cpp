// The radio bridge: bus rounds on the main thread, radio receptions appended from the radio thread.
#include "radio_bridge.h"

#include "debug_log.h"
#include "failure.h"
#include "fake_mesh.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr auto BUS_PERIOD = 200ms;
// Bytes read per read call, so a round needs no more memory however much was appended.
constexpr qint64 READ_CHUNK = 64 * 1024;

// rw-r--r--, as the bus transport creates the file.
constexpr QFileDevice::Permissions BUS_FILE_PERMISSIONS =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
    QFileDevice::ReadOther;

QString shown(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

RadioBridge::RadioBridge(QString bus_path, ToolConsole& console)
    : bus_(std::move(bus_path)), console_(console)
{
}

void RadioBridge::open_bus()
{
    QFile file(bus_);
    if (!file.open(QIODevice::ReadOnly)) {
        QFile created(bus_);
        if (!created.open(QIODevice::Append, BUS_FILE_PERMISSIONS))
            throw Failure(u"Cannot open bus file %1: %2"_s.arg(shown(bus_), created.errorString()));
        created.close();
        if (!file.open(QIODevice::ReadOnly))
            throw Failure(u"Cannot open bus file %1: %2"_s.arg(shown(bus_), file.errorString()));
    }
    position_ = file.size();
    reader_.reset();
}

void RadioBridge::on_radio_rx(const QString& received)
{
    const QString line = received.trimmed();
    if (line.isEmpty())
        return;
    const QByteArray bytes = line.toUtf8() + '\n';
    // What the bus loop will read back: a line break inside the text makes several bus lines,
    // and each of them must be known as the radio's.
    const QStringList read_back = split_wire_lines(QString::fromUtf8(bytes));
    {
        const std::lock_guard lock(mutex_);
        for (const QString& piece : read_back)
            ++bridge_wrote_[piece];
    }
    const QString error = append_whole_line(bus_, bytes);
    if (!error.isEmpty()) {
        // Left counted, the line would make the bus loop skip the next identical line from the
        // station window.
        uncount(read_back);
        console_.line(u"  radio -> bus FAILED: %1: %2"_s.arg(error, line));
        return;
    }
    console_.line(u"  radio -> bus: "_s + line);
}

void RadioBridge::poll_bus(Transport& radio)
{
    QString error;
    try {
        error = read_new(radio);
    } catch (const std::exception& e) {
        error = failure_text(e);
    }
    if (!error.isEmpty())
        console_.line(u"  bridge loop error: "_s + error);
}

QString RadioBridge::read_new(Transport& radio)
{
    // Opened afresh each round, so the station window may append, or replace the file, at any
    // time.
    QFile file(bus_);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        if (!QFile::exists(bus_))
            bus_was_gone_ = true;
        return u"Cannot open bus file %1: %2"_s.arg(shown(bus_), file.errorString());
    }
    const qint64 size = file.size();
    if (size < position_ || bus_was_gone_) {
        // Emptied, or deleted and written again: everything in it now was written since.
        position_ = 0;
        reader_.reset();
        bus_was_gone_ = false;
    }
    if (size <= position_) {
        reader_.idle();
        return {};
    }
    if (!file.seek(position_))
        return u"Cannot read bus file %1: %2"_s.arg(shown(bus_), file.errorString());
    if (chunk_.isEmpty())
        chunk_.resize(READ_CHUNK);
    while (position_ < size) {
        const qint64 n = file.read(chunk_.data(), std::min(READ_CHUNK, size - position_));
        if (n <= 0)
            return u"Cannot read bus file %1: %2"_s.arg(shown(bus_), file.errorString());
        position_ += n;
        hand_on(reader_.feed(QByteArrayView(chunk_).first(n)), radio);
    }
    return {};
}

void RadioBridge::hand_on(const BusLineReader::Output& read, Transport& radio)
{
    for (const QString& note : read.notes)
        dlog(note);
    for (const QString& line : read.lines) {
        if (take_from_radio(line))
            continue;
        try {
            radio.send(line);
        } catch (const std::exception& e) {
            // This line is lost; the ones after it still go.
            console_.line(u"  bridge loop error: "_s + failure_text(e));
            continue;
        }
        console_.line(u"  bus -> radio: "_s + line);
    }
}

bool RadioBridge::take_from_radio(const QString& line)
{
    const std::lock_guard lock(mutex_);
    const auto it = bridge_wrote_.find(line);
    if (it == bridge_wrote_.end())
        return false;
    if (--*it == 0)
        bridge_wrote_.erase(it);
    return true;
}

void RadioBridge::uncount(const QStringList& lines)
{
    const std::lock_guard lock(mutex_);
    for (const QString& line : lines) {
        const auto it = bridge_wrote_.find(line);
        if (it != bridge_wrote_.end() && --*it == 0)
            bridge_wrote_.erase(it);
    }
}

int RadioBridge::unread_from_radio(const QString& line) const
{
    const std::lock_guard lock(mutex_);
    return bridge_wrote_.value(line, 0);
}

int run_radio_bridge(const RadioBridgeArgs& args, const RadioFactory& make_radio,
                     ToolConsole& console, const ToolHooks& hooks)
{
    // Shared with the radio's callback, which may still run after this returns.
    const auto bridge = std::make_shared<RadioBridge>(args.bus, console);
    try {
        bridge->open_bus();
    } catch (const std::exception& e) {
        console.line(u"BRIDGE FAILED: "_s + failure_text(e));
        return 1;
    }

    console.line(u"Bridge connecting radio on %1 (channel %2)"_s.arg(
        args.port, QString::number(args.channel)));
    console.line(u"  bus: "_s + args.bus);
    Transport* radio = nullptr;
    try {
        radio = &make_radio();
    } catch (const std::exception& e) {
        console.line(u"BRIDGE CONNECT FAILED: "_s + failure_text(e));
        return 1;
    }
    radio->on_receive = [bridge](const QString& line) { bridge->on_radio_rx(line); };

    const RadioStart start = start_radio(*radio, hooks);
    if (start.outcome == RadioStart::Outcome::failed) {
        console.line(u"BRIDGE CONNECT FAILED: "_s + start.failure);
        return 1;
    }
    if (start.outcome == RadioStart::Outcome::started) {
        console.line(u"Bridge up. App should use Bridge mode on the same bus.  Ctrl-C to stop."_s);
        while (!hooks.wait(BUS_PERIOD))
            bridge->poll_bus(*radio);
    }
    radio->stop();
    console.line(u"bridge stopped."_s);
    return 0;
}
