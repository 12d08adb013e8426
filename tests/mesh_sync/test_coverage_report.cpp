// Coverage report: log reading, own station, per-tent classes, other traffic, events and the TX
// echo check.
#include "coverage_report.h"
#include "quoted_form.h"

#include <QDateTime>
#include <QTest>

namespace {

// Shortens text to its first n code points and appends "..." when it is longer. For example, a
// 50-code-point message with n=48 becomes 48 code points plus "...". Counting goes through UCS-4,
// so an emoji written as a surrogate pair counts as one character and is never split in half.
QString cut(const QString& text, qsizetype n)
{
    // toUcs4 yields 32-bit units, which is why the reinterpret_cast to char32_t is size-compatible
    // for fromUcs4.
    const QList<uint> cps = text.toUcs4();
    return cps.size() <= n
               ? text
               : QString::fromUcs4(reinterpret_cast<const char32_t*>(cps.constData()), n) +
                     QStringLiteral("...");
}

// 2025-06-01 10:00:00 local time plus `offset` seconds, as the routing log writes stamps.
QString at(int offset)
{
    // Local-time stamps with a 19-character "yyyy-MM-dd HH:mm:ss" form. addSecs also takes
    // negative offsets, so at(-1) gives 09:59:59, which the echo-window rows rely on.
    return QDateTime(QDate(2025, 6, 1), QTime(10, 0))
        .addSecs(offset)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// Routing-log text, line by line, as the radio transport writes it.
class Log {
public:
    // One reception: the summary line, then the raw line.
    Log& rx(const QString& ts, const QString& message, const QString& path = {}, int hops = 0,
            std::optional<double> snr = 5.0, std::optional<int> rssi = -90, qint64 hash = 1)
    {
        // Builds the raw line from a LogValue map and the summary text from the same values, so
        // both lines of one reception agree. A nullopt snr or rssi leaves that field out of both
        // lines, which lets tests feed receptions without signal. path_len, path, message and
        // msg_hash are always written. The raw line keeps the whole message, while the summary
        // cuts it to 48 code points.
        LogValue payload;
        QString known;
        if (snr) {
            payload.insert(QStringLiteral("snr"), *snr);
            // The trailing space separates each signal field from the next one, ending with
            // "path=".
            known += QStringLiteral("snr=") + format_real_python(*snr) + u' ';
        }
        if (rssi) {
            payload.insert(QStringLiteral("rssi"), *rssi);
            known += QStringLiteral("rssi=") + QString::number(*rssi) + u' ';
        }
        // The insertion order gives the raw map the order snr, rssi, path_len, path, message,
        // msg_hash when all are present.
        payload.insert(QStringLiteral("path_len"), hops);
        payload.insert(QStringLiteral("path"), path);
        payload.insert(QStringLiteral("message"), message);
        payload.insert(QStringLiteral("msg_hash"), hash);
        known += QStringLiteral("path=") + quoted(path) + QStringLiteral(" path_len=") +
                 QString::number(hops);
        // The summary line is written before the raw line. The report counts only raw lines once
        // any exist, as the receptions_counted rows show.
        return line(ts + QStringLiteral("  [RX] ") + known + QStringLiteral(" | msg=") +
                    quoted(cut(message, 48)))
            .line(ts + QStringLiteral("  [RX-RAW] ") + quoted(payload));
    }
    // Only the summary line of a reception.
    Log& summary(const QString& ts, const QString& message, const QString& path = {}, int hops = 0)
    {
        // Writes a summary line with no raw partner and fixed signal values of SNR 5.0 and RSSI
        // -90, which the summary-only expectations depend on.
        return line(ts + QStringLiteral("  [RX] snr=5.0 rssi=-90 path=") + quoted(path) +
                    QStringLiteral(" path_len=") + QString::number(hops) +
                    QStringLiteral(" | msg=") + quoted(cut(message, 48)));
    }
    Log& tx(const QString& ts, const QString& sent)
    {
        // Sent text is cut to 80 code points, so long sends reach the report already shortened
        // with "..." and must still be matched to their whole echoes.
        return line(ts + QStringLiteral("  [TX] channel=0 | msg=") + quoted(cut(sent, 80)));
    }
    // Every appended line gets a trailing '\n', so text() always ends with a newline when anything
    // was written.
    Log& line(const QString& text)
    {
        text_ += text + u'\n';
        return *this;
    }
    const QString& text() const { return text_; }

private:
    // Accumulated log text. Builders append only, so calls appear in the log in call order,
    // whatever their stamps.
    QString text_;
};

// The `count` lines of `report` from the first line equal to `first` on (fewer at its end).
QStringList block(const QString& report, const QString& first, qsizetype count)
{
    // Splitting on '\n' works because the report uses bare LF. indexOf finds the first exact
    // match, and mid clamps at the end, which is why a block near the report's end may be shorter
    // than count.
    const QStringList lines = report.split(u'\n');
    const qsizetype start = lines.indexOf(first);
    // A missing start line yields a one-entry marker naming it, so a failed QCOMPARE shows which
    // header was absent instead of an empty list.
    return start < 0 ? QStringList{QStringLiteral("<no line: ") + first + u'>'}
                     : lines.mid(start, count);
}

// Collects every report line with the given prefix, keeping report order. An empty result means no
// such line.
QStringList lines_starting(const QString& report, const QString& prefix)
{
    QStringList out;
    for (const QString& line : report.split(u'\n')) {
        if (line.startsWith(prefix))
            out << line;
    }
    return out;
}

// Returns the single "  Sends: " line. Zero or several such lines yield a marker with the count,
// so a comparison against counts() fails readably.
QString echo_counts(const QString& report)
{
    const QStringList found = lines_starting(report, QStringLiteral("  Sends: "));
    return found.size() == 1 ? found.first() : QStringLiteral("<%1 count lines>").arg(found.size());
}

// Builds the expected echo-count line, where No echo is sends minus echoed. For example, counts(2,
// 1) prints "No echo: 1".
QString counts(int sends, int echoed)
{
    return QStringLiteral("  Sends: %1   Echoed back (relayed): %2   No echo: %3")
        .arg(sends)
        .arg(echoed)
        .arg(sends - echoed);
}

} // namespace

// Qt Test cases that each build a routing log, run build_coverage_report on it and compare whole
// report lines or blocks. Data-driven cases pair a *_data slot that fills rows with a slot that
// fetches them.
class TestCoverageReport : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // With no log at all, every section is still printed with zero counts and its help text, and
    // no Source or Captured line appears.
    void empty_log_exact_text()
    {
        QCOMPARE(
            build_coverage_report(QString()),
            QStringLiteral("MESH COVERAGE REPORT\n"
                           "\n"
                           "RECEIVED PACKETS: 0  (physical receptions, incl. duplicates)\n"
                           "  (Nothing received yet - another node must transmit on the\n"
                           "   same channel for any RX/coverage data to appear.)\n"
                           "OTHER TRAFFIC ON THIS CHANNEL: 0 packet(s)\n"
                           "  (none - everything heard was Vantorel's.)\n"
                           "\n"
                           "ADVERTS / PATH EVENTS: 0\n"
                           "  (none - press Advertise on each repeater during a capture to\n"
                           "   see whether adverts + SNR surface here.)\n"
                           "\n"
                           "COVERAGE (TX echo check):\n"
                           "  Sends: 0   Echoed back (relayed): 0   No echo: 0\n"
                           "  (A send that never comes back = no repeater/peer heard it there.\n"
                           "   On a site walk, unechoed bursts mark weak-coverage spots.)"));
        // Passing a log path adds "Source: <path>" as the second line, followed directly by the
        // blank line, because an empty log has no stamps for a Captured line.
        QCOMPARE(build_coverage_report(QString(), QStringLiteral("/logs/mesh_routing.log"))
                     .split(u'\n')
                     .mid(0, 3),
                 (QStringList{QStringLiteral("MESH COVERAGE REPORT"),
                              QStringLiteral("Source: /logs/mesh_routing.log"), QString()}));
    }

