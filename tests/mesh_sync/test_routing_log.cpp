// The routing log: each line kind's text, the file it appends to, lost lines, and that the
// coverage report reads back what the writer wrote.
#include "coverage_report.h"
#include "meshcore/routing_log.h"
#include "routing_log_records.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;
using meshcore::RoutingLog;

// Registers LogValue with the meta-type system so the data tables can hold it in addColumn and
// QFETCH.
Q_DECLARE_METATYPE(LogValue)

namespace {

#ifdef Q_OS_WIN
// Must match the line end that routing_log_line appends on this platform, since expected file
// texts are built with it and bodies_in splits on it.
const QString EOL = u"\r\n"_s;
#else
const QString EOL = u"\n"_s;
#endif

// Every expected stamp is derived from this start time plus the clock's advances, for example one
// second later reads "2025-06-01 07:45:10".
const QDateTime T0(QDate(2025, 6, 1), QTime(7, 45, 9));

// Builds text from code points, so a character above the basic plane becomes a UTF-16 surrogate
// pair and the string's size is twice its count of code points.
QString ucs4(std::u32string_view s)
{
    return QString::fromUcs4(s.data(), qsizetype(s.size()));
}

QString read_text(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened reads as a marker text that no expected log equals and that
    // bodies_in rejects as an unstamped line.
    if (!f.open(QIODevice::ReadOnly))
        return u"<missing>"_s;
    return QString::fromUtf8(f.readAll());
}

// The file's lines without their stamps; fails the test on a line that has no proper stamp.
QStringList bodies_in(const QString& path)
{
    QStringList bodies;
    // SkipEmptyParts drops the empty piece after the final line end, so a well-formed file yields
    // exactly one entry per line.
    for (const QString& line : read_text(path).split(EOL, Qt::SkipEmptyParts)) {
        // The stamp is 19 characters in "yyyy-MM-dd HH:mm:ss" form, then two blanks at indices 19
        // and 20; size above 21 also demands a non-empty body, so "2025-06-01 07:45:09  [TX] x"
        // yields "[TX] x".
        const bool stamped =
            line.size() > 21 && line[19] == u' ' && line[20] == u' ' &&
            QDateTime::fromString(line.left(19), u"yyyy-MM-dd HH:mm:ss"_s).isValid();
        if (!stamped) {
            // qFail marks the test failed here; the empty list returned then also differs from any
            // expected body list in the caller.
            QTest::qFail(qPrintable(u"line without stamp: "_s + line), __FILE__, __LINE__);
            return {};
        }
        bodies.append(line.mid(21));
    }
    return bodies;
}

// Keeps the entries in the order written, which the raw-line expectations rely on, since those
// list entries in payload order.
LogValue map(LogValue::Map entries)
{
    return LogValue(std::move(entries));
}

// Changes the working folder for one scope, so relative paths land in a test folder.
class InFolder {
public:
    // Restores the saved folder on destruction, even when a failed check returns early, and must
    // go out of scope before the temporary folder is removed.
    explicit InFolder(const QString& path) : saved_(QDir::currentPath()) { QDir::setCurrent(path); }
    ~InFolder() { QDir::setCurrent(saved_); }

private:
    QString saved_;
};

} // namespace

// QtTest runs each slot once per row added by the matching _data slot, fetching that row's columns
// with QFETCH.
class TestRoutingLog : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void session_start_body_data();
    void session_start_body();
    void tx_body_data();
    void tx_body();
    void rx_bodies_data();
    void rx_bodies();
    void event_body_data();
    void event_body();
    void line_has_stamp_two_blanks_and_line_end();

    void no_path_writes_nothing_data();
    void no_path_writes_nothing();
    void every_kind_appends_stamped_lines();
    void write_joins_parts_with_blanks();
    void two_sessions_in_one_file();
    void lost_line_then_next_tried_afresh();

    void coverage_report_reads_what_was_written_data();
    void station_of_every_line_kind_data();
    void station_of_every_line_kind();
    void coverage_report_reads_what_was_written();
};

