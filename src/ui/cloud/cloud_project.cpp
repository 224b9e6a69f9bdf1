/*
 * Shows one cloud project and keeps it up to date: traffic, attacks, protection controls, scan
 * findings, code reports and brand watch. load() fetches the project, its activity and the
 * incident register, stores them together, arms the next reload and calls rebuild(), which
 * replaces the body only when the data differs or a redraw is forced. User actions go through
 * act(), which sends the request, loads again and forces a redraw so that the controls match the
 * service. The code and brand sections outlive each body and are moved into the next. Coroutines
 * check a QPointer and m_closing after a wait before they touch the screen.
 */
#include "ui/cloud/cloud_project.h"

#include <QApplication>
#include <QBoxLayout>
#include <QJsonDocument>
#include <QLineEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>

#include <utility>

#include "base/app_events.h"
#include "base/errors.h"
#include "base/lang.h"
#include "cloud/cloud_session.h"
#include "ui/cloud/cloud_brand.h"
#include "ui/cloud/cloud_cards.h"
#include "ui/cloud/cloud_code.h"
#include "ui/cloud/cloud_open.h"
#include "ui/incidents/incident_card.h"
#include "ui/kit/buttons.h"
#include "ui/kit/feedback.h"
#include "ui/kit/fields.h"
#include "ui/kit/nav.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;
namespace W = ProjectWording;

using namespace projectui;

namespace {

// The page margins of the cloud screens: 16 all round, and past 1132 wide a centred column 1100 wide.
class PageColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        const int w = e->size().width();
        // The two rules meet without a jump: at 1132 the sides are 16, which leaves 1100, and at
        // 1133 integer division still gives 16. A 1500 px page gets 200 on each side.
        const int side = w > 1132 ? (w - 1100) / 2 : 16;
        // Margins are set only when they change, so an ordinary resize does not invalidate the
        // layout again.
        if (layout() && layout()->contentsMargins().left() != side)
            layout()->setContentsMargins(side, 16, side, 24);
        QWidget::resizeEvent(e);
    }
};

}  // namespace

// ---- CloudAppScreen

namespace {

std::shared_ptr<IncidentRoutes> routesFor(const CloudSession &session, const QString &id)
{
    try {
        return session.incidents(id);
    } catch (...) {
        return nullptr;  // an id that cannot name a path: no register
    }
}

// Gives the bytes that rebuild() compares to tell whether anything has changed.
QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

}  // namespace

CloudAppScreen::CloudAppScreen(std::shared_ptr<CloudSession> session, QString projectId, QString title,
                               CloudProjectTiming timing, QWidget *parent)
    : Surface(Role::Background, parent),
      m_session(std::move(session)),
      m_id(std::move(projectId)),
      m_timing(std::move(timing))
{
    setObjectName(u"cloudAppScreen"_s);
    m_routes = routesFor(*m_session, m_id);
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    // The id stands in for a missing title until a loaded project supplies its host.
    m_bar = new TopBar(title.isEmpty() ? m_id : title, this);
    m_bar->setBackVisible(true);
    connect(m_bar, &TopBar::back, this, &CloudAppScreen::closeScreen);
    col->addWidget(m_bar);

    auto *page = new PageColumn;
    auto *pcol = new QVBoxLayout(page);
    pcol->setContentsMargins(16, 16, 16, 24);
    pcol->setSpacing(12);
    m_errorText = line(QString(), prose().withColor(QRgb(Signal::amber)), page);
    m_errorText->setObjectName(u"loadError"_s);
    m_errorText->hide();
    pcol->addWidget(m_errorText);
    m_progress = new ProgressBar(page);
    pcol->addWidget(m_progress);
    m_host = new QVBoxLayout;
    m_host->setContentsMargins(0, 0, 0, 0);
    pcol->addLayout(m_host);
    pcol->addStretch(1);
    m_scroll = new ScrollArea(page, this);
    // The coroutine takes the pointer and the callback as arguments, so both live in its frame
    // after the handler has returned. done() is also called after a load that ended in an error,
    // since load() handles request failures itself and returns normally.
    m_scroll->setRefreshHandler([this](std::function<void()> done) {
        QPointer<CloudAppScreen> self(this);
        auto run = [](QPointer<CloudAppScreen> self, std::function<void()> done) -> QCoro::Task<void> {
            if (self)
                co_await self->load();
            done();
        };
        run(self, std::move(done));
    });
    col->addWidget(m_scroll, 1);

    auto *back = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    back->setContext(Qt::WidgetWithChildrenShortcut);
    connect(back, &QShortcut::activated, this, &CloudAppScreen::closeScreen);

    // Single shot, because each successful load arms the next one; a repeating timer could start a
    // load while a slow one is still waiting.
    m_reload.setSingleShot(true);
    connect(&m_reload, &QTimer::timeout, this, &CloudAppScreen::reload);
    connect(&refreshNow(), &RefreshNow::changed, this, &CloudAppScreen::reload);
    connect(m_session.get(), &CloudSession::refreshRequested, this, &CloudAppScreen::reload);
    // With no project yet, this only shows the progress bar. The first load starts from the event
    // loop, after the constructor has returned.
    rebuild(true);
    QTimer::singleShot(0, this, &CloudAppScreen::reload);
}

