// Writing, reading and packing of batched events, and the value-aware heartbeat.
#include "field_lines.h"

#include "failure.h"
#include "field_text.h"

#include <array>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// Text fields of a batched event, in line order.
enum TextField { kStamp, kBib, kTent, kIn, kOut, kComment, kTextFields };
// Display names of the text fields, indexed by TextField, used only in parse_batch's error
// messages.
constexpr std::array<QStringView, kTextFields> kTextFieldNames = {
    u"stamp station", u"bib", u"tent", u"in time", u"out time", u"comment"};
// Each event takes eight fields: its seq, its ts and the six texts. A line of k events therefore
// splits into 2 + 8k fields, the tag and the station coming first.
constexpr int kEventFields = 2 + kTextFields;

// Stands for "the same escaped text as this field of the event before". Escaping always doubles a
// real backslash, so no escaped field can read "\^" or "\-", and these two markers never clash
// with data.
const QString kDitto = u"\\^"_s;
const QString kNoComment = u"\\-"_s;

// The fields are tag, station, capability, clock, count, checksum, stamped, digest, and the
// run-together buckets.
constexpr int kBeatFields = 9;
constexpr int kWordChars = 6;   // a 32-bit value in base 64
constexpr int kBucketChars = 4; // a 24-bit bucket in base 64

// The texts of an event as a line writes them, before "\^" takes the place of repeats.
std::array<QString, kTextFields> written_texts(const MeshEvent& e)
{
    // A comment that does not travel is written as "\-" whatever its text; batchable() has already
    // required that text to be empty.
    return {field_escaped(e.stamp_station), field_escaped(e.bib),
            field_escaped(e.tent),          field_escaped(e.intime),
            field_escaped(e.outtime),       e.csend ? field_escaped(e.comment) : kNoComment};
}

// Writes events one after another; each depends only on the one before.
class BatchWriter {
public:
    // "~seq~ts~texts..." of the next event.
    QString chunk(const MeshEvent& e, std::array<QString, kTextFields>& texts) const
    {
        // Const on purpose: it only measures and builds the chunk, and take() commits it.
        // pack_batch can therefore drop a chunk that does not fit without spoiling the deltas. For
        // example, after seq 41 and ts 1000, an event with seq 42 and ts 1003 writes "~1~3".
        QString out;
        out += FIELD_SEP;
        out += base36(first_ ? e.seq : e.seq - seq_);
        out += FIELD_SEP;
        out += base36(first_ ? e.ts : e.ts - ts_);
        texts = written_texts(e);
        for (int f = 0; f < kTextFields; ++f) {
            out += FIELD_SEP;
            const QString& text = texts[size_t(f)];
            // Compared escaped text to escaped text. Texts of two characters or fewer are written
            // out, since the two-character ditto would save nothing.
            out +=
                !first_ && text.size() > kDitto.size() && text == texts_[size_t(f)] ? kDitto : text;
        }
        return out;
    }
    // Must get the same event and texts the last chunk() call got, because the next chunk's
    // differences and dittos are taken against them.
    void take(const MeshEvent& e, std::array<QString, kTextFields> texts)
    {
        first_ = false;
        seq_ = e.seq;
        ts_ = e.ts;
        texts_ = std::move(texts);
    }

private:
    bool first_ = true;
    qint64 seq_ = 0;
    qint64 ts_ = 0;
    std::array<QString, kTextFields> texts_;
};

// base + a difference read from the line, when the sum is a number a batch may hold.
std::optional<qint64> add_difference(qint64 base, QStringView text)
{
    // Negative differences are allowed here. For example, base 5 with "-6" gives -1, and the check
    // below rejects it, so a parsed seq or ts is never negative.
    const std::optional<qint64> difference = parse_base36(text, true);
    // base is never negative, so only a positive difference can run past the top.
    if (!difference || (*difference > 0 && base > std::numeric_limits<qint64>::max() - *difference))
        return std::nullopt;
    const qint64 sum = base + *difference;
    if (sum < 0)
        return std::nullopt;
    return sum;
}

// Empty fields are kept, so "a~~b" gives "a", "", "b", and a trailing separator gives a last empty
// field. Separators inside texts are escaped, so they never split. The views point into `line`.
QList<QStringView> split_fields(QStringView line)
{
    QList<QStringView> fields;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= line.size(); ++i) {
        if (i < line.size() && line[i] != QChar(FIELD_SEP))
            continue;
        fields.append(line.sliced(start, i - start));
        start = i + 1;
    }
    return fields;
}

// Only lower case is accepted. The beat sends the checksum as a number and parse_field_beat
// rebuilds it in lower case, so any other text would not come back equal.
bool is_checksum_text(const QString& text)
{
    if (text.size() != 8)
        return false;
    for (const QChar c : text)
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')))
            return false;
    return true;
}

} // namespace