void TestRoutingLog::session_start_body_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    // Blanks around the name are trimmed; an empty name still prints as '', and a name holding an
    // apostrophe switches to double quotes.
    QTest::newRow("name trimmed") << 3 << u"  Race Net "_s
                                  << u"=== routing log started  channel=3 name='Race Net' ==="_s;
    QTest::newRow("no name") << 0 << QString()
                             << u"=== routing log started  channel=0 name='' ==="_s;
    QTest::newRow("apostrophe in name: double quotes")
        << 12 << u"Joe's"_s << u"=== routing log started  channel=12 name=\"Joe's\" ==="_s;
}

void TestRoutingLog::session_start_body()
{
    QFETCH(int, channel);
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(meshcore::session_start_body(channel, name), expected);
}

void TestRoutingLog::tx_body_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("expected");
    // The prefix is shorter than 80, so leftJustified pads it with 'x' to exactly 80 characters
    // and cuts nothing.
    const QString eighty = u"v1|A|1|1700000000|12|Aid 1|||0|"_s.leftJustified(80, u'x');
    QTest::newRow("short line whole")
        << u"hb1|A|3|abc"_s << u"[TX] channel=2 | msg='hb1|A|3|abc'"_s;
    QTest::newRow("80 characters whole") << eighty << u"[TX] channel=2 | msg='"_s + eighty + u"'"_s;
    // One character past the limit keeps the first 80 and puts "..." inside the closing quote.
    QTest::newRow("81 characters: 80 and ...")
        << eighty + u"y"_s << u"[TX] channel=2 | msg='"_s + eighty + u"...'"_s;
    // Each emoji is two UTF-16 units: a cut by units would keep 40 of them, or split a pair.
    const QString emoji80 = ucs4(std::u32string(80, U'\U0001F3C3'));
    // emoji80 is 160 UTF-16 units but 80 code points, and all 80 must survive the cut whole.
    QTest::newRow("81 emoji: 80 code points and ...")
        << emoji80 + ucs4(U"\U0001F3C3") << u"[TX] channel=2 | msg='"_s + emoji80 + u"...'"_s;
    QTest::newRow("apostrophe: double quotes")
        << u"v1|A|1|1700000000|12|Aid 1|||1|Joe's ok"_s
        << u"[TX] channel=2 | msg=\"v1|A|1|1700000000|12|Aid 1|||1|Joe's ok\""_s;
    // In the source each "\\\\" is one backslash, so the input holds single backslashes and a
    // literal backslash-n, not a line feed; the body doubles every backslash.
    QTest::newRow("escapes of the line kept, backslash doubled")
        << u"v1|A|1|1|2|x\\py|||1|a\\nb"_s
        << u"[TX] channel=2 | msg='v1|A|1|1|2|x\\\\py|||1|a\\\\nb'"_s;
}

void TestRoutingLog::tx_body()
{
    QFETCH(QString, line);
    QFETCH(QString, expected);
    // Channel 2 is fixed here, matching every expected string in the table.
    QCOMPARE(meshcore::tx_body(2, line), expected);
}

