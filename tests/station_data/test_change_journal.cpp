// The change journal and the roster keeper: lines that survive any text, torn tails, replay
// that restores stamps and repairs a CSV that missed changes, the background rewrite, and the
// history that compaction moves out of the journal.
#include "change_history.h"
#include "change_journal.h"
#include "csv.h"
#include "roles.h"
#include "roster_keeper.h"
#include "roster_writer.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Tests the change journal, a file of one encoded entry per line, together with replay onto CSV
// rows, compaction that keeps each record's last change and appends the dropped lines to a history
// file, RosterKeeper that opens a roster with its journal and history, and RosterWriter that
// rewrites the CSV in the background. Each case works in a temporary folder and finds the journal
// and history beside the roster through journal_path_for and history_path_for. ROSTER has four
// rows: bib 5 with a UTF-8 name on row 0, bib 7 on rows 1 and 2, and bib 9 on row 3 with tent
// Brewery and in time 10:00.
const QByteArray ROSTER = "Bib,Last Name,Tent,InTime,OutTime,Comment\r\n"
                          "5,M\xc3\xbcller,,,,\r\n"
                          "7,Brown,,,,\r\n"
                          "7,Brown again,,,,\r\n"
                          "9,Li,Brewery,10:00,,\r\n";

// Every entry made here has tent Parkway and an empty comment, so replaying one for bib 9 always
// differs from its CSV row in the tent.
JournalEntry entry(int row, const QString& bib, const QString& in, const QString& out, qint64 ts,
                   const QString& station = u"A"_s, ChangeOrigin origin = ChangeOrigin::local)
{
    return {row, bib, u"Parkway"_s, in, out, QString(), ts, station, origin};
}

void write_file(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    QVERIFY2(f.open(QIODevice::WriteOnly | QIODevice::Truncate), qPrintable(path));
    QCOMPARE(f.write(bytes), bytes.size());
}

// A missing file reads as no bytes, which read_journal takes as an empty journal with no warnings.
QByteArray read_file(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// A roster opened as the window opens it: CSV, roles, bib map.
struct Opened {
    CsvTable table;
    RowsByBib by_bib;
    int bib_pos = -1;

    // Loads the CSV, resolves column roles from its headers, maps bibs to rows and records the bib
    // column's index, which stays -1 until then.
    explicit Opened(const QString& path) : table(load_csv(path))
    {
        const Roles roles = resolve_roles(*table.headers);
        by_bib = build_row_by_bib(table.rows, roles);
        bib_pos = table.headers->index_of(roles.column(Role::bib));
    }
    Record& row(int i) { return *table.rows[size_t(i)]; }
};

// A runner's history as a restart reads it: the history file, then the journal.
std::vector<HistoryItem> history_on_disk(const QString& roster, const QString& bib)
{
    // The history file comes first and the journal after it, since a rebuild follows the entries'
    // order and compaction moves the older lines into the history file.
    std::vector<JournalEntry> entries = read_journal(read_file(history_path_for(roster))).entries;
    const std::vector<JournalEntry> journal =
        read_journal(read_file(journal_path_for(roster))).entries;
    entries.insert(entries.end(), journal.begin(), journal.end());
    ChangeHistory history;
    history.rebuild(entries);
    return history.items(bib);
}

QByteArray lines_of(const std::vector<JournalEntry>& entries)
{
    QByteArray bytes;
    for (const JournalEntry& e : entries)
        bytes += encode_journal_entry(e);
    return bytes;
}

// Bib 5 changed three times here, bib 9 once by station B: the journal before a compaction.
const std::vector<JournalEntry> kChanges{
    entry(0, u"5"_s, u"10:00"_s, {}, 100),
    entry(0, u"5"_s, u"10:00"_s, u"11:00"_s, 200),
    entry(3, u"9"_s, u"09:00"_s, {}, 250, u"B"_s, ChangeOrigin::mesh),
    entry(0, u"5"_s, u"10:00"_s, u"11:30"_s, 300),
};
// What compaction keeps: each record's last change (bib 9's as the journal has it).
const std::vector<JournalEntry> kKept{kChanges[3], kChanges[2]};

} // namespace

