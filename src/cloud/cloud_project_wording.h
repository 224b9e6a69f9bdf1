#pragma once

#include <QList>
#include <QString>

#include <optional>

#include "cloud/cloud_models.h"
#include "cloud/cloud_wording.h"

// French wording of the cloud project screen and of its cards. Every rule is a free function
// over the cloud views, so it is checked without a window.
namespace ProjectWording {

// Colours that carry a meaning, as ARGB (the core has no graphics type).
inline constexpr quint32 red = 0xFFE5484D;
inline constexpr quint32 amber = 0xFFE6A23C;
inline constexpr quint32 green = 0xFF4CC38A;
inline constexpr quint32 orange = 0xFFFF5A24;
inline constexpr quint32 grey = 0xFF9E9E9E;

// ---- Shared with the account overview

// plural, compareFr, healthSentence, verdictFr, verdictColor and forecastFr are the
// account overview's own (cloud_wording.h).
using ::compareFr;
using ::forecastFr;
using ::healthSentence;
using ::plural;
using ::verdictColor;
using ::verdictFr;
// Grey without a previous period or when equal, amber when it rose, green when it fell.
quint32 compareColor(qint64 current, std::optional<qint64> previous);

// ---- Cards

QString outcomeText(const QString &outcome);
quint32 outcomeColor(const QString &outcome);
quint32 healthColor(const QString &code);
// "Tentatives d’attaque · 30 jours · <sum>" (shown in upper case).
QString chartCaption(const QList<qint64> &days);
// "<sum> tentatives sur 30 jours": what the chart says to assistive technology.
QString chartLabel(const QList<qint64> &days);
// "Le plus souvent entre <h> h et <h+1> h." for the busiest hour (the earliest on ties);
// nothing when every count is 0.
std::optional<QString> hoursPeak(const QList<qint64> &hours);
// "<flag> <country> · <address>", the country part only when there is one.
QString attackerLine(const TopIp &ip);
// "<n> essai(s)", then " · vu il y a …" when the last time is known.
QString attackerDetail(const TopIp &ip, const QDateTime &now);
// Time since, attempts, "<flag> <country> <address>" and path, joined by " · ".
QString incidentDetail(const Incident &incident, const QDateTime &now);
// "<flag> <country name> · <count>"; the name is the code when the table lacks it.
QString countryChip(const CountEntry &country);

// ---- Project screen

// "Quota gratuit atteint : …" when over quota, "Plus de 80 % …" when near, else nothing.
std::optional<QString> quotaWarning(const CloudProject &project);
QString protectionText(const CloudProject &project);
QString modeText(const QString &mode);
QString findingLabel(const QString &severity);
quint32 findingColor(const QString &severity);

// The origin card.
QString originBadge(const QString &origin);
QString originDescription(const CloudProject &project);
// The line above the edge address, when the edge address is shown; nothing otherwise.
std::optional<QString> edgeIntro(const CloudProject &project);
bool showsProof(const CloudProject &project);
// `proofTxt`, "  TXT  ", then the value between straight double quotation marks.
QString proofTxtLine(const CloudProject &project);
bool showsVerified(const CloudProject &project);
// The sentence about the customer's domain; nothing without a domain.
std::optional<QString> domainLine(const CloudProject &project);
quint32 domainColor(const QString &domainState);  // grey: the normal text colour
// "@" for a domain of fewer than three labels, else its first label.
QString dnsRecordName(const QString &domain);
// "<name>  CNAME  <cname>." while the domain waits for its DNS record; nothing otherwise.
std::optional<QString> cnameLine(const CloudProject &project);

// The buttons of the origin card, in order.
enum class OriginAction { Address, CheckOrigin, Domain, CheckDomain, BackToSupabase };
struct OriginButton {
    OriginAction action;
    QString label;
    bool operator==(const OriginButton &) const = default;
};
QList<OriginButton> originButtons(const CloudProject &project);

// The address dialog: title and field label, and what the field starts with.
struct AddressDialogText {
    QString title;
    QString label;
    QString initial;
    QString hint;
};
AddressDialogText addressDialog(const CloudProject &project);

}  // namespace ProjectWording
