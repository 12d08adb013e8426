// SetupDialog: opening values, the pick-list rules, font preview, Cancel, the wheel, opening it.
#include "setup_dialog.h"

#include "app.h"
#include "file_dialogs.h"
#include "prompts.h"
#include "setup_widgets.h"
#include "touch_button.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>

using namespace Qt::StringLiterals;

// Builds every widget first, then fills them from the session's config, and only then records the
// opening values. Cancel compares against those values, so the snapshot has to be taken after the
// fill.
SetupDialog::SetupDialog(App& app, FileDialogs& files)
    : QDialog(&app), app_(app), files_(files),
      looks_(std::make_unique<SetupLooks>(app.palette(), app.fonts()))
{
    setWindowTitle(u"Setup"_s);
    setWindowModality(Qt::ApplicationModal);
    setObjectName(u"setup_dialog"_s);
    setStyleSheet(u"#setup_dialog { background-color: %1; }"_s.arg(app.palette().SETUP_BG));
    setMinimumSize(520, 420);
    const QScreen* screen = screen_for_size();
    // Without a screen, the fallback of 990 makes the height clamp give exactly 900. With a 768 px
    // screen, min(900, 678) gives 678. The result is never below 420.
    const int screen_h = screen ? screen->geometry().height() : 900 + 90;
    resize(580, std::max(420, std::min(900, screen_h - 90)));

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    build_header(outer);
    outer->addWidget(build_body(), 1);

    fill_start_values();
    // Font picks are applied to the whole app as soon as they are made, so Cancel needs this size
    // to put the app back.
    opening_font_ = app.fonts().base_size();
    opening_ = current_values();

    // Connected after the fill, so the fill's setText calls do not relabel the default-tent list a
    // second time.
    for (QLineEdit* tent : tents_)
        connect(tent, &QLineEdit::textChanged, this, &SetupDialog::on_tent_text_changed);
    connect(default_tent_, &QComboBox::activated, this, &SetupDialog::on_default_tent_picked);
    connect(font_, &QComboBox::activated, this, &SetupDialog::on_font_picked);
    fit_width();
    // Once shown, again with the scroll bars in place.
    QTimer::singleShot(0, this, &SetupDialog::fit_width);

    // The wheel over the body scrolls it, whatever widget is under the pointer.
    qApp->installEventFilter(this);
    // Lets release_wheel remove the app-wide filter exactly once, whether finish or the destructor
    // gets there first.
    wheel_bound_ = true;
}

SetupDialog::~SetupDialog()
{
    release_wheel();
}

void SetupDialog::fill_start_values()
{
    // With no headers loaded, the column list is empty, and the field list gets no rows.
    const QStringList columns =
        app_.session().headers() ? app_.session().headers()->names() : QStringList();
    const SetupValues v = setup_values_from(app_.session().config(), columns);
    roster_->setText(v.csv_path);
    title_->setText(v.app_title);
    // Assumes the stored values carry at least five tent names, one for each of the five entries.
    for (int i = 0; i < 5; ++i)
        tents_[size_t(i)]->setText(v.tent_names.at(i));
    const QStringList tent_labels = default_tent_labels(v.tent_names);
    for (int i = 0; i < tent_labels.size(); ++i)
        default_tent_->setItemText(i, tent_labels.at(i));
    // The labels are replaced in place first, so this position indexes the freshly labelled list.
    default_tent_->setCurrentIndex(v.default_tent_position);
    // A stored size the list does not offer is kept as an entry of its own, so Save keeps it.
    if (font_->findText(v.font_size) < 0) {
        const int size = v.font_size.toInt();
        // Finds the first item whose number is not smaller, keeping the list in ascending order.
        // For example, with items 8, 10, 12 and a stored "11", the search stops at index 2 and
        // "11" goes between 10 and 12. A text that does not parse reads as 0 and so lands ahead of
        // every non-negative size.
        int at = 0;
        while (at < font_->count() && font_->itemText(at).toInt() < size)
            ++at;
        font_->insertItem(at, v.font_size);
    }
    font_->setCurrentIndex(font_->findText(v.font_size));
    // When the stored text is not in the list, findText gives -1, which leaves no current item,
    // and current_values then reads an empty string.
    time_format_->setCurrentIndex(time_format_->findText(v.time_format));
    beacon_->setText(v.beacon);
    overdue_->setText(v.overdue);
    for (int i = 0; i < field_checks_.size(); ++i)
        field_checks_.at(i)->setChecked(v.displayed_fields.at(i).second);
    mode_->setCurrentIndex(mode_->findText(v.mode));
    send_comments_->setChecked(v.send_comments);
    station_->setText(v.station);
    channel_name_ = v.channel_name;
    if (channel_entry_) {
        channel_entry_->setText(v.channel);
    } else {
        // In pick-list mode, the chosen entry's number and name replace the stored name set just
        // above, so what Save writes matches the list.
        const ChannelChoice choice =
            first_channel_choice(channels_, v.channel.toInt(), v.channel_name);
        channel_pick_->setCurrentIndex(choice.position);
        channel_number_ = QString::number(choice.channel);
        channel_name_ = choice.name;
    }
    transport_->setCurrentIndex(transport_->findText(v.transport));
    bus_->setText(v.bus);
    radio_->setText(v.radio);
    route_log_->setChecked(v.route_log);
    web_->setChecked(v.web_enabled);
    port_->setText(v.web_port);
}

