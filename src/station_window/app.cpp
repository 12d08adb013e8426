// App: start-up order, the window frame, the roster open/save, status bar and shut-down.
#include "app.h"

#include "chat_pane.h"
#include "clock.h"
#include "coverage_report.h"
#include "detail_panel.h"
#include "failure.h"
#include "health_panel.h"
#include "health_view.h"
#include "list_pane.h"
#include "phone_list.h"
#include "prompts.h"
#include "quick_entry.h"
#include "radio_connecting.h"
#include "roster_model.h"
#include "sync_engine.h"
#include "theme_style.h"
#include "touch_button.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QShortcut>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

using namespace Qt::StringLiterals;

namespace {

// Each non-empty message restarts a single-shot timer with this value, so the status line clears
// 30 seconds after the latest message rather than the first one.
constexpr int STATUS_CLEAR_MS = 30000;

// The toolbar strip: as tall as its tallest item needs at the font size in use, never under
// 48 px, with 8 px above and below. When the room is short the items in `give_way` yield in
// their order (the title, then the mesh label) down to their minimum; only then is the
// counter cut. Buttons never yield.
class Toolbar : public QWidget {
public:
    using QWidget::QWidget;
    // share_room takes the shortfall from these widgets in list order, so the first one shrinks to
    // its minimum before the next gives anything. Widgets not listed never get a width cap from
    // this class.
    QList<QWidget*> give_way;

    // The height comes from direct children only, hidden ones included, so a label that is shown
    // later already fits. For example, a tallest hint of 40 px gives 56 px, while a tallest hint
    // of 20 px gives 36 px and is raised to 48 px.
    void fit_height()
    {
        int tallest = 0;
        for (const QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            tallest = std::max(tallest, w->sizeHint().height());
        setFixedHeight(std::max(48, tallest + 16));
    }

protected:
    // The base class handles the event first, so the layout has taken in new hints before the room
    // is shared out. A layout request covers new texts or fonts, and a resize covers a new
    // width().
    bool event(QEvent* event) override
    {
        const bool handled = QWidget::event(event);
        if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Resize)
            share_room();
        return handled;
    }

private:
    // Adds up what every item wants at its full hint, subtracts the strip's width, and takes the
    // difference from the give_way widgets by capping their maximum widths. It does nothing until
    // a layout is installed.
    void share_room()
    {
        if (!layout())
            return;
        const QMargins m = layout()->contentsMargins();
        // The row's own spacing is not added here. build_toolbar sets it to 0 and puts in explicit
        // spacings, which arrive as spacer items and are counted below.
        int wanted = m.left() + m.right();
        for (int i = 0; i < layout()->count(); ++i) {
            QLayoutItem* item = layout()->itemAt(i);
            // Spacers count as empty items, but their width is taken all the same; a yielding
            // item counts at its full width, not at its cap of last time.
            if (give_way.contains(item->widget()))
                wanted += item->isEmpty() ? 0 : item->widget()->sizeHint().width();
            else if (item->spacerItem() || !item->isEmpty())
                wanted += item->sizeHint().width();
        }
        // For example, items wanting 900 px in an 800 px strip leave short_by at 100. A title with
        // a 300 px hint and a 120 px minimum gives all 100 and is capped at 200, and the mesh
        // label then gives 0.
        int short_by = std::max(0, wanted - width());
        for (QWidget* w : std::as_const(give_way)) {
            const int hint = w->sizeHint().width();
            // A widget never gives more than the room between its hint and its minimum hint, and
            // the max() keeps that from going negative when the minimum is the wider of the two.
            const int give = std::min(short_by, std::max(0, hint - w->minimumSizeHint().width()));
            short_by -= give;
            // A widget that gives nothing gets QWIDGETSIZE_MAX, which lifts a cap an earlier,
            // narrower pass may have set.
            const int cap = give > 0 ? hint - give : QWIDGETSIZE_MAX;
            // Only a changed cap is set. Setting one asks for a new layout, which comes back
            // through event(), and repeating a pass with the same caps then stops there.
            if (w->maximumWidth() != cap)
                w->setMaximumWidth(cap);
        }
    }
};

// A one-line label that shows as much of its text as fits, ending in "...", and the whole
// text as its tool tip when it is cut. text() stays the whole text. It yields its width
// before any button does, so the buttons beside it keep their captions whole.
class ElidingLabel : public QLabel {
public:
    // Plain text format keeps a name containing markup from being drawn as rich text.
    ElidingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
    {
        setTextFormat(Qt::PlainText);
        setProperty("elides", true);
    }

