// RosterKeeper: what makes every change to the open roster durable. A change is appended to the
// journal beside the roster and fsynced; the CSV is rewritten right after on a worker thread.
// On open, the journal gives the records their stamps back and any change the CSV missed.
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
    // is a warning, and saves then go straight to the CSV.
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
    // its journal starts there, holding the records' current stamps. Throws Failure.
    void retarget(const QString& roster_file, const RecordList& rows, const RowsByBib& row_by_bib);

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

    QString roster_file_;
    HeadersPtr headers_;
    const RecordList* rows_ = nullptr;
    const RowsByBib* row_by_bib_ = nullptr;
    int bib_position_ = -1;
    QHash<const Record*, int> row_index_;
    ChangeJournal journal_;
    std::unique_ptr<RosterWriter> writer_;
};
