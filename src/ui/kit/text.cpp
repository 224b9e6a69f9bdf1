#include "ui/kit/text.h"

#include "ui/kit/accessible.h"

#include <QCache>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace Ost {

namespace {

// QTextLayout breaks lines at U+2028 and not at a newline character. One character replaces one,
// so positions in the result also hold in the original.
QString prepared(const QString &text)
{
    QString t = text;
    t.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return t;
}

// ASCII digits alone, the same ten that digitCell() measures; QChar::isDigit() would also accept
// digits of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

// Counts every shaping of text (laying a string out into glyphs), so that what the cache spares
// can be seen.
quint64 g_shapings = 0;

// What shaping depends on in a style: not its colour nor its line height.
struct FaceKey {
    QString family;
    qreal size = 0;
    int weight = 0;
    qreal letterSpacing = 0;
    bool italic = false;
    friend bool operator==(const FaceKey &, const FaceKey &) = default;
};

size_t qHash(const FaceKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.family, k.size, k.weight, k.letterSpacing, k.italic);
}

FaceKey faceKey(const TextStyle &style)
{
    return {style.family, style.size, style.weight, style.letterSpacing, style.italic};
}

// A style's font and the metrics painting asks for, made once: building the font and its
// metrics costs more than looking them up.
struct Face {
    QFont font;
    QFontMetricsF metrics;
    qreal ascent;
    qreal descent;
    qreal digitCell = -1;  // widest digit, measured on first need

    explicit Face(const QFont &f) : font(f), metrics(f), ascent(metrics.ascent()), descent(metrics.descent()) {}
    qreal cell()
    {
        if (digitCell < 0) {
            ++g_shapings;
            qreal w = 0;
            for (char c = '0'; c <= '9'; ++c)
                w = std::max(w, metrics.horizontalAdvance(QLatin1Char(c)));
            digitCell = w;
        }
        return digitCell;
    }
};

// One line of the text at a place: its pieces, each shaped once, and the width the line is
// aligned by.
struct Piece {
    qreal x = 0;  // from the line's start
    std::unique_ptr<QTextLayout> layout;
};

std::unique_ptr<QTextLayout> shapedLine(const QString &text, const QFont &font)
{
    ++g_shapings;
    auto layout = std::make_unique<QTextLayout>(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::ManualWrap);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout->setTextOption(option);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine line = layout->createLine();
    if (line.isValid())
        line.setLineWidth(1e6);
    layout->endLayout();
    return layout;
}

// Drawn with its baseline at `baseline`: the same glyphs at the same places as drawText there.
void drawLine(QPainter &p, const QTextLayout &layout, QPointF baseline)
{
    const QTextLine line = layout.lineAt(0);
    if (line.isValid())
        line.draw(&p, QPointF(baseline.x(), baseline.y() - line.ascent()));
}

// ranges and widths run in parallel, and the ranges index the text given to breakLines(). layout
// stays null unless it was asked for.
struct Lines {
    QList<QPair<int, int>> ranges;  // start, length of each shown line
    QList<qreal> widths;
    bool cut = false;
    // When asked for: the shaped lines, to draw without shaping each line again. Every line
    // starts at its left edge, whatever the direction: the caller places it.
    std::unique_ptr<QTextLayout> layout;
};

// French typography: no line ends before » : ; ? ! nor after «. The spaces there are
// breakable in the text as written; line breaking sees them as non-breaking ones. Same length,
// so the ranges found apply to the text as written.
QString breakable(const QString &text)
{
    QString t = text;
    const auto closing = [](QChar c) {
        return c == QChar(0x00BB) || c == QLatin1Char(':') || c == QLatin1Char(';') || c == QLatin1Char('?')
            || c == QLatin1Char('!');
    };
    for (qsizetype i = 0; i < t.size(); ++i) {
        if (t[i] != QLatin1Char(' '))
            continue;
        // Of two spaces before a closing sign just the second is glued, so a line may still end
        // after the first.
        const bool beforeClosing = i + 1 < t.size() && closing(t[i + 1]);
        const bool afterOpening = i > 0 && t[i - 1] == QChar(0x00AB);
        if (beforeClosing || afterOpening)
            t[i] = QChar(0x00A0);
    }
    return t;
}

