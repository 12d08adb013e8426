// HealthView: dots, the health message on the status bar, click and double click.
#include "health_view.h"

#include "clipboard.h"
#include "health_panel.h"
#include "heartbeat.h"
#include "palette.h"
#include "station_session.h"
#include "sync_engine.h"

#include <QSet>

using namespace Qt::StringLiterals;

QString state_colour(PeerState state, const Palette& palette)
{
    switch (state) {
    case PeerState::match:
    case PeerState::quiet:
    case PeerState::catching_up:
        return palette.GREEN;
    case PeerState::diff:
        return palette.YELLOW;
    case PeerState::silent:
        break;
    }
    return palette.RED;
}

HealthView::HealthView(StationSession& session, HealthPanel& panel, const Palette& palette,
                       std::function<QString()> status_text, QObject* parent)
    : QObject(parent), session_(session), panel_(panel), palette_(palette),
      status_text_(std::move(status_text))
{
    panel_.set_ring_colour(QColor(palette_.MUTED));
    connect(&panel_, &HealthPanel::clicked, this, [this] { show_health_status(); });
    connect(&panel_, &HealthPanel::double_clicked, this, [this] { copy_checkedin_bibs(); });
    connect(&session_.sync().health(), &PeerHealth::health_changed, this, [this] { draw(); });
}

void HealthView::draw()
{
    const PeerHealth::Snapshot& s = session_.sync().health().last_snapshot();
    if (s.link_down) {
        panel_.set_dots({{QColor(palette_.RED), true, QColor()}});
    } else {
        QSet<QString> clock_ahead;
        for (const ClockCheck::Ahead& a : s.clocks_ahead)
            clock_ahead.insert(a.station);
        QList<HealthPanel::Dot> dots;
        dots.reserve(s.states.size());
        for (const PeerStatus& p : s.states) {
            // Catching up: a green ring, on its way to green. A clock ahead: a red rim.
            dots.append({QColor(state_colour(p.state, palette_)), p.state != PeerState::catching_up,
                         clock_ahead.contains(p.station) ? QColor(palette_.RED) : QColor()});
        }
        panel_.set_dots(std::move(dots)); // none: the grey ring
    }

    // While the link is down its own message stands; no warning is in force then. The session
    // decides when a warning reaches the status bar: an operator's message keeps its time first.
    const QString msg = s.link_down ? QString() : session_.sync().health().sync_warning();
    const bool ours_shown = !status_text_ || status_text_() == last_health_msg_;
    if (!msg.isEmpty() || health_msg_shown_)
        session_.set_sync_warning(msg, ours_shown); // only our own message is ever wiped
    health_msg_shown_ = !msg.isEmpty();
    last_health_msg_ = msg;
}

void HealthView::show_health_status()
{
    session_.set_status(u"Sync - "_s +
                        session_.sync().health().health_detail_lines().join(u"   "_s));
}

void HealthView::copy_checkedin_bibs()
{
    const QStringList bibs = checked_in_bibs(session_.by_bib());
    copy_to_clipboard(bibs.join(u'\n'));
    session_.set_status(u"Copied %1 checked-in bibs to clipboard."_s.arg(bibs.size()));
}
