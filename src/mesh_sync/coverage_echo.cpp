// Matches each logged send to an echo heard within the echo window, indexed for large logs.
#include "coverage_echo.h"

#include "code_points.h"
#include "coverage_report.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace coverage {

namespace {

// Number of characters an escaped (quoted-form inner) text stands for.
qsizetype unescaped_length(QStringView s)
{
    auto hex_run = [&](qsizetype from, qsizetype n) {
        if (from + n > s.size())
            return false;
        for (qsizetype k = from; k < from + n; ++k) {
            const char16_t c = s[k].unicode();
            if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
                return false;
        }
        return true;
    };
    qsizetype count = 0;
    for (qsizetype i = 0; i < s.size(); ++count) {
        if (s[i] != u'\\' || i + 1 >= s.size()) {
            i = skip_code_points(s, i, 1);
            continue;
        }
        const QChar kind = s[i + 1];
        const qsizetype hex = kind == u'x' ? 2 : kind == u'u' ? 4 : kind == u'U' ? 8 : 0;
        i += hex && hex_run(i + 2, hex) ? 2 + hex : 2;
    }
    return count;
}

// A [TX] line keeps 80 characters and "..." of a longer send: such a send's kept part, else empty.
QString kept_part_of_cut_send(const QString& msg)
{
    if (!msg.endsWith(u"..."))
        return {};
    const QStringView kept = QStringView(msg).chopped(3);
    return unescaped_length(kept) == 80 ? kept.toString() : QString();
}

// The pool entries one send may match, ordered by time, with the earliest unused pool position
// of any time range found by a minimum tree over their positions.
class Candidates {
public:
    static constexpr qsizetype USED = std::numeric_limits<qsizetype>::max();

    // (time, pool position) of every member.
    explicit Candidates(std::vector<std::pair<qint64, qsizetype>> members)
        : n_(qsizetype(members.size()))
    {
        std::sort(members.begin(), members.end());
        times_.reserve(members.size());
        tree_.assign(2 * members.size(), USED);
        for (qsizetype k = 0; k < n_; ++k) {
            times_.push_back(members[k].first);
            tree_[n_ + k] = members[k].second;
        }
        for (qsizetype k = n_ - 1; k > 0; --k)
            tree_[k] = std::min(tree_[2 * k], tree_[2 * k + 1]);
    }
    qsizetype size() const { return n_; }
    // Pool position held in `slot` (slots are in time order).
    qsizetype position(qsizetype slot) const { return tree_[n_ + slot]; }
    // Earliest unused pool position with a time in [lo, hi], or USED.
    qsizetype first_in(qint64 lo, qint64 hi) const
    {
        qsizetype a = std::lower_bound(times_.begin(), times_.end(), lo) - times_.begin() + n_;
        qsizetype b = std::upper_bound(times_.begin(), times_.end(), hi) - times_.begin() + n_;
        qsizetype best = USED;
        for (; a < b; a /= 2, b /= 2) {
            if (a & 1)
                best = std::min(best, tree_[a++]);
            if (b & 1)
                best = std::min(best, tree_[--b]);
        }
        return best;
    }
    void mark_used(qsizetype slot)
    {
        qsizetype k = slot + n_;
        tree_[k] = USED;
        for (k /= 2; k >= 1; k /= 2)
            tree_[k] = std::min(tree_[2 * k], tree_[2 * k + 1]);
    }

private:
    qsizetype n_;
    std::vector<qint64> times_;
    std::vector<qsizetype> tree_;
};

} // namespace

// Each send, in stamp order, takes the first unused pool entry (in stamp order) whose wire text
// is the send's text (or, for a cut send, starts with its kept part) and whose time lies from
// 1 s before to ECHO_WINDOW s after the send's. Indexed so that large logs stay fast.
EchoResult check_echoes(const std::vector<SendRecord>& sends,
                        const std::vector<const Reception*>& pool_in)
{
    const auto by_stamp = [](const auto* a, const auto* b) {
        return code_point_less(a->ts, b->ts);
    };
    std::vector<const Reception*> pool = pool_in;
    std::stable_sort(pool.begin(), pool.end(), by_stamp);
    std::vector<const SendRecord*> ordered;
    for (const SendRecord& s : sends)
        ordered.push_back(&s);
    std::stable_sort(ordered.begin(), ordered.end(), by_stamp);

    StampTimes times;
    QHash<QString, std::vector<qsizetype>> by_wire;
    std::vector<qint64> pool_time;
    for (qsizetype p = 0; p < qsizetype(pool.size()); ++p) {
        by_wire[wire_text(pool[p]->msg).toString()].push_back(p);
        pool_time.push_back(times.seconds(pool[p]->ts));
    }
    QStringList wires = by_wire.keys();
    std::sort(wires.begin(), wires.end());

    // One candidate set per distinct send text; every pool entry knows the sets it is in.
    std::vector<Candidates> sets;
    std::vector<std::vector<std::pair<qsizetype, qsizetype>>> member_of(pool.size());
    QHash<QString, qsizetype> set_of_key;
    std::vector<qsizetype> set_of_send;
    for (const SendRecord* send : ordered) {
        const QString kept = kept_part_of_cut_send(send->msg);
        const QString key = kept.isEmpty() ? u'=' + send->msg : u'^' + kept;
        auto found = set_of_key.constFind(key);
        if (found == set_of_key.cend()) {
            std::vector<qsizetype> members;
            if (kept.isEmpty()) {
                members = by_wire.value(send->msg);
            } else {
                for (auto w = std::lower_bound(wires.cbegin(), wires.cend(), kept);
                     w != wires.cend() && w->startsWith(kept); ++w) {
                    const std::vector<qsizetype>& more = by_wire[*w];
                    members.insert(members.end(), more.begin(), more.end());
                }
            }
            std::vector<std::pair<qint64, qsizetype>> by_time;
            for (qsizetype p : members)
                by_time.emplace_back(pool_time[p], p);
            const qsizetype id = qsizetype(sets.size());
            const Candidates& set = sets.emplace_back(std::move(by_time));
            for (qsizetype slot = 0; slot < set.size(); ++slot)
                member_of[set.position(slot)].emplace_back(id, slot);
            found = set_of_key.insert(key, id);
        }
        set_of_send.push_back(*found);
    }

    EchoResult result;
    result.sends = qsizetype(ordered.size());
    for (qsizetype i = 0; i < qsizetype(ordered.size()); ++i) {
        const qint64 t = times.seconds(ordered[i]->ts);
        const qsizetype p = sets[set_of_send[i]].first_in(t - 1, t + ECHO_WINDOW);
        if (p == Candidates::USED) {
            result.missing.push_back(ordered[i]);
            continue;
        }
        ++result.echoed;
        for (const auto& [set, slot] : member_of[p])
            sets[set].mark_used(slot);
    }
    return result;
}

} // namespace coverage
