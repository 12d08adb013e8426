// App: start-up order, the window frame, the roster open/save, status bar and shut-down.
#include "app.h"

#include "chat_pane.h"
#include "clock.h"
#include "coverage_report.h"
#include "csv.h"
#include "detail_panel.h"
#include "failure.h"
#include "health_panel.h"
#include "list_pane.h"
#include "mesh_node.h"
#include "mesh_sync_wiring.h"
#include "phone_list.h"
#include "prompts.h"
#include "quick_entry.h"
#include "sync_health.h"
#include "time_text.h"
#include "touch_button.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

constexpr int STATUS_CLEAR_MS = 30000;

// The toolbar strip: items laid out left and right, the Processed counter at its exact middle.
class Toolbar : public QWidget {
public:
    using QWidget::QWidget;
    QLabel* centre = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        place_centre();
    }
    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        place_centre();
    }

public:
    void place_centre()
    {
        if (!centre)
            return;
        centre->adjustSize();
        centre->move((width() - centre->width()) / 2, (height() - centre->height()) / 2);
        centre->raise();
    }
};

QWidget* strip(QWidget* parent, const QString& colour, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(u"#%1 { background-color: %2; }"_s.arg(QString::fromLatin1(name), colour));
    return w;
}

QLabel* label(QWidget* parent, const QString& text, const QString& fg, const QString& bg)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(u"QLabel { color: %1; background-color: %2; }"_s.arg(fg, bg));
    return l;
}

} // namespace

App::App(Overrides overrides_in, QString config_path_in, const Clock& clock_in, Prompts& prompts_in)
    : overrides(std::move(overrides_in)), config_path(std::move(config_path_in)), clock(clock_in),
      prompts(prompts_in), headers(std::make_shared<Headers>())
{
    exit_process = [](int status) {
        std::fflush(stdout);
        std::_Exit(status);
    };
    setWindowTitle(u"Vantorel"_s);
    place_window();
    cfg = load_config(config_path);
    if (cfg_bool(cfg, "light_mode"))
        palette._apply_light_palette();

    if (!overrides.station.isEmpty()) {
        cfg["mesh_station"] = to_json_text(overrides.station);
        if (cfg_string(cfg, "mesh_mode") == u"off")
            cfg["mesh_mode"] = "both";
        cfg["mesh_transport"] = "demo";
        if (!overrides.bus.isEmpty())
            cfg["mesh_bus"] = to_json_text(overrides.bus);
    }
    _refresh_title();

    fonts = std::make_unique<Fonts>(cfg_int(cfg, "font_size"));

    auto* central = strip(this, palette.BG, "central");
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* toolbar_host = new Toolbar(central);
    build_toolbar(toolbar_host);
    auto* status_host = strip(central, palette.BG, "statusbar");
    build_status_bar(status_host);
    quick = new QuickEntry(*this, central);
    auto* body_host = new QWidget(central);
    build_body(body_host);

    outer->addWidget(toolbar_host);
    outer->addWidget(body_host, 1);
    outer->addWidget(quick);
    outer->addWidget(status_host);

    keeper.set_write_outcome_handler([this](const QString& failure) {
        QMetaObject::invokeMethod(this, [this, failure] { on_background_write(failure); },
                                  Qt::QueuedConnection);
    });
    mesh = new MeshWiring(*this);
    health = new SyncHealth(*this);
    phone = new PhoneList(*this);

    const QString roster = !overrides.csv.isEmpty() ? overrides.csv : cfg_string(cfg, "csv_path");
    if (!roster.isEmpty() && QFileInfo::exists(roster))
        _open_csv(roster);
    else
        _set_status(u"No database loaded - open Setup to import your roster."_s);

    auto* f2 = new QShortcut(QKeySequence(Qt::Key_F2), this);
    f2->setContext(Qt::WindowShortcut);
    connect(f2, &QShortcut::activated, this, [this] { _open_setup(); });

    health->start();
    phone->_web_start();
    quick->bib_field()->setFocus();
}

