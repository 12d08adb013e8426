// DetailPanel: the middle pane that shows one runner and edits its tent, times and comment.
#pragma once

#include "field_value_label.h"
#include "pane_context.h"
#include "record.h"

#include <QLabel>
#include <QLineEdit>
#include <QList>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class RunnerHistoryView;
class StationSession;
class TouchButton;
class QGridLayout;
class QScrollArea;

// Longest comment the panel lets the operator type, in code points.
inline constexpr int COMMENT_CAP = 50;

// The four edited values as the dirty rule compares them: the tent as selected, the rest trimmed.
struct DetailState {
    QString tent;
    QString in;
    QString out;
    QString comment;
    friend bool operator==(const DetailState&, const DetailState&) = default;
};

class DetailPanel final : public QWidget {
    Q_OBJECT
public:
    // Builds the layout, then sets SAVE's state.
    DetailPanel(StationSession& session, const PaneContext& ui, QWidget* parent);

    // Bib of the loaded runner; nothing while the panel is empty.
    std::optional<QString> current_bib;
    // The state captured at the last load, save, clear or guard answer.
    DetailState detail_loaded;

    DetailState detail_state() const;
    bool detail_dirty() const;

    // Rebuilds the displayed-field rows for the open roster's columns.
    void build_detail_fields();
    // Every value label wraps at max(140, width - 150) pixels.
    void update_detail_wrap(int width);

    // Loads the runner row_by_bib holds for the bib; an unknown bib changes nothing.
    void load_detail(const QString& bib);
    // Loads this very record (a row whose bib is blank or repeated has no row_by_bib entry
    // of its own); nullptr changes nothing.
    void load_record(Record* record);
    // The loaded record; after the roster was replaced under it, the new roster's record for
    // the loaded bib; nullptr while the panel is empty or no such record exists.
    Record* current_record() const;
    void clear_detail();

    // True = go on; false = the operator cancelled. Asks only while the panel is dirty.
    bool guard_unsaved();
    // Writes the panel into the loaded record through the session (saved, and sent when that
    // record is the one its bib stands for). The status tells the outcome.
    void save_current();
    void update_save_btn();
    // Cuts the comment to COMMENT_CAP code points, then re-evaluates SAVE.
    void on_comment_key();
    void set_detail_tent(const QString& name);
    // CLEAR: empties IN and OUT and deselects the tent; saves nothing.
    void clear_current_times();
    // One button per non-blank tent name in frame's grid, current shown green. With the names
    // unchanged the buttons are only recoloured and keep their commands.
    void render_tent_buttons(QWidget* frame, const QString& current,
                             const std::function<void(const QString&)>& callback);

    // The list picked another record: asks to save unsaved edits first (yes saves, no
    // discards), then loads it. The loaded record itself changes nothing.
    void pick_record(Record* picked);

    // The phone-list address shown at the bottom (blank while the phone list is off).
    void set_url(const QString& url);

    QString selected_tent() const { return selected_tent_; }
    QLineEdit* in_edit() const { return in_edit_; }
    QLineEdit* out_edit() const { return out_edit_; }
    QPlainTextEdit* comment_edit() const { return comment_; }
    TouchButton* save_button() const { return btn_save_; }
    TouchButton* clear_button() const { return btn_clear_; }
    TouchButton* in_now_button() const { return btn_in_now_; }
    TouchButton* out_now_button() const { return btn_out_now_; }
    // The tent buttons shown now, in order.
    QList<TouchButton*> tent_buttons() const { return buttons_in(tents_frame_); }
    QWidget* fields_area() const { return fields_box_; }
    // The displayed fields in order: column names and their value labels.
    QStringList field_columns() const;
    QList<FieldValueLabel*> field_value_labels() const;
    QLabel* url_label() const { return lbl_url_; }
    QLabel* title_label() const { return lbl_title_; }
    // The field name labels, in the order of field_value_labels.
    QList<QLabel*> field_name_labels() const;
    // Holds everything the panel shows: it scrolls when the panel is too small for it.
    QScrollArea* scroll_area() const { return scroll_; }
    // Columns of the tent buttons' grid now.
    int tent_columns() const { return tent_columns_; }
    // The loaded runner's history, below the comment.
    RunnerHistoryView* history_view() const { return history_; }

Q_SIGNALS:
    // The dirty state may have changed (the quick entry enables its buttons by it).
    void dirty_changed();
    // SAVE wrote the loaded runner (the list follows, the quick entry clears).
    void saved(const QString& bib);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct FieldRow {
        QString column;
        QLabel* name = nullptr;
        FieldValueLabel* value = nullptr;
    };

    QWidget* build_header();
    // Title, CLEAR and SAVE on one line when they fit the width, else the buttons below.
    void arrange_header(int width);
    // As many equal tent buttons a row as the width holds with every name fitting.
    void arrange_tent_buttons(int width);
    QWidget* build_time_row(const QString& caption, QLineEdit*& edit, TouchButton*& now);
    QLabel* make_caption(const QString& text);
    void scroll_to_history();
    void load(Record* record, const QString& bib);
    void on_edit();
    void cap_comment();
    // The touch buttons in a frame's layout (not those already taken out and awaiting deletion).
    static QList<TouchButton*> buttons_in(const QWidget* frame);

    StationSession& session_;
    PaneContext ui_;
    Record* record_ = nullptr;
    HeadersPtr record_headers_; // the roster the loaded record belongs to
    QString selected_tent_;
    bool loading_ = false; // a load or clear is writing the fields

    QScrollArea* scroll_ = nullptr;
    QWidget* header_ = nullptr;
    QGridLayout* header_grid_ = nullptr;
    QLabel* lbl_title_ = nullptr;
    int header_rows_ = 0;
    int tent_columns_ = 0;
    QList<FieldRow> field_rows_;
    QWidget* fields_box_ = nullptr;
    QWidget* tents_frame_ = nullptr;
    QLineEdit* in_edit_ = nullptr;
    QLineEdit* out_edit_ = nullptr;
    QPlainTextEdit* comment_ = nullptr;
    TouchButton* btn_save_ = nullptr;
    TouchButton* btn_clear_ = nullptr;
    TouchButton* btn_in_now_ = nullptr;
    TouchButton* btn_out_now_ = nullptr;
    RunnerHistoryView* history_ = nullptr;
    QLabel* lbl_url_ = nullptr;
};
