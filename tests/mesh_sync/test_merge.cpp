// Merge rule: duplicates, unknown bibs, last write wins with station tie-break, comments, order.
#include "event_line.h"
#include "fake_link.h"
#include "mesh_test_values.h"

#include <QTest>

#include <algorithm>
#include <memory>

namespace {

// Builds an event in the aggregate's field order: station, seq, ts, bib, tent, intime, outtime,
// comment, csend. Unset texts are empty and csend defaults to true, so a plain ev() call carries
// an empty comment that is meant to be taken, which an applied merge uses to clear the stored one
// (see comment_policy).
MeshEvent ev(const QString& station, qint64 seq, qint64 ts, const QString& bib,
             const QString& tent = {}, const QString& intime = {}, const QString& outtime = {},
             const QString& comment = {}, bool csend = true)
{
    return {station, seq, ts, bib, tent, intime, outtime, comment, csend};
}

// One code point above U+FFFF, held in the QString as a surrogate pair whose first unit (0xD83D)
// is below 0xFFFD. The tie rows below use it to show that stations compare by code point: by
// UTF-16 units it would lose to U+FFFD, by code point it wins.
const QString kGrin = QString::fromUcs4(U"\U0001F600");

} // namespace

class TestMerge : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // One row per reason; merge_reason_name must give exactly these four spellings.
    void reason_names_data()
    {
        QTest::addColumn<MergeReason>("reason");
        QTest::addColumn<QString>("name");
        QTest::newRow("duplicate") << MergeReason::duplicate << QStringLiteral("duplicate");
        QTest::newRow("unknown bib") << MergeReason::unknown_bib << QStringLiteral("unknown_bib");
        QTest::newRow("stale") << MergeReason::stale << QStringLiteral("stale");
        QTest::newRow("applied") << MergeReason::applied << QStringLiteral("applied");
    }
    void reason_names()
    {
        QFETCH(MergeReason, reason);
        QFETCH(QString, name);
        QCOMPARE(merge_reason_name(reason), name);
    }

    // Each row sets the receiver's stamp (ts, station) for bib 100 and an incoming event. Together
    // they show the rule: a greater ts applies, a smaller one is stale, and on equal ts the event
    // applies only when its station compares strictly greater, e.g. "B" over "A" applies, "A2"
    // under "B" is stale, and "a" (0x61) beats "Z" (0x5A).
    void against_stamp_data()
    {
        QTest::addColumn<qint64>("stamp_ts");
        QTest::addColumn<QString>("stamp_station");
        QTest::addColumn<MeshEvent>("event");
        QTest::addColumn<MergeReason>("reason");

        const QString b = QStringLiteral("100");
        const QString A = QStringLiteral("A");
        QTest::newRow("older event is stale")
            << qint64(1000) << A << ev(QStringLiteral("B"), 1, 900, b) << MergeReason::stale;
        QTest::newRow("newer event applies")
            << qint64(1000) << A << ev(QStringLiteral("B"), 2, 1100, b) << MergeReason::applied;
        QTest::newRow("tie: B beats A")
            << qint64(2000) << A << ev(QStringLiteral("B"), 9, 2000, b) << MergeReason::applied;
        QTest::newRow("tie: A2 loses to B")
            << qint64(2000) << QStringLiteral("B") << ev(QStringLiteral("A2"), 5, 2000, b)
            << MergeReason::stale;
        QTest::newRow("tie: a beats Z (case-sensitive)")
            << qint64(2000) << QStringLiteral("Z") << ev(QStringLiteral("a"), 5, 2000, b)
            << MergeReason::applied;
        QTest::newRow("tie: same station loses")
            << qint64(2000) << A << ev(A, 3, 2000, b) << MergeReason::stale;
        // An unstamped record has ts 0 and an empty station; ts 1 is above 0 and applies.
        QTest::newRow("unstamped record takes ts above 0")
            << qint64(0) << QString() << ev(QStringLiteral("A"), 1, 1, b) << MergeReason::applied;
        // Equal ts 0: "A" is greater than the empty station, so it wins the tie.
        QTest::newRow("unstamped record: ts 0 from a named station wins the tie")
            << qint64(0) << QString() << ev(A, 1, 0, b) << MergeReason::applied;
        // Equal ts and the same (empty) station: the same-station tie, which is stale.
        QTest::newRow("unstamped record: ts 0 from the empty station is stale")
            << qint64(0) << QString() << ev(QString(), 1, 0, b) << MergeReason::stale;
        // -5 is below 0, so a negative time loses even to an unstamped record.
        QTest::newRow("negative ts is stale against the unstamped record")
            << qint64(0) << QString() << ev(A, 1, -5, b) << MergeReason::stale;
        QTest::newRow("tie by code point: U+1F600 beats U+FFFD")
            << qint64(50) << QString(QChar(0xFFFD)) << ev(kGrin, 1, 50, b) << MergeReason::applied;
        QTest::newRow("tie by code point: U+FFFD loses to U+1F600")
            << qint64(50) << kGrin << ev(QString(QChar(0xFFFD)), 1, 50, b) << MergeReason::stale;
        // The roster key is "100"; " 100" with its leading space finds nothing.
        QTest::newRow("bib is looked up as sent, untrimmed")
            << qint64(0) << QString() << ev(A, 1, 10, QStringLiteral(" 100"))
            << MergeReason::unknown_bib;
        // The bib check comes before any stamp test: seq 50 and ts 5000 make no difference.
        QTest::newRow("unknown bib")
            << qint64(0) << QString() << ev(A, 50, 5000, QStringLiteral("999"))
            << MergeReason::unknown_bib;
    }
    // Seeds bib 100 with an old tent, in time and comment plus the row's stamp, merges an event
    // carrying new values in all four synced fields, and checks that either all of them and the
    // stamp come from the event or nothing changes.
    void against_stamp()
    {
        QFETCH(qint64, stamp_ts);
        QFETCH(QString, stamp_station);
        QFETCH(MeshEvent, event);
        QFETCH(MergeReason, reason);

        SimRoster roster({QStringLiteral("100")});
        Record& r = roster.at(QStringLiteral("100"));
        r.set(QStringLiteral("Tent"), QStringLiteral("Old tent"));
        r.set(QStringLiteral("InTime"), QStringLiteral("07:00"));
        r.set(QStringLiteral("Comment"), QStringLiteral("old note"));
        r._ts = stamp_ts;
        r._ts_station = stamp_station;
        // synced_values lists tent, in time, out time and comment in that order, as the applied
        // branch spells out.
        const QStringList before = synced_values(r);

        // Set after QFETCH so every row carries the same new values; outtime is non-empty here, so
        // an apply shows in all four fields.
        event.tent = QStringLiteral("New tent");
        event.intime = QStringLiteral("08:00");
        event.outtime = QStringLiteral("09:15");
        event.comment = QStringLiteral("new note");
        SeenSet seen;
        const MergeResult result = merge_event(roster.by_bib, seen, event);

        const bool applied = reason == MergeReason::applied;
        // applied is true for the applied reason only, and the bib comes back as sent, untrimmed
        // in the " 100" row.
        QCOMPARE(result, (MergeResult{applied, reason, event.bib}));
        // The pair is recorded whatever the outcome, stale and unknown_bib included;
        // rejected_event_is_never_applied_later depends on this.
        QVERIFY(seen.contains({event.station, event.seq}));
        if (applied) {
            QCOMPARE(synced_values(r),
                     (QStringList{QStringLiteral("New tent"), QStringLiteral("08:00"),
                                  QStringLiteral("09:15"), QStringLiteral("new note")}));
            QCOMPARE(r._ts, event.ts);
            QCOMPARE(r._ts_station, event.station);
        } else {
            QCOMPARE(synced_values(r), before);
            QCOMPARE(r._ts, stamp_ts);
            QCOMPARE(r._ts_station, stamp_station);
        }
    }

    // A resend by C of a record stamped (t, A) carries A as its stamp station: against every
    // stamp it wins or loses exactly as A's own line would, and leaves A's stamp behind.
    void resend_with_stamp_station_data()
    {
        QTest::addColumn<qint64>("stamp_ts"); // the receiver's record, relative to t
        QTest::addColumn<QString>("stamp_station");
        QTest::addColumn<QString>("sender");
        QTest::addColumn<QString>("stamper");
        QTest::addColumn<MergeReason>("reason");
        const QString A = QStringLiteral("A");
        const QString B = QStringLiteral("B");
        const QString C = QStringLiteral("C");
        // "A" is below "B" on equal ts, so stale, as A's own event would be.
        QTest::newRow("C resends (t, A) against (t, B): loses as A would")
            << qint64(0) << B << C << A << MergeReason::stale;
        // "C" is above "B" and wins the tie, though the sender A on its own would lose it.
        QTest::newRow("A resends (t, C) against (t, B): wins as C would")
            << qint64(0) << B << A << C << MergeReason::applied;
        // Same ts and same station as the record: a same-station tie, stale.
        QTest::newRow("C resends (t, B) against (t, B): the same stamp")
            << qint64(0) << B << C << B << MergeReason::stale;
        QTest::newRow("C resends (t, A) against (t - 1, B): newer")
            << qint64(-1) << B << C << A << MergeReason::applied;
        QTest::newRow("C resends (t, A) against (t + 1, Z): older")
            << qint64(1) << QStringLiteral("Z") << C << A << MergeReason::stale;
        // "A" beats the empty station on equal ts.
        QTest::newRow("C resends (t, A) against (t, empty)")
            << qint64(0) << QString() << C << A << MergeReason::applied;
        // With no stamp station the sender's own name decides: "C" is above "B".
        QTest::newRow("no stamp station: the sender's own stamp")
            << qint64(0) << B << C << QString() << MergeReason::applied;
    }
    // Merges the resend into one fresh receiver and the stamper's own event (seq 9, or the
    // sender's if no stamper is named) into another, then requires the same reason, values and
    // stamp from both; on apply the stamp station is stamped_by(), which these rows show to be the
    // stamper, or the sender when the stamper is empty.
    void resend_with_stamp_station()
    {
        QFETCH(qint64, stamp_ts);
        QFETCH(QString, stamp_station);
        QFETCH(QString, sender);
        QFETCH(QString, stamper);
        QFETCH(MergeReason, reason);
        // Epoch seconds; the row's stamp_ts is an offset from it, so -1 gives the record t - 1.
        constexpr qint64 t = 1'700'000'000;
        const QString bib = QStringLiteral("100");
        // Each call builds a new roster with the same seed, so the two merges start from
        // identical, unshared state.
        const auto receiver = [&] {
            auto roster = std::make_unique<SimRoster>(QStringList{bib});
            Record& r = roster->at(bib);
            r.set(QStringLiteral("Tent"), QStringLiteral("Old"));
            r._ts = t + stamp_ts;
            r._ts_station = stamp_station;
            return roster;
        };
        MeshEvent resend = ev(sender, 5, t, bib, QStringLiteral("New"));
        resend.stamp_station = stamper;
        const MeshEvent own =
            ev(stamper.isEmpty() ? sender : stamper, 9, t, bib, QStringLiteral("New"));

        const auto by_resend = receiver();
        SeenSet seen;
        QCOMPARE(merge_event(by_resend->by_bib, seen, resend).reason, reason);
        const auto by_own = receiver();
        SeenSet own_seen;
        QCOMPARE(merge_event(by_own->by_bib, own_seen, own).reason, reason);
        const Record& r = by_resend->at(bib);
        QCOMPARE(synced_values(r), synced_values(by_own->at(bib)));
        QCOMPARE(r._ts, by_own->at(bib)._ts);
        QCOMPARE(r._ts_station, by_own->at(bib)._ts_station);
        if (reason == MergeReason::applied)
            QCOMPARE(r._ts_station, resend.stamped_by());

        // The seen set keys the resend by its sender: the stamper's own event of the same
        // number is another event.
        QVERIFY(seen.contains({sender, 5}));
        // Checked only when the stamper differs from the sender, since otherwise {stamper, 5} is
        // the very pair just recorded.
        if (!stamper.isEmpty() && stamper != sender)
            QVERIFY(!seen.contains({stamper, 5}));
        // Same sender and seq into the same seen set: a duplicate whatever the stamps say.
        QCOMPARE(merge_event(by_resend->by_bib, seen, resend).reason, MergeReason::duplicate);
    }

    // After an apply, a repeat of the same (station, seq) is a duplicate even when its stamp would
    // now win.
    void second_merge_is_duplicate()
    {
        SimRoster roster({QStringLiteral("100")});
        SeenSet seen;
        const MeshEvent e = ev(QStringLiteral("B"), 2, 1100, QStringLiteral("100"),
                               QStringLiteral("Tent 1"), QStringLiteral("08:00"));
        QCOMPARE(merge_event(roster.by_bib, seen, e).reason, MergeReason::applied);
        // Someone changes the record meanwhile; the repeat must not undo that.
        roster.at(QStringLiteral("100")).set(QStringLiteral("Tent"), QStringLiteral("Local"));
        // Dropping the stamp to 0 makes ts 1100 win again on time, so only the seen set keeps
        // "Local".
        roster.at(QStringLiteral("100"))._ts = 0;
        // A duplicate still reports the event's bib, with applied false.
        QCOMPARE(merge_event(roster.by_bib, seen, e),
                 (MergeResult{false, MergeReason::duplicate, QStringLiteral("100")}));
        QCOMPARE(roster.at(QStringLiteral("100")).value(QStringLiteral("Tent")),
                 QStringLiteral("Local"));
    }

    void rejected_event_is_never_applied_later_data()
    {
        QTest::addColumn<MergeReason>("first_reason");
        QTest::newRow("unknown bib, bib added afterwards") << MergeReason::unknown_bib;
        QTest::newRow("stale, stamp cleared afterwards") << MergeReason::stale;
    }
    // An event rejected once, as unknown_bib or stale, stays in the seen set; when the roster
    // later would accept it, the repeat is a duplicate and writes nothing.
    void rejected_event_is_never_applied_later()
    {
        QFETCH(MergeReason, first_reason);
        // Starts with no bibs, so in the unknown_bib row bib 7 does not exist yet.
        SimRoster roster;
        if (first_reason == MergeReason::stale) {
            // Stamp 5000 is above the event's ts 100, so the first merge is stale.
            roster.add(QStringLiteral("7"))._ts = 5000;
        }
        SeenSet seen;
        const MeshEvent e =
            ev(QStringLiteral("A"), 1, 100, QStringLiteral("7"), QStringLiteral("T"));
        QCOMPARE(merge_event(roster.by_bib, seen, e).reason, first_reason);

        // Either lowering the stamp to 0 or adding the bib would now let ts 100 apply on its own
        // merits.
        if (first_reason == MergeReason::stale)
            roster.at(QStringLiteral("7"))._ts = 0;
        else
            roster.add(QStringLiteral("7"));
        QCOMPARE(merge_event(roster.by_bib, seen, e).reason, MergeReason::duplicate);
        // The tent is still empty.
        QCOMPARE(roster.at(QStringLiteral("7")).value(QStringLiteral("Tent")), QString());
    }

    // Three events for bib 300 with rising ts (100, 200, 300), each above the stamp before it, so
    // all apply; only csend and the comment differ between them.
    void comment_policy()
    {
        SimRoster roster({QStringLiteral("300")});
        Record& r = roster.at(QStringLiteral("300"));
        r.set(QStringLiteral("Comment"), QStringLiteral("keepme"));
        SeenSet seen;

        // csend false: tent and in time apply, while the stored "keepme" is left as it was.
        const MeshEvent quiet =
            ev(QStringLiteral("A"), 1, 100, QStringLiteral("300"), QStringLiteral("Tent 9"),
               QStringLiteral("08:00"), {}, {}, false);
        QVERIFY(merge_event(roster.by_bib, seen, quiet).applied);
        QCOMPARE(r.value(QStringLiteral("Tent")), QStringLiteral("Tent 9"));
        QCOMPARE(r.value(QStringLiteral("Comment")), QStringLiteral("keepme"));

        // csend true with text replaces the comment.
        const MeshEvent noted =
            ev(QStringLiteral("A"), 2, 200, QStringLiteral("300"), QStringLiteral("Tent 9"),
               QStringLiteral("08:00"), {}, QStringLiteral("newnote"), true);
        QVERIFY(merge_event(roster.by_bib, seen, noted).applied);
        QCOMPARE(r.value(QStringLiteral("Comment")), QStringLiteral("newnote"));

        // An applied event with csend 1 and an empty comment clears the comment.
        const MeshEvent cleared = ev(QStringLiteral("A"), 3, 300, QStringLiteral("300"),
                                     QStringLiteral("Tent 9"), QStringLiteral("08:00"));
        QVERIFY(merge_event(roster.by_bib, seen, cleared).applied);
        QCOMPARE(r.value(QStringLiteral("Comment")), QString());
    }

    // Five events over three bibs: A and B both touch 100 and 102, while 101 gets one. Merged once
    // in list order as the reference, then in each permutation into a fresh roster, each order
    // must give the reference values, and a second pass of the same events must be all duplicates.
    void any_order_converges()
    {
        const QStringList bibs{QStringLiteral("100"), QStringLiteral("101"), QStringLiteral("102")};
        const QString T1 = QStringLiteral("Tent 1");
        const std::vector<MeshEvent> events{
            ev(QStringLiteral("A"), 1, 10, QStringLiteral("100"), T1, QStringLiteral("08:00")),
            ev(QStringLiteral("B"), 1, 12, QStringLiteral("100"), T1, QStringLiteral("08:00"),
               QStringLiteral("09:00")),
            ev(QStringLiteral("A"), 2, 11, QStringLiteral("101"), T1, QStringLiteral("08:05")),
            ev(QStringLiteral("B"), 2, 15, QStringLiteral("102"), QStringLiteral("Brewery"),
               QStringLiteral("08:20"), {}, QStringLiteral("VIP")),
            ev(QStringLiteral("A"), 3, 14, QStringLiteral("102"), T1, QStringLiteral("08:18")),
        };
        SimRoster reference(bibs);
        SeenSet reference_seen;
        for (const MeshEvent& e : events)
            merge_event(reference.by_bib, reference_seen, e);

        // Every arrival order, each event also arriving a second time at the end.
        std::vector<int> order{0, 1, 2, 3, 4};
        int orders = 0;
        // std::next_permutation starts from the sorted vector and returns false after the last
        // ordering, so the body runs once per permutation.
        do {
            SimRoster other(bibs);
            SeenSet seen;
            for (int i : order)
                merge_event(other.by_bib, seen, events[size_t(i)]);
            // Same seen set as the first pass, so every repeat is a duplicate.
            for (int i : order)
                QCOMPARE(merge_event(other.by_bib, seen, events[size_t(i)]).reason,
                         MergeReason::duplicate);
            for (const QString& bib : bibs)
                QCOMPARE(synced_values(other.at(bib)), synced_values(reference.at(bib)));
            ++orders;
        } while (std::next_permutation(order.begin(), order.end()));
        // 5! = 120 orders were checked.
        QCOMPARE(orders, 120);
        // For 100, B's ts 12 beats A's ts 10, so B's out time 09:00 is kept; the comment is empty
        // because B's event sent an empty one with csend true.
        QCOMPARE(synced_values(reference.at(QStringLiteral("100"))),
                 (QStringList{T1, QStringLiteral("08:00"), QStringLiteral("09:00"), QString()}));
        // For 102, B's ts 15 beats A's ts 14: Brewery, 08:20, no out time, and the comment VIP.
        QCOMPARE(synced_values(reference.at(QStringLiteral("102"))),
                 (QStringList{QStringLiteral("Brewery"), QStringLiteral("08:20"), QString(),
                              QStringLiteral("VIP")}));
    }

    void late_arrivals_merge_once_and_older_ones_count_as_seen()
    {
        // Seqs as a running station has them: from its start in epoch seconds, one per event.
        constexpr qint64 start = 1'700'000'000;
        const QString B = QStringLiteral("B");
        SimRoster roster({QStringLiteral("100"), QStringLiteral("101"), QStringLiteral("102")});
        SeenSet seen;
        // The later seq start + 10 arrives first; the earlier start + 9 still applies after it, so
        // a seq below the highest seen from B is accepted.
        const MeshEvent later =
            ev(B, start + 10, 2000, QStringLiteral("100"), QStringLiteral("T1"));
        const MeshEvent earlier =
            ev(B, start + 9, 1990, QStringLiteral("101"), QStringLiteral("T2"));
        QCOMPARE(merge_event(roster.by_bib, seen, later).reason, MergeReason::applied);
        QCOMPARE(merge_event(roster.by_bib, seen, earlier).reason, MergeReason::applied);
        // Repeats in either order are duplicates.
        QCOMPARE(merge_event(roster.by_bib, seen, earlier).reason, MergeReason::duplicate);
        QCOMPARE(merge_event(roster.by_bib, seen, later).reason, MergeReason::duplicate);

        // Overtaken by a whole window of later events: taken for one already merged.
        const MeshEvent ancient =
            ev(B, start + 10 - SeenSet::WINDOW, 1000, QStringLiteral("102"), QStringLiteral("T3"));
        // Its seq lies WINDOW below the highest seen from B (start + 10), so it is reported as a
        // duplicate without being merged, and bib 102 keeps its empty tent.
        QCOMPARE(merge_event(roster.by_bib, seen, ancient).reason, MergeReason::duplicate);
        QCOMPARE(roster.at(QStringLiteral("102")).value(QStringLiteral("Tent")), QString());
        // The earlier, in-window event's tent is still in place.
        QCOMPARE(synced_values(roster.at(QStringLiteral("101"))).constFirst(),
                 QStringLiteral("T2"));
    }

    void same_station_same_second_keeps_the_first_arrival()
    {
        // One station changing one bib twice within a second: arrival order decides.
        const MeshEvent first =
            ev(QStringLiteral("A"), 1, 500, QStringLiteral("9"), QStringLiteral("X"));
        const MeshEvent second =
            ev(QStringLiteral("A"), 2, 500, QStringLiteral("9"), QStringLiteral("Y"));
        SimRoster roster({QStringLiteral("9")});
        SeenSet seen;
        // Seq 2 arrives first and applies at ts 500.
        QVERIFY(merge_event(roster.by_bib, seen, second).applied);
        // Seq 1 ties on ts 500 and on station A, and a same-station tie is stale, so the lower seq
        // does not win; only arrival order counts.
        QCOMPARE(merge_event(roster.by_bib, seen, first).reason, MergeReason::stale);
        QCOMPARE(roster.at(QStringLiteral("9")).value(QStringLiteral("Tent")), QStringLiteral("Y"));
    }
};

QTEST_APPLESS_MAIN(TestMerge)
#include "test_merge.moc"
