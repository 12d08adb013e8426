// Bus bytes to lines: pieces of any size, unfinished lines, over-long lines, torn writes.
#include "bus_line_reader.h"

#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Lines are built exactly at this size and one byte over it, to test the limit on both sides.
constexpr qsizetype MAX_LINE = BusLineReader::MAX_LINE;
// Steps of a script: bytes to feed, or one of these.
const QByteArray IDLE = "<idle>";   // a poll found the file unchanged
// `run_script` compares each step to these exact byte strings, so no feed data may equal them.
const QByteArray RESET = "<reset>"; // the file is read again from its start

// A Run collects lines and notes across every feed of a script. `most_held` is the peak of
// `reader.held()` after any piece, used to show the buffer stays bounded.
struct Run {
    QStringList lines;
    QStringList notes;
    qsizetype most_held = 0;
};

// Feeds bytes in pieces of at most `piece` bytes, as successive reads of one poll would.
void feed_in_pieces(BusLineReader& reader, QByteArrayView bytes, qsizetype piece, Run& run)
{
    // The last piece is clamped to the bytes left. For example, 11 bytes in pieces of 5 are fed as
    // 5, 5 and 1; empty input feeds nothing.
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        const BusLineReader::Output out =
            reader.feed(bytes.sliced(at, std::min(piece, bytes.size() - at)));
        run.lines += out.lines;
        run.notes += out.notes;
        // Sampling after every piece catches a peak that is reached mid-poll and later released.
        run.most_held = std::max(run.most_held, reader.held());
    }
}

// Steps act on one reader in order, so an idle or reset changes how the next feed treats any
// unfinished line.
Run run_script(const QList<QByteArray>& steps, qsizetype piece)
{
    BusLineReader reader;
    Run run;
    for (const QByteArray& step : steps) {
        if (step == IDLE)
            reader.idle();
        else if (step == RESET)
            reader.reset();
        else
            feed_in_pieces(reader, step, piece, run);
    }
    return run;
}

QByteArray event_line(const QByteArray& station)
{
    // The line is plain ASCII, so `fromLatin1` of these bytes gives the same text the reader
    // yields.
    return "v1|" + station + "|1700000001|1700000000|100|Tent 1|08:00||1|";
}

} // namespace

class TestBusLineReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void lines_whatever_the_pieces_data();
    void lines_whatever_the_pieces();
    void long_lines_data();
    void long_lines();
    void unfinished_line_after_a_pause_data();
    void unfinished_line_after_a_pause();
};

void TestBusLineReader::lines_whatever_the_pieces_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<qsizetype>("held"); // bytes of the unfinished line at the end
    QTest::newRow("nothing") << QByteArray() << QStringList() << qsizetype(0);
    QTest::newRow("no line end yet") << QByteArray("v1|abc") << QStringList() << qsizetype(6);
    QTest::newRow("whole line then unfinished one")
        << QByteArray("v1|a\nv1|b") << QStringList{u"v1|a"_s} << qsizetype(4);
    QTest::newRow("lone CR ends a line")
        << QByteArray("v1|a\rv1|b") << QStringList{u"v1|a"_s} << qsizetype(4);
    QTest::newRow("CR LF ends a line once")
        << QByteArray("v1|a\r\nv1|b\n") << QStringList{u"v1|a"_s, u"v1|b"_s} << qsizetype(0);
    QTest::newRow("unfinished character after a line")
        << QByteArray("v1|a\n\xc3") << QStringList{u"v1|a"_s} << qsizetype(1);
    QTest::newRow("character split between pieces decodes whole")
        << QByteArray("chat1|Zo\xc3\xab \xe2\x9c\x93\n") << QStringList{u"chat1|Zo\u00eb \u2713"_s}
        << qsizetype(0);
    QTest::newRow("invalid UTF-8 replaced, later lines kept")
        << QByteArray("v1|\xff\xfe oops\nv1|ok\n")
        << QStringList{u"v1|\ufffd\ufffd oops"_s, u"v1|ok"_s} << qsizetype(0);
    QTest::newRow("only blank lines") << QByteArray(" \n\r\n\t\n") << QStringList() << qsizetype(0);
    QTest::newRow("blanks around a line trimmed")
        << QByteArray("  v1|a \t\n") << QStringList{u"v1|a"_s} << qsizetype(0);
}

