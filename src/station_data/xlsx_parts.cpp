// Paths between the parts of a workbook package.
#include "xlsx_parts.h"

#include <QStringList>

namespace xlsx {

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
