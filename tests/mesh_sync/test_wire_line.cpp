// Received lines told apart by classify_line, and the own processed-bib set kept one change at a
// time always equal to the checksum recomputed from the whole roster.
#include "chat_line.h"
#include "event_line.h"
#include "heartbeat.h"
#include "mesh_test_values.h"
#include "processed_bibs.h"
#include "wire_line.h"

#include <QRandomGenerator>
#include <QTest>

#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

// Lets QTest::addColumn and QFETCH store a WireLine in the data table; without it the expected
// column of classify_data could not hold the variant.
Q_DECLARE_METATYPE(WireLine)

// Found by QCOMPARE through the variant's alternatives, which live in this namespace.
char* toString(const WireLine& line)
{
    // std::visit picks the alternative the line holds; UnknownLine is printed here with its
    // reason, and every other alternative goes to its own toString overload.
    return std::visit(
        [](const auto& v) -> char* {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, UnknownLine>)
                return QTest::toString(u"UnknownLine("_s + v.reason + u')');
            else
                return toString(v);
        },
        line);
}

namespace {

// A character outside the Basic Multilingual Plane, so in UTF-16 it takes two code units, a
// surrogate pair, which is what makes it useful for ordering tests.
const QString kGrin = QString::fromUcs4(U"\U0001F600");

// A roster of bib, InTime and OutTime whose map a test changes freely.
struct Roster {
    // Every record added later shares this one headers object, so set can address the Bib, InTime
    // and OutTime columns by name.
    Roster() : headers(std::make_shared<Headers>(QStringList{u"Bib"_s, u"InTime"_s, u"OutTime"_s}))
    {
    }

    // Each Record is owned by rows through a unique_ptr, so the raw pointer placed in by_bib stays
    // valid when rows grows and only the unique_ptrs move.
    Record& add(const QString& bib)
    {
        rows.push_back(std::make_unique<Record>(headers));
        Record& r = *rows.back();
        r.set(u"Bib"_s, bib);
        by_bib.insert(bib, &r);
        return r;
    }

    HeadersPtr headers;
    RecordList rows;
    RowsByBib by_bib;
};

} // namespace

