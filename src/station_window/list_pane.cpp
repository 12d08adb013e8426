// The list pane's layout, its filter and cycle keys, and the roster list's selection.
#include "list_pane.h"

#include "fonts.h"
#include "overdue_runners.h"
#include "palette.h"
#include "roster_model.h"
#include "station_session.h"
#include "touch_button.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPointer>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

#include <array>

using namespace Qt::StringLiterals;

// Gives every row the same height, which the view reads once (uniform row heights).
class RowHeightDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Row height in pixels, set by apply_font_size to twice the base size plus 6. Because the view
    // reads it once, a change needs doItemsLayout to take effect.
    int height = 28;

    // Keeps the style's width for the cell and replaces only its height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        return {QStyledItemDelegate::sizeHint(option, index).width(), height};
    }
};

namespace {

// Type-ahead search would move the selection, and so load another runner, on a stray key.
class RosterTreeView final : public QTreeView {
public:
    using QTreeView::QTreeView;
    // An empty override, so typed keys never jump to a matching row.
    void keyboardSearch(const QString&) override {}
};

// Room around a cell's text (the item's margins and focus frame) and a heading's (its padding).
constexpr int CELL_PAD = 8;
constexpr int HEADING_PAD = 8;
// The name column keeps this many average characters before the tent column gives way, and the
// tent column keeps its heading.
constexpr int NAME_CHARS = 10;
constexpr int MIN_NAME_CHARS = 4;
// The overdue marks are recomputed once a minute.
constexpr int OVERDUE_TICK_MS = 60 * 1000;
// The filter display's width limits are counted in digit widths, plus FILTER_DISPLAY_MARGIN on
// each side to match the stylesheet's horizontal padding.
constexpr int FILTER_DISPLAY_CHARS = 14;
constexpr int FILTER_DISPLAY_MIN_CHARS = 4;
constexpr int FILTER_DISPLAY_MARGIN = 8;

// The 27 letter captions in 9 columns make 3 full rows. The 10 digits go in one row.
const QString LETTER_KEYS = u"ABCDEFGHIJKLMNOPQRSTUVWXYZ,"_s;
const QString DIGIT_KEYS = u"1234567890"_s;
constexpr int LETTER_COLUMNS = 9;

} // namespace

// The pane is built top to bottom: filter row, letter grid, digit row, cycle buttons, then the
// list, which takes all spare height. apply_font_size must come after these builders, because it
// reads the delegate, list and display they create.
ListPane::ListPane(StationSession& session, const PaneContext& ui, QWidget* parent)
    : QWidget(parent), session_(session), ui_(ui)
{
    setObjectName(u"listpane"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"#listpane { background-color: %1; }"_s.arg(ui_.palette.SIDEBAR));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(build_filter_row());
    column->addWidget(build_keys(LETTER_KEYS, LETTER_COLUMNS, 1));
    column->addWidget(build_keys(DIGIT_KEYS, int(DIGIT_KEYS.size()), 0));
    column->addWidget(build_cycle_buttons());
    auto* list_box = new QWidget(this);
    auto* list_layout = new QVBoxLayout(list_box);
    list_layout->setContentsMargins(6, 4, 0, 4);
    list_layout->addWidget(build_list());
    column->addWidget(list_box, 1);

    apply_font_size(ui_.fonts.base_size());
    // The listener is never removed from Fonts, so the QPointer makes it do nothing once the pane
    // is destroyed.
    ui_.fonts.on_resize([pane = QPointer<ListPane>(this)](int size) {
        if (pane)
            pane->apply_font_size(size);
    });

    overdue_timer_ = new QTimer(this);
    overdue_timer_->setInterval(OVERDUE_TICK_MS);
    connect(overdue_timer_, &QTimer::timeout, this, [this] { refresh_overdue(); });
    overdue_timer_->start();
    // Neither a check-in nor a flood of merged changes scans the roster: a change can only end
    // a marked runner's stay here at once (checked out, or checked in again); one who became
    // overdue through an edit or a merge is marked at the next minute's tick.
    connect(&session_, &StationSession::record_changed, this, [this](const QString& bib) {
        // The overdue set is keyed by trimmed bibs, so the bib is trimmed before the lookup.
        if (model_->overdue().contains(bib.trimmed()))
            refresh_overdue();
    });
    connect(&session_, &StationSession::roster_replaced, this, [this] { refresh_overdue(); });
    connect(&session_, &StationSession::settings_applied, this, [this] {
        refresh_overdue();
        fit_columns(); // the time format or the tent names may have changed
    });
}

