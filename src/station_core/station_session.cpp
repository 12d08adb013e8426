// StationSession: settings, roster open and save, the operator's changes, received changes.
#include "station_session.h"

#include "code_points.h"
#include "csv.h"
#include "failure.h"
#include "mesh_node.h"
#include "sync_engine.h"
#include "sync_mode.h"
#include "time_text.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTimer>

#include <cstdio>
#include <mutex>

using namespace Qt::StringLiterals;

StationSession::StationSession(Overrides overrides, QString config_path, const Clock& clock,
                               QObject* parent)
    : QObject(parent), overrides_(std::move(overrides)), config_path_(std::move(config_path)),
      clock_(clock), headers_(std::make_shared<Headers>())
{
    cfg_ = load_config(config_path_);
    // A station override also switches this run to the demo transport and turns a sync mode of off
    // into both. The bus override is applied only together with a station override.
    if (!overrides_.station.isEmpty()) {
        cfg_["mesh_station"] = to_json_text(overrides_.station);
        if (parse_sync_mode(cfg_string(cfg_, "mesh_mode")) == SyncMode::off)
            cfg_["mesh_mode"] = to_json_text(sync_mode_name(SyncMode::both));
        cfg_["mesh_transport"] = "demo";
        if (!overrides_.bus.isEmpty())
            cfg_["mesh_bus"] = to_json_text(overrides_.bus);
    }
    // The writer's thread leaves its outcome under a mutex and posts a call without data, so
    // the hand-over is one a thread checker can see.
    keeper_.set_write_outcome_handler([this](const QString& failure) {
        {
            const std::lock_guard lock(write_outcomes_mutex_);
            write_outcomes_.push_back(failure);
        }
        // The queued call runs take_write_outcomes on this object's thread. One call may drain
        // several outcomes, in which case the later calls find the queue empty.
        QMetaObject::invokeMethod(this, "take_write_outcomes", Qt::QueuedConnection);
    });
    status_hold_ = new QTimer(this);
    status_hold_->setSingleShot(true);
    connect(status_hold_, &QTimer::timeout, this, [this] { end_status_hold(); });
    // The engine is created last because it takes the whole session. The destructor resets it
    // first.
    sync_ = std::make_unique<SyncEngine>(*this);
}

StationSession::~StationSession()
{
    // The engine's node points into the records; it goes first.
    sync_.reset();
}

int StationSession::processed_count() const
{
    // The count is taken from the sync engine's health, not from the rows.
    return int(sync_->health().own_count());
}

QString StationSession::station_id() const
{
    // The override is returned as given, while the setting is trimmed.
    return !overrides_.station.isEmpty() ? overrides_.station
                                         : cfg_string(cfg_, "mesh_station").trimmed();
}

QString StationSession::my_tent_name() const
{
    const QStringList names = cfg_string_list(cfg_, "tent_names");
    const int i = cfg_int(cfg_, "default_tent_index");
    // An index outside the list, or one naming a blank entry, gives no tent.
    if (i < 0 || i >= names.size() || names.at(i).trimmed().isEmpty())
        return {};
    return names.at(i);
}

QStringList StationSession::tent_names() const
{
    QStringList out;
    for (const QString& n : cfg_string_list(cfg_, "tent_names"))
        if (!n.trimmed().isEmpty())
            out.append(n);
    return out;
}

QString StationSession::now_text() const
{
    return ::now_in_format(clock_, cfg_string(cfg_, "time_format"));
}

QString StationSession::display_time(const QString& text) const
{
    return reformat_time(text, cfg_string(cfg_, "time_format"));
}

