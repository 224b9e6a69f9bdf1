#pragma once

#include <QList>
#include <QString>
#include <QStringView>

// A vector path made of moves, lines, cubic curves and closes, in the coordinates of the SVG
// it came from. The core keeps its own form so that it needs no graphics module; the map
// turns it into a painter path once.
struct PathPoint {
    double x = 0;
    double y = 0;
    friend bool operator==(const PathPoint &, const PathPoint &) = default;
};

struct PathElement {
    enum class Kind : quint8 { Move, Line, Cubic, Close };
    Kind kind = Kind::Move;
    // Move/Line: to in p[0]. Cubic: control points in p[0], p[1], end point in p[2].
    PathPoint p[3];
};

class VectorPath {
public:
    void moveTo(PathPoint to);
    void lineTo(PathPoint to);
    void cubicTo(PathPoint c1, PathPoint c2, PathPoint to);
    void close();

    const QList<PathElement> &elements() const { return m_elements; }
    bool isEmpty() const { return m_elements.isEmpty(); }

private:
    QList<PathElement> m_elements;
};

// Reads SVG path data (the value of a `d` attribute): every command of the grammar (M L H V C
// S Q T A Z, absolute and relative, with implicit repeats), numbers such as "1e-3", ".5.5" or
// "-1-2", and arc flags written without separators. Quadratic curves and arcs come out as
// cubic curves. Throws FormatError, naming the offset, on malformed data or a number that is
// not finite; empty data gives an empty path.
VectorPath parsePathData(QStringView data);
