#include "ui/cloud/ci_findings.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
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
constexpr int headH = 22;
constexpr int lineH = 18;
constexpr int attackH = 38;  // two lines, the second elided
constexpr int detailH = 36;  // two lines, the second elided
constexpr int gap = 8;
constexpr int chevron = 18;  // the mark that the row opens

int rowHeight(const CiFindingRows::Row &r)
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

CiFindingRows::CiFindingRows(QWidget *parent) : QWidget(parent)
{
    setObjectName(u"ciFindings"_s);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(langText(u"Problèmes du rapport"_s, u"Issues of the report"_s));
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_top = {0};
}

void CiFindingRows::setRows(QList<Row> rows)
{
    m_rows = std::move(rows);
    m_top.clear();
    m_top.reserve(m_rows.size() + 1);
    int y = 0;
    for (const Row &r : m_rows) {
        m_top.append(y);
        y += rowHeight(r) + gap;
    }
    m_top.append(std::max(0, y - gap));
    m_current = m_rows.isEmpty() ? -1 : std::clamp(m_current, 0, count() - 1);
    setFixedHeight(m_top.last());
    updateGeometry();
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent e(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&e);
    }
}

void CiFindingRows::setCurrent(int index)
{
    if (index < 0 || index >= count() || index == m_current)
        return;
    const int before = m_current;
    m_current = index;
    update(accessibleRowRect(before));
    update(accessibleRowRect(index));
    reveal(index);
    if (hasFocus() && QAccessible::isActive()) {
        QAccessibleEvent ev(this, QAccessible::Focus);
        ev.setChild(index);
        QAccessible::updateAccessibility(&ev);
    }
}

QString CiFindingRows::accessibleRowName(int index) const
{
    return index >= 0 && index < count() ? m_rows[index].name : QString();
}

QRect CiFindingRows::accessibleRowRect(int index) const
{
    if (index < 0 || index >= count())
        return {};
    return QRect(0, m_top[index], width(), rowHeight(m_rows[index]));
}

QSize CiFindingRows::sizeHint() const { return {320, m_top.last()}; }
QSize CiFindingRows::minimumSizeHint() const { return {200, m_top.last()}; }

int CiFindingRows::rowAt(int y) const
{
    if (y < 0 || m_rows.isEmpty())
        return -1;
    // The last top at or above y.
    const auto it = std::upper_bound(m_top.begin(), m_top.end() - 1, y);
    const int index = int(it - m_top.begin()) - 1;
    return index >= 0 && index < count() ? index : -1;
}

void CiFindingRows::reveal(int index)
{
    const QRect r = accessibleRowRect(index);
    for (QWidget *up = parentWidget(); up; up = up->parentWidget()) {
        if (auto *area = qobject_cast<QScrollArea *>(up)) {
            const QPoint top = mapTo(area->widget(), r.topLeft());
            area->ensureVisible(top.x(), top.y() + r.height() / 2, 0, r.height() / 2 + 8);
            return;
        }
    }
}

void CiFindingRows::paintEvent(QPaintEvent *e)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRect area = e->rect();
    const int first = std::max(0, rowAt(area.top()));
    int last = rowAt(area.bottom());
    if (last < 0)
        last = count() - 1;
    m_painted = 0;
    const TextStyle titleStyle = Ost::text(TextRole::BodyLarge).withWeight(600);
    const TextStyle where = mono(11.5, 400, Role::Muted);
    const TextStyle attackStyle = Ost::text(TextRole::BodyMedium).withWeight(700).withColor(Signal::red);
    const TextStyle smallStyle = small();
    const TextStyle body = Ost::text(TextRole::BodyMedium);
    for (int i = first; i <= last && i < count(); ++i) {
        ++m_painted;
        const Row &r = m_rows[i];
        const QRectF box(0, m_top[i], width(), rowHeight(r));
        QPainterPath shape;
        const qreal border = r.attacked ? 1.5 : 1.0;
        shape.addRoundedRect(box.adjusted(border / 2, border / 2, -border / 2, -border / 2), 12, 12);
        p.fillPath(shape, color(Role::Card));
        p.setPen(QPen(r.attacked ? QColor::fromRgba(Signal::red) : color(Role::Line), border));
        p.drawPath(shape);
        if (i == m_current && hasFocus())
            paintFocusRing(p, shape);
        const QRectF inner = box.adjusted(14, padY, -14, -padY);
        qreal y = inner.top();
        const Tint chip = r.color ? Tint(QRgb(*r.color)) : Tint(Role::StrongLine);
        const TextStyle chipStyle = label(chip, 10.5);
        const qreal chipWidth = TextLayout::naturalWidth(r.severity.toUpper(), chipStyle);
        QPainterPath pill;
        pill.addRoundedRect(QRectF(inner.left(), y + 1, chipWidth + 12, 18), 9, 9);
        QColor tint = r.color ? QColor::fromRgba(*r.color) : color(Role::StrongLine);
        p.fillPath(pill, withAlpha(tint, 0.14));
        TextLayout::paint(p, r.severity.toUpper(), chipStyle, QRectF(inner.left() + 6, y + 3, chipWidth, 16), 1);
        TextLayout::paint(p, r.title, titleStyle,
                          QRectF(inner.left() + chipWidth + 22, y, inner.width() - chipWidth - 22 - chevron - 6, headH),
                          1);
        paintIcon(p, Icon::ChevronRight, QRectF(inner.right() - chevron, y + (headH - chevron) / 2.0, chevron, chevron),
                  color(Role::Muted));
        y += headH;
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
}

