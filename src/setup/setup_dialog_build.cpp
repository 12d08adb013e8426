// SetupDialog's widgets: header, the scrolling body and its eight sections, in their looks.
#include "setup_dialog.h"

#include "app.h"
#include "setup_widgets.h"
#include "touch_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QHBoxLayout* row_in(QVBoxLayout* parent, int sides, int above, int below)
{
    // An empty row with equal side margins and no spacing, already appended to parent for the
    // caller to fill.
    auto* row = new QHBoxLayout;
    row->setContentsMargins(sides, above, sides, below);
    row->setSpacing(0);
    parent->addLayout(row);
    return row;
}

QVBoxLayout* group_layout(QGroupBox* box)
{
    // Group contents get 4 px above and below and no side margin; rows add their own sides.
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(0, 4, 0, 4);
    v->setSpacing(0);
    return v;
}

// A bare widget holding one row without margins or spacing.
QWidget* flat_row(QWidget* parent, QHBoxLayout*& row)
{
    // The row's layout is handed back through the reference, and the holder is what the caller
    // places.
    auto* holder = new QWidget(parent);
    row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    return holder;
}

// A hint wrapped at its maximum width, left-aligned in a row of its own.
void add_wrapped(QVBoxLayout* parent, QLabel* hint, int above, int below, int sides = 8)
{
    QHBoxLayout* row = row_in(parent, sides, above, below);
    // The hint takes all the stretch; the zero-stretch spacer after it keeps it left-aligned when
    // it is narrower than the row.
    row->addWidget(hint, 1);
    row->addStretch(0);
}

// A section 14 px from the sides with 4 px above and below.
void add_section(QVBoxLayout* body, QWidget* section)
{
    auto* wrap = new QHBoxLayout;
    // Every section goes through here, so all of them share the 14 px side margins that the header
    // also uses.
    wrap->setContentsMargins(14, 4, 14, 4);
    wrap->addWidget(section);
    body->addLayout(wrap);
}

} // namespace

void SetupDialog::build_header(QVBoxLayout* outer)
{
    const Palette& pal = app_.palette();
    auto* header = new QHBoxLayout;
    // The header's 14 px sides line up with the sections below.
    header->setContentsMargins(14, 12, 14, 6);
    header->setSpacing(0);
    header->addWidget(looks_->label(this, u"Setup"_s, FontName::FONT_BIG, pal.ACCENT));
    // The stretch pushes Cancel and Save to the right edge, with Save last.
    header->addStretch(1);
    btn_cancel_ = mk_btn(
        this, u"Cancel"_s, [this] { cancel(); }, pal);
    app_.fonts().use(btn_cancel_, FontName::FONT);
    btn_save_ = mk_btn(
        this, u"Save"_s, [this] { save(); }, pal, pal.ACCENT, Palette::ON_COLOUR);
    app_.fonts().use(btn_save_, FontName::FONT_BOLD);
    header->addWidget(btn_cancel_);
    header->addSpacing(8);
    header->addWidget(btn_save_);
    outer->addLayout(header);
}

QWidget* SetupDialog::build_body()
{
    QVBoxLayout* body = nullptr;
    // The scroller returns the area and hands back its inner layout through body. The sections go
    // into it top to bottom in the order of the calls below.
    scroll_ = looks_->scroller(this, u"setup_content"_s, QMargins(0, 0, 0, 8), body);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    build_database(body);
    build_title_and_tents(body);
    build_choices(body);
    build_fields(body);
    build_mesh(body);
    build_phone(body);
    // When the sections are shorter than the viewport, this stretch keeps them at the top.
    body->addStretch(1);
    return scroll_;
}

void SetupDialog::build_database(QVBoxLayout* body)
{
    const Palette& pal = app_.palette();
    auto* box = looks_->group(this, u"Database"_s);
    auto* v = group_layout(box);
    roster_ = looks_->entry(box);
    // The roster path has a row of its own above the two buttons.
    row_in(v, 8, 4, 4)->addWidget(roster_);
    QHBoxLayout* buttons = row_in(v, 8, 4, 4);
    btn_import_ = mk_btn(
        box, u"Import Excel -> CSV..."_s, [this] { import_excel(); }, pal, pal.ACCENT,
        Palette::ON_COLOUR);
    app_.fonts().use(btn_import_, FontName::FONT);
    btn_open_ = mk_btn(
        box, u"Open existing CSV..."_s, [this] { pick_csv(); }, pal);
    app_.fonts().use(btn_open_, FontName::FONT);
    buttons->addWidget(btn_import_);
    buttons->addSpacing(6);
    buttons->addWidget(btn_open_);
    // The trailing stretch keeps both buttons at the left.
    buttons->addStretch(1);
    add_section(body, box);
}

