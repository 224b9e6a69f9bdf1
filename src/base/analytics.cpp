/*
 * Carries the user's analytics consent from the secure store to the platform's service. load()
 * turns the stored text into a consent, start() passes the current one to the service, and
 * screen() forwards a name once started, with a yes and a service set.
 */
#include "base/analytics.h"

#include <QDebug>
#include <QPointer>

#include <exception>

#include "base/errors.h"
#include "store/shield_store.h"

Analytics::Analytics(std::shared_ptr<AnalyticsService> service, QObject *parent)
    : QObject(parent), m_service(std::move(service))
{
}

Analytics &Analytics::instance()
{
    static Analytics *shared = new Analytics();  // lives for the whole process
    return *shared;
}

Analytics::Consent Analytics::consentFrom(const std::optional<QString> &stored)
{
    if (!stored)
        return Consent::Unset;
    return *stored == QLatin1String("on") ? Consent::Yes : Consent::No;
}

QCoro::Task<void> Analytics::load(std::shared_ptr<SecureKeyValue> store)
{
    // The object may be destroyed while the read is suspended, so this guard is tested before any
    // member is touched again.
    QPointer<Analytics> self(this);
    const std::optional<QString> stored = co_await store->read(securekeys::analytics);
    if (!self)
        co_return;
    setConsent(consentFrom(stored));
}

void Analytics::setConsent(Consent consent)
{
    if (consent == m_consent)
        return;
    m_consent = consent;
    emit consentChanged(consent);
}

void Analytics::start()
{
    m_started = true;
    apply();
}

void Analytics::apply()
{
    if (!m_started)
        return;
    try {
        // A missing service is thrown here so that it ends in the same log line as a failing one.
        if (!m_service)
            throw PlatformError(QStringLiteral("no analytics service on this platform"));
        m_service->setCollectionEnabled(m_consent == Consent::Yes);
    } catch (...) {
        qDebug().noquote() << QStringLiteral("analytics unavailable: ") + describeException(std::current_exception());
    }
}

void Analytics::screen(const QString &name)
{
    if (!m_started || m_consent != Consent::Yes || !m_service)
        return;
    try {
        m_service->logScreenView(name);
    } catch (...) {
        // A lost screen view is of no consequence.
    }
}
