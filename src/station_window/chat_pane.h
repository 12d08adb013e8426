// ChatPane: the chat history pane, the compose window, received messages and their popups.
#pragma once

#include "pane_context.h"

#include <QSet>
#include <QString>
#include <QWidget>

#include <optional>

class StationSession;
class QPlainTextEdit;

class ChatPane : public QWidget {
    Q_OBJECT
public:
    ChatPane(StationSession& session, const PaneContext& ui, QWidget* parent);

    void chat_add(const QString& sender, const QString& text, bool outgoing = false,
                  const QString& recipient = QString());
    // Opens a compose window (or says why not); returns it, or nullptr.
    QWidget* open_chat(const std::optional<QString>& preselect = std::nullopt);
    void on_chat(const QString& sender, const QString& recipient, const QString& text,
                 const QString& msgid);
    QWidget* chat_popup(const QString& sender, const QString& text);
    void center_over_main(QWidget* window);

private:
    void build_chat();
    // Whether a node exists that may send; otherwise says so on the status line.
    bool can_send() const;
    // Sends a checked message and records it; false (with the reason shown) when it did not go.
    bool send_message(const QString& recipient, const QString& text);
    // The sync node's station id (the configured one while no node exists).
    QString station_id() const;
    // How this station signs its own messages in the history: tent name, else station id.
    QString own_sender() const;

    StationSession& session_;
    PaneContext ui_;
    QPlainTextEdit* history_ = nullptr;
    // Message ids already shown; kept for the whole run.
    QSet<QString> chat_seen_;
};