CloudAppScreen::~CloudAppScreen()
{
    // Set first because a QPointer to the screen is not yet null while this destructor body runs.
    // Code reached during the teardown below, such as a dialog's finished handler, checks this
    // flag.
    m_closing = true;
    m_reload.stop();
    disconnect(&refreshNow(), nullptr, this, nullptr);
    delete m_body.data();  // the cards and their routes go before the session is let go
    // Normally the code section is a child of the body and has just been deleted with it, so the
    // QPointer is null and this does nothing.
    delete m_code.data();  // set apart while a rebuild runs
}

QDateTime CloudAppScreen::now() const
{
    return m_timing.clock ? m_timing.clock() : QDateTime::currentDateTime();
}

// Empty when no reload is planned, which is the case before the first successful load and after a
// failed one.
std::optional<std::chrono::milliseconds> CloudAppScreen::reloadInterval() const
{
    if (!m_reload.isActive())
        return std::nullopt;
    return std::chrono::milliseconds(m_reload.interval());
}

void CloudAppScreen::reload()
{
    // Started from a timer or a signal: nothing may escape.
    [](QPointer<CloudAppScreen> self) -> QCoro::Task<void> {
        try {
            if (self)
                co_await self->load();
        } catch (...) {
        }
    }(this);
}

// Fetches everything into locals and stores it in the members only after the last wait, so a
// redraw in between never mixes old and new data. A failure of the project or activity request
// keeps the old data and shows an error line above it. A failure of the register alone does not
// fail the load.
QCoro::Task<void> CloudAppScreen::load()
{
    QPointer<CloudAppScreen> self(this);
    // Copies keep the session, routes and id alive for the requests even if the screen is
    // destroyed while they wait.
    const std::shared_ptr<CloudSession> session = m_session;
    const std::shared_ptr<IncidentRoutes> routes = m_routes;
    const QString id = m_id;
    std::optional<CloudProject> project;
    std::optional<Activity> activity;
    bool scanning = false;
    std::exception_ptr failure;
    try {
        project = co_await session->project(id);
        if (!self || self->m_closing)
            co_return;
        activity = co_await session->activity(id);
        // A member of the wrong type is a load error, not a broken card later.
        scanning = project->scan().state() == u"running";
        (void)project->mode();
        (void)project->origin();
        (void)project->host();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closing)
        co_return;
    if (failure) {
        // The chain ends here; the next load comes from outside.
        m_reload.stop();
        m_error = session->fail(failure).textOr(u"Injoignable. Vérifiez votre connexion."_s);
        ++m_loads;
        rebuild(false);
        Q_EMIT loaded();
        co_return;
    }

    // Starts from the current register, so a failed request or missing routes carry it over
    // unchanged.
    std::optional<IncidentRegister> reg = m_register;
    if (routes) {
        try {
            reg = co_await routes->incidents();
        } catch (...) {
            // The previous register stays.
            session->fail(std::current_exception(), CloudFeature::Optional);
        }
        if (!self || self->m_closing)
            co_return;
    }
    m_project = std::move(project);
    m_activity = std::move(activity);
    m_register = std::move(reg);
    m_error.reset();
    ++m_loads;
    // The delay counts from the end of this load, whatever started it, and replaces any reload
    // still pending. A running scan uses its own interval.
    m_reload.stop();
    m_reload.setInterval(scanning ? m_timing.scanning : m_timing.reload);
    m_reload.start();
    rebuild(false);
    Q_EMIT loaded();
}

