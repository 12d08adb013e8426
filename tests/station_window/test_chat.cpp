// Chat in one station window through real widgets: sending, the compose checks and counter,
// received messages with their popups and duplicates, Reply, refusals, and plain-text display.
#include "app.h"
#include "chat_compose.h"
#include "chat_line.h"
#include "chat_pane.h"
#include "chat_popup.h"
#include "clock.h"
#include "config.h"
#include "prompts.h"
#include "sync_engine.h"
#include "touch_button.h"
#include "window_station.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextEdit>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Drives one station window and its chat pane through real widgets: the compose window the pane
// opens, the popups raised by received messages, and the bus file the fake transport appends to.
// ChatStation builds the window from a two-runner roster and fixed mesh settings, and reads sent
// chats back from the bus file. Small helpers find visible top-level windows, click a widget's
// centre, and read radio captions with their doubled ampersands undone. Sending is checked against
// both the history shown and the lines on the bus. Receiving is driven directly through on_chat
// with a chosen sender, recipient and message id.
const QByteArray kRoster = "Bib,Last Name,First Name,Tent,InTime,OutTime,Comment\r\n"
                           "101,Smith,John,,,,\r\n"
                           "102,Jones,Mary,,,,\r\n";

// One station window S1 (tent Brewery) on a bus file of its own, clock at 14:03:59, with a
// chat pane beside it.
struct ChatStation : WindowStation {
    // Settings passed in are combined with the fixed ones through settings_with. Tests pass a tent
    // index, tent names or a mesh mode, and the mesh mode rows rely on the passed value taking
    // precedence.
    explicit ChatStation(const Config& settings = {})
        : WindowStation(kRoster,
                        settings_with({{"default_tent_index", 1}, // Brewery
                                       {"mesh_mode", "both"},
                                       {"mesh_station", "S1"},
                                       {"mesh_transport", "fake"},
                                       {"mesh_bus", "mesh_bus.log"}},
                                      settings),
                        QDateTime(QDate(2024, 5, 1), QTime(14, 3, 59))),
          bus_path(path(u"mesh_bus.log"_s)),
          pane(std::make_unique<ChatPane>(app->session(), app->ui(), nullptr))
    {
    }

    QString history() const
    {
        // The history widget is found by its object name, so renaming it in the pane breaks every
        // history check.
        return pane->findChild<QPlainTextEdit*>(u"chathistory"_s)->toPlainText();
    }
    // The chat lines on the bus file, in order.
    QList<ChatMessage> bus_chats() const
    {
        QList<ChatMessage> out;
        QFile f(bus_path);
        // A bus file that is absent or unreadable gives an empty list, which tests read as nothing
        // sent.
        if (!f.open(QIODevice::ReadOnly))
            return out;
        for (const QString& line : QString::fromUtf8(f.readAll()).split(u'\n')) {
            // Lines that parse_chat does not accept are skipped, so only chat lines are collected.
            if (const auto chat = parse_chat(line))
                out.append(*chat);
        }
        return out;
    }

    // Full path of the bus file named in the settings, inside the station's directory.
    QString bus_path;
    // Held by the station object and built from the window's session and ui, with no parent
    // widget.
    std::unique_ptr<ChatPane> pane;
};

template <class W> QList<W*> open_windows()
{
    QList<W*> out;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        // Only visible windows count, so a popup or compose window that is hidden but not yet
        // deleted is left out.
        if (auto* typed = qobject_cast<W*>(w); typed && typed->isVisible())
            out.append(typed);
    }
    return out;
}

void click(QWidget* w)
{
    // The click lands at the widget's centre, so it hits the control whatever its size.
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
}

QRadioButton* option(ChatCompose* compose, const QString& caption)
{
    for (QRadioButton* b : compose->options()) {
        // Button text doubles each ampersand so it is not taken as a shortcut marker. Undoing that
        // lets a tent named Tea & Soup be found by its plain name.
        if (b->text().replace(u"&&"_s, u"&"_s) == caption)
            return b;
    }
    return nullptr;
}