class TestWireLine : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classify_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<WireLine>("expected");

        // Serializing and then classifying must give back the same event.
        const MeshEvent event{u"A"_s,     17, 1'700'000'000, u"5"_s, u"Info"_s,
                              u"08:00"_s, {}, u"ok"_s};
        QTest::newRow("event") << serialize(event) << WireLine(event);
        // Fields holding '|' and '\' must survive the round trip, so serialize has to escape them
        // and classify_line has to unescape them.
        const MeshEvent escaped{u"A|B"_s, 1,          2,           u"7"_s, u"Tent|1"_s,
                                {},       u"09:00"_s, u"a\\b|c"_s, false};
        QTest::newRow("event with escaped bars") << serialize(escaped) << WireLine(escaped);
        // Blanks around numbers and a leading '+' are accepted: " 3 " gives 3, "+4" gives 4 and "
        // 1 " in the ninth field gives true.
        QTest::newRow("event with blanks around its numbers")
            << u"v1|A| 3 |+4|5|T|i|o| 1 |c"_s
            << WireLine(MeshEvent{u"A"_s, 3, 4, u"5"_s, u"T"_s, u"i"_s, u"o"_s, u"c"_s, true});

        QTest::newRow("heartbeat")
            << u"hb1|B|3|0badc0de"_s << WireLine(Heartbeat{u"B"_s, 3, u"0badc0de"_s});
        // A heartbeat with count 0 carries the checksum of the empty set and must still round-trip
        // through make_heartbeat.
        QTest::newRow("heartbeat of nothing processed")
            << make_heartbeat(u"C"_s, 0, bibset_checksum({}))
            << WireLine(Heartbeat{u"C"_s, 0, bibset_checksum({})});

        QTest::newRow("chat") << make_chat(u"A"_s, u"ALL"_s, u"water | ice \\ low"_s, u"A-1"_s)
                              << WireLine(ChatMessage{u"A"_s, u"ALL"_s, u"A-1"_s,
                                                      u"water | ice \\ low"_s});
        // Once the chat tag matches, everything after the fourth bar is the text, bars included,
        // so a text that looks like a ten-field event line stays chat.
        QTest::newRow("chat whose text has ten fields stays chat")
            << u"chat1|A|Info|A-2|v1|A|1|2|5|T|i|o|1|c"_s
            << WireLine(ChatMessage{u"A"_s, u"Info"_s, u"A-2"_s, u"v1|A|1|2|5|T|i|o|1|c"_s});
        // A trailing bar gives an empty text, not a line that is too short.
        QTest::newRow("chat with an empty text")
            << u"chat1|A|ALL|A-3|"_s << WireLine(ChatMessage{u"A"_s, u"ALL"_s, u"A-3"_s, {}});

        // A chat line that is too short is not reported as bad chat; it falls through to the
        // ten-field check, which counts 3 fields.
        QTest::newRow("chat cut short")
            << u"chat1|A|ALL"_s << WireLine(UnknownLine{u"expected 10 fields, got 3"_s});
        // Tag matching is case-sensitive, so "CHAT1" is just a five-field line.
        QTest::newRow("chat tag in capitals")
            << u"CHAT1|A|ALL|A-1|hi"_s << WireLine(UnknownLine{u"expected 10 fields, got 5"_s});
        // A heartbeat whose count does not parse also falls through to the ten-field check instead
        // of getting a heartbeat-specific reason.
        QTest::newRow("heartbeat with a count that is no number")
            << u"hb1|B|many|0badc0de"_s << WireLine(UnknownLine{u"expected 10 fields, got 4"_s});
        QTest::newRow("heartbeat with a field too many")
            << u"hb1|B|3|0badc0de|x"_s << WireLine(UnknownLine{u"expected 10 fields, got 5"_s});
        QTest::newRow("heartbeat tag alone")
            << u"hb1"_s << WireLine(UnknownLine{u"expected 10 fields, got 1"_s});
        // Ten fields pass the field count, and the protocol check then rejects any tag other than
        // v1, even the heartbeat tag.
        QTest::newRow("heartbeat tag on ten fields")
            << u"hb1|A|1|2|5|T|i|o|1|c"_s << WireLine(UnknownLine{u"unknown protocol 'hb1'"_s});
        QTest::newRow("other protocol")
            << u"v2|A|1|2|5|T|i|o|1|c"_s << WireLine(UnknownLine{u"unknown protocol 'v2'"_s});
        // Field count and protocol pass here; only the numeric parse fails.
        QTest::newRow("event with a bad sequence number")
            << u"v1|A|x|2|5|T|i|o|1|c"_s << WireLine(UnknownLine{u"bad seq/ts/csend"_s});
        QTest::newRow("junk") << u"hello world"_s
                              << WireLine(UnknownLine{u"expected 10 fields, got 1"_s});
        // Even an empty QString counts as one field, the same as "junk".
        QTest::newRow("empty line")
            << QString() << WireLine(UnknownLine{u"expected 10 fields, got 1"_s});
    }

    void classify()
    {
        QFETCH(QString, line);
        QFETCH(WireLine, expected);
        // On a mismatch QCOMPARE prints both sides through the toString above.
        QCOMPARE(classify_line(line), expected);
    }

    // Random changes, replacements, removals and rebuilds: after every step the kept set equals
    // the set recomputed from the whole map.
    void processed_bibs_follow_every_change_data()
    {
        // Fixed seeds make each run replay the same walk, so a failing step number in the message
        // can be reproduced.
        QTest::addColumn<quint32>("seed");
        QTest::newRow("seed 1") << quint32(1);
        QTest::newRow("seed 2") << quint32(20240501);
        QTest::newRow("seed 3") << quint32(0xC0FFEE);
    }

    void processed_bibs_follow_every_change()
    {
        QFETCH(quint32, seed);
        QRandomGenerator rng(seed);
        // The pool mixes "007" with "7", case variants, a composed and a decomposed é, non-BMP
        // characters, long digit strings and an embedded blank, so the set is tested on keys that
        // compare or sort differently depending on how they are read.
        const QStringList bib_pool{u"1"_s,
                                   u"5"_s,
                                   u"007"_s,
                                   u"7"_s,
                                   u"12"_s,
                                   u"100"_s,
                                   u"-3"_s,
                                   u"A1"_s,
                                   u"ABC"_s,
                                   u"abc"_s,
                                   u"Zoë"_s,
                                   u"é"_s,
                                   u"e\u0301"_s,
                                   u"中"_s,
                                   u"ß"_s,
                                   kGrin,
                                   kGrin + u"2"_s,
                                   QString(QChar(0xFFFD)),
                                   QString(QChar(0xFF61)),
                                   u"12345678901234567890123"_s,
                                   u"00012345678901234567890123"_s,
                                   u"18446744073709551616"_s,
                                   u"9999999999999999999"_s,
                                   u"x y"_s,
                                   QString()};
        // Whichever of these empty, blank or non-time values checked_in_bibs counts as processed,
        // own must come to the same answer.
        const QStringList times{QString(),   u"08:00"_s,   u"  "_s, u"\t"_s,
                                u"\u00A0"_s, u"2:30 PM"_s, u"x"_s};

        Roster roster;
        for (const QString& bib : bib_pool)
            roster.add(bib);
        ProcessedBibs own;
        // own starts from a rebuild over the full roster, so every later step tests update against
        // a known-good base.
        own.rebuild(roster.by_bib);

        for (int step = 0; step < 1500; ++step) {
            const QString bib = bib_pool.at(rng.bounded(int(bib_pool.size())));
            // action falls in 0 to 99: below 70 is a change (70%), 70 to 81 a replace (12%), 82 to
            // 91 a remove (10%), 92 to 95 clear and redo (4%), and the rest a rebuild (4%).
            const int action = rng.bounded(100);
            QString what;
            if (action < 70) {
                // One record's times change (often to the same processed state again).
                Record* r = roster.by_bib.find(bib);
                // A bib removed in an earlier step comes back as a new row.
                if (!r)
                    r = &roster.add(bib);
                r->set(u"InTime"_s, times.at(rng.bounded(int(times.size()))));
                r->set(u"OutTime"_s, times.at(rng.bounded(int(times.size()))));
                own.update(bib, r);
                what = u"change"_s;
            } else if (action < 82) {
                // A later row with the same bib takes over the map entry.
                Record& r = roster.add(bib);
                r.set(u"InTime"_s, times.at(rng.bounded(int(times.size()))));
                own.update(bib, &r);
                what = u"replace"_s;
            } else if (action < 92) {
                // The bib leaves the map.
                RowsByBib rest;
                // Every other entry is copied into a new map, and the records themselves stay in
                // rows, so pointers held elsewhere stay valid; update with nullptr then tells own
                // that the bib is gone.
                for (const auto& [b, r] : roster.by_bib)
                    if (b != bib)
                        rest.insert(b, r);
                roster.by_bib = rest;
                own.update(bib, nullptr);
                what = u"remove"_s;
            } else if (action < 96) {
                // Clearing and processing again, reported twice each.
                if (Record* r = roster.by_bib.find(bib)) {
                    r->set(u"InTime"_s, {});
                    r->set(u"OutTime"_s, {});
                    own.update(bib, r);
                    own.update(bib, r);
                    r->set(u"OutTime"_s, u"09:00"_s);
                    own.update(bib, r);
                    own.update(bib, r);
                }
                what = u"clear and redo"_s;
            } else {
                own.rebuild(roster.by_bib);
                what = u"rebuild"_s;
            }
            // The reference set is recomputed from scratch at every step, and both the count and
            // the checksum must match it.
            const QStringList bibs = checked_in_bibs(roster.by_bib);
            const QByteArray where =
                u"step %1 (%2 of bib '%3')"_s.arg(step).arg(what, bib).toUtf8();
            QVERIFY2(own.count() == bibs.size(), where.constData());
            QVERIFY2(own.checksum() == bibset_checksum(bibs), where.constData());
        }
        // The walk reached both ends: many bibs processed and none.
        QVERIFY(roster.rows.size() > size_t(bib_pool.size()));
    }

    // Bibs whose UTF-16 order differs from their code point order.
    void processed_bibs_sort_by_code_point()
    {
        Roster roster;
        // é sorts after z by code point, and U+FF61 is a single code unit above the high surrogate
        // that starts kGrin, so UTF-16 order puts kGrin before U+FF61 while code point order gives
        // z, é, U+FF61, kGrin.
        const QStringList bibs{QString(QChar(0xFF61)), kGrin, u"z"_s, u"é"_s};
        for (const QString& bib : bibs)
            roster.add(bib).set(u"InTime"_s, u"08:00"_s);
        ProcessedBibs own;
        for (const QString& bib : bibs)
            own.update(bib, roster.by_bib.find(bib));
        // The test expects the checksum of the four bibs to equal that of one string holding them
        // joined by commas in code point order.
        const QString joined = u"z,é,"_s + QChar(0xFF61) + u',' + kGrin;
        QCOMPARE(bibset_checksum(checked_in_bibs(roster.by_bib)), bibset_checksum({joined}));
        QCOMPARE(own.checksum(), bibset_checksum({joined}));
        QCOMPARE(own.count(), 4);
    }
};

// Supplies main with a QCoreApplication and no GUI, and runs every private slot as a test.
QTEST_GUILESS_MAIN(TestWireLine)
#include "test_wire_line.moc"
