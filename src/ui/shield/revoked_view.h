#pragma once

#include <QWidget>

#include <functional>

#include "store/shield_store.h"

namespace Ost {
class Button;
}

// Shown instead of a shield's views once the shield answered 401: this device was removed
// from it. The one action forgets the pairing here too.
class RevokedView : public QWidget {
    Q_OBJECT
public:
    static constexpr auto message =
        u"Ce téléphone a été retiré du bouclier depuis le tableau de bord. Il n'a plus accès et ne reçoit plus d'alertes.";

    // `onRemoved` runs once the pairing and its device key are gone (the screen closes itself).
    RevokedView(Shield shield, ShieldStore &store, std::function<void()> onRemoved, QWidget *parent = nullptr);

    Ost::Button *removeButton() const { return m_remove; }

private:
    QCoro::Task<void> remove();

    Shield m_shield;
    ShieldStore &m_store;
    std::function<void()> m_onRemoved;
    Ost::Button *m_remove;
};
