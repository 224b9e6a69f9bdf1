#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

#include "base/app_api.h"

// The system's light/dark choice. Qt 6.4 has no API for it, so each platform has a backend:
// the desktop settings portal on Linux, the personalisation registry key on Windows, and a
// fixed light scheme elsewhere. systemColorScheme() is the one place that picks.
class APP_API ColorScheme : public QObject {
    Q_OBJECT
public:
    enum class Scheme { Light, Dark };
    Q_ENUM(Scheme)

    using QObject::QObject;
    ~ColorScheme() override = default;

    Scheme scheme() const { return m_scheme; }
    bool dark() const { return m_scheme == Scheme::Dark; }

Q_SIGNALS:
    void changed(ColorScheme::Scheme scheme);

protected:
    // Stores the value and emits changed() when it differs.
    void setScheme(Scheme scheme);

private:
    Scheme m_scheme = Scheme::Light;
};

// A scheme that never changes unless told to (platforms without a backend, tests, tools).
class FixedColorScheme : public ColorScheme {
    Q_OBJECT
public:
    explicit FixedColorScheme(Scheme scheme = Scheme::Light, QObject *parent = nullptr);
    void set(Scheme scheme) { setScheme(scheme); }
};

// Reads org.freedesktop.appearance / color-scheme from the desktop settings portal
// (ReadOne, falling back to the older Read) and follows SettingChanged. Stays light until
// the first answer and when there is no portal.
class APP_API PortalColorScheme : public ColorScheme {
    Q_OBJECT
public:
    static inline const QString defaultService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.portal.Settings");
    static inline const QString settingsNamespace = QStringLiteral("org.freedesktop.appearance");
    static inline const QString settingsKey = QStringLiteral("color-scheme");

    // Starts the first read at once; the answer arrives asynchronously.
    explicit PortalColorScheme(QDBusConnection bus = QDBusConnection::sessionBus(),
                               QString service = defaultService, QObject *parent = nullptr);

    // The portal's value: 0 no preference, 1 prefer dark, 2 prefer light. Dark only for 1;
    // anything else (other numbers, wrong types, empty) is light. Unwraps nested variants,
    // since Read wraps the value once more than ReadOne.
    static Scheme fromPortalValue(const QVariant &value);

    // True once an answer (or a change signal) has been taken.
    bool answered() const { return m_answered; }

Q_SIGNALS:
    // After every answer or change signal taken, whether or not the scheme changed.
    void answerTaken();
    // The first read failed (no portal, no such setting): the scheme stays light.
    void gaveUp();

private Q_SLOTS:
    void onSettingChanged(const QString &ns, const QString &key, const QDBusVariant &value);

private:
    void read(bool readOne);
    void take(const QVariant &value);

    QDBusConnection m_bus;
    QString m_service;
    bool m_answered = false;
};

#ifdef Q_OS_WIN
// HKCU\Software\Microsoft\Windows\CurrentVersion\Themes\Personalize\AppsUseLightTheme:
// 0 is dark, anything else (or a missing value) light. Re-read on WM_SETTINGCHANGE.
class WindowsColorScheme : public ColorScheme {
    Q_OBJECT
public:
    explicit WindowsColorScheme(QObject *parent = nullptr);
    ~WindowsColorScheme() override;
    void reread();

private:
    class Filter;
    std::unique_ptr<Filter> m_filter;
};
#endif

// The backend of this platform, created on first use and kept for the whole process.
ColorScheme *systemColorScheme();