    // Covers the Captured line: its span runs from the first to the last stamped line, and its
    // session count comes from the routing-log-started lines.
    void captured_line_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("captured");
        // One session-start line. Each occurrence counts as one session.
        const QString start =
            QStringLiteral("  === routing log started  channel=0 name='Race' ===");
        const QString advert = QStringLiteral("  [EVT ADVERTISEMENT] {'adv_name': 'R1'}");
        // One session prints the singular form "1 session".
        QTest::newRow("one session, singular")
            << at(0) + start + u'\n' + at(5) + advert
            << QStringLiteral(
                   "Captured: 2025-06-01 10:00:00  ->  2025-06-01 10:00:05   (1 session)");
        // A second session start 60 s later both extends the span to 10:01:00 and makes the count
        // plural.
        QTest::newRow("two sessions, plural")
            << at(0) + start + u'\n' + at(5) + advert + u'\n' + at(60) + start
            << QStringLiteral(
                   "Captured: 2025-06-01 10:00:00  ->  2025-06-01 10:01:00   (2 sessions)");
        // Stamped lines of any kind set the span, unstamped lines are skipped, and no session
        // start gives "0 sessions".
        QTest::newRow("stamps without a session start")
            << at(5) + advert + u'\n' + QStringLiteral("no stamp here") + u'\n' + at(9) +
                   QStringLiteral("  unknown line")
            << QStringLiteral(
                   "Captured: 2025-06-01 10:00:05  ->  2025-06-01 10:00:09   (0 sessions)");
        // A slash-separated date and an 18-character stamp are both rejected, so no line has a
        // stamp and the Captured line is left out entirely.
        QTest::newRow("a stamp needs - at the 5th and 8th characters")
            << QStringLiteral("2025/06/01 10:00:00") + start + u'\n' +
                   QStringLiteral("2025-06-01 10:00:0")
            << QString();
        // The stamp test only checks length and the dashes at character positions 5 and 8, so
        // letters pass as a stamp.
        QTest::newRow("any 19 characters with those dashes are a stamp")
            << QStringLiteral("abcd-ef-ghijklmnopq  [EVT X] {}")
            << QStringLiteral(
                   "Captured: abcd-ef-ghijklmnopq  ->  abcd-ef-ghijklmnopq   (0 sessions)");
    }
    // An empty captured column means the report must contain no Captured line.
    void captured_line()
    {
        QFETCH(QString, log);
        QFETCH(QString, captured);
        const QStringList found =
            lines_starting(build_coverage_report(log), QStringLiteral("Captured:"));
        // Comparing whole lists also catches a duplicated Captured line.
        QCOMPARE(found, captured.isEmpty() ? QStringList() : QStringList{captured});
    }

    // Covers which line kinds feed the "RECEIVED PACKETS" count.
    void receptions_counted_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QString>("received");
        Log both;
        // Two full receptions plus one lone summary line give 2 packets: once raw lines exist,
        // summary lines are not counted, including the lone one.
        both.rx(at(0), QStringLiteral("B: v1|B|1"))
            .rx(at(1), QStringLiteral("B: v1|B|2"))
            .summary(at(2), QStringLiteral("B: v1|B|3"));
        QTest::newRow("raw and summary lines: only raw counted")
            << both.text()
            << QStringLiteral("RECEIVED PACKETS: 2  (physical receptions, incl. duplicates)");
        Log summaries;
        summaries.summary(at(0), QStringLiteral("B: v1|B|1"))
            .summary(at(1), QStringLiteral("B: v1|B|2"))
            .summary(at(2), QStringLiteral("B: v1|B|3"));
        // Without any raw line, each summary line counts as one reception.
        QTest::newRow("summary lines only: all counted")
            << summaries.text()
            << QStringLiteral("RECEIVED PACKETS: 3  (physical receptions, incl. duplicates)");
    }
    void receptions_counted()
    {
        QFETCH(QString, log);
        QFETCH(QString, received);
        QCOMPARE(lines_starting(build_coverage_report(log), QStringLiteral("RECEIVED PACKETS:")),
                 QStringList{received});
    }

    // Covers how the own station is chosen from the sends' station fields or from the my_station
    // argument.
    void own_station_data()
    {
        QTest::addColumn<QStringList>("senders");
        QTest::addColumn<QString>("my_station");
        QTest::addColumn<QString>("this_node");
        // Sender names go into hb1-style sends, so each send names a station.
        QTest::newRow("sends from B only -> B")
            << QStringList{QStringLiteral("B"), QStringLiteral("B")} << QString()
            << QStringLiteral("  This node = station 'B'.");
        QTest::newRow("most sends wins")
            << QStringList{QStringLiteral("A"), QStringLiteral("C"), QStringLiteral("C")}
            << QString() << QStringLiteral("  This node = station 'C'.");
        // D and A each send twice. D wins because its first send, at offset 0, comes before A's
        // first send.
        QTest::newRow("tie -> earliest first send")
            << QStringList{QStringLiteral("D"), QStringLiteral("A"), QStringLiteral("A"),
                           QStringLiteral("D")}
            << QString() << QStringLiteral("  This node = station 'D'.");
        // An empty sender makes a "plain text" send with no station, and such sends take no part
        // in the vote.
        QTest::newRow("sends without a station are skipped")
            << QStringList{QString(), QString(), QStringLiteral("E")} << QString()
            << QStringLiteral("  This node = station 'E'.");
        // A given my_station overrides the log and is trimmed: "  Q " becomes Q even though the
        // sends name B.
        QTest::newRow("given station wins, trimmed")
            << QStringList{QStringLiteral("B")} << QStringLiteral("  Q ")
            << QStringLiteral("  This node = station 'Q'.");
        // A whitespace-only my_station counts as not given, and with no sends the station stays
        // unknown.
        QTest::newRow("no sends -> unknown")
            << QStringList{} << QStringLiteral("   ")
            << QStringLiteral("  (Own station unknown - can't separate your own echoes.)");
    }
    void own_station()
    {
        QFETCH(QStringList, senders);
        QFETCH(QString, my_station);
        QFETCH(QString, this_node);
        Log log;
        // Send i is stamped at(i), so log order, stamp order and first-send order agree.
        for (int i = 0; i < senders.size(); ++i)
            log.tx(at(i), senders[i].isEmpty()
                              ? QStringLiteral("plain text")
                              : QStringLiteral("hb1|%1|%2|00000000").arg(senders[i]).arg(i));
        // A single reception from station Z gives the report a peer to list under the per-tent
        // section.
        log.rx(at(100), QStringLiteral("Z: hb1|Z|1|00000000"));
        // The arguments are log text, source path, tent list and own station, in that order.
        const QString report = build_coverage_report(log.text(), {}, {}, my_station);
        // The line right after the per-tent header states the own station or that it is unknown.
        QCOMPARE(block(report,
                       QStringLiteral("PER-TENT COVERAGE (how each tent's messages reach you):"), 2)
                     .value(1),
                 this_node);
        // The "= your own echoes" breakdown line appears only when the station is known, which is
        // exactly when the expected line is the "This node =" form containing '='.
        QCOMPARE(lines_starting(report, QStringLiteral("  = your own echoes")).size(),
                 this_node.contains(u'=') ? 1 : 0);
    }

    // Covers which station and tent lines the per-tent section prints, and in which order.
    void stations_shown_data()
    {
        QTest::addColumn<QStringList>("heard");
        QTest::addColumn<QStringList>("tents");
        QTest::addColumn<QStringList>("shown");
        // Each heard station sends exactly one message, hence "1 message(s)".
        const auto from = [](const QString& s) {
            return QStringLiteral("  From ") + s + QStringLiteral(" - 1 message(s):");
        };
        const auto silent = [](const QString& s) {
            return QStringLiteral("  From ") + s +
                   QStringLiteral(":  SILENT - expected but not heard (gap)");
        };
        // A heard tent is listed once as heard, and expected tents that were not heard follow it
        // as SILENT.
        QTest::newRow("unheard tent SILENT after the heard ones")
            << QStringList{QStringLiteral("Aid3")}
            << QStringList{QStringLiteral("Finish"), QStringLiteral("Aid3")}
            << QStringList{from(QStringLiteral("Aid3")), silent(QStringLiteral("Finish"))};
        // Me is the own station passed in stations_shown, so it never appears as a SILENT gap.
        QTest::newRow("own station never SILENT")
            << QStringList{} << QStringList{QStringLiteral("Me"), QStringLiteral("Aid3")}
            << QStringList{silent(QStringLiteral("Aid3"))};
        QTest::newRow("blank names never listed, names trimmed")
            << QStringList{}
            << QStringList{QString(), QStringLiteral("   "), QStringLiteral(" Aid3 ")}
            << QStringList{silent(QStringLiteral("Aid3"))};
        // Heard stations sort by code point: 'B' (U+0042), 'b' (U+0062), U+FF01, then U+1F600. In
        // UTF-16 order the emoji's high surrogate (0xD83D) would come before U+FF01, so this row
        // tells the two orders apart. SILENT tents keep their given order, z then a, and b is
        // dropped from them because it was heard.
        QTest::newRow("heard stations in code point order, tents in given order")
            << QStringList{QStringLiteral("b"), QStringLiteral("B"),
                           QString::fromUcs4(U"\U0001F600"), QString::fromUcs4(U"\uFF01")}
            << QStringList{QStringLiteral("z"), QStringLiteral("b"), QStringLiteral("a")}
            << QStringList{
                   from(QStringLiteral("B")),          from(QStringLiteral("b")),
                   from(QString::fromUcs4(U"\uFF01")), from(QString::fromUcs4(U"\U0001F600")),
                   silent(QStringLiteral("z")),        silent(QStringLiteral("a"))};
        // When no peer is heard and the only tent is the own station, a placeholder line stands in
        // for the station list.
        QTest::newRow("nothing to show")
            << QStringList{} << QStringList{QStringLiteral("Me")}
            << QStringList{QStringLiteral("  (No peer tents heard yet.)")};
    }
    void stations_shown()
    {
        QFETCH(QStringList, heard);
        QFETCH(QStringList, tents);
        QFETCH(QStringList, shown);
        Log log;
        // A reception whose text has no station payload goes to other traffic and shows in no
        // "From" line.
        log.rx(at(0), QStringLiteral("X: plain"));
        // All heard stations share stamp at(1) and msg_hash 7, yet the expected lines still show
        // one message per station.
        for (const QString& s : heard)
            log.rx(at(1),
                   s + QStringLiteral(": v1|") + s + QStringLiteral("|1|1748763660|7|T|10:00||1|"),
                   {}, 0, 5.0, -90, 7);
        // Me is passed as own station, so any tent of that name is excluded from the SILENT lines.
        const QString report = build_coverage_report(log.text(), {}, tents, QStringLiteral("Me"));
        QStringList found = lines_starting(report, QStringLiteral("  From "));
        // The placeholder is appended after the "From" lines so one list comparison covers both
        // outcomes.
        found << lines_starting(report, QStringLiteral("  (No peer"));
        QCOMPARE(found, shown);
    }

    // Covers how one station's messages are sorted into direct-only, repeater-only and both-paths
    // classes, with their signal lines.
    void message_classes_data()
    {
        QTest::addColumn<QString>("log");
        QTest::addColumn<QStringList>("expected");
        const QString m = QStringLiteral("C: v1|C|4|1748763810|215|C|10:00||1|");
        Log both;
        // Three receptions share msg_hash 11, so they form one message heard both direct and via
        // a1. Its repeater SNR of 1.0 and 2.0 averages to 1.5, and its RSSI values of -101 and
        // -100 show an average of -100.
        both.rx(at(0), m, {}, 0, 8.0, -80, 11)
            .rx(at(1), m, QStringLiteral("a1"), 1, 2.0, -100, 11)
            .rx(at(2), m, QStringLiteral("a1"), 1, 1.0, -101, 11);
        // The repeater-only label lists a1 even with a count of 0, because a1 was heard for this
        // station through the both-paths message.
        QTest::newRow("heard direct once and via a1 twice: one message, both paths")
            << both.text()
            << QStringList{
                   QStringLiteral("  From C - 1 message(s):"),
                   QStringLiteral("     Direct only:          0"),
                   QStringLiteral("     Repeater only [a1]:   0"),
                   QStringLiteral("     Both paths:           1"),
                   QStringLiteral("        via direct:  SNR 8.0/8.0/8.0  RSSI -80/-80/-80"),
                   QStringLiteral("        via repeater: SNR 1.0/1.5/2.0  RSSI -101/-100/-100"),
                   QString()};
        Log classes;
        // The suffix letters and hashes 1 to 3 make three separate messages. Message a is direct
        // only. Message b comes via f2 and 0e, so it is repeater only. Message c comes direct
        // without signal and via f2 with RSSI only, so it has both paths.
        classes.rx(at(0), m + u'a', {}, 0, 9.0, -70, 1)
            .rx(at(1), m + u'b', QStringLiteral("f2"), 1, -3.0, -110, 2)
            .rx(at(2), m + u'b', QStringLiteral("0e"), 2, -4.0, -112, 2)
            .rx(at(3), m + u'c', {}, 0, std::nullopt, std::nullopt, 3)
            .rx(at(4), m + u'c', QStringLiteral("f2"), 1, std::nullopt, -120, 3);
        // The repeater list in brackets is sorted as "0e/f2". The both-paths count line carries no
        // signal, while its via lines show "(no signal)" or only the RSSI part that was present.
        QTest::newRow("each class counted, note sorted, no signal shown")
            << classes.text()
            << QStringList{
                   QStringLiteral("  From C - 3 message(s):"),
                   QStringLiteral(
                       "     Direct only:          1  SNR 9.0/9.0/9.0  RSSI -70/-70/-70"),
                   QStringLiteral(
                       "     Repeater only [0e/f2]:  1  SNR -4.0/-3.5/-3.0  RSSI -112/-111/-110"),
                   QStringLiteral("     Both paths:           1"),
                   QStringLiteral("        via direct:  (no signal)"),
                   QStringLiteral("        via repeater: RSSI -120/-120/-120"),
                   QString()};
        // Summary lines carry no msg_hash. Two identical texts merge into one both-paths message,
        // and the altered text makes a second, direct-only message with the fixed signal of 5.0
        // and -90.
        Log by_text;
        by_text.summary(at(0), m)
            .summary(at(1), m, QStringLiteral("a1"), 1)
            .summary(at(2), m + u'x');
        QTest::newRow("summary lines: messages keyed by their text")
            << by_text.text()
            << QStringList{QStringLiteral("  From C - 2 message(s):"),
                           QStringLiteral(
                               "     Direct only:          1  SNR 5.0/5.0/5.0  RSSI -90/-90/-90"),
                           QStringLiteral("     Repeater only [a1]:   0"),
                           QStringLiteral("     Both paths:           1")};
        Log by_hash;
        // Identical text under two different msg_hash values gives two direct-only messages, so
        // raw lines are keyed by hash and not by text.
        by_hash.rx(at(0), m, {}, 0, 5.0, -90, 1).rx(at(1), m, {}, 0, 5.0, -90, 2);
        QTest::newRow("raw lines: messages keyed by msg_hash")
            << by_hash.text()
            << QStringList{QStringLiteral("  From C - 2 message(s):"),
                           QStringLiteral(
                               "     Direct only:          2  SNR 5.0/5.0/5.0  RSSI -90/-90/-90")};
    }
    void message_classes()
    {
        QFETCH(QString, log);
        QFETCH(QStringList, expected);
        const QString report = build_coverage_report(log, {}, {}, QStringLiteral("Me"));
        // The block starts at the expected first line and is as long as the expected list, so
        // trailing blank lines in a row are checked too.
        QCOMPARE(block(report, expected.first(), expected.size()), expected);
    }

    // Checks that apostrophes in message text do not break station, device-name or echo handling.
    void apostrophe_message_keeps_station_device_and_echo()
    {
        const QString sent = QStringLiteral("v1|B|3|1748763810|215|B|10:00||1|runner's knee");
        Log log;
        // The echo carries the prefix "B radio", not "B", yet the payload names station B. The
        // third reception has no station payload, so it becomes other traffic under its text
        // before the colon.
        log.tx(at(0), sent)
            .rx(at(2), QStringLiteral("B radio: ") + sent, QStringLiteral("a1"), 1, 4.0, -100, 5)
            .rx(at(3), QStringLiteral("C: v1|C|1|1748763810|9|C|10:00||1|it's"), {}, 0, 6.0, -90, 6)
            .rx(at(4), QStringLiteral("Bob's radio: it's cold"), {}, 0, 5.0, -90, 7);
        // quoted() switched to double quotes for text containing an apostrophe, in both the TX
        // line and the raw map, so the report has to read both quoting styles.
        QVERIFY(log.text().contains(QStringLiteral("msg=\"v1|B|3|")));
        QVERIFY(log.text().contains(QStringLiteral("'message': \"B radio: v1|B|3|")));
        const QString report = build_coverage_report(log.text());
        // The own station B comes from the single send, and its one echo arrived via a1, hence
        // "all via repeater".
        QVERIFY(
            report.contains(QStringLiteral("  This node = station 'B'.  Your own sends echoed "
                                           "back: 1 reception(s), 1 unique (all via repeater).")));
        // The own station's echo is not listed as a peer, so only C appears.
        QCOMPARE(lines_starting(report, QStringLiteral("  From ")),
                 QStringList{QStringLiteral("  From C - 1 message(s):")});
        // The device name is kept with its apostrophe and padded into the name column.
        QCOMPARE(lines_starting(report, QStringLiteral("    Bob")),
                 QStringList{
                     QStringLiteral("    Bob's radio              1 packet(s)   SNR 5.0/5.0/5.0")});
        QCOMPARE(echo_counts(report), counts(1, 1));
    }

    // Covers how an other-traffic device name is taken from the text before the first colon, and
    // its length limit.
    void device_of_other_traffic_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("line");
        const QString forty = QString(40, u'n');
        // A 40-character name is accepted. It is longer than the 24-character column, so a single
        // space separates it from the count.
        QTest::newRow("name of 40 characters")
            << forty + QStringLiteral(": hi")
            << QStringLiteral("    ") + forty + QStringLiteral(" 1 packet(s)   SNR 5.0/5.0/5.0");
        // One more character, making 41, drops the name and uses "(unnamed device)".
        QTest::newRow("name of 41 characters -> unnamed")
            << forty + QStringLiteral("n: hi")
            << QStringLiteral("    (unnamed device)         1 packet(s)   SNR 5.0/5.0/5.0");
        // Forty emoji are 80 UTF-16 units but 40 code points, and the name is still accepted.
        QTest::newRow("40 characters counted by code point")
            << QString::fromUcs4(U"\U0001F600").repeated(40) + QStringLiteral(": hi")
            << QStringLiteral("    ") + QString::fromUcs4(U"\U0001F600").repeated(40) +
                   QStringLiteral(" 1 packet(s)   SNR 5.0/5.0/5.0");
        // Two emoji are padded with 22 spaces to a 24-code-point column.
        QTest::newRow("name padded to 24 code points")
            << QString::fromUcs4(U"\U0001F600\U0001F600: hi")
            << QString::fromUcs4(U"    \U0001F600\U0001F600") + QString(22, u' ') +
                   QStringLiteral(" 1 packet(s)   SNR 5.0/5.0/5.0");
        QTest::newRow("colon first -> unnamed")
            << QStringLiteral(": hi")
            << QStringLiteral("    (unnamed device)         1 packet(s)   SNR 5.0/5.0/5.0");
        QTest::newRow("no colon -> unnamed")
            << QStringLiteral("ping")
            << QStringLiteral("    (unnamed device)         1 packet(s)   SNR 5.0/5.0/5.0");
        // The name is trimmed and ends at the first colon, so "  Bob : x: y" yields "Bob".
        QTest::newRow("name trimmed, first colon counts")
            << QStringLiteral("  Bob : x: y")
            << QStringLiteral("    Bob                      1 packet(s)   SNR 5.0/5.0/5.0");
    }
    void device_of_other_traffic()
    {
        QFETCH(QString, message);
        QFETCH(QString, line);
        // One full reception, so the other-traffic header reads "1 packet(s)".
        const QString report = build_coverage_report(Log().rx(at(0), message).text());
        // Entry 3 of the block is the device line, after the header and the two explanatory lines.
        QCOMPARE(
            block(report, QStringLiteral("OTHER TRAFFIC ON THIS CHANNEL: 1 packet(s)"), 4).value(3),
            line);
    }

    // Devices sort by packet count, highest first, with ties broken by first sighting. The
    // 10:00:01 device comes before the 10:00:02 one, and the single-packet device comes last.
    void other_traffic_devices_by_count_then_first_seen()
    {
        Log log;
        // The device seen at 10:00:01 never has an SNR, so its line ends after the count. The
        // 10:00:02 device averages (3.0 + 4.0) / 2 = 3.5.
        log.rx(at(0), QStringLiteral("Zed: a"), {}, 0, 1.0)
            .rx(at(1), QStringLiteral("Amy: a"), {}, 0, std::nullopt)
            .rx(at(2), QStringLiteral("Bob: a"), {}, 0, 3.0)
            .rx(at(3), QStringLiteral("Bob: b"), {}, 0, 4.0)
            .rx(at(4), QStringLiteral("Amy: b"), {}, 0, std::nullopt)
            .rx(at(5), QStringLiteral("Me: hb1|Me|1|0"));
        // The hb1 line from Me is station traffic and is left out of other traffic, so the header
        // counts 5 packets, not 6.
        const QString report = build_coverage_report(log.text());
        QCOMPARE(
            block(report, QStringLiteral("OTHER TRAFFIC ON THIS CHANNEL: 5 packet(s)"), 7),
            (QStringList{
                QStringLiteral("OTHER TRAFFIC ON THIS CHANNEL: 5 packet(s)"),
                QStringLiteral("  Not Vantorel messages. They can't affect your data, but they"),
                QStringLiteral("  share the airtime with your check-ins."),
                QStringLiteral("    Amy                      2 packet(s)"),
                QStringLiteral("    Bob                      2 packet(s)   SNR 3.0/3.5/4.0"),
                QStringLiteral("    Zed                      1 packet(s)   SNR 1.0/1.0/1.0"),
                QString()}));
    }

    // A station name ending in "v1" must still be read as the sender of an hb1 heartbeat and not
    // be mistaken for message content.
    void heartbeat_of_station_ending_in_v1()
    {
        const QString report =
            build_coverage_report(Log().rx(at(0), QStringLiteral("Av1: hb1|Av1|3|abcd1234")).text(),
                                  {}, {}, QStringLiteral("Me"));
        QCOMPARE(lines_starting(report, QStringLiteral("  From ")),
                 QStringList{QStringLiteral("  From Av1 - 1 message(s):")});
        // With Me as the own station, this reception counts as a peer reception.
        QVERIFY(report.contains(QStringLiteral("  = your own echoes 0 + peer receptions 1\n")));
    }

    // Covers the hop buckets and the BY PATH list. Paths group by hop count and path, sorted by
    // hop count, then by path.
    void paths_grouped_and_sorted()
    {
        Log log;
        // e5 with path_len 0 counts as direct. Z9 has no signal. The empty path with path_len 3
        // falls in the 2+ bucket. The two c1d2 receptions merge into one group.
        log.rx(at(0), QStringLiteral("B: hb1|B|1|0"), QStringLiteral("c1d2"), 10, 0.5, -97)
            .rx(at(1), QStringLiteral("B: hb1|B|2|0"), QStringLiteral("b1"), 2, 0.0, -98)
            .rx(at(2), QStringLiteral("B: hb1|B|3|0"), QStringLiteral("a1"), 2, 0.25, -100)
            .rx(at(3), QStringLiteral("B: hb1|B|4|0"), QStringLiteral("c1d2"), 10, 0.0, -98)
            .rx(at(4), QStringLiteral("B: hb1|B|5|0"), QStringLiteral("Z9"), 1, std::nullopt,
                std::nullopt)
            .rx(at(5), QStringLiteral("B: hb1|B|6|0"), {}, 3, 1.0, -90)
            .rx(at(6), QStringLiteral("B: hb1|B|7|0"), QStringLiteral("e5"), 0, 2.0, -91);
        const QString report = build_coverage_report(log.text());
        // Groups are ordered by hop count: 0, then 1, then a1 and b1 at 2, then the empty path at
        // 3, then c1d2 at 10. An empty path is labelled "direct (0 hop)" whatever its path_len. A
        // group without signal keeps its trailing padding. Values of 0.25 print as 0.2, and an
        // RSSI average of -97.5 prints as -98.
        QCOMPARE(
            block(report, QStringLiteral("  Direct (0 hops):     1"), 12),
            (QStringList{
                QStringLiteral("  Direct (0 hops):     1"),
                QStringLiteral("  Via 1 repeater hop:  1"),
                QStringLiteral("  Via 2+ hops:         5"), QString(),
                QStringLiteral("BY PATH (repeater hash):"),
                QStringLiteral("  direct (0 hop)       pkts=1    SNR 2.0/2.0/2.0 RSSI -91/-91/-91"),
                QStringLiteral("  via Z9 (1 hop)       pkts=1   "),
                QStringLiteral(
                    "  via a1 (2 hops)      pkts=1    SNR 0.2/0.2/0.2 RSSI -100/-100/-100"),
                QStringLiteral("  via b1 (2 hops)      pkts=1    SNR 0.0/0.0/0.0 RSSI -98/-98/-98"),
                QStringLiteral("  direct (0 hop)       pkts=1    SNR 1.0/1.0/1.0 RSSI -90/-90/-90"),
                QStringLiteral("  via c1d2 (10 hops)   pkts=2    SNR 0.0/0.2/0.5 RSSI -98/-98/-97"),
                QStringLiteral("  (min/avg/max; SNR in dB, RSSI in dBm)")}));
        // The SNR average is 3.75 / 6 = 0.625, shown as 0.6. The RSSI average is -574 / 6, about
        // -95.7, shown as -96. SNR 0.0 ties between b1 at 10:00:01 and c1d2 at 10:00:03, and the
        // earlier b1 is named as weakest. The Z9 reception has no signal and is skipped.
        QCOMPARE(block(report, QStringLiteral("SIGNAL:"), 5),
                 (QStringList{
                     QStringLiteral("SIGNAL:"), QStringLiteral("  SNR  0.0 to 2.0 dB  (avg 0.6)"),
                     QStringLiteral("  RSSI -100 to -90 dBm (avg -96)"),
                     QStringLiteral(
                         "  Weakest: SNR 0.0 dB, RSSI -98.0 dBm at 2025-06-01 10:00:01 via b1"),
                     QString()}));
    }

    // Covers reading fields from the raw map text, with only the first BY PATH line checked.
    void raw_fields_read_data()
    {
        QTest::addColumn<QString>("map");
        QTest::addColumn<QString>("path_line");
        QTest::newRow("numbers read")
            << QStringLiteral("{'snr': 7.25, 'rssi': -91, 'path': 'a1', 'path_len': 1}")
            << QStringLiteral("  via a1 (1 hop)       pkts=1    SNR 7.2/7.2/7.2 RSSI -91/-91/-91");
        // "--5" and None are not numbers, so both signal parts are left out.
        QTest::newRow("unreadable numbers left out")
            << QStringLiteral("{'snr': --5, 'rssi': None, 'path': 'a1', 'path_len': 1}")
            << QStringLiteral("  via a1 (1 hop)       pkts=1   ");
        QTest::newRow("blanks before values allowed")
            << QStringLiteral("{'snr':    -3.5, 'rssi':-99.0, 'path':  'a1', 'path_len':   1}")
            << QStringLiteral(
                   "  via a1 (1 hop)       pkts=1    SNR -3.5/-3.5/-3.5 RSSI -99/-99/-99");
        // Only the first 'snr' key counts. The later "'snr': 5" inside the message text is
        // ignored, so the line shows no SNR.
        QTest::newRow("first occurrence of a key counts")
            << QStringLiteral(
                   "{'snr': None, 'path': 'a1', 'path_len': 1, 'message': \"x 'snr': 5\"}")
            << QStringLiteral("  via a1 (1 hop)       pkts=1   ");
        // A missing path_len means 0 hops, so the reception is listed as direct despite path a1.
        QTest::newRow("no path_len -> 0 hops")
            << QStringLiteral("{'path': 'a1'}")
            << QStringLiteral("  direct (0 hop)       pkts=1   ");
        // A bytes literal is not read as a path, so the path is empty and the label is direct even
        // though path_len is 1.
        QTest::newRow("path that is not quoted text -> empty")
            << QStringLiteral("{'path': b'\\xa1', 'path_len': 1}")
            << QStringLiteral("  direct (0 hop)       pkts=1   ");
        // Leading zeros are dropped, and the 30-digit hop count is printed in full, which also
        // widens the label past its column.
        QTest::newRow("hop count beyond 64 bits printed whole")
            << QStringLiteral("{'path': 'a1', 'path_len': 00123456789012345678901234567890}")
            << QStringLiteral("  via a1 (123456789012345678901234567890 hops) pkts=1   ");
        // A 1 followed by 400 zeros exceeds the double range and reads as infinity, printed as
        // "inf".
        QTest::newRow("SNR too large for a real -> inf")
            << QStringLiteral("{'snr': 1") + QString(400, u'0') +
                   QStringLiteral(", 'path': 'a1', 'path_len': 1}")
            << QStringLiteral("  via a1 (1 hop)       pkts=1    SNR inf/inf/inf");
    }
    void raw_fields_read()
    {
        QFETCH(QString, map);
        QFETCH(QString, path_line);
        // A lone raw line with no summary partner is enough to form a reception.
        const QString report = build_coverage_report(at(0) + QStringLiteral("  [RX-RAW] ") + map);
        QCOMPARE(block(report, QStringLiteral("BY PATH (repeater hash):"), 2).value(1), path_line);
    }

    void summary_fields_read()
    {
        // The first line checks that summary fields are read by key up to " | msg=". A quoted
        // value containing "msg=" does not end the fields early, and trailing spaces after the
        // message are tolerated. The second and third lines have no signal, and their messages are
        // None or absent.
        const QString report =
            build_coverage_report(at(0) +
                                  QStringLiteral("  [RX] snr=-12.75 rssi=-120 path='9f' path_len=1 "
                                                 "sender='msg=x' | msg='B: hb1|B|1|0'  \n") +
                                  at(1) + QStringLiteral("  [RX] (no known fields) | msg=None\n") +
                                  at(2) + QStringLiteral("  [RX] payload=b'\\x01'"));
        // Both signal-less receptions land in one direct group of 2. SNR -12.75 prints as -12.8.
        QCOMPARE(block(report, QStringLiteral("BY PATH (repeater hash):"), 3),
                 (QStringList{QStringLiteral("BY PATH (repeater hash):"),
                              QStringLiteral("  direct (0 hop)       pkts=2   "),
                              QStringLiteral("  via 9f (1 hop)       pkts=1    SNR "
                                             "-12.8/-12.8/-12.8 RSSI -120/-120/-120")}));
        QVERIFY(report.contains(QStringLiteral("\n  From B - 1 message(s):\n")));
        // The two receptions without a station payload count as other traffic.
        QVERIFY(report.contains(QStringLiteral("\nOTHER TRAFFIC ON THIS CHANNEL: 2 packet(s)\n")));
    }

    // Covers the CR LF and bare CR line separators.
    void line_endings_data()
    {
        QTest::addColumn<QString>("separator");
        QTest::newRow("CR LF") << QStringLiteral("\r\n");
        QTest::newRow("CR") << QStringLiteral("\r");
    }
    void line_endings()
    {
        QFETCH(QString, separator);
        Log log;
        log.line(at(0) + QStringLiteral("  === routing log started  channel=0 name='' ==="))
            .tx(at(1), QStringLiteral("hb1|A|1|0"))
            .rx(at(2), QStringLiteral("A: hb1|A|1|0"), QStringLiteral("a1"), 1)
            .rx(at(3), QStringLiteral("B: v1|B|1"), {}, 0, -1.0, -99, 2)
            .line(at(4) + QStringLiteral("  [EVT ADVERT] {}"));
        // The LF version contains a session start, a send with its echo, a peer message and an
        // event, with tent C expected but silent.
        const QString lf = build_coverage_report(log.text(), {}, {QStringLiteral("C")});
        QVERIFY(lf.contains(QStringLiteral("  Sends: 1   Echoed back (relayed): 1")));
        QString other = log.text();
        other.replace(u'\n', separator);
        // Each separator must give a report identical to the LF one, line for line.
        QCOMPARE(build_coverage_report(other, {}, {QStringLiteral("C")}), lf);
    }

    // Covers the event list: the count, the per-line cut and the limit on listed lines.
    void events_listed()
    {
        Log log;
        // The body is well over 100 characters, so the listed copy must be cut.
        const QString long_body = QStringLiteral("[EVT ADVERTISEMENT] {'public_key': '") +
                                  QString(120, u'a') + QStringLiteral("'}");
        log.line(at(0) + QStringLiteral("  ") + long_body);
        // Twenty-one stamped PATH_UPDATE events follow.
        for (int i = 1; i < 22; ++i)
            log.line(at(i) + QStringLiteral("  [EVT PATH_UPDATE] {'n': %1}").arg(i));
        // An event line without a stamp still counts, making 1 + 21 + 1 = 23 events.
        log.line(QStringLiteral("[EVT NO_STAMP] {}"));
        // The 24 lines are the header, 20 listed events, "... (3 more)", a blank line and the next
        // section header.
        const QStringList lines = block(build_coverage_report(log.text()),
                                        QStringLiteral("ADVERTS / PATH EVENTS: 23"), 24);
        QCOMPARE(lines.size(), 24);
        // Each listed event is indented and stamped, and its body is cut to 100 characters with no
        // "..." added.
        QCOMPARE(lines[1], QStringLiteral("  2025-06-01 10:00:00  ") + long_body.left(100));
        QCOMPARE(lines[2], QStringLiteral("  2025-06-01 10:00:01  [EVT PATH_UPDATE] {'n': 1}"));
        QCOMPARE(lines[20], QStringLiteral("  2025-06-01 10:00:19  [EVT PATH_UPDATE] {'n': 19}"));
        QCOMPARE(lines[21], QStringLiteral("  ... (3 more)"));
        QCOMPARE(lines[22], QString());
        QCOMPARE(lines[23], QStringLiteral("COVERAGE (TX echo check):"));
    }

    // Covers the echo window: a reception counts as an echo from 1 s before its send up to 120 s
    // after it.
    void echo_window_data()
    {
        QTest::addColumn<QString>("send_ts");
        QTest::addColumn<QString>("echo_ts");
        QTest::addColumn<int>("echoed");
        QTest::newRow("echo logged 1 s before the send counts") << at(0) << at(-1) << 1;
        QTest::newRow("2 s before does not") << at(0) << at(-2) << 0;
        QTest::newRow("same second") << at(0) << at(0) << 1;
        QTest::newRow("120 s after counts") << at(0) << at(120) << 1;
        QTest::newRow("121 s after does not") << at(0) << at(121) << 0;
        // Stamps are compared as real times, so 23:59:30 to 00:00:30 on the next day is 60 s and
        // inside the window.
        QTest::newRow("window across midnight")
            << QStringLiteral("2025-06-01 23:59:30") << QStringLiteral("2025-06-02 00:00:30") << 1;
        // Month 13 cannot be read, so the send time becomes 0 and is far from the echo's real
        // time.
        QTest::newRow("unreadable send stamp counts as 0")
            << QStringLiteral("2025-13-01 10:00:00") << at(0) << 0;
        // February 30 and a letter O in the hour are both unreadable, so both times are 0. The gap
        // is then 0 s and the echo counts.
        QTest::newRow("two unreadable stamps are both 0")
            << QStringLiteral("2025-02-30 10:00:00") << QStringLiteral("2025-06-01 1O:00:00") << 1;
        QTest::newRow("no stamps at all: both times 0")
            << QString(19, u'x') << QString(19, u'x') << 1;
    }
    void echo_window()
    {
        QFETCH(QString, send_ts);
        QFETCH(QString, echo_ts);
        QFETCH(int, echoed);
        Log log;
        // The echo's payload equals the send and arrives via a1, so only the stamps decide the
        // outcome.
        log.tx(send_ts, QStringLiteral("v1|A|1|1748763660|101|A|10:00||1|"))
            .rx(echo_ts, QStringLiteral("A: v1|A|1|1748763660|101|A|10:00||1|"),
                QStringLiteral("a1"), 1);
        QCOMPARE(echo_counts(build_coverage_report(log.text())), counts(1, echoed));
    }

    void identical_sends_share_one_echo()
    {
        // The later send is logged first: sends are taken in stamp order, so the 10:00:00 one
        // takes the echo.
        const QString line = QStringLiteral("hb1|A|5|0000abcd");
        Log log;
        // Two sends share the same text and only one echo exists, so one send stays unmatched.
        log.tx(at(30), line)
            .tx(at(0), line)
            .rx(at(40), QStringLiteral("A: ") + line, QStringLiteral("a1"), 1);
        const QString report = build_coverage_report(log.text());
        // After the counts line, unmatched sends are listed with their stamps, here only the one
        // at 10:00:30.
        QCOMPARE(
            block(report, counts(2, 1), 3),
            (QStringList{counts(2, 1),
                         QStringLiteral("  Sends with no echo (possible out-of-range moments):"),
                         QStringLiteral("    2025-06-01 10:00:30  hb1|A|5|0000abcd")}));
    }

    void echo_pool_taken_in_stamp_order()
    {
        // Echoes logged out of order on purpose: in stamp order the 0 s send takes the 30 s echo
        // and the 100 s send the 100 s one; in log order the 0 s send would take the 100 s echo
        // and leave the other send without one.
        const QString line = QStringLiteral("hb1|A|5|0000abcd");
        Log log;
        log.tx(at(100), line)
            .tx(at(0), line)
            .rx(at(100), QStringLiteral("A: ") + line, QStringLiteral("a1"), 1, 5.0, -90, 1)
            .rx(at(30), QStringLiteral("A: ") + line, QStringLiteral("a1"), 1, 5.0, -90, 1);
        // Both sends find an echo only if sends and echoes are paired in stamp order.
        QCOMPARE(echo_counts(build_coverage_report(log.text())), counts(2, 2));
    }

    void unechoed_sends_listed_up_to_25()
    {
        Log log;
        // Thirty sends with distinct texts and no echoes are logged in reverse stamp order.
        for (int i = 29; i >= 0; --i)
            log.tx(at(i * 10),
                   QStringLiteral("v1|A|%1|1748763660|%2|A|10:00||1|").arg(i).arg(100 + i));
        const QString report = build_coverage_report(log.text());
        // The 29 lines are the counts, the list header, 25 sends, "... (5 more)" and the first
        // trailer line.
        const QStringList lines = block(report, counts(30, 0), 29);
        QCOMPARE(lines.size(), 29);
        QCOMPARE(lines[1], QStringLiteral("  Sends with no echo (possible out-of-range moments):"));
        // The unmatched list is in stamp order, starting at offset 0 even though that send was
        // logged last.
        QCOMPARE(lines[2],
                 QStringLiteral("    2025-06-01 10:00:00  v1|A|0|1748763660|100|A|10:00||1|"));
        QCOMPARE(lines[26],
                 QStringLiteral("    2025-06-01 10:04:00  v1|A|24|1748763660|124|A|10:00||1|"));
        QCOMPARE(lines[27], QStringLiteral("    ... (5 more)"));
        QCOMPARE(
            lines[28],
            QStringLiteral("  (A send that never comes back = no repeater/peer heard it there."));
    }

    void unechoed_send_text_cut_to_60()
    {
        // A send of 16 + 70 = 86 characters.
        const QString sent = QStringLiteral("chat1|A|ALL|m1|") + QString(70, u'w');
        const QString report = build_coverage_report(Log().tx(at(0), sent).text());
        // The listed send text is cut to its first 60 characters, with no "..." added.
        QVERIFY(
            report.contains(QStringLiteral("\n    2025-06-01 10:00:00  ") + sent.left(60) + u'\n'));
    }

    // Covers matching a send that the TX line cut to 80 code points against a longer echo.
    void cut_send_matches_echo_data()
    {
        QTest::addColumn<QString>("sent");
        QTest::addColumn<QString>("heard");
        QTest::addColumn<int>("echoed");
        // The chat text runs past 80 characters, so its TX line is shortened.
        const QString chat = QStringLiteral("chat1|A|ALL|m7|Cups are running low, please bring two "
                                            "more boxes of cups and gels to A");
        QTest::newRow("send cut at 80 matches its whole echo") << chat << chat << 1;
        // An apostrophe, backslashes, a tab, a zero-width space and an emoji come before the cut.
        // The 80 are counted in code points of the text, not in its quoted form.
        const QString escaped = QStringLiteral("chat1|A|ALL|m8|it's C:\\temp\\x\t") +
                                QString::fromUcs4(U"\u200b\U0001F600") + QString(70, u'z');
        QTest::newRow("kept part with escapes counted in characters") << escaped << escaped << 1;
        // A difference within the first 80 characters breaks the match.
        QTest::newRow("echo differing inside the kept part")
            << chat << QString(chat).replace(QStringLiteral("Cups"), QStringLiteral("Mugs")) << 0;
        // A difference after character 80 cannot be seen in the shortened send, so the match
        // holds.
        QTest::newRow("echo differing after the kept part still matches")
            << chat << chat.left(80) + QStringLiteral("!!!!") << 1;
        // Exactly 80 code points are written whole with no "...", so the echo must equal the text
        // exactly.
        const QString eighty = QStringLiteral("chat1|A|ALL|m9|") + QString(65, u'e');
        QTest::newRow("send of 80 characters is whole: needs equal text")
            << eighty << eighty + u'e' << 0;
    }
    void cut_send_matches_echo()
    {
        QFETCH(QString, sent);
        QFETCH(QString, heard);
        QFETCH(int, echoed);
        Log log;
        // The echo arrives 3 s after the send via a1, well inside the window.
        log.tx(at(0), sent).rx(at(3), QStringLiteral("A: ") + heard, QStringLiteral("a1"), 1);
        // The first log line is the TX line. chopped(1) drops its closing quote, so "..." appears
        // at the end exactly when the send exceeded 80 code points, which checks the row data
        // itself.
        const QString tx_line = log.text().section(u'\n', 0, 0);
        QCOMPARE(tx_line.chopped(1).endsWith(QStringLiteral("...")), sent.toUcs4().size() > 80);
        QCOMPARE(echo_counts(build_coverage_report(log.text())), counts(1, echoed));
    }

    // Neither plain send names a station, so no own station can be derived, and a reception with
    // the same text counts as an echo whoever sent it.
    void own_station_unknown_any_reception_may_echo()
    {
        Log log;
        log.tx(at(0), QStringLiteral("hello"))
            .rx(at(1), QStringLiteral("Node: hello"))
            .rx(at(2), QStringLiteral("B: hb1|B|1|0"))
            .tx(at(3), QStringLiteral("status ok"))
            .rx(at(4), QStringLiteral("Other: status ok"));
        // An extra raw line with only an SNR and no message; the expected counts show it matches
        // no send.
        log.line(at(4) + QStringLiteral("  [RX-RAW] {'snr': 1.0}"));
        const QString report = build_coverage_report(log.text());
        QVERIFY(report.contains(
            QStringLiteral("  (Own station unknown - can't separate your own echoes.)")));
        // An unknown own station means no own-echo breakdown line.
        QCOMPARE(lines_starting(report, QStringLiteral("  = your own")), QStringList());
        QCOMPARE(echo_counts(report), counts(2, 2));
    }

    // The station B from the first send becomes the own station. "Node: hb1|B|1|0" counts because
    // its payload names B, while "Node: hello" does not count because it names no own station.
    void own_station_known_only_own_receptions_echo()
    {
        Log log;
        log.tx(at(0), QStringLiteral("hb1|B|1|0"))
            .rx(at(1), QStringLiteral("Node: hb1|B|1|0"))
            .tx(at(2), QStringLiteral("hello"))
            .rx(at(3), QStringLiteral("Node: hello"));
        QCOMPARE(echo_counts(build_coverage_report(log.text())), counts(2, 1));
    }

    void full_realistic_log()
    {
        const QString log = QStringLiteral(
            "2025-06-01 07:40:00  === routing log started  channel=1 name='RaceNet' ===\n"
            "2025-06-01 07:40:05  [EVT ADVERTISEMENT] {'public_key': "
            "'a1f0c2d4e6b8a1f0c2d4e6b8a1f0c2d4e6b8a1f0c2d4e6b8a1f0c2d4e6b8a1f0', 'adv_name': "
            "'Ridge Repeater'}\n"
            "2025-06-01 07:41:00  [RX] snr=9.5 rssi=-88 path='' path_len=0 channel_idx=1 | "
            "msg='Aid1: v1|Aid1|1|1748763660|101|Aid1|07:41||1|'\n"
            "2025-06-01 07:41:00  [RX-RAW] {'channel_idx': 1, 'snr': 9.5, 'rssi': -88, 'path_len': "
            "0, 'path': '', 'message': 'Aid1: v1|Aid1|1|1748763660|101|Aid1|07:41||1|', "
            "'msg_hash': 1001}\n"
            "2025-06-01 07:41:01  [RX] snr=4.25 rssi=-101 path='a1' path_len=1 channel_idx=1 | "
            "msg='Aid1: v1|Aid1|1|1748763660|101|Aid1|07:41||1|'\n"
            "2025-06-01 07:41:01  [RX-RAW] {'channel_idx': 1, 'snr': 4.25, 'rssi': -101, "
            "'path_len': 1, 'path': 'a1', 'message': 'Aid1: "
            "v1|Aid1|1|1748763660|101|Aid1|07:41||1|', 'msg_hash': 1001}\n"
            "2025-06-01 07:42:10  [TX] channel=1 | msg='v1|Aid2|1|1748763730|102|Aid2|07:42||1|'\n"
            "2025-06-01 07:42:11  [RX] snr=3.0 rssi=-104 path='a1' path_len=1 channel_idx=1 | "
            "msg='Aid2: v1|Aid2|1|1748763730|102|Aid2|07:42||1|'\n"
            "2025-06-01 07:42:11  [RX-RAW] {'channel_idx': 1, 'snr': 3.0, 'rssi': -104, "
            "'path_len': 1, 'path': 'a1', 'message': 'Aid2: "
            "v1|Aid2|1|1748763730|102|Aid2|07:42||1|', 'msg_hash': 2001}\n"
            "2025-06-01 07:43:00  [RX] snr=-2.5 rssi=-112 path='a1' path_len=1 channel_idx=1 | "
            "msg='Aid3: hb1|Aid3|12|0badf00d'\n"
            "2025-06-01 07:43:00  [RX-RAW] {'channel_idx': 1, 'snr': -2.5, 'rssi': -112, "
            "'path_len': 1, 'path': 'a1', 'message': 'Aid3: hb1|Aid3|12|0badf00d', 'msg_hash': "
            "3001}\n"
            "2025-06-01 07:43:30  [RX] snr=-7.75 rssi=-118 path='b7a1' path_len=2 channel_idx=1 | "
            "msg='Aid3: v1|Aid3|4|1748763810|215|Aid3|07:43||1|run...'\n"
            "2025-06-01 07:43:30  [RX-RAW] {'channel_idx': 1, 'snr': -7.75, 'rssi': -118, "
            "'path_len': 2, 'path': 'b7a1', 'message': \"Aid3: "
            "v1|Aid3|4|1748763810|215|Aid3|07:43||1|runner's knee\", 'msg_hash': 3002}\n"
            "2025-06-01 07:44:00  [RX] snr=6.0 rssi=-95 path='' path_len=0 channel_idx=1 | "
            "msg='Hiker Bob: anyone on the ridge?'\n"
            "2025-06-01 07:44:00  [RX-RAW] {'channel_idx': 1, 'snr': 6.0, 'rssi': -95, 'path_len': "
            "0, 'path': '', 'message': 'Hiker Bob: anyone on the ridge?', 'msg_hash': 9001}\n"
            "2025-06-01 07:44:20  [RX] snr=5.5 rssi=-96 path='a1' path_len=1 channel_idx=1 | "
            "msg='Hiker Bob: copy that'\n"
            "2025-06-01 07:44:20  [RX-RAW] {'channel_idx': 1, 'snr': 5.5, 'rssi': -96, 'path_len': "
            "1, 'path': 'a1', 'message': 'Hiker Bob: copy that', 'msg_hash': 9002}\n"
            "2025-06-01 07:44:40  [RX] snr=1.0 rssi=-109 path='' path_len=0 channel_idx=1 | "
            "msg='ping'\n"
            "2025-06-01 07:44:40  [RX-RAW] {'channel_idx': 1, 'snr': 1.0, 'rssi': -109, "
            "'path_len': 0, 'path': '', 'message': 'ping', 'msg_hash': 9003}\n"
            "2025-06-01 07:44:41  [RX] payload=b'\\x01\\x02'\n"
            "2025-06-01 07:45:00  [TX] channel=1 | msg='v1|Aid2|2|1748763900|103|Aid2|07:45||1|'\n"
            "2025-06-01 07:46:00  [EVT PATH_UPDATE] {'public_key': 'a1f0c2d4e6b8', 'path_len': 1}\n"
            "2025-06-01 08:00:00  === routing log started  channel=1 name='RaceNet' ===\n"
            "2025-06-01 08:00:05  [TX] channel=1 | msg='hb1|Aid2|2|1234abcd'\n"
            "2025-06-01 08:00:06  [EVT MSG_SENT] {'type': 0, 'expected_ack': "
            "b'\\x00\\x00\\x00\\x00', 'suggested_timeout': 3000}\n"
            "2025-06-01 08:00:07  [RX] snr=2.0 rssi=-105 path='a1' path_len=1 channel_idx=1 | "
            "msg='Aid2: hb1|Aid2|2|1234abcd'\n"
            "2025-06-01 08:00:07  [RX-RAW] {'channel_idx': 1, 'snr': 2.0, 'rssi': -105, "
            "'path_len': 1, 'path': 'a1', 'message': 'Aid2: hb1|Aid2|2|1234abcd', 'msg_hash': "
            "2002}\n"
            "2025-06-01 08:00:09  [RX] snr=-1.5 rssi=-110 path='c3' path_len=1 channel_idx=1 | "
            "msg='Aid2: hb1|Aid2|2|1234abcd'\n"
            "2025-06-01 08:00:09  [RX-RAW] {'channel_idx': 1, 'snr': -1.5, 'rssi': -110, "
            "'path_len': 1, 'path': 'c3', 'message': 'Aid2: hb1|Aid2|2|1234abcd', 'msg_hash': "
            "2002}\n"
            "2025-06-01 08:01:00  [RX] snr=10.25 rssi=-85 path='' path_len=0 channel_idx=1 | "
            "msg='Aid1: hb1|Aid1|1|9f3a11c2'\n"
            "2025-06-01 08:01:00  [RX-RAW] {'channel_idx': 1, 'snr': 10.25, 'rssi': -85, "
            "'path_len': 0, 'path': '', 'message': 'Aid1: hb1|Aid1|1|9f3a11c2', 'msg_hash': 1002}\n"
            "2025-06-01 08:02:00  [TX] channel=1 | msg='chat1|Aid2|ALL|m7|Cups are running low "
            "here, please bring two more boxes of cups...'\n"
            "2025-06-01 08:02:03  [RX] snr=2.5 rssi=-106 path='a1' path_len=1 channel_idx=1 | "
            "msg='Aid2: chat1|Aid2|ALL|m7|Cups are running low her...'\n"
            "2025-06-01 08:02:03  [RX-RAW] {'channel_idx': 1, 'snr': 2.5, 'rssi': -106, "
            "'path_len': 1, 'path': 'a1', 'message': 'Aid2: chat1|Aid2|ALL|m7|Cups are running low "
            "here, please bring two more boxes of cups and gels to Aid2', 'msg_hash': 2003}\n");
        // The blank tent " " is dropped, Aid2 is the own station, Aid1 and Aid3 are heard, and
        // Finish stays silent.
        const QStringList tents{QStringLiteral("Aid1"), QStringLiteral("Aid2"), QStringLiteral(" "),
                                QStringLiteral("Aid3"), QStringLiteral("Finish")};
        const QString report = build_coverage_report(
            log, QStringLiteral("/race/aid2/mesh_routing.log"), tents, QStringLiteral("Aid2"));
        // There are 12 raw lines, so the payload-only RX line at 07:44:41 is not counted. The own
        // echoes are 4: one at 07:42:11, two of the heartbeat and one of the cut chat, 3 of them
        // unique. The Aid3 summary shows "run..." while its raw line is whole, and messages are
        // keyed by hash. Of the sends, only 07:45:00 gets no echo.
        const QStringList expected{
            QStringLiteral("MESH COVERAGE REPORT"),
            QStringLiteral("Source: /race/aid2/mesh_routing.log"),
            QStringLiteral("Captured: 2025-06-01 07:40:00  ->  2025-06-01 08:02:03   (2 sessions)"),
            QString(),
            QStringLiteral("RECEIVED PACKETS: 12  (physical receptions, incl. duplicates)"),
            QStringLiteral("  = your own echoes 4 + peer receptions 5 + other traffic 3"),
            QStringLiteral("  Direct (0 hops):     4"),
            QStringLiteral("  Via 1 repeater hop:  7"),
            QStringLiteral("  Via 2+ hops:         1"),
            QString(),
            QStringLiteral("BY PATH (repeater hash):"),
            QStringLiteral("  direct (0 hop)       pkts=4    SNR 1.0/6.7/10.2 RSSI -109/-94/-85"),
            QStringLiteral("  via a1 (1 hop)       pkts=6    SNR -2.5/2.5/5.5 RSSI -112/-104/-96"),
            QStringLiteral(
                "  via c3 (1 hop)       pkts=1    SNR -1.5/-1.5/-1.5 RSSI -110/-110/-110"),
            QStringLiteral(
                "  via b7a1 (2 hops)    pkts=1    SNR -7.8/-7.8/-7.8 RSSI -118/-118/-118"),
            QStringLiteral("  (min/avg/max; SNR in dB, RSSI in dBm)"),
            QString(),
            QStringLiteral("SIGNAL:"),
            QStringLiteral("  SNR  -7.8 to 10.2 dB  (avg 2.7)"),
            QStringLiteral("  RSSI -118 to -85 dBm (avg -102)"),
            QStringLiteral(
                "  Weakest: SNR -7.8 dB, RSSI -118.0 dBm at 2025-06-01 07:43:30 via b7a1"),
            QString(),
            QStringLiteral("PER-TENT COVERAGE (how each tent's messages reach you):"),
            QStringLiteral("  This node = station 'Aid2'.  Your own sends echoed back: 4 "
                           "reception(s), 3 unique (all via repeater)."),
            QString(),
            QStringLiteral("  From Aid1 - 2 message(s):"),
            QStringLiteral("     Direct only:          1  SNR 10.2/10.2/10.2  RSSI -85/-85/-85"),
            QStringLiteral("     Repeater only [a1]:   0"),
            QStringLiteral("     Both paths:           1"),
            QStringLiteral("        via direct:  SNR 9.5/9.5/9.5  RSSI -88/-88/-88"),
            QStringLiteral("        via repeater: SNR 4.2/4.2/4.2  RSSI -101/-101/-101"),
            QString(),
            QStringLiteral("  From Aid3 - 2 message(s):"),
            QStringLiteral("     Direct only:          0"),
            QStringLiteral(
                "     Repeater only [a1/b7a1]:  2  SNR -7.8/-5.1/-2.5  RSSI -118/-115/-112"),
            QStringLiteral("     Both paths:           0"),
            QString(),
            QStringLiteral("  From Finish:  SILENT - expected but not heard (gap)"),
            QString(),
            QStringLiteral("OTHER TRAFFIC ON THIS CHANNEL: 3 packet(s)"),
            QStringLiteral("  Not Vantorel messages. They can't affect your data, but they"),
            QStringLiteral("  share the airtime with your check-ins."),
            QStringLiteral("    Hiker Bob                2 packet(s)   SNR 5.5/5.8/6.0"),
            QStringLiteral("    (unnamed device)         1 packet(s)   SNR 1.0/1.0/1.0"),
            QString(),
            QStringLiteral("ADVERTS / PATH EVENTS: 3"),
            QStringLiteral("  2025-06-01 07:40:05  [EVT ADVERTISEMENT] {'public_key': "
                           "'a1f0c2d4e6b8a1f0c2d4e6b8a1f0c2d4e6b8a1f0c2d4e6b8a1f0c2d4e6b8a1f0"),
            QStringLiteral("  2025-06-01 07:46:00  [EVT PATH_UPDATE] {'public_key': "
                           "'a1f0c2d4e6b8', 'path_len': 1}"),
            QStringLiteral("  2025-06-01 08:00:06  [EVT MSG_SENT] {'type': 0, 'expected_ack': "
                           "b'\\x00\\x00\\x00\\x00', 'suggested_timeout': 3000}"),
            QString(),
            QStringLiteral("COVERAGE (TX echo check):"),
            QStringLiteral("  Sends: 4   Echoed back (relayed): 3   No echo: 1"),
            QStringLiteral("  Sends with no echo (possible out-of-range moments):"),
            QStringLiteral("    2025-06-01 07:45:00  v1|Aid2|2|1748763900|103|Aid2|07:45||1|"),
            QStringLiteral("  (A send that never comes back = no repeater/peer heard it there."),
            QStringLiteral("   On a site walk, unechoed bursts mark weak-coverage spots.)"),
        };
        // The whole report is compared line by line, so any change in spacing or section order
        // fails here.
        QCOMPARE(report.split(u'\n'), expected);
        // The report ends without a trailing newline.
        QVERIFY(!report.endsWith(u'\n'));
    }
};

// QTEST_APPLESS_MAIN runs the tests without creating a QApplication, so no GUI setup is made.
QTEST_APPLESS_MAIN(TestCoverageReport)
#include "test_coverage_report.moc"
