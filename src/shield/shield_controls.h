#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "incidents/incident_routes.h"
#include "shield/shield_models.h"

class ShieldApi;

// What a shield lets the operator steer besides its traffic: two-person approvals, the
// incident register, the token-issuer check and the learned internal networks.
struct ShieldControls {
    std::optional<Approvals> approvals;
    std::optional<IncidentRegister> incidents;
    std::optional<IssuerHealth> issuer;
    QList<InternalNet> internalNets;

    // Something here is worth a card.
    bool any() const;

    // Four requests at once. Each one that fails leaves its part empty, except a 401: the
    // pairing was revoked, and the whole load fails with that ApiException.
    static QCoro::Task<ShieldControls> load(ShieldApi &api);
};

// Short time texts of the control cards, in local time.
QString two(qint64 n);                               // at least two digits: 7 -> "07"
QString hm(const std::optional<QDateTime> &time);    // "14:05"; "" without a time
QString dayHm(const std::optional<QDateTime> &time); // "03/11 14:05"; "" without a time
// An amount rounded to the nearest unit (halves away from zero), grouped by fmt().
QString money(double amount);

// ---- Wording of the control cards (French only)

// The state line of a learned network: learning until when, or what a deviation does.
QString internalNetState(const InternalNet &net);
// "Clients : curl (12), okhttp (3)" with the first four entries, "Clients : —" without any.
QString internalNetCounts(const QString &label, const QList<CountEntry> &entries);

// Why a token issuer does not enforce; "" when there is nothing to say.
QString issuerReason(const IssuerHealth &health, const QDateTime &now = QDateTime::currentDateTime());
QString issuerTitle(const IssuerHealth &health);
// Reason (only when not enforcing), known users, last connection, unknown tokens, joined by " · ".
QString issuerSubtitle(const IssuerHealth &health, const QDateTime &now = QDateTime::currentDateTime());
