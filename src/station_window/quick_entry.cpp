// Quick entry: bib field, Lookup / Check-IN / Check-OUT, the tent picker, "Did you mean",
// check-in and check-out.
#include "quick_entry.h"

#include "bib_suggestions.h"
#include "clipboard.h"
#include "fonts.h"
#include "station_session.h"
#include "sync_engine.h"
#include "touch_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Lays its items out left to right at their preferred sizes and starts a new line where the
// next one would not fit; each line's items are centred on the line.
class WrapLayout : public QLayout {
public:
    // The parent may be null. In that case the layout must be added to another layout (as the
    // controls row is in the constructor), and that layout adopts it.
    WrapLayout(QWidget* parent, int h_gap, int v_gap)
        : QLayout(parent), h_gap_(h_gap), v_gap_(v_gap)
    {
        setContentsMargins(0, 0, 0, 0);
    }
    // The layout owns its QLayoutItem wrappers and deletes each one. The widgets they wrap are not
    // deleted here.
    ~WrapLayout() override
    {
        // This names WrapLayout::takeAt rather than making a virtual call, because virtual calls
        // in a destructor do not reach overrides.
        while (QLayoutItem* item = WrapLayout::takeAt(0))
            delete item;
    }
    void addItem(QLayoutItem* item) override { items_.append(item); }
    int count() const override { return int(items_.size()); }
    // QList::value returns null for an index outside the list, which is what QLayout expects past
    // the last item.
    QLayoutItem* itemAt(int i) const override { return items_.value(i); }
    QLayoutItem* takeAt(int i) override
    {
        // An index outside the list gives null and leaves the list unchanged.
        return i >= 0 && i < items_.size() ? items_.takeAt(i) : nullptr;
    }
    // The layout grows only in width. Its height comes from heightForWidth, because a narrower
    // area wraps onto more lines.
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    // This is a dry run of arrange with place false: it measures the height that width needs and
    // moves no item.
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    QSize sizeHint() const override
    {
        // Everything on one line: for example, visible items 100 and 60 wide with a 20 px gap give
        // 180, and the height is the tallest item.
        int w = 0;
        int h = 0;
        for (QLayoutItem* item : items_) {
            if (item->isEmpty())
                continue;
            w += (w ? h_gap_ : 0) + item->sizeHint().width();
            h = std::max(h, item->sizeHint().height());
        }
        const QMargins m = contentsMargins();
        return {w + m.left() + m.right(), h + m.top() + m.bottom()};
    }
    QSize minimumSize() const override
    {
        // The smallest size is the largest single visible item, because wrapping can put every
        // item on a line of its own.
        QSize s;
        for (QLayoutItem* item : items_)
            if (!item->isEmpty())
                s = s.expandedTo(item->sizeHint());
        const QMargins m = contentsMargins();
        return s + QSize(m.left() + m.right(), m.top() + m.bottom());
    }
    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        arrange(rect, true);
    }

private:
    // Places the items in `rect` (when `place`) and returns the height they take.
    int arrange(const QRect& rect, bool place) const
    {
        const QRect area = rect.marginsRemoved(contentsMargins());
        int y = area.y();
        // Holds the current line's items with the sizes chosen for them, until finish_line places
        // them and starts the next line.
        QList<QPair<QLayoutItem*, QSize>> line;
        int line_width = 0;
        int line_height = 0;
        // Each item is centred vertically on the line's tallest item; for example, a 30 px item on
        // a 40 px line gets y + 5. Items start at the area's left edge and are h_gap_ apart, and y
        // then moves down by the line height plus v_gap_.
        const auto finish_line = [&] {
            if (line.isEmpty())
                return;
            if (place) {
                int x = area.x();
                for (const auto& [item, size] : line) {
                    item->setGeometry(
                        QRect(QPoint(x, y + (line_height - size.height()) / 2), size));
                    x += size.width() + h_gap_;
                }
            }
            y += line_height + v_gap_;
            line.clear();
            line_width = 0;
            line_height = 0;
        };
        for (QLayoutItem* item : items_) {
            if (item->isEmpty())
                continue;
            QSize size = item->sizeHint();
            // An item wider than the area is cut to the area's width, and never below 1 px, so it
            // can still sit on a line of its own.
            size.setWidth(std::min(size.width(), std::max(area.width(), 1)));
            // A line breaks only when it already holds an item, so an item is never left without a
            // line.
            if (!line.isEmpty() && line_width + h_gap_ + size.width() > area.width())
                finish_line();
            line_width += (line.isEmpty() ? 0 : h_gap_) + size.width();
            line_height = std::max(line_height, size.height());
            line.append({item, size});
        }
        finish_line();
        const QMargins m = contentsMargins();
        // This drops the v_gap_ that the last finish_line added. For example, two 40 px lines with
        // an 8 px gap take y from 0 to 96, so used is 88. With no visible item the height is just
        // the margins.
        const int used = y > area.y() ? y - v_gap_ - area.y() : 0;
        return used + m.top() + m.bottom();
    }

    QList<QLayoutItem*> items_;
    int h_gap_;
    int v_gap_;
};

