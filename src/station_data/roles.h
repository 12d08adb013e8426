// Column roles: which roster columns hold the bib, names, age, sex, e-mail and phone.
#pragma once

#include "config.h"
#include "record.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

enum class Role { bib, last, first, age, sex, email, phone };

struct RoleAlias {
    Role role;
    QString name;          // the role's name, 'bib' ... 'phone'
    QStringList spellings; // lower-case header spellings, most preferred first
};

// Every role in table order with its header spellings.
extern const std::array<RoleAlias, 7> ROLE_ALIASES;

// The column each role resolved to (the header exactly as written), or none.
class Roles {
public:
    const std::optional<QString>& operator[](Role r) const { return columns_[size_t(r)]; }
    std::optional<QString>& operator[](Role r) { return columns_[size_t(r)]; }
    // The column, or the empty text when the role has none.
    QString column(Role r) const { return columns_[size_t(r)].value_or(QString()); }
    bool has(Role r) const { return columns_[size_t(r)].has_value(); }
    // Whether the column plays any role.
    bool is_role_column(const QString& column) const;
    friend bool operator==(const Roles&, const Roles&) = default;

private:
    std::array<std::optional<QString>, 7> columns_;
};

// Matches the headers, trimmed and lower-cased, to each role's spellings in order.
Roles resolve_roles(const Headers& headers);

// The map in table order, as {'bib': 'No.', ..., 'sex': None, ...}; quote renders a
// text item (by default between single quotes, as written).
QString roles_repr(const Roles& roles, const std::function<QString(const QString&)>& quote = {});

// The value 10^12 that sorts non-numeric bibs after all numeric ones.
constexpr qint64 NO_BIB_NUMBER = 1000000000000LL;

// The bib ordering key: the whole number the trimmed bib text spells (optional sign,
// decimal digits; saturating at the 64-bit limits), else NO_BIB_NUMBER.
qint64 bib_int(const Record& record, const Roles& roles);
qint64 bib_int(const QString& bib_text);

// Maps each record's trimmed bib to it, in file order, a later record replacing an earlier
// one under the same bib; empty when no bib column was resolved.
RowsByBib build_row_by_bib(RecordList& rows, const Roles& roles);

// Adds a `displayed_fields` entry for every non-app header that has none: true for role
// columns, false otherwise. Existing entries stay. Returns whether anything was added.
bool complete_displayed_fields(Config& cfg, const Headers& headers, const Roles& roles);
