#pragma once
// The colours of the host's and the module's style sheets, in one table.
//
// Every colour is written down as it looks on a light desktop palette, and
// on such a palette it is given exactly so. On a dark palette (its window
// darker than its window text) a tone keeps its place between background
// and text: it is mixed from the palette's Base and Text in the proportion
// that black and white give its light value, keeping its hue; so a light
// grey background becomes a dark one and grey text stays readable. Accents
// (coloured buttons, the focus ring, the text on them) are the same on
// every palette.
//
// Style sheets name colours as "@name" (the names of the table in
// Theme.cpp); styleSheet() puts the colours in. Everything here runs on the
// GUI thread.

#include <QColor>
#include <QPalette>
#include <QString>

class QWidget;

namespace Theme {

enum class Color {
    // Backgrounds and lines of the module's window.
    Base,               // @base: white areas (scroll tracks, dialogs, detail pages)
    Window,             // @window: toolbars, home page, empty detail pane
    Panel,              // @panel: folder tree, sort bar, mail header
    PanelEdge,          // @panelEdge: top lines of the tree and the sort bar
    PanelHover,         // @panelHover: "Sort by" under the mouse
    Divider,            // @divider: lines between the panes
    Text,               // @text: black text
    HintText,           // @hintText: "Add or drag files here"
    FaintText,          // @faintText: "No Item Selected"
    PressedText,        // @pressedText: a tool button held down
    StatusText,         // @statusText: the search status line
    IconTint,           // @iconTint: the search box's field menu arrow
    FieldBorder,        // @fieldBorder: the search box and plain buttons
    FieldBorderHover,   // @fieldBorderHover
    FieldSelection,     // @fieldSelection: selected text in the search box
    ScrollHandle,       // @scrollHandle: thin scroll bars
    ScrollHandleHover,  // @scrollHandleHover
    BusyOverlay,        // @busyOverlay: veil over the pages while files open
    // The mail view and the detail pages.
    HeadEdge,       // @headEdge: line below the mail header
    SecondaryText,  // @secondaryText: addresses and recipients
    ButtonEdge,     // @buttonEdge: the attachments button
    Edge,           // @edge: frames of detail pages and dialog buttons
    EdgeHover,      // @edgeHover
    TitleText,      // @titleText: headings of detail sections
    LoadingText,    // @loadingText: "Loading..." over the mail body
    // The export dialog.
    GroupBackground,  // @groupBackground: the boxes of kinds
    ButtonText,       // @buttonText: Cancel
    DisabledFill,     // @disabledFill: a disabled accent button
    TreeEdge,         // @treeEdge: frame of the dialog's tree
    BandEven,         // @bandEven: rows of the dialog's tree
    BandOdd,          // @bandOdd
    ProgressTrack,    // @progressTrack
    ErrorText,        // @errorText: counts of failed items
    // The host's window.
    TitleButtonHover,  // @titleButtonHover: menu, minimise, maximise
    HomeBackground,    // @homeBackground: the home page of module cards
    HomeSubtitle,      // @homeSubtitle
    TabBar,            // @tabBar
    TabStrip,          // @tabStrip
    Tab,               // @tab
    TabEdge,           // @tabEdge
    TabText,           // @tabText
    TabHover,          // @tabHover
    TabCloseHover,     // @tabCloseHover
    AlternateRow,      // @alternateRow: every other bookmark
    DisabledText,      // @disabledText
    DisabledEdge,      // @disabledEdge
    CardEdge,          // @cardEdge: frame of a module card on the home page
    CardIconBox,       // @cardIconBox: the box behind a card's icon
    CardTitle,         // @cardTitle
    // The item list.
    SearchHit,          // @searchHit: a search term found in a row
    SearchHitSelected,  // @searchHitSelected: the same in the selected row
    MatchText,          // @matchText: where in an item a search term was found
    // Accents: the same on every palette.
    OnAccent,        // @onAccent: text on accent fills
    Accent,          // @accent: the dialog's OK button
    AccentPressed,   // @accentPressed
    OpenTop,         // @openTop: "Add File(s)", top of its gradient
    OpenBottom,      // @openBottom
    OpenPressed,     // @openPressed
    FocusRing,       // @focusRing: the focused search box
    ProgressChunk,   // @progressChunk
    EditorFocus,     // @editorFocus: a bookmark being renamed
    CloseHover,      // @closeHover: the window's close button
    ListSelection,   // @listSelection: the selected row of the item list
    ListDate,        // @listDate: the dates in the item list
    CardAccent,      // @cardAccent: a hovered card's frame and arrow
    BadgeFill,       // @badgeFill: a card's badge
    BadgeText,       // @badgeText
};

// True when the palette's window is darker than its window text.
bool isDark(const QPalette& palette);
bool isDark();

// The colour for palette (the application's palette by default).
QColor color(Color role, const QPalette& palette);
QColor color(Color role);

// "rgb(r,g,b)", or "rgba(r,g,b,a)" with alpha 0..255 when not opaque.
QString css(const QColor& color);

// sheet with every "@name" of the table replaced by its colour for palette.
// Unknown names stay as they are (Qt then ignores the rule's value).
QString styleSheet(const QString& sheet, const QPalette& palette);
QString styleSheet(const QString& sheet);

// Sets styleSheet(sheet) on widget, and again whenever the application's
// palette changes (a desktop switching between light and dark).
void setStyleSheet(QWidget* widget, const QString& sheet);

} // namespace Theme