Q_DECLARE_METATYPE(std::vector<JournalEntry>)

class ChangeJournalTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void line_round_trip_data();
    void line_round_trip();
    void lone_surrogate_becomes_replacement();
    void torn_and_bad_lines_data();
    void torn_and_bad_lines();
    void reopen_cuts_torn_tail_and_appends_cleanly();
    void replay_restores_stamps_and_newer_values();
    void compaction_keeps_current_state();
    void compaction_moves_dropped_lines_to_history();
    void compaction_cut_short_loses_nothing_data();
    void compaction_cut_short_loses_nothing();
    void keeper_cuts_a_torn_history_line();
    void keeper_restart_reads_the_same_history_data();
    void keeper_restart_reads_the_same_history();
    void keeper_repairs_csv_that_missed_a_change();
    void keeper_change_is_in_journal_before_csv();
    void keeper_moves_with_the_roster();
    void writer_coalesces_and_retries_after_failure();
};

void ChangeJournalTest::line_round_trip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << u"late, \"tired\""_s;
    QTest::newRow("wire delimiters and newlines") << u"a|b\\c\nd\r\ne"_s;
    QTest::newRow("accents and emoji") << u"M\u00FCller \U0001F3C3"_s;
    QTest::newRow("empty") << QString();
    QTest::newRow("json-looking") << u"\"},{\"ts\":1"_s;
    // The _s literal keeps its full length, so the embedded NUL stays in the text being
    // round-tripped.
    QTest::newRow("control characters and DEL") << u"a\tb\u0001c\u007fd\u0000e"_s;
}

void ChangeJournalTest::line_round_trip()
{
    QFETCH(QString, text);
    // The same text fills bib, tent, comment and station, so every text field is checked with it.
    JournalEntry e{3, text, text, u"10:00"_s, u""_s, text, 1700000000, text, ChangeOrigin::mesh};
    const QByteArray line = encode_journal_entry(e);
    QVERIFY(line.endsWith('\n'));
    QCOMPARE(line.count('\n'), 1);
    // Each entry is one line ending in its only newline and holding only ASCII bytes, so newlines
    // and non-ASCII characters must be escaped inside it.
    QVERIFY(std::all_of(line.begin(), line.end(), [](char c) { return uchar(c) < 0x80; }));
    const auto back = parse_journal_entry(line.chopped(1));
    QVERIFY(back);
    QCOMPARE(*back, e);
}

// A lone surrogate cannot be written as JSON; it is kept as U+FFFD instead of spoiling the line.
void ChangeJournalTest::lone_surrogate_becomes_replacement()
{
    JournalEntry e = entry(0, u"5"_s, u"10:00"_s, {}, 1);
    // 0xD800 is a high surrogate with no low surrogate after it.
    e.comment = u"a"_s + QChar(0xD800) + u"b"_s;
    const auto back = parse_journal_entry(encode_journal_entry(e).chopped(1));
    QVERIFY(back);
    QCOMPARE(back->comment, u"a\uFFFDb"_s);
}

void ChangeJournalTest::torn_and_bad_lines_data()
{
    const QByteArray a = encode_journal_entry(entry(0, u"5"_s, u"10:00"_s, {}, 100));
    const QByteArray b = encode_journal_entry(entry(0, u"5"_s, u"10:00"_s, u"11:00"_s, 200));
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("entries");
    QTest::addColumn<qint64>("valid");
    QTest::addColumn<int>("warnings");
    // valid is the byte count up to the end of the last whole line, the length a reopen cuts the
    // file back to.
    QTest::newRow("whole lines") << a + b << 2 << qint64(a.size() + b.size()) << 0;
    QTest::newRow("last line torn mid-way")
        << a + b.left(b.size() / 2) << 1 << qint64(a.size()) << 1;
    // A line whose text is complete but lacks its newline still counts as torn and is not read.
    QTest::newRow("last line lacks only its newline")
        << a + b.chopped(1) << 1 << qint64(a.size()) << 1;
    // The garbage "{\"row\":\n" is 8 bytes; because a whole line follows it, those bytes count as
    // valid, the line is skipped with one warning and both entries are read.
    QTest::newRow("garbage line in the middle")
        << a + "{\"row\":\n" + b << 2 << qint64(a.size() + 8 + b.size()) << 1;
    QTest::newRow("empty file") << QByteArray() << 0 << qint64(0) << 0;
}

