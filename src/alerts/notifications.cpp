#include "alerts/notifications.h"

#include "alerts/alert_wording.h"
#include "alerts/home_widgets.h"
#include "alerts/seal.h"
#include "base/app_events.h"
#include "base/errors.h"
#include "base/json_order.h"
#include "shield/shield_api.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

void logLine(const QString &prefix, const std::exception &e)
{
    qWarning().noquote() << prefix + QString::fromUtf8(e.what());
}

// Every alert offers "Voir"; a pending approval also its two decisions, which the
// interface runs through the same dialogs as the card, never silently.
QList<NotificationAction> actionsFor(const QJsonObject &message)
{
    QList<NotificationAction> actions{{u"default"_s, u"Voir"_s}};
    if (message.value("level"_L1).toString() == u"approval"_s && message.value("t"_L1).toString() != u"summary"_s) {
        actions.append({u"approve"_s, u"Valider"_s});
        actions.append({u"reject"_s, u"Refuser"_s});
    }
    return actions;
}

// The counts of a folded summary as the server wrote them: equal counts are worded in that
// order, which the decoded object (its keys sorted) has lost. The wording reads [key, count]
// pairs as it reads the gate's own.
void keepWrittenCounts(QJsonObject &message, QByteArrayView text)
{
    for (const QString &key : {u"levels"_s, u"countries"_s}) {
        if (!message.value(key).isObject())
            continue;
        std::optional<JsonMembers> counts;
        try {
            counts = jsonorder::membersAt(text, {key});
        } catch (const AppError &) {
            return;  // decoded, yet not strict JSON: the sorted keys will do
        }
        if (!counts)
            continue;
        QJsonArray pairs;
        for (const JsonMember &m : *counts)
            pairs.append(QJsonArray{m.key, m.value});
        message.insert(key, pairs);
    }
}

}  // namespace

QString notificationPayload(const QString &pairingId, const QJsonObject &message)
{
    if (message.value("level"_L1).toString() != u"approval"_s || message.value("t"_L1).toString() == u"summary"_s)
        return pairingId;
    QString ref = message.value("ref"_L1).toString();
    if (ref.isEmpty())
        ref = approvalRef(message.value("detail"_L1).toString()).value_or(QString());
    // A line break cannot occur in a record id (an address and a device id), so it separates.
    if (ref.isEmpty() || pairingId.contains(u'\n'))
        return pairingId;
    return pairingId + u'\n' + ref;
}

NotificationTarget parseNotificationPayload(const QString &payload)
{
    const qsizetype cut = payload.indexOf(u'\n');
    if (cut < 0)
        return {payload, {}};
    return {payload.left(cut), payload.mid(cut + 1).trimmed()};
}

QCoro::Task<std::optional<OpenedAlert>> unseal(QString envelope, ShieldStore &store)
{
    if (envelope.isEmpty())
        co_return std::nullopt;
    QList<Shield> shields;
    try {
        shields = co_await store.all();
    } catch (const std::exception &e) {
        logLine(u"push not opened: "_s, e);
        co_return std::nullopt;
    }
    for (const Shield &shield : shields) {
        try {
            const auto keys = co_await store.keyFor(shield.id());
            if (!keys)
                continue;
            const QString plain = seal::open(*keys, envelope);
            const QByteArray text = plain.toUtf8();
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                continue;
            QJsonObject message = doc.object();
            keepWrittenCounts(message, text);
            const QJsonValue install = message.value("install"_L1);
            if (!install.isString() || install.toString().isEmpty())
                message.insert(u"install"_s, shield.label());
            co_return OpenedAlert{shield, message};
        } catch (...) {
            // Sealed to another pairing, or damaged: try the next one.
        }
    }
    co_return std::nullopt;
}

Push::Push(PushPlatform platform, QObject *parent) : QObject(parent), m_platform(std::move(platform))
{
    if (m_platform.notifier) {
        connect(m_platform.notifier.get(), &LocalNotifier::activated, this,
                [this](const QString &payload, const QString &action) {
                    if (m_open && !payload.isEmpty())
                        m_open(payload, action);
                });
    }
}

