#pragma once

#include <QMargins>
#include <QPointF>
#include <QSize>
#include <QSizeF>

#include "ui/kit/theme.h"

// Sizes and variants of the kit's pieces: one small struct per kind of piece, with the theme's
// values as named defaults. A piece takes its style from the theme unless given another one, so
// a screen that needs a denser or larger piece picks a style instead of adding a flag. Colours
// stay palette roles (or signal colours) resolved when the piece paints.
namespace Ost {

// Push buttons (Button). The shape is a stadium; the label is drawn in the button's colour.
struct ButtonStyle {
    int height = 48;
    int paddingX = 22;     // each side of the label
    int minWidth = 64;
    TextStyle label;       // its colour is replaced by the button's
    qreal iconSize = 18;   // leading icon
    qreal iconGap = 8;     // between icon and label
    qreal spinnerRadius = 8;
    qreal outlineWidth = 1.2;  // outlined kind

    static const ButtonStyle &standard();  // filled and outlined
    static const ButtonStyle &text();      // text-only buttons: Material's lighter 40 x 12
    static const ButtonStyle &compact();   // dense toolbars, cards: 36 high, label at 13
};

// Round buttons holding one icon (IconButton).
struct IconButtonStyle {
    int size = 40;
    qreal iconInset = 9;  // from the edge to the icon

    static const IconButtonStyle &standard();
};

// A row of segments (SegmentedButton).
struct SegmentedStyle {
    int height = 40;
    int paddingX = 16;   // each side of a segment's label
    int minSegmentWidth = 48;
    TextStyle label;
    qreal textInset = 8;  // label box inside the segment

    static const SegmentedStyle &standard();
    static const SegmentedStyle &compact();  // 32 high, label at 12
};

// Chips (Chip): a stadium with a line border.
struct ChipStyle {
    int height = 32;
    qreal paddingX = 12;
    TextStyle label;
    qreal iconSize = 16;
    qreal iconGap = 6;
    qreal dotDiameter = 7;
    qreal dotGap = 7;
    qreal borderWidth = 1;

    static const ChipStyle &standard();
};

// On/off switches (Switch).
struct SwitchStyle {
    QSize track = {52, 32};
    qreal outlineWidth = 2;
    qreal thumbOff = 16;      // thumb diameter when off
    qreal thumbOn = 24;       // ... when on
    qreal thumbPressed = 28;  // ... while pressed
    qreal thumbInset = 16;    // from the track's end to the thumb's centre
    qreal haloRadius = 20;    // state layer around the thumb
    Tint thumbOnColor = Qt::white;

    static const SwitchStyle &standard();
};

// The "Agrandir" / "Fermer" pill (ExpandButton).
struct ExpandButtonStyle {
    TextStyle label;
    qreal paddingX = 10;
    int paddingY = 4;
    qreal iconSize = 13;
    qreal iconGap = 5;

    static const ExpandButtonStyle &standard();
};

// Card surfaces (Card and the pieces built on it). A pressable card emits clicked() and shows a
// state layer of ink on hover and press.
struct CardStyle {
    qreal radius = 20;
    Tint fill = Role::Card;
    std::optional<Tint> border = Tint(Role::Line);  // nullopt: no border
    qreal borderWidth = 1;
    bool pressable = false;
    qreal hoverOpacity = 0.04;
    qreal pressOpacity = 0.08;

    static const CardStyle &standard();
    static const CardStyle &clickable();  // the standard card, pressable
    static const CardStyle &inset();      // a box inside a card: background fill, radius 16
};

// Figures on a card (Stat, Tile): label, value, optional note.
struct StatStyle {
    QMargins padding = {18, 16, 18, 16};
    TextStyle label;        // shown in upper case, one line
    int labelGap = 10;      // between label and value
    qreal valueSize = 30;   // figure style at this size, scaled down to fit
    int noteGap = 4;        // between value and note, only with a note
    int noteMaxLines = 2;
    TextStyle note;

    static const StatStyle &standard();
};

// Titled cards (Panel).
struct PanelStyle {
    QMargins padding = {14, 14, 14, 14};
    TextStyle title;     // shown in upper case, one line
    int titleGap = 10;   // between the title row and the pieces
    int headSpacing = 8; // between the title and its trailing piece

    static const PanelStyle &standard();
};

// Pills (Pill): upper-case text in a stadium.
struct PillStyle {
    TextStyle label;
    int paddingX = 8;
    int paddingY = 4;
    qreal tintOpacity = 0.14;  // tinted look: the colour behind the text
    qreal borderWidth = 1;     // outlined look

    static const PillStyle &standard();
};

// Count badges (CountBadge).
struct CountBadgeStyle {
    TextStyle label;  // its colour is the text's
    int height = 20;
    int minWidth = 20;
    int paddingX = 6;

    static const CountBadgeStyle &standard();
};

// Rows (ListTile, SwitchRow). A pressable row emits clicked() and shows a rounded highlight.
struct ListTileStyle {
    QMargins padding = {16, 10, 16, 10};
    int spacing = 16;  // between leading icon, texts and trailing piece
    int leadingIconSize = 22;
    int textGap = 2;   // between title and subtitle
    int minHeight = 56;
    int titleMaxLines = 2;
    int subtitleMaxLines = 3;
    bool pressable = false;
    QMarginsF highlightInset = {4, 2, 4, 2};
    qreal highlightRadius = 12;
    qreal highlightOpacity = 0.05;

