#pragma once

#include <QList>
#include <QWidget>

class QBoxLayout;

// Layout pieces shared by the screens: bounded columns, pairs, tile grids.
namespace Ost {

// Its piece at the top centre, no wider than `maxWidth`.
class Bounded : public QWidget {
    Q_OBJECT
public:
    Bounded(QWidget *piece, int maxWidth, QWidget *parent = nullptr);
    QWidget *piece() const { return m_piece; }

private:
    QWidget *m_piece;
};

// Two optional pieces: nothing when both are absent; the one present below `topSpace` when
// only one is; else side by side with equal widths and 16 between them from 600 px up,
// stacked with 12 between them below.
class Pair : public QWidget {
    Q_OBJECT
public:
    enum class Arrangement { Empty, FirstOnly, SecondOnly, SideBySide, Stacked };
    static constexpr int sideBySideFrom = 600;
    static Arrangement arrangementFor(bool hasFirst, bool hasSecond, int width);

    Pair(QWidget *first, QWidget *second, int topSpace = 0, QWidget *parent = nullptr);
    Arrangement arrangement() const { return m_arrangement; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void place(int width);
    QWidget *m_first;
    QWidget *m_second;
    int m_topSpace;
    Arrangement m_arrangement = Arrangement::Empty;
};

// Geometry of a TileFlow: tiles at most maxTileWidth wide and tileHeight high, gap apart,
// padding around the whole grid.
struct TileMetrics {
    int maxTileWidth;
    int tileHeight;
    int gap;
    int padding = 0;

    // Columns for a grid `width` wide (at least one): as many as keep every tile within
    // maxTileWidth.
    int columns(int width) const;
    // Height the grid needs for `count` tiles at `width`; the padding alone for none.
    int height(int count, int width) const;
    // Width that holds `columns` tiles at their largest.
    int widthFor(int columns) const;
};

// Tiles in rows filled from the left, in equal columns that share the width; the height follows
// the width. Subclasses say which tiles and give the size hints.
class TileFlow : public QWidget {
    Q_OBJECT
public:
    explicit TileFlow(TileMetrics metrics, QWidget *parent = nullptr);
    const TileMetrics &metrics() const { return m_metrics; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    // Adds `tile` at the end; it takes its place at the next resize.
    void appendTile(QWidget *tile);
    // Replaces the tiles by `tiles`, in this order, and places them; tiles no longer listed are
    // left to the caller.
    void setTiles(const QList<QWidget *> &tiles);
    void placeTiles();
    void resizeEvent(QResizeEvent *) override;

private:
    TileMetrics m_metrics;
    QList<QWidget *> m_tiles;
};

}  // namespace Ost
