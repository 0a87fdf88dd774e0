/*
 * Keeps one table of every Theme::Color, with its light-palette value and whether it follows the
 * palette. color() returns the table value for fixed entries or on a light palette; otherwise
 * darkTone derives a tone from the palette's Base and Text. styleSheet() replaces each known
 * "@name" in a template with css() of that colour. setStyleSheet() attaches one SheetFollower per
 * widget, which applies the template again on palette events. entryOf indexes the table by enum
 * value, so the static_asserts pin the table to the enum's order.
 */
#include "common/Theme.h"

#include <QEvent>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QWidget>

#include <algorithm>
#include <iterator>

namespace Theme {

namespace {

// Tone entries follow a dark palette; Fixed entries keep their light value on every palette.
enum class Kind { Tone, Fixed };

// name is the word that follows "@" in a style sheet template.
struct Entry {
    Color role;
    const char* name;
    QRgb light;  // on a light palette
    Kind kind;
};

// Example: grey(0, 63) is black with alpha 63, and grey(240) is opaque.
constexpr QRgb grey(int v, int alpha = 255) { return qRgba(v, v, v, alpha); }

// In the order of the enum. Alphas: 63 and 127 are what a style sheet makes
// of 25% and 50%.
constexpr Entry kTable[] = {
    {Color::Base, "base", grey(255), Kind::Tone},
    {Color::Window, "window", grey(240), Kind::Tone},
    {Color::Panel, "panel", grey(224), Kind::Tone},
    {Color::PanelEdge, "panelEdge", grey(210), Kind::Tone},
    {Color::PanelHover, "panelHover", grey(210), Kind::Tone},
    {Color::Divider, "divider", grey(186), Kind::Tone},
    {Color::Text, "text", grey(0), Kind::Tone},
    {Color::HintText, "hintText", grey(139), Kind::Tone},
    {Color::FaintText, "faintText", grey(175), Kind::Tone},
    {Color::PressedText, "pressedText", grey(68), Kind::Tone},
    {Color::StatusText, "statusText", grey(0x70), Kind::Tone},
    {Color::IconTint, "iconTint", grey(102), Kind::Tone},
    {Color::FieldBorder, "fieldBorder", grey(0xDC), Kind::Tone},
    {Color::FieldBorderHover, "fieldBorderHover", grey(0xC0), Kind::Tone},
    {Color::FieldSelection, "fieldSelection", grey(0xA0), Kind::Tone},
    {Color::ScrollHandle, "scrollHandle", grey(0, 63), Kind::Tone},
    {Color::ScrollHandleHover, "scrollHandleHover", grey(0, 127), Kind::Tone},
    {Color::BusyOverlay, "busyOverlay", grey(128, 128), Kind::Tone},
    {Color::HeadEdge, "headEdge", grey(213), Kind::Tone},
    {Color::SecondaryText, "secondaryText", grey(100), Kind::Tone},
    {Color::ButtonEdge, "buttonEdge", grey(230), Kind::Tone},
    {Color::Edge, "edge", grey(200), Kind::Tone},
    {Color::EdgeHover, "edgeHover", grey(120), Kind::Tone},
    {Color::TitleText, "titleText", grey(128), Kind::Tone},
    {Color::LoadingText, "loadingText", grey(0x99), Kind::Tone},
    {Color::GroupBackground, "groupBackground", grey(247), Kind::Tone},
    {Color::ButtonText, "buttonText", grey(110), Kind::Tone},
    {Color::DisabledFill, "disabledFill", grey(190), Kind::Tone},
    {Color::TreeEdge, "treeEdge", grey(225), Kind::Tone},
    {Color::BandEven, "bandEven", grey(250), Kind::Tone},
    {Color::BandOdd, "bandOdd", grey(230), Kind::Tone},
    {Color::ProgressTrack, "progressTrack", grey(0xE0), Kind::Tone},
    {Color::ErrorText, "errorText", qRgb(200, 40, 40), Kind::Tone},
    {Color::TitleButtonHover, "titleButtonHover", grey(229), Kind::Tone},
    {Color::HomeBackground, "homeBackground", qRgb(0xf3, 0xf4, 0xf6), Kind::Tone},
    {Color::HomeSubtitle, "homeSubtitle", qRgb(0x64, 0x74, 0x8b), Kind::Tone},
    {Color::TabBar, "tabBar", grey(0xe6), Kind::Tone},
    {Color::TabStrip, "tabStrip", qRgb(0xF8, 0xF9, 0xFA), Kind::Tone},
    {Color::Tab, "tab", qRgb(0xF1, 0xF3, 0xF5), Kind::Tone},
    {Color::TabEdge, "tabEdge", qRgb(0xCF, 0xD4, 0xDA), Kind::Tone},
    {Color::TabText, "tabText", qRgb(0x48, 0x50, 0x56), Kind::Tone},
    {Color::TabHover, "tabHover", qRgb(0xE7, 0xED, 0xF3), Kind::Tone},
    {Color::TabCloseHover, "tabCloseHover", grey(183), Kind::Tone},
    {Color::AlternateRow, "alternateRow", grey(0xF7), Kind::Tone},
    {Color::DisabledText, "disabledText", grey(0xaa), Kind::Tone},
    {Color::DisabledEdge, "disabledEdge", grey(0xee), Kind::Tone},
    {Color::CardEdge, "cardEdge", qRgba(203, 213, 225, 210), Kind::Tone},
    {Color::CardIconBox, "cardIconBox", qRgb(248, 250, 252), Kind::Tone},
    {Color::CardTitle, "cardTitle", qRgb(30, 41, 59), Kind::Tone},
    {Color::SearchHit, "searchHit", qRgba(255, 224, 92, 190), Kind::Tone},
    {Color::SearchHitSelected, "searchHitSelected", qRgba(255, 210, 80, 150), Kind::Tone},
    {Color::MatchText, "matchText", grey(110), Kind::Tone},
    {Color::OnAccent, "onAccent", grey(255), Kind::Fixed},
    {Color::Accent, "accent", qRgb(63, 141, 244), Kind::Fixed},
    {Color::AccentPressed, "accentPressed", qRgb(40, 96, 204), Kind::Fixed},
    {Color::OpenTop, "openTop", qRgb(101, 151, 223), Kind::Fixed},
    {Color::OpenBottom, "openBottom", qRgb(82, 115, 184), Kind::Fixed},
    {Color::OpenPressed, "openPressed", qRgb(56, 98, 168), Kind::Fixed},
    {Color::FocusRing, "focusRing", qRgb(150, 180, 246), Kind::Fixed},
    {Color::ProgressChunk, "progressChunk", qRgb(0x21, 0x96, 0xF3), Kind::Fixed},
    {Color::EditorFocus, "editorFocus", qRgb(59, 130, 247), Kind::Fixed},
    {Color::CloseHover, "closeHover", qRgb(232, 17, 35), Kind::Fixed},
    {Color::ListSelection, "listSelection", qRgb(0x2a, 0x65, 0xd9), Kind::Fixed},
    {Color::ListDate, "listDate", qRgb(55, 124, 246), Kind::Fixed},
    {Color::CardAccent, "cardAccent", qRgb(37, 99, 235), Kind::Fixed},
    {Color::BadgeFill, "badgeFill", qRgb(255, 241, 242), Kind::Fixed},
    {Color::BadgeText, "badgeText", qRgb(225, 29, 72), Kind::Fixed},
};

// Evaluated at compile time, so a row added or moved out of enum order stops the build.
constexpr bool tableInEnumOrder()
{
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        if (int(kTable[i].role) != int(i))
            return false;
    }
    return true;
}
static_assert(tableInEnumOrder(), "kTable lists the colours in the order of Theme::Color");
// Assumes BadgeText is the last enumerator. Together with the check above, each enumerator has
// exactly its own row.
static_assert(std::size(kTable) == std::size_t(Color::BadgeText) + 1, "every Theme::Color has a row");

// Plain indexing, which is valid because the asserts above tie row i to enumerator i.
const Entry& entryOf(Color role) { return kTable[std::size_t(role)]; }

// Linear in each channel: t = 0 gives from, t = 1 gives to, and t = 0.25 from white to black gives
// 0.75 grey. Alpha is not mixed; the result is opaque.
QColor mix(const QColor& from, const QColor& to, qreal t)
{
    return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * t,
                            from.greenF() + (to.greenF() - from.greenF()) * t,
                            from.blueF() + (to.blueF() - from.blueF()) * t);
}