void ChangeJournalTest::torn_and_bad_lines()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, entries);
    QFETCH(qint64, valid);
    QFETCH(int, warnings);
    const JournalContents c = read_journal(bytes);
    QCOMPARE(int(c.entries.size()), entries);
    QCOMPARE(c.valid_bytes, valid);
    QCOMPARE(int(c.warnings.size()), warnings);
}

void ChangeJournalTest::reopen_cuts_torn_tail_and_appends_cleanly()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"r.csv.journal"_s);
    const QByteArray first = encode_journal_entry(entry(0, u"5"_s, u"10:00"_s, {}, 100));
    // One whole line, then the start of a second with no newline, as a crash mid-write leaves it.
    write_file(path, first + QByteArray("{\"row\":0,\"bib\":\"5\",\"te"));
    {
        ChangeJournal j;
        const JournalContents c = j.open(path);
        QCOMPARE(int(c.entries.size()), 1);
        QCOMPARE(int(c.warnings.size()), 1);
        // Opening cut the file back to the whole line, so the next append starts on a line of its
        // own.
        QCOMPARE(QFileInfo(path).size(), first.size());
        j.append(entry(0, u"5"_s, u"10:00"_s, u"11:00"_s, 200));
        j.sync();
    }
    ChangeJournal again;
    const JournalContents c = again.open(path);
    QVERIFY(c.warnings.isEmpty());
    QCOMPARE(int(c.entries.size()), 2);
    QCOMPARE(c.entries.back().outtime, u"11:00"_s);
}

void ChangeJournalTest::replay_restores_stamps_and_newer_values()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"r.csv"_s);
    write_file(csv, ROSTER);
    Opened o(csv);
    const std::vector<JournalEntry> entries{
        entry(0, u"5"_s, u"10:00"_s, {}, 100),
        entry(0, u"5"_s, u"10:00"_s, u"11:00"_s, 200, u"B"_s, ChangeOrigin::mesh), // later wins
        entry(2, u"7"_s, u"09:00"_s, {}, 150),   // the second row with bib 7, by its row
        entry(42, u"9"_s, u"10:00"_s, {}, 120),  // moved row: found by bib
        entry(1, u"404"_s, u"12:00"_s, {}, 300), // no such bib: ignored
    };
    // Bib 9's journalled values equal the CSV's apart from the tent: a changed row.
    const std::vector<int> changed = replay_journal(entries, o.table.rows, o.by_bib, o.bib_pos);
    // Only rows 0, 2 and 3 changed; row 1, the other bib 7 row, stays as it was and the unknown
    // bib touches nothing.
    QCOMPARE(changed, (std::vector<int>{0, 2, 3}));
    QCOMPARE(o.row(0).value(u"OutTime"_s), u"11:00"_s);
    // Row 0 takes the stamp and station of its later entry, 200 by B.
    QCOMPARE(o.row(0)._ts, 200);
    QCOMPARE(o.row(0)._ts_station, u"B"_s);
    QCOMPARE(o.row(1).value(u"InTime"_s), QString());
    QCOMPARE(o.row(1)._ts, 0);
    QCOMPARE(o.row(2).value(u"InTime"_s), u"09:00"_s);
    // Row 3, found by bib, takes stamp 120, while columns outside the entry, such as Last Name,
    // keep their CSV values.
    QCOMPARE(o.row(3)._ts, 120);
    QCOMPARE(o.row(3).value(u"Last Name"_s), u"Li"_s);
}

