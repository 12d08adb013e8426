// Message boxes with plain-text content, and their scripted stand-in for tests.
#include "prompts.h"

#include <QMessageBox>

namespace {

QMessageBox::StandardButton show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                     const QString& text, QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton escape)
{
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText); // roster and received texts are never markup
    // Pressing Esc gives this button, so each caller decides which answer a dismissed box means.
    box.setEscapeButton(escape);
    // exec() blocks in its own event loop until a button is chosen, and its int result is the
    // chosen StandardButton value.
    return QMessageBox::StandardButton(box.exec());
}

} // namespace

Prompts::Answer Prompts::ask_yes_no_cancel(QWidget* parent, const QString& title,
                                           const QString& text)
{
    // Each of Yes and No has its own answer, and every other result maps to Cancel, including the
    // escape button's Cancel.
    switch (show_box(parent, QMessageBox::Question, title, text,
                     QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                     QMessageBox::Cancel)) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

Prompts::Answer Prompts::ask_yes_no(QWidget* parent, const QString& title, const QString& text)
{
    // Only an explicit Yes counts as Yes; No and the escape button (also No) both give No.
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                    QMessageBox::No) == QMessageBox::Yes
               ? Answer::Yes
               : Answer::No;
}

// Error, warning and info boxes have a single OK button, and their result is ignored.
void Prompts::error(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompts::warning(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Warning, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void Prompts::info(QWidget* parent, const QString& title, const QString& text)
{
    show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

// Hands out the queued answers in the order set_next_answer appended them. Once the queue is
// empty, each question returns its own fallback, which is the same answer a dismissed real box
// gives.
Prompts::Answer ScriptedPrompts::next(Answer fallback)
{
    return answers_.isEmpty() ? fallback : answers_.takeFirst();
}

Prompts::Answer ScriptedPrompts::ask_yes_no_cancel(QWidget*, const QString& title,
                                                   const QString& text)
{
    // The box is recorded before it is answered, so a test can check its title and text even when
    // no answer was queued.
    shown.append({QStringLiteral("yes_no_cancel"), title, text});
    return next(Answer::Cancel);
}

Prompts::Answer ScriptedPrompts::ask_yes_no(QWidget*, const QString& title, const QString& text)
{
    shown.append({QStringLiteral("yes_no"), title, text});
    return next(Answer::No);
}

// Notices are recorded but take no queued answer, so the queued answers match the questions only.
void ScriptedPrompts::error(QWidget*, const QString& title, const QString& text)
{
    shown.append({QStringLiteral("error"), title, text});
}

void ScriptedPrompts::warning(QWidget*, const QString& title, const QString& text)
{
    shown.append({QStringLiteral("warning"), title, text});
}

void ScriptedPrompts::info(QWidget*, const QString& title, const QString& text)
{
    shown.append({QStringLiteral("info"), title, text});
}
