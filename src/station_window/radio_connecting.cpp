// RadioConnecting: follows the sync's state; a 1 s timer counts the seconds while it shows.
#include "radio_connecting.h"

#include "clock.h"
#include "fonts.h"
#include "palette.h"
#include "station_session.h"
#include "sync_engine.h"
#include "touch_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

RadioConnecting::RadioConnecting(StationSession& session, const PaneContext& ui, QWidget* parent)
    : QWidget(parent), session_(session)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    text_ = new QLabel(this);
    text_->setTextFormat(Qt::PlainText);
    text_->setStyleSheet(
        u"QLabel { color: %1; background-color: %2; }"_s.arg(ui.palette.ACCENT, ui.palette.BG));
    ui.fonts.use(text_, FontName::FONT);
    row->addWidget(text_);
    cancel_ = mk_btn(
        this, u"Cancel"_s, [this] { session_.sync().cancel_connect(); }, ui.palette);
    ui.fonts.use(cancel_, FontName::FONT);
    row->addWidget(cancel_);

    // The timer runs only while refresh finds a radio link connecting, and each tick redraws the
    // count.
    tick_ = new QTimer(this);
    tick_->setInterval(TICK_MS);
    connect(tick_, &QTimer::timeout, this, [this] { refresh(); });
    // State changes show or hide the indicator at once, without waiting for a tick.
    connect(&session_.sync(), &SyncEngine::state_changed, this, [this] { refresh(); });
    // Sets the first state: hidden, unless the link is already connecting.
    refresh();
}

QString RadioConnecting::connecting_text(qint64 seconds)
{
    return u"Connecting to radio... %1 s"_s.arg(seconds);
}

void RadioConnecting::refresh()
{
    const SyncEngine& sync = session_.sync();
    // Any other state, or no radio link, stops the timer as well as hiding the indicator.
    if (sync.state() != SyncState::connecting || !sync.radio_link()) {
        tick_->stop();
        hide();
        return;
    }
    // A wall clock set back while connecting shows 0 rather than a negative count.
    const qint64 ms = std::max<qint64>(0, session_.clock().epoch_ms() - sync.connecting_since_ms());
    // Seconds are truncated: 7999 ms shows 7 s.
    text_->setText(connecting_text(ms / 1000));
    // The timer starts only when it is stopped, so refreshes on state changes do not restart its
    // one-second period.
    if (!tick_->isActive())
        tick_->start();
    show();
}
