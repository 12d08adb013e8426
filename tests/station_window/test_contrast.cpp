// Text contrast: every (text, background) pair of the palette that the window draws reads at
// least 4.5:1 in both themes, coloured buttons pick a readable text colour, and the window-wide
// style sheet paints message boxes and scroll bars in the theme.
#include "chat_compose.h"
#include "palette.h"
#include "theme_style.h"
#include "touch_button.h"

#include <QApplication>
#include <QEnterEvent>
#include <QMessageBox>
#include <QScrollBar>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Builds the dark palette by default and switches to the light one only when asked, so each case
// can run both themes from the same start.
Palette palette_for(bool light)
{
    Palette p;
    if (light)
        p.apply_light_palette();
    return p;
}

// One text colour over one background, with a label that becomes the data-row name, so a failing
// row says which pair of the window fails.
struct Pair {
    const char* what;
    QString fg;
    QString bg;
};

// The pairs the window draws; text on coloured backgrounds is what the buttons show.
QList<Pair> pairs_in_use(const Palette& p)
{
    // The hover colour is computed once because the accent row and its text both need it; green
    // and yellow get the same shade inline, so text_on is checked on each hovered colour and not
    // only on the resting one.
    const QString hover_accent = shade(p.ACCENT, 1.18);
    // The chat rows at the end use namespace constants instead of fields of p, so the same colours
    // are checked once per theme.
    return {
        {"FG on BG", p.FG, p.BG},
        {"FG on SIDEBAR (entries, text areas)", p.FG, p.SIDEBAR},
        {"FG on PANEL (list body, detail values, boxes, menus)", p.FG, p.PANEL},
        {"FG on SETUP_BG (Setup labels)", p.FG, p.SETUP_BG},
        {"MUTED on BG (status bar)", p.MUTED, p.BG},
        {"MUTED on SIDEBAR (mesh label, captions)", p.MUTED, p.SIDEBAR},
        {"MUTED on PANEL (detail captions, checked-out rows, disabled menu items)", p.MUTED,
         p.PANEL},
        {"MUTED on SETUP_BG (Setup hints)", p.MUTED, p.SETUP_BG},
        {"ACCENT on SIDEBAR (title, list headings)", p.ACCENT, p.SIDEBAR},
        {"ACCENT on PANEL (detail title, chat captions)", p.ACCENT, p.PANEL},
        {"ACCENT on BG (radio connecting)", p.ACCENT, p.BG},
        {"ACCENT on SETUP_BG (Setup heading)", p.ACCENT, p.SETUP_BG},
        {"COUNTER on SIDEBAR (Processed)", p.COUNTER, p.SIDEBAR},
        {"BTN_FG on BTN_BG", p.BTN_FG, p.BTN_BG},
        {"DISABLED_FG on DISABLED_BG", p.DISABLED_FG, p.DISABLED_BG},
        {"text on ACCENT (action buttons, selected row)", text_on(p.ACCENT), p.ACCENT},
        {"text on hovered ACCENT", text_on(hover_accent), hover_accent},
        {"text on GREEN (Check-IN, Send)", text_on(p.GREEN), p.GREEN},
        {"text on hovered GREEN", text_on(shade(p.GREEN, 1.18)), shade(p.GREEN, 1.18)},
        {"text on YELLOW (Check-OUT)", text_on(p.YELLOW), p.YELLOW},
        {"text on hovered YELLOW", text_on(shade(p.YELLOW, 1.18)), shade(p.YELLOW, 1.18)},
        {"text on MAUVE (Setup)", text_on(p.MAUVE), p.MAUVE},
        {"GREEN_TEXT on PANEL (checked-in rows)", p.GREEN_TEXT, p.PANEL},
        {"YELLOW_TEXT on PANEL (filter display)", p.YELLOW_TEXT, p.PANEL},
        {"RED_TEXT on PANEL (chat names, warnings)", p.RED_TEXT, p.PANEL},
        {"RED_TEXT on SIDEBAR", p.RED_TEXT, p.SIDEBAR},
        {"RED_TEXT on BG", p.RED_TEXT, p.BG},
        // The chat windows keep their own colours in both themes.
        {"CHAT_FG on CHAT_BG (compose, pop-up)", CHAT_FG, CHAT_BG},
        {"CHAT_RED on CHAT_BG (note, over-long count, sender)", CHAT_RED, CHAT_BG},
        {"COUNTER_FG on CHAT_BG (character count)", COUNTER_FG, CHAT_BG},
        {"MSG_FG on MSG_BG (received message)", MSG_FG, MSG_BG},
    };
}

} // namespace

