#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QTime>

#include "store/shield_store.h"

// What the alert preferences tab says and sends, without any widget. French only.

class QJsonObject;

// What GET /api/me says about this device.
struct DeviceInfo {
    Prefs prefs;
    QString name;
    bool notificationsReady = false;  // the answer's "notifications" is exactly true
    // Throws TypeError when the stored preferences carry a mistyped quiet time.
    static DeviceInfo fromJson(const QJsonObject &me);
};

// The device's offset from UTC at `now`, in whole minutes, east positive.
int utcOffsetMinutesAt(const QDateTime &now);
// The preferences as a save sends them: with the offset of `now`, so quiet hours stay in the
// user's local time wherever they are read.
Prefs prefsForSave(Prefs prefs, const QDateTime &now = QDateTime::currentDateTime());
// The body of that save.
QByteArray prefsSaveBody(const Prefs &prefs, const QDateTime &now = QDateTime::currentDateTime());

// The status card: can alerts reach this device, and how.
struct AlertStatus {
    bool ready = false;  // the green "active" look; amber otherwise
    QString title;
    QString subtitle;
};
AlertStatus alertStatus(bool localAlerts, bool notificationsReady, const QString &deviceNoun);
// The test alert only makes sense when the shield sends push notifications to this device.
bool testAlertAvailable(bool localAlerts, bool notificationsReady);
// "Cet ordinateur (Poste) perd l’accès et ne reçoit plus rien."
QString removeShieldSubtitle(const QString &deviceName);

// One switch of the "M’alerter quand une adresse est…" list.
struct AlertSwitch {
    QString title;
    QString subtitle;
    bool Prefs::*pref;
};
const QList<AlertSwitch> &alertSwitches();
