#include "ui/home/home_cards.h"

#include <QBoxLayout>
#include <QStackedLayout>
#include <QUrl>
#include <QtDebug>

#include <cmath>

#include "base/errors.h"
#include "base/failures.h"
#include "base/lang.h"
#include "cloud/cloud_session.h"
#include "shield/shield_session.h"
#include "ui/kit/feedback.h"
#include "ui/kit/frames.h"
#include "ui/kit/icons.h"
#include "ui/kit/text.h"
#include "ui/kit/theme.h"
#include "ui/shield/shield_views.h"

using namespace Ost;
using namespace Qt::StringLiterals;

QString cardErrorText(std::exception_ptr error)
{
    if (classifyFailure(error).kind == FailureKind::Revoked)
        return QString::fromUtf16(cardRevoked);
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const InsecureAddressError &e) {
        return e.message();  // nothing was sent: "Injoignable" would send the user looking elsewhere
    } catch (...) {
    }
    return QString::fromUtf16(cardUnreachable);
}

QString hostedErrorText(std::exception_ptr error)
{
    if (classifyCloudFailure(error).kind == CloudFailureKind::Revoked)
        return QString::fromUtf16(hostedRevoked);
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const InsecureAddressError &e) {
        return e.message();
    } catch (...) {
    }
    return QString::fromUtf16(cardUnreachable);
}

HostedFigures HostedFigures::of(const QList<CloudProject> &projects)
{
    HostedFigures f;
    f.apps = projects.size();
    for (const CloudProject &p : projects) {
        f.requests += p.requests();
        f.blocked += p.blocked();
        if (p.isProtected() && !p.overQuota())
            ++f.protectedApps;
    }
    return f;
}

namespace {
constexpr Ost::TileMetrics kHomeGrid{HomeGridMetrics::maxTileWidth, HomeGridMetrics::tileHeight, HomeGridMetrics::gap,
                                     HomeGridMetrics::padding};
}  // namespace

int homeGridColumns(int width) { return kHomeGrid.columns(width); }

int homeGridHeight(int count, int width) { return kHomeGrid.height(count, width); }

// ---- HomeCard

namespace {

TextStyle tagStyle()
{
    TextStyle s = mono(10.5, 600, Tint(Signal::orange));
    s.letterSpacing = 0.8;
    return s;
}

}  // namespace

HomeCard::HomeCard(Shield shield, SessionRegistry &sessions, QWidget *parent)
    : Card(parent, {20, 18, 20, 16}), m_shield(std::move(shield)), m_sessions(&sessions)
{
    build();
    setAccessibleName(m_shield.label());
    setStyle(CardStyle::clickable());
    connect(this, &Card::clicked, this, [this] { Q_EMIT openRequested(m_shield); });
}

HomeCard::~HomeCard()
{
    // Set first: closing the client may fail its pending call right here, and the load must
    // not touch this half-destroyed card then.
    m_gone = true;
    m_shieldLease.release();
    m_cloudLease.release();
}