App::~App()
{
    // The list model points at records that `rows` frees before the child widgets go.
    if (list)
        list->clear_rows();
    // The sync concerns reach into the panes; they go first, while the panes still exist.
    delete phone;
    phone = nullptr;
    delete health;
    health = nullptr;
    delete mesh;
    mesh = nullptr;
}

void App::place_window()
{
    setMinimumSize(840, 560);
    if (!overrides.station.isEmpty()) {
        int s = 0;
        for (const char32_t cp : overrides.station.toUcs4())
            s += int(cp);
        resize(1040, 700);
        move(30 + (s % 6) * 80, 30 + (s % 4) * 60);
    } else {
        resize(1100, 720);
    }
}

void App::show_as_started()
{
    if (start_maximized())
        showMaximized();
    else
        show();
}

void App::_refresh_title()
{
    if (lbl_title_)
        lbl_title_->setText(cfg_string(cfg, "app_title"));
    setWindowTitle(overrides.station.isEmpty() ? u"Vantorel"_s
                                               : u"Vantorel - Station %1"_s.arg(overrides.station));
}

void App::build_toolbar(QWidget* host)
{
    auto* bar = static_cast<Toolbar*>(host);
    bar->setObjectName(u"toolbar"_s);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(u"#toolbar { background-color: %1; }"_s.arg(palette.SIDEBAR));
    bar->setFixedHeight(48);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(0);

    lbl_title_ = label(bar, cfg_string(cfg, "app_title"), palette.ACCENT, palette.SIDEBAR);
    fonts->use(lbl_title_, FontName::FONT_BIG);
    row->addWidget(lbl_title_);
    row->addStretch(1);

    // Made always, shown only while `route_log` is on, so Setup can bring it back without a restart.
    btn_coverage_ = _mk_btn(bar, u"Coverage"_s, [this] { _show_coverage_report(); }, palette);
    fonts->use(btn_coverage_, FontName::FONT);
    row->addWidget(btn_coverage_);
    coverage_gap_ = new QWidget(bar);
    coverage_gap_->setFixedWidth(6);
    row->addWidget(coverage_gap_);
    _refresh_cov_btn();
    lbl_mesh_ = label(bar, u"Mesh: off"_s, palette.MUTED, palette.SIDEBAR);
    fonts->use(lbl_mesh_, FontName::FONT);
    row->addSpacing(10);
    row->addWidget(lbl_mesh_);
    row->addSpacing(10);
    btn_theme_ = _mk_btn(bar, cfg_bool(cfg, "light_mode") ? u"Dark Mode"_s : u"Light Mode"_s,
                         [this] { _toggle_light_mode(); }, palette);
    fonts->use(btn_theme_, FontName::FONT);
    row->addWidget(btn_theme_);
    row->addSpacing(4);
    btn_setup_ = _mk_btn(bar, u"Setup  (F2)"_s, [this] { _open_setup(); }, palette,
                         palette.MAUVE, Palette::ON_COLOUR);
    fonts->use(btn_setup_, FontName::FONT);
    row->addWidget(btn_setup_);

    lbl_processed_ = label(bar, u"Processed: 0"_s, u"#ffffff"_s, palette.SIDEBAR);
    fonts->use(lbl_processed_, FontName::FONT_BOLD);
    bar->centre = lbl_processed_;
    fonts->on_resize([bar](int) { bar->place_centre(); });
}

void App::build_status_bar(QWidget* host)
{
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(12, 2, 10, 2);
    row->setSpacing(12);
    lbl_status_ = label(host, QString(), palette.MUTED, palette.BG);
    lbl_status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fonts->use(lbl_status_, FontName::FONT);
    row->addWidget(lbl_status_, 1);
    health_ = new HealthPanel(palette.BG, host);
    row->addWidget(health_);

    status_clear_ = new QTimer(this);
    status_clear_->setSingleShot(true);
    connect(status_clear_, &QTimer::timeout, this, [this] { lbl_status_->clear(); });
}