void ChangeJournalTest::compaction_keeps_current_state()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"r.csv.journal"_s);
    ChangeJournal j;
    j.open(path);
    // Fifty entries for bib 5, in times 10:00 to 10:49 at stamps 100 to 149.
    for (int i = 0; i < 50; ++i)
        j.append(entry(0, u"5"_s, u"10:%1"_s.arg(i, 2, 10, QChar(u'0')), {}, 100 + i));
    j.sync();
    // Compaction rewrites the journal with only the given entry, the last of the fifty.
    j.compact({entry(0, u"5"_s, u"10:49"_s, {}, 149)});
    j.append(entry(3, u"9"_s, u"12:00"_s, {}, 300));
    j.sync();
    const JournalContents c = read_journal(read_file(path));
    QCOMPARE(int(c.entries.size()), 2);
    QCOMPARE(c.entries[0].intime, u"10:49"_s);
    QCOMPARE(c.entries[1].bib, u"9"_s);
    QVERIFY(!j.wants_compaction(10));
    QVERIFY(QDir(dir.path()).entryList({u"*.tmp"_s}, QDir::Files).isEmpty());
}

// The keeper hands every record's last change over as this station's; the journal keeps the
// origin it knows, and every other line goes to the history file, in order.
void ChangeJournalTest::compaction_moves_dropped_lines_to_history()
{
    QTemporaryDir dir;
    const QString roster = dir.filePath(u"r.csv"_s);
    ChangeJournal j;
    // Opening with a history path lets compaction move dropped lines there.
    j.open(journal_path_for(roster), history_path_for(roster));
    for (const JournalEntry& e : kChanges)
        j.append(e);
    j.sync();
    ChangeHistory before;
    before.rebuild(kChanges);

    JournalEntry nine_as_given = kChanges[2];
    nine_as_given.origin = ChangeOrigin::local;
    // Bib 9's change is handed over marked local, so matching kKept afterwards shows the journal
    // held on to its mesh origin.
    j.compact({kChanges[3], nine_as_given});
    QCOMPARE(read_journal(read_file(journal_path_for(roster))).entries, kKept);
    // Of the four lines two are kept, so the history file gets bib 5's changes at 100 and 200.
    QCOMPARE(read_journal(read_file(history_path_for(roster))).entries,
             (std::vector<JournalEntry>{kChanges[0], kChanges[1]}));
    // History file then journal rebuild to the same items the full journal gave before compaction.
    for (const QString& bib : {u"5"_s, u"9"_s})
        QVERIFY(history_on_disk(roster, bib) == before.items(bib));

    // The next compaction adds only what it drops now: bib 5's change at 300.
    const JournalEntry later = entry(0, u"5"_s, u"10:00"_s, {}, 400);
    j.append(later);
    j.sync();
    j.compact({later, nine_as_given});
    QCOMPARE(read_journal(read_file(history_path_for(roster))).entries,
             (std::vector<JournalEntry>{kChanges[0], kChanges[1], kChanges[3]}));
    std::vector<JournalEntry> all = kChanges;
    all.push_back(later);
    ChangeHistory after;
    after.rebuild(all);
    // Bib 5 ends with four items, stamps 100, 200, 300 and 400; the entry at 400 clears the out
    // time 11:30, so it counts as a change.
    QCOMPARE(after.items(u"5"_s).size(), size_t(4));
    QVERIFY(history_on_disk(roster, u"5"_s) == after.items(u"5"_s));
    QVERIFY(QDir(dir.path()).entryList({u"*.tmp"_s}, QDir::Files).isEmpty());
}

