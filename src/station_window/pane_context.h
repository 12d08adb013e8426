// What every pane of the station window draws with: the colours, the named fonts, the boxes.
#pragma once

class Fonts;
class Prompts;
struct Palette;

struct PaneContext {
    const Palette& palette;
    Fonts& fonts;
    Prompts& prompts;
};