void HomeCard::build()
{
    auto *col = body();

    m_titleRow = new QHBoxLayout;
    m_titleRow->setContentsMargins(0, 0, 0, 0);
    m_titleRow->setSpacing(10);
    m_titleRow->addWidget(new ProductDot(m_shield.cloud(), this), 0, Qt::AlignVCenter);
    m_label = new Text(m_shield.label(), TextRole::TitleLarge, this);
    m_label->setMaxLines(1);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_titleRow->addWidget(m_label, 1, Qt::AlignVCenter);
    if (m_shield.cloud()) {
        m_tag = new Text(QString::fromUtf16(hostedTag), tagStyle(), this);
        m_tag->setMaxLines(1);
        m_tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        m_tag->setMinimumWidth(int(std::ceil(TextLayout::naturalWidth(m_tag->text(), tagStyle()))) + 1);
        m_titleRow->addWidget(m_tag, 0, Qt::AlignVCenter);
    }
    col->addLayout(m_titleRow);
    col->addSpacing(4);

    auto *second = new QHBoxLayout;
    second->setContentsMargins(18, 0, 0, 0);  // under the label, past the dot
    second->setSpacing(10);
    m_host = new Text(QUrl(m_shield.url()).host(), label(), this);
    m_host->setMaxLines(1);
    m_host->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    second->addWidget(m_host, 0, Qt::AlignBaseline);
    m_product = new Text(m_shield.product(), label(std::nullopt, 10.5), this);
    m_product->setMaxLines(1);
    m_product->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    m_product->setMinimumWidth(int(std::ceil(TextLayout::naturalWidth(m_product->text(), label(std::nullopt, 10.5)))) + 1);
    second->addWidget(m_product, 0, Qt::AlignVCenter);
    second->addStretch(1);
    col->addLayout(second);
    col->addStretch(1);

    // The bottom of a shield card: a thin bar while loading, then the figures or the error.
    auto *bottomHost = new QWidget(this);
    m_bottom = new QStackedLayout(bottomHost);
    m_bottom->setContentsMargins(0, 0, 0, 0);

    auto *barHost = new QWidget(bottomHost);
    auto *barCol = new QVBoxLayout(barHost);
    barCol->setContentsMargins(0, 0, 0, 0);
    barCol->addStretch(1);
    m_progress = new ProgressBar(barHost);
    m_progress->setValue(std::nullopt);
    m_progress->setAccessibleName(u"Chargement"_s);
    barCol->addWidget(m_progress);
    barCol->addStretch(1);
    m_bottom->addWidget(barHost);

    m_figureRow = new QWidget(bottomHost);
    auto *row = new QHBoxLayout(m_figureRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    struct FigureDef {
        const char16_t *label;
        std::optional<Tint> color;
    };
    static const FigureDef shieldFigures[] = {
        {u"Requêtes", std::nullopt},
        {u"Bloquées", Tint(Signal::red)},
        {u"Défis", Tint(Signal::amber)},
        {u"Bannis", Tint(Signal::red)},
    };
    static const FigureDef hostedFigures[] = {
        {u"Apps", std::nullopt},
        {u"Requêtes", std::nullopt},
        {u"Arrêtées", Tint(Signal::red)},
        {u"Protégées", Tint(Signal::green)},
    };
    for (const auto &f : m_shield.cloud() ? hostedFigures : shieldFigures) {
        auto *mini = new Mini(QString::fromUtf16(f.label), u"–"_s, f.color, m_figureRow);
        m_figures.append(mini);
        row->addWidget(mini, 1);
    }
    m_bottom->addWidget(m_figureRow);

    auto *errorHost = new QWidget(bottomHost);
    auto *errorCol = new QVBoxLayout(errorHost);
    errorCol->setContentsMargins(0, 0, 0, 0);
    errorCol->addStretch(1);
    m_error = new Text(QString(), Ost::text(TextRole::BodyMedium).withColor(Signal::amber), errorHost);
    m_error->setMaxLines(2);
    errorCol->addWidget(m_error);
    errorCol->addStretch(1);
    m_bottom->addWidget(errorHost);

    bottomHost->setFixedHeight(46);
    col->addWidget(bottomHost);
}

QString HomeCard::errorText() const { return m_state == State::Failed && m_error ? m_error->text() : QString(); }

QStringList HomeCard::figureValues() const
{
    QStringList out;
    for (const Mini *m : m_figures)
        out << m->valueText()->text();
    return out;
}

void HomeCard::showEvent(QShowEvent *event)
{
    Card::showEvent(event);
    // Shown with a window that is about to appear: its first frame comes before the fetch.
    whenDrawn(this, [this] { load(); });
}

void HomeCard::load()
{
    if (m_state != State::Idle || !m_sessions)
        return;
    m_state = State::Loading;
    try {
        if (m_shield.cloud())
            m_cloudLease = m_sessions->cloud(m_shield, CloudNeed::loads());
        else
            m_shieldLease = m_sessions->shield(m_shield, ShieldNeed::loads());
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        showError(m_shield.cloud() ? hostedErrorText(error) : cardErrorText(error));
        return;
    }
    if (m_shield.cloud())
        fetchHosted();
    else
        fetch();
}

QCoro::Task<void> HomeCard::fetch()
{
    QPointer<HomeCard> self(this);
    // The call keeps the client alive even if the card goes first.
    const std::shared_ptr<ShieldSession> session = m_shieldLease.session();
    try {
        const Overview overview = co_await session->overview();
        if (!self || self->m_gone)
            co_return;
        m_shieldLease.release();
        showFigures(overview);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || self->m_gone)
            co_return;
        m_shieldLease.release();
        showError(cardErrorText(error));
    }
}

QCoro::Task<void> HomeCard::fetchHosted()
{
    QPointer<HomeCard> self(this);
    // One call, then the lease goes whatever the answer.
    const std::shared_ptr<CloudSession> session = m_cloudLease.session();
    try {
        const QList<CloudProject> projects = co_await session->projects();
        if (!self || self->m_gone)
            co_return;
        m_cloudLease.release();
        showHosted(projects);
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!self || self->m_gone)
            co_return;
        m_cloudLease.release();
        showError(hostedErrorText(error));
    }
}

void HomeCard::showHosted(const QList<CloudProject> &projects)
{
    m_projects = projects;
    m_state = State::Loaded;
    const HostedFigures f = HostedFigures::of(projects);
    const qint64 values[] = {f.apps, f.requests, f.blocked, f.protectedApps};
    for (int i = 0; i < m_figures.size(); ++i)
        m_figures[i]->setValue(fmt(values[i]));
    m_bottom->setCurrentWidget(m_figureRow);
    Q_EMIT settled();
}

void HomeCard::showFigures(const Overview &overview)
{
    m_overview = overview;
    m_state = State::Loaded;
    const qint64 values[] = {overview.requests(), overview.blocked(), overview.challenged(), overview.bansActive()};
    for (int i = 0; i < m_figures.size(); ++i)
        m_figures[i]->setValue(fmt(values[i]));
    m_bottom->setCurrentWidget(m_figureRow);
    if (!m_badge) {
        m_badge = new ModeBadge(overview.mode(), this);
        m_titleRow->addWidget(m_badge, 0, Qt::AlignVCenter);
        // Shown with the figures, not a turn of the event loop later as the layout would.
        m_badge->show();
    } else {
        m_badge->setMode(overview.mode());
    }
    Q_EMIT settled();
}

void HomeCard::showError(const QString &text)
{
    m_state = State::Failed;
    m_error->setText(text);
    m_bottom->setCurrentWidget(m_error->parentWidget());
    Q_EMIT settled();
}

// ---- HomeGrid

HomeGrid::HomeGrid(QWidget *parent) : TileFlow(kHomeGrid, parent) {}

void HomeGrid::setCards(const QList<HomeCard *> &cards)
{
    m_cards = cards;
    setTiles(QList<QWidget *>(cards.begin(), cards.end()));
}

QSize HomeGrid::sizeHint() const
{
    const int width = kHomeGrid.widthFor(1);
    return {width, heightForWidth(width)};
}

QSize HomeGrid::minimumSizeHint() const { return {2 * HomeGridMetrics::padding + 200, 0}; }
