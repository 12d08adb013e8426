// Quick entry: bib field, Lookup / Check-IN / Check-OUT, the tent picker, check-in and check-out.
#include "quick_entry.h"

#include "clipboard.h"
#include "fonts.h"
#include "station_session.h"
#include "sync_engine.h"
#include "touch_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

QuickEntry::QuickEntry(StationSession& session, const PaneContext& ui, QWidget* parent)
    : QWidget(parent), session_(session), ui_(ui)
{
    const Palette& pal = ui_.palette;
    setObjectName(u"quickentry"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"#quickentry { background-color: %1; }"_s.arg(pal.SIDEBAR));
    setFixedHeight(56);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(0);

    auto* caption = new QLabel(u"Quick Entry  Bib#:"_s, this);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(u"QLabel { color: %1; }"_s.arg(pal.FG));
    ui_.fonts.use(caption, FontName::FONT_BOLD);
    row->addWidget(caption);
    row->addSpacing(6 + 4);

    bib_field_ = new QLineEdit(this);
    bib_field_->setFrame(false);
    bib_field_->setStyleSheet(
        u"QLineEdit { color: %1; background-color: %2; }"_s.arg(pal.FG, pal.PANEL));
    ui_.fonts.use(bib_field_, FontName::FONT_BIG);
    bib_field_->setFixedWidth(bib_field_->fontMetrics().horizontalAdvance(u'0') * 10 + 8);
    ui_.fonts.on_resize([this](int) {
        bib_field_->setFixedWidth(bib_field_->fontMetrics().horizontalAdvance(u'0') * 10 + 8);
    });
    row->addWidget(bib_field_);
    row->addSpacing(4);
    connect(bib_field_, &QLineEdit::returnPressed, this, [this] { quick_submit(); });
    connect(bib_field_, &QLineEdit::textChanged, this, [this] { update_qe_buttons(); });

    const auto action = [&](const QString& text, const QString& mode) {
        auto* b = mk_btn(
            this, text, [this, mode] { mode_action(mode); }, pal);
        ui_.fonts.use(b, FontName::FONT_BOLD);
        row->addSpacing(4);
        row->addWidget(b);
        return b;
    };
    btn_lookup_ = action(u"Lookup"_s, u"lookup"_s);
    btn_checkin_ = action(u"Check-IN"_s, u"checkin"_s);
    btn_checkout_ = action(u"Check-OUT"_s, u"checkout"_s);
    row->addSpacing(4 + 16);

    btn_resend_ = mk_btn(
        this, u"Resend"_s, [this] { resend_selected(); }, pal);
    ui_.fonts.use(btn_resend_, FontName::FONT_BOLD);
    row->addWidget(btn_resend_);
    row->addSpacing(4);
    btn_resend_all_ = mk_btn(
        this, u"Resend All"_s, [this] { session_.sync().resend_all(); }, pal);
    ui_.fonts.use(btn_resend_all_, FontName::FONT_BOLD);
    row->addWidget(btn_resend_all_);
    row->addSpacing(4 + 10);

    picker_ = new QWidget(this);
    picker_layout_ = new QHBoxLayout(picker_);
    picker_layout_->setContentsMargins(0, 0, 0, 0);
    picker_layout_->setSpacing(0);
    row->addWidget(picker_);
    row->addStretch(1);

    btn_chat_ = mk_btn(
        this, u"Chat"_s, [this] { Q_EMIT chat_requested(); }, pal, pal.ACCENT, Palette::ON_COLOUR);
    ui_.fonts.use(btn_chat_, FontName::FONT_BOLD);
    row->addSpacing(4);
    row->addWidget(btn_chat_);

    update_qe_buttons();
}

void QuickEntry::set_mode(const QString& mode)
{
    mode_ = mode;
    update_qe_buttons();
}

void QuickEntry::mode_action(const QString& mode)
{
    set_mode(mode);
    quick_submit();
}

