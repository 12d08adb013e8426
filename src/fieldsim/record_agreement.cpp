// Agreement between tents: on each change only the changed runner is compared across tents.
#include "record_agreement.h"

#include "failure.h"
#include "record.h"

using namespace Qt::StringLiterals;

namespace fieldsim {
namespace {

// FNV-1a 64 over UTF-16 code units, a unit separator between texts, finished by the
// MurmurHash3 mixer so that near-equal texts spread over all bits.
quint64 fnv_mix(const QString& bib, const RecordAgreement::Values& values)
{
    // Each code unit is XORed in and then multiplied by the FNV prime. After every text a 0x1f
    // separator is mixed in the same way, so ("ab", "c") and ("a", "bc") feed different sequences.
    quint64 h = 14695981039346656037ull;
    const auto feed = [&h](const QString& text) {
        for (const QChar c : text) {
            h ^= c.unicode();
            h *= 1099511628211ull;
        }
        h ^= 0x1f;
        h *= 1099511628211ull;
    };
    feed(bib);
    for (const QString& v : values)
        feed(v);
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

} // namespace

RecordAgreement::RecordAgreement(int tents, const QStringList& bibs) : tents_(tents), bibs_(bibs)
{
    if (tents < 1)
        throw Failure(u"agreement needs at least one tent"_s);
    for (qsizetype i = 0; i < bibs.size(); ++i)
        index_.insert(bibs.at(i), int(i));
    values_.assign(size_t(tents), std::vector<Values>(size_t(bibs.size())));
    stamps_.assign(size_t(tents), std::vector<Stamp>(size_t(bibs.size())));
    differ_by_runner_.assign(size_t(bibs.size()), 0);
    pair_differ_.assign(size_t(tents) * size_t(tents), 0);
    // The starting digest is the XOR of every runner's hash with blank values. That makes it equal
    // to the XOR over what each tent holds right from the start, which set_values keeps true on
    // every change.
    quint64 blank = 0;
    for (const QString& bib : bibs)
        blank ^= value_hash(bib, Values{});
    digest_.assign(size_t(tents), blank);
}

RecordAgreement::Values RecordAgreement::values_of(const Record& record)
{
    return {record.value(u"Tent"_s), record.value(u"InTime"_s), record.value(u"OutTime"_s),
            record.value(u"Comment"_s)};
}

quint64 RecordAgreement::value_hash(const QString& bib, const Values& values)
{
    return fnv_mix(bib, values);
}

void RecordAgreement::set(int tent, const QString& bib, const Record& record)
{
    if (tent < 0 || tent >= tents_)
        throw Failure(u"no tent %1 in the agreement"_s.arg(tent));
    const auto at = index_.constFind(bib);
    if (at == index_.cend())
        return;
    // The stamp is taken from the record's own _ts and _ts_station, for stamp_missing to compare
    // against later.
    stamps_[size_t(tent)][size_t(*at)] = {record._ts, record._ts_station};
    set_values(tent, size_t(*at), values_of(record));
}

void RecordAgreement::set(int tent, const QString& bib, const Values& values)
{
    if (tent < 0 || tent >= tents_)
        throw Failure(u"no tent %1 in the agreement"_s.arg(tent));
    const auto at = index_.constFind(bib);
    if (at == index_.cend())
        return;
    // Values given without a record reset the stamp to its default (ts 0, empty station), so this
    // tent counts as unstamped.
    stamps_[size_t(tent)][size_t(*at)] = {};
    set_values(tent, size_t(*at), values);
}

void RecordAgreement::set_values(int tent, size_t runner, const Values& values)
{
    Values& mine = values_[size_t(tent)][runner];
    // Unchanged values return early, so counters and digest are touched only by real changes.
    if (mine == values)
        return;
    int& pairs = differ_by_runner_[runner];
    const bool was_disagreeing = pairs > 0;
    for (int other = 0; other < tents_; ++other) {
        if (other == tent)
            continue;
        const Values& theirs = values_[size_t(other)][runner];
        // This is +1 when the other tent now differs but matched before, -1 when it differed but
        // now matches, else 0. For example, tents 0 and 1 both hold X and tent 0 sets Y: (X != Y)
        // - (X != X) = 1 - 0 = +1.
        const int change = int(theirs != values) - int(theirs != mine);
        pairs += change;
        // Both mirrored cells move together, so differing(a, b) equals differing(b, a). The
        // diagonal is never touched and stays 0.
        pair_differ_[size_t(tent) * size_t(tents_) + size_t(other)] += change;
        pair_differ_[size_t(other) * size_t(tents_) + size_t(tent)] += change;
    }
    const QString& bib = bibs_.at(qsizetype(runner));
    // XOR removes the old value's hash and adds the new one: two hashes per change, with no need
    // to look at other runners.
    digest_[size_t(tent)] ^= value_hash(bib, mine) ^ value_hash(bib, values);
    mine = values;
    // The count moves only when this runner crosses between zero and some differing pairs.
    disagreeing_ += int(pairs > 0) - int(was_disagreeing);
}

int RecordAgreement::differing(int a, int b) const
{
    if (a < 0 || a >= tents_ || b < 0 || b >= tents_)
        throw Failure(u"no such pair of tents in the agreement"_s);
    return pair_differ_[size_t(a) * size_t(tents_) + size_t(b)];
}

quint64 RecordAgreement::digest(int tent) const
{
    if (tent < 0 || tent >= tents_)
        throw Failure(u"no tent %1 in the agreement"_s.arg(tent));
    return digest_[size_t(tent)];
}

const RecordAgreement::Values& RecordAgreement::values(int tent, const QString& bib) const
{
    const auto at = index_.constFind(bib);
    if (tent < 0 || tent >= tents_ || at == index_.cend())
        throw Failure(u"no record of bib %1 at tent %2 in the agreement"_s.arg(bib).arg(tent));
    return values_[size_t(tent)][size_t(*at)];
}

bool RecordAgreement::stamp_missing(const QString& bib, qint64 ts, const QString& station) const
{
    const auto at = index_.constFind(bib);
    // A bib not on the roster reports nothing missing.
    if (at == index_.cend())
        return false;
    for (int tent = 0; tent < tents_; ++tent) {
        const Stamp& held = stamps_[size_t(tent)][size_t(*at)];
        // A tent whose stamp is unset holds ts 0, so any positive ts counts as news there. The
        // first tent that is behind ends the search.
        if (held.ts < ts || (held.ts == ts && held.station != station))
            return true;
    }
    return false;
}

} // namespace fieldsim
