// PhoneList: the window's phone checklist page: server start and stop, rebuilds, the URL label.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class StationSession;
class PhoneListServer;
class QTimer;

class PhoneList : public QObject {
    Q_OBJECT
public:
    // Rebuilds the page whenever the session's roster changes, and every TICK_MS.
    PhoneList(StationSession& session, QObject* parent);
    ~PhoneList() override;

    static constexpr int TICK_MS = 5000;

    void web_start();
    void web_stop();
    void web_build_html();
    void web_tick();
    void refresh_web_url_label();
    QString url() const { return url_; }
    bool running() const;
    quint16 port() const;

Q_SIGNALS:
    // The address operators type on their phones; empty while the page is off.
    void url_changed(const QString& url);

private:
    StationSession& session_;
    std::unique_ptr<PhoneListServer> server_;
    QString url_;
    QTimer* tick_ = nullptr;
};
