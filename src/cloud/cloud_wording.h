#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

#include "alerts/alert_wording.h"
#include "cloud/cloud_models.h"
#include "cloud/live_events.h"

// Words and colours shared by the cloud cards. Colours are ARGB values so the core needs no
// graphics type. French only unless a function says it follows the interface language.

// "Scan en cours…", "Scan impossible", then by verdict.
QString verdictFr(const CloudScan &scan);
quint32 verdictColor(const CloudScan &scan);

// When the quota runs out at this pace; nothing without a quota, a date or a readable date.
std::optional<QString> forecastFr(qint64 quota, const std::optional<QString> &date);

// This period's attempts against the previous 30 days; nothing without a usable previous count.
std::optional<QString> compareFr(qint64 current, std::optional<qint64> previous);

QString healthSentence(const CloudHealth &health, const QString &upstream);

// The health word and badge colour of a project card ("" for an unknown health).
QString healthWord(const QString &health);
quint32 healthColor(const QString &health);

// In the interface language.
QString liveStateText(const QString &state);
QString liveOutcome(const QString &level);
AlertText noticeText(const LiveNotice &notice);
quint32 noticeColor(const LiveNotice &notice);
QString rateFmt(double x);
// How long ago `time` was: ago() in French, the same steps in English ("5 min ago", "3 d ago");
// "" when absent.
QString relativeTime(const std::optional<QDateTime> &time, const QDateTime &now);

// The formatted count, a space, then `one` below 2 and `many` from 2 up.
QString plural(qint64 n, const QString &one, const QString &many);

// hh:mm:ss of the local time.
QString clock(const QDateTime &t);