Lines breakLines(const QString &text, const QFont &font, qreal width, int maxLines, bool keepLayout)
{
    ++g_shapings;
    Lines out;
    auto kept = std::make_unique<QTextLayout>(breakable(text), font);
    QTextLayout &layout = *kept;
    QTextOption option;
    option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
    layout.setCacheEnabled(keepLayout);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width > 0 ? width : 1e6);
        if (maxLines > 0 && out.ranges.size() == maxLines) {
            out.cut = true;
            break;
        }
        out.ranges.append({line.textStart(), line.textLength()});
        out.widths.append(line.naturalTextWidth());
    }
    layout.endLayout();
    if (keepLayout)
        out.layout = std::move(kept);
    return out;
}

// What a text looks like at a width: one line (possibly elided, possibly in tabular pieces) or
// its wrapped lines with the last one elided when cut. Made on first need, kept while it is
// used.
struct Shaped {
    // Wrapped: the breaking, and what the last line shows when the text is cut.
    std::optional<Lines> lines;
    std::vector<Piece> last;
    qreal lastWidth = 0;
    // One line: what is drawn and the width it is aligned by.
    std::vector<Piece> pieces;
    qreal width = 0;
    bool drawable = false;
};

struct ShapeKey {
    QString text;
    FaceKey face;
    bool tabular = false;
    qreal width = 0;  // -1: a line drawn whole, whatever the width
    int maxLines = 0;
    bool oneLine = false;
    friend bool operator==(const ShapeKey &, const ShapeKey &) = default;
};

size_t qHash(const ShapeKey &k, size_t seed = 0)
{
    return qHashMulti(seed, k.text, k.face, k.tabular, k.width, k.maxLines, k.oneLine);
}

struct WidthKey {
    QString text;
    FaceKey face;
    bool tabular = false;
    friend bool operator==(const WidthKey &, const WidthKey &) = default;
};

size_t qHash(const WidthKey &k, size_t seed = 0) { return qHashMulti(seed, k.text, k.face, k.tabular); }

// Rows are painted again and again (an animation over them, a neighbour changing); their text is
// shaped once per text, style and width and drawn from here. Bounded by an estimate of the
// memory the shaped text holds, the least recently used going first.
constexpr qsizetype shapeBudget = 128 * 1024;
constexpr qsizetype widthEntries = 2048;
constexpr qsizetype faceEntries = 128;

struct Caches {
    QHash<FaceKey, std::shared_ptr<Face>> faces;
    QHash<WidthKey, qreal> widths;
    QCache<ShapeKey, Shaped> shapes{shapeBudget};

    Caches()
    {
        // A font added or removed changes what any text resolves to.
        if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
            QObject::connect(app, &QGuiApplication::fontDatabaseChanged, app, [this] { clear(); });
    }
    void clear()
    {
        faces.clear();
        widths.clear();
        shapes.clear();
    }
};

Caches &caches()
{
    static Caches *c = new Caches;  // lives with the process, as the fonts do
    return *c;
}

std::shared_ptr<Face> faceOf(const TextStyle &style)
{
    Caches &c = caches();
    FaceKey key = faceKey(style);
    if (auto it = c.faces.constFind(key); it != c.faces.constEnd())
        return it.value();
    if (c.faces.size() >= faceEntries)
        c.faces.clear();
    auto face = std::make_shared<Face>(style.font());
    c.faces.insert(std::move(key), face);
    return face;
}

qsizetype costOf(const QString &text) { return 512 + 48 * text.size(); }

// The entry for `key`, made empty when missing. Valid until the next call.
Shaped &shapedEntry(const ShapeKey &key)
{
    QCache<ShapeKey, Shaped> &shapes = caches().shapes;
    if (Shaped *s = shapes.object(key))
        return *s;
    auto *s = new Shaped;
    if (shapes.insert(key, s, costOf(key.text)))
        return *s;
    // Larger than the whole budget: kept for this call only.
    static std::unique_ptr<Shaped> oversized;
    oversized = std::make_unique<Shaped>();
    return *oversized;
}

