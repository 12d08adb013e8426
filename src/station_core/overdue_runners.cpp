// Overdue runners: the minutes since a check-in and the set of bibs past the limit.
#include "overdue_runners.h"

#include "time_text.h"

namespace {

constexpr int SECONDS_PER_DAY = 24 * 60 * 60;
constexpr int HALF_DAY = SECONDS_PER_DAY / 2;

const QString TENT = QStringLiteral("Tent");
const QString IN_TIME = QStringLiteral("InTime");
const QString OUT_TIME = QStringLiteral("OutTime");

// Column positions of one header list, looked up once for all records sharing it.
struct Positions {
    const Headers* headers = nullptr;
    int bib = -1;
    int tent = -1;
    int in = -1;
    int out = -1;
};

const QString& cell(const Record& r, int position)
{
    static const QString empty;
    return position < 0 ? empty : r.at(position);
}

} // namespace

std::optional<int> minutes_since(const QString& in_text, const QDateTime& now)
{
    if (QStringView(in_text).trimmed().isEmpty())
        return std::nullopt;
    const std::optional<ClockTime> in = parse_time(in_text);
    if (!in)
        return std::nullopt;
    const QTime clock = now.time();
    int seconds = clock.msecsSinceStartOfDay() / 1000 - (in->h * 3600 + in->m * 60 + in->s);
    if (seconds < -HALF_DAY)
        seconds += SECONDS_PER_DAY; // checked in before midnight
    if (seconds < 0)
        return std::nullopt;
    return seconds / 60;
}

QSet<QString> overdue_bibs(const RecordList& rows, const Roles& roles, const QString& tent,
                           const QDateTime& now, int minutes)
{
    QSet<QString> out;
    const QString own = tent.trimmed();
    if (own.isEmpty() || minutes <= 0 || !roles.has(Role::bib))
        return out;
    const QString bib_column = roles.column(Role::bib);
    Positions pos;
    for (const auto& record : rows) {
        const Record& r = *record;
        if (&r.headers() != pos.headers) {
            const Headers& h = r.headers();
            pos = {&h, h.index_of(bib_column), h.index_of(TENT), h.index_of(IN_TIME),
                   h.index_of(OUT_TIME)};
        }
        // Views, not trimmed copies: every local change scans the whole roster.
        if (QStringView(cell(r, pos.tent)).trimmed() != own ||
            !QStringView(cell(r, pos.out)).trimmed().isEmpty())
            continue;
        const QStringView bib = QStringView(cell(r, pos.bib)).trimmed();
        if (bib.isEmpty())
            continue;
        const std::optional<int> sat = minutes_since(cell(r, pos.in), now);
        if (sat && *sat >= minutes)
            out.insert(bib.toString());
    }
    return out;
}