void App::build_body(QWidget* host)
{
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* split = new QSplitter(Qt::Horizontal, host);
    split->setHandleWidth(6);
    split->setChildrenCollapsible(false);
    split->setStyleSheet(u"QSplitter::handle { background-color: %1; }"_s.arg(palette.BG));

    list = new ListPane(*this, split);
    list->setMinimumWidth(430);
    detail = new DetailPanel(*this, split);
    detail->setMinimumWidth(360);
    chat = new ChatPane(*this, split);

    split->addWidget(list);
    split->addWidget(detail);
    split->addWidget(chat);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setStretchFactor(2, 0);
    split->setSizes({560, 440, 400});
    layout->addWidget(split);
}

void App::_open_setup()
{
    if (setup_opener)
        setup_opener(*this);
    else
        not_available_yet(u"Setup"_s);
}

void App::_refresh_cov_btn()
{
    if (!btn_coverage_)
        return;
    const bool on = cfg_bool(cfg, "route_log");
    btn_coverage_->setVisible(on);
    coverage_gap_->setVisible(on);
}

QString App::_routing_log_path() const
{
    const QString csv = cfg_string(cfg, "csv_path");
    if (csv.isEmpty())
        return {};
    return QFileInfo(csv).dir().filePath(u"mesh_routing.log"_s);
}

void App::_show_coverage_report()
{
    const QString title = u"Coverage report"_s;
    const QString path = _routing_log_path();
    if (path.isEmpty()) {
        prompts.info(this, title, u"No roster loaded, so there's no routing-log location yet."_s);
        return;
    }
    QFile file(path);
    if (!file.exists()) {
        prompts.info(this, title,
                     u"No mesh_routing.log found next to your roster yet.\n\n"
                     "Turn on 'Log mesh routing' in Setup, connect the radio, and let some traffic "
                     "flow - then open this again.\n\nLooked in:\n%1"_s.arg(path));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        prompts.error(this, title, u"Could not read the routing log:\n%1"_s.arg(file.errorString()));
        return;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        prompts.error(this, title, u"Could not read the routing log:\n%1"_s.arg(file.errorString()));
        return;
    }
    // QString::fromUtf8 turns every invalid sequence into U+FFFD.
    const QString text = QString::fromUtf8(bytes);
    const QString report = build_coverage_report(text, path, cfg_string_list(cfg, "tent_names"),
                                                 cfg_string(cfg, "mesh_station"));
    _show_report_window(report);
}

void App::_show_report_window(const QString& report)
{
    if (report_window_opener)
        report_window_opener(*this, report);
    else
        not_available_yet(u"The coverage report window"_s);
}

void App::not_available_yet(const QString& what)
{
    _set_status(u"%1 is not available yet in this version."_s.arg(what));
}

void App::_set_status(const QString& text)
{
    status_clear_->stop();
    lbl_status_->setText(text);
    if (!text.isEmpty())
        status_clear_->start(STATUS_CLEAR_MS);
}

QString App::status_text() const
{
    return lbl_status_->text();
}

