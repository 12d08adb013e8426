// "Did you mean": candidates made from the typed bib, kept when the roster holds them.
#include "bib_suggestions.h"

#include <QSet>

namespace bib_suggestions {

namespace {

// What an added or changed character may be: printable ASCII (bibs are digits, sometimes
// with letters or a dash) and whatever else the operator typed.
QList<QChar> alphabet(const QString& typed)
{
    QList<QChar> out;
    for (char16_t c = 0x21; c <= 0x7e; ++c)
        out.append(QChar(c));
    for (QChar c : typed)
        if (c.unicode() > 0x7e && !out.contains(c))
            out.append(c);
    return out;
}

} // namespace

QStringList nearest_bibs(const QString& typed_text, const RowsByBib& roster, int max)
{
    const QString typed = typed_text.trimmed();
    QStringList out;
    if (typed.isEmpty() || max <= 0 || roster.find(typed))
        return out;
    QSet<QString> seen;
    const auto offer = [&](const QString& candidate) {
        if (out.size() < max && !seen.contains(candidate) && roster.find(candidate)) {
            seen.insert(candidate);
            out.append(candidate);
        }
    };
    // Within one kind and position several bibs can match; sorted so the order is stable.
    const auto offer_sorted = [&](QStringList found) {
        found.sort();
        for (const QString& c : found)
            offer(c);
    };
    const QList<QChar> chars = alphabet(typed);
    const qsizetype n = typed.size();

    for (qsizetype i = 0; i + 1 < n; ++i) {
        if (typed[i] == typed[i + 1])
            continue;
        QString c = typed;
        std::swap(c[i], c[i + 1]);
        offer(c);
    }
    for (qsizetype i = 0; i < n; ++i) {
        QStringList found;
        for (QChar ch : chars) {
            if (ch == typed[i])
                continue;
            QString c = typed;
            c[i] = ch;
            if (roster.find(c))
                found.append(c);
        }
        offer_sorted(found);
    }
    for (qsizetype i = 0; i < n && n > 1; ++i)
        offer(QString(typed).remove(i, 1));
    for (qsizetype i = 0; i <= n; ++i) {
        QStringList found;
        for (QChar ch : chars) {
            const QString c = QString(typed).insert(i, ch);
            if (roster.find(c))
                found.append(c);
        }
        offer_sorted(found);
    }
    return out;
}

} // namespace bib_suggestions
