// The open roster's durability: journal replay on open, journal-then-CSV on every change.
#include "roster_keeper.h"

#include "csv.h"
#include "failure.h"

RosterKeeper::RosterKeeper() : writer_(std::make_unique<RosterWriter>()) {}

RosterKeeper::~RosterKeeper() = default;

RosterKeeper::Opened RosterKeeper::open(const QString& roster_file, HeadersPtr headers,
                                        RecordList& rows, const RowsByBib& row_by_bib,
                                        int bib_position)
{
    writer_->wait_idle();
    journal_.close();
    roster_file_ = roster_file;
    headers_ = std::move(headers);
    rows_ = &rows;
    row_by_bib_ = &row_by_bib;
    bib_position_ = bib_position;
    row_index_.clear();
    row_index_.reserve(qsizetype(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        row_index_.insert(rows[i].get(), int(i));

    Opened opened;
    JournalContents contents;
    try {
        contents = journal_.open(journal_path_for(roster_file));
    } catch (const Failure& f) {
        opened.warnings.append(f.text());
    }
    for (const QString& w : contents.warnings)
        opened.warnings.append(QStringLiteral("Change journal %1: %2").arg(journal_.path(), w));
    const std::vector<int> changed =
        replay_journal(contents.entries, rows, row_by_bib, bib_position);
    for (const auto& r : rows)
        opened.restored_stamps += r->_ts > 0 ? 1 : 0;
    opened.repaired_rows = int(changed.size());
    if (!changed.empty())
        save_csv(roster_file, *headers_, rows);
    writer_->reset(roster_file, headers_, rows);
    if (journal_.is_open() && journal_.wants_compaction(int(rows.size())))
        compact_if_large(rows, row_by_bib);
    return opened;
}

int RosterKeeper::row_of(const Record& record) const
{
    return row_index_.value(&record, -1);
}

void RosterKeeper::record_changed(const Record& record, const QString& bib, ChangeOrigin origin)
{
    int row = row_of(record);
    if (row < 0 && rows_) {
        // The records were replaced without a new open: index the ones there now.
        row_index_.clear();
        for (size_t i = 0; i < rows_->size(); ++i)
            row_index_.insert((*rows_)[i].get(), int(i));
        row = row_of(record);
        if (row >= 0)
            writer_->update_all(*rows_);
    }
    if (!journal_.is_open()) {
        if (rows_ && headers_)
            save_csv(roster_file_, *headers_, *rows_);
        if (row >= 0)
            writer_->update(row, record);
        return;
    }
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
        if (r._ts <= 0)
            continue;
        QString bib = bib_position_ >= 0 ? r.at(bib_position_).trimmed() : QString();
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
        journal_.compact(current_state(rows, row_by_bib));
    } catch (const Failure&) {
        // The journal stays as it was, only longer; the next change tries again.
    }
}

void RosterKeeper::save_all(const QString& roster_file, const RecordList& rows,
                            const RowsByBib& row_by_bib)
{
    writer_->wait_idle();
    if (!headers_)
        return;
    save_csv(roster_file, *headers_, rows);
    if (roster_file != roster_file_) {
        roster_file_ = roster_file;
        journal_.close();
        try {
            journal_.open(journal_path_for(roster_file));
        } catch (const Failure&) {
            // Saves go straight to the CSV until a journal can be opened.
        }
    }
    writer_->reset(roster_file, headers_, rows);
    if (journal_.is_open())
        journal_.compact(current_state(rows, row_by_bib));
}

void RosterKeeper::retarget(const QString& roster_file, const RecordList& rows,
                            const RowsByBib& row_by_bib)
{
    writer_->wait_idle();
    journal_.sync();
    journal_.close();
    roster_file_ = roster_file;
    writer_->reset(roster_file, headers_, rows);
    journal_.open(journal_path_for(roster_file));
    journal_.compact(current_state(rows, row_by_bib));
}

QString RosterKeeper::wait_idle()
{
    return writer_->wait_idle();
}

void RosterKeeper::set_write_outcome_handler(RosterWriter::Outcome handler)
{
    writer_->set_outcome_handler(std::move(handler));
}
