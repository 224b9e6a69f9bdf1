#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

#include "alerts/alert.h"
#include "shield/shield_models.h"
#include "store/shield_store.h"

// One vocabulary of alert messages for every route (desktop watchers, in-app banners, pushes,
// cloud notices): wording, classification of shield events, and the user's filters.

// The notification title and body of an alert. Alerts carry theirs from when they were made.
AlertText describe(const Alert &alert);
// The same for a message as it travels (every key optional): read into an alert, then worded.
AlertText describe(const QJsonObject &message);

// Rank of an alert level for de-duplication: throttle 1 … approval 6, anything else 0.
int alertLevelRank(const QString &level);

// The alert level of a shield event, or "" when it is not worth an alert.
QString classify(const ShieldEvent &event);

// True when the user wants alerts of `level` (approvals always).
bool wants(const Prefs &prefs, const QString &level);

// The de-duplication subject and displayed actor of an event: "ip:" + address, else the actor.
QString subjectOf(const ShieldEvent &event);

// The 8-character approval reference inside an approval's detail, or nothing.
std::optional<QString> approvalRef(const QString &detail);

// Alerts built on this device (desktop watchers), worded.
Alert alertMessage(const ShieldEvent &event, const QString &level, const QString &install);
Alert approvalMessage(const Approval &approval, const QString &install);

// Texts longer than 200 UTF-16 code units are cut to their first 200.
QString clipText(const QString &text);
