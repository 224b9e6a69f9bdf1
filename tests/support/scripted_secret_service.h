#pragma once

// A Secret Service for tests: owns org.freedesktop.secrets on the bus it is given and keeps its
// entries in memory, in one collection that the alias "default" names. It speaks the plain
// transfer, and the encrypted one while `offersEncrypted`; it can be told to give answers a
// keyring daemon does not.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QMap>
#include <QStringList>

#include <map>

#include "platform/secret_transfer.h"

class ScriptedSecretService : public QDBusVirtualObject {
public:
    static inline const QString service = QStringLiteral("org.freedesktop.secrets");
    static inline const QString collection = QStringLiteral("/org/freedesktop/secrets/collection/scripted");

    // Registers on `bus`; false when the name is taken.
    bool start(QDBusConnection bus);
    void stop();
    // Forgets every entry, session and call, and goes back to its ordinary answers.
    void reset();

    bool offersEncrypted = true;  // else OpenSession refuses the encrypted algorithm (NotSupported)
    bool createsNothing = false;  // CreateItem answers with neither an item nor a prompt
    int failingReads = 0;         // so many GetSecret calls fail (org.freedesktop.DBus.Error.Failed)
    QStringList calls;            // the member of every call, in order

    struct Entry {
        QMap<QString, QString> attributes;
        QByteArray value;
    };
    std::map<QString, Entry> entries;  // by path

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QList<QDBusObjectPath> matching(const QMap<QString, QString> &attributes) const;

    QDBusConnection m_bus{QString()};
    std::map<QString, SecretTransfer> m_encrypted;  // sessions that encrypt, by path
    int m_next = 1;
};
