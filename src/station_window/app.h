// App: the station window. Builds the panes over one StationSession and connects them; holds no
// station state of its own.
#pragma once

#include "fonts.h"
#include "palette.h"
#include "pane_context.h"
#include "station_session.h"

#include <QMainWindow>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class DetailPanel;
class HealthPanel;
class HealthView;
class ListPane;
class ChatPane;
class PhoneList;
class Prompts;
class QLabel;
class QTimer;
class QuickEntry;
class RadioConnecting;
class Record;
class TouchButton;

class App : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window in start-up order; config_path is the settings file in use.
    App(Overrides overrides, QString config_path, const Clock& clock, Prompts& prompts);
    ~App() override;

    StationSession& session() const { return *session_; }
    const Palette& palette() const { return palette_; }
    Fonts& fonts() const { return *fonts_; }
    Prompts& prompts() const { return prompts_; }
    PaneContext ui() const { return {palette_, *fonts_, prompts_}; }

    ListPane* list() const { return list_; }
    DetailPanel* detail() const { return detail_; }
    QuickEntry* quick() const { return quick_; }
    ChatPane* chat() const { return chat_; }
    PhoneList* phone() const { return phone_; }
    HealthView* health() const { return health_view_; }

    // An operator's message: through the session, so a sync warning does not replace it at once.
    void set_status(const QString& text);
    QString status_text() const;
    void refresh_title();
    // Opens a roster file; false (after the "Load error" box) when it cannot be read.
    bool open_csv(const QString& path) { return session_->open_roster(path); }
    // Font size at run time: every widget using a named font follows.
    void apply_font_size(int size);
    void toggle_light_mode();
    void on_app_close();

    // The runner the detail panel shows, kept across a settings save that may reopen the
    // roster: its record while the same roster stays open, else its bib.
    struct LoadedRunner {
        std::optional<QString> bib;
        Record* record = nullptr;
        HeadersPtr headers;
    };
    LoadedRunner loaded_runner() const;
    void restore_loaded_runner(const LoadedRunner& runner);

    // Setup: the F2 key and the toolbar button. The dialog lives in a library above this one,
    // so the program installs it as `setup_opener`; without one the press only says so.
    void open_setup();
    std::function<void(App&)> setup_opener;

    // Coverage: the toolbar button follows `route_log`; the report window, like Setup, is
    // installed by the program as `report_window_opener`.
    void refresh_cov_btn();
    QString routing_log_path() const;
    void show_coverage_report();
    void show_report_window(const QString& report);
    std::function<void(App&, const QString&)> report_window_opener;

    // How the process ends after shut-down; tests replace the hard exit.
    std::function<void(int)> exit_process;
    // Whether start-up asks for a maximised window (not with --station).
    bool start_maximized() const { return session_->overrides().station.isEmpty(); }
    // Shows the window as start-up wants it: maximised, or placed for a named station.
    void show_as_started();

    TouchButton* theme_button() const { return btn_theme_; }
    TouchButton* setup_button() const { return btn_setup_; }
    TouchButton* coverage_button() const { return btn_coverage_; }
    QLabel* processed_label() const { return lbl_processed_; }
    // "⚠ N overdue" beside the counter; hidden while no runner is overdue.
    QLabel* overdue_label() const { return lbl_overdue_; }
    QLabel* mesh_label() const { return lbl_mesh_; }
    HealthPanel* health_area() const { return health_; }
    RadioConnecting* radio_connecting() const { return radio_connecting_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_toolbar(QWidget* host);
    void build_status_bar(QWidget* host);
    void build_body(QWidget* host);
    void connect_panes();
    void place_window();
    void not_available_yet(const QString& what);
    // The runner is listed (the whole roster when the view hides it), selected, and loaded.
    void show_runner(const QString& bib);
    // After a save: the list follows the change and the loaded runner stays selected.
    void reselect_current();
    void on_record_picked(Record* picked);
    // Puts the session's chosen text on the status bar; it clears itself after STATUS_CLEAR_MS.
    void show_status(const QString& text);
    void on_roster_replaced();
    void on_settings_applied();
    void show_processed(const QString& text);
    void show_overdue(int count);
    void refresh_mesh_label();

    StationSession* session_ = nullptr;
    Palette palette_;
    std::unique_ptr<Fonts> fonts_;
    Prompts& prompts_;

    ListPane* list_ = nullptr;
    DetailPanel* detail_ = nullptr;
    QuickEntry* quick_ = nullptr;
    ChatPane* chat_ = nullptr;
    PhoneList* phone_ = nullptr;
    HealthView* health_view_ = nullptr;

    QWidget* coverage_gap_ = nullptr; // the 6 px right of the Coverage button, hidden with it
    QLabel* lbl_title_ = nullptr;
    QLabel* lbl_processed_ = nullptr;
    QLabel* lbl_overdue_ = nullptr;
    QLabel* lbl_mesh_ = nullptr;
    QLabel* lbl_status_ = nullptr;
    TouchButton* btn_theme_ = nullptr;
    TouchButton* btn_setup_ = nullptr;
    TouchButton* btn_coverage_ = nullptr;
    HealthPanel* health_ = nullptr;
    RadioConnecting* radio_connecting_ = nullptr;
    QTimer* status_clear_ = nullptr;
    qint64 last_toggle_ms_ = -1000000;
};