// A tone on a dark palette: as far from Base towards Text as its light value
// is from white towards black; a tinted tone keeps its hue and saturation.
QColor darkTone(const QColor& light, const QPalette& palette)
{
    // For example, grey(240) has lightness about 0.94, so towardsText is about 0.06 and the tone
    // lands just off Base. Black text gives 1, so it becomes the palette's Text.
    const qreal towardsText = 1.0 - light.lightnessF();
    QColor dark = mix(palette.color(QPalette::Base), palette.color(QPalette::Text), towardsText);
    // Greys have saturation 0 and keep the mixed colour as it is. A tinted entry keeps its own hue
    // and saturation and takes only the lightness of the mix.
    if (light.hslSaturation() > 0)
        dark = QColor::fromHslF(light.hslHueF(), light.hslSaturationF(), dark.lightnessF());
    // The alpha is carried over, so translucent entries such as the scroll handles stay
    // translucent on a dark palette.
    dark.setAlpha(light.alpha());
    return dark;
}

// Keeps a widget's style sheet template and sets it again for a new
// palette. A window hears of the application's palette as
// ApplicationPaletteChange, its children as PaletteChange; a sheet that
// already fits the palette is left alone (setting one changes the palette
// of the widget itself).
class SheetFollower : public QObject {
public:
    // setStyleSheet looks a widget's follower up by this object name.
    static constexpr const char* kName = "themeSheetFollower";

