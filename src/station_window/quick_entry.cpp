// Quick entry: bib field, Lookup / Check-IN / Check-OUT, the tent picker, check-in and check-out.
#include "quick_entry.h"

#include "app.h"
#include "chat_pane.h"
#include "detail_panel.h"
#include "list_pane.h"
#include "mesh_sync_wiring.h"
#include "touch_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

using namespace Qt::StringLiterals;

QuickEntry::QuickEntry(App& app, QWidget* parent) : QWidget(parent), app_(app)
{
    const Palette& pal = app_.palette;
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
    app_.fonts->use(caption, FontName::FONT_BOLD);
    row->addWidget(caption);
    row->addSpacing(6 + 4);

    bib_field_ = new QLineEdit(this);
    bib_field_->setFrame(false);
    bib_field_->setStyleSheet(u"QLineEdit { color: %1; background-color: %2; }"_s.arg(pal.FG, pal.PANEL));
    app_.fonts->use(bib_field_, FontName::FONT_BIG);
    bib_field_->setFixedWidth(bib_field_->fontMetrics().horizontalAdvance(u'0') * 10 + 8);
    app_.fonts->on_resize([this](int) {
        bib_field_->setFixedWidth(bib_field_->fontMetrics().horizontalAdvance(u'0') * 10 + 8);
    });
    row->addWidget(bib_field_);
    row->addSpacing(4);
    connect(bib_field_, &QLineEdit::returnPressed, this, [this] { _quick_submit(); });
    connect(bib_field_, &QLineEdit::textChanged, this, [this] { _update_qe_buttons(); });

    const auto action = [&](const QString& text, const QString& mode) {
        auto* b = _mk_btn(this, text, [this, mode] { _mode_action(mode); }, pal);
        app_.fonts->use(b, FontName::FONT_BOLD);
        row->addSpacing(4);
        row->addWidget(b);
        return b;
    };
    btn_lookup_ = action(u"Lookup"_s, u"lookup"_s);
    btn_checkin_ = action(u"Check-IN"_s, u"checkin"_s);
    btn_checkout_ = action(u"Check-OUT"_s, u"checkout"_s);
    row->addSpacing(4 + 16);

    btn_resend_ = _mk_btn(this, u"Resend"_s, [this] { app_.mesh->_resend_selected(); }, pal);
    app_.fonts->use(btn_resend_, FontName::FONT_BOLD);
    row->addWidget(btn_resend_);
    row->addSpacing(4);
    btn_resend_all_ = _mk_btn(this, u"Resend All"_s, [this] { app_.mesh->_resend_all(); }, pal);
    app_.fonts->use(btn_resend_all_, FontName::FONT_BOLD);
    row->addWidget(btn_resend_all_);
    row->addSpacing(4 + 10);

    picker_ = new QWidget(this);
    picker_layout_ = new QHBoxLayout(picker_);
    picker_layout_->setContentsMargins(0, 0, 0, 0);
    picker_layout_->setSpacing(0);
    row->addWidget(picker_);
    row->addStretch(1);

    btn_chat_ = _mk_btn(this, u"Chat"_s,
                        [this] {
                            if (app_.chat)
                                app_.chat->_open_chat();
                        },
                        pal, pal.ACCENT, Palette::ON_COLOUR);
    app_.fonts->use(btn_chat_, FontName::FONT_BOLD);
    row->addSpacing(4);
    row->addWidget(btn_chat_);

    _update_qe_buttons();
}

void QuickEntry::_set_mode(const QString& mode)
{
    mode_ = mode;
    _update_qe_buttons();
}

void QuickEntry::_mode_action(const QString& mode)
{
    _set_mode(mode);
    _quick_submit();
}

void QuickEntry::_update_qe_buttons()
{
    const Palette& pal = app_.palette;
    const QString text = bib_field_->text().trimmed();
    const bool dirty = app_.detail && app_.detail->_detail_dirty();
    const bool actions = !text.isEmpty() && !dirty;
    _set_btn_enabled(btn_lookup_, actions, pal, pal.ACCENT, Palette::ON_COLOUR);
    _set_btn_enabled(btn_checkin_, actions, pal, pal.GREEN, Palette::ON_COLOUR);
    _set_btn_enabled(btn_checkout_, actions, pal, pal.YELLOW, Palette::ON_COLOUR);

    const Record* r = text.isEmpty() ? nullptr : app_.row_by_bib.find(text);
    const bool recorded = r && (!r->value(u"InTime"_s).trimmed().isEmpty() ||
                                !r->value(u"OutTime"_s).trimmed().isEmpty());
    _set_btn_enabled(btn_resend_, recorded, pal);
    _set_btn_enabled(btn_resend_all_, app_.mesh && app_.mesh->node() && app_.mesh->sending(), pal);
}

