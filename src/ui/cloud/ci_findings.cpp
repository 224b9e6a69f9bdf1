/*
 * Paints the findings of a report as cards in a list and opens one of them as a dialog with its
 * text uncut. rowOf() turns a finding into ready strings and leaves lines that do not apply empty;
 * the row height, the painting and the dialog's text then skip those lines. The list serves as its
 * own model, so new rows are stored first and announced with a reset. The dialog's text is filled
 * once, and a theme change only recolours it.
 */
#include "ui/cloud/ci_findings.h"

#include <QAbstractTextDocumentLayout>
#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>
#include <memory>

#include "base/lang.h"
#include "cloud/cloud_code_wording.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/icons.h"
#include "ui/kit/paint.h"
#include "ui/kit/text.h"

using namespace Ost;
using namespace Qt::StringLiterals;
namespace C = CodeWording;

namespace {

// Heights of the painted finding cards: each line is there only when the finding has it.
constexpr int padY = 12;
// findingHeight() adds up these heights and paintRow() steps down by them, so a change here keeps
// the two in line.
constexpr int headH = 22;
constexpr int lineH = 18;
constexpr int attackH = 38;  // two lines, the second elided
constexpr int detailH = 36;  // two lines, the second elided
constexpr int gap = 8;
constexpr int chevron = 18;  // the mark that the row opens

// Has to count the same lines that paintRow() puts, or a card is cut off or ends in blank space.
// With a location and a detail only: 24 + 22 + 18 + 36 = 100 px; an attack and a raised line bring
// it to 100 + 38 + 18 = 156 px.
int findingHeight(const CiFindingRows::Row &r)
{
    int h = padY * 2 + headH;
    if (!r.location.isEmpty())
        h += lineH;
    if (r.attacked)
        h += attackH;
    if (!r.raised.isEmpty())
        h += lineH;
    if (!r.detail.isEmpty())
        h += detailH;
    if (!r.fix.isEmpty())
        h += lineH;
    return h;
}

TextStyle small() { return Ost::text(TextRole::BodySmall).withColor(Role::Muted); }

}  // namespace

// ---- CiFindingRows

CiFindingRows::Row CiFindingRows::rowOf(const CiFinding &f, const QDateTime &now)
{
    const bool en = isEn();
    Row r;
    r.severity = C::ciSeverity(f.severity());
    r.color = C::ciSeverityColor(f.severity());
    r.title = f.title(en);
    r.location = C::location(f);
    // Without an attack both its line and the raised line stay empty, so the row and the dialog
    // leave them out.
    if (const auto attack = f.attack()) {
        r.attacked = true;
        r.attack = C::ciAttackLine(*attack, now);
        r.raised = C::raisedLine(f);
    }
    r.detail = f.detail(en);
    r.fix = C::fixLine(f.fix(en));
    r.name = C::findingName(f, now);
    return r;
}

CiFindingRows::CiFindingRows(QWidget *parent) : RowList(Scroll::Outer, parent)
{
    setObjectName(u"ciFindings"_s);
    setAccessibleName(langText(u"Problèmes du rapport"_s, u"Issues of the report"_s));
    setRowGap(gap);
    // The model base is private, so only the class itself can pass itself on as a model.
    setModel(this);
    connect(this, &RowList::activated, this, [this](int index) { open(index); });
}

// The rows are replaced before the reset, so whatever asks the model afterwards reads the new
// ones. A dialog already open is unaffected, because its text is its own copy.
void CiFindingRows::setRows(QList<Row> rows)
{
    m_rows = std::move(rows);
    reset();
}

// The width does not matter: each line has a fixed height, and long text is cut instead of making
// the card taller.
int CiFindingRows::rowHeight(int row, int) const { return findingHeight(m_rows[row]); }

