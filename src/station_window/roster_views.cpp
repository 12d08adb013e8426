// Scopes, views, the filter, the counter text and row cells of the roster list.
#include "roster_views.h"

#include "event_line.h"

#include <QHash>

#include <algorithm>
#include <limits>

namespace {

const QString TENT = QStringLiteral("Tent");
const QString IN_TIME = QStringLiteral("InTime");
const QString OUT_TIME = QStringLiteral("OutTime");
const QString COMMENT = QStringLiteral("Comment");

// Inline stand-ins for QStringView::trimmed (same white space), which is out of line and
// shows in the profile of 50,000-row lists.
bool blank(QStringView text)
{
    // An empty text counts as blank as well, since all_of over no characters is true.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace(); });
}

QStringView trim(QStringView text)
{
    // Returns a view into the same characters without copying; a text of only white space comes
    // back empty.
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && text[from].isSpace())
        ++from;
    while (to > from && text[to - 1].isSpace())
        --to;
    return text.sliced(from, to - from);
}

bool tent_matches(QStringView record_tent, QStringView tent)
{
    // Both sides are trimmed, but letter case is kept, so "Red " matches "Red" and does not match
    // "red".
    return trim(record_tent) == trim(tent);
}

bool view_matches(QStringView in, QStringView out, View view)
{
    // INDB lists every record, PROCESSED lists either time set, CHECKEDIN lists an in time with no
    // out time, and CHECKEDOUT lists any out time, whatever the in time is. For example, in
    // "10:02" and out "  " is CHECKEDIN and not CHECKEDOUT.
    switch (view) {
    case View::INDB:
        return true;
    case View::PROCESSED:
        return !blank(in) || !blank(out);
    case View::CHECKEDIN:
        return !blank(in) && blank(out);
    case View::CHECKEDOUT:
        return !blank(out);
    }
    // Reached only for a value outside the four enumerators.
    return false;
}

bool listed(const Record& r, RosterColumns& cols, const Scope& scope, View view)
{
    // The tent test runs only for a tent scope; the whole-roster scope lets every tent through.
    if (scope.tent && !tent_matches(cols.tent(r), *scope.tent))
        return false;
    // INDB skips reading the time cells.
    return view == View::INDB || view_matches(cols.in_time(r), cols.out_time(r), view);
}

// Keys computed once per record, then a stable sort of indices: equal keys keep the
// given order.
template <typename Key, typename Less>
std::vector<Record*> stable_sorted(const std::vector<Record*>& records,
                                   const std::vector<Key>& keys, Less less)
{
    // The indices are sorted in place of the records, so that keys[a] stays paired with
    // records[a].
    std::vector<quint32> at(records.size());
    for (size_t i = 0; i < at.size(); ++i)
        at[i] = quint32(i);
    // Ties keep their input order. For example, keys {5, 3, 5} give the indices 1, 0, 2.
    std::stable_sort(at.begin(), at.end(),
                     [&](quint32 a, quint32 b) { return less(keys[a], keys[b]); });
    std::vector<Record*> out;
    out.reserve(at.size());
    for (const quint32 i : at)
        out.push_back(records[i]);
    return out;
}

