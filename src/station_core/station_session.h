// StationSession: one station's state and operations without any widget: the settings, the open
// roster and its file, check-in, check-out, edits, and the sync engine. Panes observe its
// signals; everything runs on the thread that owns it.
#pragma once

#include "change_history.h"
#include "change_journal.h"
#include "clock.h"
#include "config.h"
#include "record.h"
#include "roles.h"
#include "roster_keeper.h"
#include "status_priority.h"
#include "sync_state.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class SyncEngine;
class QTimer;
struct ChatMessage;

// Command-line overrides of one run (`station`, `csv`, `bus`, `config`); empty = not given.
struct Overrides {
    QString station;
    QString csv;
    QString bus;
    QString config;
};

// The synced values an operator's change sets; a value left empty-optional stays as it is.
struct RecordEdit {
    std::optional<QString> tent;
    std::optional<QString> in;
    std::optional<QString> out;
    std::optional<QString> comment;
};

// What became of an operator's change.
struct ChangeOutcome {
    bool found = false; // the bib is on the roster
    QString save_error; // empty when the change is durable
};

class StationSession : public QObject {
    Q_OBJECT
public:
    // Reads the settings (config_path) and applies the overrides; opens no roster yet.
    StationSession(Overrides overrides, QString config_path, const Clock& clock,
                   QObject* parent = nullptr);
    ~StationSession() override;

    // --- settings ---
    const Config& config() const { return cfg_; }
    // For the settings dialog, which writes its values here and then calls apply_settings.
    Config& config_for_edit() { return cfg_; }
    const Overrides& overrides() const { return overrides_; }
    const QString& config_path() const { return config_path_; }
    const Clock& clock() const { return clock_; }

    // --- the open roster ---
    const HeadersPtr& headers() const { return headers_; }
    const RecordList& rows() const { return rows_; }
    const RowsByBib& by_bib() const { return row_by_bib_; }
    Record* find(const QString& bib) { return row_by_bib_.find(bib); }
    const Roles& roles() const { return roles_; }
    // Where saves go; empty while no roster is open.
    const QString& roster_file() const { return roster_file_; }
    int processed_count() const;

    // --- derived from the settings ---
    // The --station override, else the trimmed `mesh_station`.
    QString station_id() const;
    // The station's own tent, or empty.
    QString my_tent_name() const;
    // Non-blank tent names in order.
    QStringList tent_names() const;
    // Now, in the time format of the settings.
    QString now_text() const;
    // A stored time in the time format of the settings.
    QString display_time(const QString& text) const;

    // --- operations ---
    // Opens a roster file; false (after `problem` "Load error") when it cannot be read.
    bool open_roster(const QString& path);
    // Writes the whole roster now; false after `save_failed`.
    bool save_all();
    // Checks a runner in at a tent now. Nothing happens for an unknown bib.
    ChangeOutcome check_in(const QString& bib, const QString& tent, QString* time = nullptr);
    // Checks a runner out now.
    ChangeOutcome check_out(const QString& bib, QString* time = nullptr);
    // The operator's change to this very record (a row whose bib is blank or repeated too):
    // written, stamped as this station's change now, journalled and fsynced, the roster rewrite
    // queued, and sent when the record is the one its bib stands for (a row whose bib another
    // row also carries stays local). Check-in and check-out are edits too.
    ChangeOutcome commit_edit(Record& record, const QString& bib, const RecordEdit& edit);
    // The settings dialog has written its values into config_for_edit(): saves the settings,
    // rewrites times into a new format, opens or moves the roster, rebuilds the sync. False,
    // with nothing applied past the settings, when the settings file cannot be written.
    bool apply_settings(const QString& old_time_format, QString* error = nullptr);
    // From now on the open roster is saved to `path` (a file that does not exist yet).
    void move_roster_to(const QString& path);
    // Blocks until the roster file holds every change handed to the background writer; the
    // writer's last failure, or empty.
    QString wait_for_saves();
    // Makes every change durable and stops the sync link (closing the station).
    void shut_down();
    // The last failure of a save (empty after a success).
    QString last_save_error() const { return last_save_error_; }

    // --- received changes (the sync engine) ---
    // A received change was applied to a record: journalled now, fsynced by sync_merged().
    void note_merged_change(const QString& bib, const Record& record);
    // Makes the merged changes journalled so far durable; tells the observers once.
    void sync_merged();
    // The runner's changes, oldest first: read from the roster's history and journal files when
    // it opened, extended by every change since, so asking never reads a file.
    std::vector<HistoryItem> runner_history(const QString& bib) const
    {
        return history_.items(bib);
    }

    // This station's processed bibs, as the heartbeat counts them.
    RowsByBib& records_for_sync() { return row_by_bib_; }

    SyncEngine& sync() { return *sync_; }
    const SyncEngine& sync() const { return *sync_; }

    // One sync log line: "[MESH <station>] text" on standard output.
    void log(const QString& text) const;
    // Shows a status text (the window's status bar) at once; a non-empty one holds the bar for
    // StatusPriority::HOLD_MS against sync warnings.
    void set_status(const QString& text);
    // The sync health's warning in force (empty: none). Shown unless an operator's message holds
    // the bar, then when its hold ends if still in force; an empty text clears the warning shown
    // last, only with may_clear (false: the bar shows something else since).
    void set_sync_warning(const QString& text, bool may_clear = true);
    const StatusPriority& status_priority() const { return status_priority_; }

Q_SIGNALS:
    // Another roster is open (or the first one): every view rebuilds.
    void roster_replaced();
    // One record's values changed: by this station's operator or merged from another station.
    void record_changed(const QString& bib, ChangeOrigin origin);
    // The processed count or the whole-roster views may differ (after changes, once per batch).
    void roster_updated(ChangeOrigin origin);
    // A text for the status bar.
    void status(const QString& text);
    // A save failed: the window shows "Save error".
    void save_failed(const QString& why);
    // An error the operator must see in a box.
    void problem(const QString& title, const QString& text);
    // The settings were applied (title, font size, phone list and coverage button follow).
    void settings_applied();

private:
    // Runs a save; on failure `save_failed` and false.
    bool finish_save(const std::function<void()>& save);
    // Outcomes the roster writer's thread left, handled on this object's thread.
    Q_INVOKABLE void take_write_outcomes();
    void on_background_write(const QString& failure);
    void convert_time_format(const QString& new_format);
    void end_status_hold();
    void add_to_history(const QString& bib, const Record& record, ChangeOrigin origin);

    Overrides overrides_;
    QString config_path_;
    const Clock& clock_;
    Config cfg_;
    HeadersPtr headers_;
    RecordList rows_;
    RowsByBib row_by_bib_;
    Roles roles_;
    QString roster_file_;
    ChangeHistory history_;
    // Declared before the keeper, whose writer thread reaches them until the keeper has gone.
    std::mutex write_outcomes_mutex_;
    std::deque<QString> write_outcomes_;
    RosterKeeper keeper_;
    QString last_save_error_;
    QString last_background_failure_;
    StatusPriority status_priority_;
    QTimer* status_hold_ = nullptr; // fires when an operator's message stops holding the bar
    std::unique_ptr<SyncEngine> sync_;
};
