// The packets a radio remembers having seen: the last N packet identities, oldest forgotten
// first, as the radios' own de-duplication table.
#pragma once

#include <QtGlobal>

#include <algorithm>
#include <vector>

namespace fieldsim {

class SeenRing {
public:
    explicit SeenRing(int capacity = 160) : slots_(size_t(std::max(capacity, 1))) {}

    bool contains(quint64 packet) const
    {
        return std::find(slots_.begin(), slots_.begin() + qsizetype(used_), packet) !=
               slots_.begin() + qsizetype(used_);
    }
    void add(quint64 packet)
    {
        slots_[next_] = packet;
        next_ = (next_ + 1) % slots_.size();
        used_ = std::min(used_ + 1, slots_.size());
    }
    void clear()
    {
        used_ = 0;
        next_ = 0;
    }
    qsizetype size() const { return qsizetype(used_); }

private:
    std::vector<quint64> slots_;
    size_t next_ = 0;
    size_t used_ = 0;
};

} // namespace fieldsim
