#include "ui/home/home_screen.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QSystemTrayIcon>
#include <QtDebug>

#include "base/analytics.h"
#include "base/errors.h"
#include "journal/alert_journal.h"
#include "journal/journal_wording.h"
#include "platform/labels.h"
#include "platform/screenshot_portal.h"
#include "sessions/session_registry.h"
#include "store/store_migration.h"
#include "ui/home/home_cards.h"
#include "ui/home/home_filter.h"
#include "ui/home/pairing_flow.h"
#include "ui/home/qr_flow.h"
#include "ui/home/qr_sheet.h"
#include "ui/home/quick_switcher.h"
#include "ui/home/scan_screen.h"
#include "ui/home/settings_sheet.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/icons.h"
#include "ui/kit/nav.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"
#include "ui/router.h"

using namespace Ost;
using namespace Qt::StringLiterals;

namespace {

inline constexpr auto welcomeTitle = u"Vos boucliers sur votre ordinateur.";
inline constexpr auto welcomeText =
    u"Recevez une alerte quand une adresse est bloquée, bannie ou tente une fraude au paiement, et "
    u"suivez vos attaques en direct.";
inline constexpr auto welcomeHowTo =
    u"Sur le tableau de bord de votre bouclier, ouvrez « Phones » puis « Pair a phone ». Dans votre "
    u"espace Corvel, touchez « Ajouter un téléphone ». Copiez le code de jumelage affiché sous le QR "
    u"code et collez-le ici.";
inline constexpr auto demoLabel = u"Pas encore de bouclier ? Essayer la démonstration";

// One quiet line under the top bar: an icon and a sentence on the raised surface, and an
// action button when `action` is given.
class NoticeLine : public QWidget {
public:
    NoticeLine(const QString &text, QWidget *parent, const QString &action = QString()) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(20, 10, 20, 11);
        row->setSpacing(10);
        row->addWidget(new IconView(Icon::Info, Tint(Signal::amber), 18, this), 0, Qt::AlignTop);
        m_line = new Text(text, Ost::text(TextRole::BodySmall).withColor(Role::StrongLine), this);
        m_line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        row->addWidget(m_line, 1, Qt::AlignVCenter);
        if (!action.isEmpty()) {
            m_button = new Button(action, Button::Kind::Outlined, this);
            row->addWidget(m_button, 0, Qt::AlignVCenter);
        }
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    Button *button() const { return m_button; }
    QString text() const { return m_line->text(); }
    void setText(const QString &text)
    {
        m_line->setText(text);
        setAccessibleName(text);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), color(Role::Raised));
        p.fillRect(QRect(0, height() - 1, width(), 1), color(Role::Line));
    }

private:
    Text *m_line;
    Button *m_button = nullptr;
};

Text *centred(Text *text)
{
    text->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return text;
}

}  // namespace

