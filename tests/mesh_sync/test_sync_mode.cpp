// The sync mode setting: the four texts that name a mode, any other text, and the label words.
#include "sync_mode.h"

#include <QtTest>

#include <optional>

using namespace Qt::StringLiterals;

// These let SyncMode and its optional be used as test data columns. The toString overloads below
// make failing comparisons print mode names, with "(no mode)" for an empty optional.
Q_DECLARE_METATYPE(SyncMode)
Q_DECLARE_METATYPE(std::optional<SyncMode>)

inline char* toString(SyncMode mode)
{
    return QTest::toString(sync_mode_name(mode));
}

inline char* toString(const std::optional<SyncMode>& mode)
{
    return mode ? toString(*mode) : QTest::toString(u"(no mode)"_s);
}

class TestSyncMode : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void name_reads_back_data();
    void name_reads_back();
};

void TestSyncMode::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<SyncMode>>("mode");
    // What mode_sends and mode_receives report for the parsed result, including when there is no
    // mode.
    QTest::addColumn<bool>("sends");
    QTest::addColumn<bool>("receives");
    // The label from sync_mode_word. It differs from the setting text for receive ("recv") and for
    // both ("send+recv").
    QTest::addColumn<QString>("word");
    const std::optional<SyncMode> none;
    QTest::newRow("off") << u"off"_s << std::optional(SyncMode::off) << false << false << u"off"_s;
    QTest::newRow("send") << u"send"_s << std::optional(SyncMode::send) << true << false
                          << u"send"_s;
    QTest::newRow("receive") << u"receive"_s << std::optional(SyncMode::receive) << false << true
                             << u"recv"_s;
    QTest::newRow("both") << u"both"_s << std::optional(SyncMode::both) << true << true
                          << u"send+recv"_s;
    // Any other text names no mode: the node is built but neither sends nor merges.
    QTest::newRow("other word") << u"loud"_s << none << false << false << QString();
    QTest::newRow("empty") << QString() << none << false << false << QString();
    QTest::newRow("letter case counts") << u"Both"_s << none << false << false << QString();
    QTest::newRow("blanks count") << u" send"_s << none << false << false << QString();
    // "recv" is only a label, so labels do not parse back into modes.
    QTest::newRow("label word is not a setting")
        << u"recv"_s << none << false << false << QString();
}

void TestSyncMode::parse()
{
    QFETCH(QString, text);
    QFETCH(std::optional<SyncMode>, mode);
    QFETCH(bool, sends);
    QFETCH(bool, receives);
    QFETCH(QString, word);
    const std::optional<SyncMode> parsed = parse_sync_mode(text);
    QCOMPARE(parsed, mode);
    // These take the optional itself, so the no-mode case is checked as well and gives false for
    // both.
    QCOMPARE(mode_sends(parsed), sends);
    QCOMPARE(mode_receives(parsed), receives);
    // A label word exists only for a parsed mode.
    if (parsed)
        QCOMPARE(sync_mode_word(*parsed), word);
}

void TestSyncMode::name_reads_back_data()
{
    QTest::addColumn<SyncMode>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("off") << SyncMode::off << u"off"_s;
    QTest::newRow("send") << SyncMode::send << u"send"_s;
    QTest::newRow("receive") << SyncMode::receive << u"receive"_s;
    QTest::newRow("both") << SyncMode::both << u"both"_s;
}

void TestSyncMode::name_reads_back()
{
    QFETCH(SyncMode, mode);
    QFETCH(QString, name);
    QCOMPARE(sync_mode_name(mode), name);
    // The name read back through parse_sync_mode gives the same mode, for each of the four modes.
    QCOMPARE(parse_sync_mode(name), std::optional(mode));
}

// The tests need no application object, so none is created.
QTEST_APPLESS_MAIN(TestSyncMode)
#include "test_sync_mode.moc"