    // The first `chars` characters stay readable however short the room is.
    void keep_chars(int chars)
    {
        // updateGeometry makes the layout read the new minimumSizeHint. With the default of 0, any
        // non-empty text can shrink to the ellipsis alone.
        keep_ = chars;
        updateGeometry();
    }

    // Widths by advance, the measure the cutting uses (a label's own hint takes the ink's
    // bounding box, which can be a pixel narrower).
    QSize sizeHint() const override
    {
        // The hint is the advance of the whole text plus the contents margins, and the height is
        // taken from QLabel.
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(text()) + m.left() + m.right(),
                QLabel::sizeHint().height()};
    }

    QSize minimumSizeHint() const override
    {
        const QMargins m = contentsMargins();
        const QString t = text();
        // For example, with keep_chars(9) and the text "Mesh: radio relay", the minimum is the
        // advance of "Mesh: rad" followed by an ellipsis. A text no longer than the kept count
        // keeps its full width as the minimum.
        const QString kept = t.size() <= keep_ ? t : t.left(keep_) + u"\u2026"_s;
        return {fontMetrics().horizontalAdvance(kept) + m.left() + m.right(),
                QLabel::minimumSizeHint().height()};
    }

protected:
    // The label draws its own text instead of using QLabel's drawing. Whether the text is whole is
    // judged by advance against contentsRect, the same measure as sizeHint, so a label given its
    // hint never shows an ellipsis.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        const QRect r = contentsRect();
        const bool whole = fontMetrics().horizontalAdvance(text()) <= r.width();
        const QString shown =
            whole ? text() : fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
        style()->drawItemText(&painter, r, int(alignment()), palette(), isEnabled(), shown,
                              foregroundRole());
        // The tool tip is set only when the shown text differs from text() and cleared otherwise.
        // It is only touched when it changes, so repaints do not reset it each time.
        const QString tip = shown == text() ? QString() : text();
        if (toolTip() != tip)
            setToolTip(tip);
    }

private:
    // This is the number of leading characters minimumSizeHint keeps readable.
    int keep_ = 0;
};

// A plain QWidget paints a style sheet background only with WA_StyledBackground. The "#name"
// selector applies the colour to this widget alone, not to its children.
QWidget* strip(QWidget* parent, const QString& colour, const char* name)
{
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setAttribute(Qt::WA_StyledBackground, true);
    w->setStyleSheet(u"#%1 { background-color: %2; }"_s.arg(QString::fromLatin1(name), colour));
    return w;
}

// The label has a transparent background, so the colour of the strip it sits on shows through.
ElidingLabel* label(QWidget* parent, const QString& text, const QString& fg)
{
    auto* l = new ElidingLabel(text, parent);
    l->setStyleSheet(u"QLabel { color: %1; background: transparent; }"_s.arg(fg));
    return l;
}

} // namespace