    // Parented to the widget, so it is deleted with it.
    SheetFollower(QWidget* widget, const QString& sheet) : QObject(widget), m_sheet(sheet)
    {
        setObjectName(QLatin1String(kName));
        widget->installEventFilter(this);
    }
    void setSheet(const QString& sheet) { m_sheet = sheet; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::PaletteChange) {
            auto* widget = static_cast<QWidget*>(watched);
            const QString sheet = styleSheet(m_sheet);
            // Setting a sheet changes the widget's palette and sends another PaletteChange. On
            // that second pass the sheet already matches, so the loop stops here.
            if (widget->styleSheet() != sheet)
                widget->setStyleSheet(sheet);
        }
        // Returns false so the widget still handles the palette event itself.
        return false;
    }

private:
    QString m_sheet;
};

} // namespace

bool isDark(const QPalette& palette)
{
    // When both lightnesses are equal, the palette counts as light.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

bool isDark() { return isDark(QGuiApplication::palette()); }

QColor color(Color role, const QPalette& palette)
{
    const Entry& entry = entryOf(role);
    const QColor light = QColor::fromRgba(entry.light);
    // On a light palette, and for Fixed entries on any palette, the table value is returned
    // unchanged.
    if (entry.kind == Kind::Fixed || !isDark(palette))
        return light;
    return darkTone(light, palette);
}

QColor color(Color role) { return color(role, QGuiApplication::palette()); }

QString css(const QColor& color)
{
    if (color.alpha() == 255)
        return QStringLiteral("rgb(%1,%2,%3)").arg(color.red()).arg(color.green()).arg(color.blue());
    // Example: grey(0, 63) gives "rgba(0,0,0,63)", and grey(240) gives "rgb(240,240,240)".
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

QString styleSheet(const QString& sheet, const QPalette& palette)
{
    // The name is letters only, so a digit, hyphen or space ends it. The + is greedy, so "@tabBar"
    // is read whole rather than as "@tab".
    static const QRegularExpression token(QStringLiteral("@([A-Za-z]+)"));
    QString out;
    out.reserve(sheet.size());
    qsizetype done = 0;
    for (auto it = token.globalMatch(sheet); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString name = match.captured(1);
        // A linear search of the table for each token.
        const auto found = std::find_if(std::begin(kTable), std::end(kTable),
                                        [&](const Entry& e) { return name == QLatin1String(e.name); });
        // done is not advanced, so an unknown token's text is copied unchanged together with the
        // next chunk.
        if (found == std::end(kTable))
            continue;
        // Copies the text between the previous replacement and this token.
        out += QStringView(sheet).mid(done, match.capturedStart() - done);
        out += css(color(found->role, palette));
        done = match.capturedEnd();
    }
    // The tail after the last replacement; when nothing matched, this is the whole sheet.
    out += QStringView(sheet).mid(done);
    return out;
}

QString styleSheet(const QString& sheet) { return styleSheet(sheet, QGuiApplication::palette()); }

void setStyleSheet(QWidget* widget, const QString& sheet)
{
    if (!widget)
        return;
    // The follower knows the new template before the sheet changes the
    // widget's palette (and so calls it).
    QObject* existing = widget->findChild<QObject*>(QLatin1String(SheetFollower::kName), Qt::FindDirectChildrenOnly);
    // dynamic_cast skips any other child that happens to carry the same object name.
    if (auto* follower = dynamic_cast<SheetFollower*>(existing))
        follower->setSheet(sheet);
    else
        new SheetFollower(widget, sheet);
    // This runs after the follower holds the new template, so the palette change it causes
    // reapplies the same string and stops there.
    widget->setStyleSheet(styleSheet(sheet));
}

} // namespace Theme
