// Chat between three station processes on one bus: who gets a popup, and no repeat on one id.
#include "driven_station.h"

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRoster = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n"
                           "101,Alvarez,Maria,,,,\r\n";

constexpr int CROSS_MS = 15000;

// Own tents (default tent names): A "Brewery", B "Parkway", C "Info".
struct Station {
    QString id;
    int own_tent;
};
const Station kStations[] = {{u"A"_s, 1}, {u"B"_s, 2}, {u"C"_s, 3}};

} // namespace

class ChatProcesses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void popup_only_where_addressed_data();
    void popup_only_where_addressed();
    void repeated_message_id_adds_nothing();

private:
    // Waits until the station's chat pane shows this incoming entry; false on time-out.
    bool pane_shows(DrivenStation& s, const QString& entry_end);

    QTemporaryDir dir_;
    QString bus_;
    DrivenStation a_, b_, c_;
};

void ChatProcesses::initTestCase()
{
    QVERIFY(dir_.isValid());
    bus_ = dir_.filePath(u"bus.log"_s);
    QVERIFY(write_file(bus_, {}));
    DrivenStation* processes[] = {&a_, &b_, &c_};
    for (int i = 0; i < 3; ++i) {
        const Station& st = kStations[i];
        const QString csv = dir_.filePath(st.id + u".csv"_s);
        QVERIFY(write_file(csv, kRoster));
        const QString settings = write_station_settings(
            dir_.path(), st.id + u".json"_s,
            {{"default_tent_index", st.own_tent}, {"mesh_mode", "both"}, {"heartbeat_ms", 60000}});
        QVERIFY2(processes[i]->start({u"--config"_s, settings, u"--csv"_s, csv, u"--station"_s,
                                      st.id, u"--bus"_s, bus_}),
                 qPrintable(processes[i]->why()));
    }
}

void ChatProcesses::init()
{
    // Popups of an earlier case are closed with Done.
    for (DrivenStation* s : {&a_, &b_, &c_})
        QVERIFY2(!s->ask(u"done"_s).isNull(), qPrintable(s->why()));
}

bool ChatProcesses::pane_shows(DrivenStation& s, const QString& entry_end)
{
    QDeadlineTimer deadline(CROSS_MS);
    while (!deadline.hasExpired()) {
        if (s.text(u"chats"_s).contains(entry_end))
            return true;
        QTest::qWait(100);
    }
    return false;
}

void ChatProcesses::popup_only_where_addressed_data()
{
    QTest::addColumn<QString>("choice"); // what A picks in the compose window
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<bool>("popup_at_b");
    QTest::addColumn<bool>("popup_at_c");

    QTest::newRow("to B's tent: popup at B only") << u"Parkway"_s << u"Parkway"_s << true << false;
    QTest::newRow("to C's station id, as Reply does: popup at C only")
        << u"C"_s << u"C"_s << false << true;
    QTest::newRow("to All: popup at every other station") << u"All"_s << u"ALL"_s << true << true;
    QTest::newRow("General: no popup anywhere") << u"General"_s << u"GENERAL"_s << false << false;
}

void ChatProcesses::popup_only_where_addressed()
{
    QFETCH(QString, choice);
    QFETCH(QString, recipient);
    QFETCH(bool, popup_at_b);
    QFETCH(bool, popup_at_c);

    const QString text =
        u"water low <b>at</b> %1"_s.arg(QString::fromUtf8(QTest::currentDataTag()));
    const QJsonValue sent = a_.ask(u"chat %1 %2"_s.arg(choice, text));
    QVERIFY2(sent[u"sent"_s].toBool(), qPrintable(a_.why() + sent[u"status"_s].toString()));
    QCOMPARE(sent[u"recipient"_s].toString(), recipient);

    // Every station shows it in its pane, signed with the sender's station id.
    QVERIFY2(pane_shows(b_, u" A: "_s + text + u'\n'), qPrintable(b_.text(u"chats"_s)));
    QVERIFY2(pane_shows(c_, u" A: "_s + text + u'\n'), qPrintable(c_.text(u"chats"_s)));
    // The sender shows its own entry with its tent and the recipient, once.
    const QString own_entry = u" Brewery  (to %1): %2\n"_s.arg(recipient, text);
    QCOMPARE(a_.text(u"chats"_s).count(own_entry), 1);

    // The popup opens together with the pane entry, so what is open now is final.
    const auto check_popups = [&](DrivenStation& s, bool expected) {
        const QJsonArray popups = s.ask(u"popups"_s).toArray();
        QCOMPARE(popups.size(), expected ? 1 : 0);
        if (expected) {
            QCOMPARE(popups[0][u"title"_s].toString(), u"Chat from A"_s);
            QCOMPARE(popups[0][u"header"_s].toString(), u"Message from A"_s);
            QCOMPARE(popups[0][u"text"_s].toString(), text);
        }
    };
    check_popups(b_, popup_at_b);
    if (QTest::currentTestFailed())
        return;
    check_popups(c_, popup_at_c);
    if (QTest::currentTestFailed())
        return;
    // A's own line comes back over the bus and is not shown again, nor popped up.
    QTRY_VERIFY_WITH_TIMEOUT(
        (a_.ask(u"status"_s), !a_.sync_log().filter(u"RECV-RAW chat1|A|"_s).filter(text).isEmpty()),
        CROSS_MS);
    check_popups(a_, false);
    QCOMPARE(a_.text(u"chats"_s).count(text), 1);
}

void ChatProcesses::repeated_message_id_adds_nothing()
{
    const QString text = u"runner 101 needs a medic"_s;
    QVERIFY(a_.ask(u"chat Parkway "_s + text)[u"sent"_s].toBool());
    QVERIFY(pane_shows(b_, u" A: "_s + text + u'\n'));

    // The same line, message id and all, arrives again (a relay or a retry).
    BusTap tap(bus_);
    const QStringList lines = tap.take(u"chat1|A|Parkway|"_s).filter(text);
    QCOMPARE(lines.size(), 1);
    QVERIFY(append_bus_line(bus_, lines.first()));
    // A later message shows that the repeat was read (the bus is read in order).
    const QString marker = u"all clear"_s;
    QVERIFY(a_.ask(u"chat General "_s + marker)[u"sent"_s].toBool());
    for (DrivenStation* s : {&b_, &c_}) {
        QVERIFY(pane_shows(*s, u" A: "_s + marker + u'\n'));
        QCOMPARE(s->sync_log().filter(lines.first()).size(), 2); // RECV-RAW, twice
        QCOMPARE(s->text(u"chats"_s).count(text), 1);
    }
    QCOMPARE(b_.ask(u"popups"_s).toArray().size(), 1);
    QCOMPARE(c_.ask(u"popups"_s).toArray().size(), 0);
}

QTEST_MAIN(ChatProcesses)
#include "test_chat_processes.moc"
