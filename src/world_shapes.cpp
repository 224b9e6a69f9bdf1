#include "world_shapes.h"

#include "errors.h"

#include <QRegularExpression>

#include <cmath>
#include <utility>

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
    static const QRegularExpression viewBox(uR"re(viewBox="0 0 ([0-9.]+) ([0-9.]+))re"_s);
    const auto box = viewBox.match(svg);
    if (box.hasMatch()) {
        bool okW = false, okH = false;
        const double w = box.capturedView(1).toDouble(&okW);
        const double h = box.capturedView(2).toDouble(&okH);
        if (okW && okH && w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h)) {
            shapes.m_width = w;
            shapes.m_height = h;
        }
    }

    // data-cc, data-x and data-y side by side, in this order.
    static const QRegularExpression place(uR"re( data-cc="(\w\w)" data-x="([0-9.]+)" data-y="([0-9.]+)")re"_s);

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

        const auto m = place.match(attrs);
        bool okX = false, okY = false;
        double x = 0, y = 0;
        if (m.hasMatch() && isCoordinate(m.capturedView(2)) && isCoordinate(m.capturedView(3))) {
            x = m.capturedView(2).toDouble(&okX);
            y = m.capturedView(3).toDouble(&okY);
        }
        if (okX && okY && std::isfinite(x) && std::isfinite(y)) {
            const QString code = m.captured(1);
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