// The filter row holds the caption, the display showing the current filter, backspace and Clear.
// The display's event filter realigns its text on every resize.
QWidget* ListPane::build_filter_row()
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 6, 6, 2);
    layout->setSpacing(0);

    auto* caption = new QLabel(u"Filter:"_s, row);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(u"QLabel { color: %1; }"_s.arg(
        readable_colour(QColor(ui_.palette.MUTED), QColor(ui_.palette.SIDEBAR)).name()));
    ui_.fonts.use(caption, FontName::FONT_BOLD);
    layout->addWidget(caption);
    layout->addSpacing(8);

    display_ = new QLabel(row);
    display_->setTextFormat(Qt::PlainText);
    display_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    display_->setStyleSheet(u"QLabel { color: %1; background-color: %2; padding: 0px %3px; }"_s.arg(
        ui_.palette.YELLOW_TEXT, ui_.palette.PANEL, QString::number(FILTER_DISPLAY_MARGIN)));
    ui_.fonts.use(display_, FontName::FONT_KEY);
    // Up to FILTER_DISPLAY_CHARS wide where there is room; narrower at large fonts, where a
    // long filter shows its end (the last key typed).
    display_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    display_->installEventFilter(this);
    layout->addWidget(display_);
    layout->addSpacing(8);

    btn_backspace_ = mk_btn(
        row, u"\u232B"_s, [this] { filter_backspace(); }, ui_.palette);
    ui_.fonts.use(btn_backspace_, FontName::FONT_KEY);
    btn_backspace_->set_width_chars(2);
    btn_backspace_->set_shrink_to_fit(true);
    layout->addWidget(btn_backspace_);
    layout->addSpacing(2);

    btn_clear_ = mk_btn(
        row, u"Clear"_s, [this] { set_filter(QString()); }, ui_.palette);
    ui_.fonts.use(btn_clear_, FontName::FONT);
    btn_clear_->set_shrink_to_fit(true);
    layout->addWidget(btn_clear_);
    layout->addStretch(1);
    // display_ exists by now, so the empty filter can be shown as "(all)".
    show_filter();
    return row;
}

// Each key appends its own character to the filter and is recorded in keys_ under that character.
TouchButton* ListPane::make_key(QWidget* parent, QChar c)
{
    auto* key = mk_btn(
        parent, QString(c), [this, c] { filter_append(c); }, ui_.palette);
    ui_.fonts.use(key, FontName::FONT_KEY);
    // Equal cells whatever the caption's width.
    key->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    key->set_padding(2, 2);
    key->set_shrink_to_fit(true);
    keys_.insert(c, key);
    return key;
}

// Key i goes to row i / columns and column i % columns. With 9 columns, key 10 lands at row 1,
// column 1. Equal column stretch keeps the cells the same width.
QWidget* ListPane::build_keys(const QString& captions, int columns, int gap_below)
{
    auto* box = new QWidget(this);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(6, 0, 6, gap_below);
    grid->setSpacing(1);
    for (int i = 0; i < captions.size(); ++i)
        grid->addWidget(make_key(box, captions.at(i)), i / columns, i % columns);
    for (int c = 0; c < columns; ++c)
        grid->setColumnStretch(c, 1);
    return box;
}

// Both cycle buttons take an equal share of the row. The Ignored policy stops a long caption from
// widening its button, and shrink_to_fit makes the caption fit instead.
QWidget* ListPane::build_cycle_buttons()
{
    auto* box = new QWidget(this);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(6, 2, 6, 4);
    row->setSpacing(2);
    btn_scope_ = mk_btn(
        box, scope_.caption(), [this] { on_scope(); }, ui_.palette, ui_.palette.ACCENT,
        Palette::ON_COLOUR);
    btn_view_ = mk_btn(
        box, view_label(view_), [this] { on_view(); }, ui_.palette, ui_.palette.GREEN,
        Palette::ON_COLOUR);
    for (TouchButton* b : {btn_scope_, btn_view_}) {
        ui_.fonts.use(b, FontName::FONT_KEY);
        b->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        b->set_padding(2, 6);
        b->set_shrink_to_fit(true);
        row->addWidget(b, 1);
    }
    return box;
}

