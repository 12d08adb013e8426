// The chat pane: history, opening the compose window, received messages and popups.
#include "chat_pane.h"

#include "chat_compose.h"
#include "chat_popup.h"
#include "fonts.h"
#include "mesh_node.h"
#include "palette.h"
#include "roster_model.h" // readable_colour
#include "station_session.h"
#include "sync_engine.h"

#include <QLabel>
#include <QLayout>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Only the preferred height; the stretch factor given in build_chat lets the history fill any
// extra room.
constexpr int kHistoryLines = 10;

// Shown by can_send whenever the sync engine will not send.
const QString kNeedsSending = u"Chat needs mesh sending enabled (Setup -> Mesh)."_s;

// The history area: kHistoryLines lines high by preference, filling whatever it is given.
class HistoryArea final : public QPlainTextEdit {
public:
    explicit HistoryArea(QWidget* parent) : QPlainTextEdit(parent) {}
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        const int pad = int(std::ceil(2 * document()->documentMargin()));
        // The width comes from the base class; only the height follows kHistoryLines.
        return {QPlainTextEdit::sizeHint().width(),
                fontMetrics().lineSpacing() * kHistoryLines + pad + m.top() + m.bottom()};
    }
};

// Half of d, rounded down also when d is negative.
int floor_half(int d)
{
    // C++ division truncates toward zero, so -5 / 2 is -2; here d = -5 gives -((1 + 5) / 2) = -3,
    // while d = 7 gives 3.
    return d >= 0 ? d / 2 : -((1 - d) / 2);
}

} // namespace

ChatPane::ChatPane(StationSession& session, const PaneContext& ui, QWidget* parent)
    : QWidget(parent), session_(session), ui_(ui)
{
    build_chat();
}

void ChatPane::build_chat()
{
    setObjectName(u"chatpane"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"#chatpane { background-color: %1; }"_s.arg(ui_.palette.PANEL));
    setMinimumWidth(200);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);

    auto* header = new QLabel(u"Tent Chat"_s, this);
    header->setTextFormat(Qt::PlainText);
    header->setStyleSheet(u"QLabel { color: %1; background-color: transparent; }"_s.arg(
        readable_colour(QColor(ui_.palette.ACCENT), QColor(ui_.palette.PANEL)).name()));
    ui_.fonts.use(header, FontName::FONT_BOLD);
    column->addWidget(header);

    history_ = new HistoryArea(this);
    history_->setObjectName(u"chathistory"_s);
    history_->setReadOnly(true);
    history_->setFrameShape(QFrame::NoFrame);
    history_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    history_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // An always-shown scroll bar keeps the text width constant, so lines do not rewrap when the
    // history first overflows.
    history_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    history_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    history_->setStyleSheet(u"#chathistory { background-color: %1; color: %2; }"_s.arg(
        ui_.palette.SIDEBAR, ui_.palette.FG));
    ui_.fonts.use(history_, FontName::FONT);
    column->addWidget(history_, 1);
}

void ChatPane::chat_add(const QString& sender, const QString& text, bool outgoing,
                        const QString& recipient)
{
    // The time is this station's clock at the moment of adding, giving e.g. "14:05 Tent 3  (to
    // ALL): ".
    QString head = session_.clock().now().toString(u"HH:mm"_s) + u' ' + sender;
    if (outgoing && !recipient.isEmpty())
        head += u"  (to "_s + recipient + u')';
    head += u": "_s;

    QTextCharFormat sender_style;
    sender_style.setForeground(QColor(ui_.palette.RED_TEXT));
    sender_style.setFontWeight(QFont::Bold);
    QTextCharFormat message_style;
    message_style.setForeground(QColor(ui_.palette.FG));
    message_style.setFontWeight(QFont::Normal);

    // insertText never reads markup: a received "<b>" stays those three characters.
    QTextCursor cursor(history_->document());
    // A new cursor moved to the end appends regardless of any selection the operator has made.
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(head, sender_style);
    cursor.insertText(text + u'\n', message_style);
    // Scrolls to the newest line after every message.
    history_->verticalScrollBar()->setValue(history_->verticalScrollBar()->maximum());
}

