// ProcessedBibs: a sorted set of UTF-8 bibs and a CRC over them joined by ",".
#include "processed_bibs.h"

#include "heartbeat.h"

#include <zlib.h>

void ProcessedBibs::rebuild(const RowsByBib& rows_by_bib)
{
    bibs_.clear();
    for (const auto& [bib, record] : rows_by_bib)
        if (is_processed(*record))
            bibs_.insert(bib.toUtf8());
    valid_ = false;
}

void ProcessedBibs::update(const QString& bib, const Record* record)
{
    QByteArray key = bib.toUtf8();
    const bool processed = record && is_processed(*record);
    const bool changed = processed ? bibs_.insert(std::move(key)).second : bibs_.erase(key) > 0;
    if (changed)
        valid_ = false;
}

const QString& ProcessedBibs::checksum() const
{
    if (valid_)
        return checksum_;
    uLong crc = crc32(0L, Z_NULL, 0);
    bool first = true;
    for (const QByteArray& bib : bibs_) {
        if (!first)
            crc = crc32(crc, reinterpret_cast<const Bytef*>(","), 1);
        first = false;
        // A bib is one roster cell: far below 4 GiB.
        crc = crc32(crc, reinterpret_cast<const Bytef*>(bib.constData()), uInt(bib.size()));
    }
    checksum_ = QStringLiteral("%1").arg(qulonglong(crc & 0xFFFFFFFFu), 8, 16, QLatin1Char('0'));
    valid_ = true;
    return checksum_;
}