QStringList captions(ChatCompose* compose)
{
    QStringList out;
    for (QRadioButton* b : compose->options())
        out.append(b->text().replace(u"&&"_s, u"&"_s));
    return out;
}

QStringList checked(ChatCompose* compose)
{
    QStringList out;
    for (QRadioButton* b : compose->options()) {
        if (b->isChecked())
            out.append(b->text().replace(u"&&"_s, u"&"_s));
    }
    return out;
}

QString counter_colour(const QLabel* counter)
{
    // The colour is read from the palette's window-text role as a name string, to compare with the
    // colour constants.
    return counter->palette().color(QPalette::WindowText).name();
}

ChatCompose* open_compose(ChatStation& st, const std::optional<QString>& preselect = {})
{
    // Null when the pane refuses to open a compose window or returns some other widget.
    return qobject_cast<ChatCompose*>(st.pane->open_chat(preselect));
}

} // namespace

class ChatTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void send_to_choice_data();
    void send_to_choice();
    void own_message_styles();
    void own_message_coming_back_is_ignored();
    void station_without_tent_signs_with_station_id();
    void options_data();
    void options();
    void receive_popup_rule_data();
    void receive_popup_rule();
    void repeated_message_id_shows_once();
    void reply_goes_to_sender_station();
    void done_closes_popup();
    void counter_data();
    void counter();
    void send_checks_data();
    void send_checks();
    void open_refused_without_sending_data();
    void open_refused_without_sending();
    void send_after_sending_switched_off();
    void send_that_transport_refuses_keeps_window();
    void received_markup_shows_literally();
    void cancel_closes_without_sending();
    void centred_over_main_data();
    void centred_over_main();
};

// The operator's choice decides the wire recipient; the history shows own tent and recipient.
void ChatTest::send_to_choice_data()
{
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QString>("recipient");
    QTest::newRow("All goes to ALL") << u"All"_s << u"ALL"_s;
    QTest::newRow("General goes to GENERAL") << u"General"_s << u"GENERAL"_s;
    QTest::newRow("a tent goes by its name") << u"Parkway"_s << u"Parkway"_s;
    // The caption shows a doubled ampersand, but the wire recipient is the tent name with a single
    // one.
    QTest::newRow("a tent with & goes by its name, not its caption")
        << u"Tea & Soup"_s << u"Tea & Soup"_s;
}

void ChatTest::send_to_choice()
{
    QFETCH(QString, choice);
    QFETCH(QString, recipient);
    Config settings;
    // Brewery stays at index 1, the fixture's own tent, so Parkway and Tea & Soup are offered as
    // other tents.
    settings["tent_names"] = {"Finish Line", "Brewery", "Parkway", "Tea & Soup", "UCC"};
    ChatStation st(settings);
    QPointer<ChatCompose> compose = open_compose(st);
    QVERIFY(compose);
    QCOMPARE(compose->windowTitle(), u"Send Chat"_s);
    QVERIFY(compose->isVisible());
    QCOMPARE(compose->minimumSize(), compose->maximumSize()); // not resizable

    QTest::keyClicks(compose->message_area(), u"Water low"_s);
    QRadioButton* b = option(compose, choice);
    QVERIFY(b);
    click(b);
    QVERIFY(b->isChecked());
    click(compose->send_button());

    // The history line holds the hour and minute from the fixed clock, the own tent, two blanks,
    // then the recipient in parentheses.
    QCOMPARE(st.history(), u"14:03 Brewery  (to %1): Water low\n"_s.arg(recipient));
    const QList<ChatMessage> sent = st.bus_chats();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).sender, u"S1"_s);
    QCOMPARE(sent.at(0).recipient, recipient);
    QCOMPARE(sent.at(0).text, u"Water low"_s);
    // The compose window goes away after a successful send, so the guarded pointer is polled until
    // it becomes null.
    QTRY_VERIFY(compose.isNull());
    QVERIFY(st.scripted.shown.isEmpty());
}