bool StationSession::open_roster(const QString& path)
{
    // Changes still on their way to the old roster's file are written first.
    if (!roster_file_.isEmpty())
        wait_for_saves();
    // A load failure returns before any member changes, so the previously open roster stays in
    // place.
    CsvTable table;
    try {
        table = load_csv(path);
    } catch (const std::exception& e) {
        Q_EMIT problem(u"Load error"_s, u"Could not load roster:\n%1"_s.arg(failure_text(e)));
        return false;
    }
    // The role map and the bib index are rebuilt from the new rows before the keeper sees them.
    // The keeper receives them together with the bib column's position.
    headers_ = table.headers;
    rows_ = std::move(table.rows);
    roles_ = resolve_roles(*headers_);
    row_by_bib_ = build_row_by_bib(rows_, roles_);
    QStringList notices;
    try {
        // The position is -1 when no column has the bib role.
        const int bib_pos =
            roles_.has(Role::bib) ? headers_->index_of(roles_.column(Role::bib)) : -1;
        const RosterKeeper::Opened opened =
            keeper_.open(path, headers_, rows_, row_by_bib_, bib_pos);
        notices = opened.warnings;
        if (opened.repaired_rows > 0)
            notices.append(
                u"Restored %1 change(s) from the change journal."_s.arg(opened.repaired_rows));
    } catch (const Failure& f) {
        // A journal failure does not stop the open; it only becomes a notice, like the keeper's
        // warnings.
        notices.append(u"Roster file NOT updated from the change journal: %1"_s.arg(f.text()));
    }
    // The runner history is rebuilt from what the keeper loaded while opening, so runner_history
    // never reads files.
    history_.rebuild(keeper_.take_loaded_history());
    complete_displayed_fields(cfg_, *headers_, roles_);
    roster_file_ = path;
    cfg_["csv_path"] = to_json_text(path);
    // The settings are written only when neither the csv nor the station override is given, and a
    // failure here is ignored.
    if (overrides_.csv.isEmpty() && overrides_.station.isEmpty()) {
        try {
            save_config(cfg_, config_path_);
        } catch (const std::exception&) {
            // The roster is open either way; the settings reach the file at the next save.
        }
    }
    Q_EMIT roster_replaced();
    // The views are told to rebuild first, and then the mesh restarts on the new roster.
    sync_->init_mesh();
    for (const QString& n : std::as_const(notices))
        std::fprintf(stderr, "%s\n", qPrintable(n));
    // Notices go to standard error one per line, and to the status bar as one joined text.
    if (!notices.isEmpty())
        set_status(notices.join(u"  "_s));
    return true;
}

bool StationSession::finish_save(const std::function<void()>& save)
{
    // Any std::exception becomes last_save_error_ and a save_failed signal. A success clears the
    // last error.
    try {
        save();
    } catch (const std::exception& e) {
        last_save_error_ = failure_text(e);
        Q_EMIT save_failed(last_save_error_);
        return false;
    }
    last_save_error_.clear();
    return true;
}

bool StationSession::save_all()
{
    const bool saved = finish_save([this] { keeper_.save_all(roster_file_, rows_, row_by_bib_); });
    // roster_updated is emitted only when the whole-roster save succeeded.
    if (saved)
        Q_EMIT roster_updated(ChangeOrigin::local);
    return saved;
}

ChangeOutcome StationSession::check_in(const QString& bib, const QString& tent, QString* time)
{
    Record* r = find(bib);
    // An unknown bib returns found false, writes nothing and leaves *time untouched.
    if (!r)
        return {};
    const QString in = now_text();
    if (time)
        *time = in;
    // Check-in sets the tent and the in time and leaves the out time and the comment as they are.
    // Check-out sets only the out time.
    return commit_edit(*r, bib, {tent, in, std::nullopt, std::nullopt});
}

ChangeOutcome StationSession::check_out(const QString& bib, QString* time)
{
    Record* r = find(bib);
    if (!r)
        return {};
    const QString out = now_text();
    if (time)
        *time = out;
    return commit_edit(*r, bib, {std::nullopt, std::nullopt, out, std::nullopt});
}

