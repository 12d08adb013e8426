// Field lines: batches and field heartbeats written and read back, their refusals, the packer's
// byte budget, what a station that knows only the "|" lines makes of them, and record digests.
#include "failure.h"
#include "fake_link.h"
#include "field_lines.h"
#include "field_text.h"
#include "mesh_test_values.h"
#include "record_digest.h"
#include "wire_line.h"

#include <QRandomGenerator>
#include <QTest>

#include <limits>

using namespace Qt::StringLiterals;

// Lets std::vector<MeshEvent> be a QTest column type.
Q_DECLARE_METATYPE(std::vector<MeshEvent>)

namespace {

// Seconds, and the base of every time in these tests; its base-36 form is s44we8.
constexpr qint64 kNow = 1'700'000'000;
// The largest value seq, ts and the counts can take, used for the extreme rows.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
// This character and the next lie outside the BMP, so each is two UTF-16 units and four UTF-8
// bytes. That makes the UTF-16 and UTF-8 sizes of a text differ.
const QString kGrin = QString::fromUcs4(U"\U0001F600");
const QString kRunner = QString::fromUcs4(U"\U0001F3C3");

// Argument order follows MeshEvent's fields. csend defaults to true, meaning the comment travels.
MeshEvent ev(const QString& station, qint64 seq, qint64 ts, const QString& bib,
             const QString& tent = {}, const QString& intime = {}, const QString& outtime = {},
             const QString& comment = {}, bool csend = true, const QString& stamp = {})
{
    return {station, seq, ts, bib, tent, intime, outtime, comment, csend, stamp};
}

// Check-ins as one tent makes them: its own tent, an in time, nothing else.
std::vector<MeshEvent> tent_checkins(const QString& station, int n, qint64 first_seq = kNow)
{
    std::vector<MeshEvent> events;
    // Event i has seq first_seq + i, ts kNow + 100 + 7i, bib 1200 + i, and in time "08:15" + i,
    // zero-padded to two digits. For example, i = 0 gives bib "1200" at "08:15".
    for (int i = 0; i < n; ++i)
        events.push_back(ev(station, first_seq + i, kNow + 100 + 7 * i, QString::number(1200 + i),
                            u"Aid 3"_s, u"08:%1"_s.arg(15 + i, 2, 10, QLatin1Char('0'))));
    return events;
}

FieldBeat sample_beat(const QString& station)
{
    // Fields in wire order: station, capability 1, clock kNow + 123, count 2, checksum, stamped
    // count 3, digest.
    FieldBeat beat{station, 1, kNow + 123, 2, u"0badc0de"_s, 3, 0xdeadbeefu};
    for (int b = 0; b < DIGEST_BUCKETS; ++b)
        beat.buckets[size_t(b)] = quint32(b) * 0x111111u;
    return beat;
}

// A roster whose stamps a test sets directly.
struct Stamps {
    explicit Stamps(const QStringList& bibs) : roster(bibs) {}
    // Writes _ts and _ts_station directly, without Record::set. at() requires the bib to be in the
    // roster.
    Stamps& stamp(const QString& bib, qint64 ts, const QString& station)
    {
        roster.at(bib)._ts = ts;
        roster.at(bib)._ts_station = station;
        return *this;
    }
    SimRoster roster;
};

} // namespace

