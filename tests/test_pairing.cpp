// Pairing codes and the pairing request.

#include <QJsonDocument>
#include <QTest>

#include "base/errors.h"
#include "https_server.h"
#include "pairing/pairing.h"

using namespace std::chrono_literals;
using testnet::Exchange;
using testnet::HttpsServer;

namespace {

// Exactly 32 characters, the only length accepted; the parse rows try 31 and 33 as well. Mixed
// case shows that the code is passed on as written.
const QString kCode = QStringLiteral("0123456789abcdef0123456789ABCDEF");
// These messages are compared whole, so a change of wording in the pairing code must be made here
// too. This one is for a code of the wrong form, the next for an address that cannot be used.
const QString kNotACode = QStringLiteral("Ce n'est pas un code Ostrevane.");
const QString kNotHttps = QString::fromUtf8(
    "Ce tableau de bord n'est pas joignable en HTTPS. Ouvrez-le sur son adresse publique "
    "(https://…) avant d'afficher le code.");
// Expected for a 403 whose body is empty or JSON, whatever error text the server gives.
const QString kExpired = QString::fromUtf8(
    "Ce code a expiré ou a déjà servi. Affichez-en un nouveau sur le tableau de bord.");

// Takes the raw JSON members and adds only the braces, so a row can also build broken JSON.
QString code(const QString &members)
{
    return QLatin1Char('{') + members + QLatin1Char('}');
}

// Flattens a payload so that one string comparison covers every field. Empty fields stay visible:
// a code without name and install ends in "|||shield".
QString payloadText(const PairPayload &p)
{
    return QStringList{p.url, p.code, p.name, p.install, p.kind}.join(QLatin1Char('|'));
}

DeviceKeyPair keyPair()
{
    DeviceKeyPair k;
    // The public key is the bytes 0 to 31 and is not derived from this seed. That is enough here,
    // as the request carries only the public half, and it gives pairRequest a fixed base64 text to
    // expect.
    k.seed = QByteArray(32, '\x01');
    for (int i = 0; i < 32; ++i)
        k.publicKey.append(char(i));
    return k;
}

// Only the address and the code are filled in; the other fields keep their defaults.
PairPayload payloadFor(const HttpsServer &server)
{
    PairPayload p;
    p.url = server.base();
    p.code = kCode;
    return p;
}

}  // namespace

// Follows a pairing code along its whole way. Pasted text is cleaned and parsed into a
// PairPayload, pair() posts that to a local HTTPS server, and shieldFromPairing turns the server's
// answer into a Shield. Most tables put the result or the failure in one expected string, so good
// and bad input share a single comparison. Each request test makes its own server, whose handler
// scripts the answer.
class TestPairing : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the tests, because pair() must be able to reach the tests' own HTTPS
    // server.
    void initTestCase() { HttpsServer::trust(); }

    void pairTextCleaning_data();
    void pairTextCleaning();
    void looksLike_data();
    void looksLike();
    void parse_data();
    void parse();
    void allowed_data();
    void allowed();

    void pairRequest();
    void pairFailures_data();
    void pairFailures();
    void pairTimeLimit();
    void pairRefusesBadKey();

    void record_data();
    void record();
};

void TestPairing::pairTextCleaning_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("object as is") << R"({"v":1})" << R"({"v":1})";
    // The low and high typographic quotes all become straight ones, otherwise the text would not
    // be JSON; the words around the braces are cut away.
    QTest::newRow("inside a sentence, typographic quotes")
        << QString::fromUtf8("Voici le code : {“v”:1,„u”:“https://a.example”} merci !")
        << R"({"v":1,"u":"https://a.example"})";
    QTest::newRow("white space trimmed") << "  \n\t{\"v\":1}\n  " << R"({"v":1})";
    // The cut runs from the first opening brace to the last closing one, so nested braces stay
    // whole.
    QTest::newRow("outermost braces") << R"(a {x {y} z} b)" << R"({x {y} z})";
    QTest::newRow("no brace") << "  hello  " << "hello";
    // The closing brace stands before the opening one, so there is no span to cut and only white
    // space is trimmed.
    QTest::newRow("closing before opening") << " }x{ " << "}x{";
    QTest::newRow("opening only") << "{ oops" << "{ oops";
}

void TestPairing::pairTextCleaning()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(pairText(text), expected);
}