bool App::_open_csv(const QString& path)
{
    // Changes still on their way to the old roster's file are written first.
    if (!roster_file.isEmpty())
        wait_for_saves();
    CsvTable table;
    try {
        table = load_csv(path);
    } catch (const std::exception& e) {
        const QString why = dynamic_cast<const Failure*>(&e)
                                ? static_cast<const Failure&>(e).text()
                                : QString::fromUtf8(e.what());
        prompts.error(this, u"Load error"_s, u"Could not load roster:\n%1"_s.arg(why));
        return false;
    }
    headers = table.headers;
    rows = std::move(table.rows);
    roles = resolve_roles(*headers);
    row_by_bib = build_row_by_bib(rows, roles);
    QStringList notices;
    try {
        const int bib_pos = roles.has(Role::bib) ? headers->index_of(roles.column(Role::bib)) : -1;
        const RosterKeeper::Opened opened = keeper.open(path, headers, rows, row_by_bib, bib_pos);
        notices = opened.warnings;
        if (opened.repaired_rows > 0)
            notices.append(u"Restored %1 change(s) from the change journal."_s.arg(opened.repaired_rows));
    } catch (const Failure& f) {
        notices.append(u"Roster file NOT updated from the change journal: %1"_s.arg(f.text()));
    }
    complete_displayed_fields(cfg, *headers, roles);
    roster_file = path;
    cfg["csv_path"] = to_json_text(path);
    if (overrides.csv.isEmpty() && overrides.station.isEmpty()) {
        try {
            save_config(cfg, config_path);
        } catch (const std::exception&) {
            // The roster is open either way; the settings reach the file at the next save.
        }
    }
    sync_roster_changed();
    detail->_build_detail_fields();
    detail->_clear_detail();
    list->_update_processed();
    list->_show_all();
    mesh->_init_mesh();
    for (const QString& n : std::as_const(notices))
        std::fprintf(stderr, "%s\n", qPrintable(n));
    if (!notices.isEmpty())
        _set_status(notices.join(u"  "_s));
    return true;
}

void App::show_save_error(const QString& why)
{
    last_save_error_ = why;
    prompts.error(this, u"Save error"_s, u"Could not write CSV:\n%1"_s.arg(why));
}

bool App::finish_save(const std::function<void()>& save)
{
    try {
        save();
    } catch (const Failure& f) {
        show_save_error(f.text());
        return false;
    } catch (const std::exception& e) {
        show_save_error(QString::fromUtf8(e.what()));
        return false;
    }
    last_save_error_.clear();
    sync_roster_changed();
    if (!list->filter_text().trimmed().isEmpty())
        list->_apply_filter();
    list->_update_processed();
    return true;
}

bool App::_persist()
{
    return finish_save([this] { keeper.save_all(roster_file, rows, row_by_bib); });
}

QString App::station_id() const
{
    return !overrides.station.isEmpty() ? overrides.station
                                        : cfg_string(cfg, "mesh_station").trimmed();
}

bool App::commit_change(const QString& bib, Record& record)
{
    record._ts = clock.epoch_seconds();
    record._ts_station = mesh->node() ? mesh->node()->station : station_id();
    return finish_save([&] { keeper.record_changed(record, bib, ChangeOrigin::local); });
}

void App::note_merged_change(const QString& bib, const Record& record)
{
    try {
        keeper.record_changed(record, bib, ChangeOrigin::mesh);
    } catch (const std::exception& e) {
        _mlog(u"JOURNAL error: %1"_s.arg(QString::fromUtf8(e.what())));
    }
}

void App::sync_merged()
{
    try {
        keeper.sync();
    } catch (const std::exception& e) {
        _mlog(u"JOURNAL error: %1"_s.arg(QString::fromUtf8(e.what())));
    }
}

void App::move_roster_to(const QString& path)
{
    // The keeper writes what is on its way to the old file before it moves.
    roster_file = path;
    try {
        keeper.retarget(path, rows, row_by_bib);
    } catch (const Failure& f) {
        _set_status(u"Change journal NOT started beside %1: %2"_s.arg(path, f.text()));
    }
}

QString App::wait_for_saves()
{
    const QString failure = keeper.wait_idle();
    // Outcomes queued by the writer would otherwise arrive after the caller moved on.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    return failure;
}

void App::on_background_write(const QString& failure)
{
    if (failure.isEmpty()) {
        if (!last_background_failure_.isEmpty())
            _set_status(u"Roster file saved again."_s);
        last_background_failure_.clear();
        return;
    }
    // One box per run of failures; the writer keeps retrying and nothing is lost meanwhile.
    if (!last_background_failure_.isEmpty())
        return;
    last_background_failure_ = failure;
    show_save_error(failure);
    _set_status(u"Roster file NOT saved: %1 (changes are kept in the journal)"_s.arg(failure));
}

QString App::_now() const
{
    return ::_now(clock, cfg_string(cfg, "time_format"));
}

QString App::_disp_time(const QString& text) const
{
    return _reformat_time(text, cfg_string(cfg, "time_format"));
}