HomeScreen::HomeScreen(ShieldStore &store, SessionRegistry &sessions, bool ephemeralStore, QWidget *parent)
    : Surface(Role::Background, parent), m_store(store), m_sessions(sessions)
{
    setObjectName(u"homeScreen"_s);
    setProperty("dunmarelRefreshable", true);

    auto *col = new QVBoxLayout(this);
    m_column = col;
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_bar = new TopBar(QString(), this);
    m_bar->title()->hide();
    // The logo stands in for the title, at the start of the bar.
    auto *logoRow = new QWidget(m_bar);
    auto *logoBox = new QHBoxLayout(logoRow);
    logoBox->setContentsMargins(4, 0, 0, 0);
    logoBox->addWidget(new Logo(22, logoRow), 0, Qt::AlignVCenter);
    logoBox->addStretch(1);
    logoRow->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_bar->setSubtitle(logoRow);
    auto *add = new IconButton(Icon::Add, QString::fromUtf16(addTooltip), m_bar);
    add->hide();
    connect(add, &QAbstractButton::clicked, this, &HomeScreen::openAddSheet);
    m_bar->addAction(add);
    m_add = add;
    auto *journal = new IconButton(Icon::Notifications, QString::fromUtf16(journalTitle), m_bar);
    connect(journal, &QAbstractButton::clicked, this, &HomeScreen::openJournal);
    m_bar->addAction(journal);
    m_journalButton = journal;
    auto *settings = new IconButton(Icon::Settings, QString::fromUtf16(settingsTitle), m_bar);
    connect(settings, &QAbstractButton::clicked, this, &HomeScreen::openSettingsSheet);
    m_bar->addAction(settings);
    m_settings = settings;
    col->addWidget(m_bar);

    if (ephemeralStore) {
        m_notice = new NoticeLine(QString::fromUtf16(ephemeralNotice), this);
        col->addWidget(m_notice);
    }

    auto *stackHost = new QWidget(this);
    m_stack = new QStackedLayout(stackHost);
    m_spinner = new Placeholder(stackHost);
    m_stack->addWidget(m_spinner);

    // The welcome panel is built when a list turns out empty: most starts never show it, and
    // the first frame (the spinner) comes sooner without it.

    m_grid = new HomeGrid;
    connect(m_grid, &HomeGrid::openRequested, this, &HomeScreen::open);
    m_gridPage = new QWidget(stackHost);
    m_gridColumn = new QVBoxLayout(m_gridPage);
    m_gridColumn->setContentsMargins(0, 0, 0, 0);
    m_gridColumn->setSpacing(0);
    m_gridScroll = new ScrollArea(m_grid, m_gridPage);
    m_gridScroll->setRefreshHandler([self = QPointer<HomeScreen>(this)](std::function<void()> done) {
        if (!self) {
            done();
            return;
        }
        [](QPointer<HomeScreen> screen, std::function<void()> finished) -> QCoro::Task<void> {
            co_await screen->reload();
            finished();
        }(self, std::move(done));
    });
    m_gridColumn->addWidget(m_gridScroll, 1);
    m_stack->addWidget(m_gridPage);
    m_stack->setCurrentWidget(m_spinner);
    col->addWidget(stackHost, 1);

    setAcceptDrops(true);

    auto *paste = new QShortcut(QKeySequence::Paste, this);
    paste->setContext(Qt::WidgetWithChildrenShortcut);
    connect(paste, &QShortcut::activated, this, &HomeScreen::startPaste);

    // What the sessions learn reaches the line at the next turn, however many changed at once.
    m_statusTimer.setSingleShot(true);
    m_statusTimer.setInterval(0);
    connect(&m_statusTimer, &QTimer::timeout, this, &HomeScreen::takeStatuses);
    connect(&m_sessions, &SessionRegistry::statusChanged, this, [this](const QString &id) {
        m_statusNews.insert(id);
        if (!m_statusTimer.isActive())
            m_statusTimer.start();
    });

    watchJournal(alertJournal());
    refresh();
}

HomeScreen::~HomeScreen()
{
    delete m_switchKey.data();  // it lives on the window
    // The cards go before the loads they show.
    delete m_grid;
    m_grid = nullptr;
    qDeleteAll(std::exchange(m_loads, {}));
}

bool HomeScreen::event(QEvent *event)
{
    // Ctrl+K belongs to the window, whatever screen shows: the home screen stays under them all.
    if (event->type() == QEvent::Show && (!m_switchKey || m_switchKey->parent() != window())) {
        delete m_switchKey.data();
        auto *key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_K), window());
        key->setContext(Qt::WindowShortcut);
        connect(key, &QShortcut::activated, this, &HomeScreen::openSwitcher);
        m_switchKey = key;
    }
    return Surface::event(event);
}

