// RosterKeeper: what makes every change to the open roster durable. A change is appended to the
// journal beside the roster and fsynced; the CSV is rewritten right after on a worker thread.
// On open, the journal gives the records their stamps back and any change the CSV missed, and
// the history file and the journal together give every change known for the roster.
#pragma once

#include "change_journal.h"
#include "record.h"
#include "roster_writer.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

class RosterKeeper {
public:
    RosterKeeper();
    ~RosterKeeper();

    // What opening found, for the operator and the log.
    struct Opened {
        int restored_stamps = 0; // records that got their stamp back
        int repaired_rows = 0;   // records whose newer journal values were written to the CSV
        QStringList warnings;    // torn tail, unreadable lines, a journal that cannot be used
    };

    // Takes over a freshly loaded roster: replays its journal into the records (the CSV is
    // rewritten at once when the journal held newer values) and starts the background writer.
    // Throws Failure only when that repairing rewrite fails; a journal that cannot be opened
    // is a warning, and saves then go straight to the CSV. The history file's entries and the
    // journal's, in that order, wait in take_loaded_history() (also after a throw).
    Opened open(const QString& roster_file, HeadersPtr headers, RecordList& rows,
                const RowsByBib& row_by_bib, int bib_position);

    // A record was changed (its values and stamp are set). Appends it to the journal (fsynced
    // at once for a local change; a merged one waits for sync()) and queues the CSV rewrite.
    // Without a journal the CSV is written before returning. Throws Failure when the change
    // could not be made durable.
    void record_changed(const Record& record, const QString& bib, ChangeOrigin origin);
    // Makes every appended change durable (end of a drain of received lines). Throws Failure.
    void sync();

    // Writes the whole roster now, to `roster_file` (which may be a new path: the journal then
    // moves beside it), and compacts the journal to the records' current state. Throws Failure.
    void save_all(const QString& roster_file, const RecordList& rows, const RowsByBib& row_by_bib);

    // The open roster is to be saved to another file from now on (nothing is written to it yet):
    // its journal starts there, holding the records' current stamps, and the history so far is
    // copied beside it. Throws Failure when the journal cannot start there; returns a warning
    // (else empty) when only the history could not be copied (it stays beside the old file).
    QString retarget(const QString& roster_file, const RecordList& rows,
                     const RowsByBib& row_by_bib);

    // The entries read by the last open (history file, then journal), handed over once.
    std::vector<JournalEntry> take_loaded_history() { return std::move(loaded_history_); }

    // Blocks until the background writer has written all it was given; its last failure or empty.
    QString wait_idle();
    // Called on the writer's thread after each background rewrite (empty text on success).
    void set_write_outcome_handler(RosterWriter::Outcome handler);

    bool journal_open() const { return journal_.is_open(); }
    const QString& roster_file() const { return roster_file_; }
    const ChangeJournal& journal() const { return journal_; }

private:
    int row_of(const Record& record) const;
    std::vector<JournalEntry> current_state(const RecordList& rows,
                                            const RowsByBib& row_by_bib) const;
    void compact_if_large(const RecordList& rows, const RowsByBib& row_by_bib);
    // Appends the history and the journal of the roster the keeper leaves to the history
    // beside the new one. Throws Failure.
    void carry_history(const QString& from_roster, const QString& to_roster) const;
    // Opens the journal beside a roster, with its history file.
    JournalContents open_journal(const QString& roster_file);

    QString roster_file_;
    HeadersPtr headers_;
    const RecordList* rows_ = nullptr;
    const RowsByBib* row_by_bib_ = nullptr;
    int bib_position_ = -1;
    QHash<const Record*, int> row_index_;
    ChangeJournal journal_;
    std::unique_ptr<RosterWriter> writer_;
    std::vector<JournalEntry> loaded_history_;
};
