// One roster row in memory, the roster's shared column list, and the bib index over the rows.
#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// The four columns the program adds and keeps, in this order.
inline const QStringList APP_COLS = {QStringLiteral("Tent"), QStringLiteral("InTime"),
                                     QStringLiteral("OutTime"), QStringLiteral("Comment")};

// Column names in file order. A name that repeats resolves to its last position,
// so a record holds one value for it and a save writes that value into each copy.
class Headers {
public:
    Headers() = default;
    explicit Headers(QStringList names) : names_(std::move(names))
    {
        index_.reserve(names_.size());
        for (int i = 0; i < names_.size(); ++i)
            index_.insert(names_.at(i), i);
    }
    const QStringList& names() const { return names_; }
    int size() const { return int(names_.size()); }
    // Position holding the value of this column, or -1.
    int index_of(const QString& name) const { return index_.value(name, -1); }
    bool contains(const QString& name) const { return index_.contains(name); }

private:
    QStringList names_;
    QHash<QString, int> index_;
};

using HeadersPtr = std::shared_ptr<const Headers>;

// Values stored by column position against the shared header list, plus the sync stamp
// (`_ts`, `_ts_station`), which lives in memory only and is never written to the file.
class Record {
public:
    explicit Record(HeadersPtr headers)
        : headers_(std::move(headers)), values_(size_t(headers_->size()))
    {
    }

    // The value of a column; empty when the roster has no such column.
    QString value(const QString& column) const
    {
        const int i = headers_->index_of(column);
        return i < 0 ? QString() : values_[size_t(i)];
    }
    // Sets a column's value; a column the roster does not have is ignored.
    void set(const QString& column, const QString& v)
    {
        const int i = headers_->index_of(column);
        if (i >= 0)
            values_[size_t(i)] = v;
    }
    // Raw access by the position that holds a column's value.
    const QString& at(int position) const { return values_[size_t(position)]; }
    void set_at(int position, QString v) { values_[size_t(position)] = std::move(v); }
    const Headers& headers() const { return *headers_; }

    qint64 _ts = 0;
    QString _ts_station;

private:
    HeadersPtr headers_;
    std::vector<QString> values_;
};

// Owns the records in file order; their addresses never change while the roster is open.
using RecordList = std::vector<std::unique_ptr<Record>>;

// Map from trimmed bib text to the very records of a RecordList, in insertion order
// (the order the bibs were first entered); entering a bib again replaces its record
// but keeps its place.
class RowsByBib {
public:
    Record* find(const QString& bib) const
    {
        const auto it = pos_.constFind(bib);
        return it == pos_.constEnd() ? nullptr : entries_[size_t(*it)].second;
    }
    void insert(const QString& bib, Record* r)
    {
        const auto it = pos_.constFind(bib);
        if (it != pos_.constEnd()) {
            entries_[size_t(*it)].second = r;
            return;
        }
        pos_.insert(bib, int(entries_.size()));
        entries_.emplace_back(bib, r);
    }
    void clear()
    {
        pos_.clear();
        entries_.clear();
    }
    void reserve(int n)
    {
        pos_.reserve(n);
        entries_.reserve(size_t(n));
    }
    int size() const { return int(entries_.size()); }
    bool empty() const { return entries_.empty(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    QHash<QString, int> pos_;
    std::vector<std::pair<QString, Record*>> entries_;
};
