// Processed bibs, their checksum, and heartbeat line writing and reading.
#include "heartbeat.h"

#include "event_line.h"

#include <QByteArray>
#include <QStringEncoder>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string_view>
#include <vector>

namespace {

const QString kInTime = QStringLiteral("InTime");
const QString kOutTime = QStringLiteral("OutTime");

bool has_text(const Record& record, int position)
{
    if (position < 0)
        return false;
    const QString& value = record.at(position);
    return std::any_of(value.begin(), value.end(), [](QChar c) { return !c.isSpace(); });
}

bool all_ascii_digits(const QString& text)
{
    return !text.isEmpty() &&
           std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

// A digits-only bib of up to 19 significant digits, whose value fits 64 bits, with its place
// in map order.
struct ValueKey {
    quint64 value;
    quint32 place;
};

// Sorts by value and keeps map order among equal values: a least-significant-byte-first radix
// sort, stable by construction, that skips the bytes all values share (most bibs are small).
void sort_by_value(std::vector<ValueKey>& keys)
{
    std::vector<ValueKey> spare(keys.size());
    for (int shift = 0; shift < 64; shift += 8) {
        std::array<size_t, 257> start{};
        for (const ValueKey& k : keys)
            ++start[((k.value >> shift) & 0xFF) + 1];
        if (std::find(start.begin() + 1, start.end(), keys.size()) != start.end())
            continue; // every value has the same byte here
        for (size_t b = 1; b < start.size(); ++b)
            start[b] += start[b - 1];
        for (const ValueKey& k : keys)
            spare[start[(k.value >> shift) & 0xFF]++] = k;
        keys.swap(spare);
    }
}

constexpr qsizetype kExactDigits = 19;

QStringView significant_digits(const QString& digits)
{
    qsizetype i = 0;
    while (i + 1 < digits.size() && digits[i] == u'0')
        ++i;
    return QStringView(digits).sliced(i);
}

// Longer digit strings (rare) follow the shorter ones: fewer digits first, then by their digits.
bool longer_value_less(const QString* a, const QString* b)
{
    const QStringView x = significant_digits(*a);
    const QStringView y = significant_digits(*b);
    return x.size() != y.size() ? x.size() < y.size() : x.compare(y) < 0;
}

// One bib's UTF-8 bytes within a shared buffer; head holds the first 8 bytes, big-endian and
// zero-padded, so most comparisons are one integer comparison.
struct Utf8Slice {
    quint64 head;
    qsizetype offset;
    qsizetype size;
};

// Appends a bib's UTF-8 bytes; most bibs are ASCII and skip the general encoder.
char* append_utf8(QStringEncoder& utf8, char* out, const QString& text)
{
    char* p = out;
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return utf8.appendToBuffer(out, text);
        *p++ = char(c.unicode());
    }
    return p;
}

quint64 head_of(const char* bytes, qsizetype size)
{
    quint64 head = 0;
    for (int i = 0; i < 8; ++i)
        head = (head << 8) | (i < size ? quint64(quint8(bytes[i])) : 0);
    return head;
}

} // namespace

bool is_processed(const Record& record)
{
    const Headers& headers = record.headers();
    return has_text(record, headers.index_of(kInTime)) ||
           has_text(record, headers.index_of(kOutTime));
}

