// RunnerHistoryView: the detail panel's history section. A touch button opens and closes it;
// open, it shows the loaded runner's changes, newest first, and follows new ones.
#pragma once

#include "change_history.h"
#include "pane_context.h"

#include <QDate>
#include <QPlainTextEdit>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class StationSession;
class TouchButton;

// The history as shown: per change a line "<time>  <station> (<origin>)" and one indented line
// per changed value; newest first. Times of values go through show_time.
QString runner_history_text(const std::vector<HistoryItem>& items, const QString& time_format,
                            const QDate& today,
                            const std::function<QString(const QString&)>& show_time);

class RunnerHistoryView final : public QWidget {
    Q_OBJECT
public:
    RunnerHistoryView(StationSession& session, const PaneContext& ui, QWidget* parent);

    // The runner whose history is shown; none while the panel is empty.
    void show_bib(const std::optional<QString>& bib);
    void set_open(bool open);
    bool is_open() const { return open_; }

    TouchButton* toggle_button() const { return toggle_; }
    QPlainTextEdit* text_area() const { return text_; }

Q_SIGNALS:
    // The section was opened (the panel scrolls it into view).
    void opened();

private:
    void refresh();

    StationSession& session_;
    PaneContext ui_;
    std::optional<QString> bib_;
    bool open_ = false;
    TouchButton* toggle_ = nullptr;
    QPlainTextEdit* text_ = nullptr;
};