void HomeScreen::buildWelcome()
{
    auto *content = new QWidget;
    auto *outer = new QVBoxLayout(content);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addStretch(1);
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);

    m_welcome = new QWidget(content);
    m_welcome->setObjectName(u"welcomePanel"_s);
    m_welcome->setMaximumWidth(520);
    m_welcome->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *panel = new QVBoxLayout(m_welcome);
    panel->setContentsMargins(24, 24, 24, 24);
    panel->setSpacing(0);

    panel->addWidget(new IconView(Icon::Shield, Tint(Signal::orange), 56, m_welcome), 0, Qt::AlignHCenter);
    panel->addSpacing(24);
    panel->addWidget(centred(new Text(QString::fromUtf16(welcomeTitle), TextRole::DisplaySmall, m_welcome)));
    panel->addSpacing(14);
    TextStyle lead = Ost::text(TextRole::BodyLarge);
    lead.lineHeight = 1.45;
    panel->addWidget(centred(new Text(QString::fromUtf16(welcomeText), lead, m_welcome)));
    panel->addSpacing(14);
    TextStyle howTo = Ost::text(TextRole::BodyMedium).withColor(Role::Muted);
    howTo.lineHeight = 1.45;
    panel->addWidget(centred(new Text(QString::fromUtf16(welcomeHowTo), howTo, m_welcome)));
    panel->addSpacing(32);

    auto *paste = new Button(pasteLabel(), Button::Kind::Filled, m_welcome);
    paste->setLeadingIcon(Icon::Copy);
    paste->setFixedHeight(52);
    paste->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(paste, &QAbstractButton::clicked, this, &HomeScreen::startPaste);
    panel->addWidget(paste);
    panel->addSpacing(10);

    auto *qr = new Button(QString::fromUtf16(qrReadLabel), Button::Kind::Outlined, m_welcome);
    qr->setLeadingIcon(Icon::Qr);
    qr->setFixedHeight(52);
    qr->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(qr, &QAbstractButton::clicked, this, &HomeScreen::openQrSheet);
    panel->addWidget(qr);
    m_qrButton = qr;
    panel->addSpacing(10);

    auto *demo = new Button(QString::fromUtf16(demoLabel), Button::Kind::Text, m_welcome);
    demo->setFixedHeight(44);
    demo->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(demo, &QAbstractButton::clicked, this, &HomeScreen::startDemo);
    panel->addWidget(demo);

    centre->addWidget(m_welcome, 10);
    centre->addStretch(1);
    outer->addLayout(centre);
    outer->addStretch(1);
    m_welcomeScroll = new ScrollArea(content, this);
}

HomeScreen::Body HomeScreen::body() const
{
    // m_shields stays unset until a read succeeds, so a failed first read still counts as loading.
    if (!m_shields)
        return Body::Loading;
    return m_shields->isEmpty() ? Body::Welcome : Body::Grid;
}

QList<HomeCard *> HomeScreen::cards() const { return m_grid->cards(); }

HomeCard *HomeScreen::card(const QString &pairingId) const
{
    for (HomeCard *c : m_grid->cards())
        if (c->shield().id() == pairingId)
            return c;
    return nullptr;
}

// The returned task is dropped on purpose: the coroutine carries on by itself and logs its own
// errors.
void HomeScreen::refresh() { reload(); }

QCoro::Task<void> HomeScreen::reload()
{
    QPointer<HomeScreen> self(this);
    // Numbers this reload so that a late answer can be recognised. If reload 1 answers after
    // reload 2 has begun, 1 no longer equals m_reloads and its list is dropped.
    const quint64 serial = ++m_reloads;
    try {
        const StoredPairings found = co_await m_store.load();
        // A newer reload will show a fresher list.
        if (!self || serial != self->m_reloads)
            co_return;
        // The notice is settled before the list, because applyList() ends by emitting listShown()
        // and both should be in place by then.
        self->showDamaged(found.damaged);
        self->applyList(found.shields);
    } catch (...) {
        // An unreadable list leaves the screen as it was (the spinner before the first read).
        qWarning().noquote() << "home: cannot read the pairings:" << describeException(std::current_exception());
    }
}

