/*
 * Fits child widgets to the width they are given. Bounded leaves this to a Qt layout, while Pair
 * and TileFlow have none: a parent layout asks heightForWidth(), grants a size, and resizeEvent()
 * then sets the children's geometry. The height asked for and the placement must agree, so both
 * use the same helpers: arrangementFor() and pieceHeight() for a pair, TileMetrics for a grid.
 * Where the needed height may have changed, updateGeometry() makes the parent ask again.
 */
#include "ui/kit/layout.h"

#include <QBoxLayout>
#include <QResizeEvent>

#include <algorithm>
#include <cmath>

namespace Ost {

// ---- Bounded

Bounded::Bounded(QWidget *piece, int maxWidth, QWidget *parent) : QWidget(parent), m_piece(piece)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    piece->setParent(this);
    piece->setMaximumWidth(maxWidth);
    row->addStretch(0);
    row->addWidget(piece, 1, Qt::AlignTop);
    row->addStretch(0);
    // Replaces the alignment given to addWidget(). With an alignment set, the layout gives the
    // piece no more than its preferred size instead of stretching it over the cell.
    row->setAlignment(piece, Qt::AlignTop | Qt::AlignHCenter);
}

// ---- Pair

Pair::Arrangement Pair::arrangementFor(bool hasFirst, bool hasSecond, int width)
{
    if (!hasFirst && !hasSecond)
        return Arrangement::Empty;
    if (!hasSecond)
        return Arrangement::FirstOnly;
    if (!hasFirst)
        return Arrangement::SecondOnly;
    // The limit itself counts as wide: 600 gives SideBySide, 599 gives Stacked.
    return width >= sideBySideFrom ? Arrangement::SideBySide : Arrangement::Stacked;
}

Pair::Pair(QWidget *first, QWidget *second, int topSpace, QWidget *parent)
    : QWidget(parent), m_first(first), m_second(second), m_topSpace(topSpace)
{
    if (first)
        first->setParent(this);
    if (second)
        second->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Presence means a non-null pointer here, so a piece that is merely hidden keeps its space.
    m_arrangement = arrangementFor(first, second, width());
}

namespace {
int pieceHeight(QWidget *w, int width)
{
    if (!w)
        return 0;
    const int h = w->hasHeightForWidth() ? w->heightForWidth(width) : w->sizeHint().height();
    // A piece is not made lower than its own minimum hint, even if its height for this width is
    // smaller.
    return std::max(h, w->minimumSizeHint().height());
}
}  // namespace

// Must mirror place(): a gap changed in one has to change in the other. m_topSpace counts only
// when a single piece is present. At 500 wide, pieces 100 and 80 high need 100 + 12 + 80 = 192; at
// 800 each gets (800 - 16) / 2 = 392 and the taller one decides.
int Pair::heightForWidth(int width) const
{
    switch (arrangementFor(m_first, m_second, width)) {
    case Arrangement::Empty:
        return 0;
    case Arrangement::FirstOnly:
        return m_topSpace + pieceHeight(m_first, width);
    case Arrangement::SecondOnly:
        return m_topSpace + pieceHeight(m_second, width);
    case Arrangement::SideBySide: {
        const int half = (width - 16) / 2;
        return std::max(pieceHeight(m_first, half), pieceHeight(m_second, half));
    }
    case Arrangement::Stacked:
        return pieceHeight(m_first, width) + 12 + pieceHeight(m_second, width);
    }
    return 0;
}

QSize Pair::sizeHint() const
{
    // The wider piece sets the width, so two pieces that each hint at 300 are measured stacked,
    // although the pair may later be granted room for both side by side.
    const int w = std::max(m_first ? m_first->sizeHint().width() : 0, m_second ? m_second->sizeHint().width() : 0);
    return {w, heightForWidth(w)};
}

// Lets a parent layout narrow the pair below what its pieces hint at.
QSize Pair::minimumSizeHint() const { return {0, 0}; }

void Pair::resizeEvent(QResizeEvent *) { place(width()); }

