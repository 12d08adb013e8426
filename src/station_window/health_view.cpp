// HealthView: dots, the health message on the status bar, click and double click.
#include "health_view.h"

#include "clipboard.h"
#include "health_panel.h"
#include "heartbeat.h"
#include "palette.h"
#include "station_session.h"
#include "sync_engine.h"

using namespace Qt::StringLiterals;

QString state_colour(PeerState state, const Palette& palette)
{
    switch (state) {
    case PeerState::match:
    case PeerState::quiet:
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
        panel_.set_dots({{QColor(palette_.RED), true}});
        return;
    }
    if (s.states.isEmpty()) {
        panel_.set_dots({});
        return;
    }
    QList<HealthPanel::Dot> dots;
    dots.reserve(s.states.size());
    for (const PeerStatus& p : s.states)
        dots.append({QColor(state_colour(p.state, palette_)), true});
    panel_.set_dots(std::move(dots));

    const QString msg = health_status_message(s.states, s.my_count);
    if (!msg.isEmpty())
        session_.set_status(msg);
    else if (health_msg_shown_ && status_text_ && status_text_() == last_health_msg_)
        session_.set_status(QString()); // only our own message: never wipe another one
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
