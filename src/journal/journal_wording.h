#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include "journal/journal_entry.h"

// The journal's words: what became of an alert, its kind, its time, the sentence that sums up
// what happened while the user was away, what the app says when it has no journal, and the CSV
// export of the entries shown.

inline constexpr auto journalTitle = u"Journal des alertes";

// "Notifiée", "Regroupée", "Retenue (heures calmes)", "Répétition ignorée".
QString journalOutcomeText(JournalOutcome outcome);
// One entry's kind: "Validation", "Attaque", "Incident", "Injoignable", "Autre".
QString journalKindText(JournalKind kind);
// The kind filters: "Validations", "Attaques", "Incidents", "Injoignables".
QString journalKindFilterText(JournalKind kind);
// "Tout", "Aujourd’hui", "7 jours", "30 jours".
QString journalPeriodText(JournalPeriod period);

// "14:05" on the day of `now`, "hier 14:05", "12 mars 14:05" within the year, else with the year.
QString journalTimeText(const QDateTime &time, const QDateTime &now);

// "12 alertes pendant votre absence, dont 2 validations en attente"; "1 alerte pendant votre
// absence"; empty when nothing arrived.
QString absenceText(const JournalAbsence &absence);

// What the home screen says once when the journal could not be used as it was.
// The file was damaged: moved aside whole under `movedTo` (a file name), a new one started.
QString journalMovedText(const QString &movedTo);
inline constexpr auto journalFullText = u"Le disque est plein : Dunmarel fonctionne sans journal des alertes.";
inline constexpr auto journalReadOnlyText =
    u"Le dossier du journal des alertes n’est pas accessible en écriture : Dunmarel fonctionne sans journal "
    u"des alertes.";
inline constexpr auto journalAbsentText = u"Cette version de Dunmarel fonctionne sans journal des alertes.";

// The screen's empty states.
inline constexpr auto journalEmptyText = u"Aucune alerte enregistrée pour l’instant.";
inline constexpr auto journalNoMatchText = u"Aucune alerte ne correspond à ces filtres.";

// "dunmarel-journal-20260321-0905.csv" for a local time of 09:05 on 21 March 2026.
QString journalExportName(const QDateTime &localTime);
// The entries as CSV (RFC 4180, comma-separated, CRLF line ends), a header line first: date,
// pairing, kind, title, detail, outcome, address, reference. A cell that a spreadsheet would
// take for a formula (=, +, -, @ first) starts with an apostrophe.
QString journalCsv(const QList<JournalEntry> &entries);
