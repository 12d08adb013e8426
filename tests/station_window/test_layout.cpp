// The window's layout at every font size Setup offers, at small laptop window sizes and in both
// themes: every label and button of the toolbar and the status bar shows its whole text, no
// two toolbar items overlap, and the counter never lies over a button. The whole window is
// checked the same way, pane by pane. A picture of each combination is saved for review in
// $VANTOREL_LAYOUT_SHOTS, else in layout_screenshots beside the test program.
#include "app.h"
#include "chat_pane.h"
#include "detail_panel.h"
#include "health_panel.h"
#include "list_pane.h"
#include "quick_entry.h"
#include "touch_button.h"
#include "window_station.h"
// Only the font range: this test links the window library, not the Setup dialog's.
#include "../../src/setup/setup_values.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QtTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QSize WINDOW_SIZES[] = {{1024, 600}, {1040, 700}, {1100, 720}};
// A long title with the Coverage button shown: the counter once covered that button.
const QString LONG_TITLE = u"Finish Line - Tent Check-In"_s;
const QString LONG_COUNTER = u"Processed: 57 - FINISH LINE: 9"_s;

QByteArray sample_roster()
{
    QFile f(qEnvironmentVariable("VANTOREL_SOURCE") + u"/samples/sample_roster.csv"_s);
    require(f.open(QIODevice::ReadOnly), "sample roster");
    return f.readAll();
}

QString shots_dir()
{
    const QString env = qEnvironmentVariable("VANTOREL_LAYOUT_SHOTS");
    const QString dir =
        env.isEmpty()
            ? QDir(QCoreApplication::applicationDirPath()).filePath(u"layout_screenshots"_s)
            : env;
    QDir().mkpath(dir);
    return dir;
}

QString text_of(const QWidget* w)
{
    if (const auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    return {};
}

QString describe(const QWidget* w)
{
    return u"%1 '%2' at %3,%4 %5x%6"_s
        .arg(QString::fromLatin1(w->metaObject()->className()), text_of(w).left(40))
        .arg(w->x())
        .arg(w->y())
        .arg(w->width())
        .arg(w->height());
}

// Visible labels and buttons with text below root, in creation order.
QList<QWidget*> texts_below(QWidget* root)
{
    QList<QWidget*> out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root->window()) || text_of(w).isEmpty())
            continue;
        if (const auto* l = qobject_cast<const QLabel*>(w); l && l->textFormat() == Qt::RichText)
            continue; // drawn by a text document; its own tests measure it
        out.append(w);
    }
    return out;
}

// Why the widget's text does not show whole in its rectangle, or empty when it does.
QString clipped(const QWidget* w)
{
    if (w->property("elides").toBool())
        return {}; // cuts its text on purpose, with the whole text as tool tip
    const QRect area = w->contentsRect();
    int flags = Qt::TextExpandTabs;
    int indent = 0;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w)) {
        // A button draws its text inside its own style's margins: compare with its size hint.
        if (b->width() < b->sizeHint().width() || b->height() < b->sizeHint().height())
            return u"needs %1x%2, has %3x%4"_s.arg(b->sizeHint().width())
                .arg(b->sizeHint().height())
                .arg(b->width())
                .arg(b->height());
        return {};
    }
    if (const auto* l = qobject_cast<const QLabel*>(w)) {
        if (l->wordWrap())
            flags |= Qt::TextWordWrap;
        indent = std::max(0, l->indent()) + 2 * std::max(0, l->margin());
    }
    const QFontMetrics fm = w->fontMetrics();
    const QRect need =
        fm.boundingRect(QRect(0, 0, std::max(1, area.width() - indent), 100000), flags, text_of(w));
    if (need.width() <= area.width() - indent && fm.height() <= area.height() &&
        need.height() <= area.height())
        return {};
    return u"text needs %1x%2, has %3x%4"_s.arg(need.width())
        .arg(need.height())
        .arg(area.width() - indent)
        .arg(area.height());
}

// Whether an ancestor cuts the widget off; content scrolled inside a scroll area's viewport
// is cut on purpose and not reported.
QString cut_by_ancestor(const QWidget* w)
{
    QRect r = w->rect();
    for (const QWidget* a = w; !a->isWindow(); a = a->parentWidget()) {
        const QWidget* parent = a->parentWidget();
        if (qobject_cast<const QAbstractScrollArea*>(parent->parentWidget()))
            return {};
        r.translate(a->pos());
        if (!parent->rect().contains(r))
            return u"cut by %1 (%2x%3)"_s
                .arg(QString::fromLatin1(parent->metaObject()->className()))
                .arg(parent->width())
                .arg(parent->height());
    }
    return {};
}

