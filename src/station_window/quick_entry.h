// QuickEntry: the bar where the operator types a bib and checks runners in and out.
#pragma once

#include "pane_context.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

struct ChangeOutcome;
class StationSession;
class QLayout;
class QLineEdit;
class Record;
class TouchButton;

class QuickEntry : public QWidget {
    Q_OBJECT
public:
    QuickEntry(StationSession& session, const PaneContext& ui, QWidget* parent);

    // Set by the window: whether the detail panel may be left (asks about unsaved edits),
    // whether it has unsaved edits, and the bib it shows (Resend with an empty field).
    std::function<bool()> may_leave_detail;
    std::function<bool()> detail_dirty;
    std::function<QString()> loaded_bib;

    // "lookup", "checkin" or "checkout": what Enter does.
    QString mode() const { return mode_; }
    void set_mode(const QString& mode);
    void mode_action(const QString& mode);
    void quick_submit();
    void update_qe_buttons();
    void commit_checkin(const QString& bib, const QString& tent);
    // Resends the bib in the field, else the one the detail panel shows.
    void resend_selected();
    void jump_to(const QString& bib);
    void clear_qe();
    // Puts a bib into the field (list selection does this).
    void set_bib_text(const QString& bib);

    QLineEdit* bib_field() const { return bib_field_; }
    TouchButton* lookup_button() const { return btn_lookup_; }
    TouchButton* checkin_button() const { return btn_checkin_; }
    TouchButton* checkout_button() const { return btn_checkout_; }
    TouchButton* resend_button() const { return btn_resend_; }
    TouchButton* resend_all_button() const { return btn_resend_all_; }
    TouchButton* chat_button() const { return btn_chat_; }
    QWidget* tent_picker() const { return picker_; }
    // "Did you mean": the roster's bibs near an unknown bib, one button each; hidden when none.
    QWidget* suggestions() const { return suggestions_; }
    QList<TouchButton*> suggestion_buttons() const;

Q_SIGNALS:
    // The runner is to be shown: listed, selected and loaded into the detail panel.
    void show_runner(const QString& bib);
    void chat_requested();

private:
    void show_tent_picker(const QString& bib);
    void clear_tent_picker();
    void show_suggestions(const QString& bib);
    void clear_suggestions();
    // The status after a check-in or check-out: saved, or NOT saved with the reason.
    void report(const QString& saved_text, const QString& bib, const ChangeOutcome& outcome);

    StationSession& session_;
    PaneContext ui_;
    QString mode_ = QStringLiteral("lookup");
    QLineEdit* bib_field_ = nullptr;
    TouchButton* btn_lookup_ = nullptr;
    TouchButton* btn_checkin_ = nullptr;
    TouchButton* btn_checkout_ = nullptr;
    TouchButton* btn_resend_ = nullptr;
    TouchButton* btn_resend_all_ = nullptr;
    TouchButton* btn_chat_ = nullptr;
    // The picker and the suggestions are rows of their own under the bar's controls, each
    // wrapping its buttons, so every tent name is readable at any width and font size.
    QWidget* picker_ = nullptr;
    QLayout* picker_layout_ = nullptr;
    QWidget* suggestions_ = nullptr;
    QLayout* suggestions_layout_ = nullptr;
};
