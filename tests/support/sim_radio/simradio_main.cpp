// vantorel-simradio: simulated companion radios on 127.0.0.1 for tests that run in other
// processes. Prints "radio NAME tcp 127.0.0.1:PORT [pty PATH]" per radio, then "ready", and
// with --print-packets "packet SENDER HEX" per packet on the air; runs until stdin ends or
// SIGTERM/SIGINT.
#include "channel_crypto.h"
#include "failure.h"
#include "sim_air.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace sim_radio;

namespace {

// Shared by the main thread and the air thread's on_packet callback, so their lines never
// interleave.
std::mutex print_mutex;

void print_line(const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    const std::lock_guard lock(print_mutex);
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Flushed after each line so a parent reading through a pipe sees every line as soon as it is
    // printed.
    std::fflush(stdout);
}

int number(const QString& text, const QString& option, int low, int high)
{
    bool ok = false;
    // toInt fails on any non-numeric text, so a value such as "3x" is refused instead of being
    // read as a shorter number.
    const int n = text.toInt(&ok);
    if (!ok || n < low || n > high)
        throw Failure(u"%1 takes a whole number from %2 to %3, not \"%4\""_s.arg(option)
                          .arg(low)
                          .arg(high)
                          .arg(text));
    return n;
}

// "SLOT:NAME:HEX32" or "SLOT:#name" (a hashtag channel, its secret from its name).
std::pair<int, SimChannel> channel_arg(const QString& text)
{
    const qsizetype colon = text.indexOf(u':');
    if (colon < 0)
        throw Failure(u"--channel takes SLOT:NAME:HEX32 or SLOT:#name, not \"%1\""_s.arg(text));
    // Only the 0 to 254 range is checked here; a slot at or past --max-channels makes add_radio
    // throw later.
    const int slot = number(text.left(colon), u"--channel's slot"_s, 0, 254);
    const QString rest = text.mid(colon + 1);
    // The hashtag form keeps the '#' in the channel name and derives the secret from the whole
    // name.
    if (rest.startsWith(u'#') && !rest.contains(u':'))
        return {slot, {rest, meshcore::hashtag_secret(rest)}};
    // The secret comes after the last colon, so "3:ops:night:<32 hex digits>" gives slot 3 the
    // name "ops:night".
    const qsizetype last = rest.lastIndexOf(u':');
    static const QRegularExpression hex32(u"^[0-9a-fA-F]{32}$"_s);
    if (last < 0 || !hex32.match(rest.mid(last + 1)).hasMatch())
        throw Failure(u"--channel takes SLOT:NAME:HEX32 or SLOT:#name, not \"%1\""_s.arg(text));
    return {slot, {rest.left(last), QByteArray::fromHex(rest.mid(last + 1).toLatin1())}};
}

// "NAME=silent", "NAME=garbage", "NAME=drop:N".
std::pair<QString, Behaviour> behaviour_arg(const QString& text)
{
    // The last '=' splits, so "a=b=silent" names radio "a=b"; with no '=' the kind is empty and
    // the text is refused.
    const qsizetype eq = text.lastIndexOf(u'=');
    const QString kind = eq < 0 ? QString() : text.mid(eq + 1);
    Behaviour b;
    if (kind == u"silent"_s)
        b.kind = Behaviour::Kind::silent;
    else if (kind == u"garbage"_s)
        b.kind = Behaviour::Kind::garbage;
    else if (kind == u"normal"_s)
        b.kind = Behaviour::Kind::normal;
    else if (kind.startsWith(u"drop:"_s))
        b = Behaviour::drop_after(number(kind.mid(5), u"--behaviour drop:"_s, 0, 1000000));
    else
        throw Failure(u"--behaviour takes NAME=silent|garbage|drop:N, not \"%1\""_s.arg(text));
    return {text.left(eq), b};
}

double loss_arg(const QString& text)
{
    bool ok = false;
    const double p = text.toDouble(&ok);
    if (!ok || p < 0 || p > 1)
        throw Failure(u"--loss takes a chance from 0 to 1, not \"%1\""_s.arg(text));
    return p;
}

// Quits the application when stdin ends or a stop signal comes; both wait on threads of their
// own and wake the main loop with a data-less queued call.
void watch_for_stop()
{
    std::thread([] {
        char buffer[256];
        // Reads and discards input until end of file or an error, so a parent closing the pipe
        // stops the simulator.
        while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        // A queued call runs quit on the main thread's loop, which is what lets this watcher
        // thread stop the application.
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }).detach();
    std::thread([] {
        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        int signal = 0;
        // Waits for one of the two signals; this works only because main blocked them before any
        // thread started.
        sigwait(&stops, &signal);
        QMetaObject::invokeMethod(QCoreApplication::instance(), "quit", Qt::QueuedConnection);
    }).detach();
}

} // namespace

