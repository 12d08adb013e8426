// App: the station window. A mediator over its panes; owns the settings map and the open roster.
#pragma once

#include "config.h"
#include "fonts.h"
#include "palette.h"
#include "record.h"
#include "roles.h"
#include "roster_keeper.h"

#include <QMainWindow>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

class Clock;
class DetailPanel;
class ListPane;
class Prompts;
class QLabel;
class QTimer;
class QuickEntry;
class TouchButton;
class HealthPanel;
class MeshWiring;
class SyncHealth;
class ChatPane;
class PhoneList;

// Command-line overrides of one run (`station`, `csv`, `bus`, `config`); empty = not given.
struct Overrides {
    QString station;
    QString csv;
    QString bus;
    QString config;
};

class App : public QMainWindow {
    Q_OBJECT
public:
    // Builds the window in start-up order; config_path is the settings file in use.
    App(Overrides overrides, QString config_path, const Clock& clock, Prompts& prompts);
    ~App() override;

    // --- state shared with the panes (UI thread only) ---
    Config cfg;
    Overrides overrides;
    QString config_path;
    Palette palette;
    std::unique_ptr<Fonts> fonts;
    const Clock& clock;
    Prompts& prompts;

    HeadersPtr headers;          // open roster's columns (empty Headers when none)
    RecordList rows;             // records in file order
    RowsByBib row_by_bib;        // trimmed bib -> the same records
    Roles roles;
    QString roster_file;         // where saves go; empty while no roster is open
    RosterKeeper keeper;         // journal and background rewrite of roster_file

    ListPane* list = nullptr;
    DetailPanel* detail = nullptr;
    QuickEntry* quick = nullptr;
    MeshWiring* mesh = nullptr;   // node, transport, inbox
    SyncHealth* health = nullptr; // heartbeats and the health panel
    ChatPane* chat = nullptr;     // chat pane, compose windows, popups
    PhoneList* phone = nullptr;   // phone checklist page server

    // --- hand-offs from the sync wiring to the other sync concerns (each may be absent) ---
    void sync_reset_heard();
    void sync_redraw_health();
    void sync_on_heartbeat(const QString& station, qint64 count, const QString& checksum);
    void sync_note_checkin_peer(const QString& line);
    void sync_note_local_change();
    void sync_on_chat(const QString& sender, const QString& recipient, const QString& text,
                      const QString& msgid);
    void sync_rebuild_phone_page();
    void sync_roster_changed();

    // --- operations other parts call ---
    void _set_status(const QString& text);
    QString status_text() const;
    void _refresh_title();
    // Opens a roster file; false (after the "Load error" box) when it cannot be read.
    bool _open_csv(const QString& path);
    // Writes the whole roster to roster_file now; false after the "Save error" box.
    bool _persist();
    // Makes the operator's change to a record durable: stamps it as this station's change now,
    // journals it (fsynced) and queues the roster rewrite. False after the "Save error" box.
    bool commit_change(const QString& bib, Record& record);
    // A received change was applied to a record: journalled now, fsynced by sync_merged().
    void note_merged_change(const QString& bib, const Record& record);
    // Makes the merged changes journalled so far durable (end of a drain).
    void sync_merged();
    // From now on the open roster is saved to `path` (a file that does not exist yet).
    void move_roster_to(const QString& path);
    // Blocks until the roster file holds every change handed to the background writer;
    // the writer's last failure, or empty.
    QString wait_for_saves();
    // This station's identity: the --station override, else the trimmed `mesh_station`.
    QString station_id() const;
    // The last failure text of _persist or commit_change (empty after a success).
    QString last_save_error() const { return last_save_error_; }
    QString _now() const;
    QString _disp_time(const QString& text) const;
    void convert_time_format(const QString& new_format);
    // Sends one bib's state to the other stations (logs "SEND skipped" while no node exists).
    void _mesh_broadcast(const QString& bib);
    void _copy_to_clipboard(const QString& text);
    // Font size at run time: every widget using a named font follows.
    void apply_font_size(int size);
    void _toggle_light_mode();
    // The station's own tent, or empty.
    QString _my_tent_name() const;
    // Non-blank tent names in order.
    QStringList tent_names() const;
    // One sync log line: "[MESH <station>] parts...".
    void _mlog(const QString& text) const;
    void _on_app_close();

    // Setup: the F2 key and the toolbar button. The dialog lives in a library above this one,
    // so the program installs it as `setup_opener`; without one the press only says so.
    void _open_setup();
    std::function<void(App&)> setup_opener;

    // Coverage: the toolbar button follows `route_log`; the report window, like Setup, is
    // installed by the program as `report_window_opener`.
    void _refresh_cov_btn();
    QString _routing_log_path() const;
    void _show_coverage_report();
    void _show_report_window(const QString& report);
    std::function<void(App&, const QString&)> report_window_opener;

    // How the process ends after shut-down; tests replace the hard exit.
    std::function<void(int)> exit_process;
    // Whether start-up asks for a maximised window (not with --station).
    bool start_maximized() const { return overrides.station.isEmpty(); }
    // Shows the window as start-up wants it: maximised, or placed for a named station.
    void show_as_started();

    TouchButton* theme_button() const { return btn_theme_; }
    TouchButton* setup_button() const { return btn_setup_; }
    TouchButton* coverage_button() const { return btn_coverage_; }
    QLabel* processed_label() const { return lbl_processed_; }
    QLabel* mesh_label() const { return lbl_mesh_; }
    HealthPanel* health_area() const { return health_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_toolbar(QWidget* host);
    void build_status_bar(QWidget* host);
    void build_body(QWidget* host);
    void place_window();
    void not_available_yet(const QString& what);
    void show_save_error(const QString& why);
    // Runs a save; on failure the "Save error" box, else the list follows the change.
    bool finish_save(const std::function<void()>& save);
    void on_background_write(const QString& failure);
    QWidget* coverage_gap_ = nullptr; // the 6 px right of the Coverage button, hidden with it

    QString last_save_error_;
    QString last_background_failure_;
    QLabel* lbl_title_ = nullptr;
    QLabel* lbl_processed_ = nullptr;
    QLabel* lbl_mesh_ = nullptr;
    QLabel* lbl_status_ = nullptr;
    TouchButton* btn_theme_ = nullptr;
    TouchButton* btn_setup_ = nullptr;
    TouchButton* btn_coverage_ = nullptr;
    HealthPanel* health_ = nullptr;
    QTimer* status_clear_ = nullptr;
    qint64 last_toggle_ms_ = -1000000;
};
