#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <optional>

#include "incident_routes.h"
#include "models.h"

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
