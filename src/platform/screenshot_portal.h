#pragma once

#include <QDBusConnection>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include "base/app_api.h"

// A picture of the screen through the desktop portal's Screenshot interface
// (org.freedesktop.portal.Screenshot), asked interactively: the desktop lets the user choose the
// area and asks their permission. Where there is no portal (no session bus, a desktop without
// it, other systems) the capture is absent, and the screens leave its control out.

struct Screenshot {
    enum class Status {
        Taken,      // `path` holds the picture
        Cancelled,  // the user closed the desktop's dialog
        Refused,    // denied, failed, or no portal answered
    };
    Status status = Status::Refused;
    QString path;
    // The portal made the file for this request in a temporary place: delete it once read.
    bool temporary = false;
};

class APP_API ScreenshotPortal : public QObject {
    Q_OBJECT
public:
    static inline const QString defaultService = QStringLiteral("org.freedesktop.portal.Desktop");
    static inline const QString objectPath = QStringLiteral("/org/freedesktop/portal/desktop");
    static inline const QString interfaceName = QStringLiteral("org.freedesktop.portal.Screenshot");
    static inline const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

    explicit ScreenshotPortal(QDBusConnection bus = QDBusConnection::sessionBus(), QString service = defaultService,
                              QObject *parent = nullptr);
    ~ScreenshotPortal() override;

    enum class Availability { Unknown, Available, Absent };
    Availability availability() const { return m_availability; }
    // Asks once, asynchronously, whether the portal has the Screenshot interface (its
    // "version"); availabilityKnown() tells the answer. Later calls do nothing.
    void probe();

    // Asks for a picture. `parentWindow` is the portal's window identifier ("x11:<hex>", or ""
    // when there is none to give). Never throws: every failure is Refused. Resolves when the
    // desktop answers, or when the portal leaves the bus.
    QCoro::Task<Screenshot> take(QString parentWindow);

    // Where temporary files of the portal may be: the system's temporary directory and /tmp.
    static QStringList temporaryDirectories();
    // Whether `path` is a file the portal made for a request started at `asked`: a regular
    // file (not a link) of this user, directly inside one of `directories`, written no earlier
    // than a moment before `asked`. Anything else (a picture the desktop saved among the
    // user's own, an older file) is the user's and is never deleted.
    static bool madeForRequest(const QString &path, const QDateTime &asked,
                               const QStringList &directories = temporaryDirectories());
    // The request object path a portal gives for `token` on this connection.
    QString requestPath(const QString &token) const;

Q_SIGNALS:
    void availabilityKnown(bool available);

private:
    QDBusConnection m_bus;
    QString m_service;
    Availability m_availability = Availability::Unknown;
    bool m_probing = false;
    quint32 m_requests = 0;
};

// The portal on the session bus, made on first use and kept for the run.
ScreenshotPortal *screenshotPortal();
