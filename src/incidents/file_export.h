#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

#include "incidents/incident_routes.h"

// ---- Files the user takes away: the register export and notice drafts

// "ostrevane-incidents-20260321-0905.csv" for a local time of 09:05 on 21 March 2026.
QString incidentExportName(const QDateTime &localTime);
// The CSV as a spreadsheet opens it right: a byte-order mark, then the text in UTF-8.
QByteArray incidentExportBytes(const QString &csv);

// Writes `bytes` to `path` whole or not at all: a temporary file beside it, renamed over the
// target once every byte is on disk. Throws PlatformError with the system's reason; whatever
// happens, no partial file is left behind.
void saveFileAtomically(const QString &path, const QByteArray &bytes);

// Hands a file made in memory to the user (the desktop asks where to save it). A process-wide
// routine that the interface sets; tests replace it. Returns false when the user cancelled;
// throws when the file could not be handed over.
using ShareFile = std::function<bool(const QString &name, const QString &type, const QString &text)>;
ShareFile &shareFile();

// ---- The register list's filters

// Incidents in server order whose status equals `status` (all when empty) and whose kind
// matches `kind` (see incidentKindMatches).
QList<CyberIncident> filterIncidents(const IncidentRegister &reg, const QString &status, const QString &kind);
// What the list says when nothing passes the filters.
QString noIncidentText(const IncidentRegister &reg);