// Sender, time and recipient in bold RED_TEXT; the message in FG, not bold.
void ChatTest::own_message_styles()
{
    ChatStation st;
    st.pane->chat_add(u"Brewery"_s, u"hello"_s, true, u"ALL"_s);
    const QTextDocument* doc = st.pane->findChild<QPlainTextEdit*>(u"chathistory"_s)->document();
    const QString all = doc->toPlainText();
    const auto format_at = [&](qsizetype index) {
        // QTextCursor needs a non-const document, though here the cursor only reads.
        QTextCursor c(const_cast<QTextDocument*>(doc));
        c.setPosition(int(index) + 1); // the format of the character before the position
        return c.charFormat();
    };
    const QTextCharFormat sender = format_at(all.indexOf(u"Brewery"));
    QCOMPARE(sender.foreground().color().name(), st.app->palette().RED_TEXT);
    QCOMPARE(sender.fontWeight(), int(QFont::Bold));
    // The recipient suffix shares the sender's colour.
    const QTextCharFormat suffix = format_at(all.indexOf(u"(to ALL)"));
    QCOMPARE(suffix.foreground().color().name(), st.app->palette().RED_TEXT);
    const QTextCharFormat message = format_at(all.indexOf(u"hello"));
    QCOMPARE(message.foreground().color().name(), st.app->palette().FG);
    QVERIFY(message.fontWeight() != int(QFont::Bold));
}

// The bus tail brings this station's own line back: it is recognised by its station id.
void ChatTest::own_message_coming_back_is_ignored()
{
    ChatStation st;
    ChatCompose* compose = open_compose(st);
    QVERIFY(compose);
    QTest::keyClicks(compose->message_area(), u"to everyone"_s);
    click(option(compose, u"All"_s));
    click(compose->send_button());
    const QString before = st.history();
    const QList<ChatMessage> sent = st.bus_chats();
    QCOMPARE(sent.size(), 1);

    const ChatMessage& m = sent.at(0);
    // The bus line is fed back with its own message id and sender S1; the history and popups must
    // stay as they were.
    st.pane->on_chat(m.sender, m.recipient, m.text, m.msgid);
    QCOMPARE(st.history(), before);
    QVERIFY(open_windows<ChatPopup>().isEmpty());
}

void ChatTest::station_without_tent_signs_with_station_id()
{
    Config settings;
    // Tent index 9 is past the end of the tent list, so the station has no tent and signs with its
    // station id S1.
    settings["default_tent_index"] = 9;
    ChatStation st(settings);
    ChatCompose* compose = open_compose(st);
    QVERIFY(compose);
    QTest::keyClicks(compose->message_area(), u"hi"_s);
    click(compose->send_button());
    // With no option clicked, the message goes to GENERAL.
    QCOMPARE(st.history(), u"14:03 S1  (to GENERAL): hi\n"_s);
}

