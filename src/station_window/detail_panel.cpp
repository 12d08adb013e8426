// The detail panel: layout, loading a runner, the dirty rule, the unsaved-edits guard and SAVE.
#include "detail_panel.h"

#include "event_line.h"
#include "fonts.h"
#include "palette.h"
#include "prompts.h"
#include "roster_model.h"
#include "runner_history_view.h"
#include "station_session.h"
#include "touch_button.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Floor of the value labels' wrap width in pixels: update_detail_wrap never goes below it, so a
// 250-pixel fields box still wraps values at 140 rather than 100.
constexpr int kWrapMin = 140;
// Pixels of the fields box width kept back from the values for the name column and the grid gap: a
// 400-pixel box wraps values at 250.
constexpr int kWrapMargin = 150;
// Wrap width a fresh value label gets, until update_detail_wrap applies the box's real width.
constexpr int kFirstWrap = 240;
// Preferred width of the IN and OUT fields, in widths of the digit 0 of their font.
constexpr int kTimeChars = 22;
// An entry gives way down to this many characters: '12:58 PM'.
constexpr int kTimeMinChars = 8;
// Used both in arrange_header's fit test and as the minimum width of header grid columns 1 and 3,
// so the test matches the spacing actually laid out.
constexpr int kHeaderGap = 8;
// Tent grid spacing; arrange_tent_buttons adds it to the width and to each button when it counts
// how many columns fit.
constexpr int kTentGap = 2;
// The IN and OUT captions share this preferred width, so both time fields start at the same x.
constexpr int kCaptionChars = 4;
// Height of the comment box in text lines, used for both its preferred and minimum height.
constexpr int kCommentLines = 4;

// Style sheet that sets only the text colour of a QLabel.
QString label_sheet(const QString& colour)
{
    return QStringLiteral("QLabel { color: %1; }").arg(colour);
}

// A widget n digits of its current font wide by preference and at least min_chars digits,
// plus extra pixels; follows font changes.
template <class Base> class CharsWide final : public Base {
public:
    // A negative min_chars means the minimum hint is as wide as the preferred one; the time
    // captions pass 0, so their minimum is just the label's own.
    CharsWide(int chars, int extra, QWidget* parent, int min_chars = -1)
        : Base(parent), chars_(chars), min_chars_(min_chars < 0 ? chars : min_chars), extra_(extra)
    {
    }
    QSize sizeHint() const override { return wide(Base::sizeHint(), chars_); }
    QSize minimumSizeHint() const override { return wide(Base::minimumSizeHint(), min_chars_); }

private:
    // Only ever widens: a base hint wider than the wanted width is kept. Example: a 0 of 8 pixels,
    // 22 chars and 2 extra give 178 pixels.
    QSize wide(QSize size, int chars) const
    {
        const int wanted = this->fontMetrics().horizontalAdvance(u'0') * chars + extra_;
        size.setWidth(std::max(size.width(), wanted));
        return size;
    }
    int chars_;
    int min_chars_;
    int extra_;
};

// Plain text as a tool tip: a tent name is shown as written, never read as markup.
QString plain_tip(const QString& text)
{
    // The <qt> wrapper makes Qt read the tip as rich text whatever it holds, and the escaping then
    // shows characters such as < and & literally.
    return u"<qt>"_s + text.toHtmlEscaped() + u"</qt>"_s;
}

// The comment area, kCommentLines lines high. Reports each key release and each insertion
// (paste, drop), so a paste over the cap is cut at once, not at the next key release.
class CommentEdit final : public QPlainTextEdit {
public:
    explicit CommentEdit(QWidget* parent) : QPlainTextEdit(parent)
    {
        // Fixed vertically, so the box stays at its sizeHint height of kCommentLines lines.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Called after each key release and each mime-data insertion; left empty, nothing is called.
    std::function<void()> after_input;

    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        // Example: line spacing 18 and a document margin of 4 give 72 + 8 pixels, plus the top and
        // bottom contents margins.
        const int height = fontMetrics().lineSpacing() * kCommentLines +
                           int(std::ceil(2 * document()->documentMargin())) + m.top() + m.bottom();
        return {QPlainTextEdit::sizeHint().width(), height};
    }
    QSize minimumSizeHint() const override
    {
        // The minimum height equals the preferred one, so the layout never squeezes the box below
        // its lines.
        return {QPlainTextEdit::minimumSizeHint().width(), sizeHint().height()};
    }

protected:
    void keyReleaseEvent(QKeyEvent* event) override
    {
        // The base handler runs first, so after_input sees the text with this key already applied.
        QPlainTextEdit::keyReleaseEvent(event);
        if (after_input)
            after_input();
    }
    void insertFromMimeData(const QMimeData* source) override
    {
        QPlainTextEdit::insertFromMimeData(source); // inserts the plain text only
        if (after_input)
            after_input();
    }
};

} // namespace

