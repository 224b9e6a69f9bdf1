/*
 * Shows the alert journal as a filtered list that is read page by page, and provides the functions
 * that open the journal, open one entry or announce unseen alerts. The filter setters change one
 * shared query and call reload(), which raises a serial number and starts the read of the first
 * page. Older and newer entries come through further coroutines, started by the list and by the
 * journal. After their wait, the screen's coroutines check that the screen still exists, and the
 * list reads also that their serial is still current. showState() then derives what is visible
 * from the flags, so they must be updated before it is called.
 */
#include "ui/journal/journal_screen.h"

#include <QBoxLayout>
#include <QScrollBar>

#include "base/errors.h"
#include "incidents/file_export.h"
#include "journal/journal_wording.h"
#include "store/shield_store.h"
#include "ui/alert_routes.h"
#include "ui/banner.h"
#include "ui/incidents/incidents_screen.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/nav.h"
#include "ui/navigation.h"
#include "ui/router.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

// Rows asked for by the first read and by each further one: after two rounds of scrolling a list
// can hold 100 + 200 + 200 = 500 rows.
constexpr int firstPage = 100;
constexpr int laterPage = 200;
constexpr int maxWidth = 900;

// The order is that of the segments: index 2 reported by the control means Week, and setPeriod()
// looks the index up the other way.
const QList<JournalPeriod> periods{JournalPeriod::All, JournalPeriod::Today, JournalPeriod::Week,
                                   JournalPeriod::Month};
// Parallel to m_kindChips: setKind() relies on chip i standing for kinds[i].
const QList<JournalKind> kinds{JournalKind::Approval, JournalKind::Attack, JournalKind::Incident,
                               JournalKind::Unreachable};

const QString allPairings = u"Toutes les associations"_s;

}  // namespace