void QuickEntry::update_qe_buttons()
{
    const Palette& pal = ui_.palette;
    const QString text = bib_field_->text().trimmed();
    const bool dirty = detail_dirty && detail_dirty();
    const bool actions = !text.isEmpty() && !dirty;
    set_btn_enabled(btn_lookup_, actions, pal, pal.ACCENT, Palette::ON_COLOUR);
    set_btn_enabled(btn_checkin_, actions, pal, pal.GREEN, Palette::ON_COLOUR);
    set_btn_enabled(btn_checkout_, actions, pal, pal.YELLOW, Palette::ON_COLOUR);

    const Record* r = text.isEmpty() ? nullptr : session_.find(text);
    const bool recorded = r && (!r->value(u"InTime"_s).trimmed().isEmpty() ||
                                !r->value(u"OutTime"_s).trimmed().isEmpty());
    set_btn_enabled(btn_resend_, recorded, pal);
    set_btn_enabled(btn_resend_all_, session_.sync().can_send(), pal);
}

void QuickEntry::quick_submit()
{
    const QString bib = bib_field_->text().trimmed();
    clear_tent_picker();
    if (bib.isEmpty())
        return;
    Record* r = session_.find(bib);
    if (!r) {
        session_.set_status(u"Bib %1 not found."_s.arg(bib));
        return;
    }
    if (may_leave_detail && !may_leave_detail())
        return;

    if (mode_ == u"lookup") {
        jump_to(bib);
    } else if (mode_ == u"checkout") {
        QString out;
        const ChangeOutcome outcome = session_.check_out(bib, &out);
        jump_to(bib);
        copy_to_clipboard(u"%1, %2, %3"_s.arg(bib, r->value(u"Tent"_s), out));
        report(u"Checked OUT bib %1 at %2.  (saved, copied to clipboard)"_s.arg(bib, out), bib,
               outcome);
        clear_qe();
    } else if (mode_ == u"checkin") {
        jump_to(bib);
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
    if (outcome.save_error.isEmpty())
        session_.set_status(saved_text);
    else
        session_.set_status(u"Bib %1 changed but NOT saved: %2"_s.arg(bib, outcome.save_error));
}

void QuickEntry::commit_checkin(const QString& bib, const QString& tent)
{
    QString in;
    const ChangeOutcome outcome = session_.check_in(bib, tent, &in);
    if (!outcome.found)
        return;
    jump_to(bib);
    copy_to_clipboard(u"%1, %2, %3"_s.arg(bib, tent, in));
    report(u"Checked IN bib %1 -> %2 at %3.  (saved, copied to clipboard)"_s.arg(bib, tent, in),
           bib, outcome);
    clear_tent_picker();
    clear_qe();
}

void QuickEntry::resend_selected()
{
    QString bib = bib_field_->text().trimmed();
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
    bib_field_->setFocus();
}

void QuickEntry::set_bib_text(const QString& bib)
{
    bib_field_->setText(bib);
}

void QuickEntry::show_tent_picker(const QString& bib)
{
    clear_tent_picker();
    auto* caption = new QLabel(u"Tent:"_s, picker_);
    caption->setTextFormat(Qt::PlainText);
    caption->setStyleSheet(u"QLabel { color: %1; }"_s.arg(ui_.palette.MUTED));
    ui_.fonts.use(caption, FontName::FONT_BOLD);
    picker_layout_->addWidget(caption);
    picker_layout_->addSpacing(4);
    for (const QString& name : session_.tent_names()) {
        // The button keeps the bib it was shown for, whatever the field holds later.
        auto* b = mk_btn(
            picker_, name, [this, bib, name] { commit_checkin(bib, name); }, ui_.palette);
        ui_.fonts.use(b, FontName::FONT_BOLD);
        picker_layout_->addSpacing(2);
        picker_layout_->addWidget(b);
        picker_layout_->addSpacing(2);
    }
    session_.set_status(u"Bib %1: select the tent."_s.arg(bib));
}

void QuickEntry::clear_tent_picker()
{
    while (QLayoutItem* item = picker_layout_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater(); // a picker button may be the one firing right now
        }
        delete item;
    }
}
