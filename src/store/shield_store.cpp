/*
 * Converts pairing records and alert preferences to and from JSON, and keeps the pairing list and
 * one key seed per pairing in a key-value store. all() is strict and fails on one bad entry, while
 * load(), add() and remove() go element by element, and a rewrite puts an unreadable entry back as
 * it stood. The public methods pass on to coroutines ending in "In", which take the store pointer
 * by value and so keep the store alive while suspended, whatever happens to the ShieldStore.
 */
#include "store/shield_store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUrl>

#include <cmath>
#include <limits>

#include "base/errors.h"

namespace {

// JSON string literal of `text`, UTF-8. Written by hand because QJsonObject would reorder keys.
// A lone surrogate has no UTF-8 form: it is written as a \u escape, which reads back as itself.
void appendJsonString(QByteArray &out, const QString &text)
{
    out += '"';
    qsizetype plain = 0;  // start of the run not yet copied
    const auto flush = [&](qsizetype end) {
        // Escaping byte by byte works on UTF-8, because each byte of a multi-byte character is
        // 0x80 or more and cannot be mistaken for a quote, a backslash or a control character.
        for (const char c : QStringView(text).mid(plain, end - plain).toUtf8()) {
            const auto u = static_cast<unsigned char>(c);
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (u < 0x20) {
                    out += "\\u00";
                    out += QByteArray::number(u, 16).rightJustified(2, '0');
                } else {
                    out += c;
                }
            }
        }
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!c.isSurrogate())
            continue;
        // A complete pair stays in the current run, where toUtf8() encodes it as one character.
        // The bounds test covers a high surrogate at the very end of the text.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            ++i;  // a well-formed pair
            continue;
        }
        // The run before the surrogate has to go out first, or the escape would land ahead of it.
        flush(i);
        out += "\\u";
        out += QByteArray::number(c.unicode(), 16).rightJustified(4, '0');
        plain = i + 1;
    }
    flush(text.size());
    out += '"';
}

// Expects `out` to begin with the opening brace: a size of 1 means no member has been written yet,
// so no comma is due. The key goes out unescaped and must therefore be plain text without quotes
// or backslashes.
void appendMember(QByteArray &out, const char *key, const QString &value)
{
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
    appendJsonString(out, value);
}

// A string literal passed as the value would land in this overload, since a pointer converts to
// bool ahead of QString; text values must already be QString.
void appendMember(QByteArray &out, const char *key, bool value)
{
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += value ? "true" : "false";
}

void appendMember(QByteArray &out, const char *key, int value)
{
    if (out.size() > 1)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += QByteArray::number(value);
}

// A missing key reads as undefined, which is not a string either, so it throws just like a wrong
// type.
QString requiredString(const QJsonObject &json, QLatin1String key)
{
    const QJsonValue v = json.value(key);
    if (!v.isString())
        throw TypeError(QStringLiteral("pairing record: \"%1\" must be a string").arg(key));
    return v.toString();
}

// Absent or null gives the fallback; any other non-string is a type error.
QString optionalString(const QJsonObject &json, QLatin1String key, const QString &fallback,
                       const char *what)
{
    const QJsonValue v = json.value(key);
    if (v.isUndefined() || v.isNull())
        return fallback;
    if (!v.isString())
        throw TypeError(QStringLiteral("%1: \"%2\" must be a string").arg(QLatin1String(what), key));
    return v.toString();
}

