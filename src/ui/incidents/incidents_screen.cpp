/*
 * Shows the incident register as a filtered list, with access to the editor and a CSV export.
 * loadTask fetches the register, showRegister turns it into a shared list of rows, and
 * applyFilters picks the positions to show and hands both to the list widget that paints them.
 * Changing a filter works on the rows already loaded and sends no request. refresh sets what is
 * visible or enabled from the register, the error and the export flag. Two helpers, for snack
 * messages and for a centred column, are free functions.
 */
#include "ui/incidents/incidents_screen.h"

#include <QBoxLayout>
#include <QClipboard>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>

#include "base/errors.h"
#include "incidents/file_export.h"
#include "incidents/incident_editing.h"
#include "ui/incidents/incident_card.h"
#include "ui/incidents/incident_editor.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/layout.h"
#include "ui/kit/nav.h"
#include "ui/kit/paint.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

// Uses the root messenger when it is mounted in the window of `from`, or when no widget is given.
// A widget in another window gets the message in its own window instead. Without a widget or a
// usable messenger, nothing is shown.
void incidentSnack(QWidget *from, const QString &text)
{
    if (Messenger *m = Messenger::root(); m && m->mounted() && (!from || from->window() == m->host()->window())) {
        m->showSnack(text);
        return;
    }
    if (from)
        showSnackBar(from->window(), text);
}

// Centres a column that stops growing at maxWidth. The column ends up a child of the returned box,
// which the caller places.
QWidget *boundedColumn(QWidget *column, int maxWidth, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    column->setMaximumWidth(maxWidth);
    // The column takes nearly all the width until it reaches its bound; the sides the rest.
    row->addStretch(1);
    // In a box 1002 wide with a bound of 760, the column stops at 760 and the two sides share the
    // rest, 121 each.
    row->addWidget(column, 1000);
    row->addStretch(1);
    return box;
}

// ---- IncidentRow

IncidentRow::IncidentRow(const CyberIncident &i)
    : incident(i), status(readOr([&] { return i.status(); }, QString())), folded(incidentSearchText(i))
{
}

// Works out the display texts on first use and keeps them, so filtering a long register does not
// format rows nobody looks at. Each text is read with its own fallback: one unreadable field does
// not cost the row the others. The reference points into the row and lasts as long as it does.
const IncidentRow::Lines &IncidentRow::lines() const
{
    if (m_lines)
        return *m_lines;
    const CyberIncident &i = incident;
    Lines l;
    l.title = readOr([&] { return i.title(); }, QString());
    // An unreadable severity is shown as still to qualify; label and colour both come from this
    // key and so can't disagree.
    const QString severityKey = readOr([&] { return i.severity(); }, u"to_qualify"_s);
    l.severity = severityChipText(severityKey);
    l.severityColor = severityChipColor(severityKey);
    l.line = readOr([&] { return incidentTileLine(i); }, QString());
    l.notice = readOr([&] { return incidentNoticeLine(i); }, QString());
    l.late = readOr(
        [&] {
            // An incident without a next notice is not late.
            const auto next = i.nextNotice();
            return next && next->late();
        },
        false);
    m_lines = std::move(l);
    return *m_lines;
}

QString IncidentRow::accessibleName() const
{
    const Lines &l = lines();
    QStringList parts{l.title, l.severity, l.line};
    if (!l.notice.isEmpty())
        parts << l.notice;
    return parts.join(u", "_s);
}

// ---- IncidentRows

IncidentRows::IncidentRows(QWidget *parent)
    : RowList(Scroll::Outer, parent), m_rows(std::make_shared<QList<IncidentRow>>())
{
    setObjectName(u"incidentRows"_s);
    setAccessibleName(u"Incidents"_s);
    setFixedRowHeight(rowHeight);
    // The widget is its own model: it holds the rows and also paints them.
    setModel(this);
}

// `shown` holds positions in `rows`, in display order: {0, 3} shows the first and fourth
// incidents. Both are replaced together before reset, since positions made for one list may lie
// outside another. Sharing the list avoids copying the rows at each filter change.
void IncidentRows::setRows(std::shared_ptr<const QList<IncidentRow>> rows, QList<int> shown)
{
    m_rows = std::move(rows);
    m_shown = std::move(shown);
    reset();
}