void TestPairing::looksLike_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("expected");

    // This check is looser than parsing: v must be the number 1 and c any text. The length of c
    // and the address are judged later, so that a faulty code can still get a precise message.
    QTest::newRow("short c is enough") << R"({"v":1,"c":"x"})" << true;
    // JSON does not tell integers from decimals, so 1.0 counts as 1.
    QTest::newRow("v as 1.0") << R"({"v":1.0,"c":"x"})" << true;
    QTest::newRow("in a sentence")
        << QString::fromUtf8("code: {“v”:1,“c”:“abc”}.") << true;
    QTest::newRow("v as text") << R"({"v":"1","c":"x"})" << false;
    QTest::newRow("v 2") << R"({"v":2,"c":"x"})" << false;
    QTest::newRow("c a number") << R"({"v":1,"c":5})" << false;
    QTest::newRow("c missing") << R"({"v":1})" << false;
    QTest::newRow("plain text") << "bonjour" << false;
    QTest::newRow("array") << R"([{"v":1,"c":"x"}])" << true;  // the braces inside are taken
    QTest::newRow("broken JSON") << R"({"v":1,"c":)" << false;
    QTest::newRow("empty") << "" << false;
}

void TestPairing::looksLike()
{
    QFETCH(QString, text);
    QFETCH(bool, expected);
    QCOMPARE(looksLikePairCode(text), expected);
}