// One line with every digit in a cell of the widest digit's width.
qreal tabularWidth(const QString &text, Face &face)
{
    const qreal cell = face.cell();
    qreal w = 0;
    QString run;
    for (QChar c : text) {
        if (isDigit(c)) {
            w += face.metrics.horizontalAdvance(run) + cell;
            run.clear();
        } else {
            run.append(c);
        }
    }
    return w + face.metrics.horizontalAdvance(run);
}

// The pieces of a line in tabular figures: each digit centred in its cell, the runs between.
std::vector<Piece> tabularPieces(const QString &text, Face &face)
{
    const qreal cell = face.cell();
    std::vector<Piece> out;
    QString run;
    qreal x = 0;
    auto flush = [&] {
        if (run.isEmpty())
            return;
        out.push_back({x, shapedLine(run, face.font)});
        x += face.metrics.horizontalAdvance(run);
        run.clear();
    };
    for (QChar c : text) {
        if (isDigit(c)) {
            flush();
            const qreal w = face.metrics.horizontalAdvance(c);
            out.push_back({x + (cell - w) / 2, shapedLine(QString(c), face.font)});
            x += cell;
        } else {
            run.append(c);
        }
    }
    flush();
    return out;
}

std::vector<Piece> wholeLine(const QString &text, const QFont &font)
{
    std::vector<Piece> out;
    out.push_back({0, shapedLine(text, font)});
    return out;
}

void drawPieces(QPainter &p, const std::vector<Piece> &pieces, QPointF baseline)
{
    for (const Piece &piece : pieces)
        drawLine(p, *piece.layout, {baseline.x() + piece.x, baseline.y()});
}

// The wrapped lines of `text` (as prepared) at `width`; with `drawable`, shaped for painting too.
Shaped &wrapped(const QString &text, const TextStyle &style, const Face &face, qreal width, int maxLines,
                bool drawable)
{
    Shaped &s = shapedEntry({text, faceKey(style), false, width, maxLines, false});
    if (!s.lines || (drawable && !s.lines->layout))
        s.lines = breakLines(text, face.font, width, maxLines, drawable);
    return s;
}

// The style's line spacing, without building its font again.
qreal lineSpacingOf(const TextStyle &style)
{
    if (style.lineHeight > 0)
        return style.size * style.lineHeight;
    return faceOf(style)->metrics.lineSpacing();
}

// In a box of 100 a line of 60 starts at 20 when centred and at 40 when right-aligned. Other
// alignments start at the left edge.
qreal hAlignOffset(Qt::Alignment align, qreal box, qreal line)
{
    if (align & Qt::AlignHCenter)
        return (box - line) / 2;
    if (align & Qt::AlignRight)
        return box - line;
    return 0;
}

}  // namespace

quint64 TextLayout::shapings() { return g_shapings; }

qreal TextLayout::naturalWidth(const QString &text, const TextStyle &style)
{
    // Layouts ask for the same few texts many times (size hints, height for width, painting),
    // and shaping is the expensive part: remember the widths, keyed by text and face.
    Caches &c = caches();
    WidthKey key{text, faceKey(style), style.tabularFigures};
    if (const auto it = c.widths.constFind(key); it != c.widths.constEnd())
        return it.value();

    const std::shared_ptr<Face> face = faceOf(style);
    const QString t = prepared(text);
    qreal w = 0;
    if (!style.tabularFigures && !t.contains(QChar::LineSeparator)) {
        // Shaped once: the line that gives the width is the one drawn (its advance is the
        // metrics' own).
        Shaped &s = shapedEntry({text, faceKey(style), false, -1, 1, true});
        if (!s.drawable) {
            s.pieces = wholeLine(t, face->font);
            const QTextLine line = s.pieces.front().layout->lineAt(0);
            s.width = line.isValid() ? line.horizontalAdvance() : 0;
            s.drawable = true;
        }
        w = s.width;
    } else if (style.tabularFigures && !t.contains(QChar::LineSeparator)) {
        ++g_shapings;
        w = tabularWidth(t, *face);
    } else {
        ++g_shapings;
        for (const QString &part : t.split(QChar::LineSeparator))
            w = std::max(w, face->metrics.horizontalAdvance(part));
    }
    if (c.widths.size() >= widthEntries)  // live figures keep changing; keep the cache small
        c.widths.clear();
    c.widths.insert(std::move(key), w);
    return w;
}