ChangeOutcome StationSession::commit_edit(Record& record, const QString& bib,
                                          const RecordEdit& edit)
{
    if (edit.tent)
        record.set(u"Tent"_s, *edit.tent);
    if (edit.in)
        record.set(u"InTime"_s, *edit.in);
    if (edit.out)
        record.set(u"OutTime"_s, *edit.out);
    if (edit.comment)
        record.set(u"Comment"_s, *edit.comment);
    // The timestamp is renewed even when the edit sets no field.
    record._ts = clock_.epoch_seconds();
    // A radio packet holds one line: the comment is cut to fit before it is stored, so this
    // station and its peers keep the same text.
    const MeshNode* node = sync_->node();
    // The comment is fitted only when a node with a non-negative line budget exists and this
    // record is the one its bib maps to. It is replaced by what fitting_comment returns for a line
    // built from the record's current values.
    if (node && node->line_budget >= 0 && row_by_bib_.find(bib) == &record) {
        const QString comment = cut_code_points(record.value(u"Comment"_s), MAX_COMMENT);
        const QString fitting =
            node->fitting_comment({node->station, 0, record._ts, bib, record.value(u"Tent"_s),
                                   record.value(u"InTime"_s), record.value(u"OutTime"_s), comment});
        if (fitting != comment)
            record.set(u"Comment"_s, fitting);
    }
    // The station stamped is the node's when one exists, else the station id from the settings.
    record._ts_station = sync_->node() ? sync_->node()->station : station_id();
    // A failed save does not stop the change. History, signals and the broadcast still follow, and
    // the outcome carries the error.
    const bool saved =
        finish_save([&] { keeper_.record_changed(record, bib, ChangeOrigin::local); });
    add_to_history(bib, record, ChangeOrigin::local);
    Q_EMIT record_changed(bib, ChangeOrigin::local);
    // Only the record the bib maps to is sent; a row whose bib another row also carries stays
    // local.
    if (row_by_bib_.find(bib) == &record)
        sync_->broadcast(bib);
    Q_EMIT roster_updated(ChangeOrigin::local);
    return {true, saved ? QString() : last_save_error_};
}

void StationSession::note_merged_change(const QString& bib, const Record& record)
{
    try {
        // A journal failure for a merged change is only logged. No save_failed is emitted, and the
        // fsync waits for sync_merged.
        keeper_.record_changed(record, bib, ChangeOrigin::mesh);
    } catch (const std::exception& e) {
        log(u"JOURNAL error: %1"_s.arg(failure_text(e)));
    }
    add_to_history(bib, record, ChangeOrigin::mesh);
    Q_EMIT record_changed(bib, ChangeOrigin::mesh);
}

void StationSession::add_to_history(const QString& bib, const Record& record, ChangeOrigin origin)
{
    history_.add(journal_entry_for(-1, bib, record, origin));
}

void StationSession::sync_merged()
{
    try {
        // One keeper sync covers a whole batch of merged changes. Observers are told even when it
        // fails.
        keeper_.sync();
    } catch (const std::exception& e) {
        log(u"JOURNAL error: %1"_s.arg(failure_text(e)));
    }
    Q_EMIT roster_updated(ChangeOrigin::mesh);
}

void StationSession::move_roster_to(const QString& path)
{
    // The keeper writes what is on its way to the old file before it moves.
    roster_file_ = path;
    try {
        const QString warning = keeper_.retarget(path, rows_, row_by_bib_);
        if (!warning.isEmpty())
            set_status(u"Change history NOT copied beside %1: %2"_s.arg(path, warning));
    } catch (const Failure& f) {
        set_status(u"Change journal NOT started beside %1: %2"_s.arg(path, f.text()));
    }
}

QString StationSession::wait_for_saves()
{
    // Once the writer is idle, delivering this object's queued calls now runs take_write_outcomes
    // before the caller continues.
    const QString failure = keeper_.wait_idle();
    // Outcomes queued by the writer would otherwise arrive after the caller moved on.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return failure;
}

void StationSession::take_write_outcomes()
{
    std::deque<QString> outcomes;
    {
        const std::lock_guard lock(write_outcomes_mutex_);
        // The queue is swapped out under the lock and handled outside it, so the writer thread
        // never waits on the handlers' signals and status updates.
        outcomes.swap(write_outcomes_);
    }
    for (const QString& failure : outcomes)
        on_background_write(failure);
}

void StationSession::on_background_write(const QString& failure)
{
    // An empty outcome is a successful write. "Saved again" is shown only when it ends a run of
    // failures.
    if (failure.isEmpty()) {
        if (!last_background_failure_.isEmpty())
            set_status(u"Roster file saved again."_s);
        last_background_failure_.clear();
        return;
    }
    // One box per run of failures; the writer keeps retrying and nothing is lost meanwhile.
    if (!last_background_failure_.isEmpty())
        return;
    last_background_failure_ = failure;
    last_save_error_ = failure;
    Q_EMIT save_failed(failure);
    set_status(u"Roster file NOT saved: %1 (changes are kept in the journal)"_s.arg(failure));
}