// "General", the other non-blank tents, "All"; what starts checked follows the preselection.
void ChatTest::options_data()
{
    QTest::addColumn<int>("own_index");
    QTest::addColumn<QStringList>("tents");
    QTest::addColumn<std::optional<QString>>("preselect");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("checked");
    QTest::addColumn<QString>("recipient");
    const QStringList defaults = DEFAULT_TENT_NAMES;
    const std::optional<QString> none;
    // With own index 1, the default list loses Brewery, the station's own tent.
    QTest::newRow("own tent left out, General checked")
        << 1 << defaults << none
        << QStringList{u"General"_s, u"Finish Line"_s, u"Parkway"_s, u"Info"_s, u"UCC"_s, u"All"_s}
        << QStringList{u"General"_s} << u"GENERAL"_s;
    QTest::newRow("no own tent: every tent offered")
        << 9 << defaults << none
        << QStringList{u"General"_s, u"Finish Line"_s, u"Brewery"_s, u"Parkway"_s,
                       u"Info"_s,    u"UCC"_s,         u"All"_s}
        << QStringList{u"General"_s} << u"GENERAL"_s;
    // Index 0 leaves out Finish Line, and the empty and blank-only names are dropped as well,
    // leaving Parkway and UCC.
    QTest::newRow("blank tent names left out")
        << 0 << QStringList{u"Finish Line"_s, u""_s, u"Parkway"_s, u"  "_s, u"UCC"_s} << none
        << QStringList{u"General"_s, u"Parkway"_s, u"UCC"_s, u"All"_s} << QStringList{u"General"_s}
        << u"GENERAL"_s;
    QTest::newRow("preselected tent checked")
        << 1 << defaults << std::optional<QString>(u"Parkway"_s)
        << QStringList{u"General"_s, u"Finish Line"_s, u"Parkway"_s, u"Info"_s, u"UCC"_s, u"All"_s}
        << QStringList{u"Parkway"_s} << u"Parkway"_s;
    // A station id matches no option, so nothing is checked, yet the recipient is still S2.
    QTest::newRow("preselected station id: nothing checked, goes to it")
        << 1 << defaults << std::optional<QString>(u"S2"_s)
        << QStringList{u"General"_s, u"Finish Line"_s, u"Parkway"_s, u"Info"_s, u"UCC"_s, u"All"_s}
        << QStringList{} << u"S2"_s;
}

void ChatTest::options()
{
    QFETCH(int, own_index);
    QFETCH(QStringList, tents);
    QFETCH(std::optional<QString>, preselect);
    QFETCH(QStringList, options);
    QFETCH(QStringList, checked);
    QFETCH(QString, recipient);
    Config settings;
    settings["default_tent_index"] = own_index;
    // The list is reset to an empty array before filling, so the row's names replace the defaults
    // rather than adding to them.
    settings["tent_names"] = Config::array();
    for (const QString& t : tents)
        settings["tent_names"].push_back(to_json_text(t));
    ChatStation st(settings);
    ChatCompose* compose = open_compose(st, preselect);
    QVERIFY(compose);
    QCOMPARE(captions(compose), options);
    // The helper is called through :: because the local QStringList named checked hides it.
    QCOMPARE(::checked(compose), checked);
    QCOMPARE(compose->recipient(), recipient);
}

// Every message from another station is listed; a popup only for ALL, own tent or own id.
void ChatTest::receive_popup_rule_data()
{
    QTest::addColumn<int>("own_index");
    QTest::addColumn<QString>("sender");
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<bool>("listed");
    QTest::addColumn<bool>("popup");
    QTest::newRow("S2 to ALL: listed, popup") << 1 << u"S2"_s << u"ALL"_s << true << true;
    QTest::newRow("S2 to GENERAL: listed only") << 1 << u"S2"_s << u"GENERAL"_s << true << false;
    // Index 2 makes Parkway the station's own tent, so a message to Parkway raises a popup.
    QTest::newRow("to Parkway at Parkway: popup") << 2 << u"S2"_s << u"Parkway"_s << true << true;
    QTest::newRow("to Parkway at Brewery: listed only")
        << 1 << u"S2"_s << u"Parkway"_s << true << false;
    QTest::newRow("to this station's id: popup") << 1 << u"S2"_s << u"S1"_s << true << true;
    QTest::newRow("to another station's id: listed only")
        << 1 << u"S2"_s << u"S3"_s << true << false;
    // Recipient matching is case-sensitive: all in lower case does not match ALL.
    QTest::newRow("recipient all in lower case: listed only")
        << 1 << u"S2"_s << u"all"_s << true << false;
    QTest::newRow("own station id as sender: ignored")
        << 1 << u"S1"_s << u"ALL"_s << false << false;
    // A sender equal to the own tent name is taken as this station's own line and dropped.
    QTest::newRow("own tent as sender: ignored") << 1 << u"Brewery"_s << u"ALL"_s << false << false;
    // With no own tent, an empty sender matches nothing of this station, so the message is listed.
    QTest::newRow("no own tent: empty sender is still listed")
        << 9 << u""_s << u"GENERAL"_s << true << false;
    QTest::newRow("no own tent: empty recipient gives no popup")
        << 9 << u"S2"_s << u""_s << true << false;
}