QSizeF TextLayout::measure(const QString &text, const TextStyle &style, qreal width, int maxLines)
{
    const qreal natural = naturalWidth(text, style);
    const qreal ls = lineSpacingOf(style);
    const QString t = prepared(text);
    if (width <= 0 || (natural <= width && !t.contains(QChar::LineSeparator)))
        return {width > 0 ? std::min(natural, width) : natural, ls};

    // Wrapped text is measured again at every layout pass for the same few widths.
    const std::shared_ptr<Face> face = faceOf(style);
    const Lines &lines = *wrapped(t, style, *face, width, maxLines, false).lines;
    qreal w = 0;
    for (qreal lw : lines.widths)
        w = std::max(w, lw);
    return {std::min(w, width), ls * std::max<qsizetype>(1, lines.ranges.size())};
}

bool TextLayout::elides(const QString &text, const TextStyle &style, qreal width, int maxLines)
{
    if (maxLines <= 0 || width <= 0)
        return false;
    const QString t = prepared(text);
    if (maxLines == 1)
        return naturalWidth(text, style) > width + 0.01 || t.contains(QChar::LineSeparator);
    const std::shared_ptr<Face> face = faceOf(style);
    return wrapped(t, style, *face, width, maxLines, false).lines->cut;
}

QStringList TextLayout::lines(const QString &raw, const TextStyle &style, qreal width, int maxLines)
{
    const QString text = prepared(raw);
    // The same one-line rule as measure() and paint(), so all three agree at the edge where
    // shaping with and without the glued spaces differs by a fraction of a pixel.
    if (width > 0 && !text.contains(QChar::LineSeparator) && naturalWidth(raw, style) <= width)
        return {text};
    const std::shared_ptr<Face> face = faceOf(style);
    const Lines &lines = *wrapped(text, style, *face, width, maxLines, false).lines;
    QStringList out;
    for (const auto &[start, length] : lines.ranges) {
        QString part = text.mid(start, length);
        part.remove(QChar::LineSeparator);
        out << part;
    }
    return out;
}