    static const ListTileStyle &standard();
    static const ListTileStyle &clickable();
};

// Top bars (TopBar).
struct TopBarStyle {
    QMargins padding = {12, 8, 12, 9};
    int spacing = 8;       // between back button, titles and actions
    int titleIndent = 4;
    int titleGap = 2;      // between title and subtitle
    int actionSpacing = 4;
    int minHeight = 64;
    int dividerWidth = 1;  // bottom border

    static const TopBarStyle &standard();
};

// Popup menus (PopupMenu) and their items.
struct MenuStyle {
    QMargins padding = {1, 6, 1, 6};
    qreal radius = 14;
    int itemHeight = 40;
    int itemMinWidth = 160;
    QMarginsF itemInset = {4, 1, 4, 1};  // highlight inside an item
    qreal itemRadius = 10;
    qreal itemPaddingX = 16;   // the item's width: label plus this on each side
    qreal textEnd = 12;        // room kept after the label when painting
    qreal iconSize = 18;
    qreal iconAdvance = 30;    // from the icon's left edge to the label
    qreal focusOpacity = 0.08;
    int anchorGap = 4;         // between the anchor and the menu
    TextStyle text;

    static const MenuStyle &standard();
};

// The heading row of an Expander.
struct ExpanderStyle {
    int height = 48;
    qreal paddingX = 16;       // before the title
    qreal chevronRoom = 44;    // kept after the title for the chevron
    qreal chevronCentre = 28;  // from the right edge
    qreal chevronSize = 20;
    qreal highlightInsetY = 2;
    qreal highlightRadius = 12;
    qreal stateScale = 0.6;    // state layer at this share of the usual opacity
    TextStyle title;

    static const ExpanderStyle &standard();
};

// Navigation entries: bottom bar and rail stack an indicator over a label; the side list paints
// rows. One value per kind of navigation.
struct NavStyle {
    QMargins margins;
    int spacing = 4;
    QSize item;        // entry size; the bar's width is the label's (see minItemWidth)
    int minItemWidth = 0;   // bar: narrowest an entry shrinks to
    int fixedExtent = 0;    // bar height or rail width; 0: free
    // Bar and rail.
    qreal indicatorTop = 10;
    QSizeF indicator = {56, 30};
    qreal iconSize = 22;
    qreal labelGap = 4;
    qreal labelHeight = 18;
    qreal labelPadding = 8;  // bar: added to the label's width
    TextStyle label;         // weight 600 and ink when selected, muted otherwise
    TextStyle badge;         // small badge on the indicator
    qreal badgeHeight = 16;
    qreal badgePadding = 9;  // added to the badge text's width
    QPointF badgeOffset = {6, 4};  // from the indicator's top centre
    // Side list.
    qreal rowRadius = 12;
    qreal rowIconX = 12;
    qreal rowIconSize = 18;
    qreal rowTextX = 40;
    qreal rowPaddingRight = 12;
    qreal rowBadgeGap = 8;
    TextStyle rowBadge;

    static const NavStyle &bar();
    static const NavStyle &rail();
    static const NavStyle &side();
};

// Input fields (TextField, TextArea).
struct FieldStyle {
    QMargins padding = {16, 8, 16, 8};
    int labelGap = 0;       // between label and text
    int errorGap = 6;       // between box and error line
    int editMinHeight = 26;
    qreal radius = 14;
    qreal borderWidth = 1;
    qreal focusWidth = 1.5;
    qreal errorWidth = 1.2;
    TextStyle text;         // what the user types
    TextStyle label;
    TextStyle error;

    static const FieldStyle &standard();
    static const FieldStyle &code();  // monospace text: codes, addresses
    static const FieldStyle &area();  // multi-line
};

// Snack bars.
struct SnackBarStyle {
    QMargins padding = {18, 4, 6, 4};
    int spacing = 8;
    int endSpace = 10;  // after the text when there is no action
    int minHeight = 48;
    int minWidth = 320;
    int maxWidth = 560;
    int narrowestWidth = 200;
    int sideMargin = 16;
    int bottomMargin = 20;
    qreal radius = 14;
    int maxLines = 3;
    TextStyle text;
    Tint fill = Role::Ink;
    Tint action = Role::Accent;

    static const SnackBarStyle &standard();
};

// Dialogs and bottom sheets.
struct SheetStyle {
    qreal radius = 24;
    QMargins padding = {24, 24, 24, 20};
    int titleGap = 14;
    int bodyTop = 12;
    int bodySpacing = 12;
    int actionsGap = 20;
    int actionSpacing = 8;
    int maxWidth = 560;
    int minWidth = 200;
    int windowMargin = 48;   // dialog: room kept around it
    qreal slide = 12;        // dialog: how far it rises while appearing
    qreal maxHeight = 0.85;  // sheet: share of the window
    QSizeF handle = {32, 4}; // sheet: drag handle
    qreal handleTop = 10;
    qreal handleOpacity = 0.5;
    int animationMs = 180;

    static const SheetStyle &dialog();
    static const SheetStyle &bottomSheet();
};

// Linear and circular progress.
struct ProgressStyle {
    int height = 4;              // bar
    qreal runLength = 0.35;      // indeterminate bar: share of the width
    int runMs = 1500;
    Tint track = Role::Raised;
    Tint fill = Role::Accent;
    qreal minStroke = 2;         // spinner
    qreal strokeDivisor = 10;    // spinner: diameter per stroke width
    qreal trackOpacity = 0.18;   // spinner: the full circle behind the arc
    int spinMs = 1100;

    static const ProgressStyle &standard();
};

}  // namespace Ost