int main(int argc, char** argv)
{
    // Blocked in every thread, so only the watcher's sigwait takes them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    // Blocked before QCoreApplication and any thread exist, so every later thread, the air thread
    // included, inherits the mask.
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(u"Simulated MeshCore companion radios on 127.0.0.1."_s);
    parser.addHelpOption();
    const QCommandLineOption radio_opt(u"radio"_s, u"A radio with this node name (repeatable)."_s,
                                       u"NAME"_s);
    const QCommandLineOption radios_opt(u"radios"_s, u"Radios named Radio1 .. RadioN."_s, u"N"_s);
    const QCommandLineOption repeaters_opt(u"repeaters"_s, u"Repeaters named Repeater1 .. R."_s,
                                           u"R"_s, u"0"_s);
    const QCommandLineOption channel_opt(
        u"channel"_s, u"A channel on every radio: SLOT:NAME:HEX32 or SLOT:#name (repeatable)."_s,
        u"SPEC"_s);
    const QCommandLineOption max_channels_opt(u"max-channels"_s, u"Channel slots per radio."_s,
                                              u"N"_s, QString::number(DEFAULT_MAX_CHANNELS));
    const QCommandLineOption airtime_opt(u"airtime-ms"_s, u"Airtime of one packet."_s, u"MS"_s,
                                         u"30"_s);
    const QCommandLineOption loss_opt(u"loss"_s, u"Chance a node misses a packet."_s, u"P"_s,
                                      u"0"_s);
    const QCommandLineOption seed_opt(u"seed"_s, u"Seed of relay delays and losses."_s, u"S"_s,
                                      u"1"_s);
    const QCommandLineOption pty_opt(u"pty"_s, u"Also serve each radio on a pseudo-terminal."_s);
    const QCommandLineOption behaviour_opt(
        u"behaviour"_s, u"NAME=silent|garbage|drop:N for one radio (repeatable)."_s, u"SPEC"_s);
    const QCommandLineOption print_opt(u"print-packets"_s, u"Print each packet on the air."_s);
    parser.addOptions({radio_opt, radios_opt, repeaters_opt, channel_opt, max_channels_opt,
                       airtime_opt, loss_opt, seed_opt, pty_opt, behaviour_opt, print_opt});
    parser.process(app);

    try {
        // --radio names come first, then Radio1..RadioN; both options may be given together.
        QStringList names = parser.values(radio_opt);
        if (parser.isSet(radios_opt)) {
            const int n = number(parser.value(radios_opt), u"--radios"_s, 1, 64);
            for (int i = 1; i <= n; ++i)
                names.append(u"Radio%1"_s.arg(i));
        }
        if (names.isEmpty())
            throw Failure(u"give --radio NAME or --radios N"_s);
        const int repeaters = number(parser.value(repeaters_opt), u"--repeaters"_s, 0, 64);
        SimRadioSpec base;
        base.max_channels = number(parser.value(max_channels_opt), u"--max-channels"_s, 1, 255);
        base.pty = parser.isSet(pty_opt);
        for (const QString& c : parser.values(channel_opt)) {
            auto [slot, channel] = channel_arg(c);
            // A later --channel for the same slot replaces an earlier one; every radio gets the
            // same table.
            base.channels.insert_or_assign(slot, std::move(channel));
        }
        std::map<QString, Behaviour> behaviours;
        for (const QString& b : parser.values(behaviour_opt)) {
            auto [name, behaviour] = behaviour_arg(b);
            // Only radio names are matched, so a repeater cannot be given a behaviour.
            if (!names.contains(name))
                throw Failure(u"--behaviour names no radio: \"%1\""_s.arg(b));
            // When one radio is named twice, its last --behaviour wins.
            behaviours[name] = behaviour;
        }

        SimAirOptions options;
        options.airtime_ms = number(parser.value(airtime_opt), u"--airtime-ms"_s, 0, 60000);
        options.loss = loss_arg(parser.value(loss_opt));
        // The upper bound is the largest int because number() parses an int, so larger seeds
        // cannot be given here.
        options.seed = std::uint32_t(number(parser.value(seed_opt), u"--seed"_s, 0, 2147483647));
        if (parser.isSet(print_opt))
            options.on_packet = [](const AirRecord& r) {
                print_line(u"packet %1 %2"_s.arg(r.sender_name, r.hex()));
            };

        // Never destroyed: the process ends with _Exit, and its thread with it.
        auto* air = new SimAir(options);
        for (const QString& name : names) {
            SimRadioSpec spec = base;
            spec.name = name;
            if (const auto it = behaviours.find(name); it != behaviours.end())
                spec.behaviour = it->second;
            // A spec the radio cannot serve throws Failure, caught below; lines already printed
            // for earlier radios stay on stdout.
            const int id = air->add_radio(spec);
            const LinkState link = air->link(id);
            // The port can be read straight away because add_radio returns with the link already
            // listening.
            QString line = u"radio %1 tcp 127.0.0.1:%2"_s.arg(name).arg(link.tcp_port);
            if (!link.pty_path.isEmpty())
                line += u" pty "_s + link.pty_path;
            print_line(line);
        }
        for (int i = 1; i <= repeaters; ++i) {
            const int id = air->add_repeater(u"Repeater%1"_s.arg(i));
            // Prints the first byte of the repeater's key in hex, the byte it appends to the path
            // of each packet it relays.
            print_line(u"repeater %1 hash %2"_s.arg(
                air->name(id), QString::fromLatin1(air->public_key(id).first(1).toHex())));
        }
    } catch (const Failure& f) {
        std::fprintf(stderr, "vantorel-simradio: %s\n", f.text().toUtf8().constData());
        // Bad arguments exit with status 2; --help has already been handled inside parser.process.
        return 2;
    }
    // The watchers start only after setup succeeds, and "ready" follows every radio and repeater
    // line, so a parent can wait for it before connecting.
    watch_for_stop();
    print_line(u"ready"_s);
    const int status = app.exec();
    std::fflush(stdout);
    // std::_Exit skips destructors and does not flush stdio, hence the flush above; the air thread
    // is never joined.
    std::_Exit(status);
}
