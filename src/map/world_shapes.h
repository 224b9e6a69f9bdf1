#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include "map/svg_path.h"

// Country outlines of the world map a shield serves, in the map's own coordinate space.
// Parsed once per view and never changed afterwards.
class WorldShapes {
public:
    struct Country {
        QString code;  // two word characters, as the document writes it
        VectorPath path;
        PathPoint centre;  // where pulses are drawn
    };

    // Reads the document by scanning for self-closing <path .../> elements, not as XML: the
    // view box "0 0 W H" gives the size (1000 × 488 without one); a path whose attributes carry
    // data-cc, data-x and data-y in that order is a country (a later one with the same code
    // replaces the earlier in place), any other is background; a path without d is skipped.
    // Throws FormatError when the text is not a whole SVG document or path data is malformed.
    static WorldShapes parse(const QString &svg);

    double width() const { return m_width; }
    double height() const { return m_height; }
    // In document order, which is also the paint and hit-testing order.
    const QList<Country> &countries() const { return m_countries; }
    const QList<VectorPath> &background() const { return m_background; }
    // Null when the map has no such country.
    const Country *country(const QString &code) const;

    // Hands the outlines over (the countries' in map order, then the background's) and keeps
    // the codes, centres and size: a holder that turns them into another form keeps no second
    // copy of every point.
    struct Outlines {
        QList<VectorPath> countries;
        QList<VectorPath> background;
    };
    Outlines takeOutlines();

private:
    double m_width = 1000;
    double m_height = 488;
    QList<Country> m_countries;
    QHash<QString, qsizetype> m_index;
    QList<VectorPath> m_background;
};