// The first seq and ts are read back without a sign, so negatives cannot travel. A held-back
// comment arrives empty, so only an empty one comes back equal.
bool batchable(const MeshEvent& event)
{
    return event.seq >= 0 && event.ts >= 0 && (event.csend || event.comment.isEmpty());
}

QString serialize_batch(const EventBatch& batch)
{
    if (batch.events.empty())
        throw Failure(u"a batch needs at least one event"_s);
    QString out = BATCH_TAG;
    append_field_escaped(out, batch.station);
    BatchWriter writer;
    for (const MeshEvent& e : batch.events) {
        if (e.station != batch.station)
            throw Failure(u"event of station %1 in a batch of %2"_s.arg(e.station, batch.station));
        if (!batchable(e))
            throw Failure(u"event %1 of %2 cannot travel in a batch"_s.arg(e.seq).arg(e.station));
        std::array<QString, kTextFields> texts;
        out += writer.chunk(e, texts);
        writer.take(e, std::move(texts));
    }
    return out;
}

std::variant<EventBatch, QString> parse_batch(QStringView line)
{
    if (!line.startsWith(BATCH_TAG))
        return u"not a batch line"_s;
    const QList<QStringView> fields = split_fields(line);
    const qsizetype n = fields.size();
    // For example, one event gives 10 fields and is accepted, while 17 fields is rejected because
    // 15 is not a multiple of 8.
    if (n < 2 + kEventFields || (n - 2) % kEventFields != 0)
        return u"expected 2 fields and 8 per event, got %1 fields"_s.arg(n);
    const std::optional<QString> station = field_unescaped(fields[1]);
    if (!station)
        return u"bad escape in the station"_s;

    EventBatch batch{*station};
    // Raw, still-escaped views of the event before. A ditto copies that raw text, which is then
    // unescaped like any other.
    std::array<QStringView, kTextFields> previous;
    for (qsizetype k = 0; 2 + k * kEventFields < n; ++k) {
        const QStringView* f = fields.constData() + 2 + k * kEventFields;
        const qsizetype number = k + 1;
        MeshEvent e;
        e.station = *station;
        const bool first = k == 0;
        // The first event is absolute and without a sign; each later one is a signed difference to
        // the event decoded just before it.
        const std::optional<qint64> seq =
            first ? parse_base36(f[0]) : add_difference(batch.events.back().seq, f[0]);
        if (!seq)
            return u"event %1: bad seq"_s.arg(number);
        const std::optional<qint64> ts =
            first ? parse_base36(f[1]) : add_difference(batch.events.back().ts, f[1]);
        if (!ts)
            return u"event %1: bad ts"_s.arg(number);
        e.seq = *seq;
        e.ts = *ts;

        std::array<QString, kTextFields> texts;
        for (int t = 0; t < kTextFields; ++t) {
            QStringView raw = f[2 + t];
            if (raw == kDitto) {
                if (first)
                    return u"event 1: %1 repeats no event"_s.arg(kTextFieldNames[size_t(t)]);
                raw = previous[size_t(t)];
            }
            // Stores the text after the ditto is resolved, so a run of dittos always reaches back
            // to real text.
            previous[size_t(t)] = raw;
            // Checked on the raw text, after a ditto is resolved, so a "\^" that repeats "\-" also
            // leaves csend false. The comment then stays empty.
            if (t == kComment && raw == kNoComment) {
                e.csend = false;
                continue;
            }
            std::optional<QString> text = field_unescaped(raw);
            if (!text)
                return u"event %1: bad escape in the %2"_s.arg(number).arg(
                    kTextFieldNames[size_t(t)]);
            texts[size_t(t)] = std::move(*text);
        }
        e.stamp_station = std::move(texts[kStamp]);
        e.bib = std::move(texts[kBib]);
        e.tent = std::move(texts[kTent]);
        e.intime = std::move(texts[kIn]);
        e.outtime = std::move(texts[kOut]);
        e.comment = std::move(texts[kComment]);
        batch.events.push_back(std::move(e));
    }
    return batch;
}

PackedBatch pack_batch(const QString& station, std::span<const MeshEvent> waiting, qsizetype budget)
{
    PackedBatch packed;
    QString line = BATCH_TAG;
    append_field_escaped(line, station);
    // Counted in UTF-8 bytes because the budget is in bytes. The tag and station count against it
    // even if no event fits.
    qsizetype bytes = line.toUtf8().size();
    BatchWriter writer;
    for (const MeshEvent& e : waiting) {
        // Stops rather than skips, so the events taken are always a front run of `waiting` and
        // keep their order.
        if (e.station != station || !batchable(e))
            break;
        std::array<QString, kTextFields> texts;
        const QString chunk = writer.chunk(e, texts);
        const qsizetype more = chunk.toUtf8().size();
        // If even the first event does not fit, count stays 0 and line stays empty.
        if (budget >= 0 && bytes + more > budget)
            break;
        writer.take(e, std::move(texts));
        line += chunk;
        bytes += more;
        ++packed.count;
    }
    if (packed.count > 0) {
        packed.line = std::move(line);
        packed.bytes = bytes;
    }
    return packed;
}

