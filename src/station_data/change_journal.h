// The change journal beside a roster file: every change applied to a record, appended and
// fsynced, so a restart gives each record its values and its sync stamp back. What compaction
// takes out of the journal moves to the history file beside it, so no change is ever forgotten.
#pragma once

#include "record.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

enum class ChangeOrigin { local, mesh };

// One applied change: the record's four synced values after it, with the stamp it carries.
struct JournalEntry {
    int row = -1; // position of the record in the roster file (a bib may repeat)
    QString bib;
    QString tent;
    QString intime;
    QString outtime;
    QString comment;
    qint64 ts = 0;
    QString ts_station;
    ChangeOrigin origin = ChangeOrigin::local;

    bool operator==(const JournalEntry&) const = default;
};

// One journal line, ended by "\n" (JSON, so any text travels unchanged).
QByteArray encode_journal_entry(const JournalEntry& entry);
// The entry of one line without its "\n"; nothing when the line is not a whole entry.
std::optional<JournalEntry> parse_journal_entry(const QByteArray& line);

// The entry describing a record as it stands now.
JournalEntry journal_entry_for(int row, const QString& bib, const Record& record,
                               ChangeOrigin origin);

// What reading a journal found.
struct JournalContents {
    std::vector<JournalEntry> entries;
    qint64 valid_bytes = 0; // length of the file up to the end of the last whole line
    QStringList warnings;   // a torn last line, unreadable lines
};
// Reads a journal's bytes: only lines ended by "\n" count; a torn tail is reported, not fatal.
JournalContents read_journal(const QByteArray& bytes);

// Gives the records their journalled values and stamps, in the journal's order. An entry
// finds its record by row when that row still carries its bib, else by bib. Returns the
// rows whose values differ from what they held (the roster file missed those changes).
std::vector<int> replay_journal(const std::vector<JournalEntry>& entries, RecordList& rows,
                                const RowsByBib& row_by_bib, int bib_position);

// The journal file of a roster: "<roster>.journal".
QString journal_path_for(const QString& roster_file);
// The history file of a roster: "<roster>.history", the entries compaction took out of the
// journal, oldest first, in the journal's line form.
QString history_path_for(const QString& roster_file);

// The whole lines of a journal or history file, each with its "\n"; a torn tail is left out.
QList<QByteArray> whole_lines(const QByteArray& bytes);
// Appends lines (each ending in "\n") to a file, one write per line, then fsyncs it. A torn
// line the file ends with stays a line of its own. Throws Failure naming the file.
void append_lines_durably(const QString& path, const QList<QByteArray>& lines);
// The bytes of a file; empty when it does not exist. Throws Failure when it cannot be read.
QByteArray read_file_bytes(const QString& path, const QString& what);

// An open journal, appended to by the UI thread. Throws Failure naming the file.
class ChangeJournal {
public:
    ChangeJournal() = default;
    ~ChangeJournal();
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    // Opens (creating) the journal at path and reads it; a torn tail is cut off. Compaction
    // appends what it drops to history_path (when empty, dropped entries are not kept).
    JournalContents open(const QString& path, const QString& history_path = QString());
    void close();
    bool is_open() const { return fd_ >= 0; }
    const QString& path() const { return path_; }
    const QString& history_path() const { return history_path_; }

    // One write of one line; durable only after sync().
    void append(const JournalEntry& entry);
    // fsyncs what was appended since the last sync (nothing to do when nothing was).
    void sync();
    // Replaces the journal, atomically, by these entries (one per stamped record), and syncs.
    // First every line of the journal that is not among them is appended to the history file
    // and fsynced: a process that dies in between leaves those lines in both files, never in
    // neither. An entry equal to the journal's last line for it but for the origin keeps that
    // line's origin (the caller knows the records' values, not where they came from).
    void compact(const std::vector<JournalEntry>& entries);
    // Whether the journal has grown enough that compacting it is worth a rewrite.
    bool wants_compaction(int record_count) const;
    qint64 size_bytes() const { return size_; }

private:
    void open_for_append();

    QString path_;
    QString history_path_;
    int fd_ = -1;
    qint64 size_ = 0;
    qint64 lines_ = 0;
    bool unsynced_ = false;
};