// The model formats times through the session's display_time, so the list follows the configured
// time format.
QTreeView* ListPane::build_list()
{
    list_ = new RosterTreeView(this);
    const Palette& p = ui_.palette;
    const QColor rows_bg(p.PANEL);
    model_ = new RosterModel(
        session_.roles(), [this](const QString& t) { return session_.display_time(t); },
        readable_colour(QColor(p.MUTED), rows_bg), QColor(p.GREEN_TEXT), this);
    delegate_ = new RowHeightDelegate(list_);
    list_->setModel(model_);
    list_->setItemDelegate(delegate_);
    list_->setUniformRowHeights(true);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setIndentation(0);
    list_->setAllColumnsShowFocus(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The quick-entry field keeps the keyboard unless the operator clicks the list.
    list_->setFocusPolicy(Qt::ClickFocus);
    list_->setFrameShape(QFrame::NoFrame);

    QHeaderView* header = list_->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setMinimumSectionSize(1); // the style's default is wider than the flag
    header->setTextElideMode(Qt::ElideRight);

    // The selection's background and the headings' text are adjusted where the palette's
    // accent falls short of a readable contrast (the light theme).
    list_->setStyleSheet(
        u"QTreeView { background-color: %1; color: %2; border: none; }"
        u"QTreeView::item:selected { background-color: %3; color: %4; }"
        u"QHeaderView { background-color: %5; }"
        u"QHeaderView::section { background-color: %5; color: %6; border: none; padding: 2px 4px; }"_s
            .arg(p.PANEL, p.FG,
                 readable_colour(QColor(p.ACCENT), QColor(Palette::ON_COLOUR)).name(),
                 Palette::ON_COLOUR, p.SIDEBAR,
                 readable_colour(QColor(p.ACCENT), QColor(p.SIDEBAR)).name()));
    ui_.fonts.use(list_, FontName::FONT);
    ui_.fonts.use(header, FontName::FONT_BOLD);

    // A resize of the viewport, not of the view, changes the room the columns share, so that is
    // where fit_columns is triggered.
    list_->viewport()->installEventFilter(this);
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { on_select(); });
    return list_;
}

// Both checks only react to events; every event still passes on to the base filter.
bool ListPane::eventFilter(QObject* watched, QEvent* event)
{
    if (list_ && watched == list_->viewport() && event->type() == QEvent::Resize)
        fit_columns();
    if (watched == display_ && event->type() == QEvent::Resize)
        align_filter_display();
    return QWidget::eventFilter(watched, event);
}

// The longest texts are picked by character count, and on a tie the first is kept. They are
// trimmed only afterwards, so a padded value can win over a longer unpadded one.
void ListPane::measure_rows()
{
    longest_bib_.clear();
    longest_age_.clear();
    longest_tent_.clear();
    RosterColumns cols(session_.roles());
    const auto keep_longer = [](QString& longest, const QString& text) {
        if (text.size() > longest.size())
            longest = text;
    };
    for (const Record* r : model_->records()) {
        keep_longer(longest_bib_, cols.bib(*r));
        keep_longer(longest_age_, cols.age(*r));
        keep_longer(longest_tent_, cols.tent(*r));
    }
    longest_bib_ = longest_bib_.trimmed();
    longest_age_ = longest_age_.trimmed();
    longest_tent_ = longest_tent_.trimmed();
}

