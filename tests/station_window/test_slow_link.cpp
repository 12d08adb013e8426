// A sync link that takes long to start (a radio that needs 20 s) never holds the window: the
// operator checks runners in meanwhile, Setup may rebuild the sync, and the window closes.
#include "app.h"
#include "csv.h"
#include "quick_entry.h"
#include "slow_start_transport.h"
#include "station_session.h"
#include "sync_engine.h"
#include "touch_button.h"
#include "window_station.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QByteArray kRoster = "Bib,Last,First,Tent,InTime,OutTime,Comment\r\n"
                           "101,Kim,Ann,,,,\r\n"
                           "102,Lee,Bo,,,,\r\n";

struct Station : WindowStation {
    Station()
        : WindowStation(kRoster,
                        {{"tent_names", {"Finish Line", "Brewery"}},
                         {"default_tent_index", 1},
                         {"mesh_mode", "both"},
                         {"mesh_station", "A"},
                         {"mesh_transport", "serial"},
                         {"mesh_port", "/dev/ttyUSB0"}},
                        QDateTime(QDate(2026, 6, 13), QTime(9, 0, 0)))
    {
    }
    SyncEngine& sync() const { return app->session().sync(); }
    // The next sync rebuild starts a transport that needs `delay` to come up.
    std::shared_ptr<SlowStartTransport::Record> slow_next(std::chrono::milliseconds delay)
    {
        auto record = std::make_shared<SlowStartTransport::Record>();
        sync().set_transport_maker([delay, record](const Config&, const TransportPlace&) {
            return TransportChoice{std::make_unique<SlowStartTransport>(delay, record), {}};
        });
        return record;
    }
    void check_in(const QString& bib)
    {
        app->quick()->bib_field()->setText(bib);
        QTest::mouseClick(app->quick()->checkin_button(), Qt::LeftButton);
    }
    QString on_disk(const QString& bib, const QString& column) const
    {
        app->session().wait_for_saves();
        for (const auto& r : load_csv(csv_path).rows)
            if (r->value(u"Bib"_s) == bib)
                return r->value(column);
        return u"<missing>"_s;
    }
};

} // namespace

class SlowLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void checkins_go_on_while_the_link_connects();
    void a_rebuild_or_close_during_the_start_never_waits_for_it();
};

// The start runs in the background: the label says so, a check-in is saved at once, and its
// line goes out when the link is up.
void SlowLinkTest::checkins_go_on_while_the_link_connects()
{
    Station st;
    const auto record = st.slow_next(std::chrono::milliseconds(1500));
    st.sync().init_mesh();
    QCOMPARE(st.sync().state(), SyncState::connecting);
    QCOMPARE(st.app->mesh_label()->text(), u"Mesh: send+recv  -  A (connecting)"_s);

    st.check_in(u"101"_s);
    QVERIFY(st.app->status_text().startsWith(u"Checked IN bib 101 -> Brewery at "_s));
    QCOMPARE(st.on_disk(u"101"_s, u"Tent"_s), u"Brewery"_s);
    QVERIFY(record->started);
    QCOMPARE(st.sync().state(), SyncState::connecting); // still starting: nothing sent yet
    {
        QMutexLocker lock(&record->mutex);
        QVERIFY(record->sent.isEmpty());
    }

    QTRY_COMPARE_WITH_TIMEOUT(st.sync().state(), SyncState::up, 10000);
    QCOMPARE(st.app->mesh_label()->text(), u"Mesh: send+recv  -  A"_s);
    QMutexLocker lock(&record->mutex);
    QCOMPARE(record->sent.size(), 1);
    QVERIFY(record->sent.first().contains(u"|101|Brewery|"_s));
}

// Setup's rebuild and the window's close stop the slow start and go on without waiting for it
// (it would take 20 s); the start's late end changes nothing.
void SlowLinkTest::a_rebuild_or_close_during_the_start_never_waits_for_it()
{
    Station st;
    const auto first = st.slow_next(std::chrono::seconds(20));
    st.sync().init_mesh();
    QTRY_VERIFY(first->started);

    const auto second = st.slow_next(std::chrono::seconds(20));
    QElapsedTimer rebuild;
    rebuild.start();
    st.sync().init_mesh();
    // Generous: a rebuild that waited for the first start would take 20 s.
    QVERIFY2(rebuild.elapsed() < 10000, qPrintable(QString::number(rebuild.elapsed())));
    QVERIFY(first->stopped);
    QCOMPARE(st.sync().state(), SyncState::connecting);
    QTRY_VERIFY(second->started);

    st.check_in(u"102"_s);
    QCOMPARE(st.on_disk(u"102"_s, u"Tent"_s), u"Brewery"_s);

    QElapsedTimer closing;
    closing.start();
    st.app->close();
    QVERIFY2(closing.elapsed() < 10000, qPrintable(QString::number(closing.elapsed())));
    QVERIFY(second->stopped);
    QCOMPARE(st.sync().state(), SyncState::off);
}

QTEST_MAIN(SlowLinkTest)
#include "test_slow_link.moc"
