// Which runners the roster list shows: scopes, views, the name and bib filter, row cells, counter.
#pragma once

#include "record.h"
#include "roles.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <functional>
#include <optional>
#include <vector>

// The list's scope: the whole roster ("ALL") or the runners of one tent. A tent that
// happens to be named "ALL" is still a tent, so the scope cycle never gets stuck on it.
struct Scope {
    std::optional<QString> tent; // none: the whole roster

    static Scope all() { return {}; }
    static Scope of_tent(QString name) { return Scope{std::move(name)}; }
    bool is_all() const { return !tent.has_value(); }
    // What the scope button shows.
    QString caption() const { return tent.value_or(QStringLiteral("ALL")); }
    friend bool operator==(const Scope&, const Scope&) = default;
};

enum class View { INDB, PROCESSED, CHECKEDIN, CHECKEDOUT };

// The view button's captions, indexed by View.
inline const std::array<QString, 4> VIEW_LABELS = {
    QStringLiteral("IN DATABASE"), QStringLiteral("PROCESSED"), QStringLiteral("CHECKED IN"),
    QStringLiteral("CHECKED OUT")};

inline const QString& view_label(View v)
{
    return VIEW_LABELS[size_t(v)];
}

// Column positions of one header list, resolved once so that loops over many records
// read cells by position instead of looking column names up per record.
class RosterColumns {
public:
    explicit RosterColumns(const Roles& roles) : roles_(roles) {}

    const QString& bib(const Record& r) { return cell(r, pos(r).bib); }
    const QString& last(const Record& r) { return cell(r, pos(r).last); }
    const QString& first(const Record& r) { return cell(r, pos(r).first); }
    const QString& age(const Record& r) { return cell(r, pos(r).age); }
    const QString& tent(const Record& r) { return cell(r, pos(r).tent); }
    const QString& in_time(const Record& r) { return cell(r, pos(r).in); }
    const QString& out_time(const Record& r) { return cell(r, pos(r).out); }
    const QString& comment(const Record& r) { return cell(r, pos(r).comment); }
    // Forgets the resolved positions (the roles or the roster changed).
    void reset() { headers_ = nullptr; }

private:
    struct Positions {
        int bib = -1, last = -1, first = -1, age = -1, tent = -1, in = -1, out = -1, comment = -1;
    };
    const Positions& pos(const Record& r)
    {
        if (&r.headers() != headers_)
            resolve(r.headers());
        return pos_;
    }
    void resolve(const Headers& headers);
    static const QString& cell(const Record& r, int position);

    const Roles& roles_;
    const Headers* headers_ = nullptr;
    Positions pos_;
};

// Whether a record's InTime or OutTime, trimmed, is not empty.
bool record_is_processed(const Record& record);
// Whether a record is listed in a scope and view. A record belongs to a tent when its Tent,
// trimmed, is the tent's name (letter case counts); the name is compared trimmed too, so a
// tent configured with surrounding blanks still finds the runners checked in there.
bool in_view(const Record& record, const Scope& scope, View view);

// The roster's records in the two orders the list uses: by the bib ordering key, and by
// last name, first name and age (each stable, so equal keys keep file order). While a
// roster is open only the program's own columns (Tent, InTime, OutTime, Comment) change;
// the bib, names and age that decide these orders do not, so an order built once serves
// every later list, which is then one pass over it. The name order is built on first use.
class RosterOrder {
public:
    // The name order, and for each of its positions which distinct last and first name
    // (as stored) the record has, so a name filter tests each distinct name once.
    struct NameIndex {
        std::vector<Record*> records;
        std::vector<quint32> last_slot;
        std::vector<quint32> first_slot;
        std::vector<QString> last_names;
        std::vector<QString> first_names;
    };

    RosterOrder(const RecordList& rows, const Roles& roles);

    const std::vector<Record*>& by_bib() const { return by_bib_; }
    // The records in bib order whose trimmed bib starts with the prefix.
    std::vector<Record*> bib_prefixed(QStringView prefix) const;
    const NameIndex& names() const;
    const std::vector<Record*>& by_name() const { return names().records; }
    const Roles& roles() const { return roles_; }

private:
    Roles roles_;
    std::vector<Record*> file_order_;
    std::vector<Record*> by_bib_;
    // The trimmed bibs in bib order, packed: bib i is bib_chars_[bib_start_[i], bib_start_[i+1]).
    std::vector<char16_t> bib_chars_;
    std::vector<quint32> bib_start_;
    mutable std::optional<NameIndex> names_;
};

// The records of a scope and view, stably sorted by the bib ordering key.
std::vector<Record*> records_for_view(const RosterOrder& order, const Scope& scope, View view);
std::vector<Record*> records_for_view(const RecordList& rows, const Roles& roles,
                                      const Scope& scope, View view);
// How many records a scope and view lists.
int count_for_view(const RecordList& rows, const Scope& scope, View view);
// How many records of the whole roster are processed.
int count_processed(const RecordList& rows);

// The trimmed age text as a whole number; 999 when it is not one.
qint64 age_int(const QString& age_text);

// The records the filter text selects, in list order: a text starting with a digit is a
// bib prefix (sorted by bib); otherwise "last,first" name prefixes, or a last-name prefix,
// compared lower-cased (sorted by last name, first name, age). An empty text selects
// every record, sorted by bib.
std::vector<Record*> filter_records(const RosterOrder& order, const QString& filter_text);
std::vector<Record*> filter_records(const RecordList& rows, const Roles& roles,
                                    const QString& filter_text);

// Whether a character is a digit key's (the filter switches kind between digits and letters).
inline bool is_digit_key(QChar c)
{
    return c.isDigit();
}
// The filter text after a key press: a key of the other kind starts a new text.
QString filter_after_key(const QString& filter_text, QChar key);
// The filter text after backspace: the last character removed (a surrogate pair whole).
QString filter_after_backspace(const QString& filter_text);

// The scope after the current one: "ALL", then each tent in order, wrapping; a scope that
// is no longer in the cycle moves to the entry after "ALL". tent_names holds the
// non-blank names only.
Scope next_scope(const Scope& current, const QStringList& tent_names);
// The view a scope starts in: IN DATABASE for ALL, PROCESSED for a tent.
View first_view(const Scope& scope);
// The view after the current one in the scope's cycle (a view not in it moves to the
// cycle's second entry).
View next_view(const Scope& scope, View current);

// The Processed counter's text.
QString processed_text(int total, const Scope& scope, View view, int view_count);

// The list's columns, left to right.
enum class ListColumn { flag, bib, name, age, tent, status };
inline constexpr int LIST_COLUMN_COUNT = 6;
// The column headings.
inline const std::array<QString, LIST_COLUMN_COUNT> LIST_HEADINGS = {QString(),
                                                                     QStringLiteral("Bib"),
                                                                     QStringLiteral("Last, First"),
                                                                     QStringLiteral("Age"),
                                                                     QStringLiteral("Tent"),
                                                                     QStringLiteral("Status")};

// How a row is coloured: checked out, checked in, or neither.
enum class RowKind { none, in, out };

// Turns a stored time into the form shown in the window.
using DisplayTime = std::function<QString(const QString&)>;

// One cell of a record's row.
QString row_cell(const Record& record, RosterColumns& columns, ListColumn column,
                 const DisplayTime& display);
// All six cells of a record's row.
QStringList row_cells(const Record& record, const Roles& roles, const DisplayTime& display);
RowKind row_kind(const Record& record, RosterColumns& columns);
