// MeshWiring: the window's end of the sync: node and transport from the settings, the inbox
// and its 150 ms drain, broadcasts, Resend and Resend All, the deferred save, the mesh label.
#pragma once

#include "mesh_inbox.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class App;
class MeshNode;
class QTimer;
class Transport;

class MeshWiring : public QObject {
    Q_OBJECT
public:
    explicit MeshWiring(App& app);
    ~MeshWiring() override;

    static constexpr int DRAIN_MS = 150;
    // Work one drain tick may do before the window gets its turn, and lines taken at a time.
    static constexpr int DRAIN_SLICE_MS = 8;
    static constexpr int DRAIN_BATCH = 64;
    static constexpr int RESEND_PACE_MS = 50;

    MeshNode* node() const { return mesh_.get(); }
    Transport* transport() const { return transport_.get(); }
    bool sending() const { return _mesh_send; }
    bool receiving() const { return _mesh_recv; }
    bool failed() const { return _mesh_failed; }
    bool resend_all_running() const;

    void _init_mesh();
    void _mesh_broadcast(const QString& bib);
    void _resend_selected();
    void _resend_all();
    // Resends every recorded runner paced on a UI timer (also used by the auto-resend).
    // Returns the number of records that will be sent; 0 when nothing or already running.
    int start_paced_resend_all(bool automatic);
    void _mesh_drain();
    // A heartbeat arrived during a drain: the health panel is redrawn once at the slice's end.
    void note_heartbeat_during_drain() { heartbeats_pending_ = true; }
    bool draining() const { return draining_; }
    QString _mesh_status_text() const;
    void _refresh_mesh_label();
    void stop_transport();
    // The inbox, for transports and tests.
    MeshInbox& inbox() { return _mesh_inbox; }

private:
    std::unique_ptr<Transport> _make_transport(const QString& station);
    void _on_mesh_update(const QString& bib, const QString& origin);
    void resend_step();
    void drain_line(const QString& line);

    App& app_;
    std::unique_ptr<Transport> transport_;
    std::unique_ptr<MeshNode> mesh_;
    bool _mesh_send = false;
    bool _mesh_recv = false;
    bool _mesh_failed = false;
    bool draining_ = false;     // _mesh_drain is running
    bool drain_merged_ = false; // a merge happened in the running drain
    bool heartbeats_pending_ = false;
    qint64 last_seq_ = 0; // the last sequence number of the node before this one
    MeshInbox _mesh_inbox;
    QTimer* drain_timer_ = nullptr;
    QTimer* resend_timer_ = nullptr;
    QStringList resend_queue_;
    int resend_total_ = 0;
    int resend_sent_ = 0;
    bool resend_automatic_ = false;
};