// The order of steps matters. The session comes first because every later step reads its config.
// Fonts come before any widget that calls fonts_->use. The status bar creates health_ before
// HealthView receives it. phone_ and every pane exist before connect_panes wires them, and that
// wiring happens before a roster is opened.
App::App(Overrides overrides_in, QString config_path_in, const Clock& clock_in, Prompts& prompts_in)
    : prompts_(prompts_in)
{
    // std::_Exit ends the process without running atexit handlers or static destructors, and
    // without flushing C streams, which is why stdout is flushed first.
    exit_process = [](int status) {
        std::fflush(stdout);
        std::_Exit(status);
    };
    session_ =
        new StationSession(std::move(overrides_in), std::move(config_path_in), clock_in, this);
    const Config& cfg = session_->config();
    setWindowTitle(u"Vantorel"_s);
    place_window();
    // The palette is chosen before the window style is applied and before any widget reads
    // palette_, so the theme is fixed for this run. toggle_light_mode's message says a change
    // waits for the next start for this reason.
    if (cfg_bool(cfg, "light_mode"))
        palette_.apply_light_palette();
    apply_window_style(palette_);
    refresh_title();

    fonts_ = std::make_unique<Fonts>(cfg_int(cfg, "font_size"));

    auto* central = strip(this, palette_.BG, "central");
    setCentralWidget(central);
    auto* outer = new QVBoxLayout(central);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* toolbar_host = new Toolbar(central);
    build_toolbar(toolbar_host);
    auto* status_host = strip(central, palette_.BG, "statusbar");
    build_status_bar(status_host);
    // The layout order below puts the body, which takes all spare height through stretch 1,
    // between the toolbar and the quick entry, with the status bar at the bottom.
    quick_ = new QuickEntry(*session_, ui(), central);
    auto* body_host = new QWidget(central);
    build_body(body_host);

    outer->addWidget(toolbar_host);
    outer->addWidget(body_host, 1);
    outer->addWidget(quick_);
    outer->addWidget(status_host);

    phone_ = new PhoneList(*session_, this);
    health_view_ = new HealthView(
        *session_, *health_, palette_, [this] { return status_text(); }, this);
    connect_panes();

    // A roster path from the overrides wins over the configured csv_path. Either one is opened
    // only if the file exists; otherwise the status line points to Setup.
    const QString roster = !session_->overrides().csv.isEmpty() ? session_->overrides().csv
                                                                : cfg_string(cfg, "csv_path");
    if (!roster.isEmpty() && QFileInfo::exists(roster))
        open_csv(roster);
    else
        set_status(u"No database loaded - open Setup to import your roster."_s);

    // With the window shortcut context, F2 opens Setup wherever the focus is inside this window.
    auto* f2 = new QShortcut(QKeySequence(Qt::Key_F2), this);
    f2->setContext(Qt::WindowShortcut);
    connect(f2, &QShortcut::activated, this, [this] { open_setup(); });

    // Health checks and the phone page start last, once the panes and any roster are in place.
    session_->sync().health().start();
    phone_->web_start();
    quick_->bib_field()->setFocus();
}

// phone_ and health_view_ were built on *session_, so they are deleted before it. Setting the
// pointers to null leaves no dangling members while the session goes.
App::~App()
{
    // The list model points at records the session frees; the phone page reads them too.
    if (list_)
        list_->clear_rows();
    delete phone_;
    phone_ = nullptr;
    delete health_view_;
    health_view_ = nullptr;
    // The session's observers are widgets that go after it; they must not hear it go.
    session_->disconnect(this);
    session_->sync().disconnect(this);
    delete session_;
    session_ = nullptr;
}