void ChangeJournalTest::compaction_cut_short_loses_nothing_data()
{
    QTest::addColumn<QByteArray>("history");
    QTest::addColumn<QByteArray>("journal");
    QTest::addColumn<int>("warnings"); // reading the history file
    // dropped holds bib 5's first two lines, what a finished compaction moves out; all holds the
    // whole journal from before it.
    const QByteArray dropped = lines_of({kChanges[0], kChanges[1]});
    const QByteArray all = lines_of(kChanges);
    QTest::newRow("finished") << dropped << lines_of(kKept) << 0;
    QTest::newRow("died before the history was written") << QByteArray() << all << 0;
    // Both files hold the dropped lines, which the rebuild counts once.
    QTest::newRow("died after the history, before the journal") << dropped << all << 0;
    // Cutting 20 bytes off the end leaves the history's last line torn, which reading reports as
    // one warning.
    QTest::newRow("died while writing the history")
        << dropped.left(dropped.size() - 20) << all << 1;
    // Two runs that each died after writing the history leave its lines there twice.
    QTest::newRow("died twice: the history holds the lines twice") << dropped + dropped << all << 0;
}

// Whichever step the process died in, a restart reads the whole history, and the next
// compaction leaves files that read the same.
void ChangeJournalTest::compaction_cut_short_loses_nothing()
{
    QFETCH(QByteArray, history);
    QFETCH(QByteArray, journal);
    QFETCH(int, warnings);
    QTemporaryDir dir;
    const QString roster = dir.filePath(u"r.csv"_s);
    write_file(history_path_for(roster), history);
    write_file(journal_path_for(roster), journal);
    QCOMPARE(int(read_journal(history).warnings.size()), warnings);
    ChangeHistory clean;
    clean.rebuild(kChanges);
    for (const QString& bib : {u"5"_s, u"9"_s})
        QVERIFY2(history_on_disk(roster, bib) == clean.items(bib), qPrintable(bib));

    ChangeJournal j;
    j.open(journal_path_for(roster), history_path_for(roster));
    j.compact(kKept);
    const JournalContents again = read_journal(read_file(history_path_for(roster)));
    QCOMPARE(int(again.warnings.size()), warnings); // a torn line stays one bad line
    for (const QString& bib : {u"5"_s, u"9"_s})
        QVERIFY2(history_on_disk(roster, bib) == clean.items(bib), qPrintable(bib));
}

// A crash cut the history's last line: the open reports it once and the file ends whole again.
void ChangeJournalTest::keeper_cuts_a_torn_history_line()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"r.csv"_s);
    write_file(csv, ROSTER);
    // The history holds two whole lines and then the first 30 bytes of a third; the journal holds
    // bib 9's change.
    const QByteArray whole = lines_of({kChanges[0], kChanges[1]});
    const QByteArray torn = encode_journal_entry(kChanges[3]).left(30);
    write_file(history_path_for(csv), whole + torn);
    write_file(journal_path_for(csv), lines_of({kChanges[2]}));
    // The first open sees the torn line, warns and cuts it off; the second finds the file whole
    // and warns about nothing.
    for (const int warnings : {1, 0}) {
        Opened o(csv);
        RosterKeeper keeper;
        const RosterKeeper::Opened opened =
            keeper.open(csv, o.table.headers, o.table.rows, o.by_bib, o.bib_pos);
        QCOMPARE(int(opened.warnings.size()), warnings);
        if (warnings)
            QVERIFY2(opened.warnings.at(0).startsWith(u"Change history "_s) &&
                         opened.warnings.at(0).contains(u"cut off"_s),
                     qPrintable(opened.warnings.at(0)));
        // Both opens leave the history file as exactly its whole lines.
        QCOMPARE(read_file(history_path_for(csv)), whole);
        // The loaded history is the history file's entries then the journal's, with the torn line
        // gone.
        QCOMPARE(keeper.take_loaded_history(),
                 (std::vector<JournalEntry>{kChanges[0], kChanges[1], kChanges[2]}));
    }
}

void ChangeJournalTest::keeper_restart_reads_the_same_history_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("nothing compacted") << u"none"_s;
    QTest::newRow("a save compacts the journal") << u"save"_s;
    QTest::newRow("the journal grew past its bound") << u"grow"_s;
    QTest::newRow("the roster moved to another file") << u"move"_s;
}

