// The colour table against palettes: today's colours on a light palette,
// tones carried over to a dark one in reverse order of lightness while
// accents stay, the "@name" tokens of style sheets, and sheets that follow
// the application's palette when the desktop switches.

#include "common/Theme.h"

#include <QApplication>
#include <QWidget>
#include <QtTest>

using Theme::Color;

namespace {

QPalette lightPalette()
{
    QPalette p(QColor(240, 240, 240));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Text, Qt::black);
    p.setColor(QPalette::WindowText, Qt::black);
    return p;
}

// Shaped like a dark desktop theme's: dark window and base, light text.
QPalette darkPalette()
{
    QPalette p(QColor(53, 53, 53));
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, QColor(240, 240, 240));
    p.setColor(QPalette::Base, QColor(35, 38, 41));
    p.setColor(QPalette::Text, QColor(252, 252, 252));
    return p;
}

QList<Color> allColors()
{
    QList<Color> all;
    for (int i = 0; i <= int(Color::BadgeText); ++i)
        all << Color(i);
    return all;
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT
private slots:
    void lightPaletteKeepsTodaysColours_data();
    void lightPaletteKeepsTodaysColours();
    void darkPaletteTurnsTonesAround();
    void styleSheetTokens_data();
    void styleSheetTokens();
    void sheetsFollowThePalette();
};

void TestTheme::lightPaletteKeepsTodaysColours_data()
{
    QTest::addColumn<Color>("role");
    QTest::addColumn<QColor>("expected");
    QTest::newRow("window") << Color::Window << QColor(240, 240, 240);
    QTest::newRow("scroll handle, 25%") << Color::ScrollHandle << QColor(0, 0, 0, 63);
    QTest::newRow("tinted") << Color::TabEdge << QColor(0xCF, 0xD4, 0xDA);
    QTest::newRow("error text") << Color::ErrorText << QColor(200, 40, 40);
    QTest::newRow("accent") << Color::Accent << QColor(63, 141, 244);
}

void TestTheme::lightPaletteKeepsTodaysColours()
{
    QFETCH(Color, role);
    QFETCH(QColor, expected);
    QVERIFY(!Theme::isDark(lightPalette()));
    QCOMPARE(Theme::color(role, lightPalette()), expected);
    // A light desktop palette that is not pure white and black changes nothing.
    QPalette offWhite = lightPalette();
    offWhite.setColor(QPalette::Base, QColor(252, 252, 252));
    offWhite.setColor(QPalette::Text, QColor(35, 38, 41));
    QCOMPARE(Theme::color(role, offWhite), expected);
}

void TestTheme::darkPaletteTurnsTonesAround()
{
    const QPalette light = lightPalette();
    const QPalette dark = darkPalette();
    QVERIFY(Theme::isDark(dark));

    // Backgrounds go dark, text goes light, and mid greys stay between.
    QVERIFY(Theme::color(Color::Base, dark).lightness() < 60);
    QVERIFY(Theme::color(Color::Window, dark).lightness() < 80);
    QVERIFY(Theme::color(Color::Text, dark).lightness() > 220);
    const int hint = Theme::color(Color::HintText, dark).lightness();
    QVERIFY(hint > Theme::color(Color::Window, dark).lightness() && hint < Theme::color(Color::Text, dark).lightness());
    // A tint keeps its hue; an alpha stays.
    QCOMPARE(Theme::color(Color::ErrorText, dark).hslHue(), Theme::color(Color::ErrorText, light).hslHue());
    QVERIFY(Theme::color(Color::ErrorText, dark).lightness() > Theme::color(Color::ErrorText, light).lightness());
    QCOMPARE(Theme::color(Color::ScrollHandle, dark).alpha(), 63);
    // Accents and the text on them stay as they are.
    for (Color accent : {Color::Accent, Color::OnAccent, Color::FocusRing, Color::CloseHover})
        QCOMPARE(Theme::color(accent, dark), Theme::color(accent, light));

    // Every pair of tones that changed keeps its contrast, in reverse.
    const QList<Color> all = allColors();
    for (Color a : all) {
        for (Color b : all) {
            const QColor la = Theme::color(a, light), lb = Theme::color(b, light);
            const QColor da = Theme::color(a, dark), db = Theme::color(b, dark);
            if (la == da || lb == db || la.lightness() >= lb.lightness())
                continue;
            QVERIFY2(da.lightness() >= db.lightness(),
                     qPrintable(QStringLiteral("%1 and %2").arg(int(a)).arg(int(b))));
        }
    }
}

void TestTheme::styleSheetTokens_data()
{
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "QLabel { color: red; }" << "QLabel { color: red; }";
    QTest::newRow("opaque and alpha")
        << "a { color: @text; background: @scrollHandle }" << "a { color: rgb(0,0,0); background: rgba(0,0,0,63) }";
    QTest::newRow("in a gradient, back to back")
        << "stop:0 @openTop,stop:1 @openBottom;@base@base"
        << "stop:0 rgb(101,151,223),stop:1 rgb(82,115,184);rgb(255,255,255)rgb(255,255,255)";
    QTest::newRow("unknown name stays") << "b { color: @nope; }" << "b { color: @nope; }";
    QTest::newRow("longest name, not a prefix")
        << "x: @fieldBorderHover; y: @fieldBorder;" << "x: rgb(192,192,192); y: rgb(220,220,220);";
}

void TestTheme::styleSheetTokens()
{
    QFETCH(QString, sheet);
    QFETCH(QString, expected);
    QCOMPARE(Theme::styleSheet(sheet, lightPalette()), expected);
}

void TestTheme::sheetsFollowThePalette()
{
    const QPalette before = QApplication::palette();
    QApplication::setPalette(lightPalette());
    QWidget window;
    auto* child = new QWidget(&window);
    Theme::setStyleSheet(&window, QStringLiteral("QWidget#w { background: @window; }"));
    Theme::setStyleSheet(child, QStringLiteral("QWidget { color: @text; }"));
    window.setObjectName(QStringLiteral("w"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QCOMPARE(window.styleSheet(), QStringLiteral("QWidget#w { background: rgb(240,240,240); }"));
    QCOMPARE(child->styleSheet(), QStringLiteral("QWidget { color: rgb(0,0,0); }"));

    // The desktop turns dark: the window and the widgets in it follow (the
    // news comes as posted events).
    QApplication::setPalette(darkPalette());
    const QString dark = Theme::css(Theme::color(Color::Window, darkPalette()));
    QTRY_COMPARE(window.styleSheet(), QStringLiteral("QWidget#w { background: %1; }").arg(dark));
    QTRY_COMPARE(child->styleSheet(),
                 QStringLiteral("QWidget { color: %1; }").arg(Theme::css(Theme::color(Color::Text, darkPalette()))));

    // A later sheet replaces the one followed.
    Theme::setStyleSheet(child, QStringLiteral("QWidget { background: @base; }"));
    QApplication::setPalette(lightPalette());
    QTRY_COMPARE(child->styleSheet(), QStringLiteral("QWidget { background: rgb(255,255,255); }"));
    QTRY_COMPARE(window.styleSheet(), QStringLiteral("QWidget#w { background: rgb(240,240,240); }"));
    QApplication::setPalette(before);
}

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