void Pair::place(int width)
{
    const Arrangement a = arrangementFor(m_first, m_second, width);
    const bool changed = a != m_arrangement;
    m_arrangement = a;
    switch (a) {
    case Arrangement::Empty:
        break;
    case Arrangement::FirstOnly:
        m_first->setGeometry(0, m_topSpace, width, pieceHeight(m_first, width));
        break;
    case Arrangement::SecondOnly:
        m_second->setGeometry(0, m_topSpace, width, pieceHeight(m_second, width));
        break;
    case Arrangement::SideBySide: {
        const int half = (width - 16) / 2;
        // Both pieces take the full height of the pair, so their bottom edges line up even when
        // their contents differ.
        const int h = height();
        m_first->setGeometry(0, 0, half, h);
        // Anchored to the right edge, so an odd width widens the gap: at 801 the halves are 392
        // and the gap is 17.
        m_second->setGeometry(width - half, 0, half, h);
        break;
    }
    case Arrangement::Stacked: {
        const int h1 = pieceHeight(m_first, width);
        m_first->setGeometry(0, 0, width, h1);
        m_second->setGeometry(0, h1 + 12, width, pieceHeight(m_second, width));
        break;
    }
    }
    // Runs during a resize, so the parent is asked for a new height only when the arrangement
    // switched, not on each pixel of a drag.
    if (changed)
        updateGeometry();
}

// ---- TileMetrics, TileFlow

int TileMetrics::columns(int width) const
{
    // With maxTileWidth 200, gap 10 and no padding, a width of 500 gives 500 / 210 = 2.38, rounded
    // up to 3 columns. The lower bound of 1 also covers a zero or negative width, since callers
    // divide by the result.
    return std::max(1, int(std::ceil(double(width - 2 * padding) / double(maxTileWidth + gap))));
}

int TileMetrics::height(int count, int width) const
{
    const int cols = columns(width);
    // Rounds up: 7 tiles in 3 columns give (7 + 2) / 3 = 3 rows. No rows must return early, as the
    // formula below would subtract a gap.
    const int rows = (count + cols - 1) / cols;
    if (rows == 0)
        return 2 * padding;
    return 2 * padding + rows * tileHeight + (rows - 1) * gap;
}

int TileMetrics::widthFor(int columns) const { return 2 * padding + columns * maxTileWidth + (columns - 1) * gap; }

TileFlow::TileFlow(TileMetrics metrics, QWidget *parent) : QWidget(parent), m_metrics(metrics)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

int TileFlow::heightForWidth(int width) const { return m_metrics.height(int(m_tiles.size()), width); }

void TileFlow::appendTile(QWidget *tile)
{
    tile->setParent(this);
    m_tiles.append(tile);
    // setParent() hides a widget, so the tile has to be shown explicitly.
    tile->show();
    updateGeometry();
}

void TileFlow::setTiles(const QList<QWidget *> &tiles)
{
    m_tiles = tiles;
    for (QWidget *tile : m_tiles) {
        if (tile->parentWidget() != this)
            tile->setParent(this);
        tile->show();
        // Children in tile order: assistive technology and Tab read them so. Tiles never
        // overlap, so the stacking this also sets shows nowhere.
        tile->raise();
    }
    updateGeometry();
    // A new order may need the same height, in which case no resize would come to move the tiles.
    placeTiles();
}

void TileFlow::resizeEvent(QResizeEvent *) { placeTiles(); }

void TileFlow::placeTiles()
{
    const TileMetrics &m = m_metrics;
    const int cols = m.columns(width());
    // Kept fractional; both edges of a tile are rounded from it, rather than its width, so errors
    // do not add up along a row. With 3 columns, gap 10 and no padding, 505 gives tiles of 161.67,
    // drawn 162, 161 and 162 wide, and the last ends exactly at 505.
    const double tile = double(width() - 2 * m.padding - (cols - 1) * m.gap) / cols;
    for (int i = 0; i < m_tiles.size(); ++i) {
        const int r = i / cols;
        const int c = i % cols;
        const int x = m.padding + int(std::round(c * (tile + m.gap)));
        const int right = m.padding + int(std::round(c * (tile + m.gap) + tile));
        const int y = m.padding + r * (m.tileHeight + m.gap);
        m_tiles[i]->setGeometry(x, y, right - x, m.tileHeight);
    }
}

}  // namespace Ost
