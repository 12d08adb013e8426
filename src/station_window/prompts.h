// The seam for the operator's answers: message boxes go through Prompts so tests can answer.
#pragma once

#include <QList>
#include <QString>

class QWidget;

class Prompts {
public:
    enum class Answer { Yes, No, Cancel, Ok };

    virtual ~Prompts() = default;
    // Yes/No/Cancel; closing the box answers Cancel.
    virtual Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text);
    // Yes/No; closing the box answers No.
    virtual Answer ask_yes_no(QWidget* parent, const QString& title, const QString& text);
    virtual void error(QWidget* parent, const QString& title, const QString& text);
    virtual void warning(QWidget* parent, const QString& title, const QString& text);
    virtual void info(QWidget* parent, const QString& title, const QString& text);
};

// Answers prepared in advance, and a record of every box that would have been shown.
class ScriptedPrompts final : public Prompts {
public:
    struct Shown {
        QString kind; // "yes_no_cancel", "yes_no", "error", "warning", "info"
        QString title;
        QString text;
    };
    void set_next_answer(Answer a) { answers_.append(a); }
    QList<Shown> shown;

    Answer ask_yes_no_cancel(QWidget*, const QString& title, const QString& text) override;
    Answer ask_yes_no(QWidget*, const QString& title, const QString& text) override;
    void error(QWidget*, const QString& title, const QString& text) override;
    void warning(QWidget*, const QString& title, const QString& text) override;
    void info(QWidget*, const QString& title, const QString& text) override;

private:
    Answer next(Answer fallback);
    QList<Answer> answers_;
};
