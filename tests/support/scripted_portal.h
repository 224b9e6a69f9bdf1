#pragma once

// The desktop portal's Screenshot interface for tests: owns a service name on a bus the test
// gives it, answers the version property, records each Screenshot call and answers it as told,
// at once or when the test says.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QVariantMap>

struct RecordedScreenshot {
    QString parentWindow;
    QVariantMap options;
    QString requestPath;  // where the answer goes
};

class ScriptedScreenshotPortal : public QDBusVirtualObject {
public:
    static inline const QString path = QStringLiteral("/org/freedesktop/portal/desktop");

    // Registers `service` on `bus`; false when the name is taken.
    bool start(QDBusConnection bus, const QString &service);
    void stop();

    bool hasScreenshot = true;     // the version property exists
    uint version = 2;
    bool failCall = false;         // answer Screenshot with an error
    bool ownHandle = false;        // give a request path of its own, as portals before 0.9 did
    bool answerAtOnce = true;      // send the Response right after the reply
    uint response = 0;             // 0 success, 1 cancelled, 2 refused
    QString uri;                   // the picture given on success
    QList<RecordedScreenshot> calls;

    // Back to a portal that answers every call at once with success and an empty address.
    void reset()
    {
        hasScreenshot = true;
        version = 2;
        failCall = ownHandle = false;
        answerAtOnce = true;
        response = 0;
        uri.clear();
        calls.clear();
    }

    // Answers the last call now (when answerAtOnce is off).
    void answer(uint code, const QString &pictureUri);

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QDBusConnection m_bus{QString()};
    QString m_service;
};
