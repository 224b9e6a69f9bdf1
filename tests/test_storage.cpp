/*
 * Checks how pairing records, preferences, device seeds and the analytics consent go through a
 * key-value store and come back, including when the stored text is damaged or the store refuses a
 * write. The tests build a ShieldStore, ChunkedStore or Analytics over an in-memory store, run its
 * coroutines to completion with testnet::await, and then compare both the returned values and the
 * raw entries underneath. Where the order of operations matters, RecordingStore sits in between:
 * it logs an operation before carrying it out, so the log shows which step came first and where a
 * failed change stopped. Stores are created inside the test that uses them, so the tests share
 * constants and helper functions but no stored state.
 */
#include "alerts/seal.h"
#include "base/analytics.h"
#include "base/errors.h"
#include "platform/chunked_store.h"
#include "platform/memory_store.h"
#include "store/shield_store.h"
#include "task_wait.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <climits>
#include <exception>
#include <functional>

namespace {

// Which of our error classes `call` threw; "" when it returned.
QString thrownBy(const std::function<void()> &call)
{
    // Handlers are tried from top to bottom, so std::exception has to stay last; placed higher it
    // would take any class derived from it and the specific name would be lost. Returning names
    // instead of rethrowing lets a test compare the result with QCOMPARE, and a wrong class shows
    // up by name in the failure.
    try {
        call();
    } catch (const FormatError &) {
        return QStringLiteral("FormatError");
    } catch (const TypeError &) {
        return QStringLiteral("TypeError");
    } catch (const CryptoError &) {
        return QStringLiteral("CryptoError");
    } catch (const PlatformError &) {
        return QStringLiteral("PlatformError");
    } catch (const std::exception &e) {
        return QStringLiteral("other: ") + QString::fromUtf8(e.what());
    }
    return QString();
}

// A memory store that logs every operation and can be told to fail one of them, or to take a
// write of one key and keep nothing.
class RecordingStore : public SecureKeyValue {
public:
    // Operations in the order they were asked for, as a verb, a space and the key: "read shields",
    // "write seed:...", "delete k".
    QStringList log;
    // The real contents. Tests reach into it directly to plant or inspect values without adding to
    // the log or setting off failOn.
    MemoryStore memory;
    // Compared with the whole operation text, so "write k" refuses a write of k but lets "write
    // k~a.2" pass.
    QString failOn;  // e.g. "write shields"
    // Holds a bare key without a verb. The write is still logged and reports success, which is the
    // case that reading back has to notice.
    QString dropWriteOf;  // e.g. "shields"

    // The key is taken by value, so the coroutine owns its copy for as long as it is suspended. An
    // exception thrown by note() inside the body reaches the caller when it awaits the task.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        note(QStringLiteral("read ") + key);
        co_return co_await memory.read(key);
    }
    QCoro::Task<void> write(QString key, QString value) override
    {
        // The note comes first, so a refused write throws here and leaves the old value in place.
        note(QStringLiteral("write ") + key);
        if (key != dropWriteOf)
            co_await memory.write(key, value);
    }
    QCoro::Task<void> remove(QString key) override
    {
        note(QStringLiteral("delete ") + key);
        co_await memory.remove(key);
    }

private:
    // Appends before it compares, so the refused operation is the last entry in the log. Tests
    // rely on this to show that nothing was attempted after the failure.
    void note(const QString &op)
    {
        log.append(op);
        if (op == failOn)
            throw PlatformError(QStringLiteral("refused: ") + op);
    }
};

Shield sample(const QString &n, const QString &key = QStringLiteral("bearer"))
{
    return Shield(QStringLiteral("https://s%1.example#dev%1").arg(n), QStringLiteral("https://s%1.example").arg(n),
                  QStringLiteral("Shop %1").arg(n), QStringLiteral("inst-%1").arg(n), QStringLiteral("dev%1").arg(n),
                  key, QStringLiteral("shield"));
}

// Lists the member names in the order they stand in the text. QJsonObject keeps its keys sorted,
// so the parsed object cannot show the written order; the text is scanned instead, and the object
// serves to drop names that are not members.
QStringList keysInTextOrder(const QByteArray &objectText)
{
    QStringList keys;
    const QJsonObject obj = QJsonDocument::fromJson(objectText).object();
    // A key name quoted inside a value does not match: "url" is written there as \"url\", and the
    // backslash before the closing quote is not in the character class.
    static const QRegularExpression member(QStringLiteral("\"([a-z_]+)\":"));
    auto it = member.globalMatch(QString::fromUtf8(objectText));
    while (it.hasNext()) {
        const QString k = it.next().captured(1);
        if (obj.contains(k))
            keys.append(k);
    }
    return keys;
}

// The seven members in the order toJsonText() has to write them. Reordering this list changes what
// the tests demand of the stored text.
const QStringList kShieldKeys{QStringLiteral("id"),        QStringLiteral("url"), QStringLiteral("name"),
                              QStringLiteral("install_id"), QStringLiteral("device_id"), QStringLiteral("key"),
                              QStringLiteral("kind")};

// An analytics service that remembers what it was told, or fails every call.
class FakeAnalytics : public AnalyticsService {
public:
    // Holds successful calls only; a call that throws leaves no entry.
    QStringList calls;
    bool failing = false;
    void setCollectionEnabled(bool enabled) override
    {
        if (failing)
            throw PlatformError(QStringLiteral("collection switch failed"));
        calls.append(enabled ? QStringLiteral("collect on") : QStringLiteral("collect off"));
    }
    void logScreenView(const QString &name) override
    {
        if (failing)
            throw PlatformError(QStringLiteral("screen view failed"));
        calls.append(QStringLiteral("screen ") + name);
    }
};

}  // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table first, and the
// slot with the same name without the suffix then runs once for each row, picking up the columns
// with QFETCH by name and type, so both must agree with addColumn.
class TestStorage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Shield record
    void shieldTextKeepsKeyOrder_data();
    void shieldTextKeepsKeyOrder();
    void shieldFromJson_data();
    void shieldFromJson();
    void shieldFromJsonRejects_data();
    void shieldFromJsonRejects();
    void label_data();
    void label();

    // Prefs
    void prefsFromJson_data();
    void prefsFromJson();
    void prefsText_data();
    void prefsText();
    void prefsRejectsMistypedQuietTime();

    // ShieldStore
    void emptyStoreGivesEmptyList();
    void addWritesSeedFirstThenWholeList();
    void addReplacesAndMovesToEnd();
    void addWithFailedSeedWriteLeavesListAlone();
    void addRefusesBadSeed();
    void addReadsBackWhatItWrote_data();
    void addReadsBackWhatItWrote();
    void removeDeletesSeedThenRewrites();
    void removeOfUnknownIdRewritesUnchanged();
    void keyForRoundTripAndAfterRemove();
    void keyForDamagedSeed_data();
    void keyForDamagedSeed();
    void storedKindDecides_data();
    void storedKindDecides();
    void corruptedListThrows_data();
    void corruptedListThrows();
    void damagedListLoads_data();
    void damagedListLoads();
    void damagedElementsKeptThroughChanges_data();
    void damagedElementsKeptThroughChanges();
    void unreadableTextSetAside_data();
    void unreadableTextSetAside();
    void removeLeavesUnreadableText();
    void failedSetAsideWritesNoList();
    void loneSurrogatesRoundTrip_data();
    void loneSurrogatesRoundTrip();
    void chunkedRefusesLoneSurrogate();
    void storeErrorsPropagate();

    // Chunked store
    void chunkedRoundTrip_data();
    void chunkedRoundTrip();
    void chunkedRewritesLeaveNoOrphans_data();
    void chunkedRewritesLeaveNoOrphans();
    void chunkedOldValueStaysUntilIndexReplaced();
    void chunkedDamage_data();
    void chunkedDamage();
    void longPairingListThroughCredentialCap();

    // Analytics
    void analyticsConsent_data();
    void analyticsConsent();
    void analyticsFailingServiceIsHarmless();
    void analyticsConsentIsObservable();
};

