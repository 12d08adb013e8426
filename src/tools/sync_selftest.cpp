// The sync self-check: 30 checks of the wire formats, the merge rule and the node, in order.
#include "sync_selftest.h"

#include "event_line.h"
#include "heartbeat.h"
#include "mesh_node.h"
#include "record.h"
#include "transport.h"

#include <QStringList>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// A transport that only records what is sent.
class CaptureTransport final : public Transport {
public:
    // Does nothing, so the node under test runs without any bus or thread behind it.
    void start() override {}
    // Keeps every line in send order; the node checks read the newest with sent.value(sent.size()
    // - 1).
    void send(const QString& line) override { sent.append(line); }
    QStringList sent;
};

// One station's little roster: a bib column and the four app columns.
struct Db {
    // All rows share one Headers object. A row is built for each bib and indexed by it, and only
    // the Bib column is filled, so every other column starts blank.
    explicit Db(const QStringList& bibs)
        : headers(std::make_shared<Headers>(QStringList{QStringLiteral("Bib")} + APP_COLS))
    {
        for (const QString& bib : bibs) {
            rows.push_back(std::make_unique<Record>(headers));
            rows.back()->set(QStringLiteral("Bib"), bib);
            by_bib.insert(bib, rows.back().get());
        }
    }
    // Dereferences the lookup without a check, so callers pass only bibs the Db was built with.
    Record& at(const QString& bib) const { return *by_bib.find(bib); }
    HeadersPtr headers;
    RecordList rows;
    RowsByBib by_bib;
};

// csend defaults to true, so only the comment-flag checks pass it explicitly.
MeshEvent event(const QString& station, qint64 seq, qint64 ts, const QString& bib,
                const QString& tent, const QString& in = {}, const QString& out = {},
                const QString& comment = {}, bool csend = true)
{
    return MeshEvent{station, seq, ts, bib, tent, in, out, comment, csend};
}

const MeshEvent* as_event(const ParseResult& r)
{
    return std::get_if<MeshEvent>(&r);
}

// Compares only the MESH_FIELDS columns, the ones merging may change, so the Bib column is left
// out.
bool synced_equal(const Db& a, const Db& b, const QStringList& bibs)
{
    for (const QString& bib : bibs)
        for (const QString& col : MESH_FIELDS)
            if (a.at(bib).value(col) != b.at(bib).value(col))
                return false;
    return true;
}

// Runs the checks in order; stops at the first that does not hold.
class Checks {
public:
    explicit Checks(QTextStream& out) : out_(out) {}
    // Counts a check only when it holds; the first failure prints its label and the caller returns
    // at once.
    bool check(bool holds, const char* label)
    {
        if (!holds) {
            out_ << "FAIL: " << label << '\n';
            return false;
        }
        ++passed;
        return true;
    }
    int passed = 0;

private:
    QTextStream& out_;
};

