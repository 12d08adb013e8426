// Sync values as QtTest table cells and in QCOMPARE failure messages.
#pragma once

#include "chat_line.h"
#include "event_line.h"
#include "field_lines.h"
#include "heartbeat.h"

#include <QMetaType>
#include <QStringList>
#include <QTest>

// Registering these types with QMetaType lets them be stored in QVariant, which QtTest data tables
// need for their columns and for QFETCH.
Q_DECLARE_METATYPE(MeshEvent)
Q_DECLARE_METATYPE(MergeResult)
Q_DECLARE_METATYPE(MergeReason)
Q_DECLARE_METATYPE(EventBatch)
Q_DECLARE_METATYPE(FieldBeat)

inline char* toString(const MeshEvent& e)
{
    // QCOMPARE prints a failing value through an overload like this one. The fields are joined
    // with ", ", with the type name glued to the first field and ')' glued to the last. For
    // example, station "A" and seq 3 begin as "MeshEvent(A, 3, ...".
    return QTest::toString(QStringList{
        QStringLiteral("MeshEvent(") + e.station, QString::number(e.seq), QString::number(e.ts),
        e.bib, e.tent, e.intime, e.outtime, e.comment, QStringLiteral("csend %1").arg(int(e.csend)),
        QStringLiteral("stamp station ") + e.stamp_station + u')'}
                               .join(QStringLiteral(", ")));
}

// Each event is printed by the MeshEvent overload, and its text is spliced into one flat list
// after the station.
inline char* toString(const EventBatch& b)
{
    QStringList parts{QStringLiteral("EventBatch(") + b.station};
    for (const MeshEvent& e : b.events) {
        char* text = toString(e);
        parts << QString::fromUtf8(text);
        // The buffer from QTest::toString is a char array, so it is released with delete[] once it
        // has been copied into a QString.
        delete[] text;
    }
    return QTest::toString(parts.join(QStringLiteral(", ")) + u')');
}

inline char* toString(const FieldBeat& f)
{
    QStringList buckets;
    // Buckets are printed in hex and separated by spaces, so 255 shows as "ff".
    for (const quint32 b : f.buckets)
        buckets << QString::number(b, 16);
    return QTest::toString(QStringList{
        QStringLiteral("FieldBeat(") + f.station, QString::number(f.capability),
        QString::number(f.clock), QString::number(f.count), f.checksum, QString::number(f.stamped),
        QString::number(f.digest, 16), buckets.join(u' ') + u')'}
                               .join(QStringLiteral(", ")));
}

inline char* toString(MergeReason reason)
{
    // The name comes from merge_reason_name, the same text that the MergeResult overload shows for
    // its reason.
    return QTest::toString(merge_reason_name(reason));
}

inline char* toString(const MergeResult& r)
{
    // Applied is printed as the word true or false rather than as a number.
    return QTest::toString(
        QStringList{QStringLiteral("MergeResult(") +
                        (r.applied ? QStringLiteral("true") : QStringLiteral("false")),
                    merge_reason_name(r.reason), r.bib + u')'}
            .join(QStringLiteral(", ")));
}

inline char* toString(const Heartbeat& h)
{
    return QTest::toString(QStringList{QStringLiteral("Heartbeat(") + h.station,
                                       QString::number(h.count), h.checksum + u')'}
                               .join(QStringLiteral(", ")));
}

inline char* toString(const ChatMessage& m)
{
    return QTest::toString(
        QStringList{QStringLiteral("ChatMessage(") + m.sender, m.recipient, m.msgid, m.text + u')'}
            .join(QStringLiteral(", ")));
}
