#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "base/app_api.h"

class SecureKeyValue;

// The app-analytics service of the platform. The desktop program has none; phones hand theirs
// over when the push platform is ready. Either call may throw.
class AnalyticsService {
public:
    virtual ~AnalyticsService() = default;
    virtual void setCollectionEnabled(bool enabled) = 0;
    virtual void logScreenView(const QString &screenName) = 0;
};

// The user's analytics consent and the screen views it allows. Nothing is reported before
// start(), and only when the stored consent is "on".
class APP_API Analytics : public QObject {
    Q_OBJECT
public:
    enum class Consent { Unset, Yes, No };
    Q_ENUM(Consent)

    explicit Analytics(std::shared_ptr<AnalyticsService> service = nullptr, QObject *parent = nullptr);

    // The one instance of the process.
    static Analytics &instance();

    // Nothing stored: unset; "on": yes; anything else: no.
    static Consent consentFrom(const std::optional<QString> &stored);

    // Reads the consent from the store's "analytics" entry. Store errors propagate and leave
    // the consent as it was.
    QCoro::Task<void> load(std::shared_ptr<SecureKeyValue> store);

    // The analytics service is ready: marks started, then switches collection on for a yes
    // and off otherwise. A failing service is logged and ignored.
    void start();
    void setService(std::shared_ptr<AnalyticsService> service) { m_service = std::move(service); }

    // Reports a screen view when started and consented; dropped otherwise, failures ignored.
    void screen(const QString &name);

    Consent consent() const { return m_consent; }
    bool started() const { return m_started; }

signals:
    void consentChanged(Analytics::Consent consent);

private:
    void apply();
    void setConsent(Consent consent);

    std::shared_ptr<AnalyticsService> m_service;
    Consent m_consent = Consent::Unset;
    bool m_started = false;
};
