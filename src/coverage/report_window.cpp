// The coverage report window: a snapshot of the report, modal over the station window.
#include "report_window.h"

#include "app.h"
#include "fonts.h"
#include "touch_button.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ReportWindow::ReportWindow(App& app, const QString& report) : QDialog(&app), report_(report)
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

    text_ = new QPlainTextEdit(this);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text_->setStyleSheet(u"QPlainTextEdit { background-color: %1; color: %2; border: none;"
                         " padding: 8px 10px 8px 10px; }"_s.arg(p.PANEL, p.FG));
    app.fonts().use(text_, FontName::FONT_MONO);
    text_->setPlainText(report_);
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
    copy_ = mk_btn(
        bar, u"Copy"_s, [this] { copy_report(); }, p);
    app.fonts().use(copy_, FontName::FONT);
    row->addWidget(copy_);
    row->addSpacing(4 + 8);
    close_ = mk_btn(
        bar, u"Close"_s, [this] { close(); }, p);
    app.fonts().use(close_, FontName::FONT);
    row->addWidget(close_);
    column->addWidget(bar);
}

void ReportWindow::copy_report()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    clipboard->setText(report_);
}

void install_report_window(App& app)
{
    app.report_window_opener = [](App& owner, const QString& report) {
        auto* window = new ReportWindow(owner, report);
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->show();
    };
}