// Each column is as wide as the larger of its heading plus HEADING_PAD and its content plus
// CELL_PAD. The name and tent columns then share what the other columns leave of the viewport.
void ListPane::fit_columns()
{
    if (!list_)
        return;
    const QFontMetrics cells(list_->font());
    const QFontMetrics headings(list_->header()->font());
    const auto fit = [&](ListColumn c, int content) {
        const int heading = headings.horizontalAdvance(LIST_HEADINGS[size_t(c)]);
        return std::max(heading + HEADING_PAD, content + CELL_PAD);
    };
    const auto widest = [&](std::initializer_list<QString> texts) {
        int w = 0;
        for (const QString& t : texts)
            w = std::max(w, cells.horizontalAdvance(t));
        return w;
    };
    // Digits are drawn equally wide, so a bib or age of n characters needs n digits' room.
    const int digit = cells.horizontalAdvance(u'0');
    const auto digits = [&](const QString& text) {
        return std::max(cells.horizontalAdvance(text), digit * int(text.size()));
    };
    // The tent column is sized for the widest tent in pixels, whether it comes from the rows or
    // from the configured tent names.
    QString tent_text = longest_tent_;
    for (const QString& name : session_.tent_names()) {
        if (cells.horizontalAdvance(name.trimmed()) > cells.horizontalAdvance(tent_text))
            tent_text = name.trimmed();
    }
    // A sample time is passed through the current time format, so the status column fits the
    // format actually shown.
    const QString time = session_.display_time(u"12:58"_s);

    std::array<int, LIST_COLUMN_COUNT> widths{};
    widths[size_t(ListColumn::flag)] = fit(ListColumn::flag, widest({u"\u25CF"_s, OVERDUE_MARK}));
    widths[size_t(ListColumn::bib)] = fit(ListColumn::bib, digits(longest_bib_));
    widths[size_t(ListColumn::age)] = fit(ListColumn::age, digits(longest_age_));
    widths[size_t(ListColumn::status)] =
        fit(ListColumn::status, widest({u"OUT "_s + time, u"IN "_s + time}));
    int tent = fit(ListColumn::tent, cells.horizontalAdvance(tent_text));
    const int fixed = widths[0] + widths[1] + widths[3] + widths[5];

    const auto tent_i = size_t(ListColumn::tent);
    const int name_wanted = cells.averageCharWidth() * NAME_CHARS + CELL_PAD;
    const int name_least = cells.averageCharWidth() * MIN_NAME_CHARS + CELL_PAD;
    const int tent_least = headings.horizontalAdvance(LIST_HEADINGS[tent_i]) + HEADING_PAD;
    const int room = list_->viewport()->width() - fixed;
    // Example with an average character width of 7: name_wanted is 78. With room 300 and tent 120,
    // 180 is left, so nothing changes. With room 150, tent becomes max(tent_least, min(120, 72)).
    // If tent_least is 50, that is 72, and the name gets 78.
    if (room - tent < name_wanted)
        tent = std::max(tent_least, std::min(tent, room - name_wanted));
    // Continuing at room 60: name_least is 36, and tent first becomes tent_least 50. Since 60 - 50
    // < 36, tent shrinks to 24, leaving the name its 36.
    if (room - tent < name_least) // a large font in a narrow list: the tent goes, then the name
        tent = std::max(0, room - name_least);
    widths[tent_i] = tent;
    widths[size_t(ListColumn::name)] = std::max(0, room - tent);

    QHeaderView* header = list_->header();
    // Only sections whose width has changed are resized.
    for (int c = 0; c < LIST_COLUMN_COUNT; ++c) {
        if (header->sectionSize(c) != widths[size_t(c)])
            header->resizeSection(c, widths[size_t(c)]);
    }
}

// Base size 11 gives rows of 28 pixels. With a digit 8 pixels wide, the display ranges from 48 to
// 128 pixels.
void ListPane::apply_font_size(int size)
{
    delegate_->height = size * 2 + 6;
    // Without this call the view would keep the row height measured at the old size.
    list_->doItemsLayout(); // uniform row heights are measured again from the first row
    fit_columns();
    const int digit = display_->fontMetrics().horizontalAdvance(u'0');
    display_->setMinimumWidth(digit * FILTER_DISPLAY_MIN_CHARS + 2 * FILTER_DISPLAY_MARGIN);
    display_->setMaximumWidth(digit * FILTER_DISPLAY_CHARS + 2 * FILTER_DISPLAY_MARGIN);
    align_filter_display();
}

int ListPane::row_height() const
{
    return delegate_->height;
}

// The order is rebuilt only when the headers, the first row's address or the row count differ from
// those cached. Otherwise the same RosterOrder is reused.
const RosterOrder& ListPane::order()
{
    const Record* first = session_.rows().empty() ? nullptr : session_.rows().front().get();
    if (!order_ || order_headers_ != session_.headers() || order_first_ != first ||
        order_size_ != session_.rows().size()) {
        order_ = std::make_unique<RosterOrder>(session_.rows(), session_.roles());
        order_->names(); // now, as part of opening, rather than on the first letter key
        order_headers_ = session_.headers();
        order_first_ = first;
        order_size_ = session_.rows().size();
    }
    return *order_;
}

// With no callback set, leaving the detail is always allowed.
bool ListPane::guard()
{
    return !may_leave_detail || may_leave_detail();
}

void ListPane::show_captions()
{
    btn_scope_->setText(scope_.caption());
    btn_view_->setText(view_label(view_));
    btn_scope_->fit_caption();
    btn_view_->fit_caption();
}

// This sets only the cycle state and the button captions; the list is not repopulated here.
void ListPane::reset_to_all()
{
    scope_ = Scope::all();
    view_ = View::INDB;
    show_captions();
}

void ListPane::show_filter()
{
    display_->setText(filter_.isEmpty() ? u"(all)"_s : filter_);
    align_filter_display();
}

