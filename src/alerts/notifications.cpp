/*
 * Opens sealed pushes into alerts, shows each as an in-app banner or a system notification, and
 * reports which way it went. Setup takes one of two paths: with a push provider, messages arrive
 * through its callback; without one, a desktop watch supplies alerts directly unless an Apple
 * token was obtained. Both paths share the notification service, which is initialised on first
 * need and whose success or failure is then remembered. Coroutines here hold a QPointer to the
 * Push object where they use it after a wait, as it may be deleted in between.
 */
#include "alerts/notifications.h"

#include "alerts/alert_wording.h"
#include "alerts/home_widgets.h"
#include "alerts/seal.h"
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
QList<NotificationAction> actionsFor(const Alert &alert)
{
    QList<NotificationAction> actions{{u"default"_s, u"Voir"_s}};
    if (alert.isApproval()) {
        actions.append({u"approve"_s, u"Valider"_s});
        actions.append({u"reject"_s, u"Refuser"_s});
    }
    return actions;
}

// The counts of a folded summary as the server wrote them: equal counts are worded in that
// order, which the decoded object (its keys sorted) has lost. An alert reads [key, count]
// pairs in their order.
void keepWrittenCounts(QJsonObject &message, QByteArrayView text)
{
    // The text {"levels":{"warn":2,"block":2}} decodes with "block" first; this puts
    // [["warn",2],["block",2]] in its place.
    for (const QString &key : {u"levels"_s, u"countries"_s}) {
        if (!message.value(key).isObject())
            continue;
        std::optional<JsonMembers> counts;
        try {
            counts = jsonorder::membersAt(text, {key});
        } catch (const AppError &) {
            // Returns rather than continues: the other key would be looked up in the same text and
            // fail the same way.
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

// For pairing "p1", an ordinary alert gives "p1" and an approval with reference "r7" gives "p1", a
// line break and "r7". An approval with no reference to be found falls back to the pairing alone,
// so the notification still leads somewhere.
QString notificationPayload(const QString &pairingId, const Alert &alert)
{
    if (!alert.isApproval())
        return pairingId;
    QString ref = alert.approvalRef;
    if (ref.isEmpty())
        ref = approvalRef(alert.detail).value_or(QString());
    // A line break cannot occur in a record id (an address and a device id), so it separates.
    if (ref.isEmpty() || pairingId.contains(u'\n'))
        return pairingId;
    return pairingId + u'\n' + ref;
}

// Inverse of notificationPayload(). With "p1", a line break and "r7", the cut is at 2, the id is
// the first two characters and the reference starts at 3. A payload without a break is all id,
// with an empty reference.
NotificationTarget parseNotificationPayload(const QString &payload)
{
    const qsizetype cut = payload.indexOf(u'\n');
    if (cut < 0)
        return {payload, {}};
    return {payload.left(cut), payload.mid(cut + 1).trimmed()};
}

// The envelope is tried with the key of each pairing in store order, and the first that opens it
// to a JSON object decides whose alert it is. An empty envelope, an unreadable store and an
// envelope that no key opens all give an empty result.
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
            // The same bytes feed the parser and keepWrittenCounts(), which needs the text because
            // the decoded object has lost the order.
            const QByteArray text = plain.toUtf8();
            QJsonParseError error{};
            const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
            // Opening is not enough: contents that are not a JSON object count as a miss, and the
            // next pairing is tried.
            if (error.error != QJsonParseError::NoError || !doc.isObject())
                continue;
            QJsonObject message = doc.object();
            // Must come before Alert::fromMessage(), which reads the counts in the order set here.
            keepWrittenCounts(message, text);
            // Read once, here: from now on the alert travels typed.
            Alert alert = Alert::fromMessage(message, shield.id());
            alert.fillInstall(shield.label());
            co_return OpenedAlert{shield, std::move(alert)};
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
                    // The callback is set by init(); an activation before that, or one without a
                    // payload, is dropped.
                    if (m_open && !payload.isEmpty())
                        m_open(payload, action);
                });
    }
}

Push::~Push() { stopWatch(); }

// A platform without a foreground test counts as being in front, so the banner is tried first.
bool Push::appInForeground() const { return !m_platform.foreground || m_platform.foreground(); }

int Push::nextNotificationId() const
{
    const qint64 now = m_platform.nowMs ? m_platform.nowMs() : QDateTime::currentMSecsSinceEpoch();
    // The remainder by 2^31 keeps the number within a non-negative int: 1700000000000 gives
    // 1340434432. The values start over after about 24.9 days.
    return int(now % 2147483648LL);
}

