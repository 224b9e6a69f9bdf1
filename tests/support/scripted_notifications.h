#pragma once

// A desktop notification server for tests: owns org.freedesktop.Notifications on a bus the
// test gives it, records every Notify call and can click or close what it was sent.

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QList>
#include <QStringList>
#include <QVariantMap>

struct RecordedNotify {
    QString appName;
    uint replacesId = 0;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int timeout = 0;
    uint id = 0;  // what the server answered
};

class ScriptedNotificationServer : public QDBusVirtualObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.Notifications");
    static inline const QString path = QStringLiteral("/org/freedesktop/Notifications");
    static inline const QString interface = QStringLiteral("org.freedesktop.Notifications");

    // Registers on `bus`; false when the name is taken.
    bool start(QDBusConnection bus);
    void stop();

    QStringList capabilities{QStringLiteral("body"), QStringLiteral("actions")};
    bool failNotify = false;  // answer Notify with an error
    QList<RecordedNotify> calls;
    int capabilityQuestions = 0;     // GetCapabilities calls heard
    bool holdCapabilities = false;   // keep GetCapabilities unanswered until answerHeld()

    // Answers the GetCapabilities calls held so far, with `capabilities`.
    void answerHeld();

    // Signals as a real server sends them to every client.
    void invoke(uint id, const QString &actionKey);
    void close(uint id, uint reason = 2);

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QDBusConnection m_bus{QString()};
    uint m_next = 41;
    QList<QDBusMessage> m_held;
};
