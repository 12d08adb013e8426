// The open roster's durability: journal replay on open, journal-then-CSV on every change.
#include "roster_keeper.h"

#include "csv.h"
#include "failure.h"

#include <QFile>

RosterKeeper::RosterKeeper() : writer_(std::make_unique<RosterWriter>()) {}

RosterKeeper::~RosterKeeper() = default;

RosterKeeper::Opened RosterKeeper::open(const QString& roster_file, HeadersPtr headers,
                                        RecordList& rows, const RowsByBib& row_by_bib,
                                        int bib_position)
{
    // Any rewrite of the previous roster must finish before the keeper's state and the writer's
    // copy are replaced.
    writer_->wait_idle();
    journal_.close();
    roster_file_ = roster_file;
    headers_ = std::move(headers);
    rows_ = &rows;
    row_by_bib_ = &row_by_bib;
    bib_position_ = bib_position;
    // Maps each record's address to its row, so record_changed can find the row in constant time;
    // the addresses stay valid while the roster is open.
    row_index_.clear();
    row_index_.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        row_index_.insert(rows[i].get(), int(i));

    Opened opened;
    loaded_history_.clear();
    // The history is read before the journal, so loaded_history_ holds the history's entries first
    // and the journal's after them.
    const QString history = history_path_for(roster_file);
    try {
        const QByteArray bytes = read_file_bytes(history, QStringLiteral("the change history"));
        JournalContents older = read_journal(bytes);
        for (const QString& w : older.warnings)
            opened.warnings.append(QStringLiteral("Change history %1: %2").arg(history, w));
        // A line cut off by a crash goes, as the journal's does, so it is reported once.
        if (older.valid_bytes < bytes.size())
            QFile::resize(history, older.valid_bytes);
        loaded_history_ = std::move(older.entries);
    } catch (const Failure& f) {
        opened.warnings.append(f.text());
    }
    JournalContents contents;
    try {
        // If this throws, the journal stays closed and contents stays empty, so nothing is
        // replayed and changes go straight to the CSV.
        contents = open_journal(roster_file);
    } catch (const Failure& f) {
        opened.warnings.append(f.text());
    }
    for (const QString& w : contents.warnings)
        opened.warnings.append(QStringLiteral("Change journal %1: %2").arg(journal_.path(), w));
    loaded_history_.insert(loaded_history_.end(), contents.entries.begin(), contents.entries.end());
    const std::vector<int> changed =
        replay_journal(contents.entries, rows, row_by_bib, bib_position);
    for (const auto& r : rows)
        opened.restored_stamps += r->_ts > 0 ? 1 : 0;
    opened.repaired_rows = int(changed.size());
    // The CSV is rewritten only when the replay changed rows. A failure here throws out of open,
    // after loaded_history_ is already filled.
    if (!changed.empty())
        save_csv(roster_file, *headers_, rows);
    // The writer's copy is taken after the replay, so it starts from the repaired values.
    writer_->reset(roster_file, headers_, rows);
    if (journal_.is_open() && journal_.wants_compaction(int(rows.size())))
        compact_if_large(rows, row_by_bib);
    return opened;
}

JournalContents RosterKeeper::open_journal(const QString& roster_file)
{
    return journal_.open(journal_path_for(roster_file), history_path_for(roster_file));
}

void RosterKeeper::carry_history(const QString& from_roster, const QString& to_roster) const
{
    // There is nothing to carry without an earlier file. Carrying a roster's files onto the same
    // path would append its own lines to itself.
    if (from_roster.isEmpty() || from_roster == to_roster)
        return;
    QList<QByteArray> lines = whole_lines(
        read_file_bytes(history_path_for(from_roster), QStringLiteral("the change history")));
    lines += whole_lines(
        read_file_bytes(journal_path_for(from_roster), QStringLiteral("the change journal")));
    append_lines_durably(history_path_for(to_roster), lines);
}

int RosterKeeper::row_of(const Record& record) const
{
    return row_index_.value(&record, -1);
}