// Runs one change on the service, then reloads even if it failed. The action is taken by value so
// that the values it captured stay in this coroutine's frame until the request ends.
QCoro::Task<void> CloudAppScreen::act(std::function<QCoro::Task<void>(CloudSession &, const QString &)> action)
{
    QPointer<CloudAppScreen> self(this);
    const std::shared_ptr<CloudSession> session = m_session;
    const QString id = m_id;
    std::exception_ptr failure;
    try {
        co_await action(*session, id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || self->m_closing)
        co_return;
    if (failure)
        snack(session->fail(failure).textOr(u"Action impossible."_s));
    // load() skips the redraw when the data is unchanged, which would leave a control where the
    // user put it. If switching to "Bloquer" fails, the data still says "monitor", and only the
    // forced rebuild moves the selector back.
    co_await load();
    // The controls show the service's state, even when it did not change.
    if (self && !self->m_closing)
        rebuild(true);
}

void CloudAppScreen::closeScreen()
{
    if (Navigator *nav = Navigator::root())
        nav->close(this);
}

// ---- Drawing

void CloudAppScreen::rebuild(bool force)
{
    // The error line is updated before any early return, so it appears and disappears even when
    // the body stays as it is.
    m_errorText->setVisible(m_error.has_value());
    m_errorText->setText(m_error.value_or(QString()));
    m_progress->setVisible(!m_project && !m_error);
    if (!m_project)
        return;
    // The three parts are joined by newlines, which compact JSON never contains unescaped, so they
    // cannot run into each other. A missing register is written as "-", which differs from any
    // JSON object.
    QByteArray shown = compact(m_project->json()) + '\n' + (m_activity ? compact(m_activity->json()) : QByteArray())
        + '\n' + (m_register ? compact(m_register->json()) : QByteArray("-"));
    // Unchanged data keeps the current body, and with it an opened expander or a half-made
    // selection.
    if (!force && m_body && shown == m_shown)
        return;
    m_shown = std::move(shown);
    if (const QString host = m_project->host(); !host.isEmpty())
        m_bar->setTitle(host);

    // Keep the reading place and the focused control across the new body.
    const int scrolled = m_scroll->verticalScrollBar()->value();
    // The focused widget is about to go, so it is remembered by its accessible name. Focus outside
    // the body, or on a widget without such a name, is not restored.
    QString focusName;
    if (QWidget *focus = QApplication::focusWidget(); focus && m_body && m_body->isAncestorOf(focus))
        focusName = focus->accessibleName();

    // Taken out of the old body so that it is not deleted with it. It is hidden first because a
    // widget without a parent is a window of its own.
    if (m_code && m_body && m_body->isAncestorOf(m_code)) {
        m_code->hide();
        m_code->setParent(nullptr);
    }
    if (m_body) {
        m_host->removeWidget(m_body);
        m_body->hide();
        // Deletion waits for the event loop. That leaves the brand section alive inside the old
        // body until buildBody() moves it into the new one.
        m_body->deleteLater();
    }
    auto *bodyWidget = new QWidget;
    m_body = bodyWidget;
    auto *col = new QVBoxLayout(bodyWidget);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);
    buildBody(col);
    m_host->addWidget(bodyWidget);
    bodyWidget->show();

    // The new body is laid out only after this returns. Before that the scroll bar may have too
    // short a range and would clamp the old position.
    QTimer::singleShot(0, this, [self = QPointer<CloudAppScreen>(this), scrolled, focusName] {
        if (!self)
            return;
        self->m_scroll->verticalScrollBar()->setValue(scrolled);
        if (focusName.isEmpty() || !self->m_body)
            return;
        for (QWidget *w : self->m_body->findChildren<QWidget *>()) {
            if (w->accessibleName() == focusName && w->focusPolicy() != Qt::NoFocus && w->isVisible()) {
                w->setFocus(Qt::OtherFocusReason);
                break;
            }
        }
    });
}

