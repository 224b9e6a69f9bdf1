#pragma once

#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include "base/app_api.h"
#include "store/shield_store.h"

// What the desktop program remembers about itself, in the secure store under "settings" as a
// compact JSON object (there are no configuration files). Both options are off by default.
struct DesktopSettings {
    // Closing the window leaves a status icon and the watchers keep running.
    bool keepWatching = false;
    // The program starts when the user's session opens.
    bool launchAtLogin = false;

    friend bool operator==(const DesktopSettings &, const DesktopSettings &) = default;

    // Reads what it can: a missing or mistyped key keeps its default.
    static DesktopSettings fromJsonText(const QString &text);
    // Our keys written over `previous`, whose other keys stay as they were.
    QString toJsonText(const QString &previous = {}) const;
};

inline constexpr auto desktopSettingsKey = u"settings";

// Unreadable settings give the defaults (and one log line); a failing store throws.
QCoro::Task<DesktopSettings> loadDesktopSettings(SecureKeyValue &store);
QCoro::Task<void> saveDesktopSettings(SecureKeyValue &store, DesktopSettings settings);

// The settings of this run, read once at start-up and changed by the settings sheet.
class APP_API DesktopSettingsState : public QObject {
    Q_OBJECT
public:
    static DesktopSettingsState &instance();
    const DesktopSettings &current() const { return m_current; }
    void set(const DesktopSettings &settings);

Q_SIGNALS:
    void changed(const DesktopSettings &settings);

private:
    DesktopSettings m_current;
};
DesktopSettingsState &desktopSettings();