QStringList overlaps(const QList<QWidget*>& items)
{
    QStringList out;
    for (qsizetype i = 0; i < items.size(); ++i)
        for (qsizetype j = i + 1; j < items.size(); ++j) {
            const QWidget* a = items[i];
            const QWidget* b = items[j];
            if (a->parentWidget() != b->parentWidget())
                continue;
            if (a->geometry().intersects(b->geometry()))
                out.append(u"%1 overlaps %2"_s.arg(describe(a), describe(b)));
        }
    return out;
}

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bars_show_every_text_data();
    void bars_show_every_text();
    void whole_window_data() { bars_show_every_text_data(); }
    void whole_window();
    void counter_stays_between_title_and_buttons_data();
    void counter_stays_between_title_and_buttons();
    void cleanupTestCase() { station_.reset(); }

private:
    // One window per theme and font size, built at that size as a start-up would; the rows
    // of one window only resize it.
    App& window_for(bool light, int font, QSize size);
    QWidget* toolbar() const { return app().coverage_button()->parentWidget(); }
    QWidget* status_bar() const { return app().health_area()->parentWidget(); }
    App& app() const { return *station_->app; }
    void save_shot(const QString& name);

    std::unique_ptr<WindowStation> station_;
    bool light_ = false;
    int font_ = 0;
};

App& LayoutTest::window_for(bool light, int font, QSize size)
{
    if (!station_ || light_ != light || font_ != font) {
        station_.reset();
        station_ = std::make_unique<WindowStation>(sample_roster(),
                                                   Config{{"light_mode", light},
                                                          {"font_size", font},
                                                          {"app_title", to_json_text(LONG_TITLE)},
                                                          {"route_log", true},
                                                          {"mesh_mode", "both"},
                                                          {"mesh_transport", "demo"},
                                                          {"mesh_station", "Finish Line"}},
                                                   QDateTime(QDate(2026, 6, 13), QTime(14, 3, 0)));
        light_ = light;
        font_ = font;
        Q_EMIT station_->app->list()->processed_text_changed(LONG_COUNTER);
    }
    app().resize(size);
    // Layouts answer a resize through posted requests that can post more (a scroll area's
    // viewport, then its contents): let every round settle, however busy the machine is.
    for (int round = 0; round < 10; ++round) {
        QTest::qWait(10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
    return app();
}

void LayoutTest::save_shot(const QString& name)
{
    const QString file = QDir(shots_dir()).filePath(name + u".png"_s);
    QVERIFY2(app().grab().save(file), qPrintable(file));
}

void LayoutTest::bars_show_every_text_data()
{
    QTest::addColumn<bool>("light");
    QTest::addColumn<int>("font");
    QTest::addColumn<QSize>("size");
    for (const bool light : {false, true})
        for (int font = FONT_SIZE_MIN; font <= FONT_SIZE_MAX; ++font)
            for (const QSize size : WINDOW_SIZES) {
                QTest::addRow("%s %d pt %dx%d", light ? "light" : "dark", font, size.width(),
                              size.height())
                    << light << font << size;
            }
}

void LayoutTest::bars_show_every_text()
{
    QFETCH(bool, light);
    QFETCH(int, font);
    QFETCH(QSize, size);
    App& w = window_for(light, font, size);
    QCOMPARE(w.size(), size);
    save_shot(u"window_%1_%2pt_%3x%4"_s.arg(light ? u"light"_s : u"dark"_s)
                  .arg(font)
                  .arg(size.width())
                  .arg(size.height()));

    QStringList faults;
    for (QWidget* bar : {toolbar(), status_bar()}) {
        const QList<QWidget*> items = texts_below(bar);
        for (const QWidget* item : items) {
            if (const QString why = clipped(item); !why.isEmpty())
                faults.append(describe(item) + u": "_s + why);
            // Elided labels still need their full height.
            if (item->contentsRect().height() < item->fontMetrics().height())
                faults.append(describe(item) + u": shorter than a line"_s);
            if (!bar->rect().contains(item->geometry()))
                faults.append(describe(item) + u": outside its bar"_s);
        }
        faults += overlaps(items);
    }
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u"\n"_s)));
    // The buttons are whole: none is elided, so each shows its caption.
    for (const TouchButton* b : {w.coverage_button(), w.theme_button(), w.setup_button()})
        QVERIFY2(b->isVisible() && b->width() >= b->sizeHint().width(), qPrintable(describe(b)));
}

