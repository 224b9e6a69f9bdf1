#pragma once

#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>

#include "base/app_api.h"
#include "base/desktop_settings.h"
#include "platform/autostart.h"
#include "ui/kit/feedback.h"

namespace Ost {
class SwitchRow;
}
class SecureKeyValue;

inline constexpr auto settingsTitle = u"Réglages";
inline constexpr auto keepWatchingLabel = u"Continuer la surveillance après la fermeture";
inline constexpr auto keepWatchingText =
    u"Fenêtre fermée, Dunmarel reste dans la zone de notification et continue de vous alerter.";
inline constexpr auto keepWatchingNoTray =
    u"Ce bureau n’affiche pas d’icône d’état : fermer la fenêtre quitte Dunmarel.";
inline constexpr auto launchAtLoginLabel = u"Lancer à l’ouverture de session";
inline constexpr auto launchAtLoginText = u"Dunmarel démarre avec votre session.";
inline constexpr auto launchAtLoginUnsupported = u"Non disponible sur ce système.";
inline constexpr auto settingNotSaved = u"Le réglage n’a pas pu être enregistré.";

// The desktop program's own options, from the home screen's top bar. Each switch saves at
// once; a failure puts the switch back and says so.
class APP_API SettingsSheet : public Ost::BottomSheet {
    Q_OBJECT
public:
    // `trayAvailable`: the desktop shows status icons (else closing always exits, and the
    // sheet says so). `program`: what the login entry starts.
    SettingsSheet(QWidget *context, SecureKeyValue &store, std::unique_ptr<Autostart> autostart,
                  bool trayAvailable, QString program);

    Ost::SwitchRow *keepWatchingRow() const { return m_keep; }
    Ost::SwitchRow *launchAtLoginRow() const { return m_launch; }

Q_SIGNALS:
    // A change was saved, or put back after a failure.
    void settled();

private:
    QCoro::Task<void> saveKeepWatching(bool on);
    QCoro::Task<void> saveLaunchAtLogin(bool on);
    void failed(Ost::SwitchRow *row, bool previous);

    SecureKeyValue &m_store;
    std::unique_ptr<Autostart> m_autostart;
    QString m_program;
    Ost::SwitchRow *m_keep = nullptr;
    Ost::SwitchRow *m_launch = nullptr;
};
