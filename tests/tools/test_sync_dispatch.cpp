// Reading the sync command line into a mode and its arguments.
#include "dispatch.h"

#include <QtTest>

using namespace Qt::StringLiterals;
using Kind = SyncCommand::Kind;

class SyncDispatch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void modes_data();
    void modes();
};

// Each row lists the arguments and the expected kind, port, channel, listen flag and bus.
void SyncDispatch::modes_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("listen");
    QTest::addColumn<QString>("bus");
    // The lambda's defaults, an empty port, channel 0, no listen and an empty bus, are what a
    // command without those values must yield. The kind travels as an int column.
    const auto row = [](const char* name, QStringList args, Kind k, QString port = {}, int ch = 0,
                        bool listen = false, QString bus = {}) {
        QTest::newRow(name) << args << int(k) << port << ch << listen << bus;
    };
    row("selftest", {u"--selftest"_s}, Kind::SelfTest);
    row("sim default bus", {u"--sim"_s}, Kind::Sim);
    row("sim with bus", {u"--sim"_s, u"x.log"_s}, Kind::Sim, {}, 0, false, u"x.log"_s);
    // Without a channel argument the channel is 0.
    row("radio port only: channel 0", {u"--radio"_s, u"COM3"_s}, Kind::Radio, u"COM3"_s);
    // Both "LISTEN" and "Listen-only" set listen_only, while "loud" in the same place leaves it
    // false.
    row("radio listen-only, capitals", {u"--radio"_s, u"COM3"_s, u"2"_s, u"LISTEN"_s}, Kind::Radio,
        u"COM3"_s, 2, true);
    row("radio Listen-only word", {u"--radio"_s, u"COM3"_s, u"2"_s, u"Listen-only"_s}, Kind::Radio,
        u"COM3"_s, 2, true);
    row("radio other word sends pings", {u"--radio"_s, u"COM3"_s, u"2"_s, u"loud"_s}, Kind::Radio,
        u"COM3"_s, 2, false);
    // The channel is read with blanks trimmed and a leading plus sign accepted, so " +3 " gives 3.
    row("radio channel with blanks and sign", {u"--radio"_s, u"COM3"_s, u" +3 "_s}, Kind::Radio,
        u"COM3"_s, 3);
    // "listen" in the channel's place is rejected as a channel, not taken as the listen word.
    row("radio word in channel place", {u"--radio"_s, u"COM3"_s, u"listen"_s}, Kind::Error);
    row("bridge all three", {u"--bridge"_s, u"/dev/ttyACM0"_s, u"1"_s, u"bus.log"_s}, Kind::Bridge,
        u"/dev/ttyACM0"_s, 1, false, u"bus.log"_s);
    // The bridge needs a bus file, and with only a port and channel the command falls back to
    // help.
    row("bridge two arguments: help", {u"--bridge"_s, u"COM3"_s, u"1"_s}, Kind::Help);
    // 1.5 is not a whole number, so the channel is rejected.
    row("bridge bad channel", {u"--bridge"_s, u"COM3"_s, u"1.5"_s, u"bus.log"_s}, Kind::Error);
    row("field simulator with its defaults", {u"--fieldsim"_s}, Kind::FieldSim);
    // For the field simulator only the kind is distinctive. Port, channel, listen and bus must
    // still equal the defaults.
    row("field simulator options", {u"--fieldsim"_s, u"--tents"_s, u"4"_s, u"--loss"_s, u"0"_s},
        Kind::FieldSim);
    row("field simulator bad value", {u"--fieldsim"_s, u"--tents"_s, u"x"_s}, Kind::Error);
    // An option of another mode after --fieldsim is an error.
    row("field simulator unknown option", {u"--fieldsim"_s, u"--radio"_s, u"COM3"_s}, Kind::Error);
    row("nothing: help", {}, Kind::Help);
    row("unknown: help", {u"-v"_s}, Kind::Help);
}

void SyncDispatch::modes()
{
    QFETCH(QStringList, args);
    QFETCH(int, kind);
    QFETCH(QString, port);
    QFETCH(int, channel);
    QFETCH(bool, listen);
    QFETCH(QString, bus);
    const SyncCommand c = parse_sync_command(args);
    QCOMPARE(int(c.kind), kind);
    // For an error only a non-empty message is required. The other fields are not compared.
    if (c.kind == Kind::Error) {
        QVERIFY(!c.error.isEmpty());
        return;
    }
    QCOMPARE(c.port, port);
    QCOMPARE(c.channel, channel);
    QCOMPARE(c.listen_only, listen);
    QCOMPARE(c.bus, bus);
}

// APPLESS: parsing needs no application object.
QTEST_APPLESS_MAIN(SyncDispatch)
#include "test_sync_dispatch.moc"
