/*
 * Turns a pairing into a screen on the root navigator: routeFor() classifies it, screenFor()
 * builds the matching widget without a parent, and openPairing() pushes it, giving it to the page
 * stack. Only shield screens receive `tab`, and only cloud screens `app`.
 */
#include "ui/router.h"

#include "demo/demo.h"
#include "sessions/session_registry.h"
#include "ui/cloud/cloud_screen.h"
#include "ui/navigation.h"
#include "ui/shield/shield_screen.h"

PairingRoute routeFor(const Shield &shield)
{
    // Tested first, so a cloud pairing's address is not compared with the demo one.
    if (shield.cloud())
        return PairingRoute::Cloud;
    return isDemoUrl(shield.url()) ? PairingRoute::Demo : PairingRoute::Shield;
}

QWidget *screenFor(const Shield &shield, ShieldStore &store, SessionRegistry &sessions, int tab,
                   const std::optional<QString> &app)
{
    switch (routeFor(shield)) {
    case PairingRoute::Shield:
    case PairingRoute::Demo:
        // The registry gives the demo address the demo client.
        return new ShieldScreen(sessions, shield, store, tab);
    case PairingRoute::Cloud:
        return new CloudScreen(sessions, shield, store, app);
    }
    return nullptr;
}

bool openPairing(const Shield &shield, ShieldStore &store, SessionRegistry &sessions, int tab,
                 const std::optional<QString> &app, std::function<void()> closed)
{
    // Checked before the screen is built, since without a navigator nothing would own it.
    Navigator *nav = Navigator::root();
    if (!nav)
        return false;
    QWidget *screen = screenFor(shield, store, sessions, tab, app);
    if (!screen)
        return false;
    nav->push(screen, std::move(closed));
    return true;
}