void IncidentRows::paintRow(QPainter &p, int i, const QRect &rect, const RowState &state) const
{
    const TextStyle titleStyle = Ost::text(TextRole::BodyLarge).withWeight(500);
    const TextStyle lineStyle = mono(11.5, 400, Role::Muted);
    const TextStyle noticeStyle = Ost::text(TextRole::BodySmall);
    const TextStyle lateStyle = noticeStyle.withColor(Signal::red).withWeight(600);
    const IncidentRow::Lines &r = row(i).lines();
    const QRectF box(rect);
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(1.5, 1.5, -1.5, -1.5), 12, 12);
    // Pressed wins over hovered: opacity is 0.072 against 0.048.
    if (state.pressed || state.hovered)
        p.fillPath(shape, withAlpha(color(Role::Ink), state.pressed ? 0.12 * 0.6 : 0.08 * 0.6));
    if (state.focused)
        paintFocusRing(p, shape);
    // The 32 kept free on the right hold the arrow, which is 18 wide and starts 26 from the edge.
    const QRectF inner = box.adjusted(8, 10, -32, -8);
    TextStyle chipStyle = label(r.severityColor, 10.5);
    // The severity takes its natural width and the title gets what is left, less a gap of 10. In a
    // row 400 wide, inner is 360; a severity of 60 leaves 290 for the title.
    const qreal chipWidth = TextLayout::naturalWidth(r.severity, chipStyle);
    TextLayout::paint(p, r.title, titleStyle, QRectF(inner.left(), inner.top(), inner.width() - chipWidth - 10, 22), 1);
    TextLayout::paint(p, r.severity, chipStyle, QRectF(inner.right() - chipWidth, inner.top() + 3, chipWidth, 16), 1);
    TextLayout::paint(p, r.line, lineStyle, QRectF(inner.left(), inner.top() + 24, inner.width(), 18), 1);
    if (!r.notice.isEmpty())
        TextLayout::paint(p, r.notice, r.late ? lateStyle : noticeStyle,
                          QRectF(inner.left(), inner.top() + 42, inner.width(), 18), 1);
    paintIcon(p, Icon::ChevronRight, QRectF(box.right() - 26, box.center().y() - 9, 18, 18), color(Role::Muted));
}

// ---- IncidentsScreen

namespace {

// In the order of the segments "Tous", "Ouverts", "Clos"; the empty key means no status filter.
// The control's index is used directly as a position here.
const QStringList statusKeys{QString(), u"open"_s, u"closed"_s};
// In the order of the chip labels in the constructor, as chips and keys are matched by position.
const QStringList kindKeys{u"mission"_s, u"real"_s, u"offp"_s};

}  // namespace