void SetupDialog::build_title_and_tents(QVBoxLayout* body)
{
    auto* title_box = looks_->group(this, u"Header title"_s);
    title_ = looks_->entry(title_box);
    row_in(group_layout(title_box), 8, 4, 4)->addWidget(title_);
    add_section(body, title_box);

    auto* tents_box = looks_->group(this, u"Tent names"_s);
    auto* v = group_layout(tents_box);
    // Five rows, matching tents_, each with a muted caption of width 8 and an entry that takes the
    // rest.
    for (int i = 0; i < 5; ++i) {
        QHBoxLayout* row = row_in(v, 8, 2, 2);
        row->addWidget(looks_->label(tents_box, u"Tent %1"_s.arg(i + 1), FontName::FONT,
                                     app_.palette().MUTED, 8));
        tents_[size_t(i)] = looks_->entry(tents_box);
        row->addWidget(tents_[size_t(i)], 1);
    }
    add_section(body, tents_box);
}

void SetupDialog::build_choices(QVBoxLayout* body)
{
    QHBoxLayout* r1 = nullptr;
    QWidget* tent_row = flat_row(this, r1);
    r1->addWidget(
        looks_->label(tent_row, u"Default tent for this station:"_s, FontName::FONT_BOLD));
    r1->addSpacing(8);
    // Starts with labels for five empty names; fill_start_values relabels the list from the stored
    // names.
    default_tent_ = looks_->pick(tent_row, default_tent_labels(QStringList(5, QString())), 20);
    r1->addWidget(default_tent_);
    r1->addStretch(1);
    add_section(body, tent_row);

    QHBoxLayout* r2 = nullptr;
    QWidget* choice_row = flat_row(this, r2);
    r2->addWidget(looks_->label(choice_row, u"Font size:"_s, FontName::FONT_BOLD));
    r2->addSpacing(8);
    // The same list whose entries fill_start_values may extend with a stored size it does not
    // offer.
    font_ = looks_->pick(choice_row, font_size_labels(), 6);
    r2->addWidget(font_);
    r2->addSpacing(20);
    r2->addWidget(looks_->label(choice_row, u"Time format:"_s, FontName::FONT_BOLD));
    r2->addSpacing(6);
    time_format_ = looks_->pick(choice_row, labels_of(TIME_FORMAT_LABELS), 11);
    r2->addWidget(time_format_);
    r2->addStretch(1);
    // A bold caption, a short entry and a hint, on a line of its own.
    const auto entry_row = [this](const QString& caption, const QString& hint, QLineEdit*& entry) {
        QHBoxLayout* r = nullptr;
        QWidget* row = flat_row(this, r);
        r->addWidget(looks_->label(row, caption, FontName::FONT_BOLD));
        r->addSpacing(6);
        entry = looks_->entry(row, 7);
        r->addWidget(entry);
        r->addSpacing(6);
        r->addWidget(looks_->hint(row, hint));
        r->addStretch(1);
        return row;
    };
    // At 580 pixels one row cannot hold these and the beacon too: the beacon and its note
    // follow on lines of their own, so nothing is cut off.
    QWidget* beacon_row = entry_row(u"Beacon (sec):"_s, u"min 60, 0 = off"_s, beacon_);
    // Stacks the font/time row, the beacon row, its note and the overdue row with 4 px between
    // them.
    auto* choices = new QWidget(this);
    auto* v = new QVBoxLayout(choices);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(4);
    v->addWidget(choice_row);
    v->addWidget(beacon_row);
    // Zero side margins, because the section wrapper already supplies the sides.
    add_wrapped(v,
                looks_->hint(choices,
                             u"(Safety-net only. The app beacons every 15s automatically "
                             "during check-ins or when out of sync.)"_s,
                             520),
                0, 0, 0);
    QWidget* overdue_row =
        entry_row(u"Overdue after (min):"_s, u"checked in here and not out; 0 = off"_s, overdue_);
    v->addWidget(overdue_row);
    add_section(body, choices);
}

void SetupDialog::build_fields(QVBoxLayout* body)
{
    auto* box = looks_->group(this, u"Displayed fields (detail panel)"_s);
    auto* v = group_layout(box);
    QVBoxLayout* checks = nullptr;
    // Fixed at 140 px with the bar always shown. The wheel over it still scrolls the whole body,
    // because of the dialog's event filter, so this list is moved with its own bar.
    fields_scroll_ = looks_->scroller(box, u"setup_fields"_s, QMargins(8, 2, 8, 2), checks);
    fields_scroll_->setFixedHeight(140);
    fields_scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QWidget* list = fields_scroll_->widget();
    const QStringList columns =
        app_.session().headers() ? app_.session().headers()->names() : QStringList();
    // Builds from the same config and columns as fill_start_values, so the checks, field_columns_
    // and the filled displayed_fields line up by index.
    for (const auto& [column, shown] :
         setup_values_from(app_.session().config(), columns).displayed_fields) {
        QCheckBox* c = looks_->check(list, column);
        checks->addWidget(c);
        field_checks_.append(c);
        field_columns_.append(column);
    }
    checks->addStretch(1);
    v->addWidget(fields_scroll_);
    add_section(body, box);
}

