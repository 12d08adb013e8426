// Dispatch of the sync command line.
#include "dispatch.h"

#include "field_options.h"
#include "quoted_form.h"

#include <optional>

namespace {

// A whole number as the command line may write it: optional sign, digits, blanks around.
std::optional<int> whole_number(const QString& text)
{
    // Base-10 toInt rejects empty text, fractions and values outside int: " 3 " gives 3, "2.5" or
    // "abc" give nothing.
    bool ok = false;
    const int v = text.trimmed().toInt(&ok, 10);
    if (!ok)
        return std::nullopt;
    return v;
}

SyncCommand error(const QString& what)
{
    SyncCommand c;
    c.kind = SyncCommand::Kind::Error;
    c.error = what;
    return c;
}

SyncCommand bad_channel(const QString& text)
{
    return error(QStringLiteral("channel must be a whole number, got %1").arg(quoted(text)));
}

} // namespace

// A default SyncCommand comes back for no arguments, an unknown mode, --radio without a port or
// --bridge with fewer than three operands; only a bad channel or bad field options give an Error.
SyncCommand parse_sync_command(const QStringList& args)
{
    SyncCommand c;
    if (args.isEmpty())
        return c;
    const QString& mode = args.at(0);
    if (mode == u"--selftest") {
        c.kind = SyncCommand::Kind::SelfTest;
    } else if (mode == u"--sim") {
        c.kind = SyncCommand::Kind::Sim;
        // The bus file is optional for --sim; extra arguments are ignored.
        if (args.size() > 1)
            c.bus = args.at(1);
    } else if (mode == u"--radio") {
        if (args.size() < 2)
            return c;
        c.kind = SyncCommand::Kind::Radio;
        c.port = args.at(1);
        // The channel is optional for --radio, but if given it must be a whole number.
        if (args.size() > 2) {
            const auto ch = whole_number(args.at(2));
            if (!ch)
                return bad_channel(args.at(2));
            c.channel = *ch;
        }
        // A fourth argument starting with "listen" in any case, such as "LISTEN" or "listen-only",
        // sets listen-only; any other word leaves it off.
        if (args.size() > 3)
            c.listen_only = args.at(3).startsWith(u"listen", Qt::CaseInsensitive);
    } else if (mode == u"--fieldsim") {
        // Every argument after the mode goes to the field option parser; its error text becomes
        // the Error command.
        auto options = fieldsim::parse_field_options(args.mid(1));
        if (const auto* why = std::get_if<QString>(&options))
            return error(*why);
        c.kind = SyncCommand::Kind::FieldSim;
        c.field = std::get<fieldsim::FieldRunOptions>(options);
    } else if (mode == u"--bridge") {
        // --bridge needs port, channel and bus file; arguments past the fourth are ignored.
        if (args.size() < 4)
            return c;
        c.kind = SyncCommand::Kind::Bridge;
        c.port = args.at(1);
        const auto ch = whole_number(args.at(2));
        if (!ch)
            return bad_channel(args.at(2));
        c.channel = *ch;
        c.bus = args.at(3);
    }
    return c;
}

QString sync_help_text()
{
    QString text = QStringLiteral(
        "vantorel-sync - the Vantorel sync module on the command line.\n"
        "\n"
        "Stations exchange one text line per change: "
        "\"v1|station|seq|ts|bib|tent|in|out|csend|comment\",\n"
        "plus heartbeats (\"hb1\") and chat (\"chat1\"). Each station merges received lines by\n"
        "last-write-wins on the event time, the station id breaking ties, so stations that heard\n"
        "the same events agree. Lines travel over a MeshCore radio, a UDP broadcast, or a shared\n"
        "bus file.\n"
        "\n"
        "Usage:\n"
        "  vantorel-sync --selftest                 check wire formats, merge and node\n"
        "  vantorel-sync --sim [busfile]            two-station simulator over a bus file\n"
        "  vantorel-sync --radio PORT [CH] [listen] radio test on a serial port\n"
        "  vantorel-sync --bridge PORT CH BUSFILE   link a radio to a bus file\n");
    // The field simulator's own option help goes between the usage lines and the PORT note.
    text += fieldsim::field_options_help();
    text += QStringLiteral(
        "PORT is a serial port (COM3, /dev/ttyACM0) or tcp:HOST[:PORT] for a radio on Wi-Fi.\n");
    return text;
}
