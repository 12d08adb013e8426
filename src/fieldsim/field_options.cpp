// Reading the field simulator's options: each value checked for form and range.
#include "field_options.h"

#include "quoted_form.h"

#include <cmath>
#include <limits>
#include <optional>

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// Base 10 only, after trimming surrounding whitespace, so text like "0x10" is refused.
std::optional<qint64> whole(const QString& text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<double> real(const QString& text)
{
    bool ok = false;
    const double v = text.trimmed().toDouble(&ok);
    // Refuses infinity and NaN even when the text converts.
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

QString whole_error(const QString& option, qint64 low, qint64 high, const QString& got)
{
    return u"%1 must be a whole number from %2 to %3, got %4"_s.arg(option).arg(low).arg(high).arg(
        quoted(got));
}

} // namespace

std::variant<FieldRunOptions, QString> parse_field_options(const QStringList& args)
{
    FieldRunOptions o;
    // Arguments come in option and value pairs; when an option is repeated, the later value
    // overwrites the earlier one.
    for (qsizetype i = 0; i < args.size(); i += 2) {
        const QString& option = args.at(i);
        // A final option with nothing after it: names starting with "--" get "needs a value",
        // anything else is reported as a stray argument.
        if (i + 1 >= args.size()) {
            if (option.startsWith(u"--"_s))
                return u"%1 needs a value"_s.arg(option);
            return u"unexpected argument %1"_s.arg(quoted(option));
        }
        const QString& value = args.at(i + 1);
        // Converts the value and checks it against an inclusive range; text that does not convert
        // and numbers out of range both give nullopt, so both get the same message.
        const auto whole_in = [&](qint64 low, qint64 high) -> std::optional<qint64> {
            const std::optional<qint64> v = whole(value);
            if (!v || *v < low || *v > high)
                return std::nullopt;
            return v;
        };
        if (option == u"--tents") {
            const auto v = whole_in(1, 64);
            if (!v)
                return whole_error(option, 1, 64, value);
            o.tents = int(*v);
        } else if (option == u"--repeaters") {
            const auto v = whole_in(0, 32);
            if (!v)
                return whole_error(option, 0, 32, value);
            o.repeaters = int(*v);
        } else if (option == u"--changes") {
            const auto v = whole_in(1, 1'000'000);
            if (!v)
                return whole_error(option, 1, 1'000'000, value);
            o.changes = int(*v);
        } else if (option == u"--restarts") {
            const auto v = whole_in(0, 1000);
            if (!v)
                return whole_error(option, 0, 1000, value);
            o.restarts = int(*v);
        } else if (option == u"--legacy") {
            const auto v = whole_in(0, 64);
            if (!v)
                return whole_error(option, 0, 64, value);
            o.legacy = int(*v);
        } else if (option == u"--seed") {
            bool ok = false;
            const qulonglong v = value.trimmed().toULongLong(&ok, 10);
            // A leading minus sign is refused whatever the conversion made of it, so a negative
            // seed is never accepted.
            if (!ok || value.trimmed().startsWith(u'-'))
                return u"--seed must be a whole number from 0 to %1, got %2"_s
                    .arg(std::numeric_limits<quint64>::max())
                    .arg(quoted(value));
            o.seed = v;
        } else if (option == u"--loss") {
            const std::optional<double> v = real(value);
            if (!v || *v < 0 || *v > 1)
                return u"--loss must be a number from 0 to 1, got %1"_s.arg(quoted(value));
            o.loss = *v;
        } else if (option == u"--capture") {
            const std::optional<double> v = real(value);
            if (!v || *v < 0 || *v > 30)
                return u"--capture must be a number of dB from 0 to 30, got %1"_s.arg(
                    quoted(value));
            o.capture_db = *v;
        } else if (option == u"--hours") {
            const std::optional<double> v = real(value);
            // A race needs 36 seconds; a week is more than any race.
            if (!v || *v < 0.01 || *v > 168)
                return u"--hours must be a number from 0.01 to 168, got %1"_s.arg(quoted(value));
            o.hours = *v;
        } else if (option == u"--protocol") {
            // The value "spec" selects Protocol::classic and "field" selects Protocol::field;
            // anything else stops parsing.
            if (value == u"spec")
                o.protocol = Protocol::classic;
            else if (value == u"field")
                o.protocol = Protocol::field;
            else
                return u"--protocol must be spec or field, got %1"_s.arg(quoted(value));
        } else if (option == u"--backstop") {
            if (value == u"on")
                o.backstop = true;
            else if (value == u"off")
                o.backstop = false;
            else
                return u"--backstop must be on or off, got %1"_s.arg(quoted(value));
        } else {
            // An unknown option stops parsing with an error instead of being skipped.
            return u"unknown option %1"_s.arg(quoted(option));
        }
    }
    // Checked after the loop, so the order of --legacy and --tents does not matter: "--legacy 5
    // --tents 3" is refused, and without --tents the default tent count applies.
    if (o.legacy > o.tents)
        return u"--legacy must not be more than the %1 tents, got %2"_s.arg(o.tents).arg(o.legacy);
    return o;
}

QString field_options_help()
{
    // Usage text only; it must be kept in step with the options parse_field_options accepts.
    return u"  vantorel-sync --fieldsim [--tents N] [--repeaters R] [--loss P] [--changes C]\n"
           "                [--hours H] [--seed S] [--protocol spec|field] [--restarts K]\n"
           "                [--backstop on|off] [--capture DB] [--legacy K]\n"
           "                                           a race over a simulated LoRa mesh\n"_s;
}

} // namespace fieldsim
