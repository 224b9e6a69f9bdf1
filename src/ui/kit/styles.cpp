/*
 * Builds the shared style values behind the named accessors, each held in a function-local static.
 * A variant starts from the defaults in the struct, or from a copy of standard(), and overwrites
 * just what differs, so a change to standard() also reaches the variants copied from it. Text
 * styles are looked up at the first call and kept from then on. The accessors return const
 * references that stay valid until the program ends; a caller wanting other sizes copies the value
 * and changes the copy.
 */
#include "ui/kit/styles.h"

// The theme's sizes for every kind of piece. Each value is built once, on first use.
namespace Ost {

namespace {

// Works on a copy and returns it, so it can wrap a call directly, as in spaced(mono(10.5, 600),
// 0.8).
TextStyle spaced(TextStyle s, qreal letterSpacing)
{
    s.letterSpacing = letterSpacing;
    return s;
}

}  // namespace

const ButtonStyle &ButtonStyle::standard()
{
    static const ButtonStyle s = [] {
        ButtonStyle b;
        // The Ost:: prefix is needed: inside ButtonStyle a plain text would find the static member
        // text() first.
        b.label = Ost::text(TextRole::LabelLarge).withSize(15);
        return b;
    }();
    return s;
}

const ButtonStyle &ButtonStyle::text()
{
    static const ButtonStyle s = [] {
        // Keeps the label at 15 and the minimum width of 64 from standard().
        ButtonStyle b = standard();
        b.height = 40;
        b.paddingX = 12;
        return b;
    }();
    return s;
}

const ButtonStyle &ButtonStyle::compact()
{
    static const ButtonStyle s = [] {
        ButtonStyle b = standard();
        b.height = 36;
        b.paddingX = 14;
        // Icon and spinner shrink with the label, while the 8 px icon gap and the minimum width of
        // 64 stay as in standard().
        b.label = Ost::text(TextRole::LabelLarge).withSize(13);
        b.iconSize = 16;
        b.spinnerRadius = 7;
        return b;
    }();
    return s;
}

const IconButtonStyle &IconButtonStyle::standard()
{
    // A const object without an initialiser compiles because the struct's fields have defaults; a
    // plain int or qreal added without one would break this line.
    static const IconButtonStyle s;
    return s;
}

const SegmentedStyle &SegmentedStyle::standard()
{
    static const SegmentedStyle s = [] {
        SegmentedStyle g;
        g.label = text(TextRole::LabelLarge).withSize(13.5);
        return g;
    }();
    return s;
}

const SegmentedStyle &SegmentedStyle::compact()
{
    static const SegmentedStyle s = [] {
        // The minimum segment width of 48 and the text inset of 8 carry over from standard().
        SegmentedStyle g = standard();
        g.height = 32;
        g.paddingX = 12;
        g.label = text(TextRole::LabelLarge).withSize(12);
        return g;
    }();
    return s;
}

const ChipStyle &ChipStyle::standard()
{
    static const ChipStyle s = [] {
        ChipStyle c;
        c.label = mono(12);
        return c;
    }();
    return s;
}

const SwitchStyle &SwitchStyle::standard()
{
    static const SwitchStyle s;
    return s;
}

const ExpandButtonStyle &ExpandButtonStyle::standard()
{
    static const ExpandButtonStyle s = [] {
        ExpandButtonStyle e;
        e.label = mono(11);
        return e;
    }();
    return s;
}

const CardStyle &CardStyle::standard()
{
    static const CardStyle s;
    return s;
}

const CardStyle &CardStyle::clickable()
{
    static const CardStyle s = [] {
        CardStyle c = standard();
        // The hover and press opacities already have defaults in the struct, so the flag is the
        // one difference.
        c.pressable = true;
        return c;
    }();
    return s;
}

const CardStyle &CardStyle::inset()
{
    static const CardStyle s = [] {
        // The line border is kept from standard(), and the box stays non-pressable.
        CardStyle c = standard();
        c.radius = 16;
        c.fill = Role::Background;
        return c;
    }();
    return s;
}

const StatStyle &StatStyle::standard()
{
    static const StatStyle s = [] {
        StatStyle t;
        // Plain label would name the struct's own field here, hence the Ost:: prefix.
        t.label = Ost::label(std::nullopt, 10.5);
        t.note = Ost::text(TextRole::BodySmall);
        return t;
    }();
    return s;
}

const PanelStyle &PanelStyle::standard()
{
    static const PanelStyle s = [] {
        PanelStyle p;
        p.title = Ost::label();
        return p;
    }();
    return s;
}

const PillStyle &PillStyle::standard()
{
    static const PillStyle s = [] {
        PillStyle p;
        p.label = spaced(mono(10.5, 600), 0.8);
        return p;
    }();
    return s;
}

const CountBadgeStyle &CountBadgeStyle::standard()
{
    static const CountBadgeStyle s = [] {
        CountBadgeStyle b;
        // A fixed colour instead of a palette role: the text is white whatever the palette.
        b.label = mono(10.5, 600, QColor(Qt::white));
        return b;
    }();
    return s;
}

const ListTileStyle &ListTileStyle::standard()
{
    static const ListTileStyle s;
    return s;
}

const ListTileStyle &ListTileStyle::clickable()
{
    static const ListTileStyle s = [] {
        ListTileStyle t = standard();
        t.pressable = true;
        return t;
    }();
    return s;
}

const TopBarStyle &TopBarStyle::standard()
{
    static const TopBarStyle s;
    return s;
}

const MenuStyle &MenuStyle::standard()
{
    static const MenuStyle s = [] {
        MenuStyle m;
        m.text = Ost::text(TextRole::BodyMedium);
        return m;
    }();
    return s;
}

const ExpanderStyle &ExpanderStyle::standard()
{
    static const ExpanderStyle s = [] {
        ExpanderStyle e;
        e.title = Ost::text(TextRole::TitleSmall);
        return e;
    }();
    return s;
}

namespace {

// Text styles common to the three kinds of navigation. The entry size has no default, and an unset
// QSize is (-1, -1), so each caller must fill in item.
NavStyle stackedNav()
{
    NavStyle n;
    n.label = spaced(mono(10.5, 400, Role::Muted), 0.6);
    n.badge = mono(9.5, 600, QColor(Qt::white));
    n.rowBadge = mono(11, 600, Role::Muted);
    return n;
}

}  // namespace

const NavStyle &NavStyle::bar()
{
    static const NavStyle s = [] {
        NavStyle n = stackedNav();
        n.margins = {8, 1, 8, 0};
        n.spacing = 4;
        n.item = {64, 68};
        n.minItemWidth = 48;
        // Matches the entry height set above; change the two together. With the default sizes,
        // indicator, gap and label end at 10 + 30 + 4 + 18 = 62 of the 68.
        n.fixedExtent = 68;
        n.indicatorTop = 10;
        return n;
    }();
    return s;
}

const NavStyle &NavStyle::rail()
{
    static const NavStyle s = [] {
        NavStyle n = stackedNav();
        n.margins = {0, 16, 0, 16};
        n.spacing = 12;
        n.item = {88, 64};
        // Here the fixed extent is a width and goes with the entry's 88. The stacked parts end at
        // 4 + 30 + 4 + 18 = 56 of the 64.
        n.fixedExtent = 88;
        n.indicatorTop = 4;
        return n;
    }();
    return s;
}

const NavStyle &NavStyle::side()
{
    static const NavStyle s = [] {
        NavStyle n = stackedNav();
        // fixedExtent is left at 0, so the list's size is free.
        n.margins = {0, 0, 0, 0};
        n.spacing = 2;
        n.item = {200, 40};
        return n;
    }();
    return s;
}

const FieldStyle &FieldStyle::standard()
{
    static const FieldStyle s = [] {
        FieldStyle f;
        f.text = Ost::text(TextRole::BodyLarge);
        f.label = Ost::text(TextRole::BodySmall).withColor(Role::Muted);
        f.error = Ost::text(TextRole::BodySmall).withColor(Signal::red);
        return f;
    }();
    return s;
}

const FieldStyle &FieldStyle::code()
{
    static const FieldStyle s = [] {
        // Label and error line keep their fonts; just the typed text changes.
        FieldStyle f = standard();
        f.text = mono(15);
        return f;
    }();
    return s;
}

const FieldStyle &FieldStyle::area()
{
    static const FieldStyle s = [] {
        FieldStyle f = standard();
        // The right side has 10 instead of the standard 16.
        f.padding = {16, 8, 10, 8};
        f.labelGap = 2;
        return f;
    }();
    return s;
}

const SnackBarStyle &SnackBarStyle::standard()
{
    static const SnackBarStyle s = [] {
        SnackBarStyle b;
        // The background role is readable because the default fill is the ink role; change the two
        // as a pair.
        b.text = Ost::text(TextRole::BodyLarge).withSize(15).withColor(Role::Background);
        b.text.lineHeight = 1.35;
        return b;
    }();
    return s;
}

const SheetStyle &SheetStyle::dialog()
{
    static const SheetStyle s;
    return s;
}

const SheetStyle &SheetStyle::bottomSheet()
{
    // Starts from the struct's defaults and not from dialog(), so an override added there would
    // not reach sheets. The top padding of 30 clears the drag handle, which ends at 10 + 4 = 14.
    static const SheetStyle s = [] {
        SheetStyle b;
        b.padding = {24, 30, 24, 24};
        b.titleGap = 16;
        b.bodyTop = 0;
        b.maxWidth = 640;
        b.animationMs = 240;
        return b;
    }();
    return s;
}

const ProgressStyle &ProgressStyle::standard()
{
    static const ProgressStyle s;
    return s;
}

}  // namespace Ost
