// The radio bridge (`--bridge`): lines new in a bus file go out over the radio, lines heard over
// the air are appended to the bus, and none of those is ever sent out again.
#pragma once

#include "bus_line_reader.h"
#include "radio_test.h"
#include "transport.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <mutex>

// The bridge between its two threads: the radio thread calls on_radio_rx, the main loop
// poll_bus. A line appended from the radio is counted in bridge_wrote before it is written, and
// the main loop skips it when it reads it back, once per append.
class RadioBridge {
public:
    RadioBridge(QString bus_path, ToolConsole& console);

    // Creates the bus file when missing and reads on from its current end: lines already in
    // the bus are never sent. Throws Failure.
    void open_bus();
    // One line heard over the air: appended to the bus in one write.
    void on_radio_rx(const QString& line);
    // One round: the bus's new whole lines, less the radio's own, sent to `radio`. Never
    // throws; a failure is printed and the next round goes on from where this one stopped.
    void poll_bus(Transport& radio);

    qint64 read_position() const { return position_; }
    // Appends of `line` from the radio not yet read back.
    int unread_from_radio(const QString& line) const;

private:
    // The bus's new bytes, one chunk at a time, to hand_on; returns what went wrong, if anything.
    QString read_new(Transport& radio);
    void hand_on(const BusLineReader::Output& read, Transport& radio);
    // True (and one fewer counted) when the radio appended this line.
    bool take_from_radio(const QString& line);
    void uncount(const QStringList& lines);

    const QString bus_;
    ToolConsole& console_;
    // Main loop only.
    qint64 position_ = 0;
    // A round found the bus file missing; the file that appears next is read from its start.
    bool bus_was_gone_ = false;
    BusLineReader reader_;
    QByteArray chunk_;

    mutable std::mutex mutex_;
    QHash<QString, int> bridge_wrote_;
};

struct RadioBridgeArgs {
    QString port;
    int channel = 0;
    QString bus;
};

// Opens the bus, connects the radio, then runs bus rounds every 0.2 s until interrupted; stops
// the radio and prints "bridge stopped.". The console must outlive the radio (its receive
// callback prints). Returns 0 after an interruption, 1 when the bus or the radio did not open.
int run_radio_bridge(const RadioBridgeArgs& args, const RadioFactory& make_radio,
                     ToolConsole& console, const ToolHooks& hooks);
