#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

#include "cloud/cloud_models.h"

// Texts and marks of the code-scanning section, in the language of the switch. `now` dates the
// relative times so tests hold the clock.
namespace CodeWording {

// The service's own address: a CI tool needs no extra variable to reach it.
inline constexpr QLatin1StringView defaultCloudUrl{"https://cloud.ostrevane.com"};

// An ARGB colour (0xAARRGGBB), so the core needs no graphics type.
inline constexpr quint32 red = 0xFFE5484D;
inline constexpr quint32 amber = 0xFFE6A23C;
inline constexpr quint32 green = 0xFF4CC38A;

QString ciVerdict(const QString &verdict);
// The non-zero severity counts, most severe first; "Aucun problème" when none.
QString ciCounts(const CiReport &report);
QString ciSeverity(const QString &severity);
// Nothing for the theme's neutral outline colour.
std::optional<quint32> ciSeverityColor(const QString &severity);
// Red when the scan failed the pipeline, green for "OK", amber otherwise.
quint32 verdictColor(const CiReport &report);
QStringList ciNotes(const CiReport &report);
QString ciAttackLine(const CiAttack &attack, const QDateTime &now);

QString keyLine(const CiView &view, const QDateTime &now);
QString newKeyLabel(bool hasKey);
QString noReportText(bool hasKey);
// Repository, branch, review, the commit's first 10 characters, and when the report came.
QString gitLine(const CiReport &report, const QDateTime &now);
// "" when no flaw of the report is attacked now.
QString attackedNowLine(qint64 n);
// File (and line), route and rule, those present.
QString location(const CiFinding &finding);
// "" when the level was not raised.
QString raisedLine(const CiFinding &finding);
QString fixLine(const QString &fix);
// The finding's lines joined, as assistive technology reads its row.
QString findingName(const CiFinding &finding, const QDateTime &now);

// One row of the earlier reports.
QString reportRowTitle(const CiReport &report);
QString reportRowSubtitle(const CiReport &report, const QDateTime &now);

// The key dialog's line about the service address; "" for the default one or none.
QString cloudUrlLine(const QString &cloudUrl);

}  // namespace CodeWording