void ChatTest::receive_popup_rule()
{
    QFETCH(int, own_index);
    QFETCH(QString, sender);
    QFETCH(QString, recipient);
    QFETCH(bool, listed);
    QFETCH(bool, popup);
    Config settings;
    settings["default_tent_index"] = own_index;
    ChatStation st(settings);
    // Every row uses message id S2-1; each row builds a fresh station, so an earlier row never
    // makes this a repeat.
    st.pane->on_chat(sender, recipient, u"Need ice"_s, u"S2-1"_s);
    // Received lines show the time and sender only, without the recipient suffix that own lines
    // carry.
    QCOMPARE(st.history(), listed ? u"14:03 %1: Need ice\n"_s.arg(sender) : QString());
    const QList<ChatPopup*> popups = open_windows<ChatPopup>();
    QCOMPARE(popups.size(), popup ? 1 : 0);
    if (popup) {
        QCOMPARE(popups.at(0)->windowTitle(), u"Chat from %1"_s.arg(sender));
        QCOMPARE(popups.at(0)->header()->text(), u"Message from %1"_s.arg(sender));
        QCOMPARE(popups.at(0)->message()->toPlainText(), u"Need ice"_s);
        QVERIFY(popups.at(0)->width() >= ChatPopup::MIN_WIDTH);
        QVERIFY(popups.at(0)->height() >= ChatPopup::MIN_HEIGHT);
    }
}

// The id decides, not the text; the set outlives a rebuild of the sync node.
void ChatTest::repeated_message_id_shows_once()
{
    ChatStation st;
    st.pane->on_chat(u"S2"_s, u"ALL"_s, u"Need ice"_s, u"S2-1000"_s);
    const QString once = u"14:03 S2: Need ice\n"_s;
    QCOMPARE(st.history(), once);
    QCOMPARE(open_windows<ChatPopup>().size(), 1);

    // The same id with the same text is dropped: no second history line and no second popup.
    st.pane->on_chat(u"S2"_s, u"ALL"_s, u"Need ice"_s, u"S2-1000"_s);
    QCOMPARE(st.history(), once);
    QCOMPARE(open_windows<ChatPopup>().size(), 1);

    // Rebuilding the node with init_mesh keeps the set of ids already seen, so the repeat is still
    // dropped.
    st.app->session().sync().init_mesh();
    QVERIFY(st.app->session().sync().node());
    st.pane->on_chat(u"S2"_s, u"ALL"_s, u"Need ice"_s, u"S2-1000"_s);
    QCOMPARE(st.history(), once);
    QCOMPARE(open_windows<ChatPopup>().size(), 1);

    // A new id with identical text is shown again and raises a second popup.
    st.pane->on_chat(u"S2"_s, u"ALL"_s, u"Need ice"_s, u"S2-1001"_s);
    QCOMPARE(st.history(), once + once);
    QCOMPARE(open_windows<ChatPopup>().size(), 2);
}