// A run of controls that wrap as one.
QWidget* group(QWidget* parent, const QList<QWidget*>& members, int gap)
{
    // The members sit side by side in one widget, so WrapLayout treats them as a single item and
    // never breaks a line between them.
    auto* g = new QWidget(parent);
    auto* row = new QHBoxLayout(g);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(gap);
    for (QWidget* w : members) {
        // The members are reparented into the group, which then owns them.
        w->setParent(g);
        row->addWidget(w);
    }
    return g;
}

} // namespace

QuickEntry::QuickEntry(StationSession& session, const PaneContext& ui, QWidget* parent)
    : QWidget(parent), session_(session), ui_(ui)
{
    const Palette& pal = ui_.palette;
    setObjectName(u"quickentry"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"#quickentry { background-color: %1; }"_s.arg(pal.SIDEBAR));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 10, 14, 10);
    column->setSpacing(8);
    auto* top = new QHBoxLayout();
    top->setSpacing(16);
    column->addLayout(top);
    // The layout is made without a parent and is adopted by `top`. Its stretch of 1 pushes the
    // Chat button to the right edge.
    auto* controls = new WrapLayout(nullptr, 20, 8);
    top->addLayout(controls, 1);

    auto* caption = new QLabel(u"Quick Entry  Bib#:"_s, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(u"QLabel { color: %1; }"_s.arg(pal.FG));
    ui_.fonts.use(caption, FontName::FONT_BOLD);

    bib_field_ = new QLineEdit(this);
    bib_field_->setFrame(false);
    bib_field_->setStyleSheet(
        u"QLineEdit { color: %1; background-color: %2; }"_s.arg(pal.FG, pal.PANEL));
    ui_.fonts.use(bib_field_, FontName::FONT_BIG);
    // The field is ten digit widths wide plus 8 px. The same formula runs again whenever the fonts
    // resize, so the width follows the font size.
    bib_field_->setFixedWidth(bib_field_->fontMetrics().horizontalAdvance(u'0') * 10 + 8);
    ui_.fonts.on_resize([this](int) {
        bib_field_->setFixedWidth(bib_field_->fontMetrics().horizontalAdvance(u'0') * 10 + 8);
    });
    connect(bib_field_, &QLineEdit::returnPressed, this, [this] { quick_submit(); });
    // Any edit removes the suggestions made for an older bib and recomputes which buttons are
    // enabled.
    connect(bib_field_, &QLineEdit::textChanged, this, [this] {
        clear_suggestions();
        update_qe_buttons();
    });
    controls->addWidget(group(this, {caption, bib_field_}, 10));

    // Every button in the bar is a bold TouchButton built from the shared palette.
    const auto button = [&](const QString& text, std::function<void()> command) {
        auto* b = mk_btn(this, text, std::move(command), pal);
        ui_.fonts.use(b, FontName::FONT_BOLD);
        return b;
    };
    btn_lookup_ = button(u"Lookup"_s, [this] { mode_action(u"lookup"_s); });
    btn_checkin_ = button(u"Check-IN"_s, [this] { mode_action(u"checkin"_s); });
    btn_checkout_ = button(u"Check-OUT"_s, [this] { mode_action(u"checkout"_s); });
    controls->addWidget(group(this, {btn_lookup_, btn_checkin_, btn_checkout_}, 4));

    btn_resend_ = button(u"Resend"_s, [this] { resend_selected(); });
    btn_resend_all_ = button(u"Resend All"_s, [this] { session_.sync().resend_all(); });
    controls->addWidget(group(this, {btn_resend_, btn_resend_all_}, 4));

    // Chat sits outside the wrapping controls, aligned to the top, so it never moves to a new line
    // with them.
    btn_chat_ = mk_btn(
        this, u"Chat"_s, [this] { Q_EMIT chat_requested(); }, pal, pal.ACCENT, Palette::ON_COLOUR);
    ui_.fonts.use(btn_chat_, FontName::FONT_BOLD);
    top->addWidget(btn_chat_, 0, Qt::AlignTop);

    // The picker and the suggestions start hidden. Only show_tent_picker and show_suggestions fill
    // and show them.
    picker_ = new QWidget(this);
    picker_layout_ = new WrapLayout(picker_, 4, 4);
    picker_->hide();
    column->addWidget(picker_);

    suggestions_ = new QWidget(this);
    suggestions_layout_ = new WrapLayout(suggestions_, 4, 4);
    suggestions_->hide();
    column->addWidget(suggestions_);

    // Sets the first enabled state, for an empty field.
    update_qe_buttons();
}

