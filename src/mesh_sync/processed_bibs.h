// ProcessedBibs: this station's processed bibs and their heartbeat checksum, kept up to date one
// record change at a time instead of recomputed from the whole roster.
#pragma once

#include "record.h"

#include <QByteArray>
#include <QString>

#include <set>

class ProcessedBibs {
public:
    // Starts over from every record of a roster.
    void rebuild(const RowsByBib& rows_by_bib);
    // The record row_by_bib holds for this bib changed (or is gone: nullptr).
    void update(const QString& bib, const Record* record);

    qint64 count() const { return qint64(bibs_.size()); }
    // Equal to bibset_checksum of the same bibs; computed once per change.
    const QString& checksum() const;

private:
    // UTF-8 bytes sort in code point order, which is the checksum's order.
    std::set<QByteArray> bibs_;
    mutable QString checksum_;
    mutable bool valid_ = false;
};