QString SetupDialog::channel_number() const
{
    // Follows whichever channel control build_channel_control created.
    return channel_entry_ ? channel_entry_->text() : channel_number_;
}

SetupValues SetupDialog::current_values() const
{
    SetupValues v;
    v.csv_path = roster_->text();
    v.app_title = title_->text();
    for (QLineEdit* tent : tents_)
        v.tent_names.append(tent->text());
    v.default_tent_position = default_tent_->currentIndex();
    v.font_size = font_->currentText();
    v.time_format = time_format_->currentText();
    v.beacon = beacon_->text();
    v.overdue = overdue_->text();
    for (int i = 0; i < field_checks_.size(); ++i)
        v.displayed_fields.append({field_columns_.at(i), field_checks_.at(i)->isChecked()});
    v.mode = mode_->currentText();
    v.send_comments = send_comments_->isChecked();
    v.station = station_->text();
    v.channel = channel_number();
    v.channel_name = channel_name_;
    v.transport = transport_->currentText();
    v.bus = bus_->text();
    v.radio = radio_->text();
    v.route_log = route_log_->isChecked();
    v.web_enabled = web_->isChecked();
    v.web_port = port_->text();
    return v;
}

void SetupDialog::on_tent_text_changed()
{
    QStringList texts;
    for (QLineEdit* tent : tents_)
        texts.append(tent->text());
    // The selected position is kept across the relabel, so editing a name never moves the
    // selection.
    const int position = default_tent_->currentIndex();
    const QStringList labels = default_tent_labels(texts);
    for (int i = 0; i < labels.size(); ++i)
        default_tent_->setItemText(i, labels.at(i));
    default_tent_->setCurrentIndex(position);
}

void SetupDialog::on_default_tent_picked(int position)
{
    QStringList texts;
    for (QLineEdit* tent : tents_)
        texts.append(tent->text());
    // The title changes only when title_for_default_tent gives a value for this position and these
    // names.
    if (const auto title = title_for_default_tent(position, texts))
        title_->setText(*title);
}

void SetupDialog::on_font_picked(int index)
{
    // The size takes effect immediately for preview; cancel puts opening_font_ back.
    if (const auto size = font_size_for(font_->itemText(index)))
        app_.apply_font_size(*size);
    // The rows take their new widths once the layouts have run on the new font.
    QTimer::singleShot(0, this, &SetupDialog::fit_width);
}

const QScreen* SetupDialog::screen_for_size() const
{
    return app_.screen() ? app_.screen() : QGuiApplication::primaryScreen();
}

