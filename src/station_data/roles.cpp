// Column role resolution, the bib ordering key, the bib index and the detail-field defaults.
#include "roles.h"

#include <QHash>

#include <limits>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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

namespace {

struct Spellings {
    QHash<QString, int> index; // spelling -> its place in `all`
    std::vector<std::pair<Role, QString>> all;
    qsizetype longest = 0;
};

// Every spelling of every role, in table order.
const Spellings& spellings()
{
    static const Spellings s = [] {
        Spellings out;
        for (const RoleAlias& alias : ROLE_ALIASES) {
            for (const QString& spelling : alias.spellings) {
                out.index.insert(spelling, int(out.all.size()));
                out.all.emplace_back(alias.role, spelling);
                out.longest = qMax(out.longest, spelling.size());
            }
        }
        return out;
    }();
    return s;
}

} // namespace

Roles resolve_roles(const Headers& headers)
{
    // One pass over the headers, looking each up among the few spellings: the header
    // that matches a spelling last wins it.
    const Spellings& known = spellings();
    std::vector<const QString*> match(known.all.size(), nullptr);
    for (const QString& h : headers.names()) {
        const QStringView trimmed = QStringView(h).trimmed();
        if (trimmed.size() > known.longest)
            continue;
        const auto it = known.index.constFind(trimmed.toString().toLower());
        if (it != known.index.constEnd())
            match[size_t(*it)] = &h;
    }
    Roles roles;
    for (size_t i = 0; i < known.all.size(); ++i) {
        const Role role = known.all[i].first;
        if (match[i] && !roles.has(role))
            roles[role] = *match[i];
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

qint64 bib_int(const QString& bib_text)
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

qint64 bib_int(const Record& record, const Roles& roles)
{
    if (!roles.has(Role::bib) || !record.headers().contains(roles.column(Role::bib)))
        return NO_BIB_NUMBER;
    return bib_int(record.value(roles.column(Role::bib)));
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
    // An ordered JSON object finds a key by scanning its members; the set keeps a roster
    // with thousands of columns, or settings naming many earlier columns, linear.
    auto& members = static_cast<Config::object_t::Container&>(fields.get_ref<Config::object_t&>());
    // Members hold const keys, which a growing vector would copy; reserving also keeps the
    // keys in place for the views below.
    members.reserve(members.size() + size_t(headers.size()));
    std::unordered_set<std::string_view> present;
    present.reserve(members.size() + size_t(headers.size()));
    for (const auto& member : members)
        present.insert(member.first);
    bool added = false;
    for (const QString& h : headers.names()) {
        if (APP_COLS.contains(h))
            continue;
        std::string key = to_json_text(h);
        if (present.contains(key))
            continue;
        // Appended as the object's last member, as inserting it by name would.
        members.emplace_back(std::move(key), Config(roles.is_role_column(h)));
        present.insert(members.back().first);
        added = true;
    }
    return added;
}
