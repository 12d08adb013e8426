// QuickEntry: the bar where the operator types a bib and checks runners in and out.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class App;
class QHBoxLayout;
class QLineEdit;
class Record;
class TouchButton;

class QuickEntry : public QWidget {
    Q_OBJECT
public:
    QuickEntry(App& app, QWidget* parent);

    // "lookup", "checkin" or "checkout": what Enter does.
    QString mode() const { return mode_; }
    void _set_mode(const QString& mode);
    void _mode_action(const QString& mode);
    void _quick_submit();
    void _update_qe_buttons();
    void _commit_checkin(const QString& bib, const QString& tent);
    // The stamped out time, or nothing when the bib is not on the roster.
    std::optional<QString> _checkout_bib(const QString& bib);
    void _jump_to(const QString& bib);
    void _reselect_current();
    void _clear_qe();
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

private:
    void show_tent_picker(const QString& bib);
    void clear_tent_picker();
    // The status after a check-in or check-out: saved, or NOT saved with the reason.
    void report(const QString& saved_text, const QString& bib);

    App& app_;
    QString mode_ = QStringLiteral("lookup");
    QLineEdit* bib_field_ = nullptr;
    TouchButton* btn_lookup_ = nullptr;
    TouchButton* btn_checkin_ = nullptr;
    TouchButton* btn_checkout_ = nullptr;
    TouchButton* btn_resend_ = nullptr;
    TouchButton* btn_resend_all_ = nullptr;
    TouchButton* btn_chat_ = nullptr;
    QWidget* picker_ = nullptr;
    QHBoxLayout* picker_layout_ = nullptr;
};