void TestRoutingLog::rx_bodies_data()
{
    QTest::addColumn<LogValue>("payload");
    QTest::addColumn<QStringList>("expected");

    // The summary lists only known fields, in the fixed order snr, rssi, path, path_len,
    // channel_idx, origin, and leaves out raw_hex; the raw line repeats every entry in map order
    // with quoted text values.
    QTest::newRow("known fields in their order, raw in the payload's order")
        << map({{u"message"_s, u"Node1: v1|B|1|2|3|Aid|||1|"_s},
                {u"origin"_s, u"x"_s},
                {u"raw_hex"_s, u"15a1"_s},
                {u"channel_idx"_s, 0},
                {u"path_len"_s, 1},
                {u"path"_s, u"a1"_s},
                {u"rssi"_s, -97},
                {u"snr"_s, 12.5}})
        << QStringList{u"[RX] snr=12.5 rssi=-97 path='a1' path_len=1 channel_idx=0 origin='x' | "
                       "msg='Node1: v1|B|1|2|3|Aid|||1|'"_s,
                       u"[RX-RAW] {'message': 'Node1: v1|B|1|2|3|Aid|||1|', 'origin': 'x', "
                       "'raw_hex': '15a1', 'channel_idx': 0, 'path_len': 1, 'path': 'a1', "
                       "'rssi': -97, 'snr': 12.5}"_s};

    // The summary's order, whatever order the radio client filled the map in.
    const QStringList known{u"snr"_s,         u"rssi"_s,      u"path"_s,  u"path_len"_s,
                            u"hops"_s,        u"hop_count"_s, u"route"_s, u"channel"_s,
                            u"channel_idx"_s, u"sender"_s,    u"src"_s,   u"pubkey"_s,
                            u"origin"_s};
    LogValue::Map all;
    QStringList shown;
    // Field i gets value i but is inserted from last to first, so the expected summary "snr=0
    // rssi=1 ... origin=12" proves the order comes from the known list, not from the map.
    for (qsizetype i = known.size() - 1; i >= 0; --i)
        all.emplace_back(known[i], LogValue(i));
    for (qsizetype i = 0; i < known.size(); ++i)
        shown.append(u"%1=%2"_s.arg(known[i]).arg(i));
    QTest::newRow("all thirteen known fields, reversed, no message")
        << LogValue(all)
        << QStringList{u"[RX] "_s + shown.join(u' ') + u" | msg=None"_s,
                       u"[RX-RAW] "_s + quoted(LogValue(all))};

    QTest::newRow("no known field")
        << map({{u"raw_hex"_s, u"ab"_s}, {u"message"_s, u"hi"_s}})
        << QStringList{u"[RX] (no known fields) | msg='hi'"_s,
                       u"[RX-RAW] {'raw_hex': 'ab', 'message': 'hi'}"_s};
    // For received data an absent payload prints like an empty map, two lines with msg=None,
    // unlike events, where it prints None.
    QTest::newRow("no payload: an empty map")
        << LogValue() << QStringList{u"[RX] (no known fields) | msg=None"_s, u"[RX-RAW] {}"_s};
    QTest::newRow("empty map") << map({})
                               << QStringList{u"[RX] (no known fields) | msg=None"_s,
                                              u"[RX-RAW] {}"_s};

    // Double quotes are chosen per value: only the message holding an apostrophe gets them, while
    // the number stays unquoted.
    QTest::newRow("apostrophe: double quotes in summary and raw")
        << map({{u"snr"_s, -3.25}, {u"message"_s, u"Brew: it's here"_s}})
        << QStringList{u"[RX] snr=-3.25 | msg=\"Brew: it's here\""_s,
                       u"[RX-RAW] {'snr': -3.25, 'message': \"Brew: it's here\"}"_s};

    // The received summary cuts messages at 48 characters, a lower limit than the 80 used for sent
    // lines.
    const QString m48 = u"N: v1|A|1|1700000000|12|"_s.leftJustified(48, u'z');
    QTest::newRow("48 characters whole")
        << map({{u"message"_s, m48}})
        << QStringList{u"[RX] (no known fields) | msg='"_s + m48 + u"'"_s,
                       u"[RX-RAW] {'message': '"_s + m48 + u"'}"_s};
    // The cut applies only to the summary; the raw line always carries the whole message.
    QTest::newRow("49 characters: 48 and ... in the summary, whole in the raw line")
        << map({{u"message"_s, m48 + u"q"_s}})
        << QStringList{u"[RX] (no known fields) | msg='"_s + m48 + u"...'"_s,
                       u"[RX-RAW] {'message': '"_s + m48 + u"q'}"_s};
    // Each accented letter is one UTF-16 unit but two UTF-8 bytes, so keeping all 48 whole shows
    // the limit counts characters, not bytes.
    const QString accents48 = QString(48, QChar(0xE9));
    const QString emoji48 = ucs4(std::u32string(48, U'\U0001F3C3'));
    QTest::newRow("49 emoji: 48 code points and ...")
        << map({{u"message"_s, emoji48 + ucs4(U"\U0001F3C3")}})
        << QStringList{u"[RX] (no known fields) | msg='"_s + emoji48 + u"...'"_s,
                       u"[RX-RAW] {'message': '"_s + emoji48 + ucs4(U"\U0001F3C3") + u"'}"_s};
    QTest::newRow("48 accented letters whole")
        << map({{u"message"_s, accents48}})
        << QStringList{u"[RX] (no known fields) | msg='"_s + accents48 + u"'"_s,
                       u"[RX-RAW] {'message': '"_s + accents48 + u"'}"_s};
    QTest::newRow("message that is not text shown as it is")
        << map({{u"message"_s, 7}})
        << QStringList{u"[RX] (no known fields) | msg=7"_s, u"[RX-RAW] {'message': 7}"_s};
    // The line feed is written as backslash-n, so one reception never spans two log lines.
    QTest::newRow("line feed in a message escaped")
        << map({{u"message"_s, u"a\nb"_s}})
        << QStringList{u"[RX] (no known fields) | msg='a\\nb'"_s,
                       u"[RX-RAW] {'message': 'a\\nb'}"_s};

    // A payload that is not a map gives a single "payload=" line with its quoted form and no raw
    // line.
    QTest::newRow("text payload: one line, no raw line")
        << LogValue(u"x'y"_s) << QStringList{u"[RX] payload=\"x'y\""_s};
    QTest::newRow("integer payload: one line, no raw line")
        << LogValue(5) << QStringList{u"[RX] payload=5"_s};
    QTest::newRow("list payload: one line, no raw line")
        << LogValue(LogValue::List{1, u"a"_s}) << QStringList{u"[RX] payload=[1, 'a']"_s};
}

