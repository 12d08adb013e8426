// RosterModel: the roster list's rows, one per listed record, keyed by record rather than by bib.
#pragma once

#include "roster_views.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>

#include <vector>

class RosterModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // roles must outlive the model; display gives a stored time's shown form.
    RosterModel(const Roles& roles, DisplayTime display, QColor out_colour, QColor in_colour,
                QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // Replaces every row; the records must stay alive until the next call.
    void set_records(std::vector<Record*> records);
    const std::vector<Record*>& records() const { return records_; }
    Record* record_at(int row) const;
    // The record's row, or -1 when it is not listed.
    int row_of(const Record* record) const;
    // Redraws the record's row from its current values; false when it is not listed.
    bool refresh_record(const Record* record);

private:
    DisplayTime display_;
    QColor out_colour_;
    QColor in_colour_;
    std::vector<Record*> records_;
    mutable RosterColumns columns_;
    // Built on the first lookup after the rows change, so filling the list stays linear.
    mutable QHash<const Record*, int> rows_by_record_;
    mutable bool index_built_ = false;
};
