// The states of a sync link, as the window shows them.
#pragma once

#include <QString>

enum class SyncState {
    off,        // no transport: sync switched off, not set up, or closed
    connecting, // the transport's start is running
    up,         // started: lines go out and come in
    failed,     // the start failed; the reason says why
    lost,       // it was up and the link went away; the reason says why
};

// "off", "connecting", "up", "failed", "lost".
QString sync_state_name(SyncState state);
