// The roster list's table model: cells, alignment and row colours computed on demand.
#include "roster_model.h"

#include <cmath>

namespace {

double channel_luminance(double c)
{
    // Turns an sRGB channel in 0..1 into linear light: small values scale linearly, and larger
    // ones follow the 2.4 power curve.
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& c)
{
    // The weights add to 1, so the luminance stays in 0..1, and green counts most.
    return 0.2126 * channel_luminance(c.redF()) + 0.7152 * channel_luminance(c.greenF()) +
           0.0722 * channel_luminance(c.blueF());
}

} // namespace

double contrast_ratio(const QColor& a, const QColor& b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    // Order does not matter because the lighter colour is always the numerator. For example, white
    // on black gives (1 + 0.05) / (0 + 0.05) = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readable_colour(const QColor& colour, const QColor& against, double ratio)
{
    if (contrast_ratio(colour, against) >= ratio)
        return colour;
    // Away from the background's side: darker on a light background, lighter on a dark one.
    const bool darker = luminance(against) > 0.18;
    float h = 0;
    float s = 0;
    float l = 0;
    float a = 0;
    colour.getHslF(&h, &s, &l, &a);
    QColor out = colour;
    constexpr int STEPS = 100;
    // Each of up to 100 steps moves lightness a further 1% toward black or white, and the loop
    // stops at the first colour that reaches the ratio. For example, l = 0.6 going darker gives
    // 0.54 at step 10. If no step reaches it, step 100 returns lightness 0 or 1.
    for (int i = 1; i <= STEPS && contrast_ratio(out, against) < ratio; ++i) {
        const float step = float(i) / STEPS;
        const float lightness = darker ? l * (1 - step) : l + (1 - l) * step;
        out = QColor::fromHslF(h, s, lightness, a).toRgb();
    }
    return out;
}

RosterModel::RosterModel(const Roles& roles, DisplayTime display, QColor out_colour,
                         QColor in_colour, QObject* parent)
    : QAbstractTableModel(parent), display_(std::move(display)), out_colour_(std::move(out_colour)),
      in_colour_(std::move(in_colour)), columns_(roles)
{
}

int RosterModel::rowCount(const QModelIndex& parent) const
{
    // The model is a flat table, so a valid parent has no rows.
    return parent.isValid() ? 0 : int(records_.size());
}

int RosterModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LIST_COLUMN_COUNT;
}

Record* RosterModel::record_at(int row) const
{
    // Returns null for a negative row or one past the end.
    return row >= 0 && size_t(row) < records_.size() ? records_[size_t(row)] : nullptr;
}

QVariant RosterModel::data(const QModelIndex& index, int role) const
{
    // An invalid index, or a row with no record, gives an empty value for every role.
    const Record* record = index.isValid() ? record_at(index.row()) : nullptr;
    if (!record)
        return {};
    const auto column = ListColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
        // Only overdue rows have their flag cell replaced by the mark; every other cell comes from
        // row_cell.
        if (column == ListColumn::flag && is_overdue(*record))
            return OVERDUE_MARK;
        return row_cell(*record, columns_, column, display_);
    case Qt::TextAlignmentRole:
        switch (column) {
        case ListColumn::flag:
        case ListColumn::age:
            return int(Qt::AlignCenter);
        case ListColumn::bib:
            return int(Qt::AlignRight | Qt::AlignVCenter);
        default:
            return int(Qt::AlignLeft | Qt::AlignVCenter);
        }
    case Qt::ForegroundRole:
        // Text colour follows the row's kind.
        switch (row_kind(*record, columns_)) {
        case RowKind::out:
            return out_colour_;
        case RowKind::in:
            return in_colour_;
        case RowKind::none:
            return {}; // the list's own text colour
        }
        // Reached only for a RowKind value that the switch does not list.
        return {};
    default:
        return {};
    }
}

QVariant RosterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= LIST_COLUMN_COUNT)
        return {};
    if (role == Qt::DisplayRole)
        return LIST_HEADINGS[size_t(section)];
    return {};
}

void RosterModel::set_records(std::vector<Record*> records)
{
    // The reset also empties the column cache and the row index, which rebuilds on the next
    // row_of.
    beginResetModel();
    records_ = std::move(records);
    columns_.reset();
    rows_by_record_.clear();
    index_built_ = false;
    endResetModel();
}

int RosterModel::row_of(const Record* record) const
{
    // The first lookup after a reset indexes every row in one pass, and later lookups use the
    // hash.
    if (!index_built_) {
        rows_by_record_.reserve(qsizetype(records_.size()));
        for (size_t i = 0; i < records_.size(); ++i)
            rows_by_record_.insert(records_[i], int(i));
        index_built_ = true;
    }
    // A record that is not listed gives -1.
    return rows_by_record_.value(record, -1);
}

bool RosterModel::refresh_record(const Record* record)
{
    const int row = row_of(record);
    if (row < 0)
        return false;
    // Invalidates every column of the row, because any of the record's values may have changed.
    Q_EMIT dataChanged(index(row, 0), index(row, LIST_COLUMN_COUNT - 1));
    return true;
}

bool RosterModel::is_overdue(const Record& record) const
{
    // An empty set answers false at once. Otherwise the row must be of the in kind and its trimmed
    // bib must be in the set.
    return !overdue_.isEmpty() && row_kind(record, columns_) == RowKind::in &&
           overdue_.contains(columns_.bib(record).trimmed());
}

void RosterModel::set_overdue(QSet<QString> bibs)
{
    // When the set is unchanged, no row is redrawn.
    if (bibs == overdue_)
        return;
    // The old set is kept to compare against. Only the rows that entered or left the set get a
    // dataChanged, and only for the flag column.
    const QSet<QString> before = std::exchange(overdue_, std::move(bibs));
    const int flag = int(ListColumn::flag);
    for (size_t i = 0; i < records_.size(); ++i) {
        const QString bib = columns_.bib(*records_[i]).trimmed();
        if (before.contains(bib) != overdue_.contains(bib))
            Q_EMIT dataChanged(index(int(i), flag), index(int(i), flag));
    }
}