void TestRoutingLog::rx_bodies()
{
    QFETCH(LogValue, payload);
    QFETCH(QStringList, expected);
    QCOMPARE(meshcore::rx_bodies(payload), expected);
}

void TestRoutingLog::event_body_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<LogValue>("payload");
    QTest::addColumn<QString>("expected");
    // An event body is "[EVT type] " followed by the payload's quoted form, with None for an
    // absent payload.
    QTest::newRow("map payload") << u"ADVERT"_s
                                 << map({{u"public_key"_s, u"ab12"_s}, {u"snr"_s, 4.0}})
                                 << u"[EVT ADVERT] {'public_key': 'ab12', 'snr': 4.0}"_s;
    QTest::newRow("no payload") << u"OK"_s << LogValue() << u"[EVT OK] None"_s;
    QTest::newRow("text payload with apostrophe")
        << u"ERROR"_s << LogValue(u"can't"_s) << u"[EVT ERROR] \"can't\""_s;
}

void TestRoutingLog::event_body()
{
    QFETCH(QString, type);
    QFETCH(LogValue, payload);
    QFETCH(QString, expected);
    QCOMPARE(meshcore::event_body(type, payload), expected);
}

void TestRoutingLog::line_has_stamp_two_blanks_and_line_end()
{
    QCOMPARE(meshcore::routing_log_line(T0, u"[TX] x"_s), u"2025-06-01 07:45:09  [TX] x"_s + EOL);
    // Checks zero-padded fields and the 24-hour clock: 23:05 prints as "23:05:00".
    QCOMPARE(meshcore::routing_log_line(QDateTime(QDate(2026, 12, 31), QTime(23, 5, 0)), u"b"_s),
             u"2026-12-31 23:05:00  b"_s + EOL);
}

void TestRoutingLog::no_path_writes_nothing_data()
{
    QTest::addColumn<QString>("path");
    // An empty path disables the log.
    QTest::newRow("empty") << QString();
    // A blank path taken as a file name would create "   " in the working folder.
    QTest::newRow("blank") << u"   "_s;
}