QString serialize_field_beat(const FieldBeat& beat)
{
    // base36() would write a "-" that parse_base36 without negatives rejects, so a negative number
    // could not round-trip.
    if (beat.capability < 0 || beat.clock < 0 || beat.count < 0 || beat.stamped < 0)
        throw Failure(u"a field heartbeat carries no negative number"_s);
    if (!is_checksum_text(beat.checksum))
        throw Failure(u"checksum '%1' is not 8 lower-case hex digits"_s.arg(beat.checksum));
    QString out = FIELD_BEAT_TAG;
    append_field_escaped(out, beat.station);
    for (const qint64 number : {beat.capability, beat.clock, beat.count}) {
        out += FIELD_SEP;
        out += base36(number);
    }
    out += FIELD_SEP;
    // The eight hex digits fit in 32 bits, and six base-64 digits hold 36 bits, so nothing is
    // lost.
    out += base64_word(beat.checksum.toULongLong(nullptr, 16), kWordChars);
    out += FIELD_SEP;
    out += base36(beat.stamped);
    out += FIELD_SEP;
    out += base64_word(beat.digest, kWordChars);
    out += FIELD_SEP;
    // No separators between buckets. Each is exactly four digits, which is 24 bits, and the parser
    // cuts them by position.
    for (const quint32 bucket : beat.buckets) {
        if (bucket > BUCKET_MASK)
            throw Failure(u"bucket digest %1 is wider than %2 bits"_s.arg(bucket).arg(BUCKET_BITS));
        out += base64_word(bucket, kBucketChars);
    }
    return out;
}

std::variant<FieldBeat, QString> parse_field_beat(QStringView line)
{
    if (!line.startsWith(FIELD_BEAT_TAG))
        return u"not a field heartbeat line"_s;
    const QList<QStringView> fields = split_fields(line);
    if (fields.size() < kBeatFields)
        return u"expected at least %1 fields, got %2"_s.arg(kBeatFields).arg(fields.size());
    FieldBeat beat;
    const std::optional<QString> station = field_unescaped(fields[1]);
    if (!station)
        return u"bad escape in the station"_s;
    beat.station = *station;
    // Fields 5 and 7 are base-64 words and are read below, so this table covers only the base-36
    // fields.
    const struct {
        qint64* value;
        QStringView text;
        QStringView name;
    } numbers[] = {{&beat.capability, fields[2], u"capability"},
                   {&beat.clock, fields[3], u"clock"},
                   {&beat.count, fields[4], u"count"},
                   {&beat.stamped, fields[6], u"stamped count"}};
    for (const auto& number : numbers) {
        const std::optional<qint64> value = parse_base36(number.text);
        if (!value)
            return u"bad %1"_s.arg(number.name);
        *number.value = *value;
    }
    const std::optional<quint64> checksum = parse_base64_word(fields[5], kWordChars, 32);
    if (!checksum)
        return u"bad checksum"_s;
    // Rebuilt zero-padded to eight lower-case digits, so a value of 0xab gives "000000ab", the
    // text is_checksum_text accepts.
    beat.checksum = u"%1"_s.arg(*checksum, 8, 16, QLatin1Char('0'));
    const std::optional<quint64> digest = parse_base64_word(fields[7], kWordChars, 32);
    if (!digest)
        return u"bad digest"_s;
    beat.digest = quint32(*digest);
    const QStringView buckets = fields[8];
    // The length is checked up front so the fixed-width slicing below stays inside the field.
    if (buckets.size() != DIGEST_BUCKETS * kBucketChars)
        return u"expected %1 bucket digits, got %2"_s.arg(DIGEST_BUCKETS * kBucketChars)
            .arg(buckets.size());
    for (int b = 0; b < DIGEST_BUCKETS; ++b) {
        const std::optional<quint64> bucket = parse_base64_word(
            buckets.sliced(b * kBucketChars, kBucketChars), kBucketChars, BUCKET_BITS);
        if (!bucket)
            return u"bad bucket %1"_s.arg(b);
        beat.buckets[size_t(b)] = quint32(*bucket);
    }
    return beat;
}

FieldBeat make_field_beat(const QString& station, qint64 clock, qint64 count,
                          const QString& checksum, const StationDigest& digest)
{
    // Buckets are masked here so that serialize_field_beat never throws on a beat built by this
    // function.
    FieldBeat beat{station,  FIELD_CAPABILITY, clock,        count,
                   checksum, digest.stamped,   digest.digest};
    for (int b = 0; b < DIGEST_BUCKETS; ++b)
        beat.buckets[size_t(b)] = digest.buckets[size_t(b)] & BUCKET_MASK;
    return beat;
}
