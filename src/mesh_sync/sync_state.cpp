// Names of the sync states.
#include "sync_state.h"

QString sync_state_name(SyncState state)
{
    switch (state) {
    case SyncState::off:
        return QStringLiteral("off");
    case SyncState::connecting:
        return QStringLiteral("connecting");
    case SyncState::up:
        return QStringLiteral("up");
    case SyncState::failed:
        return QStringLiteral("failed");
    case SyncState::lost:
        return QStringLiteral("lost");
    }
    // Reached only for a value outside the five enumerators, such as one cast from an integer; it
    // is named "off".
    return QStringLiteral("off");
}