// Each slot with a _data partner runs once per row that partner adds, and every check rests on
// contrast_ratio, text_on and MIN_TEXT_CONTRAST.
class ContrastTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void ratio_of_known_colours_data();
    void ratio_of_known_colours();
    void pairs_in_use_read_data();
    void pairs_in_use_read();
    void text_on_picks_the_readable_colour_data();
    void text_on_picks_the_readable_colour();
    void coloured_button_text_reads_data();
    void coloured_button_text_reads();
    void sheet_paints_boxes_and_scroll_bars_data();
    void sheet_paints_boxes_and_scroll_bars();
};

// Fixed colour pairs with their expected ratios; the swapped pair and the pair without '#' must
// give the same results as the plain pair.
void ContrastTest::ratio_of_known_colours_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<double>("ratio");
    QTest::newRow("black on white") << u"#000000"_s << u"#ffffff"_s << 21.0;
    QTest::newRow("order does not matter") << u"#ffffff"_s << u"#000000"_s << 21.0;
    QTest::newRow("same colour") << u"#4fb0c6"_s << u"#4fb0c6"_s << 1.0;
    // Grey 0x77 sits just under the 4.5 line, 0x76 just over: the linear segment and the
    // power curve both count.
    QTest::newRow("#777777 on white") << u"#777777"_s << u"#ffffff"_s << 4.478;
    QTest::newRow("#767676 on white") << u"#767676"_s << u"#ffffff"_s << 4.542;
    QTest::newRow("pure red on white") << u"#ff0000"_s << u"#ffffff"_s << 3.998;
    QTest::newRow("pure green on black") << u"#00ff00"_s << u"#000000"_s << 15.3;
    QTest::newRow("pure blue on black") << u"#0000ff"_s << u"#000000"_s << 2.444;
    QTest::newRow("dark channel in the linear part") << u"#0a0a0a"_s << u"#000000"_s << 1.061;
    QTest::newRow("without #") << u"000000"_s << u"ffffff"_s << 21.0;
}

void ContrastTest::ratio_of_known_colours()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(double, ratio);
    const double got = contrast_ratio(a, b);
    // Expectations are given to about three decimals, so a result passes within 0.005 of the
    // table: 4.478 accepts anything from 4.473 to 4.483.
    QVERIFY2(std::abs(got - ratio) < 0.005, qPrintable(QString::number(got, 'f', 4)));
}

void ContrastTest::pairs_in_use_read_data()
{
    QTest::addColumn<QString>("fg");
    QTest::addColumn<QString>("bg");
    // Every pair from pairs_in_use, dark theme first, then light, each named like "light: FG on
    // PANEL (...)".
    for (const bool light : {false, true})
        for (const Pair& pair : pairs_in_use(palette_for(light)))
            QTest::addRow("%s: %s", light ? "light" : "dark", pair.what) << pair.fg << pair.bg;
}

void ContrastTest::pairs_in_use_read()
{
    QFETCH(QString, fg);
    QFETCH(QString, bg);
    const double ratio = contrast_ratio(fg, bg);
    // The failure message gives both colours and the ratio to two decimals, so a failing pair can
    // be retuned without a debugger.
    QVERIFY2(ratio >= MIN_TEXT_CONTRAST,
             qPrintable(u"%1 on %2 is %3:1"_s.arg(fg, bg, QString::number(ratio, 'f', 2))));
}

void ContrastTest::text_on_picks_the_readable_colour_data()
{
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("text");
    // Each background is paired with the text colour text_on must pick, either ON_COLOUR or
    // ON_DARK.
    QTest::newRow("dark accent keeps dark text") << u"#4fb0c6"_s << Palette::ON_COLOUR;
    QTest::newRow("yellow keeps dark text") << u"#e8c12e"_s << Palette::ON_COLOUR;
    // The light accent is read from the palette itself, so this row follows any change to that
    // colour.
    QTest::newRow("light accent takes white") << palette_for(true).ACCENT << Palette::ON_DARK;
    QTest::newRow("light mauve takes white") << u"#8a5fa0"_s << Palette::ON_DARK;
    QTest::newRow("black takes white") << u"#000000"_s << Palette::ON_DARK;
}