// Drops the fraction towards zero and clamps to the int range: -90.7 gives -90, 1e10 gives
// 2147483647, and NaN or an infinity gives 0. The limits are tested before the cast because
// converting an out-of-range double to int is undefined.
int truncatedInt(double d)
{
    if (!std::isfinite(d))
        return 0;
    d = std::trunc(d);
    if (d >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (d <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(d);
}

}  // namespace

// ---- Shield ---------------------------------------------------------------------------------

Shield::Shield(QString id, QString url, QString name, QString installId, QString deviceId, QString key,
               QString kind)
    : m_id(std::move(id)),
      m_url(std::move(url)),
      m_name(std::move(name)),
      m_installId(std::move(installId)),
      m_deviceId(std::move(deviceId)),
      m_key(std::move(key)),
      m_kind(std::move(kind))
{
}

QString Shield::label() const
{
    if (!m_name.isEmpty())
        return m_name;
    if (!m_installId.isEmpty())
        return m_installId;
    // Empty when the url has no host part.
    return QUrl(m_url).host();
}

bool Shield::cloud() const { return m_kind == QLatin1String("cloud"); }

QString Shield::product() const
{
    return cloud() ? QStringLiteral("Corvel") : QStringLiteral("Dunmarel");
}

// Several bad keys still give one TypeError, and which of them it names is not fixed, since C++
// leaves the order of evaluating these arguments open. A record without "kind" counts as a shield.
Shield Shield::fromJson(const QJsonObject &json)
{
    const char *what = "pairing record";
    return Shield(requiredString(json, QLatin1String("id")), requiredString(json, QLatin1String("url")),
                  optionalString(json, QLatin1String("name"), QString(), what),
                  optionalString(json, QLatin1String("install_id"), QString(), what),
                  optionalString(json, QLatin1String("device_id"), QString(), what),
                  requiredString(json, QLatin1String("key")),
                  optionalString(json, QLatin1String("kind"), QStringLiteral("shield"), what));
}

QJsonObject Shield::toJson() const
{
    return QJsonObject{{QLatin1String("id"), m_id},
                       {QLatin1String("url"), m_url},
                       {QLatin1String("name"), m_name},
                       {QLatin1String("install_id"), m_installId},
                       {QLatin1String("device_id"), m_deviceId},
                       {QLatin1String("key"), m_key},
                       {QLatin1String("kind"), m_kind}};
}

// Writes all seven members, empty ones too, so fromJson() on the result gives an equal record.
QByteArray Shield::toJsonText() const
{
    QByteArray out("{");
    appendMember(out, "id", m_id);
    appendMember(out, "url", m_url);
    appendMember(out, "name", m_name);
    appendMember(out, "install_id", m_installId);
    appendMember(out, "device_id", m_deviceId);
    appendMember(out, "key", m_key);
    appendMember(out, "kind", m_kind);
    out += '}';
    return out;
}

// ---- Prefs ----------------------------------------------------------------------------------

Prefs Prefs::fromJson(const QJsonObject &json)
{
    // Only a JSON true switches a flag on; a missing key, 1 or "true" counts as off and raises no
    // error.
    const auto flag = [&json](const char *key) {
        const QJsonValue v = json.value(QLatin1String(key));
        return v.isBool() && v.toBool();
    };
    const char *what = "alert preferences";
    Prefs p;
    p.throttle = flag("throttle");
    p.challenge = flag("challenge");
    p.block = flag("block");
    p.ban = flag("ban");
    p.money = flag("money");
    // Stricter than the flags: a quiet time that is present, not null and not a string throws
    // TypeError.
    p.quietFrom = optionalString(json, QLatin1String("quiet_from"), QString(), what);
    p.quietTo = optionalString(json, QLatin1String("quiet_to"), QString(), what);
    const QJsonValue offset = json.value(QLatin1String("utc_offset_minutes"));
    p.utcOffsetMinutes = offset.isDouble() ? truncatedInt(offset.toDouble()) : 0;
    return p;
}

QJsonObject Prefs::toJson() const
{
    QJsonObject o{{QLatin1String("throttle"), throttle}, {QLatin1String("challenge"), challenge},
                  {QLatin1String("block"), block},       {QLatin1String("ban"), ban},
                  {QLatin1String("money"), money},       {QLatin1String("utc_offset_minutes"), utcOffsetMinutes}};
    // Empty quiet times are left out; fromJson() turns a missing key back into an empty string, so
    // nothing is lost.
    if (!quietFrom.isEmpty())
        o.insert(QLatin1String("quiet_from"), quietFrom);
    if (!quietTo.isEmpty())
        o.insert(QLatin1String("quiet_to"), quietTo);
    return o;
}

// Holds the same members as toJson(), with the quiet times placed before the offset when they are
// set.
QByteArray Prefs::toJsonText() const
{
    QByteArray out("{");
    appendMember(out, "throttle", throttle);
    appendMember(out, "challenge", challenge);
    appendMember(out, "block", block);
    appendMember(out, "ban", ban);
    appendMember(out, "money", money);
    if (!quietFrom.isEmpty())
        appendMember(out, "quiet_from", quietFrom);
    if (!quietTo.isEmpty())
        appendMember(out, "quiet_to", quietTo);
    appendMember(out, "utc_offset_minutes", utcOffsetMinutes);
    out += '}';
    return out;
}

// ---- ShieldStore ----------------------------------------------------------------------------

ShieldStore::ShieldStore(std::shared_ptr<SecureKeyValue> store) : m_store(std::move(store)) {}

QByteArray ShieldStore::listText(const QList<Shield> &list)
{
    QByteArray out("[");
    for (qsizetype i = 0; i < list.size(); ++i) {
        if (i > 0)
            out += ',';
        out += list.at(i).toJsonText();
    }
    out += ']';
    return out;
}

// All or nothing: one entry that is not an object, or a TypeError from Shield::fromJson(), fails
// the whole list. parseElements() is the forgiving counterpart.
QList<Shield> ShieldStore::parseList(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        throw FormatError(QStringLiteral("stored pairing list is not valid JSON: %1 at offset %2")
                              .arg(error.errorString())
                              .arg(error.offset));
    if (!doc.isArray())
        throw FormatError(QStringLiteral("stored pairing list is not a JSON array"));
    QList<Shield> list;
    const QJsonArray array = doc.array();
    list.reserve(array.size());
    for (const QJsonValue &item : array) {
        if (!item.isObject())
            throw FormatError(QStringLiteral("stored pairing list holds something that is not an object"));
        list.append(Shield::fromJson(item.toObject()));
    }
    return list;
}

QCoro::Task<QList<Shield>> ShieldStore::all()
{
    return allIn(m_store);
}

QCoro::Task<QList<Shield>> ShieldStore::allIn(std::shared_ptr<SecureKeyValue> store)
{
    const std::optional<QString> text = co_await store->read(securekeys::shields);
    // A list that was never written is an empty one, not an error.
    if (!text)
        co_return QList<Shield>{};
    co_return parseList(text->toUtf8());
}

namespace {

// The top-level elements of a JSON array text, each trimmed but otherwise as written. The text
// must already be known to be one valid JSON array.
QList<QStringView> arraySlices(QStringView text)
{
    // Cuts at commas outside strings and nested brackets. In [{"a":[1,2]}, "x,y"] the first inner
    // comma is at depth 2 and the second inside a string, so the slices are {"a":[1,2]} and "x,y".
    // The slices are views into `text` and must not outlive it.
    QList<QStringView> slices;
    const qsizetype open = text.indexOf(u'[');
    qsizetype start = open + 1;
    int depth = 0;
    bool inString = false;
    for (qsizetype i = start; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (inString) {
            // Skips the character after a backslash, so that an escaped quote does not end the
            // string.
            if (c == u'\\')
                ++i;
            else if (c == u'"')
                inString = false;
            continue;
        }
        if (c == u'"') {
            inString = true;
        } else if (c == u'[' || c == u'{') {
            // One counter serves both kinds of bracket, because valid JSON closes them in matching
            // order.
            ++depth;
        } else if ((c == u']' || c == u'}') && depth > 0) {
            // The depth test leaves the array's own closing bracket to the branch below, which
            // ends the last element.
            --depth;
        } else if ((c == u',' || c == u']') && depth == 0) {
            const QStringView slice = text.mid(start, i - start).trimmed();
            // Keeps [] from yielding one empty element.
            if (!slice.isEmpty() || c == u',')
                slices.append(slice);
            if (c == u']')
                break;
            start = i + 1;
        }
    }
    return slices;
}

std::optional<Shield> readableRecord(QStringView slice)
{
    QJsonParseError error{};
    // The brackets make any JSON value a legal document: a bare number would fail to parse alone,
    // but here it parses and is then turned down for not being an object.
    const QJsonDocument doc = QJsonDocument::fromJson("[" + slice.toUtf8() + "]", &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray() || doc.array().size() != 1)
        return std::nullopt;
    const QJsonValue value = doc.array().first();
    if (!value.isObject())
        return std::nullopt;
    try {
        return Shield::fromJson(value.toObject());
    } catch (const TypeError &) {
        // A required key is missing or a value has the wrong type; the caller then keeps the raw
        // text instead.
        return std::nullopt;
    }
}

}  // namespace

// Names the places for lists that could not be parsed: 1 gives "shields:unreadable", 2 gives
// "shields:unreadable:2".
QString securekeys::setAside(int n)
{
    return n <= 1 ? QStringLiteral("shields:unreadable") : QStringLiteral("shields:unreadable:%1").arg(n);
}

// Tells two kinds of damage apart. Text that is not a JSON array gives nullopt, while an array
// with a bad entry gives a list in which that element has no shield, only its raw text.
std::optional<QList<ShieldStore::Element>> ShieldStore::parseElements(const QString &text)
{
    // The JSON parser rejects blank text, so without this test an empty value would count as
    // damaged.
    if (text.trimmed().isEmpty())
        return QList<Element>{};
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    QList<Element> elements;
    for (const QStringView slice : arraySlices(text)) {
        Element e;
        e.shield = readableRecord(slice);
        // The slice is copied, because the element outlives the text it points into.
        if (!e.shield)
            e.raw = slice.toString();
        elements.append(std::move(e));
    }
    return elements;
}

// A readable element is written afresh from its Shield, so it carries just the seven known keys;
// any other element goes back character for character.
QString ShieldStore::elementsText(const QList<Element> &elements)
{
    QString out(u'[');
    for (qsizetype i = 0; i < elements.size(); ++i) {
        if (i > 0)
            out += u',';
        const Element &e = elements.at(i);
        out += e.shield ? QString::fromUtf8(e.shield->toJsonText()) : e.raw;
    }
    out += u']';
    return out;
}

QCoro::Task<StoredPairings> ShieldStore::load()
{
    return loadIn(m_store);
}

// Never throws over the content of the list: what can be read is returned, and `damaged` reports
// the rest.
QCoro::Task<StoredPairings> ShieldStore::loadIn(std::shared_ptr<SecureKeyValue> store)
{
    StoredPairings found;
    const std::optional<QString> text = co_await store->read(securekeys::shields);
    if (text) {
        const std::optional<QList<Element>> elements = parseElements(*text);
        if (!elements) {
            found.damaged = true;
        } else {
            for (const Element &e : *elements) {
                if (e.shield)
                    found.shields.append(*e.shield);
                else
                    found.damaged = true;
            }
        }
    }
    // Only the first place matters: later ones are used only once it is taken.
    if (!found.damaged) {
        // A list set aside earlier still counts as damage, even when the present list reads
        // without trouble.
        const std::optional<QString> setAside = co_await store->read(securekeys::setAside(1));
        found.damaged = setAside.has_value();
    }
    co_return found;
}

// Stores the text at the first free place and never overwrites another one: if
// "shields:unreadable" holds a different text, the next try is "shields:unreadable:2".
QCoro::Task<void> ShieldStore::setAsideIn(std::shared_ptr<SecureKeyValue> store, QString text)
{
    for (int n = 1;; ++n) {
        const QString key = securekeys::setAside(n);
        const std::optional<QString> there = co_await store->read(key);
        if (there == text)
            co_return;  // already kept (an earlier change stopped before its list was written)
        if (there)
            continue;
        co_await store->write(key, text);
        // The list is replaced only once its old text is known to be kept.
        const std::optional<QString> kept = co_await store->read(key);
        // An empty read differs from the text as well, so a write that left nothing behind also
        // throws.
        if (kept != text)
            throw PlatformError(QStringLiteral("secure store: \"%1\" did not keep what was written").arg(key));
        co_return;
    }
}

// The starting point for add(). When the whole text cannot be parsed, it is first copied elsewhere
// and the change begins with an empty list; if the copying throws, the stored list has not been
// touched.
QCoro::Task<QList<ShieldStore::Element>> ShieldStore::elementsForChangeIn(std::shared_ptr<SecureKeyValue> store)
{
    const std::optional<QString> text = co_await store->read(securekeys::shields);
    if (!text)
        co_return QList<Element>{};
    std::optional<QList<Element>> elements = parseElements(*text);
    if (elements)
        co_return *elements;
    co_await setAsideIn(store, *text);
    co_return QList<Element>{};
}

QCoro::Task<void> ShieldStore::add(Shield shield, DeviceKeyPair keyPair)
{
    return addIn(m_store, std::move(shield), std::move(keyPair));
}

QCoro::Task<void> ShieldStore::addIn(std::shared_ptr<SecureKeyValue> store, Shield shield, DeviceKeyPair keyPair)
{
    // A seed of another size could never be turned back into a key pair: refuse before writing.
    if (keyPair.seed.size() != 32)
        throw CryptoError(QStringLiteral("device key seed must be 32 bytes, not %1").arg(keyPair.seed.size()));
    // Each value is read back before the next step: a store that answers with something else
    // than what it was given (another entry of the same name) must not have a pairing reported
    // as kept. A seed that did not stick leaves the list as it was.
    const QString seedKey = securekeys::seed(shield.id());
    const QString seedText = QString::fromLatin1(keyPair.seed.toBase64());
    // The seed goes in before the list, so stopping in between leaves a seed without a new entry
    // rather than a new entry without its key.
    co_await store->write(seedKey, seedText);
    if (co_await store->read(seedKey) != seedText)
        throw PlatformError(QStringLiteral("secure store: the device key of \"%1\" did not read back as written").arg(shield.id()));

    QList<Element> elements = co_await elementsForChangeIn(store);
    // Copied now because `shield` is moved into the list below, while the id is still needed for
    // the error text.
    const QString id = shield.id();
    // Adding an id that is already listed replaces that record and moves it to the end. Unreadable
    // elements have no shield to compare and stay.
    elements.removeIf([&id](const Element &e) { return e.shield && e.shield->id() == id; });
    elements.append(Element{std::move(shield), {}});
    const QString listText = elementsText(elements);
    co_await store->write(securekeys::shields, listText);
    if (co_await store->read(securekeys::shields) != listText)
        throw PlatformError(QStringLiteral("secure store: the pairing list did not read back as written, \"%1\" may not be kept").arg(id));
}

QCoro::Task<void> ShieldStore::remove(QString id)
{
    return removeIn(m_store, std::move(id));
}

QCoro::Task<void> ShieldStore::removeIn(std::shared_ptr<SecureKeyValue> store, QString id)
{
    // Comes first, so the key is removed even when the list turns out to be unreadable and is left
    // alone.
    co_await store->remove(securekeys::seed(id));
    const std::optional<QString> text = co_await store->read(securekeys::shields);
    // A missing list is treated as blank text and parses to no elements; the write below then
    // stores "[]".
    std::optional<QList<Element>> elements = parseElements(text.value_or(QString()));
    // Nothing in a list that does not read can be the one removed: leave it untouched.
    if (!elements)
        co_return;
    // An id that is not in the list removes nothing, and the list is still written again.
    elements->removeIf([&id](const Element &e) { return e.shield && e.shield->id() == id; });
    co_await store->write(securekeys::shields, elementsText(*elements));
}

QCoro::Task<std::optional<DeviceKeyPair>> ShieldStore::keyFor(QString id)
{
    return keyForIn(m_store, std::move(id));
}

// Returns nothing when no seed is stored under the id, and throws when one is there but cannot be
// decoded, so callers can tell the two apart.
QCoro::Task<std::optional<DeviceKeyPair>> ShieldStore::keyForIn(std::shared_ptr<SecureKeyValue> store, QString id)
{
    const std::optional<QString> text = co_await store->read(securekeys::seed(id));
    if (!text)
        co_return std::nullopt;
    // Without this option Qt skips invalid characters and would decode a corrupted text into a
    // different seed.
    const auto decoded = QByteArray::fromBase64Encoding(text->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Empty text is valid Base64 for zero bytes, hence the separate test for an empty result.
    if (!decoded || decoded.decoded.isEmpty())
        throw FormatError(QStringLiteral("stored device key of %1 is not Base64").arg(id));
    co_return seal::fromSeed(decoded.decoded);
}