// ---- DetailPanel: building -----------------------------------------------------------------

DetailPanel::DetailPanel(StationSession& session, const PaneContext& ui, QWidget* parent)
    : QWidget(parent), session_(session), ui_(ui)
{
    const Palette& pal = ui_.palette;
    setObjectName(QStringLiteral("detailPanel"));
    // A plain QWidget subclass paints its style sheet background only with this attribute set.
    setAttribute(Qt::WA_StyledBackground, true);
    // The object-name selectors colour the panel and the scroll content only, not every child
    // widget.
    setStyleSheet(
        QStringLiteral("#detailPanel, #detailContent { background-color: %1; }").arg(pal.PANEL));

    // At large fonts or in a low window the rows keep their sizes and the panel scrolls.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content takes the viewport's size and scrolls only once its minimum size is larger.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto* content = new QWidget(scroll_);
    content->setObjectName(QStringLiteral("detailContent"));
    scroll_->setWidget(content);
    // The viewport paints nothing itself, so the content's PANEL background shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll_);

    auto* root = new QVBoxLayout(content);
    root->setContentsMargins(10, 12, 10, 10);
    root->setSpacing(0);
    root->addWidget(build_header());
    root->addSpacing(6);

    // build_detail_fields fills this box; the filter passes each new width on as the values' wrap
    // width.
    fields_box_ = new QWidget(this);
    fields_box_->installEventFilter(this);
    root->addWidget(fields_box_);

    root->addSpacing(14);
    root->addWidget(make_caption(QStringLiteral("Tent")));
    root->addSpacing(2);
    tents_frame_ = new QWidget(this);
    // Its width follows the panel; the buttons wrap to more rows rather than widen it.
    tents_frame_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The filter re-arranges the tent buttons on each resize, font change and layout request.
    tents_frame_->installEventFilter(this);
    auto* tents_grid = new QGridLayout(tents_frame_);
    tents_grid->setContentsMargins(0, 0, 0, 0);
    tents_grid->setSpacing(kTentGap);
    root->addWidget(tents_frame_);

    root->addSpacing(12);
    // build_time_row assigns the edit and Now button members through its reference parameters.
    root->addWidget(build_time_row(QStringLiteral("IN"), in_edit_, btn_in_now_));
    root->addWidget(build_time_row(QStringLiteral("OUT"), out_edit_, btn_out_now_));
    root->addSpacing(2);

    root->addSpacing(12);
    root->addWidget(make_caption(QStringLiteral("Comment")));
    root->addSpacing(2);
    auto* comment = new CommentEdit(this);
    comment->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    comment->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    comment->setFrameShape(QFrame::NoFrame);
    comment->setStyleSheet(QStringLiteral("QPlainTextEdit { background-color: %1; color: %2; "
                                          "border: none; }")
                               .arg(pal.SIDEBAR, pal.FG));
    ui_.fonts.use(comment, FontName::FONT);
    // Both routes run: textChanged re-evaluates SAVE on every change, and after_input also cuts an
    // over-long comment.
    comment->after_input = [this] { on_comment_key(); };
    connect(comment, &QPlainTextEdit::textChanged, this, [this] { on_edit(); });
    comment_ = comment;
    root->addWidget(comment_);

    root->addSpacing(12);
    history_ = new RunnerHistoryView(session_, ui_, this);
    root->addWidget(history_);
    connect(history_, &RunnerHistoryView::opened, this, [this] {
        // Once the layout has made room for the text.
        QTimer::singleShot(0, this, [this] { scroll_to_history(); });
    });

    // Takes the spare height when the content is shorter than the viewport, which keeps the
    // address label at the bottom.
    root->addStretch(1);
    root->addSpacing(6);
    lbl_url_ = new QLabel(this);
    lbl_url_->setTextFormat(Qt::PlainText);
    lbl_url_->setAlignment(Qt::AlignCenter);
    lbl_url_->setWordWrap(true);
    lbl_url_->setStyleSheet(
        label_sheet(readable_colour(QColor(pal.ACCENT), QColor(pal.PANEL)).name()));
    ui_.fonts.use(lbl_url_, FontName::FONT);
    root->addWidget(lbl_url_);

    // The fields box and the tent frame's grid must exist before these two calls fill them.
    build_detail_fields();
    render_tent_buttons(tents_frame_, selected_tent_,
                        [this](const QString& name) { set_detail_tent(name); });
    // The first baseline, taken once everything is built; an empty panel is never dirty in any
    // case.
    detail_loaded = detail_state();
    update_save_btn();
}