IncidentsScreen::IncidentsScreen(std::shared_ptr<IncidentRoutes> routes, bool embedded, QWidget *parent)
    : Surface(embedded ? Tint(Qt::transparent) : Tint(Role::Background), parent),
      m_routes(std::move(routes)),
      m_embedded(embedded),
      m_all(std::make_shared<QList<IncidentRow>>())
{
    setObjectName(u"incidentsScreen"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    // Made before the layout is chosen: they go into the top bar of a full screen or into a row of
    // their own when embedded.
    m_share = new IconButton(Icon::Share, u"Partager l’export CSV"_s, this);
    m_copy = new IconButton(Icon::Copy, u"Copier l’export CSV"_s, this);
    connect(m_share, &QAbstractButton::clicked, this, [this] { exportCsv(true); });
    connect(m_copy, &QAbstractButton::clicked, this, [this] { exportCsv(false); });
    if (!embedded) {
        m_bar = new TopBar(u"Registre d’incidents"_s, this);
        m_bar->setBackVisible(true);
        m_bar->addAction(m_share);
        m_bar->addAction(m_copy);
        connect(m_bar, &TopBar::back, this, [this] {
            if (Navigator *nav = Navigator::root())
                nav->close(this);
        });
        outer->addWidget(m_bar);
    }

    auto *column = new QWidget;
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(16, embedded ? 0 : 16, 16, 96);  // room for the floating button
    col->setSpacing(10);
    if (embedded) {
        m_actionsRow = new QWidget(column);
        auto *actions = new QHBoxLayout(m_actionsRow);
        actions->setContentsMargins(0, 0, 0, 0);
        actions->addStretch(1);
        actions->addWidget(m_share);
        actions->addWidget(m_copy);
        col->addWidget(m_actionsRow);
    }
    m_errorText = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Signal::red), column);
    m_errorText->setObjectName(u"incidentsError"_s);
    col->addWidget(m_errorText);
    m_progress = new Placeholder(column);
    m_progress->setMinimumHeight(120);
    col->addWidget(m_progress);

    m_body = new QWidget(column);
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(10);
    m_integrity = new Text(QString(), Ost::text(TextRole::BodySmall), m_body);
    m_integrity->setObjectName(u"incidentsIntegrity"_s);
    body->addWidget(m_integrity);
    m_auto = new Text(QString(), Ost::text(TextRole::BodySmall).withColor(Role::Muted), m_body);
    m_auto->setObjectName(u"incidentsAuto"_s);
    body->addWidget(m_auto);

    m_filters = new QWidget(m_body);
    auto *filters = new QVBoxLayout(m_filters);
    filters->setContentsMargins(0, 4, 0, 4);
    filters->setSpacing(10);
    m_statusControl = new SegmentedButton({u"Tous"_s, u"Ouverts"_s, u"Clos"_s}, m_filters);
    filters->addWidget(m_statusControl, 0, Qt::AlignLeft);
    // value() gives an empty key for an index outside the list, which shows all incidents.
    connect(m_statusControl, &SegmentedButton::currentChanged, this,
            [this](int index) { setStatusFilter(statusKeys.value(index)); });
    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    const QStringList chipLabels{u"Missions red team"_s, u"Hors missions"_s, u"Hors périmètre"_s};
    for (int i = 0; i < chipLabels.size(); ++i) {
        auto *chip = new Chip(chipLabels[i], true, m_filters);
        m_chips.append(chip);
        chips->addWidget(chip);
        const QString key = kindKeys[i];
        // The chips exclude each other, yet all may be off. Switching one on replaces the current
        // kind; switching one off clears the filter only if that chip was the current kind.
        connect(chip, &QAbstractButton::toggled, this, [this, key](bool on) {
            if (on)
                setKindFilter(key);
            else if (m_kind == key)
                setKindFilter(QString());
        });
    }
    chips->addStretch(1);
    filters->addLayout(chips);
    m_search = new TextField(u"Filtrer par mot"_s, m_filters);
    m_search->setPlaceholder(u"Référence, titre, mission…"_s);
    connect(m_search, &TextField::textChanged, this, [this](const QString &text) { setSearch(text); });
    filters->addWidget(m_search);
    body->addWidget(m_filters);

    m_rows = new IncidentRows(m_body);
    connect(m_rows, &IncidentRows::activated, this,
            [this](int index) { openIncident(readOr([&] { return m_rows->row(index).incident.id(); }, QString())); });
    body->addWidget(m_rows);
    m_empty = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Role::Muted), m_body);
    m_empty->setObjectName(u"incidentsEmpty"_s);
    body->addWidget(m_empty);
    col->addWidget(m_body);
    col->addStretch(1);

    // placeNewButton uses the same two widths to line the button up with the column, so change
    // them together.
    m_scroll = new ScrollArea(boundedColumn(column, embedded ? 1100 : 760), this);
    if (embedded) {
        m_scroll->viewport()->setAutoFillBackground(false);
        m_scroll->widget()->setAutoFillBackground(false);
    }
    // loadTask calls `done` on success and on failure alike, so a refresh pulled by the user comes
    // to an end either way.
    m_scroll->setRefreshHandler([this](std::function<void()> done) { loadTask(std::move(done)); });
    outer->addWidget(m_scroll, 1);

    // Belongs to no layout: it floats over the list and placeNewButton sets its geometry.
    m_new = new Button(u"Nouvel incident"_s, Button::Kind::Filled, this);
    m_new->setLeadingIcon(Icon::Add);
    connect(m_new, &QAbstractButton::clicked, this, [this] { openIncident(std::nullopt); });

    refresh();
    load();
}

IncidentsScreen::~IncidentsScreen() = default;

// True only until the first answer. Later loads keep the current rows or the current error on
// screen, without the progress indicator.
bool IncidentsScreen::loading() const { return !m_register && m_error.isEmpty(); }

void IncidentsScreen::load() { loadTask({}); }

