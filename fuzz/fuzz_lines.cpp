// Fuzzes the wire-line readers: any text reads or is refused; what reads survives a rewrite.
#include "chat_line.h"
#include "event_line.h"
#include "heartbeat.h"

#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {

// Aborting makes the fuzzer report the input as a crash.
void check(bool ok)
{
    if (!ok)
        std::abort();
}

bool has_line_break(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r');
}

// Counts Unicode code points, not UTF-16 units: "a😀" is 3 units but 2 code points, which is how
// MAX_CHAT and the cut lengths are measured.
int code_points(const QString& text)
{
    return int(text.toUcs4().size());
}

void event_properties(const QString& line)
{
    const ParseResult parsed = parse(line);
    if (const auto* failure = std::get_if<QString>(&parsed)) {
        // A refusal must be one of these three messages; any other text means a new failure path.
        check(failure->startsWith(u"expected 10 fields, got ") ||
              failure->startsWith(u"unknown protocol '") || *failure == u"bad seq/ts/csend");
        return;
    }
    const MeshEvent& event = std::get<MeshEvent>(parsed);
    const QString again = serialize(event);
    // Ten fields give nine delimiters; a line break would split the line on the wire.
    check(again.count(u'|') == 9 && !has_line_break(again));
    const ParseResult reparsed = parse(again);
    check(std::holds_alternative<MeshEvent>(reparsed) && std::get<MeshEvent>(reparsed) == event);

    // Merging twice: the second is a duplicate and changes nothing.
    const auto headers =
        std::make_shared<const Headers>(QStringList{QStringLiteral("Bib")} + APP_COLS);
    Record record(headers);
    RowsByBib rows;
    // The event's own bib is registered so merge_event finds a row to write to.
    rows.insert(event.bib, &record);
    SeenSet seen;
    const MergeResult first = merge_event(rows, seen, event);
    // The first merge must apply exactly when ts is positive, or when ts is zero and the station
    // is named.
    check(first.applied == (event.ts > 0 || (event.ts == 0 && !event.station.isEmpty())));
    const MergeResult second = merge_event(rows, seen, event);
    // The second merge must be reported as a duplicate whether or not the first one applied.
    check(!second.applied && second.reason == MergeReason::duplicate);
}

void heartbeat_properties(const QString& line)
{
    const std::optional<Heartbeat> hb = parse_heartbeat(line);
    if (!hb)
        return;
    check(!hb->station.contains(u'|') && !hb->checksum.contains(u'|'));
    // Rebuilds the line from its parsed fields, so extra text the parser tolerated must not change
    // what it read.
    const QString again =
        QStringList{HB_PROTO, hb->station, QString::number(hb->count), hb->checksum}.join(DELIM);
    check(parse_heartbeat(again) == hb);
    // Never also an event line: the tags differ.
    check(std::holds_alternative<QString>(parse(line)));
}

void chat_properties(const QString& line)
{
    const std::optional<ChatMessage> msg = parse_chat(line);
    if (!msg)
        return;
    // A message that make_chat can carry unchanged comes back equal.
    if (msg->msgid.isEmpty() || code_points(msg->text) > MAX_CHAT || has_line_break(msg->sender) ||
        has_line_break(msg->recipient) || has_line_break(msg->msgid) || has_line_break(msg->text))
        return;
    const QString again = make_chat(msg->sender, msg->recipient, msg->text, msg->msgid);
    check(parse_chat(again) == msg);
}

// The bibs of a comma list: the checksum matches a plain sort-join-CRC, and the processed
// list holds every bib once, digits-only bibs first in value order.
void bib_properties(const QString& text)
{
    // Empty input still yields one empty bib, and repeated commas yield empty bibs in between.
    const QStringList bibs = text.split(u',');
    QStringList sorted = bibs;
    std::sort(sorted.begin(), sorted.end(),
              [](const QString& a, const QString& b) { return code_point_compare(a, b) < 0; });
    const QByteArray joined = sorted.join(u',').toUtf8();
    // Standard CRC-32 over the UTF-8 join; the expected text is 8 lowercase hex digits,
    // zero-padded, so 0x1a2b gives "00001a2b".
    const uLong crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(joined.constData()),
              uInt(joined.size()));
    check(bibset_checksum(bibs) ==
          QStringLiteral("%1").arg(qulonglong(crc), 8, 16, QLatin1Char('0')));

    const auto headers =
        std::make_shared<const Headers>(QStringList{QStringLiteral("Bib")} + APP_COLS);
    RecordList records;
    RowsByBib rows;
    for (const QString& bib : bibs) {
        records.push_back(std::make_unique<Record>(headers));
        // InTime is set so that every row counts as checked in.
        records.back()->set(QStringLiteral("InTime"), QStringLiteral("08:00"));
        rows.insert(bib, records.back().get());
    }
    const QStringList listed = checked_in_bibs(rows);
    // Repeated bibs collapse in rows, so the list must hold one entry per distinct key.
    check(listed.size() == rows.size());
    const auto digits_only = [](const QString& b) {
        return !b.isEmpty() &&
               std::all_of(b.begin(), b.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    // Strips leading zeros but keeps the last digit: "007" gives "7" and "000" gives "0".
    const auto significant = [](const QString& b) {
        qsizetype i = 0;
        while (i + 1 < b.size() && b[i] == u'0')
            ++i;
        return b.mid(i);
    };
    for (qsizetype i = 1; i < listed.size(); ++i) {
        const QString& a = listed[i - 1];
        const QString& b = listed[i];
        if (digits_only(a) && digits_only(b)) {
            const QString x = significant(a);
            const QString y = significant(b);
            // Shorter digit strings come first, so "9" precedes "10"; equal lengths compare as
            // text.
            check(x.size() < y.size() || (x.size() == y.size() && x <= y));
        } else {
            check(digits_only(a) || !digits_only(b)); // no digits-only bib after another kind
            if (!digits_only(a))
                check(code_point_compare(a, b) < 0);
        }
    }
}

void cut_properties(const QString& text)
{
    // The cut lengths include zero and both field limits.
    for (int n : {0, 1, 2, 7, MAX_COMMENT, MAX_CHAT}) {
        const QString cut = cut_code_points(text, n);
        check(text.startsWith(cut));
        check(code_points(cut) == std::min(n, code_points(text)));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    event_properties(line);
    heartbeat_properties(line);
    chat_properties(line);
    bib_properties(line);
    cut_properties(line);
    // Surrounding whitespace must not decide whether a decimal is accepted.
    check(parse_decimal(line).has_value() == parse_decimal(line.trimmed()).has_value());
    return 0;
}
