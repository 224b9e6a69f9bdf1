#include "map/world_shapes.h"

#include <cmath>
#include <optional>
#include <utility>

#include "base/errors.h"

using namespace Qt::StringLiterals;

namespace {

bool isSpace(QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// The value of ` name="…"` inside one element's attribute text, or a null view.
QStringView attribute(QStringView attrs, QStringView name)
{
    qsizetype from = 0;
    while (true) {
        const qsizetype at = attrs.indexOf(name, from);
        if (at < 0)
            return {};
        from = at + 1;
        if (at == 0 || attrs[at - 1] != u' ')
            continue;
        const qsizetype open = at + name.size();
        if (open + 1 >= attrs.size() || attrs[open] != u'=' || attrs[open + 1] != u'"')
            continue;
        const qsizetype close = attrs.indexOf(u'"', open + 2);
        if (close < 0)
            return {};
        return attrs.sliced(open + 2, close - open - 2);
    }
}

// The run of digits and dots at `at` (maybe empty).
QStringView numberAt(QStringView text, qsizetype at)
{
    qsizetype end = at;
    while (end < text.size() && ((text[end] >= u'0' && text[end] <= u'9') || text[end] == u'.'))
        ++end;
    return text.sliced(at, end - at);
}

// `viewBox="0 0 W H`: the width and height, when written that way.
std::optional<std::pair<QStringView, QStringView>> viewBoxSize(QStringView svg)
{
    const QLatin1StringView lead("viewBox=\"0 0 ");
    qsizetype at = svg.indexOf(lead);
    if (at < 0)
        return std::nullopt;
    at += lead.size();
    const QStringView w = numberAt(svg, at);
    at += w.size();
    if (w.isEmpty() || at >= svg.size() || svg[at] != u' ')
        return std::nullopt;
    const QStringView h = numberAt(svg, at + 1);
    if (h.isEmpty())
        return std::nullopt;
    return std::pair{w, h};
}

bool isWordChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || u == u'_';
}

struct Place {
    QStringView code, x, y;
};

// ` data-cc="CC" data-x="X" data-y="Y"` side by side, in this order: the first place so written.
std::optional<Place> placeOf(QStringView attrs)
{
    const QLatin1StringView cc(" data-cc=\""), dx("\" data-x=\""), dy("\" data-y=\"");
    for (qsizetype from = 0;;) {
        const qsizetype at = attrs.indexOf(cc, from);
        if (at < 0)
            return std::nullopt;
        from = at + 1;
        qsizetype i = at + cc.size();
        if (i + 2 > attrs.size() || !isWordChar(attrs[i]) || !isWordChar(attrs[i + 1]))
            continue;
        Place place;
        place.code = attrs.sliced(i, 2);
        i += 2;
        if (!attrs.sliced(i).startsWith(dx))
            continue;
        i += dx.size();
        place.x = numberAt(attrs, i);
        i += place.x.size();
        if (place.x.isEmpty() || !attrs.sliced(i).startsWith(dy))
            continue;
        i += dy.size();
        place.y = numberAt(attrs, i);
        i += place.y.size();
        if (place.y.isEmpty() || i >= attrs.size() || attrs[i] != u'"')
            continue;
        return place;
    }
}

bool isCoordinate(QStringView s)
{
    if (s.isEmpty())
        return false;
    for (QChar c : s)
        if (!(c.isDigit() && c.unicode() < 128) && c != u'.')
            return false;
    return true;
}

// Far above any map a shield serves (its most detailed public maps are a few megabytes), low
// enough that a runaway document cannot hold the interface for long.
constexpr qsizetype kMaxDocument = 64 * 1024 * 1024;
constexpr qsizetype kMaxPathData = 8 * 1024 * 1024;
constexpr qsizetype kMaxElements = 2 * 1000 * 1000;

}  // namespace

WorldShapes WorldShapes::parse(const QString &svg)
{
    if (svg.size() > kMaxDocument)
        throw FormatError(u"the world map is larger than %1 characters"_s.arg(kMaxDocument));
    // A truncated download must not pass for a map with fewer countries.
    const qsizetype root = svg.indexOf("<svg"_L1);
    if (root < 0 || svg.lastIndexOf("</svg>"_L1) < root)
        throw FormatError(u"the world map is not a whole SVG document"_s);

    WorldShapes shapes;
    if (const std::optional<std::pair<QStringView, QStringView>> box = viewBoxSize(svg)) {
        bool okW = false, okH = false;
        const double w = box->first.toDouble(&okW);
        const double h = box->second.toDouble(&okH);
        if (okW && okH && w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
            shapes.m_width = w;
            shapes.m_height = h;
        }
    }

    const QStringView text(svg);
    qsizetype from = 0;
    qsizetype elements = 0;
    while (true) {
        const qsizetype start = text.indexOf("<path"_L1, from);
        if (start < 0)
            break;
        const qsizetype attrsAt = start + 5;
        // An element's attributes never hold a ">": the element ends at the first one, and
        // any "<path" before it belongs to this element, so the scan stays linear.
        const qsizetype end = text.indexOf(u'>', attrsAt);
        if (end < 0)
            break;
        from = end + 1;
        if (attrsAt >= end || !isSpace(text[attrsAt]) || text[end - 1] != u'/')
            continue;
        const QStringView attrs = text.sliced(attrsAt, end - 1 - attrsAt);
        // A "<" cannot stand in an attribute: another element was cut into this one.
        if (attrs.contains(u'<'))
            throw FormatError(u"a path element of the world map holds another element"_s);
        const QStringView d = attribute(attrs, u"d");
        if (d.isNull())
            continue;
        if (d.size() > kMaxPathData)
            throw FormatError(u"a path of the world map is longer than %1 characters"_s.arg(kMaxPathData));
        VectorPath path = parsePathData(d);
        elements += path.elements().size();
        if (elements > kMaxElements)
            throw FormatError(u"the world map has more than %1 path segments"_s.arg(kMaxElements));

        const std::optional<Place> m = placeOf(attrs);
        bool okX = false, okY = false;
        double x = 0, y = 0;
        if (m && isCoordinate(m->x) && isCoordinate(m->y)) {
            x = m->x.toDouble(&okX);
            y = m->y.toDouble(&okY);
        }
        if (okX && okY && std::isfinite(x) && std::isfinite(y)) {
            const QString code = m->code.toString();
            Country country{code, std::move(path), {x, y}};
            if (const auto it = shapes.m_index.constFind(code); it != shapes.m_index.cend()) {
                shapes.m_countries[*it] = std::move(country);
            } else {
                shapes.m_index.insert(code, shapes.m_countries.size());
                shapes.m_countries.append(std::move(country));
            }
        } else {
            shapes.m_background.append(std::move(path));
        }
    }
    return shapes;
}

const WorldShapes::Country *WorldShapes::country(const QString &code) const
{
    const auto it = m_index.constFind(code);
    return it == m_index.cend() ? nullptr : &m_countries[*it];
}

WorldShapes::Outlines WorldShapes::takeOutlines()
{
    Outlines out;
    out.countries.reserve(m_countries.size());
    for (Country &c : m_countries)
        out.countries.append(std::exchange(c.path, {}));
    out.background = std::exchange(m_background, {});
    return out;
}