void TestPairing::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");  // url|code|name|install|kind, or the message

    // Valid building blocks: each row below swaps or adds one member, so a refusal can only come
    // from that change.
    const QString c = QStringLiteral("\"c\":\"") + kCode + QLatin1Char('"');
    const QString u = QStringLiteral("\"u\":\"https://shield.example.com\"");
    const QString ok = QStringLiteral("https://shield.example.com|") + kCode;

    QTest::newRow("minimal") << code("\"v\":1," + u + "," + c) << ok + "|||shield";
    // The unknown member x is ignored, so a code with extra members can still be read.
    QTest::newRow("every member") << code("\"v\":1," + u + "," + c
                                          + R"(,"n":"Boutique","i":"ins-4","k":"cloud","x":9)")
                                  << ok + "|Boutique|ins-4|cloud";
    // The kind is matched with its exact case; anything else falls back to shield instead of being
    // refused.
    QTest::newRow("k Cloud is a shield") << code("\"v\":1," + u + "," + c + R"(,"k":"Cloud")")
                                         << ok + "|||shield";
    QTest::newRow("v 1.0") << code("\"v\":1.0," + u + "," + c) << ok + "|||shield";
    // Null counts as absent for the optional members, while a value of another type, such as the
    // number 3 for n below, refuses the code.
    QTest::newRow("null n and i") << code("\"v\":1," + u + "," + c + R"(,"n":null,"i":null)")
                                  << ok + "|||shield";
    // All slashes at the end are removed, not just one, since request paths begin with their own.
    QTest::newRow("trailing slashes")
        << code("\"v\":1,\"u\":\"https://shield.example.com//\"," + c) << ok + "|||shield";
    QTest::newRow("path kept, its slash removed")
        << code("\"v\":1,\"u\":\"https://h.example/tableau/\"," + c)
        << "https://h.example/tableau|" + kCode + "|||shield";
    QTest::newRow("pasted in a chat message")
        << QString::fromUtf8("Colle ça : {“v”:1,“u”:“https://shield.example.com”,“c”:“")
               + kCode + QString::fromUtf8("”} 👍")
        << ok + "|||shield";
    // The scheme is compared without regard to case, but the address is kept as it was written.
    QTest::newRow("upper-case scheme") << code("\"v\":1,\"u\":\"HTTPS://shield.example.com\"," + c)
                                       << "HTTPS://shield.example.com|" + kCode + "|||shield";

    QTest::newRow("c of 31") << code("\"v\":1," + u + ",\"c\":\"" + kCode.left(31) + "\"")
                             << kNotACode;
    QTest::newRow("c of 33") << code("\"v\":1," + u + ",\"c\":\"" + kCode + "x\"") << kNotACode;
    QTest::newRow("v 2") << code("\"v\":2," + u + "," + c) << kNotACode;
    QTest::newRow("v as text") << code("\"v\":\"1\"," + u + "," + c) << kNotACode;
    QTest::newRow("v missing") << code(u + "," + c) << kNotACode;
    QTest::newRow("u empty") << code("\"v\":1,\"u\":\"\"," + c) << kNotACode;
    // Unlike n and i, the address is required, so null is refused here.
    QTest::newRow("u null") << code("\"v\":1,\"u\":null," + c) << kNotACode;
    QTest::newRow("u a number") << code("\"v\":1,\"u\":5," + c) << kNotACode;
    QTest::newRow("n a number") << code("\"v\":1," + u + "," + c + R"(,"n":3)") << kNotACode;
    QTest::newRow("i an object") << code("\"v\":1," + u + "," + c + R"(,"i":{})") << kNotACode;
    QTest::newRow("not JSON") << "bonjour" << kNotACode;
    QTest::newRow("broken JSON") << code("\"v\":1,") << kNotACode;
    // The code is well formed, so the user gets the message about the address and not the one
    // about the code.
    QTest::newRow("http") << code("\"v\":1,\"u\":\"http://shield.example.com\"," + c) << kNotHttps;
    // The scheme is right, but three slashes leave the host empty, which is refused like a wrong
    // scheme.
    QTest::newRow("https without host") << code("\"v\":1,\"u\":\"https:///tableau\"," + c)
                                        << kNotHttps;
    QTest::newRow("other scheme") << code("\"v\":1,\"u\":\"ftp://shield.example.com\"," + c)
                                  << kNotHttps;
    QTest::newRow("no scheme") << code("\"v\":1,\"u\":\"shield.example.com\"," + c) << kNotHttps;
    // A control character left in the address by a copy is never stored.
    for (const char *tail : {"/\\n", "//\\n", "\\n", "/\\r\\n", "/\\t", "/\\u0000", "/\\u007f", "/\\u0085"})
        QTest::newRow(qPrintable(QStringLiteral("address ending in ") + QLatin1String(tail)))
            << code("\"v\":1,\"u\":\"https://shield.example.com" + QLatin1String(tail) + "\"," + c) << kNotHttps;
    // The doubled backslash reaches the parser as a JSON escape, so the newline only exists once
    // the JSON is decoded; the address must be checked after that.
    QTest::newRow("control inside the host")
        << code("\"v\":1,\"u\":\"https://shield\\n.example.com\"," + c) << kNotHttps;
    // This newline is a real one behind the closing brace. Cleaning cuts it off, so the code is
    // accepted.
    QTest::newRow("newline after the code, outside the address")
        << code("\"v\":1," + u + "," + c) + QStringLiteral("\n") << ok + "|||shield";
    // Every request appends its path to the base address: a query or a fragment would take it in.
    QTest::newRow("base address with a query")
        << code("\"v\":1,\"u\":\"https://h.example:8443/sub/?x=1\"," + c) << kNotACode;
    QTest::newRow("base address with an empty query")
        << code("\"v\":1,\"u\":\"https://h.example?\"," + c) << kNotACode;
    // The final slash belongs to the fragment, so trimming slashes does not make this address
    // usable.
    QTest::newRow("base address with a fragment")
        << code("\"v\":1,\"u\":\"https://h.example/#/\"," + c) << kNotACode;
}

void TestPairing::parse()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QString got;
    try {
        got = payloadText(parsePairPayload(text));
    } catch (const FormatError &e) {
        // Only FormatError is expected from the parser; an exception of another type is not turned
        // into text and fails the test.
        got = e.message();
    }
    QCOMPARE(got, expected);
}

void TestPairing::allowed_data()
{
    QTest::addColumn<QUrl>("url");
    QTest::addColumn<bool>("expected");
    QTest::newRow("https") << QUrl("https://a.example") << true;
    QTest::newRow("https with port and path") << QUrl("https://a.example:8443/x") << true;
    QTest::newRow("http") << QUrl("http://a.example") << false;
    // With a single slash, "x" is the path and the host is empty.
    QTest::newRow("no host") << QUrl("https:/x") << false;
    QTest::newRow("empty") << QUrl() << false;
}

void TestPairing::allowed()
{
    QFETCH(QUrl, url);
    QFETCH(bool, expected);
    QCOMPARE(allowedUrl(url), expected);
}