// A session's history grows with each change; after the step, a keeper opening the roster anew
// hands over entries that rebuild the same history.
void ChangeJournalTest::keeper_restart_reads_the_same_history()
{
    QFETCH(QString, step);
    QTemporaryDir dir;
    QString csv = dir.filePath(u"r.csv"_s);
    write_file(csv, ROSTER);
    Opened o(csv);
    RosterKeeper keeper;
    keeper.open(csv, o.table.headers, o.table.rows, o.by_bib, o.bib_pos);
    // A roster with no journal or history yet hands over no history.
    QVERIFY(keeper.take_loaded_history().empty());
    ChangeHistory live;
    qint64 ts = 1000;
    // Changes a row's out time with the next stamp, station A for local and B for mesh, and
    // records it both with the keeper and in the live history kept alongside.
    const auto change = [&](int row, const QString& bib, const QString& out, ChangeOrigin origin) {
        Record& r = o.row(row);
        r.set(u"OutTime"_s, out);
        r._ts = ++ts;
        r._ts_station = origin == ChangeOrigin::local ? u"A"_s : u"B"_s;
        keeper.record_changed(r, bib, origin);
        live.add(journal_entry_for(-1, bib, r, origin));
    };
    // Six rounds change bib 5 with alternating origins and bib 9 from the mesh, twelve changes in
    // all.
    for (int i = 0; i < 6; ++i) {
        change(0, u"5"_s, u"11:0%1"_s.arg(i), i % 2 ? ChangeOrigin::mesh : ChangeOrigin::local);
        change(3, u"9"_s, u"12:0%1"_s.arg(i), ChangeOrigin::mesh);
    }
    keeper.sync();
    if (step == u"save") {
        keeper.save_all(csv, o.table.rows, o.by_bib);
        // Saving compacts the journal down to two lines, as many as records changed, bibs 5 and 9.
        QCOMPARE(int(read_journal(read_file(journal_path_for(csv))).entries.size()), 2);
    } else if (step == u"grow") {
        // Keeps changing bib 7 until the journal shrinks to 1000 bytes or less, which happens once
        // growth sets off a compaction; the count of 20001 only bounds the loop.
        for (int i = 0; i < 20001 && keeper.journal().size_bytes() > 1000; ++i)
            change(2, u"7"_s, u"13:%1"_s.arg(i % 60, 2, 10, QChar(u'0')), ChangeOrigin::mesh);
        keeper.sync();
        QVERIFY(read_journal(read_file(journal_path_for(csv))).entries.size() < 10);
    } else if (step == u"move") {
        const QString moved = dir.filePath(u"moved.csv"_s);
        // Retarget returns an empty text on success, and waiting returns the writer's error text,
        // empty when the writes succeeded.
        QCOMPARE(keeper.retarget(moved, o.table.rows, o.by_bib), QString());
        csv = moved;
        QCOMPARE(keeper.wait_idle(), QString());
        change(0, u"5"_s, u"11:59"_s, ChangeOrigin::local);
    }
    change(0, u"5"_s, u"11:58"_s, ChangeOrigin::local);
    QCOMPARE(keeper.wait_idle(), QString());
    if (step != u"none")
        QVERIFY(QFileInfo::exists(history_path_for(csv)));

    Opened again(csv);
    RosterKeeper reopened;
    const RosterKeeper::Opened opened =
        reopened.open(csv, again.table.headers, again.table.rows, again.by_bib, again.bib_pos);
    QVERIFY2(opened.warnings.isEmpty(), qPrintable(opened.warnings.join(u"; "_s)));
    ChangeHistory rebuilt;
    rebuilt.rebuild(reopened.take_loaded_history());
    QVERIFY(reopened.take_loaded_history().empty()); // handed over once
    for (const QString& bib : {u"5"_s, u"9"_s, u"7"_s}) {
        QVERIFY2(rebuilt.items(bib) == live.items(bib),
                 qPrintable(u"bib %1: %2 items, %3 live"_s.arg(bib)
                                .arg(rebuilt.items(bib).size())
                                .arg(live.items(bib).size())));
    }
    // Bib 5 has six changes from the rounds plus 11:58, seven in all, or eight with the move's
    // extra 11:59.
    QCOMPARE(live.items(u"5"_s).size(), size_t(step == u"move" ? 8 : 7));
}