void TestRoutingLog::no_path_writes_nothing()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    {
        // Makes the temporary folder the working folder, so any file a relative or blank path
        // created would land where entryList looks.
        const InFolder in(dir.path());
        ManualClock clock(T0);
        RoutingLog log(path, clock);
        // The disabled log must accept every kind of call below without writing anything.
        QVERIFY(!log.enabled());
        log.session_start(1, u"net"_s);
        log.subscribe_failed(u"boom"_s);
        log.tx(1, u"v1|A|1|2|3|x|||1|"_s);
        log.rx(map({{u"snr"_s, 1.5}}));
        log.rx(LogValue(3));
        log.event(u"ADVERT"_s, LogValue());
        log.write("free", 1);
    }
    // Hidden is included so that even a dot-file counts; an empty list proves nothing at all was
    // created.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestRoutingLog::every_kind_appends_stamped_lines()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"mesh_routing.log"_s);
    ManualClock clock(T0);
    RoutingLog log(path, clock);
    QVERIFY(log.enabled());
    QCOMPARE(log.path(), path);

    // Stamps follow the clock: 07:45:09, then +1 gives :10, +2 gives :12 for both received lines,
    // and +61 gives 07:46:13 for the last two lines.
    log.session_start(1, u"Race"_s);
    clock.advance_seconds(1);
    log.tx(1, u"hb1|A|3|abc"_s);
    clock.advance_seconds(2);
    log.rx(map({{u"snr"_s, 5.5}, {u"message"_s, u"N: hb1|B|1|x"_s}}));
    log.rx(LogValue(u"odd"_s));
    clock.advance_seconds(61);
    log.event(u"PATH_UPDATED"_s, map({{u"public_key"_s, u"ff"_s}}));
    log.subscribe_failed(u"no such event"_s);

    const QString expected =
        u"2025-06-01 07:45:09  === routing log started  channel=1 name='Race' ==="_s + EOL +
        u"2025-06-01 07:45:10  [TX] channel=1 | msg='hb1|A|3|abc'"_s + EOL +
        u"2025-06-01 07:45:12  [RX] snr=5.5 | msg='N: hb1|B|1|x'"_s + EOL +
        u"2025-06-01 07:45:12  [RX-RAW] {'snr': 5.5, 'message': 'N: hb1|B|1|x'}"_s + EOL +
        u"2025-06-01 07:45:12  [RX] payload='odd'"_s + EOL +
        u"2025-06-01 07:46:13  [EVT PATH_UPDATED] {'public_key': 'ff'}"_s + EOL +
        u"2025-06-01 07:46:13  route catch-all subscribe failed: no such event"_s + EOL;
    // The whole file is compared exactly, so lines are appended in call order with nothing written
    // beyond them.
    QCOMPARE(read_text(path), expected);
}

void TestRoutingLog::write_joins_parts_with_blanks()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"mesh_routing.log"_s);
    ManualClock clock(T0);
    RoutingLog log(path, clock);
    // Parts of any supported type are joined with single blanks; reading back as UTF-8 shows
    // non-ASCII text is written as UTF-8 and the byte array as its text.
    log.write("[NOTE]", 3, 2.5, u"gr\u00fc\u00df"_s, QByteArray("bytes"));
    QCOMPARE(read_text(path), u"2025-06-01 07:45:09  [NOTE] 3 2.5 gr\u00fc\u00df bytes"_s + EOL);
}

// Each connection makes a new transport and so a new writer on the same file.
void TestRoutingLog::two_sessions_in_one_file()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"mesh_routing.log"_s);
    ManualClock clock(T0);
    {
        // The first writer is destroyed at the end of this block; the second must append after its
        // lines rather than truncate the file.
        RoutingLog first(path, clock);
        first.session_start(0, u"Race"_s);
        first.tx(0, u"hb1|A|1|x"_s);
    }
    // The gap does not show in bodies_in, which drops the stamps.
    clock.advance_seconds(600);
    RoutingLog second(path, clock);
    second.session_start(3, u"Race"_s);
    second.tx(3, u"hb1|A|2|x"_s);
    QCOMPARE(bodies_in(path), (QStringList{u"=== routing log started  channel=0 name='Race' ==="_s,
                                           u"[TX] channel=0 | msg='hb1|A|1|x'"_s,
                                           u"=== routing log started  channel=3 name='Race' ==="_s,
                                           u"[TX] channel=3 | msg='hb1|A|2|x'"_s}));
    // Each session-start line counts as one session in the reader.
    QCOMPARE(coverage::read_log(read_text(path)).sessions, qsizetype(2));
}