QStringList checked_in_bibs(const RowsByBib& rows_by_bib)
{
    // Bibs are copied in map order, where their text is at hand, and only moved after sorting.
    QStringList numeric; // digits-only bibs of up to 19 significant digits, in map order
    std::vector<ValueKey> keys;
    std::vector<const QString*> longer;
    QStringList others;
    numeric.reserve(rows_by_bib.size());
    keys.reserve(size_t(rows_by_bib.size()));

    // Records of one roster share their headers; look the column positions up once per list.
    const Headers* headers = nullptr;
    int in_pos = -1;
    int out_pos = -1;
    for (const auto& [bib, record] : rows_by_bib) {
        if (&record->headers() != headers) {
            headers = &record->headers();
            in_pos = headers->index_of(kInTime);
            out_pos = headers->index_of(kOutTime);
        }
        if (!has_text(*record, in_pos) && !has_text(*record, out_pos))
            continue;
        if (!all_ascii_digits(bib)) {
            others.append(bib);
            continue;
        }
        const QStringView digits = significant_digits(bib);
        if (digits.size() > kExactDigits) {
            longer.push_back(&bib);
            continue;
        }
        quint64 value = 0;
        for (const QChar c : digits)
            value = value * 10 + quint64(c.unicode() - u'0');
        keys.push_back({value, quint32(numeric.size())});
        numeric.append(bib);
    }

    sort_by_value(keys);
    std::stable_sort(longer.begin(), longer.end(), longer_value_less);
    std::sort(others.begin(), others.end(),
              [](const QString& a, const QString& b) { return code_point_less(a, b); });

    QStringList out;
    out.reserve(qsizetype(keys.size() + longer.size()) + others.size());
    for (const ValueKey& key : keys)
        out.append(std::move(numeric[key.place]));
    for (const QString* bib : longer)
        out.append(*bib);
    out.append(others);
    return out;
}

QString bibset_checksum(const QStringList& bibs)
{
    // UTF-8 byte order is code point order, so the encoded bibs are sorted as bytes.
    QStringEncoder utf8(QStringEncoder::Utf8, QStringConverter::Flag::Stateless);
    qsizetype room = 0;
    for (const QString& bib : bibs)
        room += utf8.requiredSpace(bib.size());
    QByteArray buffer(room, Qt::Uninitialized);
    std::vector<Utf8Slice> slices;
    slices.reserve(size_t(bibs.size()));
    char* out = buffer.data();
    for (const QString& bib : bibs) {
        char* end = append_utf8(utf8, out, bib);
        slices.push_back({head_of(out, end - out), out - buffer.constData(), end - out});
        out = end;
    }
    const char* base = buffer.constData();
    std::sort(slices.begin(), slices.end(), [base](const Utf8Slice& a, const Utf8Slice& b) {
        if (a.head != b.head)
            return a.head < b.head;
        return std::string_view(base + a.offset, size_t(a.size)) <
               std::string_view(base + b.offset, size_t(b.size));
    });

    // The CRC of the bibs joined by "," is built piece by piece.
    uLong crc = crc32(0L, Z_NULL, 0);
    const auto feed = [&crc](const char* bytes, qsizetype size) {
        while (size > 0) {
            const uInt chunk = uInt(std::min<qsizetype>(size, INT_MAX));
            crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes), chunk);
            bytes += chunk;
            size -= chunk;
        }
    };
    for (size_t i = 0; i < slices.size(); ++i) {
        if (i > 0)
            feed(",", 1);
        feed(base + slices[i].offset, slices[i].size);
    }
    return QStringLiteral("%1").arg(qulonglong(crc & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'));
}

QString make_heartbeat(const QString& station, const RowsByBib& rows_by_bib)
{
    const QStringList bibs = checked_in_bibs(rows_by_bib);
    return make_heartbeat(station, bibs.size(), bibset_checksum(bibs));
}

QString make_heartbeat(const QString& station, qint64 count, const QString& checksum)
{
    QString name = station;
    name.replace(u'|', u'/');
    const QStringList fields{HB_PROTO, name, QString::number(count), checksum};
    return fields.join(DELIM);
}

std::optional<Heartbeat> parse_heartbeat(QStringView line)
{
    if (!line.startsWith(HB_PROTO + DELIM))
        return std::nullopt;
    const auto pieces = line.split(u'|');
    if (pieces.size() != 4)
        return std::nullopt;
    const auto count = parse_decimal(pieces[2]);
    if (!count)
        return std::nullopt;
    return Heartbeat{pieces[1].toString(), *count, pieces[3].toString()};
}
