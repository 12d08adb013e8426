// The seen set: a high-water mark and a window of recent numbers per station, stations bounded.
#include "seen_set.h"

#include <QCryptographicHash>

namespace {

// Station names longer than this are kept as a digest. Digest keys are one character longer,
// so they never equal a name kept as it is.
constexpr qsizetype MAX_KEY = 64;

QString key_of(const QString& station)
{
    if (station.size() <= MAX_KEY)
        return station;
    const QByteArray digest =
        QCryptographicHash::hash(station.toUtf8(), QCryptographicHash::Sha256).toHex();
    return QLatin1Char('#') + QString::fromLatin1(digest);
}

size_t bit_of(qint64 seq)
{
    return size_t(quint64(seq) % quint64(SeenSet::WINDOW));
}

// How far a lies above b, for a >= b; unsigned, so the full qint64 range cannot overflow.
quint64 distance(qint64 a, qint64 b)
{
    return quint64(a) - quint64(b);
}

} // namespace

bool SeenSet::insert(const Pair& pair)
{
    const QString key = key_of(pair.first);
    const qint64 seq = pair.second;
    auto found = stations_.find(key);
    if (found == stations_.end()) {
        if (stations_.size() >= MAX_STATIONS)
            forget_least_recent();
        Station& station = stations_[key];
        station.top = seq;
        station.bits.set(bit_of(seq));
        station.heard = ++inserts_;
        recency_.emplace(station.heard, key);
        return true;
    }
    Station& station = *found;
    if (station.heard != inserts_) {
        // Moved to the most recent end without a new allocation.
        auto node = recency_.extract(station.heard);
        station.heard = ++inserts_;
        node.key() = station.heard;
        recency_.insert(std::move(node));
    }
    if (seq > station.top) {
        const quint64 ahead = distance(seq, station.top);
        if (ahead >= quint64(WINDOW)) {
            station.bits.reset();
        } else {
            // The numbers the window now takes in were not seen yet.
            for (quint64 step = 1; step <= ahead; ++step)
                station.bits.reset(size_t((quint64(station.top) + step) % quint64(WINDOW)));
        }
        station.top = seq;
        station.bits.set(bit_of(seq));
        return true;
    }
    if (distance(station.top, seq) >= quint64(WINDOW) || station.bits.test(bit_of(seq)))
        return false;
    station.bits.set(bit_of(seq));
    return true;
}

bool SeenSet::contains(const Pair& pair) const
{
    const auto found = stations_.constFind(key_of(pair.first));
    if (found == stations_.cend())
        return false;
    const qint64 seq = pair.second;
    if (seq > found->top)
        return false;
    return distance(found->top, seq) >= quint64(WINDOW) || found->bits.test(bit_of(seq));
}

void SeenSet::forget_least_recent()
{
    const auto oldest = recency_.begin();
    stations_.remove(oldest->second);
    recency_.erase(oldest);
}