void TextLayout::paint(QPainter &p, const QString &raw, const TextStyle &style, const QRectF &box, int maxLines,
                       Qt::Alignment align)
{
    if (raw.isEmpty())
        return;
    if (PaintedText::recording() && p.device() && p.device()->devType() == QInternal::Widget)
        PaintedText::record(static_cast<QWidget *>(p.device()), raw);
    const std::shared_ptr<Face> face = faceOf(style);
    const QFontMetricsF &fm = face->metrics;
    const qreal ls = lineSpacingOf(style);
    const qreal glyphHeight = face->ascent + face->descent;
    const QString text = prepared(raw);
    const QPen pen = p.pen();
    p.setPen(style.color.resolve());

    auto baselineAt = [&](qreal top) { return top + (ls - glyphHeight) / 2 + face->ascent; };

    const qreal natural = naturalWidth(raw, style);
    const bool oneLine = maxLines == 1 || (!text.contains(QChar::LineSeparator) && natural <= box.width() + 0.01);
    if (oneLine) {
        qreal top = box.top();
        if (align & Qt::AlignVCenter)
            top += (box.height() - ls) / 2;
        else if (align & Qt::AlignBottom)
            top += box.height() - ls;
        // A line that fits is the same at any width; an elided one depends on it.
        const bool elide = natural > box.width() + 0.01;
        Shaped &s = shapedEntry({raw, faceKey(style), style.tabularFigures, elide ? box.width() : -1, 1, true});
        if (!s.drawable) {
            const QString shown = QString(text).replace(QChar::LineSeparator, QLatin1Char(' '));
            if (elide) {
                ++g_shapings;
                const QString cut = fm.elidedText(shown, Qt::ElideRight, box.width());
                s.width = fm.horizontalAdvance(cut);
                s.pieces = wholeLine(cut, face->font);
            } else if (style.tabularFigures) {
                s.width = natural;
                s.pieces = tabularPieces(shown, *face);
            } else {
                s.width = natural;
                s.pieces = wholeLine(shown, face->font);
            }
            s.drawable = true;
        }
        drawPieces(p, s.pieces, {box.left() + hAlignOffset(align, box.width(), s.width), baselineAt(top)});
        p.setPen(pen);
        return;
    }

    Shaped &s = wrapped(text, style, *face, box.width(), maxLines, true);
    const Lines &lines = *s.lines;
    const qreal blockHeight = ls * qreal(lines.ranges.size());
    qreal top = box.top();
    if (align & Qt::AlignVCenter)
        top += (box.height() - blockHeight) / 2;
    else if (align & Qt::AlignBottom)
        top += box.height() - blockHeight;
    for (qsizetype i = 0; i < lines.ranges.size(); ++i) {
        const bool last = i == lines.ranges.size() - 1;
        if (last && lines.cut) {
            if (!s.drawable) {
                QString part = text.mid(lines.ranges[i].first);
                part.replace(QChar::LineSeparator, QLatin1Char(' '));
                // The rest is known not to fit: it always ends with an ellipsis.
                const QString ellipsis(QChar(0x2026));
                QString head = text.mid(lines.ranges[i].first, lines.ranges[i].second);
                head.remove(QChar::LineSeparator);
                while (head.endsWith(QLatin1Char(' ')))
                    head.chop(1);
                ++g_shapings;
                if (fm.horizontalAdvance(head + ellipsis) <= box.width())
                    part = head + ellipsis;
                else
                    part = fm.elidedText(part, Qt::ElideRight, box.width());
                s.lastWidth = fm.horizontalAdvance(part);
                s.last = wholeLine(part, face->font);
                s.drawable = true;
            }
            drawPieces(p, s.last, {box.left() + hAlignOffset(align, box.width(), s.lastWidth),
                                   baselineAt(top + ls * qreal(i))});
            continue;
        }
        // Drawn as shaped for the breaking; its top is placed so that its baseline falls where
        // every line's does.
        const QTextLine line = lines.layout->lineAt(int(i));
        line.draw(&p, QPointF(box.left() + hAlignOffset(align, box.width(), lines.widths[i]),
                              baselineAt(top + ls * qreal(i)) - line.ascent()));
    }
    p.setPen(pen);
}

Text::Text(const QString &text, TextStyle style, QWidget *parent)
    : QWidget(parent), m_text(text), m_style(std::move(style))
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Without this flag layouts would not call heightForWidth(), and wrapped text would not grow
    // taller as it gets narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAttribute(Qt::WA_TranslucentBackground);
}

Text::Text(const QString &text, TextRole role, QWidget *parent) : Text(text, Ost::text(role), parent) {}

void Text::setText(const QString &text)
{
    if (text == m_text)
        return;
    const Hints before = hints();
    m_text = text;
    changed(before);
    notifyNameChanged(this);
}

void Text::setStyle(const TextStyle &style)
{
    const Hints before = hints();
    m_style = style;
    changed(before);
}

void Text::setColor(Tint color)
{
    if (color == m_style.color)
        return;
    m_style.color = color;
    update();
}

void Text::setMaxLines(int lines)
{
    lines = std::max(0, lines);
    if (lines == m_maxLines)
        return;
    const Hints before = hints();
    m_maxLines = lines;
    changed(before);
}

void Text::setAlignment(Qt::Alignment align)
{
    if (align == m_align)
        return;
    m_align = align;
    update();
}