JournalScreen::JournalScreen(AlertJournal &journal, ShieldStore &store, SessionRegistry &sessions,
                             std::optional<JournalPairing> only, QWidget *parent)
    : Surface(Role::Background, parent), m_journal(&journal), m_store(store), m_sessions(sessions),
      m_only(std::move(only))
{
    setObjectName(u"journalScreen"_s);
    ShieldStore *storePtr = &store;
    SessionRegistry *sessionsPtr = &sessions;
    // Holds bare pointers, so the store and the session registry must outlive the screen.
    m_opener = [storePtr, sessionsPtr](const JournalEntry &entry) {
        openJournalEntry(entry, *storePtr, *sessionsPtr);
    };
    // Set before the reload() at the end of the constructor, so that even the first read is
    // limited to this pairing.
    if (m_only)
        m_query.pairingId = m_only->id;

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new TopBar(QString::fromUtf16(journalTitle), this);
    m_bar->setBackVisible(true);
    if (m_only) {
        auto *subtitle = new Text(m_only->label, Ost::text(TextRole::BodySmall).withColor(Role::Muted));
        subtitle->setObjectName(u"journalPairing"_s);
        m_bar->setSubtitle(subtitle);
    }
    m_export = new IconButton(Icon::Download, u"Exporter en CSV"_s, this);
    m_bar->addAction(m_export);
    connect(m_export, &QAbstractButton::clicked, this, &JournalScreen::exportCsv);
    connect(m_bar, &TopBar::back, this, [this] {
        if (Navigator *nav = Navigator::root())
            nav->close(this);
    });
    outer->addWidget(m_bar);

    auto *column = new QWidget;
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(16, 16, 16, 24);
    col->setSpacing(10);

    m_filters = new QWidget(column);
    auto *filters = new QVBoxLayout(m_filters);
    filters->setContentsMargins(0, 0, 0, 0);
    filters->setSpacing(10);
    m_search = new TextField(u"Rechercher"_s, m_filters);
    m_search->setPlaceholder(u"Mots du titre ou du détail, adresse…"_s);
    connect(m_search, &TextField::textChanged, this, &JournalScreen::setSearch);
    filters->addWidget(m_search);

    QStringList periodLabels;
    for (JournalPeriod p : periods)
        periodLabels << journalPeriodText(p);
    m_period = new SegmentedButton(periodLabels, m_filters);
    m_period->setAccessibleName(u"Période"_s);
    // An index outside the list falls back to All.
    connect(m_period, &SegmentedButton::currentChanged, this,
            [this](int index) { setPeriod(periods.value(index, JournalPeriod::All)); });
    filters->addWidget(m_period, 0, Qt::AlignLeft);

    auto *chips = new QHBoxLayout;
    chips->setSpacing(8);
    for (JournalKind kind : kinds) {
        auto *chip = new Chip(journalKindFilterText(kind), true, m_filters);
        m_kindChips.append(chip);
        chips->addWidget(chip);
        // At most one kind chip is on. With Attack on, a click on Incident calls setKind(), which
        // switches Attack off with its signals blocked. Switching off the active chip clears the
        // filter; the comparison keeps a chip that is not the active one from clearing it.
        connect(chip, &QAbstractButton::toggled, this, [this, kind](bool on) {
            if (on)
                setKind(kind);
            else if (m_query.kind == kind)
                setKind(std::nullopt);
        });
    }
    // A screen for one pairing has no pairing chip; the pointer stays null and updatePairingChip()
    // tests for that.
    if (!m_only) {
        m_pairingChip = new Chip(allPairings, false, m_filters);
        m_pairingChip->setLeadingIcon(Icon::ChevronDown);
        m_pairingChip->setObjectName(u"journalPairingFilter"_s);
        connect(m_pairingChip, &QAbstractButton::clicked, this, &JournalScreen::pickPairing);
        chips->addSpacing(8);
        chips->addWidget(m_pairingChip);
    }
    chips->addStretch(1);
    filters->addLayout(chips);
    col->addWidget(m_filters);

    m_notice = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Role::Muted), column);
    m_notice->setObjectName(u"journalNotice"_s);
    col->addWidget(m_notice);
    m_progress = new Placeholder(column);
    m_progress->setMinimumHeight(120);
    col->addWidget(m_progress);
    m_rows = new JournalRows(column);
    connect(m_rows, &JournalRows::activated, this, &JournalScreen::openEntry);
    // The signal may come again while a page is being read, so the flags let only one read run at
    // a time. The id of the last row is where the next page continues, hence the test for at least
    // one row.
    connect(m_rows, &JournalRows::nearEnd, this, [this] {
        if (m_more && !m_readingMore && !m_searching && m_rows->count() > 0)
            readMore(m_serial, m_query, m_rows->model().entries().last().id);
    });
    col->addWidget(m_rows);
    m_empty = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Role::Muted), column);
    m_empty->setObjectName(u"journalEmpty"_s);
    col->addWidget(m_empty);
    col->addStretch(1);

    m_scroll = new ScrollArea(boundedColumn(column, maxWidth), this);
    // Reports done as soon as the reload has started, not when the rows arrive.
    m_scroll->setRefreshHandler([this](std::function<void()> done) {
        reload();
        done();
    });
    outer->addWidget(m_scroll, 1);

    connect(&journal, &AlertJournal::stateChanged, this, [this] {
        showState();
        reload();
    });
    // With rows on screen, only what is newer than the first row is read. An empty list has no
    // first id to start from, so the first page is read again.
    connect(&journal, &AlertJournal::entriesWritten, this, [this] {
        if (m_searching || m_rows->count() == 0) {
            if (!m_searching)
                reload();
            return;
        }
        // One read of newer entries at a time. Five writes during it set the same flag and lead to
        // one further read, not five.
        if (m_readingNewer) {
            m_newerAgain = true;
            return;
        }
        readNewer(m_serial, m_query, m_rows->model().entries().first().id);
    });

    // Opened: the user sees what is there.
    journal.markSeen();
    showState();
    reload();
    if (!m_only)
        readPairings();
}

JournalScreen::~JournalScreen() = default;

void JournalScreen::setSearch(const QString &text)
{
    // If setText() reports the change, this method is entered again and the inner call stores the
    // words and reloads. The outer call then finds them equal and returns, so the text is read
    // once.
    if (m_search->text() != text)
        m_search->setText(text);
    if (m_query.words == text)
        return;
    m_query.words = text;
    reload();
}

void JournalScreen::setKind(std::optional<JournalKind> kind)
{
    for (int i = 0; i < m_kindChips.size(); ++i) {
        // Without the block, setChecked() would emit toggled and call back into this method. An
        // empty `kind` equals no entry of the list, so it switches every chip off.
        const QSignalBlocker block(m_kindChips[i]);
        m_kindChips[i]->setChecked(kind == kinds[i]);
    }
    if (m_query.kind == kind)
        return;
    m_query.kind = kind;
    reload();
}

