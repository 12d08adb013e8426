// The check-in event, its one-line wire form ("v1"), and the last-write-wins merge into records.
#pragma once

#include "code_points.h"
#include "record.h"
#include "seen_set.h"

#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <variant>

inline const QString PROTO = QStringLiteral("v1");
inline const QString DELIM = QStringLiteral("|");
// Comment length in code points; the senders cut to it, parse and merge do not.
inline constexpr int MAX_COMMENT = 50;
// The record columns an event carries.
inline const QStringList MESH_FIELDS = {QStringLiteral("Tent"), QStringLiteral("InTime"),
                                        QStringLiteral("OutTime"), QStringLiteral("Comment")};

// Every member has an initializer, so a brace list may stop after any field.
struct MeshEvent {
    QString station{};
    qint64 seq = 0;
    qint64 ts = 0;
    QString bib{};
    QString tent{};
    QString intime{};
    QString outtime{};
    QString comment{};
    // true: the comment travels and the receiver applies it; false: the receiver keeps its own.
    bool csend = true;
    // The station whose stamp (ts) the event repeats, when another station resends it; empty
    // means `station` itself. The event line cannot carry it: a parsed one is always empty.
    QString stamp_station{};

    // The station the merge's tie-break and the record's stamp use.
    const QString& stamped_by() const { return stamp_station.isEmpty() ? station : stamp_station; }

    bool operator==(const MeshEvent&) const = default;
};

// Either the parsed event or the reason the line is not one.
using ParseResult = std::variant<MeshEvent, QString>;

// Why a merge changed the record or left it alone.
enum class MergeReason {
    duplicate,   // the same line (station and seq) came before, merged or not
    unknown_bib, // no record has the bib
    stale,       // the record's stamp is later, or the same from a station sorting at or after
    applied,     // the record took the event's values
};
// "duplicate", "unknown_bib", "stale" or "applied".
QString merge_reason_name(MergeReason reason);

struct MergeResult {
    bool applied = false;
    MergeReason reason = MergeReason::duplicate;
    QString bib{};

    bool operator==(const MergeResult&) const = default;
};

// The event line, without terminator.
QString serialize(const MeshEvent& event);
// The event of a line, or one of "expected 10 fields, got N", "unknown protocol '…'",
// "bad seq/ts/csend".
ParseResult parse(QStringView line);
// Folds a received event into the record of its bib; never saves. The seen set takes the
// sender's pair (station, seq); the time rule and the stamp written use stamped_by().
MergeResult merge_event(RowsByBib& rows_by_bib, SeenSet& seen, const MeshEvent& event);

// A whole number in decimal: blanks around it and a sign before the digits are allowed;
// nothing when the text is not one or does not fit 64 bits.
std::optional<qint64> parse_decimal(QStringView text);