// ---- Shield record ---------------------------------------------------------------------------

void TestStorage::shieldTextKeepsKeyOrder_data()
{
    // The rows are chosen for how hard they are to write as JSON. The matching test needs no
    // expected text, because it compares the record with itself after a round trip.
    QTest::addColumn<Shield>("shield");
    QTest::newRow("plain") << sample(QStringLiteral("1"));
    QTest::newRow("empty optional fields are written")
        << Shield(QStringLiteral("i"), QStringLiteral("https://h"), {}, {}, {}, QStringLiteral("k"), QStringLiteral("cloud"));
    QTest::newRow("text needing escapes")
        << Shield(QStringLiteral("https://a.example#d\"1"), QStringLiteral("https://a.example"),
                  QString::fromUtf8(u8"Caf\u00e9 \"Z\u00e9ro\" \\ tab\t nl\n bell\x07 \U0001F6E1"),
                  QStringLiteral("\u2028inst"), QStringLiteral("/dev/"), QStringLiteral("k\x01y"), QStringLiteral("shield"));
    // A JSON escape can give a string a lone surrogate, which has no UTF-8 form.
    QTest::newRow("lone surrogates")
        << Shield(QStringLiteral("https://a.example#d") + QChar(0xD83D), QStringLiteral("https://a.example"),
                  QChar(0xDE00) + QStringLiteral("x\U0001F6E1") + QChar(0xDBFF) + QChar(0xD800) + QStringLiteral("\n"),
                  {}, {}, QStringLiteral("k"), QStringLiteral("shield"));
    // Fields hold text such as "id": with its quotes, which would upset the order check if
    // toJsonText() failed to escape them or if keysInTextOrder() counted text inside values.
    QTest::newRow("text that looks like keys")
        << Shield(QStringLiteral("\"url\":"), QStringLiteral("\"id\":"), QStringLiteral("kind"), QStringLiteral("key"),
                  {}, QStringLiteral(","), QStringLiteral("}"));
}

// Looks at toJsonText() from three sides: it parses, its members stand in the order of
// kShieldKeys, and it means the same as toJson(). The round trip through fromJson() then shows
// that no field was lost or swapped.
void TestStorage::shieldTextKeepsKeyOrder()
{
    QFETCH(Shield, shield);
    const QByteArray text = shield.toJsonText();

    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    QVERIFY(doc.isObject());
    const QJsonObject obj = doc.object();
    // Together with the loop below this allows exactly the seven known members. An unset optional
    // field must therefore be written as an empty string, not left out or written as null.
    QCOMPARE(obj.size(), 7);
    for (const QString &k : kShieldKeys)
        QVERIFY2(obj.value(k).isString(), qPrintable(k));
    QCOMPARE(keysInTextOrder(text), kShieldKeys);
    QCOMPARE(Shield::fromJson(obj), shield);
    QCOMPARE(shield.toJson(), obj);
}

