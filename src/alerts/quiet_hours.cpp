/*
 * Decides whether a moment falls in a daily span stored as "HH:MM" texts, and converts such texts
 * to and from times of day. The decision is strict: an unreadable bound turns quiet hours off. The
 * conversion to a time trims spaces and falls back to a default hour instead.
 */
#include "alerts/quiet_hours.h"

#include <QStringList>

using namespace Qt::StringLiterals;

int quietMinutes(const QString &text)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return -1;
    bool okH = false, okM = false;
    const int h = parts[0].toInt(&okH);
    const int m = parts[1].toInt(&okM);
    if (!okH || !okM || h < 0 || h > 23 || m < 0 || m > 59)
        return -1;
    return h * 60 + m;
}

bool quiet(const Prefs &prefs, const QDateTime &now)
{
    const int from = quietMinutes(prefs.quietFrom);
    const int to = quietMinutes(prefs.quietTo);
    if (from < 0 || to < 0 || from == to)
        return false;
    // Adding the offset to UTC gives the user's wall clock whatever zone `now` carries: 21:30 UTC
    // with offset 120 reads as 23:30, minute 1410.
    const QDateTime local = now.toUTC().addSecs(qint64(prefs.utcOffsetMinutes) * 60);
    const int m = local.time().hour() * 60 + local.time().minute();
    if (from < to)
        return from <= m && m < to;
    // The span crosses midnight: from 22:00 (1320) to 07:00 (420), minutes 1410 and 60 are quiet,
    // 420 is not.
    return m >= from || m < to;
}

QTime parseQuietTime(const QString &text, int defaultHour)
{
    const QTime fallback(defaultHour, 0);
    const QStringList parts = text.split(u':');
    if (parts.size() != 2)
        return fallback;
    bool hourOk = false;
    bool minuteOk = false;
    const int hour = parts[0].trimmed().toInt(&hourOk);
    const int minute = parts[1].trimmed().toInt(&minuteOk);
    const QTime time(hour, minute);
    // "25:00" or "ab:cd" would make no time of day at all.
    return hourOk && minuteOk && time.isValid() ? time : fallback;
}

QString quietTimeText(const QTime &time)
{
    return time.toString(u"HH:mm"_s);
}

QString quietHoursText(const Prefs &prefs)
{
    if (prefs.quietFrom.isEmpty())
        return u"Aucune : alertes à toute heure"_s;
    return u"Pas d’alerte de "_s + prefs.quietFrom + u" à "_s + prefs.quietTo + u", sauf les demandes de validation"_s;
}