// A folder that is missing (or a path that is a folder) loses the line without a word; once
// the folder exists, the next line is written.
void TestRoutingLog::lost_line_then_next_tried_afresh()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString folder = dir.filePath(u"roster"_s);
    const QString path = folder + u"/mesh_routing.log"_s;
    ManualClock clock(T0);
    // The folder does not exist yet; the writer is still built and its lines are dropped without
    // error.
    RoutingLog log(path, clock);
    log.tx(0, u"lost one"_s);
    log.rx(map({{u"snr"_s, 1.0}}));
    // Neither the file nor its folder is created by a failed write.
    QVERIFY(!QFile::exists(path));

    // The writer tries the file afresh for each line, so once the folder exists the next line
    // lands; the two lost lines are not kept for later.
    QVERIFY(QDir().mkpath(folder));
    log.tx(0, u"kept"_s);
    QCOMPARE(bodies_in(path), QStringList{u"[TX] channel=0 | msg='kept'"_s});

    // A path that names a folder loses the line and leaves the folder as it was.
    RoutingLog at_folder(folder, clock);
    at_folder.event(u"OK"_s, LogValue());
    QVERIFY(QFileInfo(folder).isDir());
}

void TestRoutingLog::coverage_report_reads_what_was_written_data()
{
    QTest::addColumn<QString>("line");
    QTest::newRow("plain event line") << u"v1|A|7|1700000000|12|Aid 1|8:01 AM||1|ok"_s;
    QTest::newRow("apostrophe: double quotes on both sides")
        << u"v1|A|7|1700000000|12|Aid 1|8:01 AM||1|Joe's ok"_s;
    QTest::newRow("backslash escapes on both sides")
        << u"v1|A|7|1700000000|12|Aid \\p 1|||1|a\\nb"_s;
}

// A session, one send, its echo heard twice through repeater a1 (one packet, one msg_hash), and
// an advert: the report counts one send echoed, two receptions of one message, one event.
void TestRoutingLog::coverage_report_reads_what_was_written()
{
    QFETCH(QString, line);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(u"mesh_routing.log"_s);
    ManualClock clock(T0);
    RoutingLog log(path, clock);
    log.session_start(2, u"Race"_s);
    clock.advance_seconds(1);
    log.tx(2, line);
    // Builds one reception of the sent line as heard through repeater a1, prefixed by a sender
    // name; both calls share the same msg_hash, a value beyond int range given as a 64-bit
    // literal.
    const auto heard = [&](double snr, int rssi) {
        return map({{u"snr"_s, snr},
                    {u"rssi"_s, rssi},
                    {u"raw_hex"_s, u"15a1"_s},
                    {u"route"_s, u"FLOOD"_s},
                    {u"path"_s, u"a1"_s},
                    {u"path_len"_s, 1},
                    {u"channel_idx"_s, 2},
                    {u"message"_s, u"NodeA: "_s + line},
                    {u"msg_hash"_s, 3735928559LL}});
    };
    clock.advance_seconds(2);
    log.rx(heard(-4.5, -101));
    clock.advance_seconds(1);
    log.rx(heard(6.25, -88));
    log.event(u"ADVERT"_s, map({{u"public_key"_s, u"a1b2"_s}}));

    // The reader should find one session, one send, two raw and two summary receptions, and one
    // event from the lines just written.
    const coverage::LogRecords records = coverage::read_log(read_text(path));
    QCOMPARE(records.sessions, qsizetype(1));
    QCOMPARE(records.sends.size(), std::size_t(1));
    QCOMPARE(records.raw.size(), std::size_t(2));
    QCOMPARE(records.summary.size(), std::size_t(2));
    QCOMPARE(records.events.size(), std::size_t(1));
    QCOMPARE(records.first_ts, u"2025-06-01 07:45:09"_s);
    // The last line is stamped T0 + 1 + 2 + 1 = 07:45:13, since the event shares the second
    // reception's time.
    QCOMPARE(records.last_ts, u"2025-06-01 07:45:13"_s);
    // The first raw reception is the one with snr -4.5; rssi is read back as a double while
    // path_len and the hash stay as text.
    const coverage::Reception& r = records.raw.front();
    QCOMPARE(r.snr, std::optional<double>(-4.5));
    QCOMPARE(r.rssi, std::optional<double>(-101));
    QCOMPARE(r.path, u"a1"_s);
    QCOMPARE(r.path_len, u"1"_s);
    QCOMPARE(r.mhash, u"3735928559"_s);
    // The received message's wire text must equal the logged send, which is what ties the
    // receptions to our own send as echoes.
    QCOMPARE(coverage::wire_text(r.msg), records.sends.front().msg);
    QCOMPARE(coverage::station_of(r.msg), u"A"_s);
    QCOMPARE(records.summary.back().snr, std::optional<double>(6.25));

    // Station "A" is our own, so both receptions count as our echoes via one hop and collapse to
    // one unique message; the report is split on line feeds so each expected line must appear
    // whole.
    const QStringList report = build_coverage_report(read_text(path), {}, {}, u"A"_s).split(u'\n');
    for (const QString& expected :
         {u"Captured: 2025-06-01 07:45:09  ->  2025-06-01 07:45:13   (1 session)"_s,
          u"RECEIVED PACKETS: 2  (physical receptions, incl. duplicates)"_s,
          u"  = your own echoes 2 + peer receptions 0"_s, u"  Via 1 repeater hop:  2"_s,
          u"  This node = station 'A'.  Your own sends echoed back: 2 reception(s), 1 unique "
          "(all via repeater)."_s,
          u"ADVERTS / PATH EVENTS: 1"_s, u"  Sends: 1   Echoed back (relayed): 1   No echo: 0"_s}) {
        // The message names the expected line that is missing from the report.
        QVERIFY2(report.contains(expected), qPrintable(expected));
    }
}

