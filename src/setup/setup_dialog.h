// SetupDialog: the modal settings dialog over the main window, its import and its save.
#pragma once

#include "import_progress.h"
#include "setup_values.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <array>
#include <memory>
#include <optional>

class App;
class FileDialogs;
class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLineEdit;
class QScreen;
class QScrollArea;
class QVBoxLayout;
class SetupLooks;
class TouchButton;

class SetupDialog : public QDialog {
    Q_OBJECT
public:
    SetupDialog(App& app, FileDialogs& files);
    ~SetupDialog() override;

    // "Open existing CSV...": a chosen file replaces the roster path entry.
    void pick_csv();
    // "Import Excel -> CSV...": asks for the workbook and the CSV, then imports off the UI thread.
    void import_excel();
    // Asks before discarding changes; puts the opening font size back and closes.
    void cancel();
    // Applies the values (see setup_apply.cpp); closes on success.
    void save();

    // The values the controls hold now, and those they held at opening.
    SetupValues current_values() const;
    const SetupValues& opening_values() const { return opening_; }
    bool saving() const { return saving_; }
    // The import under way, or nullptr.
    ImportJob* import_job() const { return import_job_; }
    // Replaces the import run on the import thread (tests).
    void set_import_function(ImportFunction run) { import_run_ = std::move(run); }

    QLineEdit* roster_entry() const { return roster_; }
    QLineEdit* title_entry() const { return title_; }
    QLineEdit* tent_entry(int i) const { return tents_.at(size_t(i)); }
    QComboBox* default_tent_pick() const { return default_tent_; }
    QComboBox* font_pick() const { return font_; }
    QComboBox* time_format_pick() const { return time_format_; }
    QLineEdit* beacon_entry() const { return beacon_; }
    QLineEdit* overdue_entry() const { return overdue_; }
    const QList<QCheckBox*>& field_checks() const { return field_checks_; }
    QComboBox* mode_pick() const { return mode_; }
    QCheckBox* send_comments_check() const { return send_comments_; }
    QLineEdit* station_entry() const { return station_; }
    // Exactly one of these two exists: the entry without usable channels, else the pick list.
    QLineEdit* channel_entry() const { return channel_entry_; }
    QComboBox* channel_pick() const { return channel_pick_; }
    QString channel_number() const;
    QString channel_name() const { return channel_name_; }
    QComboBox* transport_pick() const { return transport_; }
    QLineEdit* bus_entry() const { return bus_; }
    QLineEdit* radio_entry() const { return radio_; }
    QCheckBox* route_log_check() const { return route_log_; }
    QCheckBox* web_check() const { return web_; }
    QLineEdit* port_entry() const { return port_; }
    TouchButton* save_button() const { return btn_save_; }
    TouchButton* cancel_button() const { return btn_cancel_; }
    TouchButton* import_button() const { return btn_import_; }
    TouchButton* open_csv_button() const { return btn_open_; }
    QScrollArea* scroll_area() const { return scroll_; }
    QScrollArea* fields_area() const { return fields_scroll_; }

    // Wheel steps of 120 per scroll unit, truncated toward zero; positive scrolls up.
    static int wheel_units(int angle_delta) { return -(angle_delta / 120); }

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_header(QVBoxLayout* outer);
    QWidget* build_body();
    void build_database(QVBoxLayout* body);
    void build_title_and_tents(QVBoxLayout* body);
    void build_choices(QVBoxLayout* body);
    void build_fields(QVBoxLayout* body);
    void build_mesh(QVBoxLayout* body);
    void build_phone(QVBoxLayout* body);
    void build_channel_control(QHBoxLayout* row);
    void fill_start_values();
    void on_tent_text_changed();
    void on_default_tent_picked(int position);
    void on_font_picked(int index);
    // Widens the dialog (from 580 px up to the screen's width) to its widest row.
    void fit_width();
    const QScreen* screen_for_size() const;
    void on_channel_picked(int index);
    void on_import_finished(const QString& csv, const ImportOutcome& outcome);
    // Ends the dialog without asking (after Save or a confirmed Cancel).
    void finish(int result);
    void release_wheel();
    // Save's first step and its undoing after a failed settings write.
    void show_saving(bool on);

    App& app_;
    FileDialogs& files_;
    std::unique_ptr<SetupLooks> looks_;
    SetupValues opening_;
    int opening_font_ = 11;
    bool saving_ = false;
    bool finishing_ = false;
    bool wheel_bound_ = false;
    QPointer<ImportJob> import_job_;
    ImportFunction import_run_;

    QList<ChannelEntry> channels_;
    QString channel_number_; // with the pick list: the number it leaves
    QString channel_name_;

    QScrollArea* scroll_ = nullptr;
    QScrollArea* fields_scroll_ = nullptr;
    QLineEdit* roster_ = nullptr;
    QLineEdit* title_ = nullptr;
    std::array<QLineEdit*, 5> tents_{};
    QComboBox* default_tent_ = nullptr;
    QComboBox* font_ = nullptr;
    QComboBox* time_format_ = nullptr;
    QLineEdit* beacon_ = nullptr;
    QLineEdit* overdue_ = nullptr;
    QList<QCheckBox*> field_checks_;
    QStringList field_columns_;
    QComboBox* mode_ = nullptr;
    QCheckBox* send_comments_ = nullptr;
    QLineEdit* station_ = nullptr;
    QLineEdit* channel_entry_ = nullptr;
    QComboBox* channel_pick_ = nullptr;
    QComboBox* transport_ = nullptr;
    QLineEdit* bus_ = nullptr;
    QLineEdit* radio_ = nullptr;
    QCheckBox* route_log_ = nullptr;
    QCheckBox* web_ = nullptr;
    QLineEdit* port_ = nullptr;
    TouchButton* btn_save_ = nullptr;
    TouchButton* btn_cancel_ = nullptr;
    TouchButton* btn_import_ = nullptr;
    TouchButton* btn_open_ = nullptr;
};

// Opens the Setup dialog over the window (or raises the one already open) and returns it.
SetupDialog* open_setup_dialog(App& app, FileDialogs& files);
// Makes the window's F2 key and Setup button open the dialog; files must outlive the window.
void install_setup_dialog(App& app, FileDialogs& files);