// Constructor arguments follow the order id, url, name, install id, device id, key, kind. Several
// rows differ from each other in one member, which makes the default for that member visible.
void TestStorage::shieldFromJson_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Shield>("expected");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QString>("product");

    QTest::newRow("all keys")
        << QByteArray(R"({"id":"u#d","url":"https://u","name":"N","install_id":"I","device_id":"D","key":"K","kind":"cloud"})")
        << Shield("u#d", "https://u", "N", "I", "D", "K", "cloud") << true << "Corvel";
    QTest::newRow("only required keys")
        << QByteArray(R"({"id":"u#d","url":"https://u","key":"K"})")
        << Shield("u#d", "https://u", "", "", "", "K", "shield") << false << "Dunmarel";
    // For the four optional members null means the same as absent: three become empty and kind
    // becomes "shield". A required member gets no such treatment, as the row "url null" among the
    // rejected ones shows.
    QTest::newRow("nulls take defaults")
        << QByteArray(R"({"id":"u#d","url":"https://u","key":"K","name":null,"install_id":null,"device_id":null,"kind":null})")
        << Shield("u#d", "https://u", "", "", "", "K", "shield") << false << "Dunmarel";
    // The comparison is case-sensitive and the text is kept as it came. "Cloud" stays in the
    // record but does not count as cloud, and the product falls back to the one for shields.
    QTest::newRow("unknown kind is not cloud")
        << QByteArray(R"({"id":"a","url":"https://u","key":"K","kind":"Cloud"})")
        << Shield("a", "https://u", "", "", "", "K", "Cloud") << false << "Dunmarel";
    QTest::newRow("extra keys ignored")
        << QByteArray(R"({"id":"a","url":"https://u","key":"K","extra":[1,2],"kind":"shield"})")
        << Shield("a", "https://u", "", "", "", "K", "shield") << false << "Dunmarel";
}

void TestStorage::shieldFromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(Shield, expected);
    QFETCH(bool, cloud);
    QFETCH(QString, product);
    const Shield s = Shield::fromJson(QJsonDocument::fromJson(json).object());
    QCOMPARE(s, expected);
    QCOMPARE(s.cloud(), cloud);
    QCOMPARE(s.product(), product);
}

// One fault per row, so a failure points at one member. The first six concern the required id, url
// and key; the last four give an optional member a value that is neither text nor null.
void TestStorage::shieldFromJsonRejects_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("id missing") << QByteArray(R"({"url":"https://u","key":"K"})");
    QTest::newRow("url missing") << QByteArray(R"({"id":"a","key":"K"})");
    QTest::newRow("key missing") << QByteArray(R"({"id":"a","url":"https://u"})");
    QTest::newRow("id a number") << QByteArray(R"({"id":1,"url":"https://u","key":"K"})");
    QTest::newRow("url null") << QByteArray(R"({"id":"a","url":null,"key":"K"})");
    QTest::newRow("key an object") << QByteArray(R"({"id":"a","url":"https://u","key":{}})");
    QTest::newRow("name a number") << QByteArray(R"({"id":"a","url":"https://u","key":"K","name":3})");
    QTest::newRow("install_id a list") << QByteArray(R"({"id":"a","url":"https://u","key":"K","install_id":[]})");
    QTest::newRow("device_id a bool") << QByteArray(R"({"id":"a","url":"https://u","key":"K","device_id":true})");
    QTest::newRow("kind a bool") << QByteArray(R"({"id":"a","url":"https://u","key":"K","kind":false})");
}

// The class matters as well as the refusal: ShieldStore::all() reports a record with bad members
// as TypeError and text of the wrong shape as FormatError.
void TestStorage::shieldFromJsonRejects()
{
    QFETCH(QByteArray, json);
    const QJsonObject obj = QJsonDocument::fromJson(json).object();
    QCOMPARE(thrownBy([&] { Shield::fromJson(obj); }), QStringLiteral("TypeError"));
}

void TestStorage::label_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("installId");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("label");
    QTest::newRow("name wins") << "Boutique" << "inst" << "https://shop.example" << "Boutique";
    QTest::newRow("install id next") << "" << "inst-7" << "https://shop.example" << "inst-7";
    QTest::newRow("host last") << "" << "" << "https://shop.example" << "shop.example";
    QTest::newRow("host without port") << "" << "" << "https://shop.example:8443" << "shop.example";
    QTest::newRow("ip with port") << "" << "" << "https://192.0.2.7:9000" << "192.0.2.7";
    QTest::newRow("ipv6 with port") << "" << "" << "https://[2001:db8::1]:8443" << "2001:db8::1";
    QTest::newRow("host with path") << "" << "" << "https://shop.example/guard" << "shop.example";
}

void TestStorage::label()
{
    QFETCH(QString, name);
    QFETCH(QString, installId);
    QFETCH(QString, url);
    QFETCH(QString, label);
    // The kind is left to the constructor's default. The id carries the url too, with "#d" after
    // it, so a label taken from the id by mistake would not match.
    QCOMPARE(Shield(url + "#d", url, name, installId, "d", "k").label(), label);
}

// ---- Prefs -----------------------------------------------------------------------------------

void TestStorage::prefsFromJson_data()
{
    // Flags and the offset are read leniently: a value of the wrong type gives false or 0 and no
    // error. Quiet times are stricter, as prefsRejectsMistypedQuietTime shows.
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<Prefs>("expected");

    Prefs all;
    all.throttle = all.challenge = all.block = all.ban = all.money = true;
    all.quietFrom = "22:00";
    all.quietTo = "07:30";
    all.utcOffsetMinutes = 120;
    QTest::newRow("everything set")
        << QByteArray(R"({"throttle":true,"challenge":true,"block":true,"ban":true,"money":true,)"
                      R"("quiet_from":"22:00","quiet_to":"07:30","utc_offset_minutes":120})")
        << all;
    QTest::newRow("empty object") << QByteArray("{}") << Prefs{};

    Prefs onlyBan;
    onlyBan.ban = true;
    // Only the JSON value true switches a flag on. The number 1, the texts "yes" and "true" and an
    // empty object all give false, so ban is the one flag left set.
    QTest::newRow("truthy non-booleans are false")
        << QByteArray(R"({"throttle":1,"challenge":"yes","block":"true","ban":true,"money":{}})") << onlyBan;
    QTest::newRow("false and null flags")
        << QByteArray(R"({"throttle":false,"challenge":null,"ban":true})") << onlyBan;
    QTest::newRow("null quiet times") << QByteArray(R"({"quiet_from":null,"quiet_to":null})") << Prefs{};

    // Builds the expected Prefs for the rows in which only the offset differs from the defaults.
    const auto offset = [](int m) {
        Prefs p;
        p.utcOffsetMinutes = m;
        return p;
    };
    // The fraction is dropped, not rounded: 60.9 gives 60 here and -90.7 gives -90 in the next
    // row, where rounding down would give -91.
    QTest::newRow("offset truncated") << QByteArray(R"({"utc_offset_minutes":60.9})") << offset(60);
    QTest::newRow("negative offset truncated toward zero") << QByteArray(R"({"utc_offset_minutes":-90.7})") << offset(-90);
    QTest::newRow("offset as text") << QByteArray(R"({"utc_offset_minutes":"60"})") << offset(0);
    QTest::newRow("offset null") << QByteArray(R"({"utc_offset_minutes":null})") << offset(0);
    // 1e12 does not fit an int, so the value is held at INT_MAX, and -1e12 at INT_MIN. A plain
    // cast from double would be undefined behaviour in C++ for such values.
    QTest::newRow("offset out of range") << QByteArray(R"({"utc_offset_minutes":1e12})") << offset(INT_MAX);
    QTest::newRow("offset far negative") << QByteArray(R"({"utc_offset_minutes":-1e12})") << offset(INT_MIN);
}

void TestStorage::prefsFromJson()
{
    QFETCH(QByteArray, json);
    QFETCH(Prefs, expected);
    QCOMPARE(Prefs::fromJson(QJsonDocument::fromJson(json).object()), expected);
}

// The expected texts are exact to the byte, member order included. A quiet time that is not set is
// left out altogether, and one that is set stands between the flags and the offset.
void TestStorage::prefsText_data()
{
    QTest::addColumn<Prefs>("prefs");
    QTest::addColumn<QByteArray>("text");

    Prefs none;
    QTest::newRow("no quiet times")
        << none
        << QByteArray(R"({"throttle":false,"challenge":false,"block":false,"ban":false,"money":false,"utc_offset_minutes":0})");
    Prefs full;
    full.challenge = full.money = true;
    full.quietFrom = "23:15";
    full.quietTo = "06:00";
    full.utcOffsetMinutes = -300;
    QTest::newRow("quiet times between flags and offset")
        << full
        << QByteArray(R"({"throttle":false,"challenge":true,"block":false,"ban":false,"money":true,)"
                      R"("quiet_from":"23:15","quiet_to":"06:00","utc_offset_minutes":-300})");
    // The two quiet times are independent of each other: with only the start set, quiet_to is
    // missing from the text.
    Prefs fromOnly;
    fromOnly.quietFrom = "01:00";
    QTest::newRow("only the start set")
        << fromOnly
        << QByteArray(R"({"throttle":false,"challenge":false,"block":false,"ban":false,"money":false,)"
                      R"("quiet_from":"01:00","utc_offset_minutes":0})");
}

// The text is compared byte for byte, while toJson() is compared after both sides went through
// QJsonDocument, which brings their members into the same order. The last check shows that a quiet
// time left out is read back as unset.
void TestStorage::prefsText()
{
    QFETCH(Prefs, prefs);
    QFETCH(QByteArray, text);
    QCOMPARE(prefs.toJsonText(), text);
    QCOMPARE(QJsonDocument(prefs.toJson()).toJson(QJsonDocument::Compact),
             QJsonDocument::fromJson(text).toJson(QJsonDocument::Compact));
    QCOMPARE(Prefs::fromJson(prefs.toJson()), prefs);
}

// A number where a time is expected throws instead of falling back to no quiet time. Null is still
// accepted and means unset.
void TestStorage::prefsRejectsMistypedQuietTime()
{
    const QJsonObject bad = QJsonDocument::fromJson(R"({"quiet_from":2200})").object();
    QCOMPARE(thrownBy([&] { Prefs::fromJson(bad); }), QStringLiteral("TypeError"));
}

// ---- ShieldStore -----------------------------------------------------------------------------

void TestStorage::emptyStoreGivesEmptyList()
{
    // A missing list is an ordinary state, not damage. It gives an empty result after a single
    // read, and no empty list is written in its place.
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    QVERIFY(testnet::await(store.all()).isEmpty());
    QCOMPARE(recorder->log, QStringList{"read shields"});
    QVERIFY(recorder->memory.entries().isEmpty());
}

// Pins down the steps of add(): the seed goes in before the list, so a list entry never precedes
// its key. Other tests build on this order when they make one of the steps fail.
void TestStorage::addWritesSeedFirstThenWholeList()
{
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    const Shield s = sample("1");
    const DeviceKeyPair pair = seal::generate();
    testnet::await(store.add(s, pair));

    // Each value is read back before the next step.
    QCOMPARE(recorder->log, (QStringList{"write seed:" + s.id(), "read seed:" + s.id(), "read shields",
                                         "write shields", "read shields"}));

    const QString seedText = recorder->memory.entries().value("seed:" + s.id());
    // 32 bytes are ten groups of three and two bytes over. Base64 turns that into eleven groups of
    // four characters, 44 in all, with = as the last one.
    QCOMPARE(seedText.size(), 44);
    QVERIFY(seedText.endsWith('='));
    QCOMPARE(QByteArray::fromBase64(seedText.toLatin1()), pair.seed);

    const QByteArray listText = recorder->memory.entries().value("shields").toUtf8();
    const QJsonDocument doc = QJsonDocument::fromJson(listText);
    QVERIFY(doc.isArray());
    QCOMPARE(doc.array().size(), 1);
    QVERIFY(listText.startsWith("[{") && listText.endsWith("}]"));
    // Cutting off the outer brackets leaves the text of a single object, which is what
    // keysInTextOrder() parses. This works because the list holds exactly one record.
    QCOMPARE(keysInTextOrder(listText.mid(1, listText.size() - 2)), kShieldKeys);
    QCOMPARE(testnet::await(store.all()), QList<Shield>{s});
}

// Adding an id that is already stored replaces the record and puts it last: a, b, c followed by a
// new a gives b, c, a. The seed under that id is overwritten, so keyFor() must return the second
// pair.
void TestStorage::addReplacesAndMovesToEnd()
{
    auto memory = std::make_shared<MemoryStore>();
    ShieldStore store(memory);
    const DeviceKeyPair first = seal::generate();
    testnet::await(store.add(sample("a"), first));
    testnet::await(store.add(sample("b"), seal::generate()));
    testnet::await(store.add(sample("c"), seal::generate()));

    const Shield again = sample("a", "new-bearer");
    const DeviceKeyPair second = seal::generate();
    testnet::await(store.add(again, second));

    const QList<Shield> list = testnet::await(store.all());
    QCOMPARE(list, (QList<Shield>{sample("b"), sample("c"), again}));
    const auto key = testnet::await(store.keyFor(again.id()));
    QVERIFY(key.has_value());
    QCOMPARE(key->seed, second.seed);
    QVERIFY(key->seed != first.seed);
}

// If the seed cannot be stored, the list must not gain a record that has no key. The first pairing
// is added beforehand so that there is a list text to compare.
void TestStorage::addWithFailedSeedWriteLeavesListAlone()
{
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    testnet::await(store.add(sample("1"), seal::generate()));
    const QString before = recorder->memory.entries().value("shields");

    recorder->failOn = "write seed:" + sample("2").id();
    recorder->log.clear();
    QCOMPARE(thrownBy([&] { testnet::await(store.add(sample("2"), seal::generate())); }),
             QStringLiteral("PlatformError"));
    // The one entry is the refused write itself; add() neither read nor wrote the list after it.
    QCOMPARE(recorder->log, QStringList{"write seed:" + sample("2").id()});
    QCOMPARE(recorder->memory.entries().value("shields"), before);
}

// The seed is cut one byte short. Its length is checked before the store is touched, hence the
// empty log: not even a read takes place.
void TestStorage::addRefusesBadSeed()
{
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    DeviceKeyPair pair = seal::generate();
    pair.seed.chop(1);
    QCOMPARE(thrownBy([&] { testnet::await(store.add(sample("1"), pair)); }), QStringLiteral("CryptoError"));
    QVERIFY(recorder->log.isEmpty());
}

// The dropped write claims success, so add() can notice it only by reading the value back. The
// last column is a part of the message that tells which of the two values was not kept.
void TestStorage::addReadsBackWhatItWrote_data()
{
    QTest::addColumn<bool>("earlierList");
    QTest::addColumn<QString>("dropped");   // the key whose write keeps nothing
    QTest::addColumn<QString>("errorHas");
    QTest::newRow("seed not kept") << true << "seed:" + sample("2").id() << "device key of \"" + sample("2").id();
    QTest::newRow("list not kept over an earlier one") << true << "shields" << "pairing list";
    QTest::newRow("first list not kept") << false << "shields" << "pairing list";
}

// Expects a PlatformError that names the pairing and what failed to stick. Without an exception
// the message stays empty and the first check on it fails; an exception of another class leaves
// the test.
void TestStorage::addReadsBackWhatItWrote()
{
    QFETCH(bool, earlierList);
    QFETCH(QString, dropped);
    QFETCH(QString, errorHas);
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    if (earlierList)
        testnet::await(store.add(sample("1"), seal::generate()));
    // Kept as an optional so that a list that was never stored stays distinct from one with empty
    // text. Reading through memory keeps this step out of the log.
    const std::optional<QString> before = testnet::await(recorder->memory.read("shields"));
    recorder->dropWriteOf = dropped;
    recorder->log.clear();

    QString error;
    try {
        testnet::await(store.add(sample("2"), seal::generate()));
    } catch (const PlatformError &e) {
        error = e.message();
    }
    QVERIFY2(error.contains(errorHas), qPrintable(error));
    QVERIFY2(error.contains(sample("2").id()), qPrintable(error));
    // Nothing is lost: the list is the one there was.
    QCOMPARE(testnet::await(recorder->memory.read("shields")), before);
    // A seed that did not stick stops the change before the list is touched.
    if (dropped.startsWith(u"seed:"))
        QVERIFY(!recorder->log.contains("write shields"));
}

// Deletes the seed before it rewrites the list, so a change cut short in between leaves a record
// without a key, not a key without a record. Unlike add(), remove() does not read the list back
// after writing it.
void TestStorage::removeDeletesSeedThenRewrites()
{
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    testnet::await(store.add(sample("1"), seal::generate()));
    testnet::await(store.add(sample("2"), seal::generate()));
    // The push token lies under its own key, "pushtok:" and the id. It must still be there at the
    // end: removing a pairing from the ShieldStore does not take it along.
    testnet::await(recorder->write(securekeys::pushToken(sample("1").id()), "token-1"));
    recorder->log.clear();

    testnet::await(store.remove(sample("1").id()));
    QCOMPARE(recorder->log, (QStringList{"delete seed:" + sample("1").id(), "read shields", "write shields"}));
    QCOMPARE(testnet::await(store.all()), QList<Shield>{sample("2")});
    const auto &entries = recorder->memory.entries();
    QVERIFY(!entries.contains("seed:" + sample("1").id()));
    QVERIFY(entries.contains("seed:" + sample("2").id()));
    QCOMPARE(entries.value("pushtok:" + sample("1").id()), QStringLiteral("token-1"));
}

// An unknown id is not an error and takes the same steps as a known one. The rewritten list must
// equal the old text exactly, so rewriting may not change records it has no business with.
void TestStorage::removeOfUnknownIdRewritesUnchanged()
{
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    testnet::await(store.add(sample("1"), seal::generate()));
    const QString before = recorder->memory.entries().value("shields");
    recorder->log.clear();

    testnet::await(store.remove("https://nowhere#x"));
    QCOMPARE(recorder->log, (QStringList{"delete seed:https://nowhere#x", "read shields", "write shields"}));
    QCOMPARE(recorder->memory.entries().value("shields"), before);
}

// The store keeps the seed alone, so the public key that comes back has to be worked out from it
// again. An id without a seed gives an empty optional, both for one never added and for one that
// was removed.
void TestStorage::keyForRoundTripAndAfterRemove()
{
    ShieldStore store(std::make_shared<MemoryStore>());
    const DeviceKeyPair pair = seal::generate();
    testnet::await(store.add(sample("1"), pair));

    const auto key = testnet::await(store.keyFor(sample("1").id()));
    QVERIFY(key.has_value());
    QCOMPARE(key->seed, pair.seed);
    QCOMPARE(key->publicKey, pair.publicKey);
    QVERIFY(!testnet::await(store.keyFor(sample("9").id())).has_value());

    testnet::await(store.remove(sample("1").id()));
    QVERIFY(!testnet::await(store.keyFor(sample("1").id())).has_value());
}

// Tells two kinds of damage apart. Text that does not decode as Base64 gives FormatError; text
// that decodes to the wrong number of bytes, here 16 or 33, gives CryptoError.
void TestStorage::keyForDamagedSeed_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("error");
    QTest::newRow("not Base64") << "not base64 at all!" << "FormatError";
    QTest::newRow("empty") << "" << "FormatError";
    QTest::newRow("non-Latin text") << QString::fromUtf8(u8"cl\u00e9\u263a") << "FormatError";
    QTest::newRow("16 bytes") << QString::fromLatin1(QByteArray(16, 'x').toBase64()) << "CryptoError";
    QTest::newRow("33 bytes") << QString::fromLatin1(QByteArray(33, 'x').toBase64()) << "CryptoError";
}

void TestStorage::keyForDamagedSeed()
{
    QFETCH(QString, stored);
    QFETCH(QString, error);
    // There is no list beside the seed: keyFor() works from the seed entry alone. Damage has to
    // throw, because an empty optional would look like a pairing that was never stored.
    auto memory = std::make_shared<MemoryStore>(QMap<QString, QString>{{"seed:p", stored}});
    ShieldStore store(memory);
    QCOMPARE(thrownBy([&] { testnet::await(store.keyFor("p")); }), error);
}

// Follows kind from the stored text through all() to cloud() and product(). The first row is a
// record with no kind at all, which has to load as a shield.
void TestStorage::storedKindDecides_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("cloud");
    QTest::addColumn<QString>("product");
    QTest::newRow("no kind") << R"([{"id":"a","url":"https://a","key":"k"}])" << false << "Dunmarel";
    QTest::newRow("cloud") << R"([{"id":"a","url":"https://a","key":"k","kind":"cloud"}])" << true << "Corvel";
    QTest::newRow("shield") << R"([{"id":"a","url":"https://a","key":"k","kind":"shield"}])" << false << "Dunmarel";
}

void TestStorage::storedKindDecides()
{
    QFETCH(QString, stored);
    QFETCH(bool, cloud);
    QFETCH(QString, product);
    ShieldStore store(std::make_shared<MemoryStore>(QMap<QString, QString>{{"shields", stored}}));
    const QList<Shield> list = testnet::await(store.all());
    QCOMPARE(list.size(), 1);
    QCOMPARE(list.first().cloud(), cloud);
    QCOMPARE(list.first().product(), product);
}

// Text that is not a JSON array, or an array with an element that is not an object, gives
// FormatError. An object with a required member missing or mistyped gives TypeError.
void TestStorage::corruptedListThrows_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("error");
    QTest::newRow("empty text") << "" << "FormatError";
    QTest::newRow("not JSON") << "shields!" << "FormatError";
    QTest::newRow("cut short") << R"([{"id":"a","url":"https://a","key":"k"})" << "FormatError";
    QTest::newRow("an object") << R"({"id":"a","url":"https://a","key":"k"})" << "FormatError";
    QTest::newRow("a string") << R"("[]")" << "FormatError";
    QTest::newRow("array of numbers") << "[1,2]" << "FormatError";
    QTest::newRow("array holding null") << R"([{"id":"a","url":"https://a","key":"k"},null])" << "FormatError";
    QTest::newRow("nested array") << "[[]]" << "FormatError";
    QTest::newRow("record without id") << R"([{"url":"https://a","key":"k"}])" << "TypeError";
    QTest::newRow("record without key") << R"([{"id":"a","url":"https://a"}])" << "TypeError";
    QTest::newRow("record with numeric url") << R"([{"id":"a","url":5,"key":"k"}])" << "TypeError";
    // all() is strict: one broken record makes the whole call throw, although the first one reads
    // well. load() is the lenient counterpart and returns the readable records.
    QTest::newRow("second record broken")
        << R"([{"id":"a","url":"https://a","key":"k"},{"id":"b","url":"https://b","key":null}])" << "TypeError";
}

void TestStorage::corruptedListThrows()
{
    QFETCH(QString, stored);
    QFETCH(QString, error);
    auto memory = std::make_shared<MemoryStore>(QMap<QString, QString>{{"shields", stored}});
    ShieldStore store(memory);
    QCOMPARE(thrownBy([&] { testnet::await(store.all()); }), error);
    // Reading alone repairs nothing.
    QCOMPARE(memory->entries().value("shields"), stored);
    QCOMPARE(memory->entries().size(), 1);
}

// A good record as stored, and two that do not read, each kept as its own text.
const QString kGood = QString::fromUtf8(R"({"id":"g","url":"https://g.example","key":"k"})");
const QString kNumericId = QString::fromUtf8(R"({"id":7,"url":"https://n.example","key":"k","name":"Caf\u00e9"})");
// The spaces around id and its colon serve the same purpose: they survive if the element is kept
// as text and vanish if it is serialised again.
const QString kNoKey = QString::fromUtf8(R"({ "id" : "nk", "url":"https://nk.example" })");

// The ids are those of the readable records in stored order, and damaged tells whether anything
// was passed over. When the text as a whole is not an array, no record is recovered, not even from
// a list that merely lacks its closing bracket.
void TestStorage::damagedListLoads_data()
{
    QTest::addColumn<QString>("stored");  // "-" for nothing stored
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("nothing stored") << "-" << QStringList{} << false;
    // Blank text counts as no list here and is not reported as damage, whereas all() answers empty
    // text with FormatError.
    QTest::newRow("empty text") << "" << QStringList{} << false;
    QTest::newRow("blank text") << " \n" << QStringList{} << false;
    QTest::newRow("empty array") << "[]" << QStringList{} << false;
    QTest::newRow("good list") << "[" + kGood + "]" << QStringList{"g"} << false;
    QTest::newRow("not JSON") << "shields!" << QStringList{} << true;
    QTest::newRow("cut short") << "[" + kGood << QStringList{} << true;
    QTest::newRow("an object") << kGood << QStringList{} << true;
    QTest::newRow("a string") << R"("[]")" << QStringList{} << true;
    // The replacement swaps the quoted id alone, since the g in the url has no quotes around it.
    // The unreadable record stands between two good ones and must not stop the reading of the
    // second.
    QTest::newRow("numeric id among good ones")
        << "[" + kGood + "," + kNumericId + "," + QString(kGood).replace("\"g\"", "\"h\"") + "]"
        << QStringList{"g", "h"} << true;
    QTest::newRow("record without key") << "[" + kNoKey + "," + kGood + "]" << QStringList{"g"} << true;
    QTest::newRow("null and numbers") << "[null,1," + kGood + ",\"x\"]" << QStringList{"g"} << true;
    // The good record inside the inner array is not picked out; the inner array is one unreadable
    // element.
    QTest::newRow("nested array") << "[[" + kGood + "]]" << QStringList{} << true;
    // Brackets, commas and an escaped quote inside strings must not end an element. Splitting at a
    // bare ] or comma would break the id a]b,{c apart and lose a good record.
    QTest::newRow("brackets inside strings")
        << R"([{"id":"a]b,{c","url":"https://a","key":"[\"]"},{"id":"d","url":5,"key":"]"}])"
        << QStringList{"a]b,{c"} << true;
}

// load() does not throw for any of these texts; it returns what it could read together with the
// damaged flag.
void TestStorage::damagedListLoads()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, ids);
    QFETCH(bool, damaged);
    auto memory = std::make_shared<MemoryStore>();
    // With "-" nothing is written, so load() meets a missing entry. The same "-" serves as the
    // default in the check further down, which makes one comparison cover both cases.
    if (stored != u"-")
        testnet::await(memory->write("shields", stored));
    ShieldStore store(memory);
    const StoredPairings found = testnet::await(store.load());
    QStringList got;
    for (const Shield &s : found.shields)
        got.append(s.id());
    QCOMPARE(got, ids);
    QCOMPARE(found.damaged, damaged);
    // Loading writes nothing.
    QCOMPARE(memory->entries().value("shields", "-"), stored);
    QCOMPARE(memory->entries().size(), stored == u"-" ? 0 : 1);
}

// Each stored text holds kGood and at least one element that does not read. The kept column gives
// those elements without the spaces around them but otherwise unchanged: 1.50 must not turn into
// 1.5.
void TestStorage::damagedElementsKeptThroughChanges_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("kept");  // elements that must stay, byte for byte
    QTest::newRow("numeric id") << "[" + kGood + "," + kNumericId + "]" << QStringList{kNumericId};
    QTest::newRow("bad records first and last")
        << "[" + kNoKey + ",  " + kGood + "," + kNumericId + "]" << QStringList{kNoKey, kNumericId};
    QTest::newRow("values that are not objects") << "[null, 1.50 ,\"r\u00e9cit\"," + kGood + "]"
                                                 << QStringList{"null", "1.50", "\"r\u00e9cit\""};
    QTest::newRow("nested") << "[[1,[2]]," + kGood + "]" << QStringList{"[1,[2]]"};
}

// Runs several changes over a partly damaged list. Elements that cannot be read still belong to
// the user's data, so add() and remove() have to carry them along while they replace, drop and
// append readable records.
void TestStorage::damagedElementsKeptThroughChanges()
{
    QFETCH(QString, stored);
    QFETCH(QStringList, kept);
    auto memory = std::make_shared<MemoryStore>(QMap<QString, QString>{{"shields", stored}});
    ShieldStore store(memory);
    // Reads the entry anew on each call, so it can be used after any change. It looks for the raw
    // texts only; their order is checked at the end through parseElements().
    const auto keptInList = [&] {
        const QString now = memory->entries().value("shields");
        for (const QString &k : kept)
            if (!now.contains(k))
                return false;
        return true;
    };

    testnet::await(store.add(sample("1"), seal::generate()));
    QVERIFY2(keptInList(), qPrintable(memory->entries().value("shields")));
    StoredPairings found = testnet::await(store.load());
    QCOMPARE(found.shields, (QList<Shield>{Shield::fromJson(QJsonDocument::fromJson(kGood.toUtf8()).object()), sample("1")}));
    QVERIFY(found.damaged);

    testnet::await(store.remove("g"));
    testnet::await(store.add(sample("2"), seal::generate()));
    // The readable records go from g, 1 to 1 after the removal, to 1, 2 after the next add, and to
    // 2 and the new 1 here, because replacing moves a record to the end.
    testnet::await(store.add(sample("1", "again"), seal::generate()));
    QVERIFY2(keptInList(), qPrintable(memory->entries().value("shields")));
    found = testnet::await(store.load());
    QCOMPARE(found.shields, (QList<Shield>{sample("2"), sample("1", "again")}));
    QVERIFY(found.damaged);

    // What was left is exactly the unreadable elements, still in their order, and the new records.
    const auto elements = ShieldStore::parseElements(memory->entries().value("shields"));
    QVERIFY(elements.has_value());
    QStringList raws;
    // An element without a shield is one that did not read, and raw is its text as stored.
    // Comparing the collected texts with kept checks content, order and number at once.
    for (const auto &e : *elements)
        if (!e.shield)
            raws.append(e.raw);
    QCOMPARE(raws, kept);
    // Nothing else was written beside the list and the seeds.
    for (const QString &key : memory->entries().keys())
        QVERIFY2(key == u"shields" || key.startsWith(u"seed:"), qPrintable(key));
}

// In these rows the text as a whole is not a JSON array, so there are no elements to carry along
// and the full text has to be put away elsewhere.
void TestStorage::unreadableTextSetAside_data()
{
    QTest::addColumn<QString>("stored");
    QTest::newRow("not JSON") << "shields!";
    QTest::newRow("cut short") << "[" + kGood;
    QTest::newRow("an object") << kGood;
    QTest::newRow("a string") << R"("[]")";
    QTest::newRow("lone surrogate outside a string") << QStringLiteral("[") + QChar(0xD800) + "]";
}

// When add() finds a list it cannot split into elements, it first copies the old text to the next
// free place and then starts a new list. Were the new list written first, a failure in between
// would lose the old text.
void TestStorage::unreadableTextSetAside()
{
    QFETCH(QString, stored);
    auto recorder = std::make_shared<RecordingStore>();
    testnet::await(recorder->memory.write("shields", stored));
    ShieldStore store(recorder);
    QVERIFY(testnet::await(store.load()).damaged);

    testnet::await(store.add(sample("1"), seal::generate()));
    // This reference has to follow the live contents, because the checks after the later changes
    // read through it.
    const auto &entries = recorder->memory.entries();
    QCOMPARE(entries.value(securekeys::setAside(1)), stored);
    QCOMPARE(testnet::await(store.all()), QList<Shield>{sample("1")});
    // The list is written only after its old text was read back from where it is kept.
    const qsizetype keptAt = recorder->log.indexOf("read " + securekeys::setAside(1), recorder->log.indexOf("write " + securekeys::setAside(1)));
    // The search for the read starts at the position of the write, so a read of that place made
    // earlier does not count as reading back. The first write of the list must come after it.
    QVERIFY(keptAt > 0);
    QVERIFY(recorder->log.indexOf("write shields") > keptAt);
    // The list itself is in order by now, as all() has just shown. The damage still reported comes
    // from the text that was set aside.
    QVERIFY(testnet::await(store.load()).damaged);

    // Later changes leave it alone; a second damage goes to the next place.
    testnet::await(store.add(sample("2"), seal::generate()));
    // Replaces the list with the records 1 and 2 by unreadable text. They go with it, so after the
    // next add only record 3 is listed, and "again!" moves to the second place without overwriting
    // the first.
    testnet::await(recorder->memory.write("shields", "again!"));
    testnet::await(store.add(sample("3"), seal::generate()));
    QCOMPARE(entries.value(securekeys::setAside(1)), stored);
    QCOMPARE(entries.value(securekeys::setAside(2)), QStringLiteral("again!"));
    QCOMPARE(testnet::await(store.all()), QList<Shield>{sample("3")});
}

// remove() treats unreadable text differently from add(): it has no new record to store, so it
// leaves the text where it is, writes no list and sets nothing aside.
void TestStorage::removeLeavesUnreadableText()
{
    auto recorder = std::make_shared<RecordingStore>();
    testnet::await(recorder->memory.write("shields", "shields!"));
    ShieldStore store(recorder);
    testnet::await(store.remove(sample("1").id()));
    QCOMPARE(recorder->memory.entries().value("shields"), QStringLiteral("shields!"));
    QVERIFY(!recorder->log.contains("write shields"));
    QVERIFY(!recorder->memory.entries().contains(securekeys::setAside(1)));
}

// The text under "shields" is the only copy until the set-aside write succeeds. If that write
// fails, add() has to stop with the store's error and leave the list entry alone.
void TestStorage::failedSetAsideWritesNoList()
{
    auto recorder = std::make_shared<RecordingStore>();
    testnet::await(recorder->memory.write("shields", "shields!"));
    ShieldStore store(recorder);
    recorder->failOn = "write " + securekeys::setAside(1);
    QCOMPARE(thrownBy([&] { testnet::await(store.add(sample("1"), seal::generate())); }),
             QStringLiteral("PlatformError"));
    QCOMPARE(recorder->memory.entries().value("shields"), QStringLiteral("shields!"));
    QVERIFY(!recorder->log.contains("write shields"));
}

void TestStorage::loneSurrogatesRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("lone high") << QStringLiteral("a") + QChar(0xD83D) + "b";
    QTest::newRow("lone low") << QStringLiteral("a") + QChar(0xDE00);
    QTest::newRow("high at the end") << QStringLiteral("shop") + QChar(0xD800);
    QTest::newRow("pair the wrong way") << QString(QChar(0xDE00)) + QChar(0xD83D);
    // The first high surrogate is alone and the second forms a pair with the low one. Encoding has
    // to look at the following unit to tell them apart.
    QTest::newRow("two highs, then a low") << QString(QChar(0xD83D)) + QChar(0xD83D) + QChar(0xDE00);
    QTest::newRow("well-formed pair") << QString::fromUtf8(u8"Caf\u00e9 \U0001F6E1");
    QTest::newRow("controls and quotes") << QStringLiteral("\"\\\n\x01") + QChar(0xDFFF);
}

// Puts the text into the id, the name, both device fields and the key, so the test covers all the
// places where such text can enter a record. The result must be equal unit for unit, with no
// replacement characters.
void TestStorage::loneSurrogatesRoundTrip()
{
    QFETCH(QString, text);
    auto memory = std::make_shared<MemoryStore>();
    ShieldStore store(memory);
    const Shield s(QStringLiteral("https://s.example#") + text, QStringLiteral("https://s.example"), text, text,
                   text, text, QStringLiteral("shield"));
    testnet::await(store.add(s, seal::generate()));
    QCOMPARE(testnet::await(store.all()), QList<Shield>{s});
    // The stored text itself is well-formed, so any store can keep it.
    QVERIFY(memory->entries().value("shields").isValidUtf16());
    // Preferences are written as JSON text too, so a quiet time with the same text must survive
    // its own round trip.
    Prefs p;
    p.quietFrom = text;
    QCOMPARE(Prefs::fromJson(QJsonDocument::fromJson(p.toJsonText()).object()).quietFrom, text);
}

// ChunkedStore takes plain text and counts its size in UTF-8, which has no form for a lone
// surrogate. It must refuse such a value before any write, so the old entry stays and no parts are
// left behind.
void TestStorage::chunkedRefusesLoneSurrogate()
{
    auto memory = std::make_shared<MemoryStore>(QMap<QString, QString>{{"k", "old"}});
    ChunkedStore chunked(memory, ChunkedStore::kMinimumCap);
    // One short value and one of 201 units, with the surrogate at the very end, so a check of the
    // beginning alone would not be enough.
    for (const QString &value : {QStringLiteral("x") + QChar(0xD800), QString(200, 'a') + QChar(0xDC00)}) {
        QCOMPARE(thrownBy([&] { testnet::await(chunked.write("k", value)); }), QStringLiteral("FormatError"));
        QCOMPARE(memory->entries(), (QMap<QString, QString>{{"k", "old"}}));
    }
}

void TestStorage::storeErrorsPropagate()
{
    auto recorder = std::make_shared<RecordingStore>();
    ShieldStore store(recorder);
    recorder->failOn = "read shields";
    try {
        testnet::await(store.all());
        // Reached only if all() returns normally; a missing exception would otherwise go
        // unnoticed.
        QFAIL("all() returned over a failing store");
    } catch (const PlatformError &e) {
        QCOMPARE(e.message(), QStringLiteral("refused: read shields"));
    }
    // remove() writes the list even for an unknown id in an empty store, so the refused write is
    // met without any pairing being added first.
    recorder->failOn = "write shields";
    QCOMPARE(thrownBy([&] { testnet::await(store.remove("x")); }), QStringLiteral("PlatformError"));
}

// ---- Chunked store ---------------------------------------------------------------------------

void TestStorage::chunkedRoundTrip_data()
{
    // The store under test has a cap of 64, counted in UTF-8 bytes. A value that fits is stored as
    // it is under its own key, unless it begins with the marker character.
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("whole");  // stored under its own key, unchanged

    const QString marker(QChar(0x1f));
    QTest::newRow("empty") << QString() << true;
    QTest::newRow("short") << "on" << true;
    QTest::newRow("exactly the cap") << QString(64, 'a') << true;
    QTest::newRow("one byte over") << QString(65, 'a') << false;
    // 62 letters and a two-byte letter make exactly 64 bytes. The next row has 63 letters, so 65
    // bytes: it must be split although it is only 64 characters long.
    QTest::newRow("multibyte at the cap") << QString(62, 'a') + QString::fromUtf8(u8"\u00e9") << true;
    QTest::newRow("multibyte across the cap") << QString(63, 'a') + QString::fromUtf8(u8"\u00e9") << false;
    // After 63 one-byte letters the next character takes four bytes, so a cut at byte 64 would
    // fall inside it. The repeated group of 4, 3 and 2 bytes makes later cuts meet character
    // boundaries at changing offsets.
    QTest::newRow("emoji across every cut")
        << QString(63, 'b') + QString::fromUtf8(u8"\U0001F6E1\u20ac\u00e9").repeated(40) << false;
    QTest::newRow("long JSON") << QString::fromUtf8(ShieldStore::listText({sample("1"), sample("2"), sample("3")}))
                               << false;
    // A short value that begins with the marker would be taken for an index when read. It is
    // therefore split as well, despite fitting under the cap, and comes back unchanged.
    QTest::newRow("short text that looks like an index") << marker + "chunks:a:1:3" << false;
    QTest::newRow("short text starting with the marker") << marker + "x" << false;
}

void TestStorage::chunkedRoundTrip()
{
    QFETCH(QString, value);
    QFETCH(bool, whole);
    auto memory = std::make_shared<MemoryStore>();
    ChunkedStore store(memory, 64);
    testnet::await(store.write("k", value));
    QCOMPARE(testnet::await(store.read("k")), std::optional<QString>(value));

    // The cap holds for all entries, the index included, and is measured in bytes because a count
    // of characters would let multibyte text through.
    for (auto it = memory->entries().cbegin(); it != memory->entries().cend(); ++it)
        QVERIFY2(it.value().toUtf8().size() <= 64, qPrintable(it.key()));
    if (whole)
        QCOMPARE(memory->entries(), (QMap<QString, QString>{{"k", value}}));
    else
        QVERIFY(memory->entries().size() >= 2);

    // Removing the key must take its parts along; the empty map shows that none stayed behind.
    testnet::await(store.remove("k"));
    QVERIFY(memory->entries().isEmpty());
    QVERIFY(!testnet::await(store.read("k")).has_value());
}

// Each sequence rewrites one key with values of changing size. Going from long to short is where
// parts of the earlier value could be left over.
void TestStorage::chunkedRewritesLeaveNoOrphans_data()
{
    QTest::addColumn<QList<int>>("lengths");  // successive values of "k"; -1 removes it
    QTest::newRow("long, longer, shorter, short") << QList<int>{500, 900, 200, 10};
    QTest::newRow("short to long and back") << QList<int>{10, 300, 10, 300};
    QTest::newRow("same length twice") << QList<int>{400, 400, 400};
    QTest::newRow("removed between writes") << QList<int>{700, -1, 300, -1};
    QTest::newRow("remove of nothing") << QList<int>{-1, 64, 65};
}

void TestStorage::chunkedRewritesLeaveNoOrphans()
{
    QFETCH(QList<int>, lengths);
    auto memory = std::make_shared<MemoryStore>();
    ChunkedStore store(memory, 64);
    // A second key with parts of its own, which must neither be counted among those of k nor be
    // deleted with them. Its entries give the base for the counts below.
    testnet::await(store.write("other", QString(200, 'o')));
    const qsizetype otherEntries = memory->entries().size();

    int step = 0;
    for (const int length : lengths) {
        ++step;
        if (length < 0) {
            testnet::await(store.remove("k"));
            QVERIFY(!testnet::await(store.read("k")).has_value());
            QCOMPARE(memory->entries().size(), otherEntries);
            continue;
        }
        // The digit changes with each step, so two values of the same length still differ, and a
        // part left over from the previous write would show in the value read back.
        const QString value = QString::number(step).repeated(length).left(length);
        testnet::await(store.write("k", value));
        QCOMPARE(testnet::await(store.read("k")), std::optional<QString>(value));
        // Rounds up to full parts: 500 gives 8, 200 gives 4 and 65 gives 2, while 64 still fits
        // and gives 0. The entry under the key itself, index or whole value, is the 1 added in the
        // next line.
        const qsizetype parts = length <= 64 ? 0 : (length + 63) / 64;
        QCOMPARE(memory->entries().size(), otherEntries + 1 + parts);
    }
    QCOMPARE(testnet::await(store.read("other")), std::optional<QString>(QString(200, 'o')));
}

// The entry k decides which value counts. As long as it is not replaced, the old index and its
// parts must be intact, so new parts need names of their own and may not overwrite the old ones.
void TestStorage::chunkedOldValueStaysUntilIndexReplaced()
{
    auto recorder = std::make_shared<RecordingStore>();
    ChunkedStore store(recorder, 64);
    const QString first(300, 'x');
    testnet::await(store.write("k", first));

    // The write of the index fails: the old value must still read back whole.
    recorder->failOn = "write k";
    QCOMPARE(thrownBy([&] { testnet::await(store.write("k", QString(500, 'y'))); }), QStringLiteral("PlatformError"));
    recorder->failOn.clear();
    QCOMPARE(testnet::await(store.read("k")), std::optional<QString>(first));

    // A complete rewrite: new parts first, then the index, then the old parts go.
    recorder->log.clear();
    // 130 bytes need three parts of 64, 64 and 2, so the log holds writes of parts as well as the
    // write of the index.
    testnet::await(store.write("k", QString(130, 'z')));
    const QStringList &log = recorder->log;
    // indexOf on a string list compares whole entries, so the writes of parts, such as "write
    // k~a.2", are not mistaken for the write of the index.
    const qsizetype indexAt = log.indexOf("write k");
    QVERIFY(indexAt > 0);
    // A part written after the index would leave a moment in which the index names something
    // missing. An old part deleted before it would do the same to the old value.
    for (qsizetype i = 0; i < log.size(); ++i) {
        if (log.at(i).startsWith("write k~"))
            QVERIFY2(i < indexAt, qPrintable(log.at(i)));
        if (log.at(i).startsWith("delete k~"))
            QVERIFY2(i > indexAt, qPrintable(log.at(i)));
    }
    QCOMPARE(testnet::await(store.read("k")), std::optional<QString>(QString(130, 'z')));
}

void TestStorage::chunkedDamage_data()
{
    // A row uses one of the two columns and leaves the other empty. The value written first is 200
    // letters long, to which the numbers in the index texts refer.
    QTest::addColumn<QString>("drop");      // entry removed after a good write
    QTest::addColumn<QString>("indexText"); // replaces the index when set
    const QString marker(QChar(0x1f));
    QTest::newRow("missing part") << "k~a.2" << QString();
    QTest::newRow("index with bad count") << QString() << marker + "chunks:a:x:200";
    QTest::newRow("index with bad generation") << QString() << marker + "chunks:q:4:200";
    // All four parts of generation a are present, and only the length of 199 disagrees with the
    // 200 stored. The parts joined together have to be measured against the index.
    QTest::newRow("index with wrong length") << QString() << marker + "chunks:a:4:199";
    QTest::newRow("index naming parts that are not there") << QString() << marker + "chunks:a:9:200";
    QTest::newRow("truncated index") << QString() << marker + "chunks:";
}

// Reading a damaged entry must throw FormatError; a shortened value or an empty optional would
// pass for good data.
void TestStorage::chunkedDamage()
{
    QFETCH(QString, drop);
    QFETCH(QString, indexText);
    auto memory = std::make_shared<MemoryStore>();
    ChunkedStore store(memory, 64);
    testnet::await(store.write("k", QString(200, 'd')));
    // 200 bytes make three parts of 64 and one of 8, and the index is the fifth entry.
    QCOMPARE(memory->entries().size(), 5);
    if (!drop.isEmpty())
        testnet::await(memory->remove(drop));
    if (!indexText.isEmpty())
        testnet::await(memory->write("k", indexText));
    QCOMPARE(thrownBy([&] { testnet::await(store.read("k")); }), QStringLiteral("FormatError"));

    // A new value repairs the entry.
    testnet::await(store.write("k", "fresh"));
    QCOMPARE(testnet::await(store.read("k")), std::optional<QString>("fresh"));
}

// Joins both layers as they are used together: a ShieldStore over a ChunkedStore with its default
// cap. Each add rewrites the whole list, so the list grows past the cap along the way and is split
// from then on.
void TestStorage::longPairingListThroughCredentialCap()
{
    auto memory = std::make_shared<MemoryStore>();
    ShieldStore store(std::make_shared<ChunkedStore>(memory));
    QList<Shield> expected;
    for (int i = 0; i < 30; ++i) {
        // The 64-letter key makes the records long. The letter repeats after 26 rounds, but the
        // ids come from i and stay distinct, so no record replaces another.
        const Shield s = sample(QString::number(i), QString(64, QChar('a' + i % 26)));
        testnet::await(store.add(s, seal::generate()));
        expected.append(s);
    }
    QCOMPARE(testnet::await(store.all()), expected);
    // Makes sure the list really is too long for one entry; with a shorter list the test would
    // pass without any splitting.
    QVERIFY(ShieldStore::listText(expected).size() > ChunkedStore::kCredentialManagerCap);
    for (auto it = memory->entries().cbegin(); it != memory->entries().cend(); ++it)
        QVERIFY2(it.value().toUtf8().size() <= ChunkedStore::kCredentialManagerCap, qPrintable(it.key()));
    QVERIFY(testnet::await(store.keyFor(expected.at(7).id())).has_value());
}

// ---- Analytics -------------------------------------------------------------------------------

void TestStorage::analyticsConsent_data()
{
    // The exact text "on" means consent. Nothing stored is Unset, and any other text is No,
    // including "ON" and "yes", so a value that is not understood never switches collection on.
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<Analytics::Consent>("consent");
    QTest::addColumn<QStringList>("afterStart");  // service calls from start() and screen("carte")

    // Without consent start() still calls the service, to turn collection off, and the later
    // screen() call does not reach it.
    const QStringList off{"collect off"};
    QTest::newRow("nothing stored") << std::optional<QString>() << Analytics::Consent::Unset << off;
    QTest::newRow("on") << std::optional<QString>("on") << Analytics::Consent::Yes
                        << QStringList{"collect on", "screen carte"};
    QTest::newRow("off") << std::optional<QString>("off") << Analytics::Consent::No << off;
    QTest::newRow("other text") << std::optional<QString>("yes") << Analytics::Consent::No << off;
    QTest::newRow("ON in capitals") << std::optional<QString>("ON") << Analytics::Consent::No << off;
    QTest::newRow("empty text") << std::optional<QString>("") << Analytics::Consent::No << off;
}

// Takes the steps in their order: load() reads the choice without starting, start() passes it to
// the service, and only then can screen() have an effect.
void TestStorage::analyticsConsent()
{
    QFETCH(std::optional<QString>, stored);
    QFETCH(Analytics::Consent, consent);
    QFETCH(QStringList, afterStart);

    auto memory = std::make_shared<MemoryStore>();
    if (stored)
        testnet::await(memory->write("analytics", *stored));
    auto service = std::make_shared<FakeAnalytics>();
    Analytics analytics(service);
    testnet::await(analytics.load(memory));
    QCOMPARE(analytics.consent(), consent);
    QVERIFY(!analytics.started());

    analytics.screen("accueil");  // before start: dropped, not queued
    QVERIFY(service->calls.isEmpty());

    analytics.start();
    QVERIFY(analytics.started());
    analytics.screen("carte");
    QCOMPARE(service->calls, afterStart);
    // Neither load() nor start() writes the consent back. With nothing stored both sides are an
    // empty string.
    QCOMPARE(memory->entries().value("analytics"), stored.value_or(QString()));
}

// Errors of the analytics service must not reach the caller. start() turns the exception into a
// debug message and counts as started all the same, and screen() swallows its own.
void TestStorage::analyticsFailingServiceIsHarmless()
{
    auto memory = std::make_shared<MemoryStore>(QMap<QString, QString>{{"analytics", "on"}});
    auto service = std::make_shared<FakeAnalytics>();
    service->failing = true;
    Analytics analytics(service);
    testnet::await(analytics.load(memory));
    // Has to come before start(). Qt Test also fails the test if the announced message does not
    // appear, so this checks the text as well as silencing it.
    QTest::ignoreMessage(QtDebugMsg, "analytics unavailable: collection switch failed");
    analytics.start();
    analytics.screen("resume");  // fails inside the service, silently
    QVERIFY(analytics.started());

    // Built without a service, the object takes the same path: start() reports it with a debug
    // message and screen() does nothing harmful. The pattern fixes only the beginning of the
    // message.
    Analytics withoutService;
    testnet::await(withoutService.load(memory));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression("^analytics unavailable: .+"));
    withoutService.start();
    withoutService.screen("resume");
}

// The signal marks a change of the consent, not a load. Unset to Yes gives one, loading the same
// value again gives none, and removing the entry goes back to Unset with the second.
void TestStorage::analyticsConsentIsObservable()
{
    auto memory = std::make_shared<MemoryStore>(QMap<QString, QString>{{"analytics", "on"}});
    Analytics analytics;
    QSignalSpy spy(&analytics, &Analytics::consentChanged);
    testnet::await(analytics.load(memory));
    QCOMPARE(spy.size(), 1);
    // The first index picks the emission and the second its argument, so the new consent travels
    // with the signal.
    QCOMPARE(spy.at(0).at(0).value<Analytics::Consent>(), Analytics::Consent::Yes);
    testnet::await(analytics.load(memory));  // unchanged: no second signal
    QCOMPARE(spy.size(), 1);
    testnet::await(memory->remove("analytics"));
    testnet::await(analytics.load(memory));
    QCOMPARE(spy.size(), 2);
    QCOMPARE(analytics.consent(), Analytics::Consent::Unset);
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The moc output is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestStorage)
#include "test_storage.moc"
