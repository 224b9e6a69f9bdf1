/*
 * Measures, wraps and paints text at the style's own line spacing, and offers this as the Text
 * widget; Surface is a plain filled background that also steers Tab order. naturalWidth() tells
 * whether a text fits on one line, and breakLines() shapes and wraps what does not. Text takes its
 * size hints from the same functions that paint it, so the space asked for matches the space used.
 * The two width and size caches are plain statics without a lock, so calls belong on the GUI
 * thread.
 */
#include "ui/kit/text.h"

#include "ui/kit/accessible.h"

#include <QFontMetricsF>
#include <QHash>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>

#include <cmath>
#include <memory>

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

// Giving digits one common width keeps a changing figure from shifting: with a widest digit of 8
// px, 111 and 888 both take 24.
qreal digitCell(const QFontMetricsF &fm)
{
    qreal w = 0;
    for (char c = '0'; c <= '9'; ++c)
        w = std::max(w, fm.horizontalAdvance(QLatin1Char(c)));
    return w;
}

// One line with every digit in a cell of the widest digit's width.
qreal tabularWidth(const QString &text, const QFontMetricsF &fm)
{
    const qreal cell = digitCell(fm);
    qreal w = 0;
    // Characters between digits are measured as one run, so their kerning counts. With 8 px cells,
    // "12 h" is 16 plus the width of " h".
    QString run;
    for (QChar c : text) {
        if (isDigit(c)) {
            w += fm.horizontalAdvance(run) + cell;
            run.clear();
        } else {
            run.append(c);
        }
    }
    return w + fm.horizontalAdvance(run);
}

// Takes the same steps as tabularWidth(), and the two must advance alike, or centred and
// right-aligned figures would miss their place.
void paintTabular(QPainter &p, const QString &text, const QFontMetricsF &fm, QPointF baseline)
{
    const qreal cell = digitCell(fm);
    QString run;
    qreal x = baseline.x();
    // Draws the pending non-digits at x and moves past them. It has to run before a digit is
    // placed and once more after the loop for the tail.
    auto flush = [&] {
        if (run.isEmpty())
            return;
        p.drawText(QPointF(x, baseline.y()), run);
        x += fm.horizontalAdvance(run);
        run.clear();
    };
    for (QChar c : text) {
        if (isDigit(c)) {
            flush();
            const qreal w = fm.horizontalAdvance(c);
            // A narrow digit is centred in its cell: 6 px wide in a cell of 8, it moves right by
            // 1.
            p.drawText(QPointF(x + (cell - w) / 2, baseline.y()), QString(c));
            x += cell;
        } else {
            run.append(c);
        }
    }
    flush();
}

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