void QuickEntry::set_mode(const QString& mode)
{
    mode_ = mode;
    update_qe_buttons();
}

// The Lookup, Check-IN and Check-OUT buttons each set the mode that Enter uses afterwards, and
// then run that mode at once on the field's bib.
void QuickEntry::mode_action(const QString& mode)
{
    set_mode(mode);
    quick_submit();
}

void QuickEntry::update_qe_buttons()
{
    const Palette& pal = ui_.palette;
    const QString text = bib_field_->text().trimmed();
    // An unset detail_dirty counts as no unsaved edits.
    const bool dirty = detail_dirty && detail_dirty();
    // Lookup, check-in and check-out need a bib in the field and no unsaved edits in the detail
    // panel.
    const bool actions = !text.isEmpty() && !dirty;
    set_btn_enabled(btn_lookup_, actions, pal, pal.ACCENT, Palette::ON_COLOUR);
    set_btn_enabled(btn_checkin_, actions, pal, pal.GREEN, Palette::ON_COLOUR);
    set_btn_enabled(btn_checkout_, actions, pal, pal.YELLOW, Palette::ON_COLOUR);

    // Resend needs a known bib whose InTime or OutTime is not blank after trimming.
    const Record* r = text.isEmpty() ? nullptr : session_.find(text);
    const bool recorded = r && (!r->value(u"InTime"_s).trimmed().isEmpty() ||
                                !r->value(u"OutTime"_s).trimmed().isEmpty());
    set_btn_enabled(btn_resend_, recorded, pal);
    set_btn_enabled(btn_resend_all_, session_.sync().can_send(), pal);
}

void QuickEntry::quick_submit()
{
    const QString bib = bib_field_->text().trimmed();
    // The picker and suggestions for an earlier bib are cleared before anything else, even when
    // the field is empty.
    clear_tent_picker();
    clear_suggestions();
    if (bib.isEmpty())
        return;
    Record* r = session_.find(bib);
    // For an unknown bib, the mode's action is not run. The operator gets the not-found status and
    // any nearby bibs instead.
    if (!r) {
        session_.set_status(u"Bib %1 not found."_s.arg(bib));
        show_suggestions(bib);
        return;
    }
    // When leaving the detail panel is refused, nothing else happens and the field keeps the bib.
    // An unset callback allows it.
    if (may_leave_detail && !may_leave_detail())
        return;

    if (mode_ == u"lookup") {
        jump_to(bib);
    } else if (mode_ == u"checkout") {
        QString out;
        // check_out stores the time in `out`. The clipboard then gets "bib, tent, time", and
        // report chooses between the saved and NOT saved status.
        const ChangeOutcome outcome = session_.check_out(bib, &out);
        jump_to(bib);
        copy_to_clipboard(u"%1, %2, %3"_s.arg(bib, r->value(u"Tent"_s), out));
        report(u"Checked OUT bib %1 at %2.  (saved, copied to clipboard)"_s.arg(bib, out), bib,
               outcome);
        clear_qe();
    } else if (mode_ == u"checkin") {
        jump_to(bib);
        // The tent is chosen in this order: the runner's own tent (if not blank), then the
        // station's own tent name, and otherwise the operator picks one in the picker.
        const QString own_tent = r->value(u"Tent"_s).trimmed();
        if (!own_tent.isEmpty())
            commit_checkin(bib, own_tent);
        else if (const QString mine = session_.my_tent_name(); !mine.isEmpty())
            commit_checkin(bib, mine);
        else
            show_tent_picker(bib);
    }
}

void QuickEntry::report(const QString& saved_text, const QString& bib, const ChangeOutcome& outcome)
{
    // A non-empty save_error means the change is in the session but was not written. The status
    // says so, and the success text is not shown.
    if (outcome.save_error.isEmpty())
        session_.set_status(saved_text);
    else
        session_.set_status(u"Bib %1 changed but NOT saved: %2"_s.arg(bib, outcome.save_error));
}