void Text::setFitWidth(bool fit)
{
    if (fit == m_fit)
        return;
    const Hints before = hints();
    m_fit = fit;
    changed(before);
}

bool Text::elided() const
{
    // In fit mode the text is scaled down to the width instead of being cut.
    if (m_fit)
        return false;
    return TextLayout::elides(m_text, m_style, contentsRect().width(), m_maxLines);
}

Text::Hints Text::hints() const
{
    // What a layout reads of this text: a dimension it ignores by policy does not count. Only a
    // one-line text's height is the same at every width.
    Hints h{sizeHint(), minimumSizeHint(), m_maxLines == 1 || m_fit};
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Ignored) {
        h.size.setWidth(0);
        h.minimum.setWidth(0);
    }
    if (sizePolicy().verticalPolicy() == QSizePolicy::Ignored) {
        h.size.setHeight(0);
        h.minimum.setHeight(0);
    }
    return h;
}

void Text::changed(const Hints &before)
{
    // A new text of the same size leaves every layout above as it is: telling them would lay
    // out the whole screen again for a row whose figures changed.
    if (!before.fixedHeight || !(hints() == before))
        updateGeometry();
    update();
}

QSize Text::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int extraW = m.left() + m.right(), extraH = m.top() + m.bottom();
    const int w = int(std::ceil(TextLayout::measure(m_text, m_style, 0, 1).width()));
    if (m_maxLines == 1 || m_fit)
        return {w + extraW, int(std::ceil(lineSpacingOf(m_style))) + extraH};
    // Long texts propose a reading width and the height they take at it.
    const int proposed = std::min(w, 420) + extraW;
    return {proposed, heightForWidth(proposed)};
}

QSize Text::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int h = int(std::ceil(lineSpacingOf(m_style)));
    const int natural = int(std::ceil(TextLayout::naturalWidth(m_text, m_style)));
    return {std::min(natural, m_fit ? 24 : 48) + m.left() + m.right(), h + m.top() + m.bottom()};
}

int Text::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int extraH = m.top() + m.bottom();
    if (m_maxLines == 1 || m_fit)
        return int(std::ceil(lineSpacingOf(m_style))) + extraH;
    const int inner = std::max(1, width - m.left() - m.right());
    return int(std::ceil(TextLayout::measure(m_text, m_style, inner, m_maxLines).height())) + extraH;
}

void Text::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect box = contentsRect();
    if (m_fit) {
        const qreal natural = TextLayout::naturalWidth(m_text, m_style);
        const qreal scale = natural > box.width() && natural > 0 ? box.width() / natural : 1.0;
        const qreal ls = lineSpacingOf(m_style);
        p.translate(box.left(), box.top() + (box.height() - ls * scale) / 2);
        p.scale(scale, scale);
        TextLayout::paint(p, m_text, m_style, QRectF(0, 0, std::max<qreal>(natural, box.width() / scale), ls), 1,
                          (m_align & Qt::AlignHorizontal_Mask) | Qt::AlignTop);
        return;
    }
    TextLayout::paint(p, m_text, m_style, box, m_maxLines, m_align);
}

Surface::Surface(Tint fill, QWidget *parent) : QWidget(parent), m_fill(fill) {}

void Surface::setFill(Tint fill)
{
    m_fill = fill;
    update();
}

// A Surface inside another one leaves the request to QWidget, which passes it from a child widget
// to its parent, so the outermost Surface decides the order. If focusInReadingOrder() returns
// false there, Qt's own order applies.
bool Surface::focusNextPrevChild(bool next)
{
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (qobject_cast<Surface *>(up))
            return QWidget::focusNextPrevChild(next);
    }
    return focusInReadingOrder(this, next) || QWidget::focusNextPrevChild(next);
}

void Surface::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    // Fills just the area to be repainted. The tint is resolved at each paint, so a repaint is
    // enough to pick up a new colour.
    p.fillRect(event->rect(), m_fill.resolve());
}

}  // namespace Ost