// Initialisation is attempted until its first outcome, and both outcomes stick: after a failure
// later calls return false without trying or logging again.
QCoro::Task<bool> Push::ensureLocal()
{
    if (m_localReady)
        co_return true;
    if (m_localFailed)
        co_return false;
    try {
        // Thrown so that a missing notifier takes the same path as one that fails to start.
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
    // Set before the first wait, so a notification activated during the rest of the setup already
    // finds its handler.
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
        // The handler keeps the store by reference, as does the token handler below, so the store
        // must outlive their use. The inner coroutine gets everything as parameters, which live in
        // its frame, unlike the captures of a temporary lambda.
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
            // Not fatal: the token handler installed below can still bring one later.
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
        // With a push provider the watchers are never started.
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
            // A missing or empty token leaves m_appleActive false, and the watchers then take over
            // below.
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
    // With an Apple token, alerts come in as messages through handleAppleCall(); watching as well
    // could bring the same alert twice.
    if (m_platform.desktop && !m_appleActive)
        co_await startWatch(store, std::move(inAppAlert));
}

QCoro::Task<void> Push::syncTokens(ShieldStore &store)
{
    if (!m_token)
        co_return;
    // Copied because the token handler may replace m_token during the waits; each shield of this
    // round gets the same token.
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
            // Written only after the shield took the token, so a failed send leaves the stored
            // entry as it was.
            co_await store.secure().write(key, token);
        } catch (const std::exception &e) {
            logLine(u"push token not sent to "_s + shield.label() + u": "_s, e);
        }
        // Reached after success and after a logged failure alike, so one shield's trouble neither
        // skips the close nor stops the loop.
        api.close();
    }
}