// Adds the sections from top to bottom to a new body and points the control members at the new
// widgets. It needs m_project to be set, which rebuild() checks first.
void CloudAppScreen::buildBody(QVBoxLayout *col)
{
    QWidget *parent = col->parentWidget();
    const CloudProject &project = *m_project;
    // A member of the wrong type drawn by one section leaves that section out.
    auto section = [](const std::function<void()> &build) {
        try {
            build();
        } catch (const AppError &) {
        }
    };
    auto caption = [&](const QString &text) { col->addWidget(new Eyebrow(text, nullptr, parent)); };

    section([&] {
        const CloudScan scan = project.scan();
        auto *badge = new Pill(W::verdictFr(scan), signal(W::verdictColor(scan)), parent);
        badge->setObjectName(u"verdict"_s);
        col->addWidget(badge, 0, Qt::AlignLeft);
    });

    if (const auto warning = W::quotaWarning(project)) {
        const Tint c = project.overQuota() ? Tint(QRgb(Signal::red)) : Tint(QRgb(Signal::amber));
        auto *card = new Card(parent);
        CardStyle style = CardStyle::standard();
        // A faint fill of the warning colour replaces the card's border: red once the quota is
        // passed, amber before that.
        style.fill = c.withOpacity(0.12);
        style.border.reset();
        card->setStyle(style);
        card->setObjectName(u"quotaWarning"_s);
        card->body()->addWidget(line(*warning, prose().withWeight(700).withColor(c), card));
        col->addWidget(card);
    }

    // The month and the health.
    section([&] {
        auto *month = new QWidget(parent);
        auto *mcol = new QVBoxLayout(month);
        mcol->setContentsMargins(0, 0, 0, 0);
        mcol->setSpacing(10);
        mcol->addWidget(new Eyebrow(u"Ce mois-ci"_s, nullptr, month));
        auto *card = new Card(month);
        card->setObjectName(u"monthCard"_s);
        auto *figures = new QHBoxLayout;
        figures->setSpacing(12);
        figures->addWidget(new Figure(u"Requêtes"_s, fmt(project.requests()) + u" / "_s + fmt(project.quota()),
                                      Role::Ink, card),
                           1);
        figures->addWidget(new Figure(u"Attaques arrêtées"_s, fmt(project.blocked()), Tint(QRgb(Signal::orange)), card),
                           1);
        card->body()->addLayout(figures);
        if (m_activity) {
            if (const auto q = m_activity->quota()) {
                const QString date = q->date();
                if (const auto forecast = W::forecastFr(q->quota(), date)) {
                    card->body()->addSpacing(10);
                    TextStyle s = prose().withWeight(700);
                    if (!date.isEmpty())
                        s = s.withColor(QRgb(Signal::amber));
                    auto *t = line(*forecast, s, card);
                    t->setObjectName(u"forecast"_s);
                    card->body()->addWidget(t);
                }
            }
        }
        mcol->addWidget(card);
        // Keeps the card at the top of its column when the one beside it is taller.
        mcol->addStretch(1);
        // Stays null without health data, and the pair then gets the month alone.
        QWidget *health = nullptr;
        if (m_activity) {
            if (const auto h = m_activity->health()) {
                health = new QWidget(parent);
                auto *hcol = new QVBoxLayout(health);
                hcol->setContentsMargins(0, 0, 0, 0);
                hcol->setSpacing(10);
                hcol->addWidget(new Eyebrow(u"Santé de votre app"_s, nullptr, health));
                hcol->addWidget(new CloudHealthCard(*h, project.upstream(), health));
                hcol->addStretch(1);
            }
        }
        col->addWidget(new Pair(month, health, 0, parent));
    });

    // The last 30 days.
    caption(u"Ce qui s’est passé"_s);
    if (m_activity) {
        const Activity &a = *m_activity;
        // One instant for the visitor and incident lists, so their ages are measured from the same
        // moment.
        const QDateTime at = now();
        section([&] {
            // In these pairs a side whose list is empty is passed as null, so no empty card is
            // made.
            QWidget *traffic = nullptr;
            if (const auto days = a.traffic(); !days.isEmpty())
                traffic = new CloudTrafficCard(days, parent);
            col->addWidget(new Pair(new CloudChart(a.days(), a.total(), a.previous(), parent), traffic, 0, parent));
        });
        section([&] {
            QWidget *families = nullptr;
            if (const auto list = a.families(); !list.isEmpty()) {
                QList<CountEntry> entries;
                for (const AttackFamily &f : list)
                    entries.append({f.fr().isEmpty() ? f.code() : f.fr(), f.count()});
                families = new CloudRankCard(u"Types d’attaque"_s, entries, false, Tint(QRgb(Signal::orange)), parent);
            }
            QWidget *hours = nullptr;
            if (const auto list = a.hours(); !list.isEmpty())
                hours = new CloudHoursCard(list, parent);
            col->addWidget(new Pair(families, hours, 0, parent));
        });
        section([&] {
            QWidget *paths = nullptr;
            if (const auto list = a.topPaths(); !list.isEmpty())
                paths = new CloudRankCard(u"Pages les plus visées"_s, list, true, Tint(QRgb(Signal::amber)), parent);
            QWidget *ips = nullptr;
            if (const auto list = a.topIps(); !list.isEmpty())
                ips = new CloudIpsCard(list, at, parent);
            col->addWidget(new Pair(paths, ips, 0, parent));
        });
        section([&] {
            const auto countries = a.countries();
            if (countries.isEmpty())
                return;
            auto *flow = new ChipFlow(parent);
            flow->setObjectName(u"countries"_s);
            for (const CountEntry &c : countries)
                flow->add(countryChip(W::countryChip(c), flow));
            col->addWidget(flow);
        });
        section([&] {
            // An empty list gets a sentence of its own, so that a quiet project does not look like
            // one that failed to load.
            const auto incidents = a.incidents();
            if (incidents.isEmpty()) {
                auto *none = line(u"Rien à signaler pour l’instant. Dès qu’une attaque touche votre app, elle "
                                  u"apparaît ici."_s,
                                  prose().withColor(Role::Muted), parent);
                none->setObjectName(u"noIncident"_s);
                col->addWidget(none);
                return;
            }
            for (const Incident &i : incidents)
                col->addWidget(new CloudIncidentTile(i, at, parent));
        });
    }

    // The register of cyber incidents.
    if (m_register && m_register->enabled() && m_routes) {
        // The card's callback may run after the screen is gone, so it goes through a QPointer
        // rather than this.
        QPointer<CloudAppScreen> self(this);
        section([&] {
            col->addWidget(new IncidentsCard(m_routes, *m_register, [self] {
                if (self)
                    self->reload();
            }, parent));
        });
    }

    // The protection and its controls.
    caption(u"Protection"_s);
    {
        auto *card = new Card(parent);
        card->setObjectName(u"protectionCard"_s);
        card->body()->addWidget(line(W::protectionText(project),
                                     project.isProtected() ? prose().withColor(QRgb(Signal::green)) : prose(), card));
        col->addWidget(card);
    }
    section([&] {
        m_origin = new ProjectOriginCard(project, [this](W::OriginAction a) { runOrigin(a); }, parent);
        col->addWidget(m_origin);
    });

    section([&] {
        col->addSpacing(6);
        col->addWidget(line(u"Mode"_s, Ost::text(TextRole::TitleMedium).withWeight(600), parent, 1));
        const QString mode = project.mode();
        m_mode = new SegmentedButton({u"Observer"_s, u"Bloquer"_s}, parent);
        m_mode->setAccessibleName(u"Mode"_s);
        // Set before the signal is connected, so that drawing the current mode cannot send a
        // request. Index 1 is "enforce"; any other mode selects index 0.
        m_mode->setCurrent(mode == u"enforce" ? 1 : 0);
        connect(m_mode, &SegmentedButton::currentChanged, this, [this, mode](int index) {
            // The index is turned back into the service's word and compared with the mode this
            // body was drawn from; choosing the same one sends nothing.
            const QString value = index == 1 ? u"enforce"_s : u"monitor"_s;
            if (value == mode)
                return;
            act([value](CloudSession &session, const QString &id) { return session.setMode(id, value); });
        });
        col->addWidget(m_mode, 0, Qt::AlignLeft);
        auto *explain = line(W::modeText(mode), prose().withColor(Role::Muted), parent);
        explain->setObjectName(u"modeText"_s);
        col->addWidget(explain);
    });

    {
        m_alerts = new SwitchRow(u"Alertes par e-mail"_s, u"Pour les attaques graves seulement, au plus une par heure."_s,
                                 parent);
        m_alerts->subtitleText()->setMaxLines(3);
        // Set before the connection for the same reason as the mode: only a change by the user
        // should reach the service.
        m_alerts->setChecked(project.alerts());
        connect(m_alerts, &SwitchRow::toggled, this, [this](bool on) {
            act([on](CloudSession &session, const QString &id) { return session.setAlerts(id, on); });
        });
        col->addWidget(m_alerts);
    }

    section([&] {
        const CloudScan scan = project.scan();
        const QString state = scan.state();
        auto *row = new QHBoxLayout;
        row->setSpacing(10);
        row->addWidget(line(u"Résultat du scan"_s, Ost::text(TextRole::TitleMedium).withWeight(600), parent, 1), 1,
                       Qt::AlignVCenter);
        m_rescan = new Button(u"Relancer"_s, Button::Kind::Outlined, parent);
        m_rescan->setStyle(ButtonStyle::compact());
        // Disabled while a scan runs. After a click, act() loads again; a state of "running" then
        // draws the progress bar and selects the scanning interval, and a later load with another
        // state enables the button again.
        m_rescan->setEnabled(state != u"running");
        connect(m_rescan, &QAbstractButton::clicked, this, [this] {
            act([](CloudSession &session, const QString &id) { return session.rescan(id); });
        });
        row->addWidget(m_rescan, 0, Qt::AlignVCenter);
        col->addLayout(row);
        if (state == u"running") {
            auto *running = new ProgressBar(parent);
            running->setObjectName(u"scanProgress"_s);
            col->addWidget(running);
        }
        if (state == u"error") {
            auto *t = line(scan.error(), prose().withColor(QRgb(Signal::amber)), parent);
            t->setObjectName(u"scanError"_s);
            col->addWidget(t);
        }
        // Findings are listed whatever the scan state, so those the project already has stay
        // visible during a new scan.
        for (const Finding &f : project.findings())
            col->addWidget(new ProjectFindingTile(f, parent));
    });

    // The code section keeps its own state across the screen's rebuilds: it moves into the new
    // body instead of loading again.
    if (!m_code)
        m_code = new CodeSection(m_session, m_id, m_timing.clock);
    // The layout makes the section a child of the new body. rebuild() hid it when it took it out
    // of the old one, so it has to be shown again.
    col->addWidget(m_code);
    m_code->show();

    // The brand watch loads on its own; it moves to each new body so its state stays.
    if (!m_brand) {
        BrandTiming timing;
        timing.clock = m_timing.clock;
        m_brand = new BrandSection(m_session, m_id, std::move(timing), parent);
    } else {
        // Moving it here, before the event loop deletes the old body, is what saves it. Changing a
        // widget's parent hides it, hence the show() below.
        m_brand->setParent(parent);
    }
    col->addWidget(m_brand);
    m_brand->show();
}

