// The chat popup: header, the message as plain text on black, Done and Reply.
#include "chat_popup.h"

#include "chat_compose.h"
#include "fonts.h"
#include "palette.h"
#include "touch_button.h"

#include <QLabel>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Applied as the document margin, so it is the black border inside the text area on each side.
constexpr int kTextPadding = 14;

} // namespace

ChatPopup::ChatPopup(const PaneContext& ui, const QString& sender, const QString& text,
                     std::function<void()> reply, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), reply_(std::move(reply))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Chat from %1"_s.arg(sender));
    setObjectName(u"chatpopup"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"#chatpopup { background-color: %1; }"_s.arg(CHAT_BG));

    auto* column = new QVBoxLayout(this);
    // No bottom margin: the button row adds 16 px below itself.
    column->setContentsMargins(18, 16, 18, 0);
    column->setSpacing(0);

    header_ = new QLabel(u"Message from %1"_s.arg(sender), this);
    header_->setTextFormat(Qt::PlainText);
    header_->setStyleSheet(u"QLabel { color: %1; background-color: transparent; }"_s.arg(CHAT_RED));
    ui.fonts.use(header_, FontName::FONT_BOLD);
    column->addWidget(header_);
    column->addSpacing(6);

    // A read-only text area rather than a label: a long word still wraps and a long text
    // scrolls instead of stretching the window past the screen.
    message_ = new QTextEdit(this);
    message_->setObjectName(u"chatpopupmessage"_s);
    message_->setReadOnly(true);
    message_->setAcceptRichText(false);
    message_->setFrameShape(QFrame::NoFrame);
    message_->setStyleSheet(
        u"#chatpopupmessage { background-color: %1; color: %2; }"_s.arg(MSG_BG, MSG_FG));
    message_->document()->setDocumentMargin(kTextPadding);
    message_->setLineWrapMode(QTextEdit::FixedPixelWidth);
    // The fixed wrap width includes the document margins on both sides, 400 + 28 = 428 px, leaving
    // exactly WRAP_PX for the text.
    message_->setLineWrapColumnOrWidth(WRAP_PX + 2 * kTextPadding);
    message_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar's width is added so a long message that brings up the scroll bar keeps the
    // full wrap width.
    message_->setMinimumWidth(WRAP_PX + 2 * kTextPadding +
                              message_->verticalScrollBar()->sizeHint().width());
    ui.fonts.use(message_, FontName::FONT);
    message_->setPlainText(text);
    column->addWidget(message_, 1);
    column->addSpacing(12);

    btn_done_ = chat_button(ui, this, u"Done"_s, [this] { close(); });
    btn_reply_ = chat_button(
        ui, this, u"Reply"_s,
        [this] {
            // The callback is copied before close(), so running it does not depend on the popup's
            // members once the popup is closing.
            const auto reply = reply_;
            close();
            if (reply)
                reply();
        },
        ui.palette.ACCENT, Palette::ON_COLOUR);
    column->addLayout(chat_button_row(btn_done_, btn_reply_, 0, 16));

    // Activation computes the layout's minimum now; the window then gets at least 440 by 240 px
    // and starts at its hint, or that minimum if larger.
    column->activate();
    setMinimumSize(column->minimumSize().expandedTo(QSize(MIN_WIDTH, MIN_HEIGHT)));
    resize(sizeHint().expandedTo(minimumSize()));
}
