// SetupDialog::_save: writes the values, the settings file, then brings the station in line.
#include "setup_dialog.h"

#include "app.h"
#include "detail_panel.h"
#include "failure.h"
#include "list_pane.h"
#include "mesh_sync_wiring.h"
#include "phone_list.h"
#include "prompts.h"
#include "touch_button.h"

#include <QApplication>
#include <QFileInfo>

using namespace Qt::StringLiterals;

void SetupDialog::show_saving(bool on)
{
    if (on) {
        btn_save_->setText(u"Saving..."_s);
        _set_btn_enabled(btn_save_, false, app_.palette);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        repaint(); // the operator sees "Saving..." before the work starts
    } else {
        QApplication::restoreOverrideCursor();
        btn_save_->setText(u"Save"_s);
        _set_btn_enabled(btn_save_, true, app_.palette, app_.palette.ACCENT, Palette::ON_COLOUR);
    }
}

void SetupDialog::_save()
{
    if (saving_ || import_job_ || finishing_)
        return;
    saving_ = true;
    show_saving(true);

    const QString old_format = cfg_string(app_.cfg, "time_format");
    // The loaded runner, to load again afterwards. Its record is used only while the same
    // roster stays open (the held headers tell); after a reopen its bib finds the new one.
    const std::optional<QString> bib = app_.detail->current_bib;
    Record* record_before = app_.detail->current_record();
    const HeadersPtr headers_before = app_.headers;

    if (const auto size = write_setup_values(app_.cfg, current_values()))
        app_.apply_font_size(*size);
    app_._refresh_title();

    try {
        save_config(app_.cfg, app_.config_path);
    } catch (const std::exception& e) {
        const QString why = dynamic_cast<const Failure*>(&e)
                                ? static_cast<const Failure&>(e).text()
                                : QString::fromUtf8(e.what());
        QApplication::restoreOverrideCursor();
        app_.prompts.error(this, u"Save error"_s,
                           u"Could not save settings:\n%1\n\n(%2)"_s.arg(why, app_.config_path));
        QApplication::setOverrideCursor(Qt::WaitCursor); // balanced by show_saving(false)
        show_saving(false);
        saving_ = false;
        return;
    }

    const QString new_format = cfg_string(app_.cfg, "time_format");
    if (new_format != old_format)
        app_.convert_time_format(new_format); // into the roster file in force before this save

    bool opened = false;
    const QString csv = cfg_string(app_.cfg, "csv_path");
    if (!csv.isEmpty() && QFileInfo::exists(csv))
        opened = app_._open_csv(csv); // writes waiting merged changes to the old file first
    else if (!csv.isEmpty() && !app_.roster_file.isEmpty()) {
        // A new path that names no file yet: the open roster moves there with its next save.
        // Received changes still on their way belong to the file they were merged for.
        app_.move_roster_to(csv);
    }
    app_._refresh_title();
    if (!opened)
        app_.mesh->_init_mesh();
    app_.phone->_web_start();
    app_._refresh_cov_btn();

    try {
        Record* record = nullptr;
        if (bib)
            record = app_.headers == headers_before ? record_before : app_.row_by_bib.find(*bib);
        if (record && app_.list->has_row(record)) {
            if (record == app_.row_by_bib.find(*bib))
                app_.detail->_load_detail(*bib);
            else
                app_.detail->load_record(record);
        } else {
            app_.detail->_clear_detail();
        }
    } catch (...) {
        // The panel is a convenience here; the settings are applied either way.
    }

    QApplication::restoreOverrideCursor();
    saving_ = false;
    finish(QDialog::Accepted);
}