bool is_ascii(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char16_t ascii_lower(char16_t c)
{
    // Maps only 'A' to 'Z' (0x41 to 0x5A, plus 32 gives 'a' to 'z'); other characters are returned
    // unchanged.
    return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
}

// Whether the lower-cased text starts with an already lower-cased prefix. ASCII text is
// compared in place; anything else is lower-cased whole, since lower-casing may change
// a text's length.
bool lowered_starts_with(QStringView text, const QString& lowered_prefix)
{
    const qsizetype n = lowered_prefix.size();
    // An empty prefix matches every text.
    if (n == 0)
        return true;
    // Only the first n characters are ever compared, so only they need to be ASCII for the
    // in-place path to be exact.
    const QStringView head = text.first(std::min(n, text.size()));
    if (!is_ascii(head))
        return text.toString().toLower().startsWith(lowered_prefix);
    // ASCII lower-casing keeps the length, so a shorter text cannot match.
    if (text.size() < n)
        return false;
    for (qsizetype i = 0; i < n; ++i) {
        // For example, "McKay" against "mck": 'M' becomes 'm', 'c' stays 'c', and 'K' becomes 'k',
        // so the result is true.
        if (ascii_lower(head[i].unicode()) != lowered_prefix[i].unicode())
            return false;
    }
    return true;
}

// The distinct values of one column: the texts as stored, and each record's slot among them.
struct Distinct {
    std::vector<QString> texts;
    std::vector<quint32> slots;
};

Distinct distinct_of(const std::vector<const QString*>& values)
{
    Distinct d;
    // Maps each exact, case-sensitive text to its index in texts; a value's first occurrence
    // decides its slot. For example, "Smith", "Lee", "Smith" give texts {Smith, Lee} and slots {0,
    // 1, 0}.
    QHash<QString, quint32> slot_of;
    d.slots.reserve(values.size());
    for (const QString* v : values) {
        auto it = slot_of.constFind(*v);
        if (it == slot_of.constEnd()) {
            it = slot_of.insert(*v, quint32(d.texts.size()));
            d.texts.push_back(*v);
        }
        d.slots.push_back(*it);
    }
    return d;
}

// Each text's rank in lower-cased code point order; texts equal once lower-cased share a
// rank. Rosters repeat names a lot, so each distinct name is lower-cased and compared once
// and the records are then sorted by small integers.
std::vector<quint32> lowered_ranks(const std::vector<QString>& texts)
{
    std::vector<QString> lowered;
    lowered.reserve(texts.size());
    for (const QString& t : texts)
        lowered.push_back(t.toLower());
    std::vector<quint32> sorted(texts.size());
    for (size_t i = 0; i < sorted.size(); ++i)
        sorted[i] = quint32(i);
    // The distinct texts are sorted by index on their lower-cased forms, so each form is computed
    // only once.
    std::sort(sorted.begin(), sorted.end(),
              [&](quint32 a, quint32 b) { return code_point_compare(lowered[a], lowered[b]) < 0; });
    std::vector<quint32> rank_of(texts.size());
    quint32 rank = 0;
    // The rank grows only where neighbouring lower-cased texts differ, so ranks are dense from 0.
    // For example, {"smith", "Lee", "SMITH"} sort as lee, smith, smith, which gives Lee 0, smith 1
    // and SMITH 1.
    for (size_t k = 0; k < sorted.size(); ++k) {
        if (k > 0 && code_point_compare(lowered[sorted[k - 1]], lowered[sorted[k]]) != 0)
            ++rank;
        rank_of[sorted[k]] = rank;
    }
    return rank_of;
}

// Which of the texts, trimmed and lower-cased, start with the lower-cased prefix.
std::vector<char> prefix_matches(const std::vector<QString>& texts, const QString& lowered_prefix)
{
    std::vector<char> out;
    out.reserve(texts.size());
    for (const QString& t : texts)
        out.push_back(lowered_starts_with(trim(t), lowered_prefix));
    return out;
}

// last and first are ranks from lowered_ranks, age comes from age_int, and at indexes file_order_.
struct NameKey {
    quint32 last = 0;
    quint32 first = 0;
    qint64 age = 0;
    quint32 at = 0; // position in file order
};

// at is not compared; ties keep file order because the keys are built in file order and then
// stably sorted.
bool name_less(const NameKey& a, const NameKey& b)
{
    if (a.last != b.last)
        return a.last < b.last;
    if (a.first != b.first)
        return a.first < b.first;
    return a.age < b.age;
}

// The cell text of a column the roster lacks.
const QString& empty_text()
{
    // A static object, so a reference to it can be returned from cell() for every missing column.
    static const QString empty;
    return empty;
}

// An empty role set for loops that read only the program's own columns.
const Roles& no_roles()
{
    // With no roles, the bib, last, first and age positions resolve to -1 and read as empty. Only
    // Tent, InTime, OutTime and Comment are found, which is all that listed() reads.
    static const Roles roles;
    return roles;
}

} // namespace

void RosterColumns::resolve(const Headers& headers)
{
    // The headers are compared by address in pos(), so positions are resolved again only when a
    // record brings a different Headers object.
    headers_ = &headers;
    const auto role_pos = [&](Role role) {
        // A role the roles do not define gives -1, so its cells read as the empty text.
        return roles_.has(role) ? headers.index_of(roles_.column(role)) : -1;
    };
    pos_.bib = role_pos(Role::bib);
    pos_.last = role_pos(Role::last);
    pos_.first = role_pos(Role::first);
    pos_.age = role_pos(Role::age);
    pos_.tent = headers.index_of(TENT);
    pos_.in = headers.index_of(IN_TIME);
    pos_.out = headers.index_of(OUT_TIME);
    pos_.comment = headers.index_of(COMMENT);
}

