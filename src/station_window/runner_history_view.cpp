// The history section of the detail panel: its text and its open/close button.
#include "runner_history_view.h"

#include "config.h"
#include "fonts.h"
#include "palette.h"
#include "station_session.h"
#include "touch_button.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kHistoryLines = 8;

// The text area, kHistoryLines lines high; it scrolls a longer history.
class HistoryText final : public QPlainTextEdit {
public:
    explicit HistoryText(QWidget* parent) : QPlainTextEdit(parent)
    {
        // A fixed vertical policy makes the layout take the height from sizeHint.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        // The height is eight line spacings, plus the document margin above and below (rounded
        // up), plus the contents margins. For example, a line spacing of 20 and a document margin
        // of 4 give 160 + 8 + margins.
        const int height = fontMetrics().lineSpacing() * kHistoryLines +
                           int(std::ceil(2 * document()->documentMargin())) + m.top() + m.bottom();
        return {QPlainTextEdit::sizeHint().width(), height};
    }
    QSize minimumSizeHint() const override
    {
        // The minimum height equals the hint, so the layout cannot squeeze the area below eight
        // lines.
        return {QPlainTextEdit::minimumSizeHint().width(), sizeHint().height()};
    }
};

QString origin_text(ChangeOrigin origin)
{
    // Every origin other than local reads "received".
    return origin == ChangeOrigin::local ? u"entered here"_s : u"received"_s;
}

} // namespace

QString runner_history_text(const std::vector<HistoryItem>& items, const QString& time_format,
                            const QDate& today,
                            const std::function<QString(const QString&)>& show_time)
{
    if (items.empty())
        return u"No changes recorded for this runner."_s;
    QStringList lines;
    // The items are walked from last to first, so the last one is shown first.
    for (auto it = items.rbegin(); it != items.rend(); ++it) {
        // A station without a name (sync off) stamps its changes with none.
        const QString by = it->station.isEmpty() ? QString() : it->station + u' ';
        // For example, "10:02  North (received)"; with no station name, "10:02  (entered here)".
        lines.append(u"%1  %2(%3)"_s.arg(stamp_text(it->ts, time_format, today), by,
                                         origin_text(it->origin)));
        for (const FieldChange& change : it->changes)
            lines.append(u"  "_s + describe_change(change, show_time));
        // An entry with no changed values still gets a line: "no values" when it is the first
        // entry, otherwise "values unchanged".
        if (it->changes.empty())
            lines.append(it->first ? u"  no values"_s : u"  values unchanged"_s);
    }
    return lines.join(u'\n');
}

RunnerHistoryView::RunnerHistoryView(StationSession& session, const PaneContext& ui,
                                     QWidget* parent)
    : QWidget(parent), session_(session), ui_(ui)
{
    const Palette& pal = ui_.palette;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    toggle_ = mk_btn(
        this, u"History"_s, [this] { set_open(!open_); }, pal);
    ui_.fonts.use(toggle_, FontName::FONT_BOLD);
    row->addWidget(toggle_);
    row->addStretch(1);
    column->addLayout(row);

    // Values come from other stations: shown as plain text only, never as markup.
    text_ = new HistoryText(this);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    text_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    text_->setFrameShape(QFrame::NoFrame);
    text_->setStyleSheet(u"QPlainTextEdit { background-color: %1; color: %2; border: none; }"_s.arg(
        pal.SIDEBAR, pal.FG));
    ui_.fonts.use(text_, FontName::FONT);
    // Hidden from the start, to match open_ being false.
    text_->hide();
    column->addWidget(text_);

    connect(&session_, &StationSession::record_changed, this,
            [this](const QString& bib, ChangeOrigin) {
                // Only changes to the runner on show cause a refresh.
                if (bib_ && *bib_ == bib)
                    refresh();
            });
    // A replaced roster or applied settings, such as a new time format, refresh whichever runner
    // is on show.
    connect(&session_, &StationSession::roster_replaced, this, [this] { refresh(); });
    connect(&session_, &StationSession::settings_applied, this, [this] { refresh(); });
}

void RunnerHistoryView::show_bib(const std::optional<QString>& bib)
{
    bib_ = bib;
    refresh();
}

void RunnerHistoryView::set_open(bool open)
{
    // The state is set before refresh, which does nothing while closed; opened() is emitted only
    // after the text has been filled.
    open_ = open;
    toggle_->setText(open ? u"Hide history"_s : u"History"_s);
    text_->setVisible(open);
    refresh();
    if (open)
        Q_EMIT opened();
}

void RunnerHistoryView::refresh()
{
    // A closed section does no work; opening it reads the index afresh.
    if (!open_)
        return;
    // With no runner loaded, the open section is left empty.
    if (!bib_) {
        text_->clear();
        return;
    }
    // The format is read on every refresh, so a settings change takes effect on the next one.
    const QString format = cfg_string(session_.config(), "time_format");
    const std::vector<HistoryItem> items = session_.runner_history(*bib_);
    text_->setPlainText(
        runner_history_text(items, format, session_.clock().now().date(),
                            [this](const QString& t) { return session_.display_time(t); }));
}