void App::convert_time_format(const QString& new_format)
{
    if (rows.empty() || roster_file.isEmpty())
        return;
    convert_times(rows, new_format);
    try {
        keeper.save_all(roster_file, rows, row_by_bib);
    } catch (const std::exception& e) {
        const QString why = dynamic_cast<const Failure*>(&e)
                                ? static_cast<const Failure&>(e).text()
                                : QString::fromUtf8(e.what());
        prompts.error(this, u"Save error"_s, u"Could not rewrite times:\n%1"_s.arg(why));
    }
}

void App::_mesh_broadcast(const QString& bib)
{
    mesh->_mesh_broadcast(bib);
}

void App::sync_reset_heard()
{
    if (health)
        health->reset_peers();
}

void App::sync_redraw_health()
{
    if (health)
        health->_draw_health();
}

void App::sync_on_heartbeat(const QString& station, qint64 count, const QString& checksum)
{
    if (health)
        health->_on_heartbeat(station, count, checksum);
}

void App::sync_note_checkin_peer(const QString& line)
{
    if (health)
        health->_note_checkin_peer(line);
}

void App::sync_note_local_change()
{
    if (health)
        health->note_local_change();
}

void App::sync_on_chat(const QString& sender, const QString& recipient, const QString& text,
                       const QString& msgid)
{
    if (chat)
        chat->_on_chat(sender, recipient, text, msgid);
}

void App::sync_roster_changed()
{
    if (health)
        health->note_roster_changed();
}

void App::sync_rebuild_phone_page()
{
    if (phone)
        phone->_web_build_html();
}

void App::_mlog(const QString& text) const
{
    const QString station =
        cfg.contains("mesh_station") ? cfg_string(cfg, "mesh_station") : u"?"_s;
    const QByteArray line = u"[MESH %1] %2\n"_s.arg(station, text).toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void App::_copy_to_clipboard(const QString& text)
{
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(text);
}

void App::apply_font_size(int size)
{
    cfg["font_size"] = size;
    fonts->apply_size(size);
}

QString App::_my_tent_name() const
{
    const QStringList names = cfg_string_list(cfg, "tent_names");
    const int i = cfg_int(cfg, "default_tent_index");
    if (i < 0 || i >= names.size() || names.at(i).trimmed().isEmpty())
        return {};
    return names.at(i);
}

QStringList App::tent_names() const
{
    QStringList out;
    for (const QString& n : cfg_string_list(cfg, "tent_names"))
        if (!n.trimmed().isEmpty())
            out.append(n);
    return out;
}

void App::_toggle_light_mode()
{
    const qint64 now = clock.epoch_ms();
    if (now - last_toggle_ms_ < 1000)
        return;
    last_toggle_ms_ = now;
    const bool light = !cfg_bool(cfg, "light_mode");
    cfg["light_mode"] = light;
    try {
        save_config(cfg, config_path);
    } catch (const Failure& f) {
        cfg["light_mode"] = !light;
        _set_status(u"Could not save the theme choice: %1"_s.arg(f.text()));
        return;
    }
    btn_theme_->setText(light ? u"Dark Mode"_s : u"Light Mode"_s);
    const QString which = light ? u"Light"_s : u"Dark"_s;
    QTimer::singleShot(50, this, [this, which] {
        prompts.info(this, u"%1 mode set"_s.arg(which),
                     u"%1 mode will take effect the next time you start Vantorel."_s.arg(which));
    });
}

void App::closeEvent(QCloseEvent* event)
{
    event->accept();
    _on_app_close();
}

void App::_on_app_close()
{
    // Every step goes on whatever the one before did; the process always ends.
    try {
        if (!roster_file.isEmpty()) {
            keeper.sync();
            keeper.wait_idle();
        }
    } catch (...) {
    }
    try {
        mesh->stop_transport();
    } catch (...) {
    }
    try {
        phone->_web_stop();
    } catch (...) {
    }
    hide();
    exit_process(0);
}
