// Builds the import confirmation and its missing-bib warning.
#include "import_notice.h"

#include "code_points.h"
#include "record.h"
#include "roles.h"

using namespace Qt::StringLiterals;

namespace {

// shown.size() and text.size() both count UTF-16 units, so "..." is added whenever cutting
// shortened the header.
QString quoted(const QString& text)
{
    QString shown = cut_code_points(text, NOTICE_MAX_HEADER_CHARS);
    if (shown.size() < text.size())
        shown += u"..."_s;
    return u"'%1'"_s.arg(shown);
}

// Collects every spelling of every alias whose role is bib, in ROLE_ALIASES order, each quoted and
// joined with commas.
QString bib_spellings()
{
    QStringList out;
    for (const RoleAlias& alias : ROLE_ALIASES) {
        if (alias.role == Role::bib) {
            for (const QString& s : alias.spellings)
                out.append(u"'%1'"_s.arg(s));
        }
    }
    return out.join(u", "_s);
}

} // namespace

QString import_complete_text(const QString& csv_path, const QStringList& headers)
{
    QString text = u"Imported roster to:\n%1"_s.arg(csv_path);
    // When the headers resolve to a bib role, the confirmation is only the path and carries no
    // warning.
    if (resolve_roles(Headers(headers)).has(Role::bib))
        return text;
    // The import appends the program's own columns; they say nothing about the workbook.
    QStringList found;
    for (const QString& h : headers) {
        if (!APP_COLS.contains(h))
            found.append(h);
    }
    QStringList shown;
    // Example: with 11 headers that are not program columns, the first 8 are listed and " and 3
    // more" is added.
    for (qsizetype i = 0; i < found.size() && i < NOTICE_MAX_HEADERS; ++i)
        shown.append(quoted(found.at(i)));
    // When every header is a program column, or there are none, the placeholder is shown instead
    // of an empty list.
    QString list = shown.isEmpty() ? u"(no columns besides Tent, InTime, OutTime, Comment)"_s
                                   : shown.join(u", "_s);
    if (found.size() > NOTICE_MAX_HEADERS)
        list += u" and %1 more"_s.arg(found.size() - NOTICE_MAX_HEADERS);
    text += u"\n\nWarning: no bib column was found. The header row used is the first non-blank "
            "row of the sheet: %1.\n\nA bib column is recognised when its header is one of %2 "
            "(any letter case). If a title line sits above the real headers, remove it from the "
            "workbook and import again before race day."_s.arg(list, bib_spellings());
    return text;
}
