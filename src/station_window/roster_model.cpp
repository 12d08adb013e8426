// The roster list's table model: cells, alignment and row colours computed on demand.
#include "roster_model.h"

RosterModel::RosterModel(const Roles& roles, DisplayTime display, QColor out_colour,
                         QColor in_colour, QObject* parent)
    : QAbstractTableModel(parent), display_(std::move(display)), out_colour_(std::move(out_colour)),
      in_colour_(std::move(in_colour)), columns_(roles)
{
}

int RosterModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(records_.size());
}

int RosterModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : LIST_COLUMN_COUNT;
}

Record* RosterModel::record_at(int row) const
{
    return row >= 0 && size_t(row) < records_.size() ? records_[size_t(row)] : nullptr;
}

QVariant RosterModel::data(const QModelIndex& index, int role) const
{
    const Record* record = index.isValid() ? record_at(index.row()) : nullptr;
    if (!record)
        return {};
    const auto column = ListColumn(index.column());
    switch (role) {
    case Qt::DisplayRole:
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
        switch (row_kind(*record, columns_)) {
        case RowKind::out:
            return out_colour_;
        case RowKind::in:
            return in_colour_;
        case RowKind::none:
            return {}; // the list's own text colour
        }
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
    beginResetModel();
    records_ = std::move(records);
    columns_.reset();
    rows_by_record_.clear();
    index_built_ = false;
    endResetModel();
}

int RosterModel::row_of(const Record* record) const
{
    if (!index_built_) {
        rows_by_record_.reserve(qsizetype(records_.size()));
        for (size_t i = 0; i < records_.size(); ++i)
            rows_by_record_.insert(records_[i], int(i));
        index_built_ = true;
    }
    return rows_by_record_.value(record, -1);
}

bool RosterModel::refresh_record(const Record* record)
{
    const int row = row_of(record);
    if (row < 0)
        return false;
    Q_EMIT dataChanged(index(row, 0), index(row, LIST_COLUMN_COUNT - 1));
    return true;
}