QCoro::Task<void> Push::startWatch(ShieldStore &store, InAppAlert inAppAlert)
{
    // Ends any earlier watch first, so two never deliver side by side.
    stopWatch();
    if (!m_platform.watch)
        co_return;
    QPointer<Push> self(this);
    m_watch = m_platform.watch(store, [self, inAppAlert](const Shield &shield, const GatedAlert &gated) {
        if (!self)
            return;
        // Alerts the gate held back are reported with no route and never shown.
        if (gated.outcome != AlertOutcome::Delivered) {
            self->report(shield, gated.alert, gated.outcome, AlertRoute::None);
            return;
        }
        // Shield and alert are copied into the coroutine because the sink's references need not
        // last beyond this call.
        [](Push *push, Shield shield, Alert alert, InAppAlert alertIn) -> QCoro::Task<void> {
            try {
                co_await push->deliverLocal(shield, alert, alertIn);
            } catch (...) {
            }
        }(self.data(), shield, gated.alert, inAppAlert);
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

void Push::report(const Shield &pairing, const Alert &alert, AlertOutcome outcome, AlertRoute route)
{
    Q_EMIT alertHandled(AlertReport{pairing, alert, outcome, route});
}

void Push::refreshPairing(const QString &pairingId)
{
    if (m_platform.refresh)
        m_platform.refresh(pairingId);
}

// Tries the ways to show an alert in order: the banner when the program is in front, then a system
// notification, then the banner even from behind. A callback that returns false counts as not
// having shown it.
QCoro::Task<AlertRoute> Push::route(Shield shield, Alert alert, InAppAlert inAppAlert)
{
    if (appInForeground() && inAppAlert && inAppAlert(shield, alert))
        co_return AlertRoute::InApp;
    QPointer<Push> self(this);
    const bool local = co_await ensureLocal();
    if (!self)
        co_return AlertRoute::Unshown;
    // Without a working notification service the banner is all there is, even behind other
    // windows.
    const auto bannerAnyway = [&] {
        // In front, the banner was already offered at the top, so it is offered here only from
        // behind.
        return inAppAlert && !appInForeground() && inAppAlert(shield, alert) ? AlertRoute::InApp
                                                                              : AlertRoute::Unshown;
    };
    if (!local)
        co_return bannerAnyway();
    bool posted = false;
    try {
        co_await showMessage(shield, alert);
        posted = true;
    } catch (const std::exception &e) {
        if (self) {
            // One line per outage of the service, not one per alert.
            if (!m_postFailing)
                logLine(u"notification not shown: "_s, e);
            // Three failed posts in a row log one line; the next success lowers the flag, and a
            // later failure is logged again.
            m_postFailing = true;
        }
    }
    // The object may be gone, so the answer rests on the local flag alone.
    if (!self)
        co_return posted ? AlertRoute::Notification : AlertRoute::Unshown;
    if (posted) {
        m_postFailing = false;
        co_return AlertRoute::Notification;
    }
    co_return bannerAnyway();
}

QCoro::Task<AlertRoute> Push::deliverLocal(Shield shield, Alert alert, InAppAlert inAppAlert)
{
    QPointer<Push> self(this);
    const AlertRoute where = co_await route(shield, alert, inAppAlert);
    if (!self)
        co_return where;
    // Delivered is the gate's verdict, while the route says what became of it on screen, so the
    // two can read Delivered and Unshown together.
    report(shield, alert, AlertOutcome::Delivered, where);
    refreshPairing(shield.id());
    co_return where;
}

// Throws when the service is missing or the post fails; the callers catch, log and decide what
// follows.
QCoro::Task<void> Push::showMessage(Shield shield, Alert alert)
{
    // Each wait stands alone: GCC 12 mishandles temporaries around co_await in expressions.
    const bool ready = co_await ensureLocal();
    if (!ready)
        throw PlatformError(u"no local notifications"_s);
    LocalNotification notification{alert.text.title, alert.text.body, notificationPayload(shield.id(), alert),
                                   actionsFor(alert)};
    co_await m_platform.notifier->post(std::move(notification));
}

QCoro::Task<bool> Push::showSealed(QString envelope, ShieldStore &store)
{
    QPointer<Push> self(this);
    const auto opened = co_await unseal(envelope, store);
    // False covers both an envelope that no pairing opens and a Push deleted during the wait;
    // neither is reported.
    if (!opened || !self)
        co_return false;
    bool shown = false;
    try {
        co_await showMessage(opened->shield, opened->alert);
        shown = true;
    } catch (const std::exception &e) {
        logLine(u"notification not shown: "_s, e);
    }
    // Reported even when the post failed, then as Unshown.
    if (self)
        report(opened->shield, opened->alert, AlertOutcome::Delivered,
               shown ? AlertRoute::Notification : AlertRoute::Unshown);
    co_return shown;
}

QCoro::Task<bool> Push::onForegroundMessage(QString envelope, ShieldStore &store, InAppAlert inAppAlert, bool notify)
{
    QPointer<Push> self(this);
    // Opened once, whichever way it then goes.
    const auto opened = co_await unseal(envelope, store);
    if (!self)
        co_return false;
    bool shown = false;
    if (opened) {
        AlertRoute where = AlertRoute::Unshown;
        if (appInForeground() && inAppAlert && inAppAlert(opened->shield, opened->alert)) {
            shown = true;
            where = AlertRoute::InApp;
        }
        // Without notify, an alert the banner did not take is reported as Unshown and no
        // notification is posted.
        if (!shown && notify) {
            try {
                co_await showMessage(opened->shield, opened->alert);
                shown = true;
                where = AlertRoute::Notification;
            } catch (const std::exception &e) {
                logLine(u"notification not shown: "_s, e);
            }
            if (!self)
                co_return shown;
        }
        report(opened->shield, opened->alert, AlertOutcome::Delivered, where);
        // The pairing is refreshed even if its alert could not be shown.
        refreshPairing(opened->shield.id());
    }
    try {
        // Runs even when the envelope could not be opened, and its failure does not change the
        // result.
        co_await refreshHomeWidgets(store, m_platform.widgets.get());
    } catch (...) {
    }
    co_return shown;
}

QCoro::Task<QJsonValue> Push::handleAppleCall(QString method, QJsonValue argument, ShieldStore &store,
                                              InAppAlert inAppAlert)
{
    if (method != u"message"_s)
        co_return QJsonValue(QJsonValue::Null);
    // An argument that is not a string becomes an empty envelope, which opens nothing and yields
    // false.
    const QString envelope = argument.toString();
    // Passes true for notify, so a system notification follows when the banner does not take the
    // alert.
    const bool shown = co_await onForegroundMessage(envelope, store, std::move(inAppAlert), true);
    co_return QJsonValue(shown);
}

QCoro::Task<void> firebaseBackgroundHandler(QVariantMap data, ShieldStore &store, Push &push)
{
    const QString envelope = data.value(u"e"_s).toString();
    // Push is passed by reference and may be destroyed while the message is shown; its widgets are
    // read only if it is still there. A push without an "e" entry shows nothing but still
    // refreshes them.
    QPointer<Push> alive(&push);
    co_await push.showSealed(envelope, store);
    if (!alive)
        co_return;
    try {
        co_await refreshHomeWidgets(store, push.widgets());
    } catch (...) {
    }
}