// ---- Origin actions and dialogs

void CloudAppScreen::runOrigin(W::OriginAction action)
{
    switch (action) {
    case W::OriginAction::Address:
        askAddress();
        return;
    case W::OriginAction::CheckOrigin:
        act([](CloudSession &session, const QString &id) { return session.checkOrigin(id); });
        return;
    case W::OriginAction::Domain:
        askDomain();
        return;
    case W::OriginAction::CheckDomain:
        act([](CloudSession &session, const QString &id) { return session.checkDomain(id); });
        return;
    case W::OriginAction::BackToSupabase:
        act([](CloudSession &session, const QString &id) { return session.setOrigin(id, QString()); });
        return;
    }
}

// Returns the open dialog, or null before the project has loaded, since the dialog's texts come
// from it.
Dialog *CloudAppScreen::askAddress()
{
    if (!m_project)
        return nullptr;
    const W::AddressDialogText t = W::addressDialog(*m_project);
    return ask(t.title, t.label, t.initial, t.hint, [this](const QString &text) {
        act([text](CloudSession &session, const QString &id) { return session.setOrigin(id, text); });
    });
}

Dialog *CloudAppScreen::askDomain()
{
    if (!m_project)
        return nullptr;
    return ask(u"Votre domaine"_s, u"Domaine (laisser vide pour retirer)"_s, m_project->domain(), u"mon-site.fr"_s,
               [this](const QString &text) {
                   act([text](CloudSession &session, const QString &id) { return session.setDomain(id, text); });
               });
}

