// The brand watch: its views over the service's answers and the words and choices of its section.

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include "base/lang.h"
#include "cloud/cloud_brand_wording.h"
#include "cloud/cloud_models.h"

using namespace Qt::Literals::StringLiterals;
namespace B = BrandWording;

// Makes BrandHit known to Qt's meta-type system, because folding_data() keeps a QList<BrandHit> in
// a test column and QFETCH reads it back by type. It has to stand at global scope, ahead of the
// unnamed namespace.
Q_DECLARE_METATYPE(BrandHit)

namespace {

// Text that does not parse, or whose top level is not an object, gives an empty object without any
// error. A typo in a row therefore reads like an answer with no keys, so check new fixtures
// against a value that is not a default.
QJsonObject obj(const QByteArray &json) { return QJsonDocument::fromJson(json).object(); }
// Builds a finding directly, without going through BrandView::hits() and the filter it applies to
// the entries of the array.
BrandHit hit(const QByteArray &json) { return BrandHit(obj(json)); }

// 22 December 2025, 10:40 UTC, and times around it in seconds.
constexpr qint64 nowS = 1766400000;
// Passed to each wording function that needs a clock, so ages do not depend on the day the test
// runs. 1766396400 is 3600 s earlier and reads as 1 h, 1766398800 is 1200 s earlier and reads as
// 20 min, and 1766403600 is one hour ahead.
const QDateTime now = QDateTime::fromSecsSinceEpoch(nowS);

// Gives n findings from the same text, so they share their id and cannot be told apart. That is
// enough for folding(), which compares sizes only; foldedKeepsServerOrder() builds its own list
// with distinct ids.
QList<BrandHit> many(int n, const char *json)
{
    QList<BrandHit> out;
    for (int i = 0; i < n; ++i)
        out << hit(json);
    return out;
}

// Switches the app's language to English until the end of the enclosing scope. The destructor
// matters because a failing QCOMPARE returns from the function at once, and a plain reset on the
// last line would then be skipped.
struct English {
    English() { appLang().set(u"en"_s); }
    // Goes back to French outright, not to the language found at construction, so nesting two of
    // these would leave French as soon as the inner one ends.
    ~English() { appLang().set(u"fr"_s); }
};

}  // namespace