void QuickEntry::commit_checkin(const QString& bib, const QString& tent)
{
    QString in;
    const ChangeOutcome outcome = session_.check_in(bib, tent, &in);
    // For a bib the session did not find, nothing is shown, copied or cleared.
    if (!outcome.found)
        return;
    jump_to(bib);
    copy_to_clipboard(u"%1, %2, %3"_s.arg(bib, tent, in));
    report(u"Checked IN bib %1 -> %2 at %3.  (saved, copied to clipboard)"_s.arg(bib, tent, in),
           bib, outcome);
    // The picker is cleared after a tent tap. The tapped button is still running here, which is
    // why empty_row only schedules it for deletion.
    clear_tent_picker();
    clear_qe();
}

void QuickEntry::resend_selected()
{
    QString bib = bib_field_->text().trimmed();
    // An unset loaded_bib leaves the bib empty, and it is passed on to resend as it is.
    if (bib.isEmpty() && loaded_bib)
        bib = loaded_bib();
    session_.sync().resend(bib);
}

void QuickEntry::jump_to(const QString& bib)
{
    Q_EMIT show_runner(bib);
}

void QuickEntry::clear_qe()
{
    bib_field_->clear();
    // Focus returns to the field so the next bib can be typed at once.
    bib_field_->setFocus();
}

void QuickEntry::set_bib_text(const QString& bib)
{
    bib_field_->setText(bib);
}

namespace {

// The muted, bold, plain-text label that leads the picker and suggestion rows.
QLabel* row_caption(QWidget* parent, const QString& text, const PaneContext& ui)
{
    auto* caption = new QLabel(text, parent);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(u"QLabel { color: %1; }"_s.arg(ui.palette.MUTED));
    ui.fonts.use(caption, FontName::FONT_BOLD);
    return caption;
}

// Takes every item out of the layout, then hides the row so an empty row takes no space in the
// column.
void empty_row(QWidget* row, QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The widget is hidden now so it leaves the screen at once; its deletion waits for the
            // event loop.
            w->hide();
            w->deleteLater(); // the button being tapped may be the one firing right now
        }
        delete item;
    }
    row->hide();
}

} // namespace

void QuickEntry::show_tent_picker(const QString& bib)
{
    clear_tent_picker();
    picker_layout_->addWidget(row_caption(picker_, u"Tent:"_s, ui_));
    // One button for each of the session's tent names, after the "Tent:" caption.
    for (const QString& name : session_.tent_names()) {
        // The button keeps the bib it was shown for, whatever the field holds later.
        auto* b = mk_btn(
            picker_, name, [this, bib, name] { commit_checkin(bib, name); }, ui_.palette);
        ui_.fonts.use(b, FontName::FONT_BOLD);
        picker_layout_->addWidget(b);
    }
    picker_->show();
    session_.set_status(u"Bib %1: select the tent."_s.arg(bib));
}

void QuickEntry::clear_tent_picker()
{
    empty_row(picker_, picker_layout_);
}

void QuickEntry::show_suggestions(const QString& bib)
{
    clear_suggestions();
    // When no roster bib is near the typed one, the row stays hidden with no caption.
    const QStringList near = bib_suggestions::nearest_bibs(bib, session_.by_bib());
    if (near.isEmpty())
        return;
    suggestions_layout_->addWidget(row_caption(suggestions_, u"Did you mean:"_s, ui_));
    for (const QString& other : near) {
        auto* b = mk_btn(
            suggestions_, other,
            [this, other] {
                set_bib_text(other); // the field's change takes the suggestions away
                // The bib is looked up again at tap time. If it is gone, or leaving the detail
                // panel is refused, the field keeps it and no runner is shown.
                if (!session_.find(other) || (may_leave_detail && !may_leave_detail()))
                    return;
                jump_to(other);
            },
            ui_.palette, ui_.palette.ACCENT, Palette::ON_COLOUR);
        ui_.fonts.use(b, FontName::FONT_BOLD);
        suggestions_layout_->addWidget(b);
    }
    suggestions_->show();
}

void QuickEntry::clear_suggestions()
{
    empty_row(suggestions_, suggestions_layout_);
}

QList<TouchButton*> QuickEntry::suggestion_buttons() const
{
    QList<TouchButton*> out;
    // The caption is a QLabel, so qobject_cast gives null for it and only the bib buttons are
    // returned.
    for (int i = 0; i < suggestions_layout_->count(); ++i)
        if (auto* b = qobject_cast<TouchButton*>(suggestions_layout_->itemAt(i)->widget()))
            out.append(b);
    return out;
}