void CiFindingRows::mousePressEvent(QMouseEvent *e)
{
    const int index = rowAt(e->position().toPoint().y());
    m_pressed = e->button() == Qt::LeftButton ? index : -1;
    if (index >= 0) {
        setFocus(Qt::MouseFocusReason);
        setCurrent(index);
    }
}

void CiFindingRows::mouseReleaseEvent(QMouseEvent *e)
{
    // A click opens the row it went down and came up on; a press dragged away opens nothing.
    const int pressed = std::exchange(m_pressed, -1);
    if (e->button() == Qt::LeftButton && pressed >= 0 && rowAt(e->position().toPoint().y()) == pressed)
        open(pressed);
}

void CiFindingRows::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Down: setCurrent(std::min(count() - 1, m_current + 1)); return;
    case Qt::Key_Up: setCurrent(std::max(0, m_current - 1)); return;
    case Qt::Key_Home: setCurrent(0); return;
    case Qt::Key_End: setCurrent(count() - 1); return;
    case Qt::Key_Space:
        if (e->modifiers() == Qt::NoModifier) {
            open(m_current);
            return;
        }
        break;
    default:
        if (isActivationKey(e)) {
            open(m_current);
            return;
        }
        break;
    }
    QWidget::keyPressEvent(e);
}

Dialog *CiFindingRows::open(int index)
{
    if (index < 0 || index >= count())
        return nullptr;
    setCurrent(index);
    if (m_dialog)
        m_dialog->close();
    const Row &r = m_rows[index];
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

void CiFindingRows::focusInEvent(QFocusEvent *)
{
    if (m_current < 0 && count() > 0)
        m_current = 0;
    update(accessibleRowRect(m_current));
    if (m_current >= 0 && QAccessible::isActive()) {
        QAccessibleEvent ev(this, QAccessible::Focus);
        ev.setChild(m_current);
        QAccessible::updateAccessibility(&ev);
    }
}

void CiFindingRows::focusOutEvent(QFocusEvent *) { update(accessibleRowRect(m_current)); }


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
        if (m_styles.isEmpty())
            cursor.setBlockFormat(block);
        else
            cursor.insertBlock(block);
        QTextCharFormat f;
        f.setFont(part.style.font());
        cursor.insertText(part.text, f);
        m_styles.append(part.style);
    }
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
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        QTextCharFormat f;
        f.setForeground(style.color.resolve());
        c.mergeCharFormat(f);
        b = b.next();
    }
}

int CiFindingText::heightForWidth(int width) const
{
    const QMargins m = contentsMargins();
    const int textWidth = std::max(1, width - m.left() - m.right());
    const std::unique_ptr<QTextDocument> doc(document()->clone());
    doc->setTextWidth(textWidth);
    return int(std::ceil(doc->size().height())) + m.top() + m.bottom();
}

QSize CiFindingText::sizeHint() const { return {480, heightForWidth(480)}; }

// Shorter than its text when the window is: it scrolls then.
QSize CiFindingText::minimumSizeHint() const
{
    return {160, std::min(heightForWidth(480), int(std::ceil(Ost::text(TextRole::BodyMedium).lineSpacing() * 4)))};
}
