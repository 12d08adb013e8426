// The phone checklist page builder: selection of present runners, row markup, template filling.
#include "phone_page.h"

#include "page_template.h"

#include <QStringView>

#include <algorithm>
#include <utility>

namespace {

// Positions of the columns the page reads, looked up once per header list rather than per record.
struct Columns {
    // The header list the positions were computed for; compared by address only.
    const Headers* headers = nullptr;
    int tent = -1, in_time = -1, out_time = -1, bib = -1, last = -1, first = -1, age = -1;

    // Recomputes only when a record's Headers object differs from the last one seen, so a roster
    // sharing one Headers resolves its columns once. A role that is not resolved, or a column
    // missing from the headers, gives -1.
    void use(const Headers& h, const Roles& roles)
    {
        if (headers == &h)
            return;
        headers = &h;
        const auto role_index = [&](Role r) {
            return roles.has(r) ? h.index_of(roles.column(r)) : -1;
        };
        tent = h.index_of(QStringLiteral("Tent"));
        in_time = h.index_of(QStringLiteral("InTime"));
        out_time = h.index_of(QStringLiteral("OutTime"));
        bib = role_index(Role::bib);
        last = role_index(Role::last);
        first = role_index(Role::first);
        age = role_index(Role::age);
    }
};

// A missing column (position -1) reads as an empty view, so for example a roster with no Tent
// column matches no tent at all.
QStringView cell(const Record& r, int position)
{
    return position < 0 ? QStringView() : QStringView(r.at(position));
}

// Replaces exactly these five characters, so the result can stand as text inside element content
// or a double-quoted attribute.
void append_escaped(QString& out, QStringView text)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'&':
            out += u"&amp;";
            break;
        case u'<':
            out += u"&lt;";
            break;
        case u'>':
            out += u"&gt;";
            break;
        case u'"':
            out += u"&quot;";
            break;
        case u'\'':
            out += u"&#x27;";
            break;
        default:
            out += c;
        }
    }
}

// "last, first" with commas and blanks stripped from both ends, then white space trimmed,
// so a runner with only one of the two names shows just that one.
QString display_name(QStringView last, QStringView first)
{
    QString joined;
    joined.reserve(last.size() + first.size() + 2);
    joined += last;
    joined += u", ";
    joined += first;
    qsizetype from = 0;
    qsizetype to = joined.size();
    const auto comma_or_blank = [](QChar c) { return c == u',' || c == u' '; };
    // For example, last "" and first "Ann" join to ", Ann"; from skips the comma and the blank,
    // leaving "Ann". With last "Smith" and first "", the trailing ", " is cut instead.
    while (from < to && comma_or_blank(joined.at(from)))
        ++from;
    while (to > from && comma_or_blank(joined.at(to - 1)))
        --to;
    return QStringView(joined).mid(from, to - from).trimmed().toString();
}

void append_row(QString& out, const Record& r, const Columns& c)
{
    const QStringView bib = cell(r, c.bib).trimmed();
    const QStringView age = cell(r, c.age).trimmed();
    // The bib is escaped twice, for the data-bib attribute the page script reads and for the
    // visible span. The name span is always written, even when empty.
    out += u"<li><label><input type=\"checkbox\" data-bib=\"";
    append_escaped(out, bib);
    out += u"\"><span class=\"bib\">";
    append_escaped(out, bib);
    out += u"</span><span class=\"name\">";
    append_escaped(out, display_name(cell(r, c.last), cell(r, c.first)));
    out += u"</span>";
    // The age span is left out entirely when the age is blank.
    if (!age.isEmpty()) {
        out += u"<span class=\"age\">";
        append_escaped(out, age);
        out += u"</span>";
    }
    out += u"</label></li>";
}

// Fills the slots in one pass over the template, so a tent name that happens to spell
// another slot's marker is shown as written rather than replaced in turn.
QString fill_template(const QString& tent, const QString& count, const QString& rows)
{
    static const std::pair<QStringView, int> slots[] = {
        {u"__TENT__", 0}, {u"__COUNT__", 1}, {u"__ROWS__", 2}};
    const QString* values[] = {&tent, &count, &rows};
    const QStringView tmpl(WEB_PAGE_TEMPLATE);
    QString out;
    // The tent slot appears twice in the template, in the title and the heading, hence twice its
    // size.
    out.reserve(tmpl.size() + rows.size() + 2 * tent.size() + count.size());
    qsizetype pos = 0;
    while (pos < tmpl.size()) {
        // Only a "__" can start a marker. Text before it is copied as is, and inserted values are
        // never scanned, because pos moves on through the template alone.
        const qsizetype next = tmpl.indexOf(u"__", pos);
        if (next < 0) {
            out += tmpl.mid(pos);
            break;
        }
        out += tmpl.mid(pos, next - pos);
        bool matched = false;
        for (const auto& [marker, which] : slots) {
            if (tmpl.mid(next).startsWith(marker)) {
                out += *values[which];
                pos = next + marker.size();
                matched = true;
                break;
            }
        }
        // A "__" that starts no marker is copied, and the scan moves 2 characters past it.
        if (!matched) {
            out += u"__";
            pos = next + 2;
        }
    }
    return out;
}

} // namespace

QString html_escape(const QString& text)
{
    QString out;
    out.reserve(text.size());
    append_escaped(out, text);
    return out;
}

std::vector<const Record*> present_runners(const RecordList& rows, const Roles& roles,
                                           const QString& tent)
{
    const QString wanted = tent.trimmed();
    // Both the tent and the candidates are compared trimmed, so " Tent 1 " matches "Tent 1".
    if (wanted.isEmpty() || !roles.has(Role::bib))
        return {};
    std::vector<std::pair<qint64, const Record*>> keyed;
    Columns c;
    for (const auto& row : rows) {
        const Record& r = *row;
        // Each record may carry its own Headers, so columns are resolved again whenever they
        // differ.
        c.use(r.headers(), roles);
        if (cell(r, c.tent).trimmed() != wanted || cell(r, c.in_time).trimmed().isEmpty() ||
            !cell(r, c.out_time).trimmed().isEmpty())
            continue;
        // A record whose headers lack the bib column sorts by NO_BIB_NUMBER.
        keyed.emplace_back(c.bib < 0 ? NO_BIB_NUMBER : bib_int(r.at(c.bib)), &r);
    }
    // Stable sort, so runners with equal bib_int keys keep their roster order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const Record*> out;
    out.reserve(keyed.size());
    for (const auto& k : keyed)
        out.push_back(k.second);
    return out;
}

QString build_phone_page(const RecordList& rows, const Roles& roles, const QString& tent)
{
    const QString trimmed_tent = tent.trimmed();
    const std::vector<const Record*> present = present_runners(rows, roles, trimmed_tent);
    QString markup;
    // With no one present the list holds one explanatory row, and the count shows 0.
    if (present.empty()) {
        markup = QStringLiteral("<li class=\"empty\">No one currently checked in.</li>");
    } else {
        markup.reserve(qsizetype(present.size()) * 160);
        Columns c;
        for (const Record* r : present) {
            if (!markup.isEmpty())
                markup += u'\n';
            c.use(r->headers(), roles);
            append_row(markup, *r, c);
        }
    }
    // The tent name is escaped here, because fill_template inserts values verbatim; the rows were
    // already escaped field by field in append_row.
    const QString shown_tent =
        trimmed_tent.isEmpty() ? QStringLiteral("Tent") : html_escape(trimmed_tent);
    return fill_template(shown_tent, QString::number(present.size()), markup);
}