void DetailPanel::scroll_to_history()
{
    // All of the section when the pane is tall enough, else from its button down.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Content coordinates equal scroll positions, since the content is the scrolled widget.
    const int top = history_->mapTo(scroll_->widget(), QPoint()).y();
    const int bottom = top + history_->height();
    const int shown = scroll_->viewport()->height();
    // A section starting above the view is aligned to the view's top.
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + shown)
        bar->setValue(std::min(top, bottom - shown));
}

QWidget* DetailPanel::build_header()
{
    const Palette& pal = ui_.palette;
    auto* header = new QWidget(this);
    // Horizontally Ignored, so the header's one-line width never widens the panel; arrange_header
    // moves the buttons down instead.
    header->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->installEventFilter(this);
    header_ = header;
    header_grid_ = new QGridLayout(header);
    header_grid_->setContentsMargins(0, 0, 0, 0);
    header_grid_->setHorizontalSpacing(0);
    header_grid_->setVerticalSpacing(4);
    auto* title = new QLabel(QStringLiteral("Runner Detail"), header);
    title->setTextFormat(Qt::PlainText);
    title->setStyleSheet(
        label_sheet(readable_colour(QColor(pal.ACCENT), QColor(pal.PANEL)).name()));
    ui_.fonts.use(title, FontName::FONT_BIG);
    lbl_title_ = title;
    btn_clear_ = mk_btn(
        header, QStringLiteral("CLEAR"), [this] { clear_current_times(); }, pal);
    ui_.fonts.use(btn_clear_, FontName::FONT_BOLD);
    btn_save_ = mk_btn(
        header, QStringLiteral("SAVE"), [this] { save_current(); }, pal, pal.ACCENT,
        Palette::ON_COLOUR);
    ui_.fonts.use(btn_save_, FontName::FONT_BOLD);
    // Width 0 always gives one row, and header_rows_ starting at 0 makes this first call place the
    // widgets.
    arrange_header(0);
    return header;
}

void DetailPanel::arrange_header(int width)
{
    // Example: title 150, CLEAR 70 and SAVE 60 need 296 pixels with the gaps, so a 280-pixel
    // header takes two rows.
    const int needed = lbl_title_->sizeHint().width() + kHeaderGap +
                       btn_clear_->sizeHint().width() + kHeaderGap + btn_save_->sizeHint().width();
    // A width of 0, before the first resize, always gives one row.
    const int rows = width > 0 && needed > width ? 2 : 1;
    // Re-adding unchanged widgets would invalidate the grid and bring another LayoutRequest back
    // here; returning early ends that chain.
    if (rows == header_rows_)
        return;
    header_rows_ = rows;
    for (QWidget* w : {static_cast<QWidget*>(lbl_title_), static_cast<QWidget*>(btn_clear_),
                       static_cast<QWidget*>(btn_save_)})
        header_grid_->removeWidget(w);
    // Columns: title or a gap, a stretch, CLEAR, a gap, SAVE.
    header_grid_->addWidget(lbl_title_, 0, 0, 1, rows == 1 ? 1 : 5, Qt::AlignLeft);
    header_grid_->addWidget(btn_clear_, rows - 1, 2);
    header_grid_->addWidget(btn_save_, rows - 1, 4);
    header_grid_->setColumnMinimumWidth(1, kHeaderGap);
    header_grid_->setColumnStretch(1, 1);
    header_grid_->setColumnMinimumWidth(3, kHeaderGap);
}