void SetupDialog::build_mesh(QVBoxLayout* body)
{
    const Palette& pal = app_.palette();
    auto* box = looks_->group(this, u"Mesh sync"_s);
    auto* v = group_layout(box);

    // Four rows follow: mode, station and channel, transport and bus file, and radio. Their
    // captions share width 9 so the controls line up.
    QHBoxLayout* mode_row = row_in(v, 8, 3, 3);
    mode_row->addWidget(looks_->label(box, u"Mode:"_s, FontName::FONT, {}, 9));
    mode_ = looks_->pick(box, labels_of(MODE_LABELS), 16);
    mode_row->addSpacing(8);
    mode_row->addWidget(mode_);
    mode_row->addSpacing(16);
    send_comments_ = looks_->check(box, u"Send comments"_s);
    mode_row->addWidget(send_comments_);
    mode_row->addStretch(1);

    QHBoxLayout* id_row = row_in(v, 8, 3, 3);
    id_row->addWidget(looks_->label(box, u"Station ID:"_s, FontName::FONT, {}, 9));
    id_row->addSpacing(8);
    station_ = looks_->entry(box, 14);
    id_row->addWidget(station_);
    id_row->addSpacing(16);
    id_row->addWidget(looks_->label(box, u"Channel:"_s));
    id_row->addSpacing(4);
    build_channel_control(id_row);
    id_row->addStretch(1);

    QHBoxLayout* transport_row = row_in(v, 8, 3, 3);
    transport_row->addWidget(looks_->label(box, u"Transport:"_s, FontName::FONT, {}, 9));
    transport_row->addSpacing(8);
    transport_ = looks_->pick(box, labels_of(TRANSPORT_LABELS), 24);
    transport_row->addWidget(transport_);
    transport_row->addSpacing(12);
    transport_row->addWidget(looks_->label(box, u"Bus file:"_s, FontName::FONT, pal.MUTED));
    bus_ = looks_->entry(box);
    // The bus file entry takes all the row's spare width.
    transport_row->addWidget(bus_, 1);

    QHBoxLayout* radio_row = row_in(v, 8, 3, 3);
    radio_row->addWidget(looks_->label(box, u"Radio:"_s, FontName::FONT, {}, 9));
    radio_row->addSpacing(8);
    radio_ = looks_->entry(box, 40);
    radio_row->addWidget(radio_);
    radio_row->addStretch(1);

    add_wrapped(v,
                looks_->hint(box,
                             u"COM port (e.g. COM5), radio IP (e.g. 192.168.1.55) for WiFi, "
                             "BLE address, or UDP port (4000) for Network Sync"_s,
                             520),
                0, 4);
    // The check gets 2 px above and none below, so its explanation sits close beneath it.
    route_log_ = looks_->check(box, u"Log mesh routing (coverage capture)"_s);
    row_in(v, 8, 2, 0)->addWidget(route_log_);
    add_wrapped(v,
                looks_->hint(box,
                             u"Writes mesh_routing.log next to your roster CSV: per-packet signal "
                             "+ any repeater path/hop data, for planning repeater coverage. Leave "
                             "off for normal use."_s,
                             520),
                0, 4);
    add_section(body, box);
}

void SetupDialog::build_channel_control(QHBoxLayout* row)
{
    // Only usable channels count. With none, a plain number entry is offered instead of a list.
    channels_ = usable_channels(cfg_channel_list(app_.session().config()));
    if (channels_.isEmpty()) {
        // Created without a parent and given one when added to the row's layout under the group
        // box.
        channel_entry_ = looks_->entry(nullptr, 5);
        row->addWidget(channel_entry_);
        return;
    }
    QStringList labels;
    for (const ChannelEntry& e : std::as_const(channels_))
        labels.append(e.label());
    // Each list position matches the entry at the same index in channels_, which on_channel_picked
    // relies on.
    channel_pick_ = looks_->pick(nullptr, labels, 22);
    row->addWidget(channel_pick_);
    // activated fires only on user picks, so setting the position in fill_start_values does not
    // reach on_channel_picked.
    connect(channel_pick_, &QComboBox::activated, this, &SetupDialog::on_channel_picked);
}

void SetupDialog::build_phone(QVBoxLayout* body)
{
    auto* box = looks_->group(this, u"Phone check-in list (Wi-Fi)"_s);
    auto* v = group_layout(box);
    QHBoxLayout* row = row_in(v, 8, 3, 3);
    // The check and the port entry share one row, with the explanation wrapped beneath.
    web_ = looks_->check(box, u"Serve this tent's list to phones on the Wi-Fi"_s);
    row->addWidget(web_);
    row->addSpacing(16);
    row->addWidget(looks_->label(box, u"Port:"_s));
    port_ = looks_->entry(box, 7);
    row->addWidget(port_);
    row->addStretch(1);
    add_wrapped(v,
                looks_->hint(box,
                             u"Read-only list of runners checked IN at this tent, for a phone "
                             "browser on the same Wi-Fi (no internet). The URL shows on the main "
                             "screen when on. Needs a default tent set."_s,
                             520),
                0, 4);
    add_section(body, box);
}
