// Column role resolution, the bib ordering key, the bib index and the detail-field defaults.
#include "roles.h"

#include <QHash>

#include <limits>

const std::array<RoleAlias, 7> ROLE_ALIASES = {{
    {Role::bib,
     QStringLiteral("bib"),
     {QStringLiteral("no."), QStringLiteral("no"), QStringLiteral("bib"), QStringLiteral("bib #"),
      QStringLiteral("bib#"), QStringLiteral("bibnumber"), QStringLiteral("bib number")}},
    {Role::last,
     QStringLiteral("last"),
     {QStringLiteral("last name"), QStringLiteral("last"), QStringLiteral("lastname")}},
    {Role::first,
     QStringLiteral("first"),
     {QStringLiteral("first name"), QStringLiteral("first"), QStringLiteral("firstname")}},
    {Role::age, QStringLiteral("age"), {QStringLiteral("age")}},
    {Role::sex, QStringLiteral("sex"), {QStringLiteral("sex"), QStringLiteral("gender")}},
    {Role::email, QStringLiteral("email"), {QStringLiteral("e-mail"), QStringLiteral("email")}},
    {Role::phone,
     QStringLiteral("phone"),
     {QStringLiteral("emergency"), QStringLiteral("phone"), QStringLiteral("contact"),
      QStringLiteral("emergency contact")}},
}};

bool Roles::is_role_column(const QString& column) const
{
    for (const auto& c : columns_) {
        if (c && *c == column)
            return true;
    }
    return false;
}

Roles resolve_roles(const Headers& headers)
{
    QHash<QString, QString> lookup; // later headers win
    for (const QString& h : headers.names())
        lookup.insert(h.trimmed().toLower(), h);
    Roles roles;
    for (const RoleAlias& alias : ROLE_ALIASES) {
        for (const QString& spelling : alias.spellings) {
            const auto it = lookup.constFind(spelling);
            if (it != lookup.constEnd()) {
                roles[alias.role] = *it;
                break;
            }
        }
    }
    return roles;
}

QString roles_repr(const Roles& roles, const std::function<QString(const QString&)>& quote)
{
    const auto q = [&quote](const QString& s) {
        return quote ? quote(s) : QLatin1Char('\'') + s + QLatin1Char('\'');
    };
    QString out = QStringLiteral("{");
    for (const RoleAlias& alias : ROLE_ALIASES) {
        if (out.size() > 1)
            out += QStringLiteral(", ");
        out += q(alias.name) + QStringLiteral(": ");
        out += roles.has(alias.role) ? q(roles.column(alias.role)) : QStringLiteral("None");
    }
    return out + u'}';
}

qint64 _bib_int(const QString& bib_text)
{
    const QString t = bib_text.trimmed();
    qsizetype pos = 0;
    const bool negative = t.startsWith(u'-');
    if (negative || t.startsWith(u'+'))
        pos = 1;
    if (pos >= t.size())
        return NO_BIB_NUMBER;
    constexpr qint64 limit = std::numeric_limits<qint64>::max();
    qint64 n = 0;
    for (; pos < t.size(); ++pos) {
        const QChar c = t.at(pos);
        if (c < u'0' || c > u'9')
            return NO_BIB_NUMBER;
        const int digit = c.unicode() - u'0';
        // Longer numbers saturate, which keeps them after every smaller one.
        n = n > (limit - digit) / 10 ? limit : n * 10 + digit;
    }
    return negative ? -n : n;
}

qint64 _bib_int(const Record& record, const Roles& roles)
{
    if (!roles.has(Role::bib) || !record.headers().contains(roles.column(Role::bib)))
        return NO_BIB_NUMBER;
    return _bib_int(record.value(roles.column(Role::bib)));
}

RowsByBib build_row_by_bib(RecordList& rows, const Roles& roles)
{
    RowsByBib map;
    if (!roles.has(Role::bib))
        return map;
    const QString column = roles.column(Role::bib);
    map.reserve(int(rows.size()));
    for (auto& record : rows)
        map.insert(record->value(column).trimmed(), record.get());
    return map;
}

bool complete_displayed_fields(Config& cfg, const Headers& headers, const Roles& roles)
{
    Config& fields = cfg["displayed_fields"];
    if (!fields.is_object())
        fields = Config::object(); // a value of another type is replaced by the default
    bool added = false;
    for (const QString& h : headers.names()) {
        if (APP_COLS.contains(h))
            continue;
        const std::string key = to_json_text(h);
        if (fields.contains(key))
            continue;
        fields[key] = roles.is_role_column(h);
        added = true;
    }
    return added;
}