QLabel* DetailPanel::make_caption(const QString& text)
{
    auto* caption = new QLabel(text, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(label_sheet(ui_.palette.MUTED));
    ui_.fonts.use(caption, FontName::FONT_BOLD);
    return caption;
}

QWidget* DetailPanel::build_time_row(const QString& caption, QLineEdit*& edit, TouchButton*& now)
{
    const Palette& pal = ui_.palette;
    auto* row = new QWidget(this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(0);

    // A minimum of 0 chars leaves the caption's minimum width as QLabel's own.
    auto* label = new CharsWide<QLabel>(kCaptionChars, 0, row, 0);
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setStyleSheet(label_sheet(pal.MUTED));
    ui_.fonts.use(label, FontName::FONT_BOLD);

    // The 2 pixels leave room for the cursor after the last digit.
    QLineEdit* field = new CharsWide<QLineEdit>(kTimeChars, 2, row, kTimeMinChars);
    // Fixed vertically, so every time row stays one line high.
    field->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    field->setFrame(false);
    field->setStyleSheet(QStringLiteral("QLineEdit { background-color: %1; color: %2; "
                                        "border: none; }")
                             .arg(pal.SIDEBAR, pal.FG));
    ui_.fonts.use(field, FontName::FONT_MONO);
    // textChanged also fires for Now, CLEAR and loads; on_edit ignores the writes made while
    // loading.
    connect(field, &QLineEdit::textChanged, this, [this] { on_edit(); });

    now = mk_btn(
        row, QStringLiteral("Now"), [this, field] { field->setText(session_.now_text()); }, pal);
    ui_.fonts.use(now, FontName::FONT);

    line->addWidget(label);
    line->addWidget(field);
    line->addSpacing(4);
    line->addWidget(now);
    line->addStretch(1);
    edit = field;
    return row;
}

void DetailPanel::build_detail_fields()
{
    // The fields can be rebuilt for another roster, so the labels of the previous build are
    // deleted first.
    for (const FieldRow& row : std::as_const(field_rows_)) {
        delete row.name;
        delete row.value;
    }
    field_rows_.clear();
    // A fresh grid, so no empty rows of the old one stay behind.
    delete fields_box_->layout();
    auto* grid = new QGridLayout(fields_box_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(2);
    grid->setColumnStretch(1, 1);

    // A column displayed_fields does not mention is hidden, as is one it maps to false.
    QHash<QString, bool> shown;
    for (const auto& [column, on] : cfg_bool_map(session_.config(), "displayed_fields"))
        shown.insert(column, on);
    // With no headers there are no columns and so no rows.
    const QStringList columns = session_.headers() ? session_.headers()->names() : QStringList();
    const Palette& pal = ui_.palette;
    for (const QString& column : columns) {
        if (APP_COLS.contains(column) || !shown.value(column, false))
            continue;
        auto* name = new QLabel(column, fields_box_);
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true); // a long column name takes two lines rather than the values' room
        name->setStyleSheet(label_sheet(pal.MUTED));
        ui_.fonts.use(name, FontName::FONT_BOLD);
        auto* value = new FieldValueLabel(QColor(pal.FG), fields_box_);
        ui_.fonts.use(value, FontName::FONT);
        value->set_wrap_width(kFirstWrap);
        // The row index is the count so far, so grid rows and field_rows_ keep the same order,
        // which the accessor lists rely on.
        const int r = int(field_rows_.size());
        grid->addWidget(name, r, 0, Qt::AlignTop | Qt::AlignLeft);
        grid->addWidget(value, r, 1);
        field_rows_.append({column, name, value});
    }
    // Applies the box's current width at once, without waiting for its next resize.
    update_detail_wrap(fields_box_->width());
}

void DetailPanel::update_detail_wrap(int width)
{
    // Example: a 400-pixel box gives 250; any box narrower than 290 gives 140.
    const int wrap = std::max(kWrapMin, width - kWrapMargin);
    for (const FieldRow& row : std::as_const(field_rows_))
        row.value->set_wrap_width(wrap);
}

bool DetailPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Resize) {
        const int width = static_cast<QResizeEvent*>(event)->size().width();
        if (watched == fields_box_)
            update_detail_wrap(width);
        else if (watched == header_)
            arrange_header(width);
        else if (watched == tents_frame_)
            arrange_tent_buttons(width);
    } else if (event->type() == QEvent::FontChange || event->type() == QEvent::LayoutRequest) {
        // Sizes follow the font: arrange again at the same width.
        if (watched == header_)
            arrange_header(header_->width());
        else if (watched == tents_frame_)
            arrange_tent_buttons(tents_frame_->width());
    }
    // The filter never consumes an event: the watched widgets still get every one.
    return QWidget::eventFilter(watched, event);
}