QString ChatPane::station_id() const
{
    if (const MeshNode* node = session_.sync().node())
        return node->station;
    // Only while no node exists: the configured mesh_station, trimmed.
    return cfg_string(session_.config(), "mesh_station").trimmed();
}

QString ChatPane::own_sender() const
{
    const QString tent = session_.my_tent_name();
    return tent.isEmpty() ? station_id() : tent;
}

bool ChatPane::can_send() const
{
    if (session_.sync().can_send())
        return true;
    // can_send is const but still reports the reason through the session.
    session_.set_status(kNeedsSending);
    return false;
}

QWidget* ChatPane::open_chat(const std::optional<QString>& preselect)
{
    if (!can_send())
        return nullptr;
    const QString own_tent = session_.my_tent_name();
    QStringList tents;
    for (const QString& tent : session_.tent_names()) {
        // This station's own tent is left out of the options; with no tent name set, every tent is
        // listed.
        if (own_tent.isEmpty() || tent != own_tent)
            tents.append(tent);
    }
    // The compose window belongs to the main window and may outlive this pane; a destroyed pane
    // makes the send callback return false.
    const QPointer<ChatPane> pane(this);
    auto* window = new ChatCompose(
        session_, ui_, tents, preselect,
        [pane](const QString& recipient, const QString& text) {
            return pane && pane->send_message(recipient, text);
        },
        this->window());
    // Centred before showing so it never appears at the default position first.
    center_over_main(window);
    window->show();
    window->raise();
    window->activateWindow();
    window->message_area()->setFocus();
    return window;
}

bool ChatPane::send_message(const QString& recipient, const QString& text)
{
    // The node may have been rebuilt or removed, or sending switched off, since the window
    // opened: it is looked up again here.
    if (!can_send())
        return false;
    // A radio packet may hold only part of a long text; show what the others get.
    QString sent;
    // send_chat fills sent with what actually went out, which the history then records instead of
    // the typed text.
    if (!session_.sync().send_chat(recipient, text, &sent)) {
        session_.set_status(u"Chat not sent: the sync channel did not take the message."_s);
        return false;
    }
    chat_add(own_sender(), sent, true, recipient);
    return true;
}

void ChatPane::on_chat(const QString& sender, const QString& recipient, const QString& text,
                       const QString& msgid)
{
    // Messages are dropped by id for the whole run; the id is recorded before the own-sender
    // check, so a repeated echo is dropped too.
    if (chat_seen_.contains(msgid))
        return;
    chat_seen_.insert(msgid);

    // A blank tent or station id names no one, so it matches nothing here.
    const QString tent = session_.my_tent_name();
    const QString station = station_id();
    const auto is_me = [&](const QString& who) {
        return (!tent.isEmpty() && who == tent) || (!station.isEmpty() && who == station);
    };
    // Own messages coming back over the mesh are skipped; send_message has already recorded them.
    if (is_me(sender))
        return;
    chat_add(sender, text);
    // Everything else goes to the history; a popup only for ALL or a message addressed to this
    // tent or station, never for GENERAL.
    if (recipient == u"ALL" || is_me(recipient))
        chat_popup(sender, text);
}

QWidget* ChatPane::chat_popup(const QString& sender, const QString& text)
{
    const QPointer<ChatPane> pane(this);
    auto* popup = new ChatPopup(
        ui_, sender, text,
        [pane, sender] {
            // Reply preselects the sender; a station id matches no caption, so the reply goes
            // straight to that id.
            if (pane)
                pane->open_chat(sender);
        },
        this->window());
    center_over_main(popup);
    popup->show();
    popup->raise();
    return popup;
}

void ChatPane::center_over_main(QWidget* window)
{
    if (!window)
        return;
    // Activating the layout first makes size() reflect the contents of a window not yet shown.
    if (QLayout* layout = window->layout())
        layout->activate();
    const QRect main = this->window()->geometry();
    const QSize size = window->size();
    const int x = main.x() + floor_half(main.width() - size.width());
    const int y = main.y() + floor_half(main.height() - size.height());
    // Clamped so a window larger than the main one does not start off-screen: main at x 0 and 800
    // wide with a 900 px window gives floor_half(-100) = -50, moved to 0.
    window->move(std::max(0, x), std::max(0, y));
}