// A filter too long for the display is right-aligned, so its end, the last key typed, stays
// visible.
void ListPane::align_filter_display()
{
    const int room = display_->contentsRect().width();
    const bool fits = display_->fontMetrics().horizontalAdvance(display_->text()) <= room;
    display_->setAlignment((fits ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
}

// Changing scope or view drops the filter. The view's own count is passed on, so update_processed
// does not count again.
void ListPane::refresh_view()
{
    show_captions();
    filter_.clear();
    show_filter();
    std::vector<Record*> records = records_for_view(order(), scope_, view_);
    const int count = int(records.size());
    populate(std::move(records));
    update_processed(count);
}

void ListPane::show_all()
{
    scope_ = Scope::all();
    view_ = View::INDB;
    refresh_view();
}

// Measuring comes before fitting, so the column widths follow the new rows.
void ListPane::populate(std::vector<Record*> records)
{
    const int count = int(records.size());
    model_->set_records(std::move(records));
    measure_rows();
    fit_columns();
    session_.set_status(u"Showing %1 runner(s)."_s.arg(count));
}

// overdue_changed is emitted only when the number of overdue runners changes, not when the same
// number of different bibs are marked.
void ListPane::refresh_overdue()
{
    const int before = model_->overdue().size();
    const int minutes = cfg_int(session_.config(), "overdue_minutes");
    model_->set_overdue(overdue_bibs(session_.rows(), session_.roles(), session_.my_tent_name(),
                                     session_.clock().now(), minutes));
    if (model_->overdue().size() != before)
        Q_EMIT overdue_changed(int(model_->overdue().size()));
}

int ListPane::overdue_count() const
{
    return int(model_->overdue().size());
}

// With order_headers_ reset as well as order_, the next order() call builds the order afresh.
void ListPane::clear_rows()
{
    model_->set_records({});
    order_.reset();
    order_headers_.reset();
}

void ListPane::refresh_row(const QString& bib)
{
    if (const Record* r = session_.find(bib.trimmed()))
        model_->refresh_record(r);
}

// With an empty roster nothing is listed, though callers have already shown the new filter text. A
// blank filter goes through show_all, which also clears filter_ by way of refresh_view.
void ListPane::apply_filter()
{
    if (session_.rows().empty())
        return;
    reset_to_all();
    if (filter_.trimmed().isEmpty()) {
        show_all();
        return;
    }
    // The scope was just reset to all, so update_processed with no count reports 0 for the view.
    populate(filter_records(order(), filter_));
    update_processed();
}

// A count passed in is used as it is. Otherwise the all scope reports 0, and any other scope
// counts its view from the rows.
void ListPane::update_processed(std::optional<int> view_count)
{
    const int total = count_processed(session_.rows());
    const int count = view_count        ? *view_count
                      : scope_.is_all() ? 0
                                        : count_for_view(session_.rows(), scope_, view_);
    Q_EMIT processed_text_changed(processed_text(total, scope_, view_, count));
}

Record* ListPane::selected_record() const
{
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    return rows.isEmpty() ? nullptr : model_->record_at(rows.first().row());
}

bool ListPane::has_row(const Record* record) const
{
    return model_->row_of(record) >= 0;
}

// A record not in the model leaves the selection unchanged. While selecting_ is set, on_select
// emits nothing; the rollback clears it on return, so only the operator's own picks emit
// record_picked.
void ListPane::select_record(Record* record)
{
    const int row = model_->row_of(record);
    if (row < 0)
        return;
    const QScopedValueRollback<bool> quiet(selecting_, true);
    const QModelIndex index = model_->index(row, 0);
    list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect |
                                                        QItemSelectionModel::Rows);
    list_->scrollTo(index);
}

void ListPane::on_select()
{
    if (selecting_)
        return;
    if (Record* picked = selected_record())
        Q_EMIT record_picked(picked);
}

// Each scope starts at its first view. The guard comes first, so a refused leave changes nothing.
void ListPane::on_scope()
{
    if (!guard())
        return;
    scope_ = next_scope(scope_, session_.tent_names());
    view_ = first_view(scope_);
    refresh_view();
}

void ListPane::on_view()
{
    if (!guard())
        return;
    view_ = next_view(scope_, view_);
    refresh_view();
}

// Typing a key always returns the scope and view to all before filtering, so a filter searches the
// whole roster.
void ListPane::filter_append(QChar c)
{
    if (!guard())
        return;
    reset_to_all();
    filter_ = filter_after_key(filter_, c);
    show_filter();
    apply_filter();
}

void ListPane::filter_backspace()
{
    if (!guard())
        return;
    reset_to_all();
    filter_ = filter_after_backspace(filter_);
    show_filter();
    apply_filter();
}

// The Clear button passes an empty text, which apply_filter turns into the full list.
void ListPane::set_filter(const QString& text)
{
    if (!guard())
        return;
    reset_to_all();
    filter_ = text;
    show_filter();
    apply_filter();
}