// The process died after the journal line and before the CSV rewrite: opening restores it.
void ChangeJournalTest::keeper_repairs_csv_that_missed_a_change()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"r.csv"_s);
    write_file(csv, ROSTER);
    // Bib 5's out time 11:00 at stamp 200 and bib 9's entry at stamp 90 are whole lines; the bib 7
    // line after them is torn.
    write_file(journal_path_for(csv),
               encode_journal_entry(entry(0, u"5"_s, u"10:00"_s, u"11:00"_s, 200)) +
                   encode_journal_entry(entry(3, u"9"_s, u"10:00"_s, QString(), 90)) +
                   "{\"row\":1,\"bib\":\"7\"");
    Opened o(csv);
    RosterKeeper keeper;
    const RosterKeeper::Opened opened =
        keeper.open(csv, o.table.headers, o.table.rows, o.by_bib, o.bib_pos);
    QCOMPARE(opened.repaired_rows, 2); // bib 9's tent differs too
    // Two rows get their stamps back from those whole lines.
    QCOMPARE(opened.restored_stamps, 2);
    QCOMPARE(opened.warnings.size(), 1);
    QVERIFY(opened.warnings.at(0).contains(u"cut off"_s));
    // The rewritten CSV holds the replayed out time, and the non-ASCII name survives the rewrite.
    const CsvTable disk = load_csv(csv);
    QCOMPARE(disk.rows[0]->value(u"OutTime"_s), u"11:00"_s);
    QCOMPARE(disk.rows[0]->value(u"Last Name"_s), u"M\u00FCller"_s);
}

void ChangeJournalTest::keeper_change_is_in_journal_before_csv()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"r.csv"_s);
    write_file(csv, ROSTER);
    Opened o(csv);
    {
        RosterKeeper keeper;
        keeper.open(csv, o.table.headers, o.table.rows, o.by_bib, o.bib_pos);
        Record& r = o.row(1);
        r.set(u"InTime"_s, u"10:05"_s);
        r._ts = 500;
        r._ts_station = u"A"_s;
        keeper.record_changed(r, u"7"_s, ChangeOrigin::local);
        // Durable already: a new open of the journal alone has it, stamp and all.
        const JournalContents c = read_journal(read_file(journal_path_for(csv)));
        // Right after record_changed, with no sync or wait, the journal holds the line with its
        // row and stamp.
        QCOMPARE(int(c.entries.size()), 1);
        QCOMPARE(c.entries[0].row, 1);
        QCOMPARE(c.entries[0].ts, 500);
        // Waiting for the background writer lets the CSV catch up with the in time.
        QCOMPARE(keeper.wait_idle(), QString());
        QCOMPARE(load_csv(csv).rows[1]->value(u"InTime"_s), u"10:05"_s);
    }
    // A restart gets the stamp back even though the CSV never holds it.
    Opened again(csv);
    RosterKeeper keeper;
    const auto opened =
        keeper.open(csv, again.table.headers, again.table.rows, again.by_bib, again.bib_pos);
    // The CSV already matches the journal, so nothing needs repair, yet the stamp and station come
    // back from the journal.
    QCOMPARE(opened.repaired_rows, 0);
    QCOMPARE(again.row(1)._ts, 500);
    QCOMPARE(again.row(1)._ts_station, u"A"_s);
}