Push::~Push() { stopWatch(); }

bool Push::appInForeground() const { return !m_platform.foreground || m_platform.foreground(); }

int Push::nextNotificationId() const
{
    const qint64 now = m_platform.nowMs ? m_platform.nowMs() : QDateTime::currentMSecsSinceEpoch();
    return int(now % 2147483648LL);
}

QCoro::Task<bool> Push::ensureLocal()
{
    if (m_localReady)
        co_return true;
    if (m_localFailed)
        co_return false;
    try {
        if (!m_platform.notifier)
            throw PlatformError(u"this platform has no local notifications"_s);
        co_await m_platform.notifier->init();
        m_localReady = true;
    } catch (const std::exception &e) {
        // Said once; banners go on.
        m_localFailed = true;
        logLine(u"local notifications unavailable: "_s, e);
    }
    co_return m_localReady;
}

QCoro::Task<void> Push::init(ShieldStore &store, InAppAlert inAppAlert, OpenPairing open)
{
    m_open = std::move(open);
    QPointer<Push> self(this);
    if (m_platform.provider) {
        // Phones: the push service first; without it nothing of the rest runs.
        try {
            co_await m_platform.provider->init();
        } catch (const std::exception &e) {
            logLine(u"notifications unavailable: "_s, e);
            co_return;
        }
        if (!self)
            co_return;
        co_await ensureLocal();
        m_platform.provider->onMessage = [this, &store, inAppAlert](const QVariantMap &data) {
            [](Push *push, QString e, ShieldStore *store, InAppAlert alert) -> QCoro::Task<void> {
                try {
                    co_await push->onForegroundMessage(e, *store, alert);
                } catch (...) {
                }
            }(this, data.value(u"e"_s).toString(), &store, inAppAlert);
        };
        try {
            m_token = co_await m_platform.provider->token();
        } catch (const std::exception &e) {
            logLine(u"no push token: "_s, e);
        }
        if (!self)
            co_return;
        if (m_token)
            co_await syncTokens(store);
        if (!self)
            co_return;
        m_platform.provider->onToken = [this, &store](const QString &token) {
            m_token = token;
            [](Push *push, ShieldStore *store) -> QCoro::Task<void> {
                try {
                    co_await push->syncTokens(*store);
                } catch (...) {
                }
            }(this, &store);
        };
        co_return;
    }

    // Desktop: local notifications, the Apple channel on macOS, then the watchers.
    co_await ensureLocal();
    if (!self)
        co_return;
    if (m_platform.apple) {
        try {
            co_await m_platform.apple->init();
            const auto token = co_await m_platform.apple->token();
            if (token && !token->isEmpty()) {
                m_token = token;
                m_appleActive = true;
            }
        } catch (const std::exception &e) {
            logLine(u"no Apple push token: "_s, e);
        }
        if (!self)
            co_return;
    }
    if (m_token)
        co_await syncTokens(store);
    if (!self)
        co_return;
    if (m_platform.desktop && !m_appleActive)
        co_await startWatch(store, std::move(inAppAlert));
}

QCoro::Task<void> Push::syncTokens(ShieldStore &store)
{
    if (!m_token)
        co_return;
    const QString token = *m_token;
    QList<Shield> shields;
    try {
        shields = co_await store.all();
    } catch (const std::exception &e) {
        logLine(u"push token not sent: "_s, e);
        co_return;
    }
    for (const Shield &shield : shields) {
        ShieldApi api(shield.url(), shield.key());
        try {
            co_await api.sendPushToken(token);
            const QString key = u"pushtok:"_s + shield.id();
            co_await store.secure().write(key, token);
        } catch (const std::exception &e) {
            logLine(u"push token not sent to "_s + shield.label() + u": "_s, e);
        }
        api.close();
    }
}