void QuickEntry::_quick_submit()
{
    const QString bib = bib_field_->text().trimmed();
    clear_tent_picker();
    if (bib.isEmpty())
        return;
    Record* r = app_.row_by_bib.find(bib);
    if (!r) {
        app_._set_status(u"Bib %1 not found."_s.arg(bib));
        return;
    }
    if (app_.detail && !app_.detail->_guard_unsaved())
        return;

    if (mode_ == u"lookup") {
        _jump_to(bib);
    } else if (mode_ == u"checkout") {
        const std::optional<QString> out = _checkout_bib(bib);
        _jump_to(bib);
        app_._copy_to_clipboard(u"%1, %2, %3"_s.arg(bib, r->value(u"Tent"_s), out.value_or(QString())));
        report(u"Checked OUT bib %1 at %2.  (saved, copied to clipboard)"_s.arg(bib, out.value_or(QString())),
               bib);
        _clear_qe();
    } else if (mode_ == u"checkin") {
        _jump_to(bib);
        const QString own_tent = r->value(u"Tent"_s).trimmed();
        if (!own_tent.isEmpty())
            _commit_checkin(bib, own_tent);
        else if (const QString mine = app_._my_tent_name(); !mine.isEmpty())
            _commit_checkin(bib, mine);
        else
            show_tent_picker(bib);
    }
}

void QuickEntry::report(const QString& saved_text, const QString& bib)
{
    if (app_.last_save_error().isEmpty())
        app_._set_status(saved_text);
    else
        app_._set_status(u"Bib %1 changed but NOT saved: %2"_s.arg(bib, app_.last_save_error()));
}

std::optional<QString> QuickEntry::_checkout_bib(const QString& bib)
{
    Record* r = app_.row_by_bib.find(bib);
    if (!r)
        return std::nullopt;
    const QString out = app_._now();
    r->set(u"OutTime"_s, out);
    app_.commit_change(bib, *r);
    app_.list->_refresh_row(bib);
    app_._mesh_broadcast(bib);
    app_.sync_rebuild_phone_page();
    return out;
}

void QuickEntry::_commit_checkin(const QString& bib, const QString& tent)
{
    Record* r = app_.row_by_bib.find(bib);
    if (!r)
        return;
    const QString in = app_._now();
    r->set(u"Tent"_s, tent);
    r->set(u"InTime"_s, in);
    app_.commit_change(bib, *r);
    _jump_to(bib);
    app_.list->_refresh_row(bib);
    app_._mesh_broadcast(bib);
    app_._copy_to_clipboard(u"%1, %2, %3"_s.arg(bib, tent, in));
    report(u"Checked IN bib %1 -> %2 at %3.  (saved, copied to clipboard)"_s.arg(bib, tent, in), bib);
    clear_tent_picker();
    _clear_qe();
    app_.sync_rebuild_phone_page();
}

void QuickEntry::_jump_to(const QString& bib)
{
    Record* r = app_.row_by_bib.find(bib);
    if (!r)
        return;
    if (!app_.list->has_row(r))
        app_.list->_show_all();
    if (app_.list->has_row(r)) {
        app_.list->select_record(r);
        app_.detail->_load_detail(bib);
    }
}

void QuickEntry::_reselect_current()
{
    if (!app_.list->filter_text().trimmed().isEmpty())
        app_.list->_apply_filter();
    else
        app_.list->_refresh_view();
    if (Record* r = app_.detail->current_record(); r && app_.list->has_row(r))
        app_.list->select_record(r);
}

void QuickEntry::_clear_qe()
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
    caption->setStyleSheet(u"QLabel { color: %1; }"_s.arg(app_.palette.MUTED));
    app_.fonts->use(caption, FontName::FONT_BOLD);
    picker_layout_->addWidget(caption);
    picker_layout_->addSpacing(4);
    for (const QString& name : app_.tent_names()) {
        // The button keeps the bib it was shown for, whatever the field holds later.
        auto* b = _mk_btn(picker_, name, [this, bib, name] { _commit_checkin(bib, name); }, app_.palette);
        app_.fonts->use(b, FontName::FONT_BOLD);
        picker_layout_->addSpacing(2);
        picker_layout_->addWidget(b);
        picker_layout_->addSpacing(2);
    }
    app_._set_status(u"Bib %1: select the tent."_s.arg(bib));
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