void ChangeJournalTest::keeper_moves_with_the_roster()
{
    QTemporaryDir dir;
    const QString csv = dir.filePath(u"r.csv"_s);
    const QString moved = dir.filePath(u"moved.csv"_s);
    write_file(csv, ROSTER);
    Opened o(csv);
    RosterKeeper keeper;
    keeper.open(csv, o.table.headers, o.table.rows, o.by_bib, o.bib_pos);
    o.row(0).set(u"InTime"_s, u"10:00"_s);
    o.row(0)._ts = 100;
    keeper.record_changed(o.row(0), u"5"_s, ChangeOrigin::local);
    keeper.retarget(moved, o.table.rows, o.by_bib);
    // Right after the retarget the journal line is readable at the new path, while the moved CSV
    // does not exist yet.
    QVERIFY(!QFileInfo::exists(moved));
    const JournalContents c = read_journal(read_file(journal_path_for(moved)));
    QCOMPARE(int(c.entries.size()), 1);
    QCOMPARE(c.entries[0].ts, 100);
    o.row(1).set(u"InTime"_s, u"10:01"_s);
    o.row(1)._ts = 101;
    keeper.record_changed(o.row(1), u"7"_s, ChangeOrigin::local);
    QCOMPARE(keeper.wait_idle(), QString());
    // After the next change and a wait, the moved CSV holds both changes, including the one made
    // before the move.
    const CsvTable disk = load_csv(moved);
    QCOMPARE(disk.rows[0]->value(u"InTime"_s), u"10:00"_s);
    QCOMPARE(disk.rows[1]->value(u"InTime"_s), u"10:01"_s);
}

void ChangeJournalTest::writer_coalesces_and_retries_after_failure()
{
    QTemporaryDir dir;
    // The roster sits in its own folder so that renaming the folder takes its path away.
    const QString folder = dir.filePath(u"roster"_s);
    QVERIFY(QDir().mkpath(folder));
    const QString csv = folder + u"/r.csv"_s;
    write_file(csv, ROSTER);
    Opened o(csv);
    RosterWriter writer;
    QStringList outcomes;
    // The outcome handler's calls and the final read share outcomes under this mutex.
    std::mutex m;
    writer.set_outcome_handler([&](const QString& f) {
        std::lock_guard lock(m);
        outcomes.append(f);
    });
    writer.reset(csv, o.table.headers, o.table.rows);
    for (int i = 0; i < 500; ++i) {
        o.row(0).set(u"Comment"_s, QString::number(i));
        writer.update(0, o.row(0));
    }
    QCOMPARE(writer.wait_idle(), QString());
    // Fewer rewrites than the 500 updates shows updates were merged, and the CSV still ends with
    // the last comment.
    QVERIFY2(writer.rewrites() < 500, qPrintable(QString::number(writer.rewrites())));
    QCOMPARE(load_csv(csv).rows[0]->value(u"Comment"_s), u"499"_s);

    // The folder goes away: the rewrite fails and says so; once it is back the change lands.
    const QString away = dir.filePath(u"away"_s);
    QVERIFY(QDir().rename(folder, away));
    o.row(1).set(u"InTime"_s, u"10:07"_s);
    writer.update(1, o.row(1));
    // While the folder is gone, waiting returns a non-empty error text.
    QVERIFY(!writer.wait_idle().isEmpty());
    QVERIFY(QDir().rename(away, folder));
    // After the folder returns, a retry writes the change within three retry periods.
    QTRY_COMPARE_WITH_TIMEOUT(load_csv(csv).rows[1]->value(u"InTime"_s), u"10:07"_s,
                              RosterWriter::RETRY_MS * 3);
    std::lock_guard lock(m);
    QVERIFY(!outcomes.isEmpty());
    // The handler reported both an empty outcome and a non-empty one, the latter for the failed
    // rewrite.
    QVERIFY(outcomes.contains(QString()));
    QVERIFY(std::any_of(outcomes.begin(), outcomes.end(),
                        [](const QString& f) { return !f.isEmpty(); }));
}

QTEST_GUILESS_MAIN(ChangeJournalTest)
#include "test_change_journal.moc"