void StationSession::convert_time_format(const QString& new_format)
{
    // With no rows or no roster file, nothing is converted. A failure here shows a problem box
    // rather than save_failed.
    if (rows_.empty() || roster_file_.isEmpty())
        return;
    convert_times(rows_, new_format);
    try {
        keeper_.save_all(roster_file_, rows_, row_by_bib_);
    } catch (const std::exception& e) {
        Q_EMIT problem(u"Save error"_s, u"Could not rewrite times:\n%1"_s.arg(failure_text(e)));
    }
}

bool StationSession::apply_settings(const QString& old_time_format, QString* error)
{
    try {
        // The settings file is written first. When that fails, the call returns before any time
        // conversion, roster change or mesh rebuild.
        save_config(cfg_, config_path_);
    } catch (const std::exception& e) {
        if (error)
            *error = failure_text(e);
        return false;
    }
    const QString new_format = cfg_string(cfg_, "time_format");
    if (new_format != old_time_format)
        convert_time_format(new_format); // into the roster file in force before this save

    bool opened = false;
    const QString csv = cfg_string(cfg_, "csv_path");
    // An existing file is opened, even when it is the roster already open, and open_roster
    // restarts the mesh itself. Every other path, including a failed open, restarts the mesh just
    // below.
    if (!csv.isEmpty() && QFileInfo::exists(csv))
        opened = open_roster(csv); // writes waiting merged changes to the old file first
    else if (!csv.isEmpty() && !roster_file_.isEmpty()) {
        // A new path that names no file yet: the open roster moves there with its next save.
        // Received changes still on their way belong to the file they were merged for.
        move_roster_to(csv);
    }
    if (!opened)
        sync_->init_mesh();
    Q_EMIT settings_applied();
    return true;
}

void StationSession::shut_down()
{
    // Every step goes on whatever the one before did.
    try {
        // The keeper is flushed only when a roster is open. The failure returned by wait_idle is
        // not used, and errors are swallowed so that the sync still stops.
        if (!roster_file_.isEmpty()) {
            keeper_.sync();
            keeper_.wait_idle();
        }
    } catch (...) {
    }
    try {
        sync_->stop();
    } catch (...) {
    }
}

void StationSession::set_status(const QString& text)
{
    // A message always restarts the hold. The timer is armed only when a warning is waiting, and
    // is restarted for the full remaining hold.
    status_priority_.message(text, clock_.epoch_ms());
    if (status_priority_.warning_waiting())
        status_hold_->start(int(status_priority_.hold_left_ms(clock_.epoch_ms())));
    Q_EMIT status(text);
}

void StationSession::set_sync_warning(const QString& text, bool may_clear)
{
    const qint64 now = clock_.epoch_ms();
    // No value leaves the bar as it is; a value, possibly empty, is emitted to replace what is
    // shown.
    const std::optional<QString> show = status_priority_.warning(text, now, may_clear);
    if (show)
        Q_EMIT status(*show);
    // A timer already running is left alone, so repeated warnings during a hold do not move its
    // end.
    if (status_priority_.warning_waiting() && !status_hold_->isActive())
        status_hold_->start(int(status_priority_.hold_left_ms(now)));
}

void StationSession::end_status_hold()
{
    const qint64 now = clock_.epoch_ms();
    if (const std::optional<QString> show = status_priority_.hold_over(now))
        Q_EMIT status(*show);
    else if (status_priority_.warning_waiting())
        status_hold_->start(int(status_priority_.hold_left_ms(now))); // the timer ran early
}

void StationSession::log(const QString& text) const
{
    // The raw setting is used, with "?" when the key is absent. A station override appears here
    // because the constructor writes it into the settings.
    const QString station =
        cfg_.contains("mesh_station") ? cfg_string(cfg_, "mesh_station") : u"?"_s;
    const QByteArray line = u"[MESH %1] %2\n"_s.arg(station, text).toUtf8();
    // The line is written and flushed at once, so log lines appear on standard output as they
    // happen.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}
