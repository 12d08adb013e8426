// The modal "Mesh Coverage Report" window: the report as read-only text, with Copy and Close.
#pragma once

#include <QDialog>
#include <QString>

class App;
class QPlainTextEdit;
class TouchButton;

class ReportWindow : public QDialog {
    Q_OBJECT
public:
    ReportWindow(App& app, const QString& report);

    QString report() const { return report_; }
    QPlainTextEdit* text_area() const { return text_; }
    TouchButton* copy_button() const { return copy_; }
    TouchButton* close_button() const { return close_; }

    // Clears the clipboard and puts the whole report on it; a clipboard failure is ignored.
    void copy_report();

private:
    QString report_;
    QPlainTextEdit* text_ = nullptr;
    TouchButton* copy_ = nullptr;
    TouchButton* close_ = nullptr;
};

// Makes `app` show its coverage reports in a ReportWindow over the main window.
void install_report_window(App& app);