void CiFindingRows::paintRow(QPainter &p, int i, const QRect &rect, const RowState &state) const
{
    const TextStyle titleStyle = Ost::text(TextRole::BodyLarge).withWeight(600);
    const TextStyle where = mono(11.5, 400, Role::Muted);
    const TextStyle attackStyle = Ost::text(TextRole::BodyMedium).withWeight(700).withColor(Signal::red);
    const TextStyle smallStyle = small();
    const TextStyle body = Ost::text(TextRole::BodyMedium);
    const Row &r = m_rows[i];
    const QRectF box(rect);
    QPainterPath shape;
    const qreal border = r.attacked ? 1.5 : 1.0;
    // A stroke is centred on its path, so the shape is inset by half the border (0.75 px for an
    // attacked finding) to keep all of the stroke inside the row.
    shape.addRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), 12, 12);
    p.fillPath(shape, color(Role::Card));
    p.setPen(QPen(r.attacked ? QColor::fromRgba(Signal::red) : color(Role::Line), border));
    p.drawPath(shape);
    if (state.focused)
        paintFocusRing(p, shape);
    const QRectF inner = box.adjusted(14, padY, -14, -padY);
    qreal y = inner.top();
    const Tint chip = r.color ? Tint(QRgb(*r.color)) : Tint(Role::StrongLine);
    const TextStyle chipStyle = label(chip, 10.5);
    // Measured in capitals, as it is drawn, since the pill and the start of the title both depend
    // on this width.
    const qreal chipWidth = TextLayout::naturalWidth(r.severity.toUpper(), chipStyle);
    QPainterPath pill;
    pill.addRoundedRect(QRectF(inner.left(), y + 1, chipWidth + 12, 18), 9, 9);
    QColor tint = r.color ? QColor::fromRgba(*r.color) : color(Role::StrongLine);
    p.fillPath(pill, withAlpha(tint, 0.14));
    TextLayout::paint(p, r.severity.toUpper(), chipStyle, QRectF(inner.left() + 6, y + 3, chipWidth, 16), 1);
    // For a word 60 px wide the pill takes 72 px and the title starts at 82, a gap of 10. On the
    // right, 18 + 6 = 24 px stay free for the chevron.
    TextLayout::paint(p, r.title, titleStyle,
                      QRectF(inner.left() + chipWidth + 22, y, inner.width() - chipWidth - 22 - chevron - 6, headH), 1);
    paintIcon(p, Icon::ChevronRight, QRectF(inner.right() - chevron, y + (headH - chevron) / 2.0, chevron, chevron),
              color(Role::Muted));
    y += headH;
    // Moves down only for a line that was drawn, so an absent one leaves no gap, just as
    // findingHeight() adds nothing for it.
    auto put = [&](const QString &text, const TextStyle &style, int h, int lines) {
        if (text.isEmpty())
            return;
        TextLayout::paint(p, text, style, QRectF(inner.left(), y, inner.width(), h), lines);
        y += h;
    };
    put(r.location, where, lineH, 1);
    if (r.attacked)
        put(r.attack, attackStyle, attackH, 2);
    put(r.raised, smallStyle, lineH, 1);
    put(r.detail, body, detailH, 2);
    put(r.fix, body, lineH, 1);
}

Dialog *CiFindingRows::open(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    setCurrent(index);
    // One dialog at a time for this list. The pointer clears itself once the dialog is deleted, so
    // a finding closed earlier is not touched.
    if (m_dialog)
        m_dialog->close();
    const Row &r = m_rows[index];
    // A finding without a title is headed by its location.
    auto *d = new Dialog(this, r.title.isEmpty() ? r.location : r.title);
    d->setObjectName(u"ciFindingDialog"_s);
    d->setMaxWidth(640);
    auto *badge = new Pill(r.severity, r.color ? Tint(QRgb(*r.color)) : Tint(Role::StrongLine), d);
    badge->setObjectName(u"ciFindingSeverity"_s);
    d->body()->addWidget(badge, 0, Qt::AlignLeft);
    auto *text = new CiFindingText(r, d);
    d->body()->addWidget(text, 1);
    d->addAction(u"OK"_s, Button::Kind::Filled, 1);
    m_dialog = d;
    d->open();  // the text takes the focus, so the keyboard can select in it
    return d;
}