bool run(Checks& c)
{
    const QString U = QStringLiteral("Tent 1");

    // Wire format.
    const MeshEvent ex = event(QStringLiteral("Brew"), 7, 1700000000, QStringLiteral("1234"),
                               QStringLiteral("Beer | Garden"), QStringLiteral("2:30 PM"), {},
                               QStringLiteral("needs\nwater | bring \\ ice"));
    // The example puts a pipe in the tent and a pipe, newline and backslash in the comment, so the
    // round trip exercises every character the format must escape.
    const QString line = serialize(ex);
    const ParseResult back = parse(line);
    if (!c.check(as_event(back) && *as_event(back) == ex, "round-trip with |, newline, backslash"))
        return false;
    if (!c.check(as_event(back)->csend, "csend defaults to 1 on round-trip"))
        return false;
    // Both the tent and the comment contain a literal pipe, so exactly 9 pipes in the line means
    // the fields' own pipes travel without a bare '|'.
    if (!c.check(line.count(u'|') == 9, "only 9 delimiter pipes on the wire"))
        return false;
    // "malformed line raises": its failure is reported as the missing failure.
    if (!c.check(!as_event(parse(u"v9|a|b")), "should have raised"))
        return false;

    // Merge rule.
    Db db({QStringLiteral("100")});
    // One SeenSet per simulated station; it is shared across every merge into that Db, as the
    // duplicate check below relies on.
    SeenSet seen;
    Record& r100 = db.at(QStringLiteral("100"));
    if (!c.check(
            merge_event(db.by_bib, seen, event(u"A"_s, 1, 1000, u"100"_s, U, u"08:00"_s)).applied,
            "first event applied"))
        return false;
    // Station B's event is stamped 900, below the 1000 already applied, so the tent must stay
    // "Tent 1".
    const MergeResult older =
        merge_event(db.by_bib, seen, event(u"B"_s, 1, 900, u"100"_s, u"Brewery"_s, u"07:50"_s));
    if (!c.check(!older.applied && r100.value(u"Tent"_s) == U, "older event ignored"))
        return false;
    const MeshEvent newer = event(u"B"_s, 2, 1100, u"100"_s, U, u"08:00"_s, u"09:15"_s);
    if (!c.check(merge_event(db.by_bib, seen, newer).applied, "newer event wins"))
        return false;
    // Forces the record's stamp to (2000, "A") so that the next event, also stamped 2000, ties
    // exactly and the station id must decide.
    r100._ts = 2000;
    r100._ts_station = u"A"_s;
    if (!c.check(merge_event(db.by_bib, seen,
                             event(u"B"_s, 9, 2000, u"100"_s, u"Finish"_s, u"08:00"_s, u"09:15"_s,
                                   u"tie"_s))
                     .applied,
                 "tie broken by station id (B>A)"))
        return false;
    // Once B's event has won, the record stands at ts 2000 from B; A2 ties on 2000 and must lose
    // on the station comparison.
    if (!c.check(
            !merge_event(db.by_bib, seen, event(u"A2"_s, 5, 2000, u"100"_s, u"Nope"_s)).applied,
            "tie loser rejected"))
        return false;
    // newer was already merged as (B, 2), and its ts 1100 is now also below the record's 2000, so
    // the reason must come back as duplicate rather than as a stale event.
    if (!c.check(merge_event(db.by_bib, seen, newer).reason == MergeReason::duplicate,
                 "duplicate skipped"))
        return false;
    // Bib 999 is not in this Db's roster.
    if (!c.check(merge_event(db.by_bib, seen, event(u"A"_s, 50, 5000, u"999"_s, U)).reason ==
                     MergeReason::unknown_bib,
                 "unknown bib skipped"))
        return false;

    // Convergence whatever the order.
    const QStringList bibs = {u"100"_s, u"101"_s, u"102"_s};
    // Three bibs, each with events from both stations at different timestamps, so the result
    // depends only on which stamp is highest per bib.
    const std::vector<MeshEvent> evs = {
        event(u"A"_s, 1, 10, u"100"_s, U, u"08:00"_s),
        event(u"B"_s, 1, 12, u"100"_s, U, u"08:00"_s, u"09:00"_s),
        event(u"A"_s, 2, 11, u"101"_s, U, u"08:05"_s),
        event(u"B"_s, 2, 15, u"102"_s, u"Brewery"_s, u"08:20"_s, {}, u"VIP"_s),
        event(u"A"_s, 3, 14, u"102"_s, U, u"08:18"_s),
    };
    Db one(bibs), two(bibs);
    SeenSet seen1, seen2;
    for (const MeshEvent& e : evs)
        merge_event(one.by_bib, seen1, e);
    std::vector<MeshEvent> shuffled = evs;
    // Seeded from random_device, so each run tries a different order.
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(std::random_device{}()));
    for (const MeshEvent& e : shuffled)
        merge_event(two.by_bib, seen2, e);
    if (!c.check(synced_equal(one, two, bibs), "two DBs converge regardless of event order"))
        return false;

    // Comment flag.
    Db cdb({u"300"_s});
    SeenSet cseen;
    Record& r300 = cdb.at(u"300"_s);
    // A comment set locally before the merge; an event sent with csend false carries an empty
    // comment that must not overwrite it.
    r300.set(u"Comment"_s, u"keepme"_s);
    merge_event(cdb.by_bib, cseen,
                event(u"A"_s, 1, 100, u"300"_s, u"Tent 9"_s, u"08:00"_s, {}, {}, false));
    if (!c.check(r300.value(u"Tent"_s) == u"Tent 9" && r300.value(u"Comment"_s) == u"keepme",
                 "csend=0 updates tent but leaves comment intact"))
        return false;
    merge_event(cdb.by_bib, cseen,
                event(u"A"_s, 2, 200, u"300"_s, u"Tent 9"_s, u"08:00"_s, {}, u"newnote"_s, true));
    if (!c.check(r300.value(u"Comment"_s) == u"newnote", "csend=1 applies the comment"))
        return false;

    // Node.
    Db ndb({u"200"_s});
    CaptureTransport cap;
    MeshNode node(u"Z"_s, ndb.by_bib, cap);
    Record& r200 = ndb.at(u"200"_s);
    // 80 characters, so both the outgoing event and the stored record must hold exactly the first
    // 50.
    const QString long_comment(80, u'x');
    node.local_change(u"200"_s, U, u"08:00"_s, {}, long_comment);
    // QList::value returns an empty string when nothing was sent, so parse then yields no event
    // and the check fails instead of crashing.
    const ParseResult sent1 = parse(cap.sent.value(cap.sent.size() - 1));
    if (!c.check(as_event(sent1) && as_event(sent1)->comment.size() == 50 && as_event(sent1)->csend,
                 "comment capped to 50 and sent"))
        return false;
    if (!c.check(r200.value(u"Comment"_s) == long_comment.left(50), "local comment capped too"))
        return false;
    // From here the node still stores the comment locally but sends csend false with an empty
    // comment.
    node.send_comments = false;
    node.local_change(u"200"_s, U, u"08:00"_s, u"09:00"_s, u"private note here"_s);
    const ParseResult sent2 = parse(cap.sent.value(cap.sent.size() - 1));
    if (!c.check(as_event(sent2) && !as_event(sent2)->csend && as_event(sent2)->comment.isEmpty(),
                 "toggle off -> comment suppressed on the wire"))
        return false;
    if (!c.check(r200.value(u"Comment"_s) == u"private note here",
                 "toggle off -> local comment still kept"))
        return false;
    node.local_change(u"200"_s, u"Tent 2"_s, u"10:15"_s, {}, {});
    // The stamp this local change gave the record; the resend must reuse it rather than take a new
    // one.
    const qint64 stamped = r200._ts;
    cap.sent.clear();
    if (!c.check(node.resend(u"200"_s) && cap.sent.size() == 1, "resend transmits one message"))
        return false;
    const ParseResult rs = parse(cap.sent.at(0));
    const MeshEvent* re = as_event(rs);
    if (!c.check(re && re->ts == stamped, "resend keeps the original timestamp"))
        return false;
    // re is not null here, because the previous check returned when it was.
    if (!c.check(re->intime == u"10:15" && re->tent == u"Tent 2",
                 "resend carries the current record fields"))
        return false;
    // A second roster whose bib 200 has never heard of the change, so every field starts blank.
    Db far({u"200"_s});
    SeenSet far_seen;
    merge_event(far.by_bib, far_seen, *re);
    Record& far200 = far.at(u"200"_s);
    if (!c.check(far200.value(u"InTime"_s) == u"10:15", "resend fills a missing record"))
        return false;
    // The far side edits InTime with a stamp 50 above the resend's, as station "Far".
    far200.set(u"InTime"_s, u"11:00"_s);
    far200._ts = stamped + 50;
    far200._ts_station = u"Far"_s;
    // The sequence number node.seq + 9 is new, so the event is not a duplicate and is refused only
    // because stamped is older than stamped + 50.
    merge_event(
        far.by_bib, far_seen,
        event(u"Z"_s, node.seq + 9, stamped, u"200"_s, u"Tent 2"_s, u"10:15"_s, {}, {}, false));
    if (!c.check(far200.value(u"InTime"_s) == u"11:00",
                 "stale resend does NOT clobber a newer edit on the far side"))
        return false;
    if (!c.check(!node.resend(u"999999"_s), "resend of unknown bib returns False"))
        return false;

    // Heartbeats.
    Db hdb({u"5"_s, u"12"_s, u"3"_s, u"100"_s, u"ABC"_s});
    hdb.at(u"5"_s).set(u"InTime"_s, u"08:00"_s);
    hdb.at(u"12"_s).set(u"InTime"_s, u"08:05"_s);
    hdb.at(u"100"_s).set(u"InTime"_s, u"09:00"_s);
    hdb.at(u"ABC"_s).set(u"InTime"_s, u"10:00"_s);
    const QStringList processed = checked_in_bibs(hdb.by_bib);
    if (!c.check(processed == QStringList{u"5"_s, u"12"_s, u"100"_s, u"ABC"_s},
                 "checked_in_bibs: numeric-sorted, blanks excluded, non-numeric last"))
        return false;
    if (!c.check(bibset_checksum({u"5"_s, u"12"_s, u"100"_s}) ==
                     bibset_checksum({u"100"_s, u"5"_s, u"12"_s}),
                 "checksum is order-independent"))
        return false;
    if (!c.check(bibset_checksum({u"5"_s, u"12"_s}) != bibset_checksum({u"5"_s, u"13"_s}),
                 "checksum changes when the set changes"))
        return false;
    // The heartbeat must report 4: the four checked-in bibs, with 3 not counted.
    const auto hb = parse_heartbeat(make_heartbeat(u"Finish"_s, hdb.by_bib));
    if (!c.check(hb && hb->station == u"Finish" && hb->count == 4 &&
                     hb->checksum == bibset_checksum(processed),
                 "heartbeat encodes station, count, checksum"))
        return false;
    // A nine-field v1 record line must not be taken for a heartbeat.
    if (!c.check(!parse_heartbeat(u"v1|not|a|heartbeat|x|y|z|w|0"),
                 "parse_heartbeat ignores v1 record lines"))
        return false;
    CaptureTransport hcap;
    QStringList heard;
    // The callback records the station of each heartbeat the node reports; the node is named
    // "Finish", so its own heartbeat must not be reported.
    MeshNode finish(u"Finish"_s, hdb.by_bib, hcap, {}, true,
                    [&heard](const Heartbeat& hb) { heard.append(hb.station); });
    finish.on_text(make_heartbeat(u"Finish"_s, hdb.by_bib));
    finish.on_text(make_heartbeat(u"Brewery"_s, hdb.by_bib));
    return c.check(heard == QStringList{u"Brewery"_s},
                   "heartbeat: own ignored, other station reported");
}

} // namespace

// Any exception thrown from the checks counts as a failure. The OK line and exit status 0 come
// only when run returns true.
int run_sync_selftest(QTextStream& out)
{
    Checks checks(out);
    bool ok = false;
    try {
        ok = run(checks);
    } catch (const std::exception& e) {
        out << "FAIL: unexpected error: " << e.what() << '\n';
        ok = false;
    }
    if (!ok)
        return 1;
    out << "SELFTEST OK  (" << checks.passed << " checks passed)\n";
    return 0;
}
