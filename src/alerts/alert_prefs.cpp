/*
 * Reads a device's stored preferences and name from the server's answer, builds the body that
 * saves preferences back, and picks the French texts that describe the alert status. A save goes
 * through prefsForSave(), which replaces whatever UTC offset the preferences held with the one in
 * force at the given time.
 */
#include "alerts/alert_prefs.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

using namespace Qt::StringLiterals;

DeviceInfo DeviceInfo::fromJson(const QJsonObject &me)
{
    DeviceInfo out;
    // A missing or mistyped "device" or "prefs" becomes an empty object, so reading goes on with
    // no keys.
    const QJsonObject device = me.value(u"device"_s).toObject();
    out.prefs = Prefs::fromJson(device.value(u"prefs"_s).toObject());
    const QJsonValue name = device.value(u"name"_s);
    out.name = name.isString() ? name.toString() : QString();
    const QJsonValue ready = me.value(u"notifications"_s);
    out.notificationsReady = ready.isBool() && ready.toBool();
    return out;
}

int utcOffsetMinutesAt(const QDateTime &now)
{
    // Qt gives seconds: 19,800 for UTC+05:30 becomes 330, and -12,600 for UTC-03:30 becomes -210.
    return now.offsetFromUtc() / 60;  // truncates toward zero: whole minutes only
}

Prefs prefsForSave(Prefs prefs, const QDateTime &now)
{
    prefs.utcOffsetMinutes = utcOffsetMinutesAt(now);
    return prefs;
}

QByteArray prefsSaveBody(const Prefs &prefs, const QDateTime &now)
{
    return prefsForSave(prefs, now).toJsonText();
}

AlertStatus alertStatus(bool localAlerts, bool notificationsReady, const QString &deviceNoun)
{
    // Local alerts win over push readiness, so the order of these tests matters when both are
    // true.
    if (localAlerts)
        return {true, u"Alertes affichées par cet ordinateur"_s,
                u"Tant que l’application Dunmarel est ouverte, elle surveille ce bouclier et affiche ses alertes."_s};
    // The noun lands right after "sur", so it must bring its own determiner, as in "cet
    // ordinateur".
    if (notificationsReady)
        return {true, u"Notifications prêtes côté bouclier"_s,
                u"Elles arriveront sur "_s + deviceNoun + u" dès que la réception sera activée dans l’application."_s};
    return {false, u"Ce bouclier ne peut pas encore envoyer de notifications"_s,
            u"Il doit être connecté au réseau Ostrevane."_s};
}

bool testAlertAvailable(bool localAlerts, bool notificationsReady)
{
    return notificationsReady && !localAlerts;
}

QString removeShieldSubtitle(const QString &deviceName)
{
    return u"Cet ordinateur"_s + (deviceName.isEmpty() ? QString() : u" ("_s + deviceName + u')')
        + u" perd l’accès et ne reçoit plus rien."_s;
}

// Each entry points at the Prefs field it toggles, so a switch is read and written as prefs.*pref.
// Approvals have no entry because wants() lets them through regardless. The list is built on first
// use and the reference stays valid afterwards.
const QList<AlertSwitch> &alertSwitches()
{
    static const QList<AlertSwitch> list{
        {u"Bannie"_s, u"Bannie pour un temps après une attaque nette"_s, &Prefs::ban},
        {u"Bloquée"_s, u"Ses requêtes sont refusées"_s, &Prefs::block},
        {u"Fraude au paiement"_s, u"Faux callback, sonde des webhooks, opérations d’argent suspectes dans l’admin"_s,
         &Prefs::money},
        {u"Mise au défi"_s, u"Doit prouver qu’elle est un navigateur"_s, &Prefs::challenge},
        {u"Ralentie"_s, u"Trop de requêtes, ralentie sans être bloquée"_s, &Prefs::throttle},
    };
    return list;
}