// ---- CiFindingText

CiFindingText::CiFindingText(const CiFindingRows::Row &row, QWidget *parent) : QTextEdit(parent)
{
    setObjectName(u"ciFindingText"_s);
    setAccessibleName(langText(u"Détail du problème"_s, u"Issue details"_s));
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    viewport()->setAutoFillBackground(false);

    const TextStyle body = Ost::text(TextRole::BodyMedium);
    document()->setDocumentMargin(0);
    document()->setDefaultFont(body.font());
    // Each line of the finding is one paragraph, styled as on its row, and nothing is cut.
    const struct {
        // References into the caller's row, valid because the array is used only within this
        // constructor.
        const QString &text;
        TextStyle style;
    } parts[] = {
        {row.location, mono(11.5, 400, Role::Muted)},
        {row.attack, Ost::text(TextRole::BodyMedium).withWeight(700).withColor(Signal::red)},
        {row.raised, small()},
        {row.detail, body},
        {row.fix, body},
    };
    QTextBlockFormat block;
    block.setBottomMargin(8);
    QTextCursor cursor(document());
    for (const auto &part : parts) {
        if (part.text.isEmpty())
            continue;
        // A new document already holds one empty paragraph. The first part takes it over;
        // inserting a block there would leave a blank paragraph on top. With no location, the
        // attack line becomes that first part.
        if (m_styles.isEmpty())
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        QTextCharFormat f;
        f.setFont(part.style.font());
        cursor.insertText(part.text, f);
        // Added only for parts really inserted, in their order, because restyle() walks this list
        // and the paragraphs side by side.
        m_styles.append(part.style);
    }
    // The widget's own cursor was pushed along by the text inserted at its position; this brings
    // it back so that reading starts at the top.
    moveCursor(QTextCursor::Start);
    restyle();
    connect(&ThemeController::instance(), &ThemeController::changed, this, &CiFindingText::restyle);
}

void CiFindingText::restyle()
{
    QPalette pal = palette();
    pal.setColor(QPalette::Base, Qt::transparent);
    pal.setColor(QPalette::Text, color(Role::Ink));
    pal.setColor(QPalette::Highlight, withAlpha(color(Role::Accent), 0.35));
    pal.setColor(QPalette::HighlightedText, color(Role::Ink));
    setPalette(pal);
    // Another cursor than the reader's, so a selection survives the change.
    QTextBlock b = document()->begin();
    for (const TextStyle &style : std::as_const(m_styles)) {
        if (!b.isValid())
            break;
        QTextCursor c(b);
        // Selects the paragraph's text up to its end, without the break to the next one.
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setForeground(style.color.resolve());
        // The format carries a colour and nothing else, so merging it keeps the font set when the
        // text was inserted.
        c.mergeCharFormat(f);
        b = b.next();
    }
}

int CiFindingText::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int textWidth = std::max(1, width - m.left() - m.right());
    // Measures on a copy, so asking for a height at some other width does not lay out the visible
    // document again.
    const std::unique_ptr<QTextDocument> doc(document()->clone());
    // The width is kept at 1 or more because a negative text width would turn wrapping off.
    // Rounding the result up, say 93.2 to 94, keeps the last line whole.
    doc->setTextWidth(textWidth);
    return int(std::ceil(doc->size().height())) + m.top() + m.bottom();
}

// 480 is only the preferred width; once the real one is known, heightForWidth() gives the height
// for it.
QSize CiFindingText::sizeHint() const { return {480, heightForWidth(480)}; }

// Shorter than its text when the window is: it scrolls then.
QSize CiFindingText::minimumSizeHint() const
{
    // Asks for four lines at most, and less for a shorter text: with lines of 20 px a long finding
    // needs at least 80 px, and one that is 40 px tall just 40.
    return {160, std::min(heightForWidth(480), int(std::ceil(Ost::text(TextRole::BodyMedium).lineSpacing() * 4)))};
}
