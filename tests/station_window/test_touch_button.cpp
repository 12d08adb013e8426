// The touch button's press/arm/release rules, its colours, shade and the named fonts.
#include "fonts.h"
#include "palette.h"
#include "touch_button.h"

#include <QLineEdit>
#include <QProcess>
#include <QtTest>

using namespace Qt::StringLiterals;

// Qt Test runs each private slot as a test; a slot named with _data fills the table that the slot
// of the same name without it reads once per row through QFETCH and QTEST.
class TouchButtonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shade_data();
    void shade();
    void press_and_release_data();
    void press_and_release();
    void disabling_a_hovered_button();
    void default_colours_follow_palette_data();
    void default_colours_follow_palette();
    void font_resize_reaches_widgets();
    void shrinks_caption_to_its_room_data();
    void shrinks_caption_to_its_room();
    void button_log_line();
};

void TouchButtonTest::shade_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<double>("f");
    QTest::addColumn<QString>("out");
    // Rows expect each channel multiplied by f, truncated and capped at 255: 0x4f*1.18=93.2 gives
    // 0x5d, 0xb0*1.18=207.7 gives 0xcf, and in the yellow row 0xe8*1.18=273.8 is capped to 0xff.
    QTest::newRow("dark accent") << u"#4fb0c6"_s << 1.18 << u"#5dcfe9"_s;
    QTest::newRow("light accent") << u"#1c7d94"_s << 1.18 << u"#2193ae"_s;
    QTest::newRow("green") << u"#5cb85c"_s << 1.18 << u"#6cd96c"_s;
    QTest::newRow("yellow clamps red") << u"#e8c12e"_s << 1.18 << u"#ffe336"_s;
    QTest::newRow("white stays") << u"#ffffff"_s << 1.18 << u"#ffffff"_s;
    QTest::newRow("black stays") << u"#000000"_s << 1.18 << u"#000000"_s;
    // 0xff*0.5=127.5 truncates to 0x7f; the row also expects lower-case output from upper-case
    // input.
    QTest::newRow("darker, upper-case input") << u"#FF8000"_s << 0.5 << u"#7f4000"_s;
}

void TouchButtonTest::shade()
{
    QFETCH(QString, in);
    QFETCH(double, f);
    // QTEST compares as strings, so the case of the hex digits matters.
    QTEST(::shade(in, f), "out");
}

// Each row: a path of the pointer between press and release; whether the command fires.
void TouchButtonTest::press_and_release_data()
{
    QTest::addColumn<QList<QPoint>>("moves");
    QTest::addColumn<bool>("release_inside");
    QTest::addColumn<bool>("fires");
    QTest::newRow("press and release on it") << QList<QPoint>{} << true << true;
    QTest::newRow("wiggle inside") << QList<QPoint>{{5, 5}, {10, 8}} << true << true;
    QTest::newRow("drag off, release outside") << QList<QPoint>{{500, 500}} << false << false;
    // A drag off the button disarms it, and coming back before release does not arm it again.
    QTest::newRow("drag off and back, release on it")
        << QList<QPoint>{{500, 500}, {5, 5}} << true << false;
}

void TouchButtonTest::press_and_release()
{
    QFETCH(QList<QPoint>, moves);
    QFETCH(bool, release_inside);
    QFETCH(bool, fires);
    Palette pal;
    QWidget host;
    // The host is large enough that (500, 500) is still over a widget but outside the 80x30
    // button.
    host.resize(600, 600);
    int fired = 0;
    TouchButton* b = mk_btn(
        &host, u"SAVE"_s, [&fired] { ++fired; }, pal);
    b->setGeometry(0, 0, 80, 30);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // (10, 10) lies inside the button's 80x30 rectangle.
    QTest::mousePress(b, Qt::LeftButton, {}, QPoint(10, 10));
    QVERIFY(b->is_armed());
    for (const QPoint& p : moves)
        QTest::mouseMove(b, p);
    QTest::mouseRelease(b, Qt::LeftButton, {}, release_inside ? QPoint(10, 10) : QPoint(500, 500));
    QCOMPARE(fired, fires ? 1 : 0);
    QVERIFY(!b->is_armed());
    // Only rows that do not fire check that a cancelled press puts the resting background back.
    if (!fires)
        QCOMPARE(b->shown_background(), pal.BTN_BG);
}

void TouchButtonTest::disabling_a_hovered_button()
{
    Palette pal;
    QWidget host;
    int fired = 0;
    TouchButton* b = mk_btn(
        &host, u"Go"_s, [&fired] { ++fired; }, pal);
    b->setGeometry(0, 0, 80, 30);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));

    // The local, scene and global positions are all (5, 5), and the event is sent directly, so no
    // real pointer is needed to hover the button.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(b, &enter);
    QCOMPARE(b->shown_background(), pal.ACCENT); // starts with ACCENT as hover colour
    QCOMPARE(b->shown_foreground(), Palette::ON_COLOUR);

    set_btn_enabled(b, false, pal);
    QCOMPARE(b->shown_background(), pal.DISABLED_BG);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(b, &leave);
    QCOMPARE(b->shown_background(), pal.DISABLED_BG);
    // With no position given, mouseClick clicks the widget's centre.
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(fired, 0);

    set_btn_enabled(b, true, pal);
    QCOMPARE(b->shown_background(), pal.ACCENT);
    // Once enabled again, the hover colour is the accent lightened by 1.18, not the plain accent
    // used before disabling.
    QCOMPARE(b->bt_hover, ::shade(pal.ACCENT, 1.18));
    QApplication::sendEvent(b, &enter);
    QCOMPARE(b->shown_background(), ::shade(pal.ACCENT, 1.18));
    QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(fired, 1);
}

