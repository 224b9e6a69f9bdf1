#pragma once

#include <QString>

#include <functional>
#include <optional>

#include "store/shield_store.h"

class QWidget;
class SessionRegistry;

// Where a pairing opens. Every path that opens one (the home screen, a banner, a notification)
// goes through here, so the choice is made once.
enum class PairingRoute {
    Shield,  // the shield screen over the shield's own client
    Demo,    // the shield screen over the built-in demo data
    Cloud,   // a hosted account: its overview screen
};

PairingRoute routeFor(const Shield &shield);

// The screen of `shield` on narrow tab `tab` (clamped by the screen), over the pairing's session
// in `sessions`, or null when the route has no screen in this build. `app` names the hosted
// application to show first.
QWidget *screenFor(const Shield &shield, ShieldStore &store, SessionRegistry &sessions, int tab,
                   const std::optional<QString> &app = {});

// Pushes that screen over the root navigator; `closed` runs once it is closed. False when
// nothing was opened (no root yet, or a route without a screen).
bool openPairing(const Shield &shield, ShieldStore &store, SessionRegistry &sessions, int tab,
                 const std::optional<QString> &app = {}, std::function<void()> closed = {});