void TestPairing::pairRequest()
{
    HttpsServer server([](Exchange &ex) {
        ex.json(201, R"({"device":{"id":"d-1"},"install":{"id":"i-1","name":"Boutique"},"key":"s3"})");
    });
    // The quotes and the accent in the device name test JSON escaping and UTF-8 in the body
    // checked below.
    const QJsonObject answer = testnet::await(pair(payloadFor(server), keyPair(),
                                                   QString::fromUtf8("PC \"Léa\""),
                                                   QStringLiteral("windows"), QString()));
    QCOMPARE(answer.value("key").toString(), QStringLiteral("s3"));

    QCOMPARE(server.requests().size(), 1);
    const auto &r = server.requests().first();
    QCOMPARE(r.method, QByteArray("POST"));
    QCOMPARE(r.target, QByteArray("/api/pair"));
    QCOMPARE(r.header("Content-Type"), QByteArray("application/json"));
    // The device gets its key only from this answer, so there is nothing to authorize with yet.
    QVERIFY(!r.hasHeader("Authorization"));
    QVERIFY(!r.hasHeader("Accept"));
    // Compared byte by byte, so the order of the members is fixed too. The empty push token is
    // sent and not left out, and "é" travels as the two bytes c3 a9. The literal is split after a9
    // because the following "a" would otherwise be read as part of the hex escape.
    QCOMPARE(r.body, QByteArray("{\"code\":\"0123456789abcdef0123456789ABCDEF\","
                                "\"name\":\"PC \\\"L\xc3\xa9" "a\\\"\",\"platform\":\"windows\","
                                "\"push_token\":\"\","
                                "\"public_key\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=\"}"));
}

void TestPairing::pairFailures_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    // For a 403 the server's own text is dropped in favour of the fixed message, which tells the
    // user what to do next.
    QTest::newRow("403 with its own error") << 403 << QByteArray(R"({"error":"code used"})")
                                            << "ApiException 403 " + kExpired;
    QTest::newRow("403 empty") << 403 << QByteArray() << "ApiException 403 " + kExpired;
    QTest::newRow("500 empty") << 500 << QByteArray()
                               << "ApiException 500 Association impossible (500)";
    // For other statuses a textual "error" is shown as it is; when it is missing or not text, as
    // in the next row, a general message with the status takes its place.
    QTest::newRow("400 with error") << 400 << QByteArray(R"({"error":"Code inconnu"})")
                                    << "ApiException 400 Code inconnu";
    QTest::newRow("409 numeric error") << 409 << QByteArray(R"({"error":5})")
                                       << "ApiException 409 Association impossible (409)";
    // Only 201 means paired: a 200 fails even though its body holds a device and a key.
    QTest::newRow("200 is not 201")
        << 200 << QByteArray(R"({"device":{"id":"d"},"key":"k"})")
        << "ApiException 200 Association impossible (200)";
    QTest::newRow("500 HTML") << 500 << QByteArray("<html>oops</html>") << "FormatError";
    // The body is decoded before the status is looked at, so HTML hides even the 403 message. An
    // empty body is not decoded at all, which is why the empty 403 above still gets that message.
    QTest::newRow("403 HTML, decoded first") << 403 << QByteArray("<html>") << "FormatError";
    QTest::newRow("201 array") << 201 << QByteArray("[1]") << "TypeError";
    // Nothing to decode is no format error; it fails because a 201 must carry an object, as with
    // the array and the text value.
    QTest::newRow("201 empty") << 201 << QByteArray() << "TypeError";
    QTest::newRow("201 text value") << 201 << QByteArray(R"("ok")") << "TypeError";
}

void TestPairing::pairFailures()
{
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);

    // Status and body are captured by value, so the handler owns what it sends.
    HttpsServer server([=](Exchange &ex) { ex.json(status, body); });
    const auto e = testnet::failure(
        pair(payloadFor(server), keyPair(), QStringLiteral("PC"), QStringLiteral("windows"),
             QStringLiteral("tok")));
    // The failure is turned into text holding its type and, for an ApiException, the status and
    // message, so one column can describe them all.
    QCOMPARE(testnet::describeFailure(e), expected);
}

