// Paths between the parts of a workbook package, and the table of shared strings.
#include "xlsx_parts.h"

#include <QStringList>

#include <algorithm>
#include <cstdint>

namespace xlsx {

namespace {

constexpr qint64 MAX_RESERVE = qint64(64) << 20; // set aside at the start at most

// Room for `need` elements, doubling as usual but never reserving beyond `cap`.
template <class Buffer> void make_room(Buffer& buffer, size_t need, size_t cap)
{
    if (need > buffer.capacity())
        buffer.reserve(std::min(cap, std::max(need, buffer.capacity() * 2)));
}

} // namespace

SharedStringTable::SharedStringTable(qint64 budget_bytes)
    // The index holds 32-bit ends, so the text stays below 4 GiB whatever the budget says.
    : budget_(size_t(std::clamp<qint64>(budget_bytes, 0, qint64(UINT32_MAX))))
{
}

void SharedStringTable::expect_part(qint64 part_bytes)
{
    const size_t bytes = size_t(std::clamp<qint64>(part_bytes, 0, qint64(MAX_RESERVE)));
    text_.reserve(std::min(bytes, budget_));
    ends_.reserve(std::min(bytes / 5, budget_ / sizeof(quint32)));
}

bool SharedStringTable::add(std::string_view utf8)
{
    const size_t count = ends_.size() + 1;
    const size_t text = text_.size() + utf8.size();
    if (utf8.size() > budget_ || text + count * sizeof(quint32) > budget_)
        return false;
    make_room(text_, text, budget_ - count * sizeof(quint32));
    make_room(ends_, count, (budget_ - text) / sizeof(quint32));
    text_.append(utf8);
    ends_.push_back(quint32(text));
    return true;
}

QString resolve_target(const QString& base_dir, const QString& target)
{
    const QString joined = target.startsWith(u'/') ? target.mid(1)
                           : base_dir.isEmpty()    ? target
                                                   : base_dir + u'/' + target;
    QStringList out;
    for (const QString& seg : joined.split(u'/', Qt::SkipEmptyParts)) {
        if (seg == u"..") {
            if (!out.isEmpty())
                out.removeLast();
        } else if (seg != u".") {
            out.append(seg);
        }
    }
    return out.join(u'/');
}

QString folder_of(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash);
}

QString rels_of(const QString& part)
{
    const QString dir = folder_of(part);
    const QString file = part.mid(part.lastIndexOf(u'/') + 1);
    return (dir.isEmpty() ? QString() : dir + u'/') + QStringLiteral("_rels/") + file +
           QStringLiteral(".rels");
}

const Relationship* find_type(const std::vector<Relationship>& rels, const char* suffix)
{
    for (const Relationship& r : rels)
        if (r.type.endsWith(QLatin1String(suffix)))
            return &r;
    return nullptr;
}

} // namespace xlsx
