// RosterModel: the roster list's rows, one per listed record, keyed by record rather than by bib.
#pragma once

#include "roster_views.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QSet>

#include <vector>

// The flag column's mark of an overdue runner (in place of the comment dot), so the row does
// not speak by colour alone.
inline const QString OVERDUE_MARK = QStringLiteral("\u26A0");

// WCAG contrast ratio of two colours (1 to 21).
double contrast_ratio(const QColor& a, const QColor& b);
// The colour, made lighter or darker (same hue and saturation) away from `against` until
// their contrast reaches the ratio; unchanged when it already does.
QColor readable_colour(const QColor& colour, const QColor& against, double ratio = 4.5);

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
    // The trimmed bibs whose rows carry the overdue mark; redraws the rows whose mark changed.
    void set_overdue(QSet<QString> bibs);
    const QSet<QString>& overdue() const { return overdue_; }
    bool is_overdue(const Record& record) const;

private:
    DisplayTime display_;
    QColor out_colour_;
    QColor in_colour_;
    std::vector<Record*> records_;
    QSet<QString> overdue_;
    mutable RosterColumns columns_;
    // Built on the first lookup after the rows change, so filling the list stays linear.
    mutable QHash<const Record*, int> rows_by_record_;
    mutable bool index_built_ = false;
};