// The routes are held by a local copy and the screen by a guard, since the user may close it
// during the await.
QCoro::Task<> IncidentsScreen::loadTask(std::function<void()> done)
{
    QPointer<IncidentsScreen> self(this);
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    std::optional<IncidentRegister> reg;
    QString failure;
    bool failed = false;
    try {
        reg = co_await routes->incidents();
    } catch (const std::exception &e) {
        failed = true;
        failure = incidentFailureText(e);
    } catch (...) {
        failed = true;
        failure = u"Le serveur ne répond pas."_s;
    }
    // Called before the guard is tested, so whoever waits for the end hears of it whatever became
    // of the screen.
    if (done)
        done();
    if (!self)
        co_return;
    if (failed) {
        m_error = failure;  // what was read before stays
    } else if (!reg || !readOr([&] { return reg->enabled(); }, false)) {
        // Kept although the register is off: refresh reads enabled() from it and hides the list
        // and the new-incident button.
        m_register = reg;
        m_error = u"Le registre est désactivé sur ce bouclier."_s;
    } else {
        m_error.clear();
        showRegister(*reg);
    }
    refresh();
    Q_EMIT loaded();
}

void IncidentsScreen::showRegister(const IncidentRegister &reg)
{
    m_register = reg;
    // A new list instead of changes to the old one, which the list widget still shares until
    // setRows replaces it.
    auto rows = std::make_shared<QList<IncidentRow>>();
    const QList<CyberIncident> incidents = readOr([&] { return reg.incidents(); }, QList<CyberIncident>{});
    rows->reserve(incidents.size());
    for (const CyberIncident &incident : incidents)
        rows->append(IncidentRow(incident));
    m_all = std::move(rows);
    TextStyle integrity = Ost::text(TextRole::BodySmall);
    // An integrity state that can't be read counts as not intact and shows in red.
    const bool intact = readOr([&] { return reg.intact(); }, false);
    integrity = intact ? integrity.withColor(Signal::green) : integrity.withColor(Signal::red).withWeight(600);
    m_integrity->setStyle(integrity);
    m_integrity->setText(readOr([&] { return integrityText(reg); }, QString()));
    m_auto->setText(readOr([&] { return reg.autoOpen(); }, false)
                        ? u"Une attaque critique ouvre un incident automatiquement."_s
                        : u"Registre manuel."_s);
    // The filters chosen before a reload apply to the new rows too.
    applyFilters();
}

// Can be called after any change of state. Both export buttons need a register and stay disabled
// while an export runs.
void IncidentsScreen::refresh()
{
    const bool enabled = m_register && readOr([&] { return m_register->enabled(); }, false);
    m_errorText->setText(m_error);
    m_errorText->setVisible(!m_error.isEmpty());
    m_progress->setVisible(loading());
    m_body->setVisible(enabled);
    m_share->setEnabled(m_register.has_value() && !m_exporting);
    m_copy->setEnabled(m_register.has_value() && !m_exporting);
    if (m_actionsRow)
        m_actionsRow->setVisible(enabled);
    m_new->setVisible(enabled);
    placeNewButton();
}

// Rebuilds the list of positions from all the rows. A row must pass status, kind and words, and an
// empty filter lets it through; a row whose kind can't be read drops out only when a kind is
// chosen.
void IncidentsScreen::applyFilters()
{
    if (!m_register)
        return;
    const QStringList words = searchWords(m_word);
    QList<int> shown;
    shown.reserve(m_all->size());
    for (int i = 0; i < m_all->size(); ++i) {
        const IncidentRow &row = (*m_all)[i];
        if (!m_status.isEmpty() && row.status != m_status)
            continue;
        if (!m_kind.isEmpty() && !readOr([&] { return incidentKindMatches(row.incident, m_kind); }, false))
            continue;
        if (!searchMatches(row.folded, words))
            continue;
        shown.append(i);
    }
    // Read before `shown` is moved into the list widget, after which its content can't be relied
    // on.
    const bool none = shown.isEmpty();
    m_rows->setRows(m_all, std::move(shown));
    m_rows->setVisible(!none);
    m_empty->setVisible(none);
    if (none)
        m_empty->setText(m_all->isEmpty() ? u"Aucun incident."_s : u"Aucun incident ne correspond à ce filtre."_s);
}

