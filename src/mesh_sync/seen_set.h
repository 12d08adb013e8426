// SeenSet: the (station, seq) event pairs a node has sent or processed, in bounded memory.
#pragma once

#include <QHash>
#include <QPair>
#include <QString>

#include <bitset>
#include <map>

// Per station it keeps the highest seq seen and which of the WINDOW numbers up to it were seen;
// a number further below counts as seen. A station numbers its events one by one, so only an
// event overtaken by WINDOW later ones of its station is lost to that rule, while a set of every
// pair would grow for as long as the node lives. At most MAX_STATIONS stations are kept: a new one
// beyond that makes room by forgetting the one heard least recently (whose old events would then
// merge again, which the last-write-wins merge makes harmless).
class SeenSet {
public:
    using Pair = QPair<QString, qint64>;
    static constexpr qint64 WINDOW = 4096;
    static constexpr qsizetype MAX_STATIONS = 1024;

    // Marks the pair seen. True when it had not been seen before.
    bool insert(const Pair& pair);
    bool contains(const Pair& pair) const;
    bool isEmpty() const { return stations_.isEmpty(); }
    // Stations tracked now, never more than MAX_STATIONS.
    qsizetype stations() const { return stations_.size(); }

private:
    struct Station {
        qint64 top = 0; // highest seq seen
        // Bit seq mod WINDOW, for top - WINDOW < seq <= top.
        std::bitset<WINDOW> bits;
        quint64 heard = 0; // when last heard, in insert calls; the key of recency_
    };

    void forget_least_recent();

    QHash<QString, Station> stations_;
    std::map<quint64, QString> recency_; // station keys by when last heard, least recent first
    quint64 inserts_ = 0;
};
