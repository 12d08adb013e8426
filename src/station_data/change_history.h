// The change history of each runner, built from the change journal's entries: who changed
// what, when, and whether it was typed here or received from another station.
#pragma once

#include "change_journal.h"

#include <QDate>
#include <QHash>
#include <QString>

#include <functional>
#include <vector>

enum class HistoryField { tent, in, out, comment };

// One synced column's change; an empty text is an empty value.
struct FieldChange {
    HistoryField field = HistoryField::tent;
    QString before;
    QString after;

    bool operator==(const FieldChange&) const = default;
};

// One change of a runner's record.
struct HistoryItem {
    qint64 ts = 0;   // the stamp's time, seconds since the epoch
    QString station; // the station that stamped it
    ChangeOrigin origin = ChangeOrigin::local;
    bool first = false;               // the oldest change known: its changes are the values it set
    std::vector<FieldChange> changes; // in column order; none when only the stamp moved

    bool operator==(const HistoryItem&) const = default;
};

// The changes of every bib, from journal entries in the order they were written. Each bib keeps
// its last MAX_PER_BIB changes: a flood of changes to one runner cannot grow memory without
// bound, and what is dropped stays in the files. Rows sharing a bib share one history.
class ChangeHistory {
public:
    static constexpr int MAX_PER_BIB = 200;

    // Replaces everything by these entries (the history file's, then the journal's). An entry
    // equal in every field to one before it was written to both files by a compaction cut
    // short, and counts once.
    void rebuild(const std::vector<JournalEntry>& entries);
    // One change just applied. An entry with the bib's last stamp and values that only differ
    // in how a time is written (a compaction's restatement, a time format change) is no new
    // change; it replaces the stored texts. False when no item was added.
    bool add(const JournalEntry& entry);
    void clear() { runners_.clear(); }

    // The bib's changes, oldest first; none for an empty or unknown bib.
    std::vector<HistoryItem> items(const QString& bib) const;
    int bib_count() const { return int(runners_.size()); }

private:
    struct State {
        QString tent;
        QString in;
        QString out;
        QString comment;
        qint64 ts = 0;
        QString station;
        ChangeOrigin origin = ChangeOrigin::local;
    };
    struct Runner {
        std::vector<State> states; // at most MAX_PER_BIB + 1: a move of a few hundred at worst
        bool trimmed = false;      // states.front() is only the base the next one is compared with
    };

    QHash<QString, Runner> runners_;
};

// A change as the operator reads it: "Tent: Brewery -> Parkway", "In 14:03", "Out cleared",
// "Comment: knee". Times go through show_time (the station's time format); texts are cut to
// HISTORY_VALUE_CHARS code points and line breaks shown as spaces.
QString describe_change(const FieldChange& change,
                        const std::function<QString(const QString&)>& show_time);
inline constexpr int HISTORY_VALUE_CHARS = 60;

// A stamp's time in the station's time format ("14:03", "2:03 PM"), with the date in front
// ("2024-04-30 14:03") when it is not today; the number itself when it names no date.
QString stamp_text(qint64 ts, const QString& time_format, const QDate& today);
