#pragma once

#include <QString>

// Words that name this computer and its platform. French only.

// Device name proposed when pairing.
QString deviceLabel();
// "cet ordinateur" style noun, used mid-sentence ("… est associé à cet ordinateur.").
QString deviceNoun();
// Same noun at the start of a line.
QString thisDevice();
// Label of the home screen's paste action.
QString pasteLabel();
// Platform word sent with a pairing request.
QString platformName();
// Alerts come through Apple push on this platform.
bool applePush();
// Background watchers raise local notifications (whenever Apple push is not in use).
bool localAlerts();