void TestPairing::pairTimeLimit()
{
    // The head comes at once; the limit is on the whole answer.
    HttpsServer server([](Exchange &ex) {
        // The answer is begun and one piece of JSON is sent, but it is never ended. A limit that
        // covered only the head would be met here and the call would wait on.
        ex.begin(201, {{"Content-Type", "application/json"}});
        ex.chunk(R"({"device":)");
    });
    // A short limit in place of the default keeps the test quick.
    const auto e = testnet::failure(pair(payloadFor(server), keyPair(), QStringLiteral("PC"),
                                         QStringLiteral("windows"), QString(), 400ms));
    QCOMPARE(testnet::describeFailure(e), QStringLiteral("TimeoutError"));
    // Running out of time must also end the connection; the server notices that a little later,
    // hence the retrying comparison.
    QTRY_COMPARE(server.peerClosures(), 1);  // its client was closed
}

void TestPairing::pairRefusesBadKey()
{
    HttpsServer server([](Exchange &ex) { ex.json(201, "{}"); });
    DeviceKeyPair k = keyPair();
    // Leaves 31 bytes, one short of a valid key.
    k.publicKey.chop(1);
    const auto e = testnet::failure(pair(payloadFor(server), k, QStringLiteral("PC"),
                                         QStringLiteral("windows"), QString()));
    QCOMPARE(testnet::describeFailure(e), QStringLiteral("CryptoError"));
    // The key is checked before anything is sent, so a bad one does not use up the pairing code.
    QCOMPARE(server.requests().size(), 0);
}

void TestPairing::record_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("expected");  // name|install id, or the failure

    // The members a Shield cannot do without; the failing rows below each lack one or give it the
    // wrong type.
    const QByteArray dev = R"("device":{"id":"d-7"},"key":"bearer-1")";
    QTest::newRow("shield takes install.name")
        << "shield" << "{" + dev + R"(,"install":{"id":"i-9","name":"Boutique Lyon"}})"
        << "Boutique Lyon|i-9";
    // Name and install id fall back separately: the name is empty and the id is missing, so both
    // come from the code.
    QTest::newRow("shield, empty install.name") << "shield"
                                                << "{" + dev + R"(,"install":{"name":""}})"
                                                << "Code name|code-install";
    QTest::newRow("shield without install") << "shield" << "{" + dev + "}"
                                            << "Code name|code-install";
    // For a cloud only the name is kept from the code; the install id still comes from the answer.
    QTest::newRow("cloud keeps the code's name")
        << "cloud" << "{" + dev + R"(,"install":{"id":"acct-2","name":"Compte"}})"
        << "Code name|acct-2";
    // A wrong type for install counts as absent, since the code can stand in for it. For device
    // the same mistake is a TypeError, because nothing else supplies its id.
    QTest::newRow("install not an object") << "shield" << "{" + dev + R"(,"install":"x"})"
                                           << "Code name|code-install";
    QTest::newRow("no device id") << "shield" << QByteArray(R"({"device":{},"key":"k"})")
                                  << "TypeError";
    QTest::newRow("device not an object") << "shield" << QByteArray(R"({"device":"d","key":"k"})")
                                          << "TypeError";
    QTest::newRow("no key") << "shield" << QByteArray(R"({"device":{"id":"d"}})") << "TypeError";
}

void TestPairing::record()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, answer);
    QFETCH(QString, expected);

    PairPayload p;
    p.url = QStringLiteral("https://shield.example.com");
    p.code = kCode;
    p.name = QStringLiteral("Code name");
    p.install = QStringLiteral("code-install");
    p.kind = kind;
    try {
        // The answer goes in as the plain object pair() returns, so this step is tested without a
        // server.
        const Shield s = shieldFromPairing(p, QJsonDocument::fromJson(answer).object());
        QCOMPARE(s.name() + QLatin1Char('|') + s.installId(), expected);
        // The id joins address and device id with "#", so pairing again with the same dashboard
        // under a new device id gives another record.
        QCOMPARE(s.id(), QStringLiteral("https://shield.example.com#d-7"));
        QCOMPARE(s.url(), p.url);
        QCOMPARE(s.deviceId(), QStringLiteral("d-7"));
        QCOMPARE(s.key(), QStringLiteral("bearer-1"));
        QCOMPARE(s.kind(), kind);
    } catch (...) {
        // A good row that throws also fails here, because the failure text cannot equal its
        // "name|install id".
        QCOMPARE(testnet::describeFailure(std::current_exception()), expected);
    }
}

QTEST_GUILESS_MAIN(TestPairing)
#include "test_pairing.moc"