void HomeScreen::applyList(const QList<Shield> &list)
{
    m_shields = list;
    if (!m_reported) {
        m_reported = true;
        Analytics::instance().screen(list.isEmpty() ? u"bienvenue"_s : u"accueil"_s);
    }

    // Keep the load of every pairing still listed unchanged, so its figures are not loaded again.
    QList<CardLoad *> pool = std::exchange(m_loads, {});
    for (const Shield &shield : list) {
        CardLoad *load = nullptr;
        for (qsizetype i = 0; i < pool.size(); ++i) {
            if (pool[i]->shield() == shield) {
                load = pool.takeAt(i);
                break;
            }
        }
        m_loads.append(load ? load : new CardLoad(shield, m_sessions, this));
    }
    m_overview.setPairings(list);
    for (const Shield &shield : list)
        m_overview.setStatus(shield.id(), m_sessions.status(shield.id()));
    showToolbar();
    arrange();  // the cards of the pairings gone go with it
    qDeleteAll(pool);

    m_add->setVisible(!list.isEmpty());
    if (list.isEmpty() && !m_welcomeScroll) {
        buildWelcome();
        m_stack->addWidget(m_welcomeScroll);
    }
    m_stack->setCurrentWidget(list.isEmpty() ? static_cast<QWidget *>(m_welcomeScroll) : m_gridPage);
    Q_EMIT listShown();
}

void HomeScreen::showToolbar()
{
    const bool many = m_overview.size() >= toolbarAt;
    if (!many) {
        // Nothing hidden by a filter nobody sees any more.
        m_filter = PairingFilter::All;
        m_query.clear();
        m_sort = PairingSort::Added;
        if (m_toolbar) {
            const QSignalBlocker quiet(m_toolbar);
            m_toolbar->search()->setText(QString());
            m_toolbar->setSort(m_sort);
            m_toolbar->hide();
        }
        return;
    }
    if (!m_toolbar) {
        m_toolbar = new HomeToolbar(m_gridPage);
        connect(m_toolbar, &HomeToolbar::filterChosen, this, &HomeScreen::setFilter);
        connect(m_toolbar, &HomeToolbar::queryChanged, this, &HomeScreen::setQuery);
        connect(m_toolbar, &HomeToolbar::sortChosen, this, &HomeScreen::setSortOrder);
        m_gridColumn->insertWidget(0, m_toolbar);
        m_noMatch = new Text(QString::fromUtf16(noMatchText), Ost::text(TextRole::BodyMedium).withColor(Role::Muted),
                             m_gridPage);
        m_noMatch->setContentsMargins(HomeGridMetrics::padding, HomeGridMetrics::padding, HomeGridMetrics::padding, 0);
        m_noMatch->hide();
        m_gridColumn->insertWidget(1, m_noMatch);
    }
    m_toolbar->setSummary(m_overview.summary(), m_filter);
    m_toolbar->show();
}

void HomeScreen::arrange()
{
    QList<CardLoad *> shown;
    for (int i : m_overview.arrange(m_filter, m_query, m_sort))
        shown.append(m_loads.at(i));
    m_grid->setLoads(shown);
    if (m_noMatch)
        m_noMatch->setVisible(shown.isEmpty() && !m_loads.isEmpty());
}

void HomeScreen::takeStatuses()
{
    bool changed = false;
    for (const QString &id : std::exchange(m_statusNews, {}))
        changed = m_overview.setStatus(id, m_sessions.status(id)) || changed;
    if (!changed)
        return;
    if (m_toolbar && m_toolbar->isVisibleTo(this))
        m_toolbar->setSummary(m_overview.summary(), m_filter);
    // Only what depends on the figures moves.
    if (m_filter != PairingFilter::All || m_sort == PairingSort::Activity)
        arrange();
}

void HomeScreen::setFilter(PairingFilter filter)
{
    if (m_filter == filter)
        return;
    m_filter = filter;
    if (m_toolbar)
        m_toolbar->setSummary(m_overview.summary(), m_filter);
    arrange();
}

void HomeScreen::setQuery(const QString &query)
{
    if (m_query == query)
        return;
    m_query = query;
    if (m_toolbar && m_toolbar->search()->text() != query) {
        const QSignalBlocker quiet(m_toolbar);
        m_toolbar->search()->setText(query);
    }
    arrange();
}

void HomeScreen::setSortOrder(PairingSort sort)
{
    if (m_sort == sort)
        return;
    m_sort = sort;
    if (m_toolbar)
        m_toolbar->setSort(sort);
    arrange();
}

QList<Shield> HomeScreen::shownOrder() const
{
    QList<Shield> out;
    for (CardLoad *load : m_grid->loads())
        out.append(load->shield());
    return out;
}