void App::connect_panes()
{
    StationSession& s = *session_;
    connect(&s, &StationSession::status, this, [this](const QString& text) { show_status(text); });
    connect(&s, &StationSession::problem, this, [this](const QString& title, const QString& text) {
        prompts_.error(this, title, text);
    });
    connect(&s, &StationSession::save_failed, this, [this](const QString& why) {
        prompts_.error(this, u"Save error"_s, u"Could not write CSV:\n%1"_s.arg(why));
    });
    connect(&s, &StationSession::roster_replaced, this, [this] { on_roster_replaced(); });
    // Only the changed bib's row is refreshed; sorting and filtering are left alone.
    connect(&s, &StationSession::record_changed, this,
            [this](const QString& bib, ChangeOrigin) { list_->refresh_row(bib); });
    connect(&s, &StationSession::roster_updated, this, [this](ChangeOrigin origin) {
        // An operator's change may move runners in or out of a filtered list; merged ones
        // only redraw their rows, so a flood never reshuffles what the operator looks at.
        if (origin == ChangeOrigin::local && !list_->filter_text().trimmed().isEmpty())
            list_->apply_filter();
        list_->update_processed();
    });
    connect(&s, &StationSession::settings_applied, this, [this] { on_settings_applied(); });
    connect(&s.sync(), &SyncEngine::state_changed, this, [this] { refresh_mesh_label(); });
    connect(&s.sync(), &SyncEngine::chat_received, chat_, &ChatPane::on_chat);

    connect(list_, &ListPane::record_picked, this, [this](Record* r) { on_record_picked(r); });
    connect(list_, &ListPane::processed_text_changed, this,
            [this](const QString& text) { show_processed(text); });
    connect(list_, &ListPane::overdue_changed, this, [this](int count) { show_overdue(count); });
    // The signal reports changes only, so the current count is shown once here.
    show_overdue(list_->overdue_count());
    // The list asks this before moving to another runner. A refusal from guard_unsaved keeps the
    // current detail; otherwise the detail is emptied before the move.
    list_->may_leave_detail = [this] {
        if (!detail_->guard_unsaved())
            return false;
        detail_->clear_detail();
        return true;
    };
    connect(detail_, &DetailPanel::dirty_changed, quick_, &QuickEntry::update_qe_buttons);
    // After a save the filter may no longer match the runner, so the list is rebuilt and the
    // runner reselected before the quick entry is cleared.
    connect(detail_, &DetailPanel::saved, this, [this] {
        reselect_current();
        quick_->clear_qe();
    });
    // The quick entry reaches the detail pane only through these callbacks and never holds it.
    quick_->may_leave_detail = [this] { return detail_->guard_unsaved(); };
    quick_->detail_dirty = [this] { return detail_->detail_dirty(); };
    quick_->loaded_bib = [this] { return detail_->current_bib.value_or(QString()); };
    connect(quick_, &QuickEntry::show_runner, this,
            [this](const QString& bib) { show_runner(bib); });
    connect(quick_, &QuickEntry::chat_requested, chat_, [this] { chat_->open_chat(); });
    connect(phone_, &PhoneList::url_changed, detail_, &DetailPanel::set_url);
}

// The detail fields are rebuilt for the new roster's columns before anything else reads them, and
// the list drops any filter to show every runner.
void App::on_roster_replaced()
{
    detail_->build_detail_fields();
    detail_->clear_detail();
    list_->update_processed();
    list_->show_all();
}

void App::on_settings_applied()
{
    refresh_title();
    phone_->web_start();
    refresh_cov_btn();
    // The overdue limit (or the tent) may have changed.
    list_->refresh_overdue();
    show_overdue(list_->overdue_count());
}

void App::refresh_mesh_label()
{
    lbl_mesh_->setText(session_->sync().mesh_status_text());
    quick_->update_qe_buttons();
}

void App::show_processed(const QString& text)
{
    lbl_processed_->setText(text);
}

// A count of zero or less hides the label and leaves its old text. The tool tip reads
// overdue_minutes on each call, so a changed limit shows up with the next count.
void App::show_overdue(int count)
{
    lbl_overdue_->setVisible(count > 0);
    if (count <= 0)
        return;
    lbl_overdue_->setText(u"%1 %2 overdue"_s.arg(OVERDUE_MARK).arg(count));
    lbl_overdue_->setToolTip(
        u"Checked in at this tent more than %1 minutes ago and not out yet."_s.arg(
            cfg_int(session_->config(), "overdue_minutes")));
}

// An unknown bib does nothing. A runner hidden by the filter clears the filter first, and the
// second check covers a runner the full list still does not hold.
void App::show_runner(const QString& bib)
{
    Record* r = session_->find(bib);
    if (!r)
        return;
    if (!list_->has_row(r))
        list_->show_all();
    if (list_->has_row(r)) {
        list_->select_record(r);
        detail_->load_detail(bib);
    }
}

// A saved edit can change which runners match the filter, so the filter is applied again. The
// loaded runner is then selected only if it is still listed.
void App::reselect_current()
{
    if (!list_->filter_text().trimmed().isEmpty())
        list_->apply_filter();
    else
        list_->refresh_view();
    if (Record* r = detail_->current_record(); r && list_->has_row(r))
        list_->select_record(r);
}

// Picking the runner already loaded does nothing. The bib box is filled from the bib role's
// column, trimmed, or emptied when no column has that role.
void App::on_record_picked(Record* picked)
{
    if (picked == detail_->current_record())
        return;
    detail_->pick_record(picked);
    const Roles& roles = session_->roles();
    quick_->set_bib_text(roles.has(Role::bib) ? picked->value(roles.column(Role::bib)).trimmed()
                                              : QString());
    // The runner just picked stays selected, also after a save moved the selection.
    if (list_->selected_record() != picked)
        list_->select_record(picked);
}

