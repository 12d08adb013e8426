// Runner histories: journal entries folded per bib into changes, and their texts.
#include "change_history.h"

#include "code_points.h"
#include "time_text.h"

#include <QDateTime>

#include <unordered_set>

using namespace Qt::StringLiterals;

namespace {

// Two time texts name the same clock time: equal, or the same hour and minute written in
// another form (a time format change rewrites every stored time).
bool same_time(const QString& a, const QString& b)
{
    if (a == b)
        return true;
    const auto ta = parse_time(a);
    const auto tb = parse_time(b);
    return ta && tb && ta->h == tb->h && ta->m == tb->m;
}

// Entries compared in place, without copies.
struct EntryHash {
    size_t operator()(const JournalEntry* e) const
    {
        return qHashMulti(0, e->row, e->bib, e->tent, e->intime, e->outtime, e->comment, e->ts,
                          e->ts_station, int(e->origin));
    }
};
struct EntryEqual {
    bool operator()(const JournalEntry* a, const JournalEntry* b) const { return *a == *b; }
};

QString shown_value(const QString& text)
{
    QString flat = text;
    flat.replace(u"\r\n"_s, u" "_s).replace(u'\r', u' ').replace(u'\n', u' ');
    const QString cut = cut_code_points(flat, HISTORY_VALUE_CHARS);
    return cut.size() < flat.size() ? cut + u"..."_s : cut;
}

} // namespace

void ChangeHistory::rebuild(const std::vector<JournalEntry>& entries)
{
    runners_.clear();
    std::unordered_set<const JournalEntry*, EntryHash, EntryEqual> seen;
    seen.reserve(entries.size());
    for (const JournalEntry& e : entries) {
        if (seen.insert(&e).second)
            add(e);
    }
}

bool ChangeHistory::add(const JournalEntry& e)
{
    if (e.bib.isEmpty())
        return false;
    Runner& runner = runners_[e.bib];
    State next{e.tent, e.intime, e.outtime, e.comment, e.ts, e.ts_station, e.origin};
    // A stamp is one change: the same stamp and values again restate it (a compaction writes
    // every record's last change anew; rows sharing a bib interleave theirs).
    for (auto it = runner.states.rbegin(); it != runner.states.rend(); ++it) {
        if (it->ts != e.ts || it->station != e.ts_station)
            continue;
        if (it->tent == e.tent && same_time(it->in, e.intime) && same_time(it->out, e.outtime) &&
            it->comment == e.comment) {
            // Later comparisons see the texts as written now.
            it->in = e.intime;
            it->out = e.outtime;
            return false;
        }
        break;
    }
    if (!runner.states.empty()) {
        const State& last = runner.states.back();
        // Unchanged texts share the stored ones.
        if (last.tent == next.tent)
            next.tent = last.tent;
        if (last.comment == next.comment)
            next.comment = last.comment;
        if (last.station == next.station)
            next.station = last.station;
    }
    runner.states.push_back(std::move(next));
    const auto shown = qsizetype(runner.states.size()) - (runner.trimmed ? 1 : 0);
    if (shown > MAX_PER_BIB) {
        if (runner.trimmed)
            runner.states.erase(runner.states.begin());
        runner.trimmed = true; // the oldest state is kept only to compare the next one with
    }
    return true;
}

std::vector<HistoryItem> ChangeHistory::items(const QString& bib) const
{
    std::vector<HistoryItem> out;
    const auto it = runners_.constFind(bib);
    if (it == runners_.constEnd() || bib.isEmpty())
        return out;
    const Runner& runner = *it;
    const State empty;
    out.reserve(runner.states.size());
    for (size_t i = runner.trimmed ? 1 : 0; i < runner.states.size(); ++i) {
        const State& now = runner.states[i];
        const State& before = i == 0 ? empty : runner.states[i - 1];
        HistoryItem item;
        item.ts = now.ts;
        item.station = now.station;
        item.origin = now.origin;
        item.first = i == 0;
        const auto compare = [&](HistoryField field, const QString& a, const QString& b,
                                 bool time) {
            if (time ? !same_time(a, b) : a != b)
                item.changes.push_back({field, a, b});
        };
        compare(HistoryField::tent, before.tent, now.tent, false);
        compare(HistoryField::in, before.in, now.in, true);
        compare(HistoryField::out, before.out, now.out, true);
        compare(HistoryField::comment, before.comment, now.comment, false);
        out.push_back(std::move(item));
    }
    return out;
}

QString describe_change(const FieldChange& change,
                        const std::function<QString(const QString&)>& show_time)
{
    const bool time = change.field == HistoryField::in || change.field == HistoryField::out;
    const auto shown = [&](const QString& text) {
        return shown_value(time && show_time ? show_time(text) : text);
    };
    QString name;
    switch (change.field) {
    case HistoryField::tent:
        name = u"Tent"_s;
        break;
    case HistoryField::in:
        name = u"In"_s;
        break;
    case HistoryField::out:
        name = u"Out"_s;
        break;
    case HistoryField::comment:
        name = u"Comment"_s;
        break;
    }
    if (change.after.isEmpty())
        return name + u" cleared"_s;
    // Times read as "In 14:03"; texts as "Tent: Brewery".
    const QString lead = time ? name + u' ' : name + u": "_s;
    if (change.before.isEmpty() || change.field == HistoryField::comment)
        return lead + shown(change.after);
    return lead + shown(change.before) + u" -> "_s + shown(change.after);
}

QString stamp_text(qint64 ts, const QString& time_format, const QDate& today)
{
    const QDateTime at = QDateTime::fromSecsSinceEpoch(ts);
    if (!at.isValid() || at.date().year() < 1 || at.date().year() > 9999)
        return QString::number(ts);
    const QString clock = format_clock(at.time(), time_format);
    if (at.date() == today)
        return clock;
    return at.date().toString(Qt::ISODate) + u' ' + clock;
}