void ContrastTest::text_on_picks_the_readable_colour()
{
    QFETCH(QString, bg);
    // QTEST compares the result with the "text" column of the current row.
    QTEST(text_on(bg), "text");
}

void ContrastTest::coloured_button_text_reads_data()
{
    QTest::addColumn<bool>("light");
    QTest::newRow("dark") << false;
    QTest::newRow("light") << true;
}

// Buttons built with ON_COLOUR on ACCENT or MAUVE show a text that reads, also when hovered
// and after `set_btn_enabled`; explicit other colours stay as given.
void ContrastTest::coloured_button_text_reads()
{
    QFETCH(bool, light);
    const Palette p = palette_for(light);
    QWidget host;
    // Setup is built with an explicit MAUVE background and ON_COLOUR text; SAVE is built with the
    // defaults and then enabled, so the colours set_btn_enabled applies are the ones checked.
    TouchButton* setup = mk_btn(&host, u"Setup  (F2)"_s, {}, p, p.MAUVE, Palette::ON_COLOUR);
    TouchButton* save = mk_btn(&host, u"SAVE"_s, {}, p);
    set_btn_enabled(save, true, p);
    TouchButton* plain = mk_btn(&host, u"Now"_s, {}, p);
    for (TouchButton* b : {setup, save, plain})
        QVERIFY2(contrast_ratio(b->shown_foreground(), b->shown_background()) >= MIN_TEXT_CONTRAST,
                 qPrintable(b->text() + u": "_s + b->shown_foreground() + u" on "_s +
                            b->shown_background()));
    // The plain button keeps its default colours, so its text must be exactly BTN_FG.
    QCOMPARE(plain->shown_foreground(), p.BTN_FG);
    // Local, scene and global positions are the same point; sending the event straight to each
    // button puts it in the hover state without moving a real pointer.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    for (TouchButton* b : {setup, save, plain}) {
        QApplication::sendEvent(b, &enter);
        QVERIFY2(contrast_ratio(b->shown_foreground(), b->shown_background()) >= MIN_TEXT_CONTRAST,
                 qPrintable(b->text() + u" hovered: "_s + b->shown_foreground() + u" on "_s +
                            b->shown_background()));
    }
}

void ContrastTest::sheet_paints_boxes_and_scroll_bars_data()
{
    // Reuses the two rows "dark" and "light".
    coloured_button_text_reads_data();
}

void ContrastTest::sheet_paints_boxes_and_scroll_bars()
{
    QFETCH(bool, light);
    const Palette p = palette_for(light);
    apply_window_style(p);

    QMessageBox box(QMessageBox::Information, u"Light mode set"_s,
                    u"Light mode will take effect the next time you start Vantorel."_s);
    // The box is sized to its hint so the grab renders it at its natural size before pixels are
    // read.
    box.resize(box.sizeHint());
    const QImage shot = box.grab().toImage();
    // Pixel (2, 2) lies in the box's margin, where only the background is painted.
    QCOMPARE(shot.pixelColor(2, 2).name(), p.PANEL);
    // qt_msgbox_label is the object name Qt gives a message box's text label.
    QLabel* text = box.findChild<QLabel*>(u"qt_msgbox_label"_s);
    QVERIFY(text);
    QCOMPARE(text->palette().color(text->foregroundRole()).name(), p.FG);

    QScrollBar bar(Qt::Vertical);
    // With range 0 to 100 and the value left at its default 0, the handle sits at the top of the
    // 300 px bar, so y 4 falls on the handle and y 296 on the groove where an arrow would
    // otherwise be.
    bar.setRange(0, 100);
    bar.setPageStep(10);
    bar.resize(16, 300);
    const QImage bar_shot = bar.grab().toImage();
    // The groove is SIDEBAR at the far end from the handle, and no system arrow is drawn.
    QCOMPARE(bar_shot.pixelColor(8, 296).name(), p.SIDEBAR);
    QCOMPARE(bar_shot.pixelColor(8, 4).name(), p.MUTED);
    // Clears the application-wide sheet so the next row or case starts with no sheet.
    qApp->setStyleSheet(QString());
}

QTEST_MAIN(ContrastTest)
#include "test_contrast.moc"