void TestBusLineReader::lines_whatever_the_pieces()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    QFETCH(qsizetype, held);
    // Pieces of 1 byte split every multi-byte UTF-8 character and every CR LF pair. `size() + 1`
    // feeds everything at once and is at least 1 even for empty input. Every split must give the
    // same lines.
    for (const qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(5), bytes.size() + 1}) {
        BusLineReader reader;
        Run run;
        feed_in_pieces(reader, bytes, piece, run);
        QVERIFY2(run.lines == lines,
                 qPrintable(u"pieces of %1: %2"_s.arg(piece).arg(run.lines.join(u" / "_s))));
        // `held` counts bytes, not characters: "v1|a\n\xc3" leaves the one lead byte of an
        // unfinished character.
        QCOMPARE(reader.held(), held);
        // Well-formed, blank or invalid-UTF-8 input never produces a note; invalid bytes become
        // U+FFFD instead.
        QCOMPARE(run.notes, QStringList());
    }
}

void TestBusLineReader::long_lines_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<int>("notes");

    // "v1|" plus `MAX_LINE - 3` bytes is exactly `MAX_LINE` bytes and is kept; `too_long` is one
    // byte over.
    const QByteArray longest = "v1|" + QByteArray(MAX_LINE - 3, 'x');
    const QByteArray too_long = longest + 'x';
    // Each `huge` step is 4 MiB plus 3 bytes with no line end, fed three times. The reader must
    // skip all of it up to the final newline, report once, and keep "v1|next".
    const QByteArray huge = "v1|" + QByteArray(4 * 1024 * 1024, 'x');
    QTest::newRow("line of the largest size kept")
        << QList<QByteArray>{longest + "\nv1|next\n"}
        << QStringList{QString::fromLatin1(longest), u"v1|next"_s} << 0;
    QTest::newRow("one byte more skipped to its end, the next line kept")
        << QList<QByteArray>{"v1|before\n" + too_long + "\nv1|next\n"}
        << QStringList{u"v1|before"_s, u"v1|next"_s} << 1;
    QTest::newRow("megabytes without a line end, said once")
        << QList<QByteArray>{huge, huge, huge + "\n", "v1|next\n"} << QStringList{u"v1|next"_s}
        << 1;
    // The CR ends the first over-long line and CR LF the second, so each gets its own note.
    QTest::newRow("two long lines, said once each")
        << QList<QByteArray>{too_long + "\r" + too_long + "\r\nv1|next\n"}
        << QStringList{u"v1|next"_s} << 2;
}

void TestBusLineReader::long_lines()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QStringList, lines);
    QFETCH(int, notes);
    // The piece sizes are 1000 bytes, 64 KiB and 1 GiB; the last feeds each step whole.
    for (const qsizetype piece : {qsizetype(1000), qsizetype(64 * 1024), qsizetype(1) << 30}) {
        const Run run = run_script(steps, piece);
        QCOMPARE(run.lines, lines);
        QCOMPARE(run.notes.size(), notes);
        // Even across the 12 MiB run, the reader never holds more than one maximum line.
        QVERIFY2(run.most_held <= MAX_LINE, qPrintable(QString::number(run.most_held)));
        for (const QString& note : run.notes) {
            // Each note quotes the start of the skipped line but stays under 300 characters, so a
            // huge line is not copied into the note.
            QVERIFY2(note.startsWith(u"[BUS] skipped a line longer than 65536 bytes: v1|xxx"_s) &&
                         note.size() < 300,
                     qPrintable(note.left(300)));
        }
    }
}

