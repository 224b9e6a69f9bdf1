#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTime>

#include <optional>

#include "base/errors.h"
#include "incidents/incident_routes.h"

// ---- What the incident editor holds, checks and sends; what the register list searches

// The text of a multi-line field as lines: split at line feeds, trimmed, empty ones dropped.
QStringList fieldLines(const QString &text);

// The editor's form as the user typed it (untrimmed).
struct IncidentForm {
    QString title;
    QString nature;
    QString severity = QStringLiteral("to_qualify");
    QString origin;  // one item a line
    QString systems;
    QString measures;
    QString engagement;
    bool offPerimeter = false;

    // The form of an incident as the server sent it.
    static IncidentForm of(const CyberIncident &incident);
    // What the create and update requests send: trimmed texts, lists of non-empty lines.
    IncidentFields fields() const;
    // The first reason the form cannot be sent, or nothing.
    std::optional<QString> problem() const;
    // Same meaning once sent: differences in spaces and blank lines alone are no change.
    bool sameAs(const IncidentForm &other) const;

    bool operator==(const IncidentForm &) const = default;
};

// ---- Recording a notice as sent

// Earliest day the sending date may take: detection, else 60 days before `now`.
QDateTime earliestSending(const CyberIncident &incident, const QDateTime &now);
// The picked day at the picked hour and minute (local, seconds 0); a moment after `now` is now.
QDateTime sendingMoment(QDate day, QTime time, const QDateTime &now);
// "Déclaration 36 h enregistrée."
QString sentConfirmation(const QString &stage);

// ---- Lines of the editor

// "Ouvert", or "Clos · 03/11 14:05".
QString incidentStateText(const CyberIncident &incident);
// "Détecté le … · dernière activité … · 12 événements · 1 non bloqué · ouvert par Ostrevane".
QString incidentDetectionText(const CyberIncident &incident);
// "waf.sqli ×12, rate ×3"; "" without rules.
QString incidentRulesText(const CyberIncident &incident);
// "EN RETARD · À envoyer avant le …" or "Envoyée le … par … (en retard)".
QString noticeStatusText(const IncidentNotice &notice);
// "03/11 14:05 · Ostrevane : Appel du prestataire".
QString noteText(const IncidentNote &note);

// ---- Notice drafts

// The draft languages: key and label, in the order offered.
QList<QPair<QString, QString>> draftLanguages();
// "INC-7-notice-fr.txt"; no language part for "bi". Characters a file name cannot hold in the
// id or the stage become "_", so the name always stays one name in the folder it is saved to.
QString draftFileName(const QString &id, const QString &stage, const QString &lang);

// ---- Register list search

// Folded text an incident is searched in: id, title, mission, nature.
QString incidentSearchText(const CyberIncident &incident);
// The folded words of a typed query.
QStringList searchWords(const QString &query);
// True when every word occurs in `folded` (made by incidentSearchText); no words match all.
bool searchMatches(const QString &folded, const QStringList &words);
// Case and accents folded away, for searching.
QString foldForSearch(const QString &text);

// ---- Failures

// What `read` gives, or `fallback` when the server's value has the wrong type or form: one
// absurd field of an incident must not hide the rest of it.
template <class Read, class T>
T readOr(Read &&read, T fallback)
{
    try {
        return read();
    } catch (const AppError &) {
        return fallback;
    }
}

// What a screen of the register says about a failed request: the server's message for an error
// status, a sentence for an answer that cannot be read, else "Le serveur ne répond pas.".
QString incidentFailureText(const std::exception &error);
// Said instead of sharing an export with nothing in it.
inline constexpr char16_t emptyExportText[] = u"L’export reçu est vide.";
