// RadioConnecting: "Connecting to radio... 7 s" and a Cancel button on the status bar while the
// sync link connects to a companion radio; hidden at every other time.
#pragma once

#include "pane_context.h"

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;
class StationSession;
class TouchButton;

class RadioConnecting : public QWidget {
    Q_OBJECT
public:
    static constexpr int TICK_MS = 1000;

    RadioConnecting(StationSession& session, const PaneContext& ui, QWidget* parent);

    // "Connecting to radio... %1 s" with the whole seconds since the link began connecting.
    static QString connecting_text(qint64 seconds);

    QLabel* text_label() const { return text_; }
    TouchButton* cancel_button() const { return cancel_; }

private:
    // Shows or hides the indicator from the sync's state and counts the seconds.
    void refresh();

    StationSession& session_;
    QLabel* text_ = nullptr;
    TouchButton* cancel_ = nullptr;
    QTimer* tick_ = nullptr;
};
