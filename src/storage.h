#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "seal.h"

// One pairing with a self-hosted shield or with the hosted cloud service. Immutable.
class Shield {
public:
    Shield() = default;
    Shield(QString id, QString url, QString name, QString installId, QString deviceId, QString key,
           QString kind = QStringLiteral("shield"));

    const QString &id() const { return m_id; }
    const QString &url() const { return m_url; }
    const QString &name() const { return m_name; }
    const QString &installId() const { return m_installId; }
    const QString &deviceId() const { return m_deviceId; }
    const QString &key() const { return m_key; }
    const QString &kind() const { return m_kind; }

    QString label() const;    // name, else install id, else the url's host
    bool cloud() const;       // kind is "cloud"
    QString product() const;  // "Corvel" for a cloud pairing, "Dunmarel" for a shield

    // Throws TypeError when `id`, `url` or `key` is not a string (or another key has a wrong type).
    static Shield fromJson(const QJsonObject &json);
    QJsonObject toJson() const;  // the seven keys, in order
    QByteArray toJsonText() const;  // compact text of toJson(), keys in their order

    bool operator==(const Shield &) const = default;

private:
    QString m_id, m_url, m_name, m_installId, m_deviceId, m_key, m_kind = QStringLiteral("shield");
};

// Alert preferences of this device at one shield.
struct Prefs {
    bool throttle = false;
    bool challenge = false;
    bool block = false;
    bool ban = false;
    bool money = false;
    QString quietFrom;  // "HH:MM" or ""
    QString quietTo;
    int utcOffsetMinutes = 0;

    static Prefs fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    QByteArray toJsonText() const;  // compact text with the keys in their order
    bool operator==(const Prefs &) const = default;
};

// The platform's secure key-value store. All operations are asynchronous and throw
// PlatformError when the store fails.
class SecureKeyValue {
public:
    virtual ~SecureKeyValue() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;  // "delete" in the store's own words
};

// The list of pairings under "shields" and one device-key seed per pairing under "seed:" + id.
// Keeps no cache: every call reads the store again.
class ShieldStore {
public:
    explicit ShieldStore(std::shared_ptr<SecureKeyValue> store);

    QCoro::Task<QList<Shield>> all();
    QCoro::Task<void> add(Shield shield, DeviceKeyPair keyPair);
    QCoro::Task<void> remove(QString id);
    QCoro::Task<std::optional<DeviceKeyPair>> keyFor(QString id);

    SecureKeyValue &secure() { return *m_store; }

private:
    QCoro::Task<void> save(const QList<Shield> &list);
    std::shared_ptr<SecureKeyValue> m_store;
};
