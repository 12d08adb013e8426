// The "Send Chat" window: layout, the live character counter and the checks before sending.
#include "chat_compose.h"

#include "chat_line.h"
#include "fonts.h"
#include "palette.h"
#include "prompts.h"
#include "station_session.h"
#include "touch_button.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr int kAreaChars = 44;
constexpr int kAreaLines = 3;

// The message area: kAreaChars digits wide and kAreaLines lines high in its current font.
class MessageArea final : public QPlainTextEdit {
public:
    explicit MessageArea(QWidget* parent) : QPlainTextEdit(parent)
    {
        // The fixed policy makes the layout use sizeHint exactly, so the area neither grows nor
        // shrinks with the window; with the column's SetFixedSize, the whole compose window takes
        // its size from this.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        // The document margin applies on every side, so it is counted twice; ceil rounds a
        // fractional margin up, e.g. a margin of 4.5 gives 9 px.
        const int pad = int(std::ceil(2 * document()->documentMargin()));
        // Width is counted in '0' digits: if '0' advances 9 px, the text part is 9 * 44 = 396 px,
        // plus pad and the widget's left and right margins; height is 3 line spacings plus the
        // same extras.
        return {fontMetrics().horizontalAdvance(u'0') * kAreaChars + pad + m.left() + m.right(),
                fontMetrics().lineSpacing() * kAreaLines + pad + m.top() + m.bottom()};
    }
    // With the minimum equal to the hint, the layout can never squeeze the area below its 44 by 3
    // box.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void changeEvent(QEvent* event) override
    {
        QPlainTextEdit::changeEvent(event);
        // After a run-time font change the hint is asked again, so the area and the fixed-size
        // window resize to the new font; the base call comes first so the new metrics are already
        // in place.
        if (event->type() == QEvent::FontChange)
            updateGeometry();
    }
};

QLabel* plain_label(QWidget* parent, const QString& text, const QString& colour)
{
    auto* l = new QLabel(text, parent);
    // Plain text, so a caption or tent name containing markup shows as written.
    l->setTextFormat(Qt::PlainText);
    l->setStyleSheet(u"QLabel { color: %1; background-color: transparent; }"_s.arg(colour));
    return l;
}

// Radio buttons read "&" as a shortcut marker; a tent name shows as it is written.
QString literal_caption(QString text)
{
    // replace works on the by-value copy: "A&B" becomes "A&&B", which the radio button draws as
    // "A&B" with no shortcut.
    return text.replace(u'&', u"&&"_s);
}

} // namespace

// Walks UTF-16 units and counts once per loop pass; a high surrogate followed by a low one skips
// the second unit. "a😀" is 3 units and counts 2; a lone surrogate counts as one.
int code_point_count(const QString& text)
{
    int n = 0;
    for (qsizetype i = 0; i < text.size(); ++i, ++n) {
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            ++i;
    }
    return n;
}

TouchButton* chat_button(const PaneContext& ui, QWidget* parent, const QString& text,
                         std::function<void()> cmd, const QString& bg, const QString& fg)
{
    TouchButton* b = mk_btn(parent, text, std::move(cmd), ui.palette, bg, fg);
    ui.fonts.use(b, FontName::FONT_BOLD);
    return b;
}

QHBoxLayout* chat_button_row(QWidget* left, QWidget* right, int above, int below)
{
    auto* row = new QHBoxLayout;
    // The stretch pushes both buttons to the right; 8 px between them and 4 px on the right give
    // each 4 px on either side.
    row->setContentsMargins(0, above, 4, below);
    row->setSpacing(8);
    row->addStretch(1);
    row->addWidget(left);
    row->addWidget(right);
    return row;
}