void JournalScreen::setPeriod(JournalPeriod period)
{
    // indexOf() gives -1 for a period that is not in the list; the control then shows segment 0.
    m_period->setCurrent(std::max(0, int(periods.indexOf(period))));
    if (m_query.period == period)
        return;
    m_query.period = period;
    reload();
}

void JournalScreen::setPairing(const QString &pairingId)
{
    if (m_only || m_query.pairingId == pairingId)
        return;
    m_query.pairingId = pairingId;
    updatePairingChip();
    reload();
}

void JournalScreen::updatePairingChip()
{
    if (!m_pairingChip)
        return;
    // The label stays this one when no known pairing has the id, as is the case until
    // readPairings() has answered; that is why readPairings() calls this method again.
    QString text = allPairings;
    for (const JournalPairing &p : m_pairings)
        if (p.id == m_query.pairingId)
            text = p.label;
    m_pairingChip->setText(text);
    // The spoken name adds what the chip filters by, which its visible text alone does not tell.
    m_pairingChip->setAccessibleName(u"Association : "_s + text);
    notifyNameChanged(m_pairingChip);
    m_pairingChip->updateGeometry();
}

void JournalScreen::pickPairing()
{
    auto *menu = new PopupMenu(window());
    // The menu is created on the window and not on this screen, so its items check that the screen
    // still exists.
    QPointer<JournalScreen> self(this);
    menu->addItem(allPairings, [self] {
        if (self)
            self->setPairing(QString());
    });
    for (const JournalPairing &p : m_pairings) {
        // A copy, because readPairings() may replace the list while the menu is open.
        const QString id = p.id;
        menu->addItem(p.label, [self, id] {
            if (self)
                self->setPairing(id);
        });
    }
    menu->popup(m_pairingChip);
}

void JournalScreen::showState()
{
    const AlertJournal *journal = m_journal.data();
    const bool unavailable = !journal || journal->state() == AlertJournal::State::Unavailable;
    m_notice->setText(unavailable ? (journal ? journal->notice() : QString::fromUtf16(journalAbsentText)) : QString());
    m_notice->setVisible(unavailable);
    m_filters->setVisible(!unavailable);
    const bool opening = journal && journal->state() == AlertJournal::State::Opening;
    // Progress shows only while there are no rows: a reload of a filled list leaves the old rows
    // in place until the answer replaces them.
    m_progress->setVisible(!unavailable && (opening || (m_searching && m_rows->count() == 0)));
    const bool none = !unavailable && !opening && !m_searching && m_rows->count() == 0;
    m_rows->setVisible(!unavailable && m_rows->count() > 0);
    m_empty->setVisible(none);
    // Chooses between "nothing matches" and "nothing recorded". Words made only of spaces do not
    // count as a filter, nor does the pairing the screen was opened for.
    const bool filtered = !m_query.words.trimmed().isEmpty() || m_query.kind || m_query.period != JournalPeriod::All
                          || (!m_only && !m_query.pairingId.isEmpty());
    m_empty->setText(filtered ? QString::fromUtf16(journalNoMatchText) : QString::fromUtf16(journalEmptyText));
    m_export->setEnabled(!unavailable && !m_exporting && m_rows->count() > 0);
}

void JournalScreen::reload()
{
    // Makes the list reads under way stale: a read started with serial 4 finds 5 and drops its
    // answer. It returns before clearing its own flag, so the flags are reset here; otherwise
    // m_readingMore would stay set and block further pages.
    ++m_serial;
    m_readingMore = false;
    m_readingNewer = false;
    m_newerAgain = false;
    if (!m_journal || m_journal->state() != AlertJournal::State::Ready) {
        m_searching = false;
        m_rows->model().set({});
        m_rows->rowsChanged();
        m_more = false;
        showState();
        return;
    }
    m_searching = true;
    showState();
    readFirst(m_serial, m_query);
}

QCoro::Task<> JournalScreen::readFirst(int serial, JournalQuery query)
{
    // Lives in the coroutine's frame. After the wait `this` may be gone, so `self` is tested
    // before any member is touched. The query is taken by value for the same reason: a reference
    // could dangle by then.
    QPointer<JournalScreen> self(this);
    QPointer<AlertJournal> journal = m_journal;
    JournalPage page;
    // A failed read is logged and goes on with the default page, so that m_searching is still
    // cleared.
    try {
        if (journal)
            page = co_await journal->page(query, 0, firstPage);
    } catch (...) {
        qWarning("journal: %s", qPrintable(describeException(std::current_exception())));
    }
    // Only the answer to the filters in force shows: typing faster than the journal answers
    // leaves the older answers unread.
    if (!self || serial != m_serial)
        co_return;
    m_searching = false;
    m_more = page.more;
    m_rows->model().setNow(QDateTime::currentDateTime());
    m_rows->model().set(std::move(page.entries));
    m_rows->rowsChanged();
    showState();
    Q_EMIT rowsShown();
}