void RosterKeeper::record_changed(const Record& record, const QString& bib, ChangeOrigin origin)
{
    int row = row_of(record);
    // A record that is not in the index means rows_ now holds other records. The index is rebuilt,
    // and the writer is given a whole fresh copy because its old one follows the old list.
    if (row < 0 && rows_) {
        // The records were replaced without a new open: index the ones there now.
        row_index_.clear();
        for (size_t i = 0; i < rows_->size(); ++i)
            row_index_.insert((*rows_)[i].get(), int(i));
        row = row_of(record);
        if (row >= 0)
            writer_->update_all(*rows_);
    }
    // Without a journal, the CSV is written before returning. The writer still gets the row so its
    // copy matches what was just saved.
    if (!journal_.is_open()) {
        if (rows_ && headers_)
            save_csv(roster_file_, *headers_, *rows_);
        if (row >= 0)
            writer_->update(row, record);
        return;
    }
    // The journal entry comes first. If appending or syncing throws, the writer is never told, and
    // the change counts as not made.
    journal_.append(journal_entry_for(row, bib, record, origin));
    if (origin == ChangeOrigin::local)
        journal_.sync();
    if (row >= 0)
        writer_->update(row, record);
    if (rows_ && row_by_bib_ && journal_.wants_compaction(int(rows_->size())))
        compact_if_large(*rows_, *row_by_bib_);
}

void RosterKeeper::sync()
{
    journal_.sync();
}

std::vector<JournalEntry> RosterKeeper::current_state(const RecordList& rows,
                                                      const RowsByBib& row_by_bib) const
{
    std::vector<JournalEntry> entries;
    for (size_t i = 0; i < rows.size(); ++i) {
        const Record& r = *rows[i];
        // Records that were never stamped are left out, so the compacted journal holds only the
        // stamped ones.
        if (r._ts <= 0)
            continue;
        QString bib = bib_position_ >= 0 ? r.at(bib_position_).trimmed() : QString();
        // When there is no bib column value, the map is scanned for this record; this scan is
        // linear for each such record.
        if (bib.isEmpty()) {
            // Only a record the bib map reaches can be found again by bib.
            for (const auto& [b, rec] : row_by_bib) {
                if (rec == &r) {
                    bib = b;
                    break;
                }
            }
        }
        entries.push_back(journal_entry_for(int(i), bib, r, ChangeOrigin::local));
    }
    return entries;
}

void RosterKeeper::compact_if_large(const RecordList& rows, const RowsByBib& row_by_bib)
{
    try {
        // A failed compaction is swallowed here, unlike in save_all and retarget, where it throws
        // to the caller.
        journal_.compact(current_state(rows, row_by_bib));
    } catch (const Failure&) {
        // The journal stays as it was, only longer; the next change tries again.
    }
}

void RosterKeeper::save_all(const QString& roster_file, const RecordList& rows,
                            const RowsByBib& row_by_bib)
{
    writer_->wait_idle();
    // Without headers no roster was opened, so there is nothing to write.
    if (!headers_)
        return;
    save_csv(roster_file, *headers_, rows);
    if (roster_file != roster_file_) {
        journal_.close();
        try {
            carry_history(roster_file_, roster_file);
        } catch (const Failure&) {
            // The history stays beside the old file; the roster's values are all saved.
        }
        // The path moves on even when the history could not be carried.
        roster_file_ = roster_file;
        try {
            open_journal(roster_file);
        } catch (const Failure&) {
            // Saves go straight to the CSV until a journal can be opened.
        }
    }
    writer_->reset(roster_file, headers_, rows);
    if (journal_.is_open())
        journal_.compact(current_state(rows, row_by_bib));
}

QString RosterKeeper::retarget(const QString& roster_file, const RecordList& rows,
                               const RowsByBib& row_by_bib)
{
    writer_->wait_idle();
    // Merged changes that are appended but not yet synced are made durable before the journal is
    // closed.
    journal_.sync();
    journal_.close();
    const QString old_roster = roster_file_;
    roster_file_ = roster_file;
    writer_->reset(roster_file, headers_, rows);
    QString warning;
    try {
        carry_history(old_roster, roster_file);
    } catch (const Failure& f) {
        warning = f.text();
    }
    // Not caught: a journal that cannot start at the new path throws Failure to the caller, and
    // the keeper then already points at that path.
    open_journal(roster_file);
    journal_.compact(current_state(rows, row_by_bib));
    return warning;
}

QString RosterKeeper::wait_idle()
{
    return writer_->wait_idle();
}

void RosterKeeper::set_write_outcome_handler(RosterWriter::Outcome handler)
{
    writer_->set_outcome_handler(std::move(handler));
}