// A width of 0 or less turns wrapping off, and a maxLines of 0 or less sets no limit.
Lines breakLines(const QString &text, const QFont &font, qreal width, int maxLines, bool keepLayout = false)
{
    Lines out;
    // Held by pointer because QTextLayout cannot be copied, yet has to outlive this function when
    // the caller draws from it.
    auto kept = std::make_unique<QTextLayout>(breakable(text), font);
    QTextLayout &layout = *kept;
    QTextOption option;
    // A word wider than the box is split rather than left sticking out; ManualWrap breaks at line
    // separators alone.
    option.setWrapMode(width > 0 ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::ManualWrap);
    // AlignAbsolute keeps left from being mirrored in right-to-left text.
    option.setAlignment(Qt::AlignLeft | Qt::AlignAbsolute);
    layout.setTextOption(option);
    layout.setCacheEnabled(keepLayout);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width decides where the line ends, so it must be set before the line's length is
        // read. 1e6 stands for no limit.
        line.setLineWidth(width > 0 ? width : 1e6);
        // Getting one line more than allowed proves that text is left over. That extra line stays
        // in the layout but not in ranges, so callers must loop over ranges.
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

qreal TextLayout::naturalWidth(const QString &text, const TextStyle &style)
{
    // Layouts ask for the same few texts many times (size hints, height for width, painting),
    // and shaping is the expensive part: remember the widths, keyed by text and font.
    static QHash<QString, qreal> cache;
    const QFont font = style.font();
    // The key holds what changes the width: font, letter spacing, digit mode and text. The colour
    // is left out because it has no effect on it.
    QString key = font.toString();
    key += QLatin1Char('|') + QString::number(font.letterSpacing()) + QLatin1Char('|') +
           QLatin1Char(style.tabularFigures ? 't' : 'p') + QLatin1Char('|') + text;
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();

    const QFontMetricsF fm(font);
    const QString t = prepared(text);
    qreal w = 0;
    if (style.tabularFigures && !t.contains(QChar::LineSeparator)) {
        w = tabularWidth(t, fm);
    } else {
        // The widest line counts. Digits get no cells here, in keeping with paint(), which draws
        // wrapped lines with the font's ordinary digit widths.
        for (const QString &part : t.split(QChar::LineSeparator))
            w = std::max(w, fm.horizontalAdvance(part));
    }
    if (cache.size() > 4096)  // live figures keep changing; keep the cache small
        cache.clear();
    // The size check comes before the insertion, so the cache peaks at 4097 entries; dropped
    // widths are simply measured again.
    cache.insert(key, w);
    return w;
}

QSizeF TextLayout::measure(const QString &text, const TextStyle &style, qreal width, int maxLines)
{
    const qreal natural = naturalWidth(text, style);
    const qreal ls = style.lineSpacing();
    // A width of 0 or less asks for the unwrapped size: the natural width and the height of one
    // line, even if the text has forced breaks. sizeHint() uses just the width of that answer.
    if (width <= 0 || (natural <= width && !prepared(text).contains(QChar::LineSeparator)))
        return {width > 0 ? std::min(natural, width) : natural, ls};

    // Wrapped text is measured again at every layout pass for the same few widths.
    static QHash<QString, QSizeF> cache;
    const QFont font = style.font();
    // Line spacing, width and line limit all shape the result, so they join the font in the key.
    // The digit mode does not, since breakLines() works from the font alone.
    QString key = font.toString();
    key += QLatin1Char('|') + QString::number(font.letterSpacing()) + QLatin1Char('|') + QString::number(ls) +
           QLatin1Char('|') + QString::number(width) + QLatin1Char('|') + QString::number(maxLines) +
           QLatin1Char('|') + text;
    if (const auto it = cache.constFind(key); it != cache.constEnd())
        return it.value();

    const Lines lines = breakLines(prepared(text), font, width, maxLines);
    qreal w = 0;
    for (qreal lw : lines.widths)
        w = std::max(w, lw);
    // The height is a whole number of line spacings, at least one: three lines at 20 give 60.
    const QSizeF size(std::min(w, width), ls * std::max<qsizetype>(1, lines.ranges.size()));
    if (cache.size() > 4096)
        cache.clear();
    cache.insert(key, size);
    return size;
}

bool TextLayout::elides(const QString &text, const TextStyle &style, qreal width, int maxLines)
{
    // Without a line limit or a width nothing can be cut.
    if (maxLines <= 0 || width <= 0)
        return false;
    const QString t = prepared(text);
    // A single line needs no shaping. The 0.01 tolerance is the one paint() uses, so both reach
    // the same verdict on width.
    if (maxLines == 1)
        return naturalWidth(text, style) > width + 0.01 || t.contains(QChar::LineSeparator);
    return breakLines(t, style.font(), width, maxLines).cut;
}

QStringList TextLayout::lines(const QString &raw, const TextStyle &style, qreal width, int maxLines)
{
    const QString text = prepared(raw);
    // The same one-line rule as measure() and paint(), so all three agree at the edge where
    // shaping with and without the glued spaces differs by a fraction of a pixel.
    if (width > 0 && !text.contains(QChar::LineSeparator) && naturalWidth(raw, style) <= width)
        return {text};
    // Breaking works on a copy with glued spaces of the same length, so the ranges can cut the
    // original text and the returned strings keep their ordinary spaces. A text cut at maxLines
    // gets no ellipsis here; paint() adds its own.
    const Lines lines = breakLines(text, style.font(), width, maxLines);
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
    // The device type is checked before the cast: painting into a pixmap or image is not recorded.
    if (PaintedText::recording() && p.device() && p.device()->devType() == QInternal::Widget)
        PaintedText::record(static_cast<QWidget *>(p.device()), raw);
    const QFont font = style.font();
    const QFontMetricsF fm(font);
    const qreal ls = style.lineSpacing();
    const qreal glyphHeight = fm.ascent() + fm.descent();
    const QString text = prepared(raw);
    p.save();
    p.setFont(font);
    p.setPen(style.color.resolve());

    // Centres the glyphs in the line spacing. With spacing 24, ascent 15 and descent 4, the
    // baseline lies 2.5 + 15 = 17.5 below the line's top.
    auto baselineAt = [&](qreal top) { return top + (ls - glyphHeight) / 2 + fm.ascent(); };

    // A limit of one line forces this path even for text with forced breaks, which then turn into
    // spaces. The tolerance keeps rounding from wrapping a text that got exactly its natural
    // width.
    const bool oneLine = maxLines == 1 || (!text.contains(QChar::LineSeparator) && naturalWidth(raw, style) <= box.width() + 0.01);
    if (oneLine) {
        const qreal natural = naturalWidth(raw, style);
        qreal top = box.top();
        if (align & Qt::AlignVCenter)
            top += (box.height() - ls) / 2;
        else if (align & Qt::AlignBottom)
            top += box.height() - ls;
        QString shown = QString(text).replace(QChar::LineSeparator, QLatin1Char(' '));
        // The shortened text has a new width, so it is measured again for the alignment. It is
        // drawn with ordinary digit widths even in a tabular style.
        if (natural > box.width() + 0.01) {
            shown = fm.elidedText(shown, Qt::ElideRight, box.width());
            p.drawText(QPointF(box.left() + hAlignOffset(align, box.width(), fm.horizontalAdvance(shown)), baselineAt(top)), shown);
        } else if (style.tabularFigures) {
            paintTabular(p, shown, fm, {box.left() + hAlignOffset(align, box.width(), natural), baselineAt(top)});
        } else {
            p.drawText(QPointF(box.left() + hAlignOffset(align, box.width(), natural), baselineAt(top)), shown);
        }
        p.restore();
        return;
    }

    // The shaped lines are kept because the loop below draws them directly.
    const Lines lines = breakLines(text, font, box.width(), maxLines, true);
    const qreal blockHeight = ls * qreal(lines.ranges.size());
    qreal top = box.top();
    if (align & Qt::AlignVCenter)
        top += (box.height() - blockHeight) / 2;
    else if (align & Qt::AlignBottom)
        top += box.height() - blockHeight;
    for (qsizetype i = 0; i < lines.ranges.size(); ++i) {
        const bool last = i == lines.ranges.size() - 1;
        if (last && lines.cut) {
            // Everything from the last shown line to the end of the text, as material for
            // elidedText() in case the line itself leaves no room for an ellipsis.
            QString part = text.mid(lines.ranges[i].first);
            part.replace(QChar::LineSeparator, QLatin1Char(' '));
            // The rest is known not to fit: it always ends with an ellipsis.
            const QString ellipsis(QChar(0x2026));
            QString head = text.mid(lines.ranges[i].first, lines.ranges[i].second);
            head.remove(QChar::LineSeparator);
            while (head.endsWith(QLatin1Char(' ')))
                head.chop(1);
            // Keeping the line as it was broken avoids cutting into a word. In a box of 100 with a
            // 12 px ellipsis, a line of 85 is kept whole, while one of 92 would need 104 and is
            // shortened by elidedText().
            if (fm.horizontalAdvance(head + ellipsis) <= box.width())
                part = head + ellipsis;
            else
                part = fm.elidedText(part, Qt::ElideRight, box.width());
            const qreal w = fm.horizontalAdvance(part);
            p.drawText(QPointF(box.left() + hAlignOffset(align, box.width(), w), baselineAt(top + ls * qreal(i))), part);
            continue;
        }
        // Drawn as shaped for the breaking; its top is placed so that its baseline falls where
        // every line's does.
        const QTextLine line = lines.layout->lineAt(int(i));
        // The lines were not given positions while breaking, so each sits at the layout's origin
        // and this point is its entire offset.
        line.draw(&p, QPointF(box.left() + hAlignOffset(align, box.width(), lines.widths[i]),
                              baselineAt(top + ls * qreal(i)) - line.ascent()));
    }
    p.restore();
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
    // Setting the same text again costs no new layout pass and sends no accessibility notice.
    if (text == m_text)
        return;
    m_text = text;
    changed();
    notifyNameChanged(this);
}

void Text::setStyle(const TextStyle &style)
{
    m_style = style;
    changed();
}

void Text::setColor(Tint color)
{
    m_style.color = color;
    // Colour does not affect the size, so a repaint is enough.
    update();
}

void Text::setMaxLines(int lines)
{
    // Negative values become 0, which means no limit.
    m_maxLines = std::max(0, lines);
    changed();
}

void Text::setAlignment(Qt::Alignment align)
{
    m_align = align;
    update();
}

void Text::setFitWidth(bool fit)
{
    m_fit = fit;
    changed();
}

bool Text::elided() const
{
    // In fit mode the text is scaled down to the width instead of being cut.
    if (m_fit)
        return false;
    return TextLayout::elides(m_text, m_style, contentsRect().width(), m_maxLines);
}

void Text::changed()
{
    // Tells the parent layout that the size hints are out of date; update() alone would repaint at
    // the old size.
    updateGeometry();
    update();
}

QSize Text::sizeHint() const
{
    const QMargins m = contentsMargins();
    const int extraW = m.left() + m.right(), extraH = m.top() + m.bottom();
    // Rounded up so that a label given its hinted width is not elided for a fraction of a pixel:
    // 100.3 becomes 101.
    const int w = int(std::ceil(TextLayout::measure(m_text, m_style, 0, 1).width()));
    if (m_maxLines == 1 || m_fit)
        return {w + extraW, int(std::ceil(m_style.lineSpacing())) + extraH};
    // Long texts propose a reading width and the height they take at it.
    const int proposed = std::min(w, 420) + extraW;
    return {proposed, heightForWidth(proposed)};
}

QSize Text::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    const int h = int(std::ceil(m_style.lineSpacing()));
    const int natural = int(std::ceil(TextLayout::naturalWidth(m_text, m_style)));
    // A short text keeps its full width, a longer one may shrink: 30 stays 30, while 300 drops to
    // 48, or to 24 in fit mode.
    return {std::min(natural, m_fit ? 24 : 48) + m.left() + m.right(), h + m.top() + m.bottom()};
}

int Text::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int extraH = m.top() + m.bottom();
    if (m_maxLines == 1 || m_fit)
        return int(std::ceil(m_style.lineSpacing())) + extraH;
    // At least 1, because measure() takes 0 or less as no wrapping and would answer with the
    // height of one line.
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
        // Shrinks but does not enlarge: a text of 200 in a box of 150 is drawn at 0.75.
        const qreal scale = natural > box.width() && natural > 0 ? box.width() / natural : 1.0;
        const qreal ls = m_style.lineSpacing();
        // The move comes before the scaling, so its offsets are in widget pixels. It centres the
        // scaled line vertically, which is why the call below passes AlignTop.
        p.translate(box.left(), box.top() + (box.height() - ls * scale) / 2);
        p.scale(scale, scale);
        // The box is in scaled units: 150 / 0.75 gives back 200. Taking the larger of the two
        // values keeps rounding from making the box narrower than the text and eliding it.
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