void ChatTest::reply_goes_to_sender_station()
{
    ChatStation st;
    st.pane->on_chat(u"S2"_s, u"ALL"_s, u"Anyone have tape?"_s, u"S2-7"_s);
    const QList<ChatPopup*> popups = open_windows<ChatPopup>();
    QCOMPARE(popups.size(), 1);
    QPointer<ChatPopup> popup = popups.at(0);
    // Reply closes the popup and opens a compose window addressed to the sender's station id.
    click(popup->reply_button());
    QTRY_VERIFY(popup.isNull());

    const QList<ChatCompose*> composes = open_windows<ChatCompose>();
    QCOMPARE(composes.size(), 1);
    ChatCompose* compose = composes.at(0);
    // S2 is a station id, not an option caption, so no radio button is checked.
    QVERIFY(checked(compose).isEmpty());
    QTest::keyClicks(compose->message_area(), u"Yes, coming"_s);
    click(compose->send_button());

    const QList<ChatMessage> sent = st.bus_chats();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).recipient, u"S2"_s);
    QCOMPARE(sent.at(0).sender, u"S1"_s);
    // endsWith is used because the history already holds the received S2 line before the reply.
    QVERIFY(st.history().endsWith(u"14:03 Brewery  (to S2): Yes, coming\n"_s));
}

void ChatTest::done_closes_popup()
{
    ChatStation st;
    QPointer<QWidget> popup = st.pane->chat_popup(u"S2"_s, u"hi"_s);
    QVERIFY(popup && popup->isVisible());
    // Done only closes the popup; unlike Reply, it opens no compose window.
    click(qobject_cast<ChatPopup*>(popup.data())->done_button());
    QTRY_VERIFY(popup.isNull());
    QVERIFY(open_windows<ChatCompose>().isEmpty());
}

// Code points of the text as it stands (not trimmed), CHAT_RED above 100.
void ChatTest::counter_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<bool>("red");
    // Rows with typed set go through key clicks; the emoji rows are inserted in one step instead.
    QTest::newRow("empty") << QString() << true << u"0 / 100"_s << false;
    QTest::newRow("100 typed") << QString(100, u'a') << true << u"100 / 100"_s << false;
    QTest::newRow("101 typed turns red") << QString(101, u'a') << true << u"101 / 100"_s << true;
    QTest::newRow("blanks count") << u"ab   "_s << true << u"5 / 100"_s << false;
    // Each emoji is one code point but two UTF-16 units, so 100 of them make a QString of length
    // 200 that the counter still shows as 100.
    QTest::newRow("100 emoji are 100 characters")
        << u"\U0001F600"_s.repeated(100) << false << u"100 / 100"_s << false;
    QTest::newRow("101 emoji turn red")
        << u"\U0001F600"_s.repeated(101) << false << u"101 / 100"_s << true;
}

void ChatTest::counter()
{
    QFETCH(QString, text);
    QFETCH(bool, typed);
    QFETCH(QString, shown);
    QFETCH(bool, red);
    ChatStation st;
    ChatCompose* compose = open_compose(st);
    QVERIFY(compose);
    // The counter reads 0 / 100 before anything is entered.
    QCOMPARE(compose->counter()->text(), u"0 / 100"_s);
    if (typed)
        QTest::keyClicks(compose->message_area(), text);
    else
        compose->message_area()->insertPlainText(text);
    QCOMPARE(compose->counter()->text(), shown);
    QCOMPARE(counter_colour(compose->counter()), red ? CHAT_RED : COUNTER_FG);
}

// What Send does with the text: refuse it, warn about its length, or send it trimmed.
void ChatTest::send_checks_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<QString>("sent");
    const QString none;
    // Builds the warning text for a given length, counted in code points as the counter counts.
    const auto too_long = [](int n) {
        return u"Your message is %1 characters.  Chat messages must be 100 characters or fewer "
               "to be sent.\n\nPlease shorten it (or send it as two messages)."_s.arg(n);
    };
    QTest::newRow("empty") << QString() << u"Chat: type a message first."_s << none << none;
    QTest::newRow("blanks only") << u"   \n "_s << u"Chat: type a message first."_s << none << none;
    QTest::newRow("101 characters") << QString(101, u'x') << none << too_long(101) << none;
    QTest::newRow("101 emoji") << u"\U0001F600"_s.repeated(101) << none << too_long(101) << none;
    // The text is 105 characters before trimming, but only the 100 left after trimming count, so
    // it is sent.
    QTest::newRow("100 characters and blanks around are sent trimmed")
        << u"  "_s + QString(100, u'y') + u"   "_s << none << none << QString(100, u'y');
    QTest::newRow("100 emoji are sent")
        << u"\U0001F600"_s.repeated(100) << none << none << u"\U0001F600"_s.repeated(100);
}

