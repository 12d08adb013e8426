// The coverage report window: a snapshot of the report, modal over the station window.
#include "report_window.h"

#include "app.h"
#include "config.h"
#include "fonts.h"
#include "prompts.h"
#include "report_job.h"
#include "touch_button.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// The window is parented to app and application modal, so it blocks input to the station window
// and is destroyed with it at the latest.
ReportWindow::ReportWindow(App& app) : QDialog(&app), app_(app)
{
    const Palette& p = app.palette();
    setWindowTitle(u"Mesh Coverage Report"_s);
    setWindowModality(Qt::ApplicationModal);
    setObjectName(u"reportWindow"_s);
    setStyleSheet(u"#reportWindow { background-color: %1; }"_s.arg(p.BG));
    resize(760, 620);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(0);

    // The busy area stays hidden until show_building, so a window given its report directly never
    // shows it.
    progress_ = new QWidget(this);
    auto* progress_column = new QVBoxLayout(progress_);
    progress_column->setContentsMargins(10, 10, 10, 10);
    progress_text_ = new QLabel(progress_);
    progress_text_->setTextFormat(Qt::PlainText);
    progress_text_->setWordWrap(true);
    progress_text_->setStyleSheet(u"QLabel { color: %1; }"_s.arg(p.FG));
    app.fonts().use(progress_text_, FontName::FONT);
    progress_column->addWidget(progress_text_);
    busy_ = new QProgressBar(progress_);
    busy_->setRange(0, 0); // no measure of how far a build has got: a moving bar
    busy_->setTextVisible(false);
    progress_column->addWidget(busy_);
    progress_->hide();
    column->addWidget(progress_);

    // Stretch factor 1 gives the text area all the height the busy area and button bar do not use.
    text_ = new QPlainTextEdit(this);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setStyleSheet(u"QPlainTextEdit { background-color: %1; color: %2; border: none;"
                         " padding: 8px 10px 8px 10px; }"_s.arg(p.PANEL, p.FG));
    app.fonts().use(text_, FontName::FONT_MONO);
    text_->setReadOnly(true);
    column->addWidget(text_, 1);

    auto* bar = new QWidget(this);
    bar->setObjectName(u"reportButtons"_s);
    bar->setAttribute(Qt::WA_StyledBackground, true);
    bar->setStyleSheet(u"#reportButtons { background-color: %1; }"_s.arg(p.BG));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 8, 0);
    row->setSpacing(0);
    row->addStretch(1);
    // The button callbacks capture this. The buttons are children of the window, so they cannot
    // call into it after it is destroyed.
    copy_ = mk_btn(
        bar, u"Copy"_s, [this] { copy_report(); }, p);
    app.fonts().use(copy_, FontName::FONT);
    row->addWidget(copy_);
    // The gap between Copy and Close is 12 pixels.
    row->addSpacing(4 + 8);
    close_ = mk_btn(
        bar, u"Close"_s, [this] { close(); }, p);
    app.fonts().use(close_, FontName::FONT);
    row->addWidget(close_);
    column->addWidget(bar);
}

// Delegates to the waiting constructor; set_report then clears building_ and enables Copy at once.
ReportWindow::ReportWindow(App& app, const QString& report) : ReportWindow(app)
{
    set_report(report);
}

// The size is shown in decimal megabytes with one decimal place, and the path is reduced to its
// file name. For example, 20,480,000 bytes shows as "20.5 MB".
void ReportWindow::show_building(const QString& path, qint64 bytes)
{
    // building_ makes copy_report do nothing even when the Copy button is triggered some other
    // way.
    building_ = true;
    progress_text_->setText(u"Building the report from %1 (%2 MB)..."_s.arg(
        QFileInfo(path).fileName(), QString::number(double(bytes) / 1e6, 'f', 1)));
    progress_->show();
    set_btn_enabled(copy_, false, app_.palette());
}

void ReportWindow::set_report(const QString& report)
{
    building_ = false;
    report_ = report;
    progress_->hide();
    text_->setPlainText(report_);
    set_btn_enabled(copy_, true, app_.palette());
}

void ReportWindow::copy_report()
{
    if (building_)
        return;
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    // Clearing first empties the clipboard of every format it held, not just its text.
    clipboard->clear();
    clipboard->setText(report_);
}

// Reads the log's path, the tent names and the station name on the calling thread. The worker only
// gets copies.
void open_coverage_report(App& app)
{
    const QString path = app.routing_log_path();
    const QFileInfo log(path);
    // No roster or no log: the station says so itself, without reading anything.
    if (path.isEmpty() || !log.exists()) {
        app.show_coverage_report();
        return;
    }
    // WA_DeleteOnClose deletes the window when it closes. Because the window is the connection's
    // context, a result arriving after that is dropped.
    auto* window = new ReportWindow(app);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The size shown is taken from QFileInfo when the window opens, not from the bytes the worker
    // later reads.
    window->show_building(path, log.size());
    window->show();

    const Config& cfg = app.session().config();
    auto* job =
        new ReportJob(path, cfg_string_list(cfg, "tent_names"), cfg_string(cfg, "mesh_station"));
    // The lambda runs in the window's thread. Capturing app by reference holds because the window
    // is app's child and never outlives it.
    QObject::connect(job, &ReportJob::built, window,
                     [&app, window](const QString& report, const QString& error) {
                         if (error.isEmpty()) {
                             window->set_report(report);
                             return;
                         }
                         // On a read error the window is closed, and so deleted, before the error
                         // prompt is shown over the station window.
                         window->close();
                         app.prompts().error(&app, u"Coverage report"_s,
                                             u"Could not read the routing log:\n%1"_s.arg(error));
                     });
    // start returns at once; the result arrives later through built.
    job->start();
}

void install_report_window(App& app)
{
    // This opener serves reports already in hand: the window shows the text directly, with no
    // worker and no busy bar.
    app.report_window_opener = [](App& owner, const QString& report) {
        auto* window = new ReportWindow(owner, report);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    };
    // With no coverage button, no command is set and only the opener is installed.
    if (TouchButton* button = app.coverage_button())
        button->set_command([&app] { open_coverage_report(app); });
}