const QString& RosterColumns::cell(const Record& r, int position)
{
    // A negative position returns the shared empty string instead of indexing the record.
    return position < 0 ? empty_text() : r.at(position);
}

bool record_is_processed(const Record& record)
{
    // Looks the two columns up by name on each call, without a RosterColumns.
    return !blank(record.value(IN_TIME)) || !blank(record.value(OUT_TIME));
}

bool in_view(const Record& record, const Scope& scope, View view)
{
    // The positions are resolved on the first cell read and used for this one record only.
    RosterColumns cols(no_roles());
    return listed(record, cols, scope, view);
}

RosterOrder::RosterOrder(const RecordList& rows, const Roles& roles) : roles_(roles)
{
    // Holds non-owning pointers to the records owned by rows, so rows must keep them alive while
    // this order is used.
    file_order_.reserve(rows.size());
    for (const auto& r : rows)
        file_order_.push_back(r.get());
    RosterColumns cols(roles_);
    std::vector<qint64> keys;
    keys.reserve(rows.size());
    for (const Record* r : file_order_)
        keys.push_back(bib_int(cols.bib(*r)));
    by_bib_ = stable_sorted(file_order_, keys, std::less<qint64>());
    // bib_start_ has one more entry than by_bib_, so the last bib has an end. For example, the
    // trimmed bibs "7" and "12" pack as "712" with starts {0, 1, 3}.
    bib_start_.reserve(by_bib_.size() + 1);
    bib_start_.push_back(0);
    for (const Record* r : by_bib_) {
        const QStringView bib = trim(cols.bib(*r));
        bib_chars_.insert(bib_chars_.end(), bib.utf16(), bib.utf16() + bib.size());
        bib_start_.push_back(quint32(bib_chars_.size()));
    }
}

std::vector<Record*> RosterOrder::bib_prefixed(QStringView prefix) const
{
    std::vector<Record*> out;
    // An empty prefix matches every record.
    const auto n = size_t(prefix.size());
    for (size_t i = 0; i < by_bib_.size(); ++i) {
        const quint32 from = bib_start_[i];
        // The length check comes first, so std::equal never reads past this bib's slice. The
        // comparison is exact, character by character.
        if (bib_start_[i + 1] - from >= n &&
            std::equal(prefix.utf16(), prefix.utf16() + n, bib_chars_.data() + from))
            out.push_back(by_bib_[i]);
    }
    return out;
}

const RosterOrder::NameIndex& RosterOrder::names() const
{
    // The first call builds the index and caches it in the mutable names_; later calls return the
    // same object.
    if (names_)
        return *names_;
    RosterColumns cols(roles_);
    std::vector<const QString*> lasts;
    std::vector<const QString*> firsts;
    lasts.reserve(file_order_.size());
    firsts.reserve(file_order_.size());
    for (const Record* r : file_order_) {
        // These are pointers to the cells, or to the shared empty text, and stay valid as long as
        // the records do.
        lasts.push_back(&cols.last(*r));
        firsts.push_back(&cols.first(*r));
    }
    Distinct last = distinct_of(lasts);
    Distinct first = distinct_of(firsts);
    const std::vector<quint32> last_rank = lowered_ranks(last.texts);
    const std::vector<quint32> first_rank = lowered_ranks(first.texts);
    std::vector<NameKey> keys;
    keys.reserve(file_order_.size());
    // Each key carries the record's file position, so the sorted keys can be mapped back to
    // records and slots.
    for (size_t i = 0; i < file_order_.size(); ++i)
        keys.push_back({last_rank[last.slots[i]], first_rank[first.slots[i]],
                        age_int(cols.age(*file_order_[i])), quint32(i)});
    // Records with the same lower-cased last name, first name and age keep file order.
    std::stable_sort(keys.begin(), keys.end(), name_less);

    NameIndex index;
    index.records.reserve(keys.size());
    index.last_slot.reserve(keys.size());
    index.first_slot.reserve(keys.size());
    // The slots follow the records into name order, so a filter can test each distinct name once
    // and then look it up per record.
    for (const NameKey& k : keys) {
        index.records.push_back(file_order_[k.at]);
        index.last_slot.push_back(last.slots[k.at]);
        index.first_slot.push_back(first.slots[k.at]);
    }
    index.last_names = std::move(last.texts);
    index.first_names = std::move(first.texts);
    names_ = std::move(index);
    return *names_;
}