void TouchButtonTest::default_colours_follow_palette_data()
{
    QTest::addColumn<bool>("light");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("fg");
    QTest::newRow("dark") << false << u"#3a4150"_s << u"#e8eaed"_s;
    QTest::newRow("light") << true << u"#d4d8e0"_s << u"#1c2230"_s;
}

void TouchButtonTest::default_colours_follow_palette()
{
    QFETCH(bool, light);
    Palette pal;
    if (light)
        pal.apply_light_palette();
    QWidget host;
    TouchButton* b = mk_btn(&host, u"x"_s, {}, pal);
    QTEST(b->shown_background(), "bg");
    QTEST(b->shown_foreground(), "fg");
    // A button that takes no focus leaves keyboard focus where it was, for example in a text
    // field.
    QVERIFY(b->focusPolicy() == Qt::NoFocus);
}

void TouchButtonTest::font_resize_reaches_widgets()
{
    Fonts fonts(11);
    // At base size 11 the big font is three points larger.
    QCOMPARE(fonts.font(FontName::FONT_BIG).pointSize(), 14);
    QWidget host;
    auto* edit = new QLineEdit(&host);
    auto* title = new QLabel(&host);
    fonts.use(edit, FontName::FONT_MONO);
    fonts.use(title, FontName::FONT_BIG);
    int heard = 0;
    fonts.on_resize([&heard](int size) { heard = size * 2 + 6; });
    // Each font keeps its offset from the base size: at 16, BIG is 16+3=19 and KEY is 16+2=18, and
    // the listener sets heard to 16*2+6=38.
    fonts.apply_size(16);
    QCOMPARE(fonts.font(FontName::FONT).pointSize(), 16);
    QCOMPARE(fonts.font(FontName::FONT_BOLD).pointSize(), 16);
    QCOMPARE(fonts.font(FontName::FONT_BIG).pointSize(), 19);
    QCOMPARE(fonts.font(FontName::FONT_KEY).pointSize(), 18);
    QCOMPARE(edit->font().pointSize(), 16);
    QCOMPARE(title->font().pointSize(), 19);
    QVERIFY(title->font().bold());
    QCOMPARE(heard, 38);
    delete title; // a destroyed widget is forgotten, not touched
    // The line edit still registered with FONT_MONO follows the new base size.
    fonts.apply_size(9);
    QCOMPARE(edit->font().pointSize(), 9);
}

// With VL_BTNLOG set the firing is logged as "[BTN] 'SAVE' fired" on standard output.
void TouchButtonTest::button_log_line()
{
    // In the child process this branch only clicks a button, so its standard output can be read by
    // the parent.
    if (qEnvironmentVariableIsSet("TOUCH_BUTTON_CHILD")) {
        Palette pal;
        TouchButton* b = mk_btn(
            nullptr, u"SAVE"_s, [] {}, pal);
        b->resize(60, 20);
        QTest::mouseClick(b, Qt::LeftButton);
        delete b;
        return;
    }
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"TOUCH_BUTTON_CHILD"_s, u"1"_s);
    env.insert(u"VL_BTNLOG"_s, u"1"_s);
    child.setProcessEnvironment(env);
    // The executable runs itself with the function name as argument, so the child runs only this
    // test, with VL_BTNLOG set in its environment.
    child.start(QCoreApplication::applicationFilePath(), {u"button_log_line"_s});
    QVERIFY(child.waitForFinished(30000));
    QVERIFY(QString::fromUtf8(child.readAllStandardOutput()).contains(u"[BTN] 'SAVE' fired\n"_s));
}

// A shrinking button draws its caption in the largest font that fits the room it is given,
// takes its full font back when the room grows, and keeps the full font's size hint.
void TouchButtonTest::shrinks_caption_to_its_room_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("shrunk");
    QTest::newRow("room to spare") << QSize(400, 120) << false;
    QTest::newRow("too narrow") << QSize(100, 120) << true;
    QTest::newRow("too low") << QSize(400, 24) << true;
}

void TouchButtonTest::shrinks_caption_to_its_room()
{
    QFETCH(QSize, size);
    QFETCH(bool, shrunk);
    Palette palette;
    TouchButton b(
        u"IN DATABASE"_s, [] {}, palette.BTN_BG, palette.BTN_FG);
    QFont big = b.font();
    big.setPointSize(24);
    // Setting the font here makes 24 points the full font that shrinking may later reduce.
    b.setFont(big);
    b.set_padding(2, 2);
    b.set_shrink_to_fit(true);
    b.show(); // a hidden widget is styled, and hears of its resize, only when shown
    // Taken before the resize, so the check below shows that shrinking leaves the size hint alone.
    const QSize full_hint = b.sizeHint();
    b.resize(size);
    // The font given from outside stays 24 points whatever font is drawn.
    QCOMPARE(b.given_font().pointSize(), 24);
    QCOMPARE(b.font().pointSize() < 24, shrunk);
    const QFontMetrics fm(b.font());
    // Whether shrunk or not, the caption fits inside the contents rectangle in both width and
    // height.
    QVERIFY(fm.horizontalAdvance(b.text()) <= b.contentsRect().width());
    QVERIFY(fm.height() <= b.contentsRect().height());
    QCOMPARE(b.sizeHint(), full_hint);
    b.resize(400, 120);
    // Growing back to the roomy size restores the full 24-point font.
    QCOMPARE(b.font().pointSize(), 24);
    // A new font from outside is the new full font.
    big.setPointSize(20);
    b.setFont(big);
    QCOMPARE(b.given_font().pointSize(), 20);
}

QTEST_MAIN(TouchButtonTest)
#include "test_touch_button.moc"
