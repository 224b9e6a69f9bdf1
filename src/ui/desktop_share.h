#pragma once

#include <QString>

#include <functional>

#include "incidents/file_export.h"

// The desktop's way to hand the user a file: a save dialog (through the desktop portal where
// there is one) pre-filled with the file's name and type, then a whole-or-nothing write.

// Asks where to save `name` of the type described by `filter`; "" when cancelled.
using AskSavePath = std::function<QString(const QString &name, const QString &filter)>;
// "Fichiers CSV (*.csv)" for text/csv, "Fichiers texte (*.txt)" for text/plain.
QString saveFilter(const QString &type);
// The share routine over `ask`: false when the user cancelled; a failed write throws its
// PlatformError (nothing is left on disk) for the screen to say so in its own words.
ShareFile desktopShare(AskSavePath ask);
// Sets shareFile() to the save dialog, and the incident card's screens.
void installIncidentScreens();