// This is a snapshot of the loaded runner, including the headers, so restore_loaded_runner can
// tell whether the roster's columns changed in between.
App::LoadedRunner App::loaded_runner() const
{
    return {detail_->current_bib, detail_->current_record(), session_->headers()};
}

// The stored record pointer is used only while the headers are unchanged; otherwise the runner is
// looked up again by bib. A runner the bib still finds loads by bib, another listed record loads
// directly, and anything else clears the detail.
void App::restore_loaded_runner(const LoadedRunner& runner)
{
    Record* record = nullptr;
    if (runner.bib)
        record =
            session_->headers() == runner.headers ? runner.record : session_->find(*runner.bib);
    if (record && list_->has_row(record)) {
        if (record == session_->find(*runner.bib))
            detail_->load_detail(*runner.bib);
        else
            detail_->load_record(record);
    } else {
        detail_->clear_detail();
    }
}

// Each station starts at a spot set by the sum of its name's code points. For example, "A" gives
// 65, so x is 30 + 5·80 = 430 and y is 30 + 1·60 = 90. Several stations on one screen therefore
// open apart.
void App::place_window()
{
    setMinimumSize(840, 560);
    const QString& station = session_->overrides().station;
    if (!station.isEmpty()) {
        int s = 0;
        for (const char32_t cp : station.toUcs4())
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

// The constructor calls this before build_toolbar creates lbl_title_, hence the null check; the
// window title is set either way.
void App::refresh_title()
{
    if (lbl_title_)
        lbl_title_->setText(cfg_string(session_->config(), "app_title"));
    const QString& station = session_->overrides().station;
    setWindowTitle(station.isEmpty() ? u"Vantorel"_s : u"Vantorel - Station %1"_s.arg(station));
}

// The cast relies on the constructor passing a Toolbar. Row spacing is 0, and every gap is an
// explicit spacing item that share_room counts.
void App::build_toolbar(QWidget* host)
{
    auto* bar = static_cast<Toolbar*>(host);
    bar->setObjectName(u"toolbar"_s);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(u"#toolbar { background-color: %1; }"_s.arg(palette_.SIDEBAR));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 12, 8);
    row->setSpacing(0);

    const Config& cfg = session_->config();
    lbl_title_ = label(bar, cfg_string(cfg, "app_title"), palette_.ACCENT);
    lbl_title_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fonts_->use(lbl_title_, FontName::FONT_BIG);
    row->addWidget(lbl_title_);
    // The counter sits in the middle of the room the title and the buttons leave, between two
    // equal stretches, so it never lies over a button; when the room is short it is cut.
    row->addStretch(1);
    lbl_processed_ = label(bar, u"Processed: 0"_s, palette_.COUNTER);
    lbl_processed_->setAlignment(Qt::AlignCenter);
    fonts_->use(lbl_processed_, FontName::FONT_BOLD);
    row->addSpacing(12);
    row->addWidget(lbl_processed_);
    // Beside the counter while runners sit too long at this tent; hidden otherwise.
    // A plain label: its tool tip explains the count and must not be taken for the cut text.
    lbl_overdue_ = new QLabel(bar);
    lbl_overdue_->setTextFormat(Qt::PlainText);
    lbl_overdue_->setStyleSheet(
        u"QLabel { color: %1; background: transparent; }"_s.arg(palette_.RED_TEXT));
    lbl_overdue_->setAlignment(Qt::AlignCenter);
    fonts_->use(lbl_overdue_, FontName::FONT_BOLD);
    lbl_overdue_->setContentsMargins(12, 0, 0, 0); // its gap goes when it hides
    lbl_overdue_->hide();
    row->addWidget(lbl_overdue_);
    row->addSpacing(12);
    row->addStretch(1);

    // A fixed horizontal policy keeps a button at its hint, so the layout never squeezes a
    // caption; only the labels in give_way yield.
    const auto fixed_width = [](QWidget* w) {
        w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    };
    // Made always, shown only while `route_log` is on, so Setup can bring it back without a
    // restart.
    btn_coverage_ = mk_btn(
        bar, u"Coverage"_s, [this] { show_coverage_report(); }, palette_);
    fonts_->use(btn_coverage_, FontName::FONT);
    fixed_width(btn_coverage_);
    row->addWidget(btn_coverage_);
    // The gap is a widget rather than a spacing item so that it can hide together with the button.
    coverage_gap_ = new QWidget(bar);
    coverage_gap_->setFixedWidth(6);
    row->addWidget(coverage_gap_);
    // This call needs both the button and its gap, so it comes after both are made.
    refresh_cov_btn();
    ElidingLabel* mesh = label(bar, u"Mesh: off"_s, palette_.MUTED);
    mesh->keep_chars(9); // "Mesh: off", or the medium and the mode
    lbl_mesh_ = mesh;
    lbl_mesh_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    fonts_->use(lbl_mesh_, FontName::FONT);
    row->addSpacing(10);
    row->addWidget(lbl_mesh_);
    row->addSpacing(10);
    btn_theme_ = mk_btn(
        bar, cfg_bool(cfg, "light_mode") ? u"Dark Mode"_s : u"Light Mode"_s,
        [this] { toggle_light_mode(); }, palette_);
    fonts_->use(btn_theme_, FontName::FONT);
    fixed_width(btn_theme_);
    row->addWidget(btn_theme_);
    row->addSpacing(4);
    btn_setup_ = mk_btn(
        bar, u"Setup  (F2)"_s, [this] { open_setup(); }, palette_, palette_.MAUVE,
        Palette::ON_COLOUR);
    fonts_->use(btn_setup_, FontName::FONT);
    fixed_width(btn_setup_);
    row->addWidget(btn_setup_);

    // The title yields before the mesh label, and the counter between the stretches is cut only
    // after both reach their minimums.
    bar->give_way = {lbl_title_, lbl_mesh_};
    bar->fit_height();
    // A new font size changes every hint, so the strip's height is fitted again.
    fonts_->on_resize([bar](int) { bar->fit_height(); });
}

// The Ignored width policy stops a long message from widening the window. The message takes all
// spare width, and the radio and health widgets keep their hints.
void App::build_status_bar(QWidget* host)
{
    auto* row = new QHBoxLayout(host);
    row->setContentsMargins(12, 2, 10, 2);
    row->setSpacing(12);
    lbl_status_ = label(host, QString(), palette_.MUTED);
    lbl_status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lbl_status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    fonts_->use(lbl_status_, FontName::FONT);
    row->addWidget(lbl_status_, 1);
    // Between the message and the dots, shown only while a radio connects.
    radio_connecting_ = new RadioConnecting(*session_, ui(), host);
    row->addWidget(radio_connecting_);
    health_ = new HealthPanel(palette_.BG, host);
    row->addWidget(health_);

    status_clear_ = new QTimer(this);
    status_clear_->setSingleShot(true);
    connect(status_clear_, &QTimer::timeout, this, [this] { lbl_status_->clear(); });
}

// None of the three panes can collapse. The list and detail panes keep 430 and 360 px minimums.
void App::build_body(QWidget* host)
{
    auto* layout = new QHBoxLayout(host);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* split = new QSplitter(Qt::Horizontal, host);
    split->setHandleWidth(6);
    split->setChildrenCollapsible(false);
    split->setStyleSheet(u"QSplitter::handle { background-color: %1; }"_s.arg(palette_.BG));

    list_ = new ListPane(*session_, ui(), split);
    list_->setMinimumWidth(430);
    detail_ = new DetailPanel(*session_, ui(), split);
    detail_->setMinimumWidth(360);
    chat_ = new ChatPane(*session_, ui(), split);

    split->addWidget(list_);
    split->addWidget(detail_);
    split->addWidget(chat_);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    split->setStretchFactor(2, 0);
    // The list takes what the detail and chat panes leave above their minimums.
    split->setSizes({1000, 360, 200});
    layout->addWidget(split);
}

// Without a setup_opener, the status line reports that Setup is unavailable instead.
void App::open_setup()
{
    if (setup_opener)
        setup_opener(*this);
    else
        not_available_yet(u"Setup"_s);
}

// The button is made in build_toolbar; the check lets this run safely before that.
void App::refresh_cov_btn()
{
    if (!btn_coverage_)
        return;
    const bool on = cfg_bool(session_->config(), "route_log");
    btn_coverage_->setVisible(on);
    coverage_gap_->setVisible(on);
}

QString App::routing_log_path() const
{
    const QString csv = cfg_string(session_->config(), "csv_path");
    if (csv.isEmpty())
        return {};
    return QFileInfo(csv).dir().filePath(u"mesh_routing.log"_s);
}

void App::show_coverage_report()
{
    const QString title = u"Coverage report"_s;
    const QString path = routing_log_path();
    if (path.isEmpty()) {
        prompts_.info(this, title, u"No roster loaded, so there's no routing-log location yet."_s);
        return;
    }
    QFile file(path);
    if (!file.exists()) {
        prompts_.info(
            this, title,
            u"No mesh_routing.log found next to your roster yet.\n\n"
            "Turn on 'Log mesh routing' in Setup, connect the radio, and let some traffic "
            "flow - then open this again.\n\nLooked in:\n%1"_s.arg(path));
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        prompts_.error(this, title,
                       u"Could not read the routing log:\n%1"_s.arg(file.errorString()));
        return;
    }
    // readAll gives no failure of its own, so the device error is checked afterwards and a short
    // read is not reported as a log.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        prompts_.error(this, title,
                       u"Could not read the routing log:\n%1"_s.arg(file.errorString()));
        return;
    }
    // QString::fromUtf8 turns every invalid sequence into U+FFFD.
    const QString text = QString::fromUtf8(bytes);
    const Config& cfg = session_->config();
    const QString report = build_coverage_report(text, path, cfg_string_list(cfg, "tent_names"),
                                                 cfg_string(cfg, "mesh_station"));
    show_report_window(report);
}

