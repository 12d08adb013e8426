// ListPane: the left pane: filter keyboard, scope and view buttons, and the roster list.
#pragma once

#include "pane_context.h"
#include "roster_views.h"

#include <QHash>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class StationSession;
class QLabel;
class QTimer;
class QTreeView;
class Record;
class RosterModel;
class RowHeightDelegate;
class TouchButton;

class ListPane : public QWidget {
    Q_OBJECT
public:
    ListPane(StationSession& session, const PaneContext& ui, QWidget* parent);

    // Set by the window: asks about unsaved edits of the detail panel and empties it; false
    // when the operator cancelled. Scope, view and filter changes go through it.
    std::function<bool()> may_leave_detail;

    // Lists the current scope and view; empties the filter; updates the counter.
    void refresh_view();
    // Scope ALL, view IN DATABASE, then `refresh_view`.
    void show_all();
    // Replaces the rows by these records, in this order, and reports their number.
    void populate(std::vector<Record*> records);
    // Empties the list without a status message. The rows point into the window's records,
    // so the window calls this before those records go (its destructor), since hiding a
    // list that still has rows asks them for their cells.
    void clear_rows();
    // Redraws the row of the record row_by_bib holds for the bib, if it is listed.
    void refresh_row(const QString& bib);
    // Lists the records the filter text selects (scope ALL, view IN DATABASE).
    void apply_filter();
    // The Processed counter; view_count defaults to the size of the current scope and view.
    void update_processed(std::optional<int> view_count = {});
    // The list's selection changed: tells which record the operator picked.
    void on_select();
    void on_scope();
    void on_view();
    void filter_append(QChar c);
    void filter_backspace();
    void set_filter(const QString& text);

    const Scope& scope() const { return scope_; }
    View view() const { return view_; }
    QString filter_text() const { return filter_; }
    bool has_row(const Record* record) const;
    // Selects the record's row and scrolls it into view. Does not load it: the caller has
    // loaded it or does so next, so no question is asked and the quick-entry field keeps
    // its text.
    void select_record(Record* record);
    // The record of the selected row, or nullptr.
    Record* selected_record() const;

    RosterModel* model() const { return model_; }
    QTreeView* view_widget() const { return list_; }
    QLabel* filter_display() const { return display_; }
    TouchButton* scope_button() const { return btn_scope_; }
    TouchButton* view_button() const { return btn_view_; }
    TouchButton* backspace_button() const { return btn_backspace_; }
    TouchButton* clear_button() const { return btn_clear_; }
    // The filter key for a letter, comma or digit, or nullptr.
    TouchButton* key_button(QChar c) const { return keys_.value(c, nullptr); }
    // Height of every list row: the base font size x 2 + 6.
    int row_height() const;

    // Marks the runners overdue now (`overdue_minutes` after their check-in at this station's
    // tent, not out) and tells the count when it changed. Runs once a minute and after every
    // change of the roster or the settings.
    void refresh_overdue();
    int overdue_count() const;
    QTimer* overdue_timer() const { return overdue_timer_; }

Q_SIGNALS:
    // The operator selected a row (not select_record).
    void record_picked(Record* record);
    // The toolbar's "Processed: ..." text.
    void processed_text_changed(const QString& text);
    // How many runners are overdue at this tent, after it changed.
    void overdue_changed(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build_filter_row();
    // Filter keys in a grid of equal columns, 1 pixel apart.
    QWidget* build_keys(const QString& captions, int columns, int gap_below);
    QWidget* build_cycle_buttons();
    QTreeView* build_list();
    TouchButton* make_key(QWidget* parent, QChar c);
    // The unsaved-edits question, then an empty detail panel; false when cancelled.
    bool guard();
    // Scope ALL and view IN DATABASE, shown on the two buttons.
    void reset_to_all();
    void show_captions();
    void show_filter();
    // Left-aligned while the filter fits its display, else right-aligned so its end shows.
    void align_filter_display();
    void apply_font_size(int size);
    // Every column as wide as its heading and content, the name taking what is left; when
    // the width runs short the tent column gives way first, then the name.
    void fit_columns();
    // The longest bib, age and tent texts of the listed rows, for fit_columns.
    void measure_rows();
    // The open roster's list orders, rebuilt when another roster has been opened.
    const RosterOrder& order();

    StationSession& session_;
    PaneContext ui_;
    Scope scope_;
    View view_ = View::INDB;
    QString filter_;
    bool selecting_ = false; // select_record is moving the selection
    std::unique_ptr<RosterOrder> order_;
    HeadersPtr order_headers_; // held, so a later roster's headers never share its address
    const Record* order_first_ = nullptr;
    size_t order_size_ = 0;

    QLabel* display_ = nullptr;
    TouchButton* btn_backspace_ = nullptr;
    TouchButton* btn_clear_ = nullptr;
    TouchButton* btn_scope_ = nullptr;
    TouchButton* btn_view_ = nullptr;
    QHash<QChar, TouchButton*> keys_;
    QTreeView* list_ = nullptr;
    RosterModel* model_ = nullptr;
    RowHeightDelegate* delegate_ = nullptr;
    QTimer* overdue_timer_ = nullptr;
    // The longest texts by characters among the listed rows.
    QString longest_bib_;
    QString longest_age_;
    QString longest_tent_;
};