std::vector<Record*> records_for_view(const RosterOrder& order, const Scope& scope, View view)
{
    // The fast path returns the whole bib order without testing any record.
    if (scope.is_all() && view == View::INDB)
        return order.by_bib();
    RosterColumns cols(order.roles());
    std::vector<Record*> out;
    for (Record* r : order.by_bib()) {
        if (listed(*r, cols, scope, view))
            out.push_back(r);
    }
    return out;
}

std::vector<Record*> records_for_view(const RecordList& rows, const Roles& roles,
                                      const Scope& scope, View view)
{
    // Builds a complete RosterOrder, sort included, on every call.
    return records_for_view(RosterOrder(rows, roles), scope, view);
}

int count_for_view(const RecordList& rows, const Scope& scope, View view)
{
    // Counting reads only Tent, InTime and OutTime and ignores order, so no roles and no
    // RosterOrder are needed.
    RosterColumns cols(no_roles());
    return int(std::count_if(rows.begin(), rows.end(),
                             [&](const auto& r) { return listed(*r, cols, scope, view); }));
}

int count_processed(const RecordList& rows)
{
    return count_for_view(rows, Scope::all(), View::PROCESSED);
}

qint64 age_int(const QString& age_text)
{
    // 999 sorts a missing or unreadable age after ordinary ages.
    constexpr qint64 NO_AGE = 999;
    const QStringView t = trim(age_text);
    // One leading sign is allowed; an empty text, or a lone "-" or "+", gives NO_AGE.
    qsizetype pos = (t.startsWith(u'-') || t.startsWith(u'+')) ? 1 : 0;
    if (pos >= t.size())
        return NO_AGE;
    const bool negative = t.startsWith(u'-');
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    qint64 n = 0;
    for (; pos < t.size(); ++pos) {
        const char16_t c = t[pos].unicode();
        if (c < u'0' || c > u'9')
            return NO_AGE;
        const int digit = c - u'0';
        // n > (limit - digit) / 10 holds exactly when n * 10 + digit would exceed the maximum, so
        // a very long run of digits clamps to the maximum.
        n = n > (limit - digit) / 10 ? limit : n * 10 + digit; // saturates, keeping the order
    }
    // For example, "-5" gives -5, "+7" gives 7, and "7y" gives 999.
    return negative ? -n : n;
}

std::vector<Record*> filter_records(const RosterOrder& order, const QString& filter_text)
{
    const QString text = filter_text.trimmed();
    if (text.isEmpty())
        return records_for_view(order, Scope::all(), View::INDB);
    // A leading digit sends the whole trimmed text, commas included, to the bib prefix test; "
    // 12" tests "12".
    if (text.front().isDigit())
        return order.bib_prefixed(text);
    std::vector<Record*> hits;
    // Without a comma, the whole text is a last-name prefix and first names are not tested.
    QString last_prefix = text.toLower();
    QString first_prefix;
    const qsizetype comma = text.indexOf(u',');
    if (comma >= 0) {
        // Only the first comma splits the text. For example, "smi, jo" gives last "smi" and first
        // "jo"; ", jo" gives an empty last prefix, which matches every last name.
        last_prefix = text.first(comma).trimmed().toLower();
        first_prefix = text.sliced(comma + 1).trimmed().toLower();
    }
    const RosterOrder::NameIndex& names = order.names();
    const std::vector<char> last_ok = prefix_matches(names.last_names, last_prefix);
    const std::vector<char> first_ok =
        comma >= 0 ? prefix_matches(names.first_names, first_prefix) : std::vector<char>();
    for (size_t i = 0; i < names.records.size(); ++i) {
        // The hits come out in name order, because the walk follows names.records.
        if (last_ok[names.last_slot[i]] && (comma < 0 || first_ok[names.first_slot[i]]))
            hits.push_back(names.records[i]);
    }
    return hits;
}

std::vector<Record*> filter_records(const RecordList& rows, const Roles& roles,
                                    const QString& filter_text)
{
    return filter_records(RosterOrder(rows, roles), filter_text);
}

QString filter_after_key(const QString& filter_text, QChar key)
{
    // Only the first character decides the kind. For example, "12" plus 'S' gives "S", and "Sm"
    // plus 'i' gives "Smi"; an empty text plus a key gives that key alone.
    if (!filter_text.isEmpty() && is_digit_key(filter_text.front()) != is_digit_key(key))
        return QString(key);
    return filter_text + key;
}

