// Whether the tents of a simulated race hold the same synced columns (Tent, InTime, OutTime,
// Comment) for every runner, kept current one record change at a time: how many runners some
// tents disagree on, which pairs of tents differ, and an order-free digest of each tent's values.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <array>
#include <vector>

class Record;

namespace fieldsim {

class RecordAgreement {
public:
    using Values = std::array<QString, 4>; // Tent, InTime, OutTime, Comment

    // Every tent starts with every runner blank. Throws Failure for fewer than one tent.
    RecordAgreement(int tents, const QStringList& bibs);

    // The tent's record of `bib` now holds `values`; a bib not on the roster is ignored.
    void set(int tent, const QString& bib, const Values& values);
    void set(int tent, const QString& bib, const Record& record);

    // Runners on which at least two tents differ.
    int disagreeing() const { return disagreeing_; }
    // Runners on which tents a and b differ.
    int differing(int a, int b) const;
    // XOR over the runners of a 64-bit hash of (bib, values): equal values give equal digests,
    // and one change costs two hashes.
    quint64 digest(int tent) const;
    const Values& values(int tent, const QString& bib) const;
    // Some tent holds for `bib` an older stamp than (ts, station), or the same time from
    // another station: the record stamped so would reach it as news. Stamps are those of the
    // records given to set(); values given alone count as unstamped.
    bool stamp_missing(const QString& bib, qint64 ts, const QString& station) const;
    int tents() const { return tents_; }

    static Values values_of(const Record& record);
    static quint64 value_hash(const QString& bib, const Values& values);

private:
    int tents_;
    QStringList bibs_;
    QHash<QString, int> index_; // looked up only, never iterated
    struct Stamp {
        qint64 ts = 0;
        QString station;
    };
    void set_values(int tent, size_t runner, const Values& values);

    std::vector<std::vector<Values>> values_; // [tent][runner]
    std::vector<std::vector<Stamp>> stamps_;  // [tent][runner]
    std::vector<int> differ_by_runner_;       // pairs of tents differing on each runner
    std::vector<int> pair_differ_;            // [a * tents + b]
    std::vector<quint64> digest_;
    int disagreeing_ = 0;
};

} // namespace fieldsim
