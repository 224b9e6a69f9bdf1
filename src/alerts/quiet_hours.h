#pragma once

#include <QDateTime>
#include <QString>
#include <QTime>

#include "store/shield_store.h"

// Quiet hours: the daily span, set per shield, in which only approval requests alert. Stored as
// "HH:MM" texts with the offset from UTC the device had when it saved them.

// True inside the user's quiet hours, read in the offset stored with the preferences.
bool quiet(const Prefs &prefs, const QDateTime &now);

// Minutes since midnight of "HH:MM", or -1.
int quietMinutes(const QString &text);

// "HH:MM" as a time; anything else is `defaultHour` o'clock.
QTime parseQuietTime(const QString &text, int defaultHour);
// A picked time as stored: two-digit hour, ":", two-digit minute.
QString quietTimeText(const QTime &time);
// Subtitle of the quiet-hours line.
QString quietHoursText(const Prefs &prefs);