// With no preselection "General" is used, so a fresh window starts with the General option
// checked.
ChatCompose::ChatCompose(StationSession& session, const PaneContext& ui, const QStringList& tents,
                         const std::optional<QString>& preselect, SendFn send, QWidget* parent)
    : QWidget(parent, Qt::Window), session_(session), ui_(ui), send_(std::move(send)),
      preselect_(preselect.value_or(u"General"_s))
{
    // Cancel, a successful send and the window's close box all end with close(), which destroys
    // the window; the opener keeps no handle to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Send Chat"_s);
    setObjectName(u"chatcompose"_s);
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(u"#chatcompose { background-color: %1; }"_s.arg(CHAT_BG));

    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetFixedSize);
    // No bottom margin: the button row adds its own 12 px below.
    column->setContentsMargins(12, 12, 12, 0);
    column->setSpacing(0);

    auto* caption = plain_label(this, u"Message (max %1 chars):"_s.arg(MAX_CHAT), CHAT_FG);
    ui_.fonts.use(caption, FontName::FONT_BOLD);
    column->addWidget(caption);
    column->addSpacing(4);

    area_ = new MessageArea(this);
    area_->setObjectName(u"chatmessage"_s);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    area_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    area_->setStyleSheet(
        u"#chatmessage { background-color: %1; color: %2; }"_s.arg(MSG_BG, MSG_FG));
    ui_.fonts.use(area_, FontName::FONT);
    column->addWidget(area_);
    column->addSpacing(2);

    counter_ = plain_label(this, QString(), COUNTER_FG);
    counter_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui_.fonts.use(counter_, FontName::FONT);
    column->addWidget(counter_);
    // Every change counts, also a paste from the context menu that no key release follows.
    connect(area_, &QPlainTextEdit::textChanged, this, [this] { update_counter(); });
    // First call shows "0 / MAX_CHAT" before anything is typed.
    update_counter();

    column->addSpacing(8);
    auto* to_caption = plain_label(this, u"Send popup to:"_s, CHAT_FG);
    ui_.fonts.use(to_caption, FontName::FONT_BOLD);
    column->addWidget(to_caption);
    auto* note = plain_label(
        this, u"Note: Selecting a specific tent or ALL, generates a pop-up on that device"_s,
        CHAT_RED);
    ui_.fonts.use(note, FontName::FONT);
    column->addWidget(note);
    column->addSpacing(4);

    // Exclusive: checking one option unchecks the others, though if no caption matched the
    // preselection none is checked until the operator picks.
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // Order is General, the tents, All; the sent values differ from the captions only for
    // "GENERAL" and "ALL".
    add_option(this, u"General"_s, u"GENERAL"_s);
    for (const QString& tent : tents)
        add_option(this, tent, tent);
    add_option(this, u"All"_s, u"ALL"_s);
    for (QRadioButton* option : std::as_const(options_))
        column->addWidget(option, 0, Qt::AlignLeft);

    // Cancel only closes; send_ is never called.
    btn_cancel_ = chat_button(ui_, this, u"Cancel"_s, [this] { close(); });
    btn_send_ = chat_button(
        ui_, this, u"Send"_s, [this] { on_send(); }, ui_.palette.GREEN, Palette::ON_COLOUR);
    column->addLayout(chat_button_row(btn_cancel_, btn_send_, 12, 12));
}

// The options carry the captions "General", the tent names and "All"; a preselection is
// compared with the captions, so a Reply to a station id leaves all of them unchecked.
void ChatCompose::add_option(QWidget* host, const QString& caption, const QString& value)
{
    auto* option = new QRadioButton(literal_caption(caption), host);
    option->setStyleSheet(
        u"QRadioButton { background-color: %1; color: %2; outline: none; }"
        "QRadioButton::indicator { width: 12px; height: 12px; border: 1px solid %2;"
        " border-radius: 7px; background-color: #ffffff; }"
        "QRadioButton::indicator:checked { background-color: qradialgradient(cx:0.5, cy:0.5,"
        " radius:0.5, fx:0.5, fy:0.5, stop:0 %2, stop:0.45 %2, stop:0.55 #ffffff,"
        " stop:1 #ffffff); }"_s.arg(CHAT_BG, CHAT_FG));
    ui_.fonts.use(option, FontName::FONT);
    option->setChecked(caption == preselect_);
    // options_ and values_ grow together, so index i names the same option in both; recipient()
    // relies on this.
    group_->addButton(option);
    options_.append(option);
    values_.append(value);
}

QString ChatCompose::recipient() const
{
    // Returns the value of the checked option; if none is checked, the preselection itself, e.g. a
    // Reply to station id "ST7" sends to "ST7".
    for (qsizetype i = 0; i < options_.size(); ++i) {
        if (options_.at(i)->isChecked())
            return values_.at(i);
    }
    return preselect_;
}

QString ChatCompose::message_text() const
{
    return area_->toPlainText();
}

void ChatCompose::update_counter()
{
    // Counts the text as typed, surrounding spaces included, while on_send counts the trimmed
    // text.
    const int n = code_point_count(message_text());
    counter_->setText(u"%1 / %2"_s.arg(n).arg(MAX_CHAT));
    // The whole style sheet is replaced on each change, so the colour turns red above MAX_CHAT and
    // back again below it.
    counter_->setStyleSheet(u"QLabel { color: %1; background-color: transparent; }"_s.arg(
        n > MAX_CHAT ? CHAT_RED : COUNTER_FG));
}

void ChatCompose::on_send()
{
    // Trimmed, so a message of only spaces or newlines counts as empty and is what gets sent
    // otherwise.
    const QString text = message_text().trimmed();
    if (text.isEmpty()) {
        // Only a status line; the window stays open.
        session_.set_status(u"Chat: type a message first."_s);
        return;
    }
    const int n = code_point_count(text);
    if (n > MAX_CHAT) {
        ui_.prompts.warning(
            this, u"Message too long"_s,
            u"Your message is %1 characters.  Chat messages must be %2 "
            "characters or fewer to be sent.\n\nPlease shorten it (or send it "
            "as two messages)."_s.arg(QString::number(n), QString::number(MAX_CHAT)));
        // The window and its text stay, so the operator can shorten the message.
        return;
    }
    // With no send_ nothing happens; when send_ returns false the window stays open with the text
    // for another try.
    if (send_ && send_(recipient(), text))
        close();
}