QCoro::Task<> JournalScreen::readMore(int serial, JournalQuery query, qint64 before)
{
    QPointer<JournalScreen> self(this);
    QPointer<AlertJournal> journal = m_journal;
    // Set before the first suspension, so that the nearEnd handler cannot start a second read for
    // the same rows.
    m_readingMore = true;
    JournalPage page;
    try {
        if (journal)
            page = co_await journal->page(query, before, laterPage);
    } catch (...) {
        qWarning("journal: %s", qPrintable(describeException(std::current_exception())));
    }
    if (!self || serial != m_serial)
        co_return;
    m_readingMore = false;
    m_more = page.more;
    m_rows->model().append(page.entries);
    m_rows->rowsChanged();
    showState();
    Q_EMIT rowsShown();
}

QCoro::Task<> JournalScreen::readNewer(int serial, JournalQuery query, qint64 after)
{
    QPointer<JournalScreen> self(this);
    QPointer<AlertJournal> journal = m_journal;
    m_readingNewer = true;
    // A full answer cannot be told from one cut off at the limit, so 500 entries lead to a
    // complete reload, while 499 are still put on top.
    constexpr int most = 500;
    QList<JournalEntry> newer;
    try {
        if (journal)
            newer = co_await journal->newer(query, after, most);
    } catch (...) {
        qWarning("journal: %s", qPrintable(describeException(std::current_exception())));
    }
    if (!self || serial != m_serial)
        co_return;
    m_readingNewer = false;
    if (newer.size() >= most) {
        // Too many to slip in on top: read the list again from the newest.
        reload();
        co_return;
    }
    if (!newer.isEmpty()) {
        // A reader scrolled down keeps the rows they look at where they are.
        QScrollBar *bar = m_scroll->verticalScrollBar();
        const int value = bar->value();
        m_rows->model().setNow(QDateTime::currentDateTime());
        m_rows->model().prepend(newer);
        m_rows->rowsChanged(int(newer.size()));
        // At the very top the new rows simply come into view. Further down, three new rows move
        // the bar by three row heights, which keeps the same rows under the reader's eyes.
        if (value > 0) {
            // setValue() is limited to the bar's present range, so the content has to grow first.
            m_scroll->widget()->adjustSize();
            bar->setValue(value + int(newer.size()) * JournalRowModel::rowHeight);
        }
        showState();
        Q_EMIT rowsShown();
    }
    // Tests and clears the flag in one step, so that a write during the next read can set it
    // again. That read starts from the row that is first now.
    if (std::exchange(m_newerAgain, false) && m_rows->count() > 0)
        readNewer(m_serial, m_query, m_rows->model().entries().first().id);
}

// Carries no serial, since the pairings do not depend on the filters. When the read fails the list
// is empty and the menu offers only the entry for all pairings.
QCoro::Task<> JournalScreen::readPairings()
{
    QPointer<JournalScreen> self(this);
    QPointer<AlertJournal> journal = m_journal;
    QList<JournalPairing> pairings;
    try {
        if (journal)
            pairings = co_await journal->pairings();
    } catch (...) {
    }
    if (!self)
        co_return;
    m_pairings = std::move(pairings);
    updatePairingChip();
}

void JournalScreen::openEntry(int row)
{
    if (row < 0 || row >= m_rows->count() || !m_opener)
        return;
    m_opener(m_rows->model().entry(row));
}

void JournalScreen::exportCsv()
{
    if (m_exporting || !m_journal)
        return;
    // Passes a copy of the query: filters changed during the export do not affect it, and a reload
    // does not cancel it.
    exportTask(m_query);
}