QString filter_after_backspace(const QString& filter_text)
{
    if (filter_text.isEmpty())
        return filter_text;
    // Drops one UTF-16 unit, or two when they form a surrogate pair, so no lone high surrogate is
    // left behind.
    qsizetype cut = filter_text.size() - 1;
    if (cut > 0 && filter_text.at(cut).isLowSurrogate() &&
        filter_text.at(cut - 1).isHighSurrogate())
        --cut;
    return filter_text.first(cut);
}

Scope next_scope(const Scope& current, const QStringList& tent_names)
{
    // If a name appears twice, std::find stops at its first entry.
    std::vector<Scope> cycle{Scope::all()};
    for (const QString& name : tent_names)
        cycle.push_back(Scope::of_tent(name));
    const auto it = std::find(cycle.begin(), cycle.end(), current);
    // A scope gone from the cycle (its tent renamed) continues after "ALL".
    const size_t at = it == cycle.end() ? 0 : size_t(it - cycle.begin());
    // For example, with tents {A, B} the cycle runs ALL, A, B, ALL. With no tents, 1 % 1 is 0, so
    // the scope stays ALL.
    return cycle[(at + 1) % cycle.size()];
}

View first_view(const Scope& scope)
{
    return scope.is_all() ? View::INDB : View::PROCESSED;
}

View next_view(const Scope& scope, View current)
{
    static const std::vector<View> all_cycle{View::INDB, View::PROCESSED};
    static const std::vector<View> tent_cycle{View::PROCESSED, View::CHECKEDIN, View::CHECKEDOUT};
    const std::vector<View>& cycle = scope.is_all() ? all_cycle : tent_cycle;
    const auto it = std::find(cycle.begin(), cycle.end(), current);
    // For example, a tent scope in INDB moves to CHECKEDIN, and ALL in CHECKEDOUT moves to
    // PROCESSED.
    if (it == cycle.end())
        return cycle[1];
    return cycle[(size_t(it - cycle.begin()) + 1) % cycle.size()];
}

QString processed_text(int total, const Scope& scope, View view, int view_count)
{
    // For ALL, view and view_count are not shown.
    if (scope.is_all())
        return QStringLiteral("Processed: %1").arg(total);
    QString what;
    switch (view) {
    case View::CHECKEDIN:
        what = QStringLiteral("Checked IN");
        break;
    case View::CHECKEDOUT:
        what = QStringLiteral("Checked OUT");
        break;
    case View::PROCESSED:
    case View::INDB: // a tent is never listed in this view; name the tent as for PROCESSED
        // A tent is present here, since the scope is not ALL.
        what = scope.tent->toUpper();
        break;
    }
    // For example, "Processed: 42 - Checked IN: 7".
    return QStringLiteral("Processed: %1 - %2: %3").arg(total).arg(what).arg(view_count);
}

QString row_cell(const Record& record, RosterColumns& columns, ListColumn column,
                 const DisplayTime& display)
{
    switch (column) {
    case ListColumn::flag:
        return blank(columns.comment(record)) ? QString() : QStringLiteral("\u25CF");
    case ListColumn::bib:
        return columns.bib(record);
    case ListColumn::name:
        // Two empty names still give ", ".
        return columns.last(record) + QStringLiteral(", ") + columns.first(record);
    case ListColumn::age:
        return columns.age(record);
    case ListColumn::tent:
        // Only the tent is trimmed for display; bib and age are shown as stored.
        return columns.tent(record).trimmed();
    case ListColumn::status:
        // A row with both times shows OUT, because row_kind tests the out time first.
        switch (row_kind(record, columns)) {
        case RowKind::out:
            return QStringLiteral("OUT ") + display(columns.out_time(record));
        case RowKind::in:
            return QStringLiteral("IN ") + display(columns.in_time(record));
        case RowKind::none:
            return QString();
        }
    }
    // Reached only for a column value outside the enumerators.
    return QString();
}

QStringList row_cells(const Record& record, const Roles& roles, const DisplayTime& display)
{
    RosterColumns cols(roles);
    QStringList out;
    // One RosterColumns serves all six cells, so the headers are resolved once per row. This
    // relies on ListColumn's values running from 0 to LIST_COLUMN_COUNT - 1 in order.
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c)
        out.append(row_cell(record, cols, ListColumn(c), display));
    return out;
}

RowKind row_kind(const Record& record, RosterColumns& columns)
{
    // Trimmed, as everywhere else: a blank time is no time, so such a row is neither in nor
    // out, matching the views it is listed in.
    if (!blank(columns.out_time(record)))
        return RowKind::out;
    // An in time counts only when the out time is blank.
    if (!blank(columns.in_time(record)))
        return RowKind::in;
    return RowKind::none;
}