void IncidentsScreen::setStatusFilter(const QString &status)
{
    m_status = status;
    // Keeps the control in step when the filter is set from code: "open" is at position 1, which
    // selects "Ouverts".
    m_statusControl->setCurrent(std::max(0, int(statusKeys.indexOf(status))));
    applyFilters();
}

void IncidentsScreen::setKindFilter(const QString &kind)
{
    // An unlisted kind becomes no filter, and the loop then unchecks every chip.
    m_kind = kindKeys.contains(kind) ? kind : QString();
    for (int i = 0; i < m_chips.size(); ++i) {
        // Without the blocker, setChecked would emit toggled and call this method again from
        // inside the loop.
        const QSignalBlocker block(m_chips[i]);
        m_chips[i]->setChecked(kindKeys[i] == m_kind);
    }
    applyFilters();
}

// Reached from the field and from code. The field is written only if it differs, and the filter
// runs only if the word is new, so a textChanged caused by setText doesn't go round in circles or
// filter twice.
void IncidentsScreen::setSearch(const QString &text)
{
    if (m_search->text() != text)
        m_search->setText(text);
    if (m_word == text)
        return;
    m_word = text;
    applyFilters();
}

// No id opens an empty form for a new incident. The callback given to push reloads the register,
// so changes made in the editor reach the list.
void IncidentsScreen::openIncident(std::optional<QString> id)
{
    Navigator *nav = Navigator::root();
    if (!nav)
        return;
    QPointer<IncidentsScreen> self(this);
    nav->push(new IncidentScreen(m_routes, std::move(id)), [self] {
        if (self)
            self->load();
    });
}

void IncidentsScreen::exportCsv(bool share)
{
    if (m_exporting)
        return;
    exportTask(share);
}

QCoro::Task<> IncidentsScreen::exportTask(bool share)
{
    QPointer<IncidentsScreen> self(this);
    std::shared_ptr<IncidentRoutes> routes = m_routes;
    // Set before the await, so that exportCsv turns away a second click while this one runs.
    m_exporting = true;
    refresh();
    QString message;
    std::optional<QString> csv;
    try {
        csv = co_await routes->incidentsCsv();
    } catch (const std::exception &e) {
        message = incidentFailureText(e);
    } catch (...) {
        message = u"Le serveur ne répond pas."_s;
    }
    if (!self)
        co_return;
    m_exporting = false;
    // An export of nothing but white space gives a message; resetting csv then skips both sharing
    // and copying.
    if (csv && csv->trimmed().isEmpty()) {
        message = QString::fromUtf16(emptyExportText);
        csv.reset();
    }
    if (csv && share) {
        try {
            // The shared text starts with U+FEFF, the byte order mark by which spreadsheet
            // programs recognise Unicode; the clipboard copy goes without it.
            shareFile()(incidentExportName(QDateTime::currentDateTime()), u"text/csv"_s,
                        QString(QChar(0xFEFF)) + *csv);
        } catch (...) {
            // A failed share is logged with its cause, while the user gets a short message and the
            // export still ends normally.
            qWarning("register export not shared: %s", qPrintable(describeException(std::current_exception())));
            message = u"Partage impossible."_s;
        }
    } else if (csv) {
        QGuiApplication::clipboard()->setText(*csv);
        message = u"Export CSV copié dans le presse-papiers."_s;
    }
    // Tested a second time because the share function ran in between and the screen may have gone
    // during it.
    if (!self)
        co_return;
    refresh();
    if (!message.isEmpty())
        incidentSnack(this, message);
    Q_EMIT exported();
}

void IncidentsScreen::resizeEvent(QResizeEvent *e)
{
    Surface::resizeEvent(e);
    placeNewButton();
}

void IncidentsScreen::placeNewButton()
{
    const QSize hint = m_new->sizeHint();
    // Half the space beside the column, or 0 when the screen is narrower than it. At width 1000
    // with a 760 column this is 120, so a button 160 wide sits from 700 to 860, 20 inside the
    // column's edge.
    const int right = std::max(0, (width() - (m_embedded ? 1100 : 760)) / 2);
    m_new->setGeometry(width() - right - hint.width() - 20, height() - hint.height() - 20, hint.width(),
                       hint.height());
    // Keeps the button above the scroll area, a sibling that covers the same place.
    m_new->raise();
}
