// Parsing and naming the sync modes.
#include "sync_mode.h"

// Each mode's settings name is compared with the text, so parsing always agrees with
// sync_mode_name; the match is exact, so "Both" or " both" gives none.
std::optional<SyncMode> parse_sync_mode(QStringView text)
{
    for (SyncMode mode : {SyncMode::off, SyncMode::send, SyncMode::receive, SyncMode::both}) {
        if (text == sync_mode_name(mode))
            return mode;
    }
    return std::nullopt;
}

QString sync_mode_name(SyncMode mode)
{
    switch (mode) {
    case SyncMode::off:
        return QStringLiteral("off");
    case SyncMode::send:
        return QStringLiteral("send");
    case SyncMode::receive:
        return QStringLiteral("receive");
    case SyncMode::both:
        return QStringLiteral("both");
    }
    // Reached only for a value outside the four enumerators; it is named "off".
    return QStringLiteral("off");
}

bool mode_sends(std::optional<SyncMode> mode)
{
    // An optional holding no value compares unequal to every enumerator, so none neither sends nor
    // receives.
    return mode == SyncMode::send || mode == SyncMode::both;
}

bool mode_receives(std::optional<SyncMode> mode)
{
    return mode == SyncMode::receive || mode == SyncMode::both;
}

QString sync_mode_word(SyncMode mode)
{
    switch (mode) {
    case SyncMode::off:
        return QStringLiteral("off");
    case SyncMode::send:
        return QStringLiteral("send");
    case SyncMode::receive:
        return QStringLiteral("recv");
    case SyncMode::both:
        return QStringLiteral("send+recv");
    }
    return QStringLiteral("off");
}
