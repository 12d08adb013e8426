// The system clipboard, for the texts operators paste into other programs.
#pragma once

#include <QString>

// Puts the text on the clipboard; does nothing where there is none (no display).
void copy_to_clipboard(const QString& text);
