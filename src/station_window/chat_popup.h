// ChatPopup: the window a message addressed to this station opens: sender, text, Done, Reply.
#pragma once

#include <QString>
#include <QWidget>

#include <functional>

struct PaneContext;
class QLabel;
class QTextEdit;
class TouchButton;

class ChatPopup : public QWidget {
    Q_OBJECT
public:
    static constexpr int MIN_WIDTH = 440;
    static constexpr int MIN_HEIGHT = 240;
    static constexpr int WRAP_PX = 400;

    // reply runs after the popup has closed itself.
    ChatPopup(const PaneContext& ui, const QString& sender, const QString& text,
              std::function<void()> reply, QWidget* parent);

    QLabel* header() const { return header_; }
    QTextEdit* message() const { return message_; }
    TouchButton* done_button() const { return btn_done_; }
    TouchButton* reply_button() const { return btn_reply_; }

private:
    std::function<void()> reply_;
    QLabel* header_ = nullptr;
    QTextEdit* message_ = nullptr;
    TouchButton* btn_done_ = nullptr;
    TouchButton* btn_reply_ = nullptr;
};