// The report counts a logged message for the station its line names, field lines included.
void TestRoutingLog::station_of_every_line_kind_data()
{
    QTest::addColumn<QString>("msg");
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("ours");
    QTest::newRow("event line") << u"Radio A: v1|A|7|1700000000|101|T|10:00|||0"_s << u"A"_s
                                << true;
    QTest::newRow("heartbeat") << u"hb1|Brewery|3|0a1b2c3d"_s << u"Brewery"_s << true;
    QTest::newRow("chat") << u"Radio B: chat1|B|ALL|m1|hi"_s << u"B"_s << true;
    // The station comes from the line's own field after its kind tag, not from the "Radio C: "
    // sender prefix.
    QTest::newRow("batch") << u"Radio C: eb1~Aid 5~1~abc~~101~T~1~~~"_s << u"Aid 5"_s << true;
    // After C++ escapes the station field reads A, two backslashes, B, backslash-w, C; the reader
    // turns the doubled backslash into one backslash and backslash-w into '~'.
    QTest::newRow("batch, escaped station")
        << u"eb1~A\\\\B\\wC~1~abc~~101~T~1~~~"_s << u"A\\B~C"_s << true;
    QTest::newRow("field heartbeat")
        << u"Radio D: hb2~Finish~1~abc~3~0a1b2c3d~3~AAAAAA~"_s << u"Finish"_s << true;
    // An unknown escape names no station, yet the text still counts as one of our line kinds.
    QTest::newRow("bad escape names nobody") << u"eb1~A\\q~1"_s << QString() << true;
    // Text of no known kind names no station and is not counted as ours.
    QTest::newRow("other text") << u"Radio E: hello~there"_s << QString() << false;
}

void TestRoutingLog::station_of_every_line_kind()
{
    QFETCH(QString, msg);
    QFETCH(QString, station);
    QFETCH(bool, ours);
    QCOMPARE(coverage::station_of(msg), station);
    QCOMPARE(coverage::is_vl(msg), ours);
}

// Runs the tests with a core application and no GUI; the moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_GUILESS_MAIN(TestRoutingLog)
#include "test_routing_log.moc"