void App::show_report_window(const QString& report)
{
    if (report_window_opener)
        report_window_opener(*this, report);
    else
        not_available_yet(u"The coverage report window"_s);
}

void App::not_available_yet(const QString& what)
{
    set_status(u"%1 is not available yet in this version."_s.arg(what));
}

// Messages go through the session, which emits status back to show_status, so App's messages and
// the session's share one path and one timer.
void App::set_status(const QString& text)
{
    session_->set_status(text);
}

// The timer is stopped first so an earlier message's countdown cannot clear the new text. An empty
// text clears the line and leaves the timer stopped.
void App::show_status(const QString& text)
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

// Only the in-memory config changes here; nothing is saved to the config file.
void App::apply_font_size(int size)
{
    session_->config_for_edit()["font_size"] = size;
    fonts_->apply_size(size);
}

// Clicks within 1000 ms of the last accepted one are ignored; for example, clicks at 10,000 and
// 10,600 ms count once. If saving throws Failure, the in-memory setting is put back and the button
// keeps its caption.
void App::toggle_light_mode()
{
    const qint64 now = session_->clock().epoch_ms();
    if (now - last_toggle_ms_ < 1000)
        return;
    last_toggle_ms_ = now;
    Config& cfg = session_->config_for_edit();
    const bool light = !cfg_bool(cfg, "light_mode");
    cfg["light_mode"] = light;
    try {
        save_config(cfg, session_->config_path());
    } catch (const Failure& f) {
        cfg["light_mode"] = !light;
        set_status(u"Could not save the theme choice: %1"_s.arg(f.text()));
        return;
    }
    btn_theme_->setText(light ? u"Dark Mode"_s : u"Light Mode"_s);
    const QString which = light ? u"Light"_s : u"Dark"_s;
    QTimer::singleShot(50, this, [this, which] {
        prompts_.info(this, u"%1 mode set"_s.arg(which),
                      u"%1 mode will take effect the next time you start Vantorel."_s.arg(which));
    });
}

// on_app_close never returns, because it ends the process, so the event is accepted before it
// runs.
void App::closeEvent(QCloseEvent* event)
{
    event->accept();
    on_app_close();
}

// The session shuts down first. An exception from stopping the phone page is swallowed so the
// window still hides and exit_process still runs.
void App::on_app_close()
{
    // Every step goes on whatever the one before did; the process always ends.
    session_->shut_down();
    try {
        phone_->web_stop();
    } catch (...) {
    }
    hide();
    exit_process(0);
}