void SetupDialog::fit_width()
{
    // Wide enough for the widest row at this font, within the screen; what still does not fit
    // scrolls sideways. The style may draw the vertical bar wider than it asks for, so what the
    // sideways bar still hides is added on top.
    QScrollBar* bar = scroll_->verticalScrollBar();
    // Before the dialog is shown, the bar is hidden, so its size hint stands in for its width.
    const int bar_width = bar->isVisible() ? bar->width() : bar->sizeHint().width();
    // Worked example: a content minimum of 600, a bar of 17 and a frame of 1 give 620. If the
    // dialog is 580 wide and the horizontal bar's maximum is 30, the second term is 610, so need
    // stays 620. On a 1366 px screen, the width becomes 620.
    int need = std::max(scroll_->widget()->minimumSizeHint().width() + bar_width +
                            2 * scroll_->frameWidth(),
                        layout()->minimumSize().width());
    need = std::max(need, width() + scroll_->horizontalScrollBar()->maximum());
    const QScreen* screen = screen_for_size();
    const int room = screen ? screen->availableGeometry().width() : need;
    // Never narrower than 580, even when the screen's room is smaller.
    const int w = std::max(580, std::min(need, room));
    if (w != width())
        resize(w, height());
}

void SetupDialog::on_channel_picked(int index)
{
    // Guards against an index outside the list before reading channels_.
    if (index < 0 || index >= channels_.size())
        return;
    channel_number_ = QString::number(channels_.at(index).slot);
    channel_name_ = channels_.at(index).name;
}

void SetupDialog::pick_csv()
{
    if (saving_ || import_job_)
        return;
    const QString path =
        files_.open_file(this, u"Open roster CSV"_s, {u"CSV (*.csv)"_s, u"All files (*)"_s});
    // An empty path means the file dialog was dismissed, so the entry keeps its text.
    if (!path.isEmpty())
        roster_->setText(path);
}

void SetupDialog::cancel()
{
    // A save or an import under way finishes first; the dialog must outlive it.
    if (saving_ || import_job_ || finishing_)
        return;
    // Asks only when something differs from the opening values. Any answer other than Yes keeps
    // the dialog open.
    if (setup_changed(opening_, current_values()) &&
        app_.prompts().ask_yes_no(this, u"Discard changes?"_s,
                                  u"You have unsaved Setup changes. Discard them?"_s) !=
            Prompts::Answer::Yes)
        return;
    app_.apply_font_size(opening_font_);
    finish(QDialog::Rejected);
}

void SetupDialog::finish(int result)
{
    // Set first, so closeEvent, reject, cancel and save all do nothing while the dialog is being
    // torn down.
    finishing_ = true;
    release_wheel();
    done(result);
    // The dialog frees itself after done() has hidden it and returned.
    deleteLater();
}

void SetupDialog::release_wheel()
{
    if (wheel_bound_) {
        qApp->removeEventFilter(this);
        wheel_bound_ = false;
    }
}

void SetupDialog::closeEvent(QCloseEvent* event)
{
    // The frame's close button is Cancel, which closes through finish() when it goes ahead.
    event->ignore();
    if (!finishing_)
        cancel();
}

void SetupDialog::reject()
{
    // Does not call the base reject, which would close the dialog without the discard question.
    if (!finishing_)
        cancel(); // Escape, like the frame's close button
}

bool SetupDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Installed on the whole application, this filter sees wheel events for every object before
    // their targets do, and lets through all that are not wheel events.
    if (event->type() != QEvent::Wheel || !watched->isWidgetType())
        return QDialog::eventFilter(watched, event);
    auto* widget = static_cast<QWidget*>(watched);
    // Only wheel events over the body or anything inside it are taken. That includes the field
    // list's own scroll area, so the wheel there moves the body, not the list.
    if (widget != scroll_ && !scroll_->isAncestorOf(widget))
        return QDialog::eventFilter(watched, event);
    // One 120 notch upward gives -1 and moves the bar up by one single step. A 60 delta truncates
    // to 0 and scrolls nothing. Returning true keeps combos under the pointer from changing value.
    const int units = wheel_units(static_cast<QWheelEvent*>(event)->angleDelta().y());
    QScrollBar* bar = scroll_->verticalScrollBar();
    bar->setValue(bar->value() + units * bar->singleStep());
    return true;
}

SetupDialog* open_setup_dialog(App& app, FileDialogs& files)
{
    // One dialog at a time: a second request raises the open one.
    if (auto* open = app.findChild<SetupDialog*>(QString(), Qt::FindDirectChildrenOnly);
        open && open->isVisible()) {
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* dialog = new SetupDialog(app, files);
    dialog->show();
    return dialog;
}

void install_setup_dialog(App& app, FileDialogs& files)
{
    // Captures files by reference, so files must outlive every call to the opener.
    app.setup_opener = [&files](App& a) { open_setup_dialog(a, files); };
}