class TestFieldLines : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void batch_round_trip_data()
    {
        QTest::addColumn<QString>("station");
        QTest::addColumn<std::vector<MeshEvent>>("events");

        const QString A = u"Aid 3"_s;
        QTest::newRow("one check-in") << A << tent_checkins(A, 1);
        QTest::newRow("five check-ins, one tent") << A << tent_checkins(A, 5);
        // The times go backward, so the ts differences between events are negative.
        QTest::newRow("times going back (resends of older records)")
            << A
            << std::vector<MeshEvent>{ev(A, 10, kNow, u"1"_s, u"T"_s),
                                      ev(A, 11, kNow - 3600, u"2"_s, u"T"_s), ev(A, 12, 1, u"3"_s),
                                      ev(A, 13, kNow, u"4"_s)};
        QTest::newRow("sequence numbers with gaps and going back")
            << A
            << std::vector<MeshEvent>{ev(A, 500, kNow, u"1"_s), ev(A, 7, kNow, u"2"_s),
                                      ev(A, 9000, kNow, u"3"_s)};
        // ~ separates fields and | must not appear in the line, so texts holding these characters,
        // a backslash, CR or LF all need escapes.
        QTest::newRow("texts with ~ | \\ CR LF")
            << u"A~B|C\\D"_s
            << std::vector<MeshEvent>{ev(u"A~B|C\\D"_s, 1, 2, u"b~1"_s, u"Beer | Garden~"_s,
                                         u"\r\n"_s, u"\\"_s, u"needs\nwater | bring \\ ice~~"_s,
                                         true, u"X|Y~Z"_s)};
        // Texts that are literally the repeat and no-comment marks. The second event repeats them,
        // so they must stay distinct from real marks.
        QTest::newRow("escape look-alikes stay texts")
            << A
            << std::vector<MeshEvent>{
                   ev(A, 1, 2, u"\\^"_s, u"\\^"_s, u"\\-"_s, u"\\w"_s, u"\\-"_s),
                   ev(A, 2, 2, u"\\^"_s, u"\\^"_s, u"\\-"_s, u"\\w"_s, u"\\-"_s)};
        QTest::newRow("emoji and other scripts")
            << kGrin + u" top"_s
            << std::vector<MeshEvent>{ev(kGrin + u" top"_s, 1, kNow, kRunner, u"中 tent"_s,
                                         u"8:05 AM"_s, {}, kGrin.repeated(50), true, u"Zoë"_s)};
        // Station and texts all empty, and seq and ts zero.
        QTest::newRow("every text empty")
            << QString() << std::vector<MeshEvent>{ev({}, 0, 0, {}), ev({}, 0, 0, {})};
        // Comments that do not travel are empty here; a present one is refused, as batch_refused
        // shows.
        QTest::newRow("comments that do not travel")
            << A
            << std::vector<MeshEvent>{ev(A, 1, kNow, u"1"_s, u"T"_s, {}, {}, {}, false),
                                      ev(A, 2, kNow, u"2"_s, u"T"_s, {}, {}, {}, false),
                                      ev(A, 3, kNow, u"3"_s, u"T"_s, {}, {}, {}, true)};
        // The differences between events are −kMax and then +kMax, the widest ones possible.
        QTest::newRow("largest numbers, then zero, then largest")
            << A
            << std::vector<MeshEvent>{ev(A, kMax, kMax, u"1"_s), ev(A, 0, 0, u"2"_s),
                                      ev(A, kMax, kMax, u"3"_s)};
        // Texts of one or two characters, no longer than the two-character repeat mark.
        QTest::newRow("repeated texts of one and two characters")
            << A
            << std::vector<MeshEvent>{ev(A, 1, 1, u"1"_s, u"T"_s, u"ab"_s, u"ab"_s),
                                      ev(A, 2, 1, u"1"_s, u"T"_s, u"ab"_s, u"ab"_s)};
        // An empty stamp station sits between equal ones, so a repeat must not cross an empty
        // text.
        QTest::newRow("stamp stations of a repair")
            << u"C"_s
            << std::vector<MeshEvent>{
                   ev(u"C"_s, 1, kNow, u"1"_s, u"T"_s, {}, {}, {}, true, u"Finish"_s),
                   ev(u"C"_s, 2, kNow, u"2"_s, u"T"_s, {}, {}, {}, true, u"Finish"_s),
                   ev(u"C"_s, 3, kNow, u"3"_s, u"T"_s, {}, {}, {}, true, {}),
                   ev(u"C"_s, 4, kNow, u"4"_s, u"T"_s, {}, {}, {}, true, u"Finish"_s)};
    }
    void batch_round_trip()
    {
        QFETCH(QString, station);
        QFETCH(std::vector<MeshEvent>, events);
        const EventBatch batch{station, events};
        const QString line = serialize_batch(batch);
        // No '|' anywhere in the line, so a station that knows only the "|" lines sees a single
        // field.
        QVERIFY(line.startsWith(BATCH_TAG));
        QVERIFY2(!line.contains(u'|'), qPrintable(line));
        QVERIFY(!line.contains(u'\n') && !line.contains(u'\r'));
        const auto parsed = parse_batch(line);
        QVERIFY2(std::holds_alternative<EventBatch>(parsed),
                 qPrintable(std::get_if<QString>(&parsed) ? std::get<QString>(parsed) : line));
        QCOMPARE(std::get<EventBatch>(parsed), batch);
        // classify_line recognizes the line as the same batch.
        QCOMPARE(classify_line(line), WireLine(batch));
        // Through the bytes a radio carries.
        QCOMPARE(std::get<EventBatch>(parse_batch(QString::fromUtf8(line.toUtf8()))), batch);
    }

    // The layout, byte for byte: deltas, "\^" for a repeated text, "\-" for a comment that does
    // not travel, escapes.
    void batch_line_layout()
    {
        const QString A = u"Aid 3"_s;
        const EventBatch batch{A,
                               {ev(A, 1'700'000'000, 1'700'000'100, u"1234"_s, A, u"08:15"_s),
                                ev(A, 1'700'000'001, 1'700'000'040, u"77"_s, A, u"08:14"_s,
                                   u"08:20"_s, u"ice|water~"_s),
                                ev(A, 1'700'000'002, 1'700'000'040, u"5"_s, A, u"08:14"_s, {}, {},
                                   false, u"Finish"_s)}};
        // For example, the second event's seq is 1 past the first and its ts 60 earlier, so "1"
        // and "-1o" (−60 in base 36). Its tent equals the one before it, so it becomes "\^". In
        // its comment, "|" becomes "\p" and "~" becomes "\w". The first event's ts is 100 past its
        // seq, so s44we8 goes to s44wh0. The third event's empty out time stays empty, and its
        // untravelled comment becomes "\-".
        QCOMPARE(serialize_batch(batch), u"eb1~Aid 3~s44we8~s44wh0~~1234~Aid 3~08:15~~"
                                         u"~1~-1o~~77~\\^~08:14~08:20~ice\\pwater\\w"
                                         u"~1~0~Finish~5~\\^~\\^~~\\-"_s);
    }

    void batch_refused_data()
    {
        QTest::addColumn<EventBatch>("batch");
        const QString A = u"A"_s;
        // serialize_batch must throw Failure for each row below rather than write a line.
        QTest::newRow("no event") << EventBatch{A, {}};
        QTest::newRow("negative seq") << EventBatch{A, {ev(A, -1, kNow, u"1"_s)}};
        QTest::newRow("negative ts") << EventBatch{A, {ev(A, 1, -5, u"1"_s)}};
        QTest::newRow("another station's event")
            << EventBatch{A, {ev(A, 1, kNow, u"1"_s), ev(u"B"_s, 2, kNow, u"2"_s)}};
        QTest::newRow("a comment that does not travel, yet present")
            << EventBatch{A, {ev(A, 1, kNow, u"1"_s, {}, {}, {}, u"secret"_s, false)}};
    }
    void batch_refused()
    {
        QFETCH(EventBatch, batch);
        QVERIFY_THROWS_EXCEPTION(Failure, serialize_batch(batch));
    }

    void batch_parse_errors_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");
        // seq 1, ts 2, no stamp station, bib 5, tent T, and three empty texts: the 8 fields of one
        // event.
        const QString one = u"~1~2~~5~T~~~"_s; // one good event
        QTest::newRow("an event line") << u"v1|A|1|2|5|T|||1|"_s << u"not a batch line"_s;
        QTest::newRow("tag alone") << u"eb1"_s << u"not a batch line"_s;
        // The tag is matched with its exact case.
        QTest::newRow("tag in capitals") << u"EB1~A"_s + one << u"not a batch line"_s;
        // The counts include the tag and the station: "eb1~A" is 2 fields, and one event makes it
        // 10.
        QTest::newRow("no event") << u"eb1~A"_s
                                  << u"expected 2 fields and 8 per event, got 2 fields"_s;
        QTest::newRow("a field short")
            << u"eb1~A~1~2~~5~T~~"_s << u"expected 2 fields and 8 per event, got 9 fields"_s;
        QTest::newRow("a field too many")
            << u"eb1~A"_s + one + u"~"_s << u"expected 2 fields and 8 per event, got 11 fields"_s;
        QTest::newRow("bad escape in the station")
            << u"eb1~A\\x"_s + one << u"bad escape in the station"_s;
        QTest::newRow("negative first seq") << u"eb1~A~-1~2~~5~T~~~"_s << u"event 1: bad seq"_s;
        // A number has one spelling only: lowercase base-36 digits, no sign, no blank, and no
        // leading zero.
        QTest::newRow("seq with a leading zero")
            << u"eb1~A~01~2~~5~T~~~"_s << u"event 1: bad seq"_s;
        QTest::newRow("seq in capitals") << u"eb1~A~Z~2~~5~T~~~"_s << u"event 1: bad seq"_s;
        QTest::newRow("seq with a plus") << u"eb1~A~+1~2~~5~T~~~"_s << u"event 1: bad seq"_s;
        QTest::newRow("seq with a blank") << u"eb1~A~ 1~2~~5~T~~~"_s << u"event 1: bad seq"_s;
        QTest::newRow("empty seq") << u"eb1~A~~2~~5~T~~~"_s << u"event 1: bad seq"_s;
        // "1y2p0ij32e8e8" is one more than kMax, which is written "1y2p0ij32e8e7".
        QTest::newRow("seq past 64 bits")
            << u"eb1~A~1y2p0ij32e8e8~2~~5~T~~~"_s << u"event 1: bad seq"_s;
        QTest::newRow("empty ts") << u"eb1~A~1~~~5~T~~~"_s << u"event 1: bad ts"_s;
        // Later events may carry negative differences, but 1 − 2 gives seq −1, which is refused.
        QTest::newRow("difference below zero")
            << u"eb1~A"_s + one + u"~-2~0~~6~T~~~"_s << u"event 2: bad seq"_s;
        // ts starts at kMax, so adding 1 passes 64 bits.
        QTest::newRow("difference past 64 bits")
            << u"eb1~A~1~1y2p0ij32e8e7~~5~T~~~~1~1~~6~T~~~"_s << u"event 2: bad ts"_s;
        // "-0" is a second spelling of zero, so it is refused.
        QTest::newRow("difference written -0")
            << u"eb1~A"_s + one + u"~-0~0~~6~T~~~"_s << u"event 2: bad seq"_s;
        QTest::newRow("unknown escape")
            << u"eb1~A~1~2~~5~T\\x~~~"_s << u"event 1: bad escape in the tent"_s;
        // Splitting on ~ leaves the bib as "5\", which ends in a lone backslash.
        QTest::newRow("lone backslash at the end")
            << u"eb1~A~1~2~~5\\~T~~~"_s << u"event 1: bad escape in the bib"_s;
        QTest::newRow("repeat in the first event")
            << u"eb1~A~1~2~~5~\\^~~~"_s << u"event 1: tent repeats no event"_s;
        // "\-" is valid only in the comment field.
        QTest::newRow("no-comment mark outside the comment")
            << u"eb1~A~1~2~~5~\\-~~~"_s << u"event 1: bad escape in the tent"_s;
        QTest::newRow("bad escape in a later event")
            << u"eb1~A"_s + one + u"~1~0~\\q~6~T~~~"_s
            << u"event 2: bad escape in the stamp station"_s;
    }
    void batch_parse_errors()
    {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        const auto parsed = parse_batch(line);
        QVERIFY(std::holds_alternative<QString>(parsed));
        QCOMPARE(std::get<QString>(parsed), reason);
        // Only lines with the batch tag reach parse_batch through classify_line, so only those
        // rows check the reason there.
        if (line.startsWith(BATCH_TAG))
            QCOMPARE(classify_line(line), WireLine(UnknownLine{reason}));
    }

    void beat_round_trip_data()
    {
        QTest::addColumn<FieldBeat>("beat");
        QTest::newRow("typical") << sample_beat(u"Aid 3"_s);
        QTest::newRow("station with ~ | \\ CR LF") << sample_beat(u"a~b|c\\d\r\ne"_s);
        QTest::newRow("emoji station") << sample_beat(kGrin + kRunner);
        // Every field at its smallest.
        QTest::newRow("empty station, all zero") << FieldBeat{{}, 0, 0, 0, u"00000000"_s, 0, 0, {}};
        FieldBeat widest{u"X"_s, kMax, kMax, kMax, u"ffffffff"_s, kMax, 0xffffffffu};
        widest.buckets.fill(BUCKET_MASK);
        QTest::newRow("largest values") << widest;
        // Capability 7, above FIELD_CAPABILITY, still round-trips.
        QTest::newRow("a later capability") << FieldBeat{u"Y"_s, 7, kNow, 1, u"12345678"_s, 1, 1};
    }
    void beat_round_trip()
    {
        QFETCH(FieldBeat, beat);
        const QString line = serialize_field_beat(beat);
        QVERIFY(line.startsWith(FIELD_BEAT_TAG));
        QVERIFY2(!line.contains(u'|'), qPrintable(line));
        QVERIFY(!line.contains(u'\n') && !line.contains(u'\r'));
        const auto parsed = parse_field_beat(line);
        QVERIFY2(std::holds_alternative<FieldBeat>(parsed),
                 qPrintable(std::get_if<QString>(&parsed) ? std::get<QString>(parsed) : line));
        QCOMPARE(std::get<FieldBeat>(parsed), beat);
        QCOMPARE(classify_line(line), WireLine(beat));
        // A later version appends fields; this one reads what it knows.
        QCOMPARE(std::get<FieldBeat>(parse_field_beat(line + u"~more~fields"_s)), beat);
    }

    void beat_line_layout()
    {
        // The clock kNow + 123 is 123 past s44we8, which gives s44whn.
        QCOMPARE(serialize_field_beat(sample_beat(u"Aid 3"_s)),
                 u"hb2~Aid 3~1~s44whn~2~ALrcDe~3~Derb7v~"
                 u"AAAAERERIiIiMzMzREREVVVVZmZmd3d3iIiImZmZqqqqu7u7zMzM3d3d7u7u____"_s);
    }

    void beat_refused_data()
    {
        QTest::addColumn<FieldBeat>("beat");
        const FieldBeat good = sample_beat(u"A"_s);
        FieldBeat b = good;
        b.count = -1;
        QTest::newRow("negative count") << b;
        b = good;
        b.clock = -1;
        QTest::newRow("negative clock") << b;
        b = good;
        // The checksum must be exactly eight lowercase hex digits.
        b.checksum = u"0BADC0DE"_s;
        QTest::newRow("checksum in capitals") << b;
        b = good;
        b.checksum = u"badc0de"_s;
        QTest::newRow("checksum of 7 digits") << b;
        b = good;
        b.checksum = u"0badc0dg"_s;
        QTest::newRow("checksum not hex") << b;
        b = good;
        // One more than BUCKET_MASK does not fit the bucket's 24 bits.
        b.buckets[5] = BUCKET_MASK + 1;
        QTest::newRow("bucket wider than 24 bits") << b;
    }
    void beat_refused()
    {
        QFETCH(FieldBeat, beat);
        QVERIFY_THROWS_EXCEPTION(Failure, serialize_field_beat(beat));
    }

    void beat_parse_errors_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("reason");
        const QString good = serialize_field_beat(sample_beat(u"A"_s));
        // Each row below takes the good line and changes one ~ field.
        QStringList f = good.split(u'~');
        const auto with = [&](int field, const QString& value) {
            QStringList g = f;
            g[field] = value;
            return g.join(u'~');
        };
        QTest::newRow("heartbeat line") << u"hb1|A|3|0badc0de"_s << u"not a field heartbeat line"_s;
        QTest::newRow("tag alone") << u"hb2"_s << u"not a field heartbeat line"_s;
        // Only the first eight fields are kept, so the bucket field is missing.
        QTest::newRow("a field short")
            << QStringList(f.mid(0, 8)).join(u'~') << u"expected at least 9 fields, got 8"_s;
        QTest::newRow("bad escape in the station")
            << with(1, u"A\\"_s) << u"bad escape in the station"_s;
        QTest::newRow("negative capability") << with(2, u"-1"_s) << u"bad capability"_s;
        // Base 36 is read in lowercase only.
        QTest::newRow("clock not base 36") << with(3, u"S44WHN"_s) << u"bad clock"_s;
        QTest::newRow("empty count") << with(4, QString()) << u"bad count"_s;
        // The checksum travels in six characters.
        QTest::newRow("checksum of 5 digits") << with(5, u"ALrcD"_s) << u"bad checksum"_s;
        QTest::newRow("checksum past 32 bits") << with(5, u"QLrcDe"_s) << u"bad checksum"_s;
        QTest::newRow("checksum with +") << with(5, u"ALrc+e"_s) << u"bad checksum"_s;
        QTest::newRow("stamped count past 64 bits")
            << with(6, u"1y2p0ij32e8e8"_s) << u"bad stamped count"_s;
        // A value that does not fit 32 bits is refused.
        QTest::newRow("digest past 32 bits") << with(7, u"_erb7v"_s) << u"bad digest"_s;
        QTest::newRow("a bucket short")
            << with(8, f[8].chopped(1)) << u"expected 64 bucket digits, got 63"_s;
        QTest::newRow("a bad bucket digit")
            << with(8, f[8].left(20) + u"!"_s + f[8].mid(21)) << u"bad bucket 5"_s;
    }
    void beat_parse_errors()
    {
        QFETCH(QString, line);
        QFETCH(QString, reason);
        const auto parsed = parse_field_beat(line);
        QVERIFY(std::holds_alternative<QString>(parsed));
        QCOMPARE(std::get<QString>(parsed), reason);
    }

    // A radio packet holds "<radio name>: <line>" in 139 bytes; a 12-character name leaves 125.
    void beat_of_a_12_character_station_fits_a_packet_data()
    {
        QTest::addColumn<qint64>("runners");
        QTest::newRow("400 runners") << qint64(400);
        QTest::newRow("50,000 runners") << qint64(50'000);
        QTest::newRow("1,679,615 runners (4 base-36 digits)") << qint64(1'679'615);
    }
    void beat_of_a_12_character_station_fits_a_packet()
    {
        QFETCH(qint64, runners);
        const QString station = u"Aid Station7"_s;
        QCOMPARE(station.size(), 12);
        // Only the station, clock and counts vary. The checksum, digest and buckets are at their
        // widest.
        FieldBeat beat{station,       FIELD_CAPABILITY, 4'102'444'800, runners,
                       u"ffffffff"_s, runners,          0xffffffffu};
        beat.buckets.fill(BUCKET_MASK);
        const qsizetype bytes = serialize_field_beat(beat).toUtf8().size();
        qInfo("hb2 of a 12-character station, %lld runners: %lld bytes", qlonglong(runners),
              qlonglong(bytes));
        // 139 bytes minus 12 for the name and 2 for ": " leaves 125.
        QVERIFY2(bytes <= 139 - 14, qPrintable(QString::number(bytes)));
    }

    void pack_to_a_budget_data()
    {
        QTest::addColumn<std::vector<MeshEvent>>("waiting");
        QTest::addColumn<int>("budget_for"); // the budget is the size of this many events' line
        QTest::addColumn<int>("slack");      // plus this many bytes
        QTest::addColumn<int>("count");

        const QString A = u"Aid 3"_s;
        std::vector<MeshEvent> five = tent_checkins(A, 5);
        // Four-byte characters: bytes, not UTF-16 units, count.
        five[2].comment = kGrin.repeated(3);
        // A budget of −1 means no limit.
        QTest::newRow("no limit takes all") << five << -1 << 0 << 5;
        QTest::newRow("exactly three") << five << 3 << 0 << 3;
        // One byte short of the three-event line leaves room for only two events.
        QTest::newRow("one byte short of three") << five << 3 << -1 << 2;
        // Five extra bytes are not enough for a fourth event.
        QTest::newRow("room for three and a bit") << five << 3 << 5 << 3;
        QTest::newRow("exactly all") << five << 5 << 0 << 5;
        QTest::newRow("exactly one") << five << 1 << 0 << 1;
        // A line cannot fit even one event, so the result is a count of 0 and an empty line.
        QTest::newRow("not even one") << five << 1 << -1 << 0;

        std::vector<MeshEvent> stop_at_negative = tent_checkins(A, 4);
        stop_at_negative[2].ts = -1;
        // Packing stops at the first event that cannot be written instead of skipping it, so later
        // events wait.
        QTest::newRow("stops before an event that cannot travel")
            << stop_at_negative << -1 << 0 << 2;
        std::vector<MeshEvent> other = tent_checkins(A, 4);
        other[1].station = u"Other"_s;
        QTest::newRow("stops before another station's event") << other << -1 << 0 << 1;
        std::vector<MeshEvent> first_bad = tent_checkins(A, 2);
        first_bad[0].seq = -7;
        QTest::newRow("first cannot travel") << first_bad << -1 << 0 << 0;
        QTest::newRow("nothing waiting") << std::vector<MeshEvent>{} << -1 << 0 << 0;
    }
    void pack_to_a_budget()
    {
        QFETCH(std::vector<MeshEvent>, waiting);
        QFETCH(int, budget_for);
        QFETCH(int, slack);
        QFETCH(int, count);
        const QString A = u"Aid 3"_s;
        qsizetype budget = -1;
        // The budget is the UTF-8 size of the batch line for the first budget_for events, plus
        // slack.
        if (budget_for >= 0)
            budget = serialize_batch(
                         {A, std::vector<MeshEvent>(waiting.begin(), waiting.begin() + budget_for)})
                         .toUtf8()
                         .size() +
                     slack;

        const PackedBatch packed = pack_batch(A, waiting, budget);
        QCOMPARE(packed.count, count);
        if (count == 0) {
            QVERIFY(packed.line.isEmpty());
            return;
        }
        const EventBatch expected{A,
                                  std::vector<MeshEvent>(waiting.begin(), waiting.begin() + count)};
        QCOMPARE(packed.line, serialize_batch(expected));
        QCOMPARE(packed.bytes, packed.line.toUtf8().size());
        if (budget >= 0)
            QVERIFY(packed.bytes <= budget);
        QCOMPARE(std::get<EventBatch>(parse_batch(packed.line)), expected);
    }

    // How many check-ins one packet carries for a 12-character station: one event line each,
    // or several in one batch.
    void checkins_per_packet()
    {
        const QString station = u"Aid Station7"_s;
        const qsizetype budget = 139 - 14;
        // Twenty waiting events, more than one packet can hold.
        const std::vector<MeshEvent> waiting = tent_checkins(station, 20);
        const PackedBatch packed = pack_batch(station, waiting, budget);
        const qsizetype v1_bytes = serialize(waiting.front()).toUtf8().size();
        qInfo("typical check-in: v1 line %lld bytes (1 per packet); one eb1 line of %lld bytes "
              "holds %lld",
              qlonglong(v1_bytes), qlonglong(packed.bytes), qlonglong(packed.count));
        // A packet carries one line: one event line, or one batch.
        QVERIFY(v1_bytes <= budget);
        // A batch must beat one v1 line per packet at least threefold.
        QVERIFY(packed.count >= 3);
    }

    // What a station that knows only the "|" lines makes of the field lines, and what a radio
    // text cut at the earliest tag gives.
    void older_station_view_data()
    {
        QTest::addColumn<QString>("line");
        // A text holding the start of each tag. Escaping turns its '|' into "\p", so "v1|" never
        // appears inside a field line.
        const QString tricky = u"v1|hb1|chat1|eb1~hb2~"_s;
        QTest::newRow("batch") << serialize_batch({u"Aid 3"_s, tent_checkins(u"Aid 3"_s, 3)});
        QTest::newRow("batch whose texts hold every tag") << serialize_batch(
            {tricky, {ev(tricky, 1, kNow, tricky, tricky, tricky, tricky, tricky, true, tricky)}});
        QTest::newRow("batch of a station named like tags")
            << serialize_batch({u"Xv1"_s, {ev(u"Xv1"_s, 1, kNow, u"hb1"_s, u"chat1"_s)}});
        QTest::newRow("field heartbeat") << serialize_field_beat(sample_beat(u"Finish"_s));
        QTest::newRow("field heartbeat of a station holding every tag")
            << serialize_field_beat(sample_beat(tricky));
    }
    void older_station_view()
    {
        QFETCH(QString, line);
        QVERIFY(!line.contains(u'|'));
        // With no '|' in the line, a station that knows only the "|" lines sees one field and
        // keeps the line as unknown.
        QCOMPARE(classify_line(line, LineSet::classic),
                 WireLine(UnknownLine{u"expected 10 fields, got 1"_s}));
        const QString radio_text = u"Aid Station7: "_s + line;
        // Such a station finds no line of its own in the radio text either.
        QVERIFY(!line_in_radio_text(radio_text, LineSet::classic).has_value());
        // A station that knows them cuts the radio's text at the line's own tag.
        QCOMPARE(line_in_radio_text(radio_text).value_or(QString()), line);
        QVERIFY(!std::holds_alternative<UnknownLine>(classify_line(line)));
    }

    // The earliest tag in a radio's text still wins, field tags included.
    void radio_text_cut_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("line");
        // The event line starts before "hb2~" in its comment, so the cut falls at "v1|".
        const QString event = serialize(ev(u"A"_s, 1, kNow, u"1"_s, {}, {}, {}, u"see hb2~x"_s));
        QTest::newRow("event line whose comment holds a field tag")
            << u"Radio: "_s + event << event;
        QTest::newRow("heartbeat of a station named with a field tag")
            << u"Radio: hb1|Xeb1~|0|00000000"_s << u"hb1|Xeb1~|0|00000000"_s;
        const QString beat = serialize_field_beat(sample_beat(u"Xv1"_s));
        QTest::newRow("field heartbeat of a station named Xv1") << u"Radio: "_s + beat << beat;
        // Without their ~, "eb1" and "hb2" are not tags.
        QTest::newRow("no tag") << u"Radio: hello eb1 hb2"_s << QString();
    }
    void radio_text_cut()
    {
        QFETCH(QString, text);
        QFETCH(QString, line);
        const std::optional<QString> cut = line_in_radio_text(text);
        QCOMPARE(cut.value_or(QString()), line);
        QCOMPARE(cut.has_value(), !line.isEmpty());
    }

    void base36_numbers_data()
    {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << qint64(0) << u"0"_s;
        QTest::newRow("35") << qint64(35) << u"z"_s;
        QTest::newRow("36") << qint64(36) << u"10"_s;
        // Negative values carry a leading "-".
        QTest::newRow("-60") << qint64(-60) << u"-1o"_s;
        QTest::newRow("now") << kNow << u"s44we8"_s;
        QTest::newRow("largest") << kMax << u"1y2p0ij32e8e7"_s;
        // Its magnitude is one more than kMax, yet it is read back when a sign is allowed.
        QTest::newRow("smallest") << std::numeric_limits<qint64>::min() << u"-1y2p0ij32e8e8"_s;
    }
    void base36_numbers()
    {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(base36(value), text);
        // true allows a sign. The default refuses negatives, as the next check shows.
        const std::optional<qint64> read = parse_base36(text, true);
        QVERIFY(read.has_value());
        QCOMPARE(*read, value);
        QCOMPARE(parse_base36(text).has_value(), value >= 0);
    }

    // Hashes of records that differ in one part differ; the separator keeps the parts apart.
    void record_hash_tells_records_apart_data()
    {
        QTest::addColumn<QString>("bib_a");
        QTest::addColumn<qint64>("ts_a");
        QTest::addColumn<QString>("station_a");
        QTest::addColumn<QString>("bib_b");
        QTest::addColumn<qint64>("ts_b");
        QTest::addColumn<QString>("station_b");
        QTest::newRow("bib") << u"101"_s << kNow << u"A"_s << u"102"_s << kNow << u"A"_s;
        QTest::newRow("time") << u"101"_s << kNow << u"A"_s << u"101"_s << kNow + 1 << u"A"_s;
        QTest::newRow("stamp station") << u"101"_s << kNow << u"A"_s << u"101"_s << kNow << u"B"_s;
        // Joined without a separator, both records would read "1123" followed by "A".
        QTest::newRow("digits moved from bib to time")
            << u"11"_s << qint64(23) << u"A"_s << u"1"_s << qint64(123) << u"A"_s;
        // Here both would read "1123".
        QTest::newRow("digits moved from time to station")
            << u"1"_s << qint64(12) << u"3"_s << u"1"_s << qint64(1) << u"23"_s;
        // Bibs differing only in letter case must hash differently.
        QTest::newRow("letter case") << u"a7"_s << kNow << u"A"_s << u"A7"_s << kNow << u"A"_s;
    }
    void record_hash_tells_records_apart()
    {
        QFETCH(QString, bib_a);
        QFETCH(qint64, ts_a);
        QFETCH(QString, station_a);
        QFETCH(QString, bib_b);
        QFETCH(qint64, ts_b);
        QFETCH(QString, station_b);
        QVERIFY(record_hash(bib_a, ts_a, station_a) != record_hash(bib_b, ts_b, station_b));
    }

    // Two records changed by the same flip of one digit. A linear hash such as CRC-32 cancels
    // that out in the XOR and calls the stations equal.
    void equal_changes_to_two_records_show_in_the_digest()
    {
        // Each record's time moves by exactly one second between the two rosters.
        Stamps before({u"101"_s, u"102"_s});
        before.stamp(u"101"_s, kNow + 10, u"A"_s).stamp(u"102"_s, kNow + 20, u"A"_s);
        Stamps after({u"101"_s, u"102"_s});
        after.stamp(u"101"_s, kNow + 11, u"A"_s).stamp(u"102"_s, kNow + 21, u"A"_s);
        QVERIFY(station_digest(before.roster.by_bib).digest !=
                station_digest(after.roster.by_bib).digest);
    }

    void station_digest_counts_stamps_only()
    {
        Stamps a({u"1"_s, u"2"_s, u"3"_s, u"4"_s});
        a.stamp(u"1"_s, kNow, u"A"_s).stamp(u"2"_s, kNow + 5, u"B"_s);
        // Unstamped records do not count, whatever they hold.
        a.roster.at(u"3"_s).set(u"InTime"_s, u"08:00"_s);
        // The same stamps in another map order, with other values.
        Stamps b({u"4"_s, u"2"_s, u"3"_s, u"1"_s});
        b.stamp(u"1"_s, kNow, u"A"_s).stamp(u"2"_s, kNow + 5, u"B"_s);
        b.roster.at(u"2"_s).set(u"Tent"_s, u"elsewhere"_s);
        const StationDigest da = station_digest(a.roster.by_bib);
        QCOMPARE(da, station_digest(b.roster.by_bib));
        QCOMPARE(da.stamped, 2);
        // The digest is the XOR of the hashes of the stamped records.
        QCOMPARE(da.digest,
                 record_hash(u"1"_s, kNow, u"A"_s) ^ record_hash(u"2"_s, kNow + 5, u"B"_s));
        // XOR over all buckets gives the digest back, so the buckets split it without losing
        // anything.
        quint32 all = 0;
        for (const quint32 bucket : da.buckets)
            all ^= bucket;
        QCOMPARE(all, da.digest);
        const quint32 h1 = record_hash(u"1"_s, kNow, u"A"_s);
        const quint32 h2 = record_hash(u"2"_s, kNow + 5, u"B"_s);
        const size_t b1 = size_t(bucket_of(u"1"_s));
        const size_t b2 = size_t(bucket_of(u"2"_s));
        // Two bibs can share a bucket, and then the bucket holds the XOR of both hashes.
        if (b1 == b2) {
            QCOMPARE(da.buckets[b1], h1 ^ h2);
        } else {
            QCOMPARE(da.buckets[b1], h1);
            QCOMPARE(da.buckets[b2], h2);
        }
        // A roster with no stamped record gives the default StationDigest.
        QCOMPARE(station_digest(SimRoster({u"1"_s}).by_bib), StationDigest{});
    }

    void buckets_of_bibs()
    {
        // Blanks around a bib do not change its bucket.
        QCOMPARE(bucket_of(u" 7 "_s), bucket_of(u"7"_s));
        std::array<int, DIGEST_BUCKETS> used{};
        // 1600 bibs over 16 buckets.
        for (int bib = 1; bib <= 1600; ++bib) {
            const int b = bucket_of(QString::number(bib));
            QVERIFY(b >= 0 && b < DIGEST_BUCKETS);
            ++used[size_t(b)];
        }
        // 100 a bucket on average; a poor spread of runner numbers would leave some far off.
        for (const int n : used)
            QVERIFY2(n > 50 && n < 150, qPrintable(QString::number(n)));
    }

    // Random stamping, clearing, replacing and removing: after every step the kept digest
    // equals the one computed from the whole roster.
    void digests_follow_every_change_data()
    {
        QTest::addColumn<quint32>("seed");
        // Fixed seeds, so a failing step can be replayed.
        QTest::newRow("seed 1") << quint32(1);
        QTest::newRow("seed 2") << quint32(20240501);
        QTest::newRow("seed 3") << quint32(0xC0FFEE);
    }
    void digests_follow_every_change()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        // The pool includes a leading zero, an emoji, a blank inside a bib, and an empty bib.
        const QStringList pool{u"1"_s, u"5"_s,   u"007"_s, u"12"_s,   u"A1"_s,
                               kGrin,  u"Zoë"_s, u"x y"_s, QString(), u"100"_s};
        const QStringList stations{u"A"_s, u"B"_s, QString(), kGrin};
        SimRoster roster(pool);
        RecordDigests kept;
        kept.rebuild(roster.by_bib);
        for (int step = 0; step < 1500; ++step) {
            const QString bib = pool.at(rng.bounded(int(pool.size())));
            // Out of 100: 70 stamp a record, 12 add a replacing row, 13 remove the bib, and 5
            // rebuild the digests from the roster.
            const int action = rng.bounded(100);
            if (action < 70) {
                Record* r = roster.by_bib.find(bib);
                if (!r)
                    r = &roster.add(bib);
                // ts 0 or below leaves the record unstamped.
                r->_ts = rng.bounded(4) == 0 ? qint64(rng.bounded(-1, 1)) : kNow + rng.bounded(50);
                r->_ts_station = stations.at(rng.bounded(int(stations.size())));
                kept.update(bib, r);
            } else if (action < 82) {
                Record& r = roster.add(bib); // a later row takes over the bib
                r._ts = kNow + rng.bounded(50);
                kept.update(bib, &r);
            } else if (action < 95) {
                // Removal builds a copy of the roster without the chosen bib.
                RowsByBib rest;
                for (const auto& [b, r] : roster.by_bib)
                    if (b != bib)
                        rest.insert(b, r);
                roster.by_bib = rest;
                kept.update(bib, nullptr);
            } else {
                kept.rebuild(roster.by_bib);
            }
            // Checked after every step, so the first step where the kept digest drifts is the one
            // that fails.
            QCOMPARE(kept.value(), station_digest(roster.by_bib));
        }
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(TestFieldLines)
#include "test_field_lines.moc"
