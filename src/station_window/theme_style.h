// The window-wide style sheet: what the panes do not colour themselves (scroll bars, message
// boxes, menus, tool tips, drop-down lists) in the palette in force.
#pragma once

#include "palette.h"

#include <QString>

QString window_style_sheet(const Palette& palette);

// Puts the sheet on the whole application, so that boxes and tool tips without a styled parent
// follow the theme too.
void apply_window_style(const Palette& palette);