QCoro::Task<> JournalScreen::exportTask(JournalQuery query)
{
    QPointer<JournalScreen> self(this);
    QPointer<AlertJournal> journal = m_journal;
    m_exporting = true;
    showState();
    QString csv;
    try {
        if (journal)
            csv = co_await journal->csv(query);
    } catch (...) {
        qWarning("journal export not read: %s", qPrintable(describeException(std::current_exception())));
    }
    if (!self)
        co_return;
    QString message;
    try {
        // The incident export's save dialog and whole-or-nothing write.
        shareFile()(journalExportName(QDateTime::currentDateTime()), u"text/csv"_s, QString(QChar(0xFEFF)) + csv);
    } catch (...) {
        qWarning("journal export not saved: %s", qPrintable(describeException(std::current_exception())));
        message = u"Partage impossible."_s;
    }
    // Tested a second time because the screen can be closed while the save dialog is open.
    if (!self)
        co_return;
    m_exporting = false;
    showState();
    if (!message.isEmpty())
        incidentSnack(this, message);
    Q_EMIT exported();
}

// ---- Opening from the journal

QCoro::Task<void> openJournalEntry(JournalEntry entry, ShieldStore &store, SessionRegistry &sessions)
{
    try {
        // The readable pairings: a damaged record elsewhere does not stop this one.
        const StoredPairings found = co_await store.load();
        for (const Shield &shield : found.shields) {
            if (shield.id() != entry.pairingId)
                continue;
            const std::optional<QString> app =
                shield.cloud() && !entry.project.isEmpty() ? std::optional<QString>(entry.project) : std::nullopt;
            if (!openPairing(shield, store, sessions, 2, app))
                co_return;
            // A pending approval: its flow, with the device's confirmation; one decided since
            // says it is no longer waiting.
            if (entry.kind == JournalKind::Approval && !entry.reference.isEmpty() && decisionHook())
                decisionHook()(Navigator::root()->top(), entry.reference, true);
            co_return;
        }
        // Reached only when no stored pairing has the entry's id: a match returns inside the loop,
        // whether or not its screen opened.
        if (Messenger *m = Messenger::root(); m && m->mounted())
            m->showSnack(u"Cette association n’existe plus sur cet ordinateur."_s);
    } catch (...) {
        qWarning("journal entry not opened: %s", qPrintable(describeException(std::current_exception())));
    }
}

void openJournal(ShieldStore &store, SessionRegistry &sessions, std::optional<JournalPairing> only)
{
    Navigator *nav = Navigator::root();
    if (!nav)
        return;
    AlertJournal *journal = alertJournal();
    if (!journal) {
        if (Messenger *m = Messenger::root(); m && m->mounted())
            m->showSnack(QString::fromUtf16(journalAbsentText));
        return;
    }
    nav->push(new JournalScreen(*journal, store, sessions, std::move(only)));
}

QCoro::Task<bool> announceAbsence(AlertJournal *journal, ShieldStore &store, SessionRegistry &sessions)
{
    QPointer<AlertJournal> j(journal);
    // Asked before and after the wait, because the messenger can disappear or be unmounted in
    // between.
    auto shows = [] {
        Messenger *m = Messenger::root();
        return m && m->mounted() ? m : nullptr;
    };
    if (!j || !shows() || j->state() != AlertJournal::State::Ready)
        co_return false;
    JournalAbsence absence;
    try {
        absence = co_await j->unseen();
    } catch (...) {
        co_return false;
    }
    Messenger *messenger = shows();
    if (!j || !messenger || absence.alerts <= 0)
        co_return false;
    ShieldStore *storePtr = &store;  // the run's store and sessions outlive every banner
    SessionRegistry *sessionsPtr = &sessions;
    showInAppBanner(messenger, absenceText(absence), QString(), QColor::fromRgba(Signal::orange),
                    QColor::fromRgba(Signal::neutral), [storePtr, sessionsPtr] { openJournal(*storePtr, *sessionsPtr); });
    // Marks only up to the bound that came with the summary, so alerts that arrived since stay
    // unseen. The early returns above mark nothing.
    j->markSeen(absence.upTo);
    co_return true;
}

void journalWindowShown(ShieldStore &store, SessionRegistry &sessions)
{
    AlertJournal *journal = alertJournal();
    if (!journal)
        return;
    journal->setPresent(true);
    // The coroutine takes its values as parameters, which are copied into its frame. Captures
    // would live in the lambda object, which is gone at the end of this statement while the
    // coroutine may still be suspended.
    [](AlertJournal *journal, ShieldStore *store, SessionRegistry *sessions) -> QCoro::Task<void> {
        try {
            co_await announceAbsence(journal, *store, *sessions);
        } catch (...) {
        }
    }(journal, &store, &sessions);
}

void journalWindowHidden()
{
    if (AlertJournal *journal = alertJournal())
        journal->setPresent(false);
}
