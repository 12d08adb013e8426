// Event line writing and reading, the merge rule, and the small text helpers they share.
#include "event_line.h"

#include <array>
#include <limits>

namespace {

// Record field names written by merge_event.
const QString kTent = QStringLiteral("Tent");
const QString kInTime = QStringLiteral("InTime");
const QString kOutTime = QStringLiteral("OutTime");
const QString kComment = QStringLiteral("Comment");

// Field order: protocol, station, seq, ts, bib, tent, intime, outtime, csend, comment.
constexpr int kFields = 10;

// Backslash is escaped too, so every backslash in the output starts an escape. '|' becomes \p, so
// a field can never contain the character parse splits on. CR and LF are escaped so the event
// stays on one line.
void append_escaped(QString& out, const QString& text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'\\':
            out += u"\\\\";
            break;
        case u'|':
            out += u"\\p";
            break;
        case u'\r':
            out += u"\\r";
            break;
        case u'\n':
            out += u"\\n";
            break;
        default:
            out += c;
        }
    }
}

// Reverses append_escaped. An unknown escape yields the character after the backslash, and a lone
// trailing backslash is kept as is.
QString unescape(QStringView piece)
{
    if (!piece.contains(u'\\'))
        return piece.toString();
    QString out;
    out.reserve(piece.size());
    for (qsizetype i = 0; i < piece.size(); ++i) {
        const QChar c = piece[i];
        if (c != u'\\' || i + 1 == piece.size()) {
            out += c;
            continue;
        }
        const QChar next = piece[++i];
        switch (next.unicode()) {
        case u'p':
            out += u'|';
            break;
        case u'r':
            out += u'\r';
            break;
        case u'n':
            out += u'\n';
            break;
        default:
            out += next; // backslash included: "\\" gives one backslash
        }
    }
    return out;
}

bool is_blank(QChar c)
{
    return c.isSpace();
}

} // namespace

// Writes the fields in the order parse reads them by index. csend is written as '1' or '0', and
// the 48 reserved chars cover the numbers and delimiters.
QString serialize(const MeshEvent& event)
{
    QString out;
    out.reserve(48 + event.station.size() + event.bib.size() + event.tent.size() +
                event.intime.size() + event.outtime.size() + event.comment.size());
    out += PROTO;
    out += DELIM;
    append_escaped(out, event.station);
    out += DELIM;
    out += QString::number(event.seq);
    out += DELIM;
    out += QString::number(event.ts);
    out += DELIM;
    for (const QString* text : {&event.bib, &event.tent, &event.intime, &event.outtime}) {
        append_escaped(out, *text);
        out += DELIM;
    }
    out += event.csend ? u'1' : u'0';
    out += DELIM;
    append_escaped(out, event.comment);
    return out;
}

ParseResult parse(QStringView line)
{
    std::array<QStringView, kFields> pieces;
    qsizetype count = 0;
    qsizetype start = 0;
    // The loop runs to i == size so that the last field is closed by the end of the line. Fields
    // past ten are still counted, so the error shows the real number. Example: "a|b" gives 2.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != u'|')
            continue;
        if (count < kFields)
            pieces[size_t(count)] = line.sliced(start, i - start);
        ++count;
        start = i + 1;
    }
    if (count != kFields)
        return QStringLiteral("expected 10 fields, got %1").arg(count);
    if (pieces[0] != PROTO)
        return QStringLiteral("unknown protocol '%1'").arg(pieces[0]);

    const auto seq = parse_decimal(pieces[2]);
    const auto ts = parse_decimal(pieces[3]);
    // csend is read as a number, and any non-zero value means true, so "2" counts as a comment
    // send.
    const auto csend = parse_decimal(pieces[8]);
    if (!seq || !ts || !csend)
        return QStringLiteral("bad seq/ts/csend");

    MeshEvent event;
    event.station = unescape(pieces[1]);
    event.seq = *seq;
    event.ts = *ts;
    event.bib = unescape(pieces[4]);
    event.tent = unescape(pieces[5]);
    event.intime = unescape(pieces[6]);
    event.outtime = unescape(pieces[7]);
    event.csend = *csend != 0;
    event.comment = unescape(pieces[9]);
    return event;
}

MergeResult merge_event(RowsByBib& rows_by_bib, SeenSet& seen, const MeshEvent& event)
{
    // From here on the event counts as processed, whatever happens to it below.
    if (!seen.insert({event.station, event.seq}))
        return {false, MergeReason::duplicate, event.bib};

    // The seen set is updated before the bib lookup. So an event for an unknown bib is also marked
    // seen and reports duplicate if it comes again.
    Record* record = rows_by_bib.find(event.bib);
    if (!record)
        return {false, MergeReason::unknown_bib, event.bib};

    const QString& stamper = event.stamped_by();
    // A newer ts wins. On equal ts the stamper greater in code-point order wins, so every station
    // reaches the same record whatever order events arrive in.
    const bool wins =
        event.ts > record->_ts ||
        (event.ts == record->_ts && code_point_compare(stamper, record->_ts_station) > 0);
    if (!wins)
        return {false, MergeReason::stale, event.bib};

    record->set(kTent, event.tent);
    record->set(kInTime, event.intime);
    record->set(kOutTime, event.outtime);
    if (event.csend)
        record->set(kComment, event.comment);
    record->_ts = event.ts;
    record->_ts_station = stamper;
    return {true, MergeReason::applied, event.bib};
}

QString merge_reason_name(MergeReason reason)
{
    switch (reason) {
    case MergeReason::duplicate:
        return QStringLiteral("duplicate");
    case MergeReason::unknown_bib:
        return QStringLiteral("unknown_bib");
    case MergeReason::stale:
        return QStringLiteral("stale");
    case MergeReason::applied:
        return QStringLiteral("applied");
    }
    // Reached only for a value outside the enum's named cases.
    return QStringLiteral("duplicate");
}

// Surrounding blanks are trimmed, one optional sign is taken, and then only ASCII digits are
// accepted. Empty text, or a bare sign, gives nullopt.
std::optional<qint64> parse_decimal(QStringView text)
{
    qsizetype i = 0;
    qsizetype end = text.size();
    while (i < end && is_blank(text[i]))
        ++i;
    while (end > i && is_blank(text[end - 1]))
        --end;
    bool negative = false;
    if (i < end && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == end)
        return std::nullopt;
    // Accumulate towards the negative side, whose range is one larger, so the minimum fits.
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    qint64 value = 0;
    for (; i < end; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        const int digit = c - u'0';
        // Stops before value * 10 - digit would fall below kMin. Example: "-9223372036854775808"
        // reaches exactly kMin and is accepted.
        if (value < (kMin + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (!negative) {
        // kMin has no positive counterpart, so unsigned "9223372036854775808" is rejected here
        // rather than overflowing on negation.
        if (value == kMin)
            return std::nullopt;
        value = -value;
    }
    return value;
}
