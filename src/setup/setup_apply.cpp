// SetupDialog::save: writes the values, the settings file, then brings the station in line.
#include "setup_dialog.h"

#include "app.h"
#include "prompts.h"
#include "station_session.h"
#include "touch_button.h"

#include <QApplication>

using namespace Qt::StringLiterals;

void SetupDialog::show_saving(bool on)
{
    if (on) {
        btn_save_->setText(u"Saving..."_s);
        set_btn_enabled(btn_save_, false, app_.palette());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        repaint(); // the operator sees "Saving..." before the work starts
    } else {
        QApplication::restoreOverrideCursor();
        btn_save_->setText(u"Save"_s);
        set_btn_enabled(btn_save_, true, app_.palette(), app_.palette().ACCENT, Palette::ON_COLOUR);
    }
}

void SetupDialog::save()
{
    if (saving_ || import_job_ || finishing_)
        return;
    saving_ = true;
    show_saving(true);

    StationSession& session = app_.session();
    const QString old_format = cfg_string(session.config(), "time_format");
    // The loaded runner, to load again afterwards.
    const App::LoadedRunner runner = app_.loaded_runner();

    if (const auto size = write_setup_values(session.config_for_edit(), current_values()))
        app_.apply_font_size(*size);
    app_.refresh_title();

    QString why;
    if (!session.apply_settings(old_format, &why)) {
        QApplication::restoreOverrideCursor();
        app_.prompts().error(
            this, u"Save error"_s,
            u"Could not save settings:\n%1\n\n(%2)"_s.arg(why, session.config_path()));
        QApplication::setOverrideCursor(Qt::WaitCursor); // balanced by show_saving(false)
        show_saving(false);
        saving_ = false;
        return;
    }
    try {
        app_.restore_loaded_runner(runner);
    } catch (...) {
        // The panel is a convenience here; the settings are applied either way.
    }

    QApplication::restoreOverrideCursor();
    saving_ = false;
    finish(QDialog::Accepted);
}