// Opens a dialog with one text field and calls save with the trimmed text when it closes with 1,
// from the save button or Enter; " mon-site.fr " is saved as "mon-site.fr". Cancelling closes with
// 0 and saves nothing. The text is not compared with the initial one, so saving it untouched still
// calls save.
Dialog *CloudAppScreen::ask(const QString &title, const QString &label, const QString &initial, const QString &hint,
                            std::function<void(const QString &)> save)
{
    auto *dialog = new Dialog(this, title);
    auto *field = new TextField(label, dialog);
    field->setText(initial);
    field->setPlaceholder(hint);
    field->edit()->setInputMethodHints(Qt::ImhUrlCharactersOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    dialog->body()->addWidget(field);
    dialog->addAction(u"Annuler"_s, Button::Kind::Text, 0);
    dialog->addAction(u"Enregistrer"_s, Button::Kind::Filled, 1);
    // The text is taken when the dialog closes with a value; Enter in the field saves too.
    auto value = std::make_shared<QString>();
    QPointer<TextField> f(field);
    connect(field, &TextField::submitted, dialog, [dialog] { dialog->close(1); });
    connect(dialog, &Dialog::finished, this, [this, value, f, save](int result) {
        // The dialog can also finish while the screen is being destroyed, when no request should
        // start.
        if (result != 1 || m_closing)
            return;
        // The field may already be deleted when the dialog reports its end; the shared copy then
        // supplies the text.
        save(f ? f->text().trimmed() : value->trimmed());
    });
    // The field was filled before this connection existed, so the copy is given the initial text
    // by hand. Without that, saving an unedited field through the copy would give an empty text.
    connect(field, &TextField::textChanged, dialog, [value](const QString &text) { *value = text; });
    *value = initial;
    dialog->open();
    field->edit()->setFocus(Qt::PopupFocusReason);
    return dialog;
}

// ---- Entry point

void openCloudProject(QWidget *from, std::shared_ptr<CloudSession> session, const Shield &pairing, ShieldStore &store,
                      const QString &projectId, const QString &title)
{
    Q_UNUSED(from);
    Q_UNUSED(pairing);
    Q_UNUSED(store);
    Navigator *nav = Navigator::root();
    // Without a navigator there is nowhere to show the screen, and its constructor uses the
    // session at once, so either one missing means that nothing opens.
    if (!nav || !session)
        return;
    nav->push(new CloudAppScreen(std::move(session), projectId, title));
}
