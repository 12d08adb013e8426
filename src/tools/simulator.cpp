// The simulator window: stations A and B side by side on one bus file, and the `--sim` mode.
#include "simulator.h"

#include "failure.h"
#include "station_panel.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QTextStream>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Period of the UI-thread drain that moves each station's queued bus lines into its panel.
constexpr int kDrainMs = 100;

} // namespace

// Both panels get the same bus path and clock and become children of the window, which deletes
// them with it.
SimulatorWindow::SimulatorWindow(const QString& bus_path, const Clock& clock, QWidget* parent)
    : QWidget(parent)
{
    setWindowTitle(u"Mesh sync sim - two stations on one bus"_s);
    resize(940, 560);
    setObjectName(u"simWindow"_s);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(u"QWidget#simWindow { background-color: #1b1e26; }"_s);

    // A vertical column: the two stations side by side take all spare height, the footer sits
    // below.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* stations = new QHBoxLayout;
    stations->setContentsMargins(8, 8, 8, 8);
    stations->setSpacing(8);
    panel_a_ = new StationPanel(u"A"_s, u"Tent 1"_s, u"#46c6c6"_s, bus_path, clock, this);
    panel_b_ = new StationPanel(u"B"_s, u"Brewery"_s, u"#36c98d"_s, bus_path, clock, this);
    stations->addWidget(panel_a_, 1);
    stations->addWidget(panel_b_, 1);
    column->addLayout(stations, 1);

    // Plain text so the bus path shows as written, whatever characters it holds.
    auto* footer = new QLabel(
        u"bus: %1   -   check someone in on one side; watch it appear on the other"_s.arg(
            QDir::toNativeSeparators(bus_path)),
        this);
    footer->setObjectName(u"footer"_s);
    footer->setTextFormat(Qt::PlainText);
    footer->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    footer->setStyleSheet(u"color: #8a93a6;"_s);
    footer->setContentsMargins(12, 0, 12, 8);
    column->addWidget(footer);

    // Connected here but started only by start(), so no drain runs before the transports do.
    drain_timer_.setInterval(kDrainMs);
    connect(&drain_timer_, &QTimer::timeout, this, &SimulatorWindow::drain);
}

// The panels' transports join their tail threads as the child widgets go; each inbox is shared
// with its tail thread, so it is still there.
SimulatorWindow::~SimulatorWindow() = default;

// A starts before B, and the timer after both: if either start throws Failure, the drain timer
// stays stopped.
void SimulatorWindow::start()
{
    panel_a_->start();
    panel_b_->start();
    drain_timer_.start();
}

void SimulatorWindow::drain()
{
    panel_a_->drain();
    panel_b_->drain();
}

// The timer is stopped before the panels, so no drain runs against stopping transports; closed()
// then asks run_simulator to quit.
void SimulatorWindow::closeEvent(QCloseEvent* event)
{
    drain_timer_.stop();
    panel_a_->stop();
    panel_b_->stop();
    event->accept();
    Q_EMIT closed();
}

QString default_sim_bus_path()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(u"mesh_bus.log"_s);
}

int run_simulator(const QString& bus_path, QTextStream& out, QTextStream& err)
{
    const QString path = bus_path.isEmpty() ? default_sim_bus_path() : bus_path;
    out << "Sim bus file: " << QDir::toNativeSeparators(path) << '\n';
    out.flush();
    // main builds a QApplication only when "--sim" is the first argument; reached any other way,
    // this mode has no widget support and stops here.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) {
        err << "error: the simulator needs a QApplication\n";
        return 1;
    }
    SimulatorWindow window(path);
    try {
        window.start();
    } catch (const Failure& failure) {
        err << "error: " << failure.text() << '\n';
        return 1;
    }
    // Queued, so quit() runs from the event loop after closeEvent has returned.
    QObject::connect(&window, &SimulatorWindow::closed, qApp, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    window.show();
    // The event loop's exit code is not passed on; a closed window always gives 0.
    QApplication::exec();
    return 0;
}
