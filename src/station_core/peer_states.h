// Health states of the stations heard and the texts about them; pure: the caller supplies the time.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>

// Times are epoch milliseconds: whole numbers keep "exactly at the limit" exact.

// The last heartbeat heard from a station.
struct PeerBeacon {
    qint64 count = 0;
    QString chk;
    qint64 seen_ms = 0;
};
using PeerMap = QMap<QString, PeerBeacon>;
// Station -> when its last event line was heard.
using CheckinSeenMap = QMap<QString, qint64>;

// catching_up: a live beacon whose checksum is one this station held lately, so the station
// is only behind (lines on their way), not in disagreement.
enum class PeerState { match, diff, quiet, silent, catching_up };

struct PeerStatus {
    QString station;
    PeerState state = PeerState::silent;
    qint64 count = 0; // its last heartbeat's count, 0 when none was heard

    bool operator==(const PeerStatus&) const = default;
};

// How old a heartbeat, or a check-in line, may be and still count as live (equal still counts).
struct LiveWindows {
    qint64 beacon_ms = 0;
    qint64 checkin_ms = 0;
};

// (since when, epoch ms; checksum) of this station's own checksums, oldest first.
using ChecksumHistory = QList<std::pair<qint64, QString>>;

// "match", "diff", "quiet", "silent" or "catching up".
QString state_name(PeerState state);

// How long a heartbeat stays live: this station's slow period plus the silence allowance, so a
// healthy peer beating once per slow period never looks silent. Whole seconds, rounded up.
int beacon_live_seconds(int slow_interval_ms, int silent_sec);

// Every station in either map, ordered by identifier as plain text (code point order). A live
// beacon that differs from my_checksum but equals one of `recent` is catching up.
QList<PeerStatus> compute_peer_states(const PeerMap& peers, const CheckinSeenMap& checkin_seen,
                                      qint64 now_ms, const QString& my_checksum,
                                      LiveWindows windows, const QStringList& recent = {});
// The checksums of `history` held at any moment of the last memory_ms (the limit counts).
QStringList recent_checksums(const ChecksumHistory& history, qint64 now_ms, qint64 memory_ms);

bool any_diff(const QList<PeerStatus>& states);
// Some station is in "diff" or "catching up".
bool any_disagreement(const QList<PeerStatus>& states);
// True when at least one station is listed and every one is silent.
bool all_silent(const QList<PeerStatus>& states);

inline const QString NO_SIGNAL_TEXT =
    QStringLiteral("No signal from any station - check this station's radio connection.");

// "Sync mismatch: you N, <station> N, ...   (double-click the dot to copy your bib list)".
QString mismatch_status_text(const QList<PeerStatus>& states, qint64 my_count);
// The status-bar health message for these states: no signal, mismatch, or empty for none.
QString health_status_message(const QList<PeerStatus>& states, qint64 my_count);
// The status bar's sync warning: the clock texts, then the health message, three blanks apart.
QString sync_warning_text(const QList<PeerStatus>& states, qint64 my_count,
                          const QStringList& clock_texts);
// The lines the panel's click explains itself with; silent_after_sec is the beacon window shown.
QStringList health_detail_texts(const QList<PeerStatus>& states, qint64 my_count,
                                int silent_after_sec);