void TestBusLineReader::unfinished_line_after_a_pause_data()
{
    QTest::addColumn<QList<QByteArray>>("steps");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QStringList>("notes");

    const QByteArray b = event_line("B");
    const QString b_text = QString::fromLatin1(b);
    const QStringList none;
    QTest::newRow("torn line, pause, another writer's line: that line kept")
        << QList<QByteArray>{"v1|A|17000", IDLE, b + "\n"} << QStringList{b_text}
        << QStringList{u"[BUS] dropped an unfinished line: v1|A|17000"_s};
    QTest::newRow("torn line before a heartbeat")
        << QList<QByteArray>{"chat1|A|ALL|hel", IDLE, IDLE, "hb1|B|3|abc\n"}
        << QStringList{u"hb1|B|3|abc"_s}
        << QStringList{u"[BUS] dropped an unfinished line: chat1|A|ALL|hel"_s};
    QTest::newRow("torn line before a chat line")
        << QList<QByteArray>{"hb1|A|", IDLE, "chat1|B|ALL|1|hi\n"}
        << QStringList{u"chat1|B|ALL|1|hi"_s}
        << QStringList{u"[BUS] dropped an unfinished line: hb1|A|"_s};
    // After a pause, "written\n" does not start like a line, so the held bytes are continued
    // rather than dropped.
    QTest::newRow("slow writer goes on after a pause: one line")
        << QList<QByteArray>{"v1|half-", IDLE, "written\n"} << QStringList{u"v1|half-written"_s}
        << none;
    // Without a pause the bytes may belong to the same write, even when they look like a start.
    QTest::newRow("no pause: bytes that look like a line start continue the line")
        << QList<QByteArray>{"v1|Av", "1|x\n"} << QStringList{u"v1|Av1|x"_s} << none;
    // This pause came before "v1|Av" began, so it does not end that line; "1|x" continues it.
    QTest::newRow("pause before the unfinished line began does not count")
        << QList<QByteArray>{"v1|a\n", IDLE, "v1|Av", "1|x\n"}
        << QStringList{u"v1|a"_s, u"v1|Av1|x"_s} << none;
    // The torn line is already over the limit, so it is reported as skipped rather than dropped.
    // The pause ends the skip, which is why `b` is kept.
    QTest::newRow("torn over-long line, pause, next line kept")
        << QList<QByteArray>{"v1|" + QByteArray(MAX_LINE, 'x'), IDLE, b + "\n"}
        << QStringList{b_text}
        << QStringList{u"[BUS] skipped a line longer than 65536 bytes: v1|"_s + QString(197, u'x') +
                       u"..."_s};
    // Reset discards the held bytes without a note.
    QTest::newRow("reset forgets the unfinished line")
        << QList<QByteArray>{"v1|old-fi", RESET, "v1|new\n"} << QStringList{u"v1|new"_s} << none;
    // "v1|" plus 300 y is 303 characters. The note shows the first 200 (v1| and 197 y), then
    // "...(+103 chars)" for the remaining 103.
    QTest::newRow("torn line's text is clipped in the note")
        << QList<QByteArray>{"v1|" + QByteArray(300, 'y'), IDLE, "v1|next\n"}
        << QStringList{u"v1|next"_s}
        << QStringList{u"[BUS] dropped an unfinished line: v1|"_s + QString(197, u'y') +
                       u"...(+103 chars)"_s};
}

void TestBusLineReader::unfinished_line_after_a_pause()
{
    QFETCH(QList<QByteArray>, steps);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, notes);
    // Each step is fed as a single piece, so the only boundaries are the ones the script sets.
    const Run run = run_script(steps, qsizetype(1) << 30);
    QCOMPARE(run.lines, lines);
    QCOMPARE(run.notes, notes);
}

QTEST_APPLESS_MAIN(TestBusLineReader)
#include "test_bus_line_reader.moc"