// A slot whose name ends in _data fills the table for the slot of the same name, which QTest then
// runs once per row. Where both languages are checked, French comes first, as the resting
// language, and an English object is created for the remaining lines. The language is global to
// the process, so a test must not leave it changed.
class TestCloudBrandWording : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // QTest calls this after each test function and each data row, passed or failed. It does not
    // run before the first one, but viewReadsItsKeys() comes first in order and compares no
    // translated text.
    void cleanup() { appLang().set(u"fr"_s); }

    // ---- The views

    void viewReadsItsKeys()
    {
        // Mixes good values with near misses: a fractional time, a count sent as text, a
        // fractional count, and a hits array in which only two of the five entries are objects.
        const BrandView v(obj(R"({"target":"boutique-lumen.fr","shared":false,"leaks_off":true,
            "next_manual":1766403600.7,"run":{"running":true,"finished":1766396400,"checked":412,"ct":"error"},
            "counts":{"high":2,"medium":"3","low":4.9,"dismissed":1},
            "hits":[{"id":7},3,"x",null,{"id":9.8}]})"));
        QCOMPARE(v.target(), u"boutique-lumen.fr"_s);
        QVERIFY(!v.shared());
        QVERIFY(v.leaksOff());
        // 1766403600.7 must read as nowS + 3600; rounding up would give one second more and fail.
        QCOMPARE(v.nextManual()->toSecsSinceEpoch(), nowS + 3600);
        QVERIFY(v.running());
        QCOMPARE(v.finished()->toSecsSinceEpoch(), nowS - 3600);
        QCOMPARE(v.checked(), 412);
        QCOMPARE(v.ct(), u"error"_s);
        QCOMPARE(v.high(), 2);
        // The count was sent as the text "3". Text is not converted to a number, so it reads as 0
        // and not as 3.
        QCOMPARE(v.medium(), 0);
        // 4.9 loses its fraction and is not rounded to 5.
        QCOMPARE(v.low(), 4);
        QCOMPARE(v.dismissed(), 1);
        const auto hits = v.hits();
        // The 3, the "x" and the null are dropped without leaving default findings in their place,
        // so the object with id 9.8 moves up to index 1, where its id reads as 9.
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[0].id(), 7);
        QCOMPARE(hits[1].id(), 9);
    }

    // Flags are true only for true, texts "" unless text, times only for positive numbers.
    void viewCoercions_data()
    {
        // There is no column for expected values: each row has to read exactly like the empty
        // object, and the test body holds those defaults once for all of them.
        QTest::addColumn<QByteArray>("json");
        QTest::addRow("empty") << QByteArray("{}");
        QTest::addRow("wrong types") << QByteArray(R"({"target":5,"shared":"true","leaks_off":1,"next_manual":"1766403600",
            "run":[1],"counts":"many","hits":{"id":1}})");
        // A key present with null must behave like a missing key, at the top level as well as for
        // the nested run, counts and hits.
        QTest::addRow("nulls") << QByteArray(R"({"target":null,"shared":null,"run":null,"counts":null,"hits":null,
            "next_manual":null})");
        // Neither a negative time nor 0 is a time, so finished stays empty and does not become 1
        // January 1970. A running of 1 is not true, and a checked of "9" is not a number.
        QTest::addRow("absurd times") << QByteArray(R"({"next_manual":-5,"run":{"finished":0,"running":1,"checked":"9"}})");
        // 1e300 does not fit in a 64-bit integer at all. 1e17 does fit as seconds, but in
        // milliseconds it would be 1e20, beyond qint64. Both must give no time, which calls for a
        // range check before the conversion.
        QTest::addRow("time past the year 9999") << QByteArray(R"({"next_manual":1e300,"run":{"finished":1e17}})");
    }
    void viewCoercions()
    {
        QFETCH(QByteArray, json);
        const BrandView v(obj(json));
        QCOMPARE(v.target(), QString());
        QVERIFY(!v.shared());
        QVERIFY(!v.leaksOff());
        QVERIFY(!v.nextManual());
        QVERIFY(!v.running());
        QVERIFY(!v.finished());
        QCOMPARE(v.checked(), 0);
        QCOMPARE(v.high() + v.medium() + v.low() + v.dismissed(), 0);
        QVERIFY(v.hits().isEmpty());
        // A cool-down that cannot be read does not hold the search back: without a usable
        // next_manual, and with nothing running, a search is allowed.
        QVERIFY(B::canSearch(v, false, now));
        // The answer here is no value at all, not an empty text or a line of zeros.
        QVERIFY(!B::countsLine(v));
    }

    void hitReadsItsKeys()
    {
        // Each key carries a value different from its default, so a misspelt key in the view would
        // show up. The similarity of 72.9 must come out as 72, cut and not rounded.
        const BrandHit h = hit(R"({"id":12,"source":"leak","domain":"d","title":"t","risk":"high","state":"watch",
            "gone":true,"similarity":72.9,"password":true,"mx":"mx.d","ips":"1.2.3.4","registrar":"R",
            "created_on":"2025-12-01","first_seen":1766396400,"change":"ip,mx","changed_at":1766398800,"secret":"aws_key"})");
        QCOMPARE(h.id(), 12);
        QVERIFY(h.leak());
        QCOMPARE(h.similarity(), 72);
        QVERIFY(h.gone());
        QVERIFY(h.password());
        QCOMPARE(h.createdOn(), u"2025-12-01"_s);
        QCOMPARE(h.firstSeen()->toSecsSinceEpoch(), nowS - 3600);
        QCOMPARE(h.changedAt()->toSecsSinceEpoch(), nowS - 1200);
        QCOMPARE(h.secret(), u"aws_key"_s);
        // The same strict reading on one finding: "12" as text gives id 0, "yes" and 1 are not
        // true, and false is not text. The source is compared with its case, so "LEAK" is not a
        // leak.
        const BrandHit odd = hit(R"({"id":"12","source":"LEAK","gone":"yes","password":1,"mx":false,"first_seen":"x"})");
        QCOMPARE(odd.id(), 0);
        QVERIFY(!odd.leak());
        QVERIFY(!odd.gone());
        QVERIFY(!odd.password());
        QCOMPARE(odd.mx(), QString());
        QVERIFY(!odd.firstSeen());
    }

    // ---- What a finding is

    void brandLine_data()
    {
        // The line is a list of parts joined by " · ". The rows fix which parts appear, their
        // order, and the texts used when a finding has no other part to show.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        // 60 is the lowest similarity called a copy; the next row, at 59, gets the weaker wording.
        // The pair pins the limit from both sides.
        QTest::addRow("similar 60 is a copy") << QByteArray(R"({"similarity":60})") << u"copie votre site (60 %)"_s
                                             << u"copies your site (60 %)"_s;
        QTest::addRow("similar 59 is a likeness") << QByteArray(R"({"similarity":59})")
                                                 << u"ressemble à 59 % à votre site"_s << u"59 % like your site"_s;
        // The opening about having no website appears only when the mailbox is the sole part. With
        // a password part beside it, as in the next row, the finding plainly has a page and the
        // opening would contradict it.
        QTest::addRow("mailbox only") << QByteArray(R"({"mx":"mx.x"})")
                                      << u"pas de site, mais une messagerie · peut envoyer et recevoir des e-mails"_s
                                      << u"no website, but a mailbox · can send and receive e-mail"_s;
        QTest::addRow("mailbox with another part gets no lead")
            << QByteArray(R"({"mx":"mx.x","password":true})")
            << u"demande un mot de passe · peut envoyer et recevoir des e-mails"_s
            << u"asks for a password · can send and receive e-mail"_s;
        // Fixes the order of the parts: gone, similarity, password, mailbox, certificate. The keys
        // of the text stand in another order, which must not matter. The address in ips adds
        // nothing, because the online wording is a fallback for a line with no other part.
        QTest::addRow("everything in order")
            << QByteArray(R"({"gone":true,"similarity":80,"password":true,"mx":"m","source":"ct","ips":"1.1.1.1"})")
            << u"ne répond plus · copie votre site (80 %) · demande un mot de passe · peut envoyer et recevoir des "
               u"e-mails · certificat HTTPS à votre nom"_s
            << u"no longer answers · copies your site (80 %) · asks for a password · can send and receive e-mail · "
               u"HTTPS certificate with your name"_s;
        QTest::addRow("online page with a title") << QByteArray(R"({"ips":"1.1.1.1","title":"Boutique"})")
                                                  << u"page en ligne : « Boutique »"_s << u"page online: “Boutique”"_s;
        QTest::addRow("online page without a title") << QByteArray(R"({"ips":"1.1.1.1"})")
                                                     << u"enregistré et en ligne"_s << u"registered and online"_s;
        // Being gone is already a part, so the online fallback stays away; otherwise the line
        // would say both that the site no longer answers and that it is online.
        QTest::addRow("gone with addresses says only gone") << QByteArray(R"({"ips":"1.1.1.1","gone":true})")
                                                            << u"ne répond plus"_s << u"no longer answers"_s;
        QTest::addRow("nothing known") << QByteArray("{}") << QString() << QString();
        // A leak has its own sentence and skips the look-alike parts, so the similarity of 90
        // leaves no trace in the text.
        QTest::addRow("leak with a secret")
            << QByteArray(R"({"source":"leak","secret":"supabase_service","similarity":90})")
            << u"un secret semble être dans ce fichier public (clé service_role Supabase) : changez-le tout de suite"_s
            << u"a secret seems to be in this public file (Supabase service_role key): change it now"_s;
        // A kind without a wording of its own is shown as the service sent it, so the sentence
        // never has empty brackets.
        QTest::addRow("leak of an unknown secret") << QByteArray(R"({"source":"leak","secret":"jwt"})")
                                                   << u"un secret semble être dans ce fichier public (jwt) : changez-le tout de suite"_s
                                                   << u"a secret seems to be in this public file (jwt): change it now"_s;
        QTest::addRow("leak without a secret") << QByteArray(R"({"source":"leak"})") << u"du code public cite votre site"_s
                                               << u"public code names your site"_s;
    }
    void brandLine()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        QCOMPARE(B::brandLine(hit(json)), fr);
        // Has to come after the French comparison, since it acts on all that follows in the
        // function. The line is then built again, because the language is read when the wording
        // function is called.
        English english;
        QCOMPARE(B::brandLine(hit(json)), en);
    }

    void changeText_data()
    {
        // The service sends what changed as words separated by commas. Each is translated on its
        // own and the results are joined with a comma and a space.
        QTest::addColumn<QString>("tokens");
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        QTest::addRow("ip and mx") << u"ip,mx"_s << u"nouvelle adresse IP, messagerie ajoutée"_s
                                   << u"new IP address, mailbox added"_s;
        // The phrases follow the order of the words received; unlike brandLine(), no order of its
        // own is imposed.
        QTest::addRow("every word") << u"password,clone,page,gone,back,secret"_s
                                    << u"demande maintenant un mot de passe, copie maintenant votre site, page modifiée, "
                                       u"ne répond plus, de nouveau en ligne, un secret est apparu dans le fichier"_s
                                    << u"now asks for a password, now copies your site, page changed, no longer answers, "
                                       u"back online, a secret appeared in the file"_s;
        // An unknown word passes through unchanged and is not dropped. "IP" in capitals counts as
        // unknown, since words are matched with their case, while "ip" would become the new
        // address phrase.
        QTest::addRow("unknown tokens stay") << u"dns,IP"_s << u"dns, IP"_s << u"dns, IP"_s;
    }
    void changeText()
    {
        QFETCH(QString, tokens);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        QCOMPARE(B::changeText(tokens), fr);
        English english;
        QCOMPARE(B::changeText(tokens), en);
    }

    void riskAndSecretWords_data()
    {
        QTest::addColumn<QString>("risk");
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        QTest::addColumn<quint32>("color");  // 0: the outline colour
        QTest::addRow("high") << u"high"_s << u"urgent"_s << u"urgent"_s << B::red;
        QTest::addRow("medium") << u"medium"_s << u"à regarder"_s << u"to check"_s << B::amber;
        // The cast is needed: QTest checks a value's type against its column, and a bare 0 is an
        // int, not a quint32.
        QTest::addRow("low") << u"low"_s << u"sans risque visible"_s << u"no visible risk"_s << quint32(0);
        // Case counts here too, so "HIGH" is not "high" and falls back to the text and missing
        // colour of a low risk.
        QTest::addRow("unknown") << u"HIGH"_s << u"sans risque visible"_s << u"no visible risk"_s << quint32(0);
    }
    void riskAndSecretWords()
    {
        QFETCH(QString, risk);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        QFETCH(quint32, color);
        QCOMPARE(B::riskText(risk), fr);
        // riskColor() gives no value when a risk has no colour of its own; value_or(0) maps that
        // to the 0 used in the table.
        QCOMPARE(B::riskColor(risk).value_or(0), color);
        English english;
        QCOMPARE(B::riskText(risk), en);
    }

    void secretText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        QTest::addRow("supabase secret") << u"supabase_secret"_s << u"clé secrète Supabase"_s << u"Supabase secret key"_s;
        QTest::addRow("stripe") << u"stripe_secret"_s << u"clé secrète Stripe"_s << u"Stripe secret key"_s;
        QTest::addRow("aws") << u"aws_key"_s << u"clé d’accès AWS"_s << u"AWS access key"_s;
        QTest::addRow("plain") << u"plain_secret"_s << u"mot de passe ou clé en clair"_s
                               << u"password or key in clear text"_s;
        // A kind not in the list comes back as it is, in both languages, so a new kind from the
        // service still shows something readable.
        QTest::addRow("other") << u"gh_token"_s << u"gh_token"_s << u"gh_token"_s;
    }
    void secretText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        QCOMPARE(B::secretText(kind), fr);
        English english;
        QCOMPARE(B::secretText(kind), en);
    }

    // ---- The section's status

    void status_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        // Without a finished time there is no last search to date, so the line announces the first
        // one and names the target.
        QTest::addRow("never searched") << QByteArray(R"({"target":"a.fr"})")
                                        << u"Première recherche pour a.fr dans les prochaines heures."_s
                                        << u"First search for a.fr in the next hours."_s;
        // 1766396400 is 3600 s before now, hence 1 h. The 1200 domains are grouped with a narrow
        // no-break space in English as well as in French.
        QTest::addRow("finished an hour ago")
            << QByteArray(R"({"target":"a.fr","run":{"finished":1766396400,"checked":1200}})")
            << u"Dernière recherche il y a 1 h : 1\u202F200 domaines proches de a.fr vérifiés."_s
            << u"Last search 1 h ago: 1\u202F200 domains close to a.fr checked."_s;
        // A running search replaces the sentence on the last one, even though finished is set. The
        // notes on unreadable certificates and on the leak search are then added after it, in that
        // order.
        QTest::addRow("running, logs unreadable, leaks off")
            << QByteArray(R"({"target":"a.fr","leaks_off":true,"run":{"running":true,"finished":1766396400,"ct":"error"}})")
            << u"Recherche en cours… Certificats illisibles aujourd’hui (crt.sh indisponible). Recherche de fuites pas "
               u"encore activée."_s
            << u"Search running… Certificates unreadable today (crt.sh unavailable). Leak search not turned on yet."_s;
    }
    void status()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        const BrandView v(obj(json));
        QCOMPARE(B::statusLine(v, now), fr);
        English english;
        QCOMPARE(B::statusLine(v, now), en);
    }

    void countsAndNothing()
    {
        const BrandView done(obj(R"({"run":{"finished":1766396400},"counts":{"high":1,"medium":2,"low":3,"dismissed":4}})"));
        QCOMPARE(B::countsLine(done).value_or(QString()),
                 u"1 urgent(s) · 2 à regarder · 3 sans risque visible · 4 sans danger"_s);
        // This answer has non-zero counts but no hits, and the text still appears: nothingFound()
        // goes by the list of findings and the finished run, not by the counters.
        QCOMPARE(B::nothingFound(done).value_or(QString()),
                 u"Rien trouvé : aucun domaine proche du vôtre n’est enregistré."_s);
        const BrandView found(obj(R"({"run":{"finished":1766396400},"hits":[{"id":1}]})"));
        QVERIFY(!B::nothingFound(found));
        // Before a first run has finished, an empty list proves nothing, so no text claims that
        // nothing was found.
        QVERIFY(!B::nothingFound(BrandView(obj("{}"))));
        English english;
        QCOMPARE(B::countsLine(done).value_or(QString()), u"1 urgent · 2 to check · 3 no visible risk · 4 harmless"_s);
        QCOMPARE(B::sharedText(u"x.corvel.app"_s),
                 u"Your app is on a shared domain (x.corvel.app): the look-alike watch needs a domain of your own, such "
                 u"as mon-site.fr."_s);
    }

    void search_data()
    {
        // A search is allowed only when the caller is not busy, the service reports no run and the
        // cool-down is over. Each refusing row breaks just one of these conditions, so a failure
        // points at the one concerned.
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("allowed");
        QTest::addRow("idle") << QByteArray("{}") << false << true;
        QTest::addRow("busy") << QByteArray("{}") << true << false;
        QTest::addRow("running") << QByteArray(R"({"run":{"running":true}})") << false << false;
        QTest::addRow("cool-down an hour ahead") << QByteArray(R"({"next_manual":1766403600})") << false << false;
        QTest::addRow("cool-down over") << QByteArray(R"({"next_manual":1766396400})") << false << true;
        // The limit itself counts as over: at next_manual equal to now the search is allowed
        // again, with no extra second to wait.
        QTest::addRow("cool-down ends now") << QByteArray(R"({"next_manual":1766400000})") << false << true;
    }
    void search()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, busy);
        QFETCH(bool, allowed);
        QCOMPARE(B::canSearch(BrandView(obj(json)), busy, now), allowed);
    }

    // ---- Which cards show

    void folding_data()
    {
        // The folded list keeps findings of high or medium risk that are neither gone nor
        // dismissed, up to 30. The expanded list takes any finding, up to 300.
        QTest::addColumn<QList<BrandHit>>("hits");
        QTest::addColumn<int>("folded");
        QTest::addColumn<int>("expanded");
        QTest::addColumn<QString>("toggle");  // folded; "" for none
        // All forty matter, yet the folded list stops at 30, so the toggle announces 40 - 30 = 10
        // more. Hidden therefore includes findings cut by the limit, not just those filtered out.
        QTest::addRow("forty urgent") << many(40, R"({"risk":"high"})") << 30 << 40 << u"Voir tout (10 de plus)"_s;
        // Two urgent findings stay. The low, the gone and the dismissed one are each hidden for a
        // different reason, which makes 5 - 2 = 3 for the toggle.
        QTest::addRow("the hidden are counted")
            << (many(2, R"({"risk":"high"})") + many(1, R"({"risk":"low"})") + many(1, R"({"risk":"high","gone":true})")
                + many(1, R"({"risk":"medium","state":"dismissed"})"))
            << 2 << 5 << u"Voir tout (3 de plus)"_s;
        QTest::addRow("all matter") << many(3, R"({"risk":"medium","state":"watch"})") << 3 << 3 << QString();
        QTest::addRow("none") << QList<BrandHit>() << 0 << 0 << QString();
        // Nothing of low risk shows while folded, and the expanded list stops at 300. The number
        // in the toggle is the size of the whole report less what is shown folded: 1000 - 0.
        QTest::addRow("an enormous report") << many(1000, R"({"risk":"low"})") << 0 << 300
                                            << u"Voir tout (1\u202F000 de plus)"_s;
    }
    void folding()
    {
        QFETCH(QList<BrandHit>, hits);
        QFETCH(int, folded);
        QFETCH(int, expanded);
        QFETCH(QString, toggle);
        QCOMPARE(B::shownHits(hits, false).size(), folded);
        QCOMPARE(B::shownHits(hits, true).size(), expanded);
        QCOMPARE(B::toggleText(hits, false).value_or(QString()), toggle);
        // Once expanded, the text no longer depends on the findings: even the empty list, which
        // has no toggle while folded, gets it.
        QCOMPARE(B::toggleText(hits, true).value_or(QString()), u"Voir seulement ce qui compte"_s);
    }

    void foldedKeepsServerOrder()
    {
        // Six findings with ids 0 to 5, where even ids are high and odd ones low. Folding must
        // remove 1, 3 and 5 and leave the others in the order received, without sorting or
        // regrouping them.
        QList<BrandHit> hits;
        for (int i = 0; i < 6; ++i)
            hits << hit(QByteArray(R"({"risk":")") + (i % 2 ? "low" : "high") + "\",\"id\":" + QByteArray::number(i) + "}");
        QList<qint64> ids;
        for (const BrandHit &h : B::shownHits(hits, false))
            ids << h.id();
        QCOMPARE(ids, (QList<qint64>{0, 2, 4}));
    }

    // ---- One card

    void card_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QStringList>("labels");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("faded");
        QTest::addColumn<QStringList>("buttons");  // label=state
        // For a look-alike the name is the domain, and the title "Shop" is not used. The new state
        // adds no label beside the risk. The request button carries an empty state, hence the text
        // ending in "=", since it does not move the finding to another state.
        QTest::addRow("new look-alike")
            << QByteArray(R"({"risk":"high","state":"new","domain":"b0utique.fr","title":"Shop"})")
            << QStringList{u"URGENT"_s} << u"b0utique.fr"_s << false
            << QStringList{u"Suivre=watch"_s, u"C’est sans danger=dismissed"_s, u"Demande de fermeture="_s};
        // The button leading to the state the finding is already in is left out, so Suivre is gone
        // here. The state shows as a second label after the risk.
        QTest::addRow("watched")
            << QByteArray(R"({"risk":"medium","state":"watch","domain":"d"})") << QStringList{u"À REGARDER"_s, u"SUIVI"_s}
            << u"d"_s << false << QStringList{u"C’est sans danger=dismissed"_s, u"Demande de fermeture="_s};
        // A dismissed finding is faded and has the way back to new, which the other rows do not
        // offer.
        QTest::addRow("harmless")
            << QByteArray(R"({"risk":"low","state":"dismissed","domain":"d"})")
            << QStringList{u"SANS RISQUE VISIBLE"_s, u"SANS DANGER"_s} << u"d"_s << true
            << QStringList{u"Suivre=watch"_s, u"Remettre à regarder=new"_s, u"Demande de fermeture="_s};
        // A look-alike that no longer answers has nothing left to close, so the request button
        // goes. It is faded like a dismissed one, though its state is still new.
        QTest::addRow("gone look-alike has no takedown")
            << QByteArray(R"({"risk":"high","state":"new","domain":"d","gone":true})") << QStringList{u"URGENT"_s}
            << u"d"_s << true << QStringList{u"Suivre=watch"_s, u"C’est sans danger=dismissed"_s};
        // Differs from a look-alike in three ways: the name is the title and not the domain, the
        // request is worded as a removal, and it stays although the finding is gone. The unknown
        // state "weird" is treated like new.
        QTest::addRow("a leak always has its removal")
            << QByteArray(R"({"risk":"high","state":"weird","source":"leak","domain":"d","title":"org/repo","gone":true})")
            << QStringList{u"URGENT"_s} << u"org/repo"_s << true
            << QStringList{u"Suivre=watch"_s, u"C’est sans danger=dismissed"_s, u"Demande de retrait="_s};
    }
    void card()
    {
        QFETCH(QByteArray, json);
        QFETCH(QStringList, labels);
        QFETCH(QString, name);
        QFETCH(bool, faded);
        QFETCH(QStringList, buttons);
        const BrandHit h = hit(json);
        QCOMPARE(B::labels(h), labels);
        QCOMPARE(B::name(h), name);
        QCOMPARE(B::faded(h), faded);
        QStringList got;
        // Joins label and state into one text per button, so a single comparison covers the
        // wording, the target state and the order.
        for (const B::Button &b : B::buttons(h))
            got << b.label + u'=' + b.state;
        QCOMPARE(got, buttons);
    }

    void factsAndChange()
    {
        const BrandHit h = hit(R"({"ips":"1.2.3.4","mx":"mx.d","registrar":"Namecheap","created_on":"2025-12-01",
            "first_seen":1766396400,"change":"ip,mx","changed_at":1766398800})");
        QCOMPARE(B::factsLine(h, now),
                 u"IP 1.2.3.4 · MX mx.d · enregistré chez Namecheap · créé le 2025-12-01 · vu il y a 1 h"_s);
        QCOMPARE(B::changeLine(h, now).value_or(QString()),
                 u"Changé il y a 20 min : nouvelle adresse IP, messagerie ajoutée."_s);
        // Each fact is left out when its value is missing, down to an empty line with no
        // separators.
        QCOMPARE(B::factsLine(hit("{}"), now), QString());
        // The change line needs both what changed and when. This finding lacks the time and the
        // next one lacks the words; neither gives a half-filled sentence.
        QVERIFY(!B::changeLine(hit(R"({"change":"ip"})"), now));
        QVERIFY(!B::changeLine(hit(R"({"changed_at":1766398800})"), now));
        English english;
        QCOMPARE(B::factsLine(h, now),
                 u"IP 1.2.3.4 · MX mx.d · registered with Namecheap · created on 2025-12-01 · seen 1 h ago"_s);
        QCOMPARE(B::changeLine(h, now).value_or(QString()), u"Changed 20 min ago: new IP address, mailbox added."_s);
    }

    void evidenceWords()
    {
        QCOMPARE(B::evidenceTitle(true), u"Demande de retrait copiée"_s);
        QCOMPARE(B::evidenceTitle(false), u"Demande de fermeture copiée"_s);
        QCOMPARE(B::evidenceBody(u"abuse@reg.example"_s),
                 u"À envoyer à : abuse@reg.example (le service d’abus du bureau d’enregistrement)."_s);
        // Without an address the sentence changes as a whole and tells the user whom to look for,
        // so no empty recipient is shown.
        QCOMPARE(B::evidenceBody(QString()),
                 u"Pas d’adresse d’abus trouvée : envoyez-la au bureau d’enregistrement ou à l’hébergeur."_s);
        // The clipboard gets the subject, a blank line and the body. The recipient, given first,
        // is not copied, as evidenceBody() is what shows it.
        QCOMPARE(B::evidenceClipboard({u"to"_s, u"Sujet"_s, u"Corps"_s}), u"Sujet\n\nCorps"_s);
        QCOMPARE(B::evidenceLang(), u"fr"_s);
        English english;
        QCOMPARE(B::evidenceLang(), u"en"_s);
        QCOMPARE(B::evidenceTitle(true), u"Removal request copied"_s);
        QCOMPARE(B::evidenceBody(u"a@b"_s), u"Send to: a@b (the registrar’s abuse desk)."_s);
        QCOMPARE(B::unreachable(), u"Cannot reach Corvel."_s);
    }
};

// The guiless main starts a QCoreApplication, so the test runs without a display. The .moc include
// after it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestCloudBrandWording)
#include "test_cloud_brand_wording.moc"