void HomeScreen::openSwitcher()
{
    QWidget *win = window();
    if (m_switcher && !m_switcher->isClosing()) {
        m_switcher->field()->edit()->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (!m_shields || m_shields->isEmpty() || !Overlay::openIn(win).isEmpty())
        return;
    auto *switcher = new QuickSwitcher(win, *m_shields);
    connect(switcher, &QuickSwitcher::chosen, this, &HomeScreen::open);
    m_switcher = switcher;
    switcher->open();
}

void HomeScreen::showDamaged(bool damaged)
{
    // Nothing to show and nothing to hide, so the line is not created for a healthy list.
    if (!damaged && !m_damaged)
        return;
    if (!m_damaged) {
        m_damaged = new NoticeLine(QString::fromUtf16(damagedListNotice), this);
        m_column->insertWidget(m_column->count() - 1, m_damaged);
    }
    m_damaged->setVisible(damaged);
}

void HomeScreen::watchJournal(AlertJournal *journal)
{
    if (m_journal == journal)
        return;
    if (m_journal)
        disconnect(m_journal, nullptr, this, nullptr);
    m_journal = journal;
    if (!journal)
        return;
    connect(journal, &AlertJournal::stateChanged, this, &HomeScreen::showJournalNotice);
    showJournalNotice();
}

void HomeScreen::showJournalNotice()
{
    // Said once in the run: a later fault says its own words in the same line.
    const QString text = m_journal ? m_journal->takeNotice() : QString();
    if (text.isEmpty())
        return;
    if (!m_journalNotice) {
        m_journalNotice = new NoticeLine(text, this);
        m_column->insertWidget(m_column->count() - 1, m_journalNotice);
    } else {
        static_cast<NoticeLine *>(m_journalNotice)->setText(text);
    }
    m_journalNotice->show();
}

void HomeScreen::openJournal() { ::openJournal(m_store, m_sessions); }

void HomeScreen::setStoreRecovery(SecureStoreRecovery *recovery)
{
    // Without this, a replaced recovery object would go on triggering updateOffer().
    if (m_recovery)
        disconnect(m_recovery, nullptr, this, nullptr);
    m_recovery = recovery;
    if (recovery)
        connect(recovery, &SecureStoreRecovery::canMoveChanged, this, &HomeScreen::updateOffer);
    // Called directly as well, since the object may already be able to move before it sends a
    // signal. With a null recovery this hides an offer that is showing.
    updateOffer();
}

void HomeScreen::updateOffer()
{
    // The offer line is created the first time a move is possible, then shown or hidden as
    // canMove() changes.
    const bool offer = m_recovery && m_recovery->canMove();
    if (offer && !m_offer) {
        auto *line = new NoticeLine(QString::fromUtf16(storeBackNotice), this, QString::fromUtf16(storeBackAction));
        m_offerButton = line->button();
        connect(m_offerButton, &QAbstractButton::clicked, this, &HomeScreen::startStoreMove);
        m_offer = line;
        // Right under the notice it answers.
        const int at = m_notice ? m_column->indexOf(m_notice) + 1 : m_column->count() - 1;
        // With the bar, the notice and the pages in the column, the notice is at 1 and the offer
        // goes to 2. Without the notice the count is 2 and the offer goes to 1.
        m_column->insertWidget(at, m_offer);
    }
    if (m_offer)
        m_offer->setVisible(offer);
    // The notice about the temporary store stays up while a move is merely offered and goes once
    // it has been done.
    if (m_notice)
        m_notice->setVisible(!(m_recovery && m_recovery->moved()));
}

void HomeScreen::startStoreMove()
{
    // canMove() is asked again at the click, as the answer may have changed since the offer was
    // drawn.
    if (m_flowRunning || !m_recovery || !m_recovery->canMove())
        return;
    runFlow(moveFlow());
}

QCoro::Task<void> HomeScreen::moveFlow()
{
    QPointer<HomeScreen> self(this);
    QPointer<SecureStoreRecovery> recovery = m_recovery;
    if (!recovery)
        co_return;
    bool moved = false;
    // A failed move is caught here, not in runFlow(), because the user must be told of it in the
    // snack below.
    try {
        co_await recovery->move();
        moved = true;
    } catch (...) {
        qWarning().noquote() << "home: the pairings stay in memory:" << describeException(std::current_exception());
    }
    if (!self)
        co_return;
    self->updateOffer();
    self->showSnack(QString::fromUtf16(moved ? storeMovedSnack : storeMoveFailedSnack));
    // The secure store may have held pairings of earlier runs: they show now.
    if (moved)
        co_await self->reload();
}

void HomeScreen::showSnack(const QString &text)
{
    Messenger *messenger = Messenger::root();
    // Without a mounted root messenger, the message goes to the window that holds this screen.
    if (messenger && messenger->mounted())
        messenger->showSnack(text, snackBarMs);
    else
        showSnackBar(window(), text, snackBarMs);
}

FlowContext HomeScreen::flowContext()
{
    FlowContext context;
    context.screen = this;
    context.store = &m_store;
    // These callbacks hold the bare screen pointer. A flow must make sure that the screen still
    // exists before calling one after a wait.
    context.snack = [this](const QString &text) { showSnack(text); };
    context.reload = [this] { return reload(); };
    context.open = [this](const Shield &shield) { open(shield); };
    context.limit = m_pairingLimit;
    return context;
}

QCoro::Task<void> HomeScreen::runFlow(QCoro::Task<void> flow)
{
    QPointer<HomeScreen> self(this);
    m_flowRunning = true;
    // An exception is logged and goes no further, so a failed flow still clears the flag below and
    // does not block the next one.
    try {
        co_await flow;
    } catch (...) {
        qWarning().noquote() << "home: flow failed:" << describeException(std::current_exception());
    }
    if (!self)
        co_return;
    // Cleared before the signal, so a slot on flowFinished() can start another flow.
    self->m_flowRunning = false;
    Q_EMIT self->flowFinished();
}

void HomeScreen::startPaste()
{
    // The shortcut, the welcome button and the add sheet all lead here, and a second request
    // during a flow is ignored.
    if (m_flowRunning)
        return;
    runFlow(pasteFlow(flowContext()));
}

void HomeScreen::startPairing(const QString &text)
{
    if (m_flowRunning)
        return;
    runFlow(pairingFlow(flowContext(), text));
}

void HomeScreen::startDemo()
{
    if (m_flowRunning)
        return;
    runFlow(demoFlow(flowContext()));
}

void HomeScreen::openAddSheet()
{
    if (m_flowRunning || m_sheet)
        return;
    auto *sheet = new BottomSheet(this, QString::fromUtf16(addTooltip));
    auto *entry = new ListTile(pasteLabel(), QString(), Icon::Copy, sheet);
    entry->setStyle(ListTileStyle::clickable());
    connect(entry, &ListTile::clicked, this, [this, sheet] {
        sheet->close();
        startPaste();
    });
    sheet->body()->addWidget(entry);
    auto *qr = new ListTile(QString::fromUtf16(qrReadLabel), QString(), Icon::Qr, sheet);
    qr->setStyle(ListTileStyle::clickable());
    connect(qr, &ListTile::clicked, this, [this, sheet] {
        sheet->close();
        openQrSheet();
    });
    sheet->body()->addWidget(qr);
    // A picture dropped on the sheet is read as on the screen.
    sheet->setAcceptDrops(true);
    sheet->installEventFilter(this);
    m_dropSheet = sheet;
    m_sheet = sheet;
    sheet->open();
}

ScreenshotPortal *HomeScreen::portal()
{
    if (!m_portalSet) {
        m_portal = screenshotPortal();
        m_portalSet = true;
    }
    return m_portal;
}

CameraOpener HomeScreen::cameras()
{
    if (!m_camerasSet) {
        m_cameras = systemCameras();
        m_camerasSet = true;
    }
    return m_cameras;
}

void HomeScreen::openQrSheet()
{
    if (m_flowRunning || (m_sheet && !m_sheet->isClosing()))
        return;
    auto *sheet = new QrSheet(this, portal(), bool(cameras()));
    connect(sheet, &QrSheet::chosen, this, [this](QrSheet::Way way) {
        switch (way) {
        case QrSheet::Way::Capture:
            startCapture();
            break;
        case QrSheet::Way::ImageFile:
            startImageFile();
            break;
        case QrSheet::Way::Clipboard:
            startClipboardPicture();
            break;
        case QrSheet::Way::Camera:
            startCamera();
            break;
        }
    });
    sheet->setDropHandler([this](const QMimeData *data) { startDropped(data); });
    m_sheet = sheet;
    sheet->open();
}

void HomeScreen::startCapture()
{
    if (m_flowRunning || !portal())
        return;
    runFlow(captureFlow(flowContext(), portal()));
}

void HomeScreen::startImageFile()
{
    if (m_flowRunning)
        return;
    runFlow(imageFileFlow(flowContext()));
}

void HomeScreen::startClipboardPicture()
{
    if (m_flowRunning)
        return;
    runFlow(clipboardPictureFlow(flowContext()));
}

void HomeScreen::startDropped(const QMimeData *data)
{
    if (m_flowRunning)
        return;
    std::optional<OfferedPicture> picture = droppedPicture(data);
    if (!picture)
        return;
    runFlow(pictureFlow(flowContext(), std::move(*picture)));
}

ScanScreen *HomeScreen::scanScreen() const { return qobject_cast<ScanScreen *>(m_scan.data()); }

void HomeScreen::startCamera()
{
    Navigator *navigator = Navigator::root();
    const CameraOpener open = cameras();
    if (m_flowRunning || m_scan || !navigator || !open)
        return;
    // The source belongs to the screen, and goes (with the camera) when the screen closes.
    auto *screen = new ScanScreen(open(nullptr));
    m_scan = screen;
    connect(screen, &ScanScreen::closeRequested, this, [screen] {
        if (Navigator *nav = Navigator::root())
            nav->close(screen);
    });
    connect(screen, &ScanScreen::scanned, this, [this, screen](const QString &text) {
        if (Navigator *nav = Navigator::root())
            nav->close(screen);
        startPairing(text);
    });
    navigator->push(screen);
}

void HomeScreen::dragEnterEvent(QDragEnterEvent *event)
{
    if (!m_flowRunning && offersPicture(event->mimeData()))
        event->acceptProposedAction();
}

void HomeScreen::dragMoveEvent(QDragMoveEvent *event)
{
    if (!m_flowRunning && offersPicture(event->mimeData()))
        event->acceptProposedAction();
}

void HomeScreen::dropEvent(QDropEvent *event)
{
    if (m_flowRunning || !offersPicture(event->mimeData()))
        return;
    event->acceptProposedAction();
    startDropped(event->mimeData());
}

bool HomeScreen::eventFilter(QObject *watched, QEvent *event)
{
    // The add sheet's drops. Compared as an object only: the filter sees the sheet's last events
    // while it is being destroyed.
    if (watched && watched == m_dropSheet.data()) {
        switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove: {
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!m_flowRunning && offersPicture(drag->mimeData()))
                drag->acceptProposedAction();
            return true;
        }
        case QEvent::Drop: {
            auto *drop = static_cast<QDropEvent *>(event);
            if (!m_flowRunning && offersPicture(drop->mimeData())) {
                drop->acceptProposedAction();
                if (auto *sheet = qobject_cast<Ost::Overlay *>(watched))
                    sheet->close();
                startDropped(drop->mimeData());
            }
            return true;
        }
        default:
            break;
        }
    }
    return Surface::eventFilter(watched, event);
}

void HomeScreen::openSettingsSheet()
{
    if (m_flowRunning || m_sheet)
        return;
    // The store mode and the tray's availability are read at each opening, so the sheet shows
    // their present state.
    auto *sheet = new SettingsSheet(this, m_store.secure(), makeAutostart(), QSystemTrayIcon::isSystemTrayAvailable(),
                                    QCoreApplication::applicationFilePath());
    m_sheet = sheet;
    sheet->open();
}

void HomeScreen::open(const Shield &shield)
{
    openPairing(shield, m_store, m_sessions, 0, std::nullopt, [self = QPointer<HomeScreen>(this)] {
        if (self)
            self->refresh();
    });
}

QuickSwitcher *HomeScreen::switcher() const { return m_switcher.data(); }
