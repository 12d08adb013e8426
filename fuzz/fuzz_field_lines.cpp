// Fuzzes the field lines. Raw bytes: the batch and field-heartbeat readers refuse or read, and
// what they read writes back to the same values. The same bytes as a recipe: batches and beats of
// arbitrary texts and numbers read back equal, hold no "|" and no line break, read as one unknown
// field at a station without field lines, hold no tag of the "|" lines for a radio text cut to
// find, and pack to any byte budget without splitting an event.
#include "field_lines.h"
#include "wire_line.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QString>

#include <cstdlib>
#include <limits>

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

const QLatin1StringView kClassicTags[] = {QLatin1StringView("v1|"), QLatin1StringView("hb1|"),
                                          QLatin1StringView("chat1|")};

QString text(FuzzedDataProvider& in)
{
    const std::string bytes = in.ConsumeRandomLengthString(80);
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

qint64 number(FuzzedDataProvider& in)
{
    switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return in.ConsumeIntegralInRange<qint64>(0, 100);
    case 1:
        return 1'700'000'000 + in.ConsumeIntegralInRange<qint64>(-100'000, 100'000);
    case 2:
        return std::numeric_limits<qint64>::max() - in.ConsumeIntegralInRange<qint64>(0, 3);
    default:
        return in.ConsumeIntegralInRange<qint64>(0, std::numeric_limits<qint64>::max());
    }
}

// What a station that knows only the "|" lines makes of a field line, alone and in a radio text.
void older_station_drops(const QString& line)
{
    check(!line.contains(u'|') && !line.contains(u'\n') && !line.contains(u'\r'));
    const WireLine old = classify_line(line, LineSet::classic);
    const auto* unknown = std::get_if<UnknownLine>(&old);
    check(unknown && unknown->reason == QLatin1StringView("expected 10 fields, got 1"));
    for (const QLatin1StringView tag : kClassicTags) {
        // Every cut at a tag would be a line handed on; there must be none.
        for (qsizetype at = line.indexOf(tag); at >= 0; at = line.indexOf(tag, at + 1))
            check(std::holds_alternative<UnknownLine>(classify_line(line.sliced(at))));
        check(!line.contains(tag));
    }
    const QString radio_text = QStringLiteral("Aid Station7: ") + line;
    check(!line_in_radio_text(radio_text, LineSet::classic).has_value());
    check(line_in_radio_text(radio_text) == line);
}

void batch_from_recipe(FuzzedDataProvider& in)
{
    EventBatch batch{text(in)};
    const int events = in.ConsumeIntegralInRange(1, 8);
    for (int i = 0; i < events; ++i) {
        MeshEvent e{batch.station, number(in), number(in), text(in), text(in), text(in), text(in)};
        // Repeats of the event before, which the line writes shorter.
        if (i > 0 && in.ConsumeBool())
            e.tent = batch.events.back().tent;
        if (i > 0 && in.ConsumeBool())
            e.stamp_station = batch.events.back().stamp_station;
        else
            e.stamp_station = text(in);
        e.csend = in.ConsumeBool();
        if (e.csend)
            e.comment = text(in);
        batch.events.push_back(std::move(e));
    }
    const QString line = serialize_batch(batch);
    const auto parsed = parse_batch(line);
    check(std::holds_alternative<EventBatch>(parsed) && std::get<EventBatch>(parsed) == batch);
    check(std::get<EventBatch>(parse_batch(QString::fromUtf8(line.toUtf8()))) == batch);
    check(classify_line(line) == WireLine(batch));
    older_station_drops(line);

    const qsizetype budget = in.ConsumeIntegralInRange<qsizetype>(-1, 600);
    const PackedBatch packed = pack_batch(batch.station, batch.events, budget);
    check(packed.count >= 0 && packed.count <= qsizetype(batch.events.size()));
    if (budget < 0)
        check(packed.count == qsizetype(batch.events.size()));
    if (packed.count == 0) {
        check(packed.line.isEmpty());
        return;
    }
    const EventBatch front{
        batch.station,
        std::vector<MeshEvent>(batch.events.begin(), batch.events.begin() + packed.count)};
    check(packed.line == serialize_batch(front));
    check(packed.bytes == packed.line.toUtf8().size() && (budget < 0 || packed.bytes <= budget));
    // The next event would not have fitted.
    if (packed.count < qsizetype(batch.events.size())) {
        EventBatch more = front;
        more.events.push_back(batch.events[size_t(packed.count)]);
        check(serialize_batch(more).toUtf8().size() > budget);
    }
}

void beat_from_recipe(FuzzedDataProvider& in)
{
    FieldBeat beat{text(in), number(in), number(in), number(in)};
    beat.checksum =
        QStringLiteral("%1").arg(in.ConsumeIntegral<quint32>(), 8, 16, QLatin1Char('0'));
    beat.stamped = number(in);
    beat.digest = in.ConsumeIntegral<quint32>();
    for (quint32& bucket : beat.buckets)
        bucket = in.ConsumeIntegral<quint32>() & BUCKET_MASK;
    const QString line = serialize_field_beat(beat);
    const auto parsed = parse_field_beat(line);
    check(std::holds_alternative<FieldBeat>(parsed) && std::get<FieldBeat>(parsed) == beat);
    check(classify_line(line) == WireLine(beat));
    older_station_drops(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    const auto batch = parse_batch(raw);
    if (const auto* b = std::get_if<EventBatch>(&batch)) {
        check(!b->events.empty());
        check(std::get<EventBatch>(parse_batch(serialize_batch(*b))) == *b);
    }
    const auto beat = parse_field_beat(raw);
    if (const auto* f = std::get_if<FieldBeat>(&beat))
        check(std::get<FieldBeat>(parse_field_beat(serialize_field_beat(*f))) == *f);
    (void)classify_line(raw);
    (void)line_in_radio_text(raw);

    FuzzedDataProvider recipe(data, size);
    if (recipe.ConsumeBool())
        batch_from_recipe(recipe);
    else
        beat_from_recipe(recipe);
    return 0;
}
