// The sync direction a station runs in, read from the `mesh_mode` setting's text.
#pragma once

#include <QString>
#include <QStringView>

#include <optional>

enum class SyncMode {
    off,     // no node
    send,    // sends events, heartbeats and chat; merges nothing received
    receive, // merges received events; sends nothing
    both,    // sends and merges
};

// The mode a settings text names ("off", "send", "receive", "both", exact spelling), or none
// for any other text. Such a text still builds a node, which neither sends nor merges.
std::optional<SyncMode> parse_sync_mode(QStringView text);
// "off", "send", "receive", "both": the settings text of a mode.
QString sync_mode_name(SyncMode mode);
// Whether a node in this mode sends, and whether it merges what it hears; none for neither.
bool mode_sends(std::optional<SyncMode> mode);
bool mode_receives(std::optional<SyncMode> mode);
// The word the status label shows: "off", "send", "recv", "send+recv".
QString sync_mode_word(SyncMode mode);
