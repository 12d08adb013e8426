// copy_to_clipboard over QGuiApplication's clipboard.
#include "clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

void copy_to_clipboard(const QString& text)
{
    // setText replaces whatever the clipboard held, in its default clipboard mode.
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setText(text);
}