void LayoutTest::whole_window()
{
    QFETCH(bool, light);
    QFETCH(int, font);
    QFETCH(QSize, size);
    App& w = window_for(light, font, size);

    const struct {
        const char* name;
        QWidget* root;
    } panes[] = {{"toolbar", toolbar()},     {"status bar", status_bar()},
                 {"list pane", w.list()},    {"detail panel", w.detail()},
                 {"quick entry", w.quick()}, {"chat pane", w.chat()}};
    QStringList found_all;
    for (const auto& pane : panes) {
        const QList<QWidget*> items = texts_below(pane.root);
        QStringList found;
        for (const QWidget* item : items) {
            if (const QString why = clipped(item); !why.isEmpty())
                found.append(describe(item) + u": "_s + why);
            else if (const QString cut = cut_by_ancestor(item); !cut.isEmpty())
                found.append(describe(item) + u": "_s + cut);
        }
        found += overlaps(items);
        for (const QString& f : std::as_const(found))
            found_all.append(u"%1: %2"_s.arg(QString::fromLatin1(pane.name), f));
    }
    QVERIFY2(found_all.isEmpty(), qPrintable(found_all.join(u"\n"_s)));
}

void LayoutTest::counter_stays_between_title_and_buttons_data()
{
    QTest::addColumn<int>("font");
    QTest::addColumn<QString>("counter");
    QTest::addColumn<bool>("whole");
    QTest::newRow("11 pt, short counter") << 11 << u"Processed: 0"_s << true;
    QTest::newRow("11 pt, long counter") << 11 << LONG_COUNTER << true;
    QTest::newRow("16 pt, long counter") << 16 << LONG_COUNTER << false;
    QTest::newRow("24 pt, long counter") << 24 << LONG_COUNTER << false;
}

// The counter lies in the middle of the room between the title and the Coverage button; where
// that room is short it is cut (its tool tip then holds the whole text), never drawn over a
// button.
void LayoutTest::counter_stays_between_title_and_buttons()
{
    QFETCH(int, font);
    QFETCH(QString, counter);
    QFETCH(bool, whole);
    App& w = window_for(false, font, {1024, 600});
    Q_EMIT w.list()->processed_text_changed(counter);
    QTest::qWait(50);
    QLabel* c = w.processed_label();
    QCOMPARE(c->text(), counter);
    QVERIFY(c->isVisible());
    const QRect button = w.coverage_button()->geometry();
    QVERIFY2(c->geometry().right() < button.left(),
             qPrintable(describe(c) + u" / "_s + describe(w.coverage_button())));

    int room_left = 0;
    for (QWidget* item : texts_below(toolbar()))
        if (item != c && item->geometry().right() < c->x())
            room_left = std::max(room_left, item->geometry().right() + 1);
    QVERIFY(room_left > 0); // the title is left of it
    const int gap_left = c->x() - room_left;
    const int gap_right = button.left() - (c->geometry().right() + 1);
    QVERIFY2(std::abs(gap_left - gap_right) <= 1,
             qPrintable(u"%1 px left, %2 px right"_s.arg(gap_left).arg(gap_right)));

    const bool fits = c->fontMetrics().horizontalAdvance(counter) <= c->contentsRect().width();
    if (whole) {
        QStringList bar;
        for (const QWidget* item : toolbar()->findChildren<QWidget*>())
            bar.append(
                describe(item) +
                u" hint %1 max %2"_s.arg(item->sizeHint().width()).arg(item->maximumWidth()));
        QVERIFY2(fits,
                 qPrintable(u"needs %1:\n"_s.arg(c->fontMetrics().horizontalAdvance(counter)) +
                            bar.join(u"\n"_s)));
    }
    c->grab(); // paints, which is when the label learns whether it cuts
    QCOMPARE(c->toolTip(), fits ? QString() : counter);
}

QTEST_MAIN(LayoutTest)
#include "test_layout.moc"
