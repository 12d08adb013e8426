// The two-station simulator: its window and the `--sim` entry point of the sync command line.
#pragma once

#include "clock.h"

#include <QString>
#include <QTimer>
#include <QWidget>

#include <memory>

class QTextStream;
class StationPanel;

class SimulatorWindow : public QWidget {
    Q_OBJECT
public:
    // Builds both stations on one bus file; nothing is read or written before start().
    explicit SimulatorWindow(const QString& bus_path, const Clock& clock = system_clock(),
                             QWidget* parent = nullptr);
    ~SimulatorWindow() override;

    // Starts both bus transports and the drain of the shared queue. Throws Failure.
    void start();
    // Every queued line to its station's panel, on the UI thread.
    void drain();

    StationPanel* panel_a() const { return panel_a_; }
    StationPanel* panel_b() const { return panel_b_; }

Q_SIGNALS:
    // The window was closed and both transports were told to stop.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    StationPanel* panel_a_ = nullptr;
    StationPanel* panel_b_ = nullptr;
    QTimer drain_timer_;
};

// "mesh_bus.log" in the folder that holds the running program.
QString default_sim_bus_path();

// The `--sim` mode: prints the bus file's path, shows the window and runs the event loop until
// it is closed (0). An empty path means default_sim_bus_path(). Needs a QApplication. When a
// bus transport cannot start, writes the failure to `err` and returns 1.
int run_simulator(const QString& bus_path, QTextStream& out, QTextStream& err);
