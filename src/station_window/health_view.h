// HealthView: draws the peers' health on the status bar's panel and says what it means there.
#pragma once

#include "peer_states.h"

#include <QObject>
#include <QString>

#include <functional>

class HealthPanel;
class StationSession;
struct Palette;

// The dot colour of a state: GREEN for match, quiet and catching up (drawn as a ring), YELLOW
// for diff, RED for silent.
QString state_colour(PeerState state, const Palette& palette);

class HealthView : public QObject {
    Q_OBJECT
public:
    // status_text: what the status bar shows now (a health message replaces only its own).
    HealthView(StationSession& session, HealthPanel& panel, const Palette& palette,
               std::function<QString()> status_text, QObject* parent);

    // Redraws from the last health snapshot.
    void draw();
    // A click: every station's state on the status bar.
    void show_health_status();
    // A double click: this station's processed bibs to the clipboard.
    void copy_checkedin_bibs();

private:
    StationSession& session_;
    HealthPanel& panel_;
    const Palette& palette_;
    std::function<QString()> status_text_;
    bool health_msg_shown_ = false;
    QString last_health_msg_;
};