void DetailPanel::render_tent_buttons(QWidget* frame, const QString& current,
                                      const std::function<void(const QString&)>& callback)
{
    // A frame without a grid layout gets no buttons.
    auto* grid = qobject_cast<QGridLayout*>(frame->layout());
    if (!grid)
        return;
    const QList<TouchButton*> old = buttons_in(frame);
    const QStringList names = session_.tent_names();
    QStringList old_names;
    for (TouchButton* button : std::as_const(old))
        old_names.append(button->text());

    const Palette& pal = ui_.palette;
    const auto colour = [&](TouchButton* button, const QString& name) {
        if (name == current)
            button->set_colours(pal.GREEN, Palette::ON_COLOUR);
        else
            button->set_colours(pal.BTN_BG, pal.BTN_FG);
    };
    // Button texts are compared with the tent names in order; any change in names or order
    // rebuilds every button.
    if (old_names == names) {
        // Same names: recolour in place, keeping the buttons and their commands. The button
        // whose press is being handled right now is running its command at this moment.
        for (int i = 0; i < old.size(); ++i)
            colour(old.at(i), names.at(i));
    } else {
        for (TouchButton* button : std::as_const(old)) {
            grid->removeWidget(button);
            // Hidden at once, since deleteLater frees the button only once control returns to the
            // event loop; it may be the button whose command is running now.
            button->hide();
            button->deleteLater();
        }
        // The grid keeps stretches of columns that the new buttons may no longer use.
        for (int c = 0; c < grid->columnCount(); ++c)
            grid->setColumnStretch(c, 0);
        for (int i = 0; i < names.size(); ++i) {
            const QString name = names.at(i);
            auto* button = mk_btn(
                frame, name, [callback, name] { callback(name); }, pal);
            ui_.fonts.use(button, FontName::FONT_BOLD);
            button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            button->setToolTip(plain_tip(name));
            colour(button, name);
            // All new buttons start in row 0; arrange_tent_buttons then spreads them over rows.
            grid->addWidget(button, 0, i);
        }
        // Resetting the count makes arrange_tent_buttons re-place the new buttons even when the
        // column count comes out the same.
        tent_columns_ = 0;
        // Only the panel's own tent frame is arranged; another frame keeps its buttons in one row.
        if (frame == tents_frame_)
            arrange_tent_buttons(frame->width());
    }
}

void DetailPanel::arrange_tent_buttons(int width)
{
    auto* grid = qobject_cast<QGridLayout*>(tents_frame_->layout());
    const QList<TouchButton*> buttons = buttons_in(tents_frame_);
    if (!grid || buttons.isEmpty())
        return;
    int widest = 1;
    for (const TouchButton* b : buttons)
        widest = std::max(widest, b->sizeHint().width());
    const auto count = int(buttons.size());
    // Example: width 300, widest button 70 and gap 2 give 302 / 72 = 4 columns, then clamped to at
    // least 1 and at most the button count.
    int columns = std::clamp((width + kTentGap) / (widest + kTentGap), 1, count);
    // Rows as even as the column count allows: 5 buttons in 4 columns become 3 and 2.
    const int rows = (count + columns - 1) / columns;
    columns = (count + rows - 1) / rows;
    // Same columns, same placement; returning also ends the chain of LayoutRequest events that
    // re-adding widgets would cause.
    if (columns == tent_columns_)
        return;
    tent_columns_ = columns;
    for (TouchButton* b : buttons)
        grid->removeWidget(b);
    for (int c = 0; c < grid->columnCount(); ++c)
        grid->setColumnStretch(c, 0);
    for (int i = 0; i < count; ++i)
        grid->addWidget(buttons.at(i), i / columns, i % columns);
    // Equal stretch on the used columns gives equal buttons, as their Ignored horizontal policy
    // lets the grid size them.
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
}

