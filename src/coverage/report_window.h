// The modal "Mesh Coverage Report" window: the report as read-only text, with Copy and Close;
// while the report is built on its worker, a busy bar in its place.
#pragma once

#include <QDialog>
#include <QString>

class App;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class TouchButton;

class ReportWindow : public QDialog {
    Q_OBJECT
public:
    // A window waiting for its report (building() until set_report).
    explicit ReportWindow(App& app);
    ReportWindow(App& app, const QString& report);

    // Shows the busy bar and what is being read; Copy waits for the report.
    void show_building(const QString& path, qint64 bytes);
    void set_report(const QString& report);
    bool building() const { return building_; }

    QString report() const { return report_; }
    QPlainTextEdit* text_area() const { return text_; }
    TouchButton* copy_button() const { return copy_; }
    TouchButton* close_button() const { return close_; }
    QWidget* progress() const { return progress_; }

    // Clears the clipboard and puts the whole report on it; a clipboard failure is ignored.
    void copy_report();

private:
    App& app_;
    QString report_;
    bool building_ = false;
    QWidget* progress_ = nullptr;
    QLabel* progress_text_ = nullptr;
    QProgressBar* busy_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
    TouchButton* copy_ = nullptr;
    TouchButton* close_ = nullptr;
};

// Opens the coverage report of `app`'s routing log: the window comes up at once and the report
// is read and built on a worker thread, so the station window keeps working meanwhile. With no
// log to read, the station's own messages.
void open_coverage_report(App& app);

// Makes `app` show its coverage reports in a ReportWindow over the main window, and its
// Coverage button open them through open_coverage_report.
void install_report_window(App& app);
