// StationPanel: one simulated station (roster copy, bus transport, sync node, widgets) and the
// queue that carries received lines from the bus threads to the UI thread.
#pragma once

#include "clock.h"
#include "fake_mesh.h"
#include "mesh_inbox.h"
#include "mesh_node.h"
#include "record.h"

#include <QFrame>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

class StationPanel : public QFrame {
    Q_OBJECT
public:
    // Builds the ten-runner roster, the transport (not started yet) and the node. Received
    // lines wait in the panel's inbox, never go straight to the node; drain() hands them on.
    StationPanel(const QString& station, const QString& default_tent, const QString& accent,
                 const QString& bus_path, const Clock& clock, QWidget* parent = nullptr);
    ~StationPanel() override;

    // Starts tailing the bus from its current end. Throws Failure.
    void start();
    // Tells the tail to end; does not wait.
    void stop();

    // Every line waiting in the inbox, in arrival order, through receive(). UI thread.
    void drain();
    // One line the bus delivered to this station: merged by the node, then shown. UI thread.
    void receive(const QString& line);

    void check_in();
    void check_out();
    // Lists every checked-in runner by bib; the row of `highlight` stands out until the next call.
    void refresh(const QString& highlight = QString());

    const QString& station() const { return station_; }
    const QString& default_tent() const { return default_tent_; }
    const Record* record(const QString& bib) const { return rows_.find(bib); }
    const RowsByBib& rows() const { return rows_; }
    const MeshNode& node() const { return *node_; }

    QLabel* heading() const { return heading_; }
    QLineEdit* entry() const { return entry_; }
    QPushButton* check_in_button() const { return in_button_; }
    QPushButton* check_out_button() const { return out_button_; }
    QTreeWidget* list() const { return list_; }
    QLabel* status() const { return status_; }

private:
    void build_widgets(const QString& accent);
    // The trimmed entry, or nothing after telling the operator it is not on the roster.
    Record* entered_record(QString& bib);
    // Makes the node's local change; false (with the failure on the status line) when the
    // bus could not be written.
    bool change(const QString& bib, const QString& tent, const QString& intime,
                const QString& outtime, const QString& comment);
    QString now_hhmm() const;
    void set_status(const QString& text);

    QString station_;
    QString default_tent_;
    const Clock& clock_;
    HeadersPtr headers_;
    RecordList records_;
    RowsByBib rows_;
    // Shared with the transport's receive hook, so it outlives the tail thread's last line.
    std::shared_ptr<MeshInbox> inbox_;
    // Declared before the node so the node goes first; the transport's destructor joins its
    // tail thread, whose hook only touches the inbox it shares.
    std::unique_ptr<FakeMesh> transport_;
    std::unique_ptr<MeshNode> node_;

    QLabel* heading_ = nullptr;
    QLineEdit* entry_ = nullptr;
    QPushButton* in_button_ = nullptr;
    QPushButton* out_button_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QLabel* status_ = nullptr;
};