QList<TouchButton*> DetailPanel::buttons_in(const QWidget* frame)
{
    QList<TouchButton*> buttons;
    if (const QLayout* layout = frame->layout()) {
        for (int i = 0; i < layout->count(); ++i) {
            // Spacer items have no widget, and the cast of nullptr yields nullptr, so they are
            // skipped.
            if (auto* button = qobject_cast<TouchButton*>(layout->itemAt(i)->widget()))
                buttons.append(button);
        }
    }
    return buttons;
}

// ---- DetailPanel: state ------------------------------------------------------------------

QStringList DetailPanel::field_columns() const
{
    QStringList columns;
    for (const FieldRow& row : field_rows_)
        columns.append(row.column);
    return columns;
}

QList<QLabel*> DetailPanel::field_name_labels() const
{
    QList<QLabel*> labels;
    for (const FieldRow& row : field_rows_)
        labels.append(row.name);
    return labels;
}

QList<FieldValueLabel*> DetailPanel::field_value_labels() const
{
    QList<FieldValueLabel*> labels;
    for (const FieldRow& row : field_rows_)
        labels.append(row.value);
    return labels;
}

void DetailPanel::set_url(const QString& url)
{
    lbl_url_->setText(url);
}

DetailState DetailPanel::detail_state() const
{
    // Trimming means added or removed surrounding whitespace does not make the panel dirty; the
    // tent is compared as selected.
    return {selected_tent_, in_edit_->text().trimmed(), out_edit_->text().trimmed(),
            comment_->toPlainText().trimmed()};
}

bool DetailPanel::detail_dirty() const
{
    // A panel with no runner loaded is never dirty, whatever its fields hold.
    return current_bib.has_value() && !(detail_state() == detail_loaded);
}

void DetailPanel::on_edit()
{
    // While load or clear_detail writes the fields, each write would compare half-loaded values
    // with the old baseline; they update SAVE once at the end instead.
    if (!loading_)
        update_save_btn();
}

void DetailPanel::update_save_btn()
{
    set_btn_enabled(btn_save_, detail_dirty(), ui_.palette);
    // Emitted on every call, whether or not the dirty state changed.
    Q_EMIT dirty_changed();
}

void DetailPanel::cap_comment()
{
    const QString text = comment_->toPlainText();
    const QString kept = cut_code_points(text, COMMENT_CAP);
    // The kept text is no shorter only when nothing had to be cut.
    if (kept.size() >= text.size())
        return;
    // Document positions count UTF-16 units and one per line break, as toPlainText does.
    QTextCursor cursor(comment_->document());
    cursor.setPosition(int(kept.size()));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    // Removing through a cursor leaves the kept text, and the editor's undo history, in place,
    // unlike setPlainText.
    cursor.removeSelectedText();
}

void DetailPanel::on_comment_key()
{
    // Cut first, so SAVE is judged on the comment as it will stay.
    cap_comment();
    update_save_btn();
}

void DetailPanel::set_detail_tent(const QString& name)
{
    selected_tent_ = name; // a copy: name may belong to a button that the redraw replaces
    // With the tent names unchanged this only recolours, so the pressed button survives its own
    // command.
    render_tent_buttons(tents_frame_, selected_tent_,
                        [this](const QString& n) { set_detail_tent(n); });
    on_edit();
}

void DetailPanel::clear_current_times()
{
    // Each clear fires textChanged and so re-evaluates SAVE.
    in_edit_->clear();
    out_edit_->clear();
    // An empty name matches no button, so none is shown green.
    set_detail_tent(QString());
}

// ---- DetailPanel: load, clear ------------------------------------------------------------

void DetailPanel::load_detail(const QString& bib)
{
    // An unknown bib leaves the panel as it was.
    if (Record* record = session_.find(bib))
        load(record, bib);
}

void DetailPanel::load_record(Record* record)
{
    if (!record)
        return;
    // Without a bib role the bib is empty, but current_bib still holds a value, so the panel
    // counts as loaded.
    const QString bib = session_.roles().has(Role::bib)
                            ? record->value(session_.roles().column(Role::bib)).trimmed()
                            : QString();
    load(record, bib);
}

