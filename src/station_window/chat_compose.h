// ChatCompose: the "Send Chat" window; also the colours and buttons both chat windows share.
#pragma once

#include "pane_context.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class StationSession;
class QButtonGroup;
class QHBoxLayout;
class QLabel;
class QPlainTextEdit;
class QRadioButton;
class TouchButton;

// Fixed colours of the chat windows, the same in both themes.
inline const QString CHAT_BG = QStringLiteral("#d9d9d9");
inline const QString CHAT_FG = QStringLiteral("#000000");
inline const QString MSG_BG = QStringLiteral("#000000");
inline const QString MSG_FG = QStringLiteral("#ffffff");
inline const QString COUNTER_FG = QStringLiteral("#555555");
// Warnings and senders on CHAT_BG: the palette's red is too light there to read (2.8:1).
inline const QString CHAT_RED = QStringLiteral("#9e2420");

// Number of Unicode code points in a text (a surrogate pair counts once).
int code_point_count(const QString& text);

// A chat window's touch button: the palette's ordinary colours unless others are given, FONT_BOLD.
TouchButton* chat_button(const PaneContext& ui, QWidget* parent, const QString& text,
                         std::function<void()> cmd, const QString& bg = QString(),
                         const QString& fg = QString());
// The chat windows' button row: both buttons at the right, 4 px either side of each.
QHBoxLayout* chat_button_row(QWidget* left, QWidget* right, int above, int below);

class ChatCompose : public QWidget {
    Q_OBJECT
public:
    // Hands a checked message over; true when it went out (the window then closes).
    using SendFn = std::function<bool(const QString& recipient, const QString& text)>;

    // tents: the tent options between "General" and "All"; a preselect that is none of the
    // options checks nothing and is the recipient unless the operator picks one.
    ChatCompose(StationSession& session, const PaneContext& ui, const QStringList& tents,
                const std::optional<QString>& preselect, SendFn send, QWidget* parent);

    // The recipient Send would use now: "GENERAL", "ALL", a tent name or the preselection.
    QString recipient() const;
    // The Send button's handler.
    void on_send();

    QPlainTextEdit* message_area() const { return area_; }
    QLabel* counter() const { return counter_; }
    QList<QRadioButton*> options() const { return options_; }
    TouchButton* send_button() const { return btn_send_; }
    TouchButton* cancel_button() const { return btn_cancel_; }

private:
    void add_option(QWidget* host, const QString& caption, const QString& value);
    void update_counter();
    QString message_text() const;

    StationSession& session_;
    PaneContext ui_;
    SendFn send_;
    QString preselect_;
    QPlainTextEdit* area_ = nullptr;
    QLabel* counter_ = nullptr;
    QButtonGroup* group_ = nullptr;
    QList<QRadioButton*> options_;
    QStringList values_;
    TouchButton* btn_send_ = nullptr;
    TouchButton* btn_cancel_ = nullptr;
};
