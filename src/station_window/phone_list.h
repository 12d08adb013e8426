// PhoneList: the window's phone checklist page: server start and stop, rebuilds, the URL label.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

class App;
class PhoneListServer;
class QTimer;

class PhoneList : public QObject {
    Q_OBJECT
public:
    explicit PhoneList(App& app);
    ~PhoneList() override;

    static constexpr int TICK_MS = 5000;

    void _web_start();
    void _web_stop();
    void _web_build_html();
    void _web_tick();
    void _refresh_web_url_label();
    QString url() const { return url_; }
    bool running() const;
    quint16 port() const;

private:
    App& app_;
    std::unique_ptr<PhoneListServer> server_;
    QString url_;
    QTimer* tick_ = nullptr;
};