void DetailPanel::load(Record* record, const QString& bib)
{
    // Suppresses on_edit for every field written below until the new baseline is taken.
    loading_ = true;
    current_bib = bib;
    record_ = record;
    // Remembers which roster the record pointer belongs to; current_record compares it to tell
    // whether the pointer is still valid.
    record_headers_ = session_.headers();
    for (const FieldRow& row : std::as_const(field_rows_))
        row.value->setText(record->value(row.column));
    QString tent = record->value(u"Tent"_s);
    // The fallback tent is part of the baseline taken below, so showing it does not make the panel
    // dirty.
    if (tent.isEmpty())
        tent = session_.my_tent_name(); // the station's own tent, or empty
    selected_tent_ = tent;
    render_tent_buttons(tents_frame_, tent, [this](const QString& n) { set_detail_tent(n); });
    // Times are shown through the session's display conversion, not as stored.
    in_edit_->setText(session_.display_time(record->value(u"InTime"_s)));
    out_edit_->setText(session_.display_time(record->value(u"OutTime"_s)));
    comment_->setPlainText(record->value(u"Comment"_s));
    history_->show_bib(bib);
    loading_ = false;
    // The baseline comes after every field is written, so the loaded values themselves never count
    // as edits.
    detail_loaded = detail_state();
    update_save_btn();
}

Record* DetailPanel::current_record() const
{
    if (!current_bib || !record_)
        return nullptr;
    // Same headers pointer, same roster: the stored record is still the loaded one.
    if (record_headers_ == session_.headers())
        return record_;
    // The roster was opened again since the load: the old record is gone; its bib decides.
    return session_.find(*current_bib);
}

void DetailPanel::clear_detail()
{
    // As in load, field writes during the clear do not reach on_edit.
    loading_ = true;
    current_bib.reset();
    record_ = nullptr;
    record_headers_.reset();
    for (const FieldRow& row : std::as_const(field_rows_))
        row.value->clear();
    selected_tent_.clear();
    render_tent_buttons(tents_frame_, QString(), [this](const QString& n) { set_detail_tent(n); });
    in_edit_->clear();
    out_edit_->clear();
    comment_->clear();
    history_->show_bib(std::nullopt);
    loading_ = false;
    detail_loaded = detail_state();
    update_save_btn();
}

// ---- DetailPanel: save, guard ------------------------------------------------------------

void DetailPanel::save_current()
{
    Record* record = current_record();
    if (!record)
        return;
    // A copy, so the status below names this bib even if a handler of saved loads another runner.
    const QString bib = *current_bib;
    const DetailState state = detail_state();
    const ChangeOutcome outcome =
        session_.commit_edit(*record, bib, {state.tent, state.in, state.out, state.comment});
    // The new baseline is taken whether or not the write succeeded, so after a failed save SAVE is
    // disabled while the status reports the error.
    detail_loaded = detail_state();
    update_save_btn();
    Q_EMIT saved(bib);
    // Last, so the list refresh's "Showing ..." does not replace the outcome of the save.
    if (outcome.save_error.isEmpty())
        session_.set_status(QStringLiteral("Saved bib %1.").arg(bib));
    else
        session_.set_status(
            QStringLiteral("Bib %1 changed but NOT saved: %2").arg(bib, outcome.save_error));
}

bool DetailPanel::guard_unsaved()
{
    if (!detail_dirty())
        return true;
    const Prompts::Answer answer = ui_.prompts.ask_yes_no_cancel(
        window(), QStringLiteral("Unsaved changes"),
        QStringLiteral("Save changes to bib %1 before continuing?").arg(*current_bib));
    // Any answer other than Yes or No stops the caller and keeps the edits dirty.
    if (answer != Prompts::Answer::Yes && answer != Prompts::Answer::No)
        return false;
    if (answer == Prompts::Answer::Yes)
        save_current();
    // After No the edits stay visible but no longer count; the caller replaces them next.
    detail_loaded = detail_state();
    update_save_btn();
    return true;
}

void DetailPanel::pick_record(Record* picked)
{
    // Nothing to do for nullptr or for the record already loaded, so re-selecting it never
    // prompts.
    if (!picked || picked == current_record())
        return;
    // Without a cancel choice, No simply falls through and the load below replaces the edits along
    // with the baseline.
    if (detail_dirty()) {
        const QString loaded = current_bib.value_or(QString());
        if (ui_.prompts.ask_yes_no(this, u"Unsaved changes"_s,
                                   u"Save changes to bib %1?  (No discards them)"_s.arg(loaded)) ==
            Prompts::Answer::Yes)
            save_current(); // rebuilds the list and re-selects the saved runner
    }
    // Loading takes a new baseline, so the panel is clean afterwards whichever answer was given.
    load_record(picked);
}