void ChatTest::send_checks()
{
    QFETCH(QString, text);
    QFETCH(QString, status);
    QFETCH(QString, warning);
    QFETCH(QString, sent);
    ChatStation st;
    // The status is cleared first, so the check sees only what Send set.
    st.app->set_status(QString());
    QPointer<ChatCompose> compose = open_compose(st);
    QVERIFY(compose);
    compose->message_area()->insertPlainText(text);
    click(compose->send_button());

    QCOMPARE(st.app->status_text(), status);
    if (warning.isEmpty()) {
        QVERIFY(st.scripted.shown.isEmpty());
    } else {
        // An over-long text raises exactly one prompt: a warning titled Message too long.
        QCOMPARE(st.scripted.shown.size(), 1);
        QCOMPARE(st.scripted.shown.at(0).kind, u"warning"_s);
        QCOMPARE(st.scripted.shown.at(0).title, u"Message too long"_s);
        QCOMPARE(st.scripted.shown.at(0).text, warning);
    }
    const QList<ChatMessage> on_bus = st.bus_chats();
    if (sent.isEmpty()) {
        QVERIFY(on_bus.isEmpty());
        QVERIFY(st.history().isEmpty());
        // A refused or warned message leaves the compose window open with the text exactly as
        // entered.
        QVERIFY(compose && compose->isVisible());
        QCOMPARE(compose->message_area()->toPlainText(), text);
    } else {
        QCOMPARE(on_bus.size(), 1);
        QCOMPARE(on_bus.at(0).text, sent);
        // What is sent and what is shown are both the trimmed text.
        QCOMPARE(st.history(), u"14:03 Brewery  (to GENERAL): %1\n"_s.arg(sent));
        QTRY_VERIFY(compose.isNull());
    }
}

void ChatTest::open_refused_without_sending_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("opens");
    // off builds no sync node at all, while receive and an unknown mode build one that cannot
    // send; all three are refused.
    QTest::newRow("off: no node") << u"off"_s << false;
    QTest::newRow("receive: node without sending") << u"receive"_s << false;
    QTest::newRow("text naming no mode: node without sending") << u"loud"_s << false;
    QTest::newRow("send") << u"send"_s << true;
    QTest::newRow("both") << u"both"_s << true;
}

void ChatTest::open_refused_without_sending()
{
    QFETCH(QString, mode);
    QFETCH(bool, opens);
    Config settings;
    settings["mesh_mode"] = to_json_text(mode);
    ChatStation st(settings);
    st.app->set_status(QString());
    QWidget* window = st.pane->open_chat();
    // open_chat returns null when it refuses, and the reason goes to the status line instead.
    QCOMPARE(window != nullptr, opens);
    QCOMPARE(open_windows<ChatCompose>().size(), opens ? 1 : 0);
    QCOMPARE(st.app->status_text(),
             opens ? QString() : u"Chat needs mesh sending enabled (Setup -> Mesh)."_s);
}

// The node is rebuilt without sending while the window is open: Send refuses, nothing is lost.
void ChatTest::send_after_sending_switched_off()
{
    ChatStation st;
    QPointer<ChatCompose> compose = open_compose(st);
    QVERIFY(compose);
    // Setting the mode to off and calling init_mesh leaves no node, while the compose window stays
    // open.
    st.app->session().config_for_edit()["mesh_mode"] = "off";
    st.app->session().sync().init_mesh();
    QVERIFY(!st.app->session().sync().node());

    QTest::keyClicks(compose->message_area(), u"still there?"_s);
    click(compose->send_button());
    QCOMPARE(st.app->status_text(), u"Chat needs mesh sending enabled (Setup -> Mesh)."_s);
    QVERIFY(compose && compose->isVisible());
    QCOMPARE(compose->message_area()->toPlainText(), u"still there?"_s);
    QVERIFY(st.history().isEmpty());
    QVERIFY(st.bus_chats().isEmpty());
}

