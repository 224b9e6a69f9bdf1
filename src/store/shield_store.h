#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QLatin1String>
#include <QList>
#include <QString>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "alerts/seal.h"

// The secure-store keys the app uses. Nothing else is ever written there.
namespace securekeys {
inline constexpr QLatin1String shields{"shields"};
inline constexpr QLatin1String analytics{"analytics"};
inline QString seed(const QString &pairingId) { return QLatin1String("seed:") + pairingId; }
inline QString pushToken(const QString &pairingId) { return QLatin1String("pushtok:") + pairingId; }
// Where a pairing list that could not be read at all is kept, unchanged, once a new list has to
// be written: "shields:unreadable", then "shields:unreadable:2" and so on, never overwritten.
QString setAside(int n);
}  // namespace securekeys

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

    QString label() const;    // name, else install id, else the url's host (without port)
    bool cloud() const;       // kind is "cloud"
    QString product() const;  // "Corvel" for a cloud pairing, "Dunmarel" for a shield

    // Throws TypeError when `id`, `url` or `key` is not a string, or when `name`, `install_id`,
    // `device_id` or `kind` is present, not null and not a string.
    static Shield fromJson(const QJsonObject &json);
    // QJsonObject sorts its keys, so this loses the stored order; toJsonText() keeps it.
    QJsonObject toJson() const;
    // Compact text with the seven keys in the order id, url, name, install_id, device_id, key, kind.
    QByteArray toJsonText() const;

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

    // Truth values count only when exactly true; quiet times "" when absent or null (TypeError for
    // another type); the offset is any number truncated toward zero, else 0.
    static Prefs fromJson(const QJsonObject &json);
    QJsonObject toJson() const;
    // Compact text: throttle, challenge, block, ban, money, then quiet_from and quiet_to when set,
    // then utc_offset_minutes.
    QByteArray toJsonText() const;
    bool operator==(const Prefs &) const = default;
};

// The platform's secure key-value store. All operations are asynchronous and throw
// PlatformError when the store fails.
class SecureKeyValue {
public:
    virtual ~SecureKeyValue() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<void> write(QString key, QString value) = 0;
    virtual QCoro::Task<void> remove(QString key) = 0;  // deleting an absent key succeeds
};

// What load() finds: the records that read, and whether anything stored could not be read.
struct StoredPairings {
    QList<Shield> shields;  // stored order
    bool damaged = false;   // unreadable records, or a list set aside, are kept as they were
};

// The list of pairings under "shields" and one device-key seed per pairing under "seed:" + id.
// Keeps no cache: every call reads the store again. Callers run changes one at a time.
//
// A damaged list loses nothing: an element that is not a readable record stays in the list,
// as it was written, through every add and remove; a text that is not a JSON array at all is
// moved to securekeys::setAside() before the first new list replaces it.
class ShieldStore {
public:
    explicit ShieldStore(std::shared_ptr<SecureKeyValue> store);

    // Stored order. Throws FormatError for text that is not a JSON array of objects, TypeError
    // for a record without string id, url or key.
    QCoro::Task<QList<Shield>> all();
    // Stored order, skipping what cannot be read (and saying so). Throws only the store's errors.
    QCoro::Task<StoredPairings> load();
    // Writes the seed first, then replaces any readable record with the same id and appends
    // this one; unreadable elements stay where they were. Each value is read back: one that
    // reads back otherwise is a PlatformError (a seed that does, before the list is touched).
    QCoro::Task<void> add(Shield shield, DeviceKeyPair keyPair);
    // Deletes the seed, then rewrites the list without that id (even when it was not there).
    // A list that is not a JSON array is left as it is.
    QCoro::Task<void> remove(QString id);
    // Nothing when no seed is stored; FormatError/CryptoError for a damaged seed.
    QCoro::Task<std::optional<DeviceKeyPair>> keyFor(QString id);

    SecureKeyValue &secure() { return *m_store; }
    std::shared_ptr<SecureKeyValue> secureShared() const { return m_store; }

    // The stored form of a list: a JSON array of toJsonText() objects, in list order.
    static QByteArray listText(const QList<Shield> &list);
    // The inverse of listText(), with the errors of all().
    static QList<Shield> parseList(const QByteArray &text);

    // One element of a stored list: a readable record, or the element's text exactly as stored.
    struct Element {
        std::optional<Shield> shield;
        QString raw;
    };
    // Elements of a stored list text; nothing when the text is not a JSON array. A blank text
    // is an empty list.
    static std::optional<QList<Element>> parseElements(const QString &text);
    // The stored form: readable records as listText() writes them, the others unchanged.
    static QString elementsText(const QList<Element> &elements);
    // The current elements, before a change: a text that is not a JSON array is first set
    // aside (and then counts as an empty list).
    static QCoro::Task<QList<Element>> elementsForChangeIn(std::shared_ptr<SecureKeyValue> store);

private:
    // The work of each call runs on its own reference to the secure store, not on this object,
    // so a store dropped while a call waits (at exit) is never touched again.
    static QCoro::Task<QList<Shield>> allIn(std::shared_ptr<SecureKeyValue> store);
    static QCoro::Task<StoredPairings> loadIn(std::shared_ptr<SecureKeyValue> store);
    static QCoro::Task<void> addIn(std::shared_ptr<SecureKeyValue> store, Shield shield, DeviceKeyPair keyPair);
    static QCoro::Task<void> removeIn(std::shared_ptr<SecureKeyValue> store, QString id);
    static QCoro::Task<std::optional<DeviceKeyPair>> keyForIn(std::shared_ptr<SecureKeyValue> store, QString id);
    static QCoro::Task<void> setAsideIn(std::shared_ptr<SecureKeyValue> store, QString text);
    std::shared_ptr<SecureKeyValue> m_store;
};