QCoro::Task<void> Push::startWatch(ShieldStore &store, InAppAlert inAppAlert)
{
    stopWatch();
    if (!m_platform.watch)
        co_return;
    QPointer<Push> self(this);
    m_watch = m_platform.watch(store, [self, inAppAlert](const Shield &shield, const QJsonObject &message) {
        if (!self)
            return;
        [](Push *push, Shield shield, QJsonObject message, InAppAlert alert) -> QCoro::Task<void> {
            try {
                co_await push->deliverLocal(shield, message, alert);
            } catch (...) {
            }
        }(self.data(), shield, message, inAppAlert);
    });
    if (m_watch)
        co_await m_watch->start();
}

void Push::stopWatch()
{
    if (m_watch) {
        m_watch->stop();
        m_watch.reset();
    }
}

QCoro::Task<void> Push::deliverLocal(Shield shield, QJsonObject message, InAppAlert inAppAlert)
{
    bool taken = false;
    if (appInForeground() && inAppAlert)
        taken = inAppAlert(shield, message);
    if (!taken) {
        QPointer<Push> self(this);
        const bool local = co_await ensureLocal();
        if (!self)
            co_return;
        if (!local) {
            // No notification service: the banner is all there is, even behind other windows.
            if (inAppAlert && !appInForeground())
                inAppAlert(shield, message);
        } else {
            try {
                co_await showMessage(shield, message);
                m_postFailing = false;
            } catch (const std::exception &e) {
                if (!self)
                    co_return;
                // One line per outage of the service, not one per alert.
                if (!m_postFailing)
                    logLine(u"notification not shown: "_s, e);
                m_postFailing = true;
                if (inAppAlert && !appInForeground())
                    inAppAlert(shield, message);
            }
        }
    }
    requestRefresh();
}

QCoro::Task<void> Push::showMessage(Shield shield, QJsonObject message)
{
    const AlertText text = describe(message);
    // Each wait stands alone: GCC 12 mishandles temporaries around co_await in expressions.
    const bool ready = co_await ensureLocal();
    if (!ready)
        throw PlatformError(u"no local notifications"_s);
    LocalNotification notification{text.title, text.body, notificationPayload(shield.id(), message),
                                   actionsFor(message)};
    co_await m_platform.notifier->post(std::move(notification));
}

QCoro::Task<bool> Push::showSealed(QString envelope, ShieldStore &store)
{
    const auto opened = co_await unseal(envelope, store);
    if (!opened)
        co_return false;
    try {
        co_await showMessage(opened->shield, opened->message);
    } catch (const std::exception &e) {
        logLine(u"notification not shown: "_s, e);
        co_return false;
    }
    co_return true;
}

QCoro::Task<bool> Push::onForegroundMessage(QString envelope, ShieldStore &store, InAppAlert inAppAlert, bool notify)
{
    QPointer<Push> self(this);
    bool shown = false;
    if (appInForeground()) {
        const auto opened = co_await unseal(envelope, store);
        if (!self)
            co_return false;
        if (opened && inAppAlert)
            shown = inAppAlert(opened->shield, opened->message);
    }
    if (!shown && notify)
        shown = co_await showSealed(envelope, store);
    requestRefresh();
    try {
        co_await refreshHomeWidgets();
    } catch (...) {
    }
    co_return shown;
}

QCoro::Task<QJsonValue> Push::handleAppleCall(QString method, QJsonValue argument, ShieldStore &store,
                                              InAppAlert inAppAlert)
{
    if (method != u"message"_s)
        co_return QJsonValue(QJsonValue::Null);
    const QString envelope = argument.toString();
    const bool shown = co_await onForegroundMessage(envelope, store, std::move(inAppAlert), true);
    co_return QJsonValue(shown);
}

QCoro::Task<void> firebaseBackgroundHandler(QVariantMap data, ShieldStore &store, Push &push)
{
    const QString envelope = data.value(u"e"_s).toString();
    co_await push.showSealed(envelope, store);
    try {
        co_await refreshHomeWidgets();
    } catch (...) {
    }
}