// A bus file that cannot be appended to: the message is not shown as sent and stays typed.
void ChatTest::send_that_transport_refuses_keeps_window()
{
    ChatStation st;
    QPointer<ChatCompose> compose = open_compose(st);
    QVERIFY(compose);
    // Replacing the bus file with a directory of the same name makes the append fail.
    QVERIFY(QFile::remove(st.bus_path));
    QVERIFY(QDir().mkdir(st.bus_path));

    QTest::keyClicks(compose->message_area(), u"hello"_s);
    click(compose->send_button());
    QCOMPARE(st.app->status_text(), u"Chat not sent: the sync channel did not take the message."_s);
    QVERIFY(compose && compose->isVisible());
    QCOMPARE(compose->message_area()->toPlainText(), u"hello"_s);
    QVERIFY(st.history().isEmpty());
}

void ChatTest::received_markup_shows_literally()
{
    ChatStation st;
    // Markup in both the sender and the text must appear as written, not be rendered.
    st.pane->on_chat(u"<i>S2</i>"_s, u"ALL"_s, u"<b>x</b> <img src=a.png>"_s, u"m1"_s);
    QCOMPARE(st.history(), u"14:03 <i>S2</i>: <b>x</b> <img src=a.png>\n"_s);
    const QList<ChatPopup*> popups = open_windows<ChatPopup>();
    QCOMPARE(popups.size(), 1);
    ChatPopup* popup = popups.at(0);
    QCOMPARE(popup->windowTitle(), u"Chat from <i>S2</i>"_s);
    QCOMPARE(popup->header()->text(), u"Message from <i>S2</i>"_s);
    // The PlainText format on the header keeps a sender like <i>S2</i> from being drawn in
    // italics.
    QCOMPARE(popup->header()->textFormat(), Qt::PlainText);
    QCOMPARE(popup->message()->toPlainText(), u"<b>x</b> <img src=a.png>"_s);
}

void ChatTest::cancel_closes_without_sending()
{
    ChatStation st;
    QPointer<ChatCompose> compose = open_compose(st);
    QVERIFY(compose);
    QTest::keyClicks(compose->message_area(), u"never mind"_s);
    click(compose->cancel_button());
    QTRY_VERIFY(compose.isNull());
    QVERIFY(st.bus_chats().isEmpty());
    QVERIFY(st.history().isEmpty());
}

// Top-left at the main window's position plus half the size difference, rounded down, never
// below 0.
void ChatTest::centred_over_main_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<QPoint>("expected");
    QTest::newRow("smaller window, odd difference")
        << QRect(200, 80, 900, 601) << QSize(500, 300) << QPoint(400, 230);
    QTest::newRow("wider by an odd amount rounds down")
        << QRect(200, 80, 900, 600) << QSize(1101, 300) << QPoint(99, 230);
    QTest::newRow("far larger window stays at 0")
        << QRect(200, 80, 900, 600) << QSize(3000, 3000) << QPoint(0, 0);
}

void ChatTest::centred_over_main()
{
    QFETCH(QRect, main);
    QFETCH(QSize, window);
    QFETCH(QPoint, expected);
    ChatStation st;
    st.app->setGeometry(main);
    // The geometry is polled because the window system may apply it after setGeometry returns.
    QTRY_COMPARE(st.app->geometry(), main);
    // A plain top-level probe stands in for the chat window, so its size is exactly the row's.
    QWidget probe(nullptr, Qt::Window);
    probe.resize(window);
    st.app->chat()->center_over_main(&probe);
    QCOMPARE(probe.pos(), expected);
}

QTEST_MAIN(ChatTest)
#include "test_chat.moc"
