// Texts and marks of the code-scanning section, read from views over answers of the service,
// in both languages.

#include <QJsonObject>
#include <QTest>

#include "base/lang.h"
#include "cloud/cloud_code_wording.h"
#include "cloud/cloud_models.h"
#include "json_fixtures.h"

using namespace Qt::Literals::StringLiterals;
namespace C = CodeWording;

namespace {

// Sets the language named by a row and goes back to French when it leaves scope, also when a
// failed comparison returns early. This class has no cleanup(), so the tests that create no guard,
// such as gitLine(), count on this destructor having run in the tests before them.
struct LangGuard {
    explicit LangGuard(const QString &lang) { appLang().set(lang); }
    ~LangGuard() { appLang().set(u"fr"_s); }
};

// The fixed clock of the tests, in seconds 1800000000. The ages in the tables are measured from
// it: 1799996400 is 3600 s earlier (1 h), 1799999700 is 300 s (5 min) and 1799999940 is 60 s (1
// min).
const QDateTime now = QDateTime::fromSecsSinceEpoch(1'800'000'000);
// The separator between groups of three digits: 12000 is written as 12, this character, 000. It
// looks like an ordinary space in a failure message, so a mismatch there is easy to overlook.
const QString nnbsp = u"\u202F"_s;

// The bytes made by toUtf8() live until the end of the full expression, long enough for parse()
// and toObject(). Storing the pointer from constData() in a variable first would leave it
// dangling.
QJsonObject obj(const QString &json) { return fixtures::parse(json.toUtf8().constData()).toObject(); }

}  // namespace

// Each test is a pair: the _data slot lists rows of JSON with the expected texts, and the slot of
// the same name runs once per row. The JSON goes through a view from cloud_models.h, then the view
// through the wording functions, so a row checks how a key is read as well as how it is worded.
class TestCloudCode : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void views_data()
    {
        // The rows go from a complete answer to one where each part has the wrong type. The view
        // must answer with defaults in all of them.
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("hasKey");
        QTest::addColumn<QString>("hint");
        QTest::addColumn<bool>("used");
        QTest::addColumn<int>("reports");
        QTest::addColumn<qint64>("latest");  // -1: none
        QTest::newRow("full") << uR"({"key":{"hint":"a1b2","created":1799999000,"last_used":1799999900},
            "cloud_url":"https://x","latest":{"id":7},"reports":[{"id":7},{"id":3}]})"_s
                              << true << u"a1b2"_s << true << 2 << qint64(7);
        // A key without last_used exists but has not been used, so hasKey() and keyUsed() have to
        // be told apart.
        QTest::newRow("key never used") << uR"({"key":{"hint":"zz","created":1799999000}})"_s << true << u"zz"_s
                                        << false << 0 << qint64(-1);
        // The containers are swapped: latest is an array and reports an object. Neither is
        // converted, so there is no latest report and the list is empty.
        QTest::newRow("key null") << uR"({"key":null,"latest":[],"reports":{}})"_s << false << QString() << false << 0
                                  << qint64(-1);
        // A key given as text is no key. Of the four entries in reports only the object is kept,
        // even though its id is text; an entry is judged by being an object, not by its content.
        QTest::newRow("wrong types everywhere")
            << uR"({"key":"abc","latest":"x","reports":[1,"a",{"id":"9"},null]})"_s << false << QString() << false << 1
            << qint64(-1);
        // The key counts as present because it is an object, whatever it holds. The number given
        // as hint reads as empty text, and 1e300, which no date can hold, gives no time of use.
        QTest::newRow("absurd times") << uR"({"key":{"hint":5,"created":-3,"last_used":1e300}})"_s << true
                                      << QString() << false << 0 << qint64(-1);
    }
    void views()
    {
        QFETCH(QString, json);
        QFETCH(bool, hasKey);
        QFETCH(QString, hint);
        QFETCH(bool, used);
        QFETCH(int, reports);
        QFETCH(qint64, latest);
        const CiView v(obj(json));
        QCOMPARE(v.hasKey(), hasKey);
        QCOMPARE(v.hint(), hint);
        QCOMPARE(v.keyUsed().has_value(), used);
        QCOMPARE(v.reports().size(), reports);
        // -1 stands for no latest report. The cast gives both branches and the column the same
        // type, which QCOMPARE needs.
        QCOMPARE(v.latest() ? v.latest()->id() : qint64(-1), latest);
        // Whatever the answer, the texts are built without a throw.
        QVERIFY(!C::keyLine(v, now).isEmpty());
    }

    void keyLine_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        // Put into the rows through %1, so the creation time stays one hour before now in each of
        // them.
        const QString created = u"1799996400"_s;  // an hour before now
        QTest::newRow("no key fr") << u"fr"_s << u"{}"_s << u"Pas encore de clé CI pour cette app."_s;
        QTest::newRow("no key en") << u"en"_s << u"{}"_s << u"No CI key for this app yet."_s;
        // Without last_used the second sentence says that no report has come yet. The hint follows
        // an ellipsis, as it is only part of the key.
        QTest::newRow("never used fr")
            << u"fr"_s << uR"({"key":{"hint":"x9f2","created":%1}})"_s.arg(created)
            << u"Clé CI active (…x9f2), créée il y a 1 h. Aucun rapport reçu pour l’instant."_s;
        QTest::newRow("used en")
            << u"en"_s << uR"({"key":{"hint":"x9f2","created":%1,"last_used":1799999700}})"_s.arg(created)
            << u"CI key on (…x9f2), created il y a 1 h. Last report received il y a 5 min."_s;
        QTest::newRow("absent creation") << u"fr"_s << uR"({"key":{"hint":"q"}})"_s
                                         << u"Clé CI active (…q), créée . Aucun rapport reçu pour l’instant."_s;
    }
    void keyLine()
    {
        QFETCH(QString, lang);
        QFETCH(QString, json);
        QFETCH(QString, text);
        // Must exist before keyLine() is called, because the language is looked up while the text
        // is built. It is released after the comparison, at the end of the row.
        LangGuard g(lang);
        QCOMPARE(C::keyLine(CiView(obj(json)), now), text);
    }

    void verdictAndCounts_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("verdict");
        QTest::addColumn<QString>("counts");
        QTest::addColumn<quint32>("color");
        // The service's verdict is a French word in capitals. It is matched and reworded for both
        // languages, as the English row with the same JSON shows.
        QTest::newRow("blocked fr") << u"fr"_s
                                    << uR"({"verdict":"BLOQUÉ","blocked":true,"counts":{"critical":2,"low":1}})"_s
                                    << u"Bloqué"_s << u"2 critique · 1 faible"_s << C::red;
        QTest::newRow("blocked en") << u"en"_s
                                    << uR"({"verdict":"BLOQUÉ","blocked":true,"counts":{"critical":2,"low":1}})"_s
                                    << u"Blocked"_s << u"2 critical · 1 low"_s << C::red;
        // The levels come out from the most to the least severe, whatever their order in the JSON.
        // The 0 for low and the -2 for critical are left out, since only positive counts are
        // shown.
        QTest::newRow("to fix, all levels") << u"en"_s
            << uR"({"verdict":"À CORRIGER","counts":{"info":5,"medium":3,"high":1,"low":0,"critical":-2}})"_s
            << u"To fix"_s << u"1 high · 3 medium · 5 info"_s << C::amber;
        // Green needs both a verdict of OK and a report that is not blocked. With no count to
        // show, a sentence takes the place of an empty text.
        QTest::newRow("ok none") << u"fr"_s << uR"({"verdict":"OK","counts":{}})"_s << u"OK"_s << u"Aucun problème"_s
                                 << C::green;
        // The blocked flag wins over the word for the colour: the text still says OK but the mark
        // is red. A missing counts key reads like an empty one.
        QTest::newRow("ok but blocked") << u"en"_s << uR"({"verdict":"OK","blocked":true})"_s << u"OK"_s
                                        << u"No issue"_s << C::red;
        // An unknown verdict is shown as received and gets amber, so a new word from the service
        // is not mistaken for a pass.
        QTest::newRow("other word, counts not an object")
            << u"fr"_s << uR"({"verdict":"PEUT-ÊTRE","counts":[1,2]})"_s << u"PEUT-ÊTRE"_s << u"Aucun problème"_s
            << C::amber;
        // Nothing is converted: the verdict 1 becomes empty text, a blocked of 1 is not true, and
        // a count of "3" is not a number. The colour falls to amber, not to green.
        QTest::newRow("verdict not a string, blocked not a boolean")
            << u"fr"_s << uR"({"verdict":1,"blocked":1,"counts":{"high":"3"}})"_s << QString() << u"Aucun problème"_s
            << C::amber;
        QTest::newRow("grouped thousands") << u"fr"_s << uR"({"verdict":"OK","counts":{"medium":12000}})"_s
                                           << u"OK"_s << u"12"_s + nnbsp + u"000 moyen"_s << C::green;
    }
    void verdictAndCounts()
    {
        QFETCH(QString, lang);
        QFETCH(QString, json);
        QFETCH(QString, verdict);
        QFETCH(QString, counts);
        QFETCH(quint32, color);
        LangGuard g(lang);
        const CiReport r(obj(json));
        QCOMPARE(C::ciVerdict(r.verdict()), verdict);
        QCOMPARE(C::ciCounts(r), counts);
        // Takes the whole report and not just the verdict, because the blocked flag has a say in
        // the colour.
        QCOMPARE(C::verdictColor(r), color);
    }

    void severity_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("fr");
        QTest::addColumn<QString>("en");
        QTest::addColumn<quint32>("color");  // 0: the theme's outline
        // The service names severities in French, so the French column mostly repeats the word and
        // the English one translates it. Critical and high share red.
        QTest::newRow("critique") << u"critique"_s << u"critique"_s << u"critical"_s << C::red;
        QTest::newRow("élevé") << u"élevé"_s << u"élevé"_s << u"high"_s << C::red;
        QTest::newRow("moyen") << u"moyen"_s << u"moyen"_s << u"medium"_s << C::amber;
        QTest::newRow("faible") << u"faible"_s << u"faible"_s << u"low"_s << quint32(0);
        // A word that is not known becomes info, with no colour. The two rows below hold other
        // cases of this: capitals, as matching respects case, and empty text.
        QTest::newRow("unknown") << u"grave"_s << u"info"_s << u"info"_s << quint32(0);
        QTest::newRow("upper case is not the word") << u"CRITIQUE"_s << u"info"_s << u"info"_s << quint32(0);
        QTest::newRow("empty") << QString() << u"info"_s << u"info"_s << quint32(0);
    }
    void severity()
    {
        QFETCH(QString, word);
        QFETCH(QString, fr);
        QFETCH(QString, en);
        QFETCH(quint32, color);
        QCOMPARE(C::ciSeverity(word), fr);
        {
            // The inner block ends the guard right after the English check. The French check above
            // it runs with no guard and counts on French being the resting language.
            LangGuard g(u"en"_s);
            QCOMPARE(C::ciSeverity(word), en);
        }
        QCOMPARE(C::ciSeverityColor(word).value_or(0), color);
    }

    void notes_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QStringList>("notes");
        // A counter of 0 or below gives no note, and no placeholder either: the list itself is
        // empty.
        QTest::newRow("none") << u"fr"_s << uR"({"existing_before_base":0,"ignored":-1})"_s << QStringList();
        // One note for each positive counter, in a fixed order: older issues, test files, ignored,
        // not kept.
        QTest::newRow("all fr") << u"fr"_s
            << uR"({"existing_before_base":3,"in_test_files":2,"ignored":1,"truncated":40})"_s
            << QStringList{u"3 problème(s) déjà là avant la branche de base, non montrés."_s,
                           u"2 dans des fichiers de test."_s, u"1 mis de côté par .ostrevane-ignore."_s,
                           u"40 problème(s) de plus non gardés (limite 500)."_s};
        // The counters that are missing leave no gap; the two notes present simply follow each
        // other.
        QTest::newRow("some en") << u"en"_s << uR"({"in_test_files":4,"truncated":1})"_s
                                 << QStringList{u"4 in test files."_s, u"1 more issue(s) not kept (limit 500)."_s};
    }
    void notes()
    {
        QFETCH(QString, lang);
        QFETCH(QString, json);
        QFETCH(QStringList, notes);
        LangGuard g(lang);
        QCOMPARE(C::ciNotes(CiReport(obj(json))), notes);
    }

    void gitLine_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("text");
        // The commit of 40 characters is cut to its first 10. The age comes last, from created, 60
        // s before now.
        QTest::newRow("all, long commit")
            << uR"({"git":{"repo":"acme/shop","branch":"main","review":"#42","commit":"0123456789abcdef0123456789abcdef01234567"},"created":1799999940})"_s
            << u"acme/shop · main · #42 · 0123456789 · il y a 1 min"_s;
        // Shorter than 10 characters, so the commit stays as it is, without padding. With no
        // created key there is no age either.
        QTest::newRow("short commit kept whole") << uR"({"git":{"commit":"abc1234"}})"_s << u"abc1234"_s;
        // An empty branch, a review that is a number and a created of 0 each drop out together
        // with their separator, so "r" stands alone.
        QTest::newRow("empty parts left out") << uR"({"git":{"repo":"r","branch":"","review":3},"created":0})"_s
                                              << u"r"_s;
        QTest::newRow("git not an object") << uR"({"git":"main"})"_s << QString();
    }
    void gitLine()
    {
        QFETCH(QString, json);
        QFETCH(QString, text);
        // No guard here, so the age is in French, as left by the other tests. A language column
        // would have to come with a LangGuard.
        QCOMPARE(C::gitLine(CiReport(obj(json)), now), text);
    }

    void findingLines_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("attack");  // "" : not attacked
        QTest::addColumn<QString>("raised");
        // The location joins file and line with a colon, then adds the route and the code with " ·
        // ".
        QTest::newRow("file and line") << u"fr"_s
            << uR"({"title":"Injection","file":"src/db.js","line":12,"route":"/api/x","code":"SQLI"})"_s
            << u"Injection"_s << u"src/db.js:12 · /api/x · SQLI"_s << QString() << QString();
        // 0 means that no line is known, so the file is written without ":0".
        QTest::newRow("line 0 keeps the file alone") << u"fr"_s << uR"({"file":"a.py","line":0})"_s << QString()
                                                     << u"a.py"_s << QString() << QString();
        // A line number says nothing without its file, so the 9 is dropped and only the code
        // remains.
        QTest::newRow("only the code") << u"fr"_s << uR"({"code":"XSS-1","line":9})"_s << QString() << u"XSS-1"_s
                                       << QString() << QString();
        QTest::newRow("english title") << u"en"_s << uR"({"title":"Faille","en":{"title":"Flaw"}})"_s << u"Flaw"_s
                                       << QString() << QString() << QString();
        // An empty English title counts as missing and the French one is used, so a finding with a
        // title never shows a blank in English. The next row expects the same when en is not an
        // object.
        QTest::newRow("empty english title falls back") << u"en"_s << uR"({"title":"Faille","en":{"title":""}})"_s
                                                        << u"Faille"_s << QString() << QString() << QString();
        QTest::newRow("english object of the wrong type") << u"en"_s << uR"({"title":"Faille","en":"Flaw"})"_s
                                                          << u"Faille"_s << QString() << QString() << QString();
        // The kind of attack is read from the key of the current language, here "fr". The count of
        // 1200 is grouped, and the last attempt, 300 s before now, gives 5 min.
        QTest::newRow("attacked fr") << u"fr"_s
            << uR"({"title":"T","severity":"critique","raised_from":"moyen","attack":{"count":1200,"days":3,"ips":4,"last":1799999700,"path":"/login?id=1","fr":"injection SQL","en":"SQL injection"}})"_s
            << u"T"_s << QString()
            << u"⚠ Attaquée en ce moment : 1"_s + nnbsp
                   + u"200 tentative(s) « injection SQL » en 3 jours depuis 4 adresse(s), la dernière il y a 5 min. Exemple : /login?id=1"_s
            << u"Niveau relevé (était « moyen ») parce que la faille est attaquée."_s;
        QTest::newRow("attacked en, no path") << u"en"_s
            << uR"({"raised_from":"faible","attack":{"count":2,"days":1,"ips":1,"fr":"x","en":"%3 probe"}})"_s
            << QString() << QString()
            << u"⚠ Under attack now: 2 attempt(s) \"%3 probe\" in 1 days from 1 address(es), the last ."_s
            << u"Level raised (was \"low\") because the flaw is under attack."_s;
        // The two lines are independent: an attack that is not an object counts as no attack, but
        // raised_from alone is enough for the sentence on the raised level.
        QTest::newRow("attack not an object") << u"fr"_s << uR"({"attack":true,"raised_from":"moyen"})"_s << QString()
                                              << QString() << QString() << u"Niveau relevé (était « moyen ») parce que la faille est attaquée."_s;
    }
    void findingLines()
    {
        QFETCH(QString, lang);
        QFETCH(QString, json);
        QFETCH(QString, title);
        QFETCH(QString, location);
        QFETCH(QString, attack);
        QFETCH(QString, raised);
        LangGuard g(lang);
        const CiFinding f(obj(json));
        // The view does not look up the language itself; it is told by the argument. isEn()
        // therefore has to be called while the guard is alive.
        QCOMPARE(f.title(isEn()), title);
        QCOMPARE(C::location(f), location);
        // attack() may hold nothing, so it is tested before being dereferenced. No attack is then
        // compared as the empty text of the column.
        QCOMPARE(f.attack() ? C::ciAttackLine(*f.attack(), now) : QString(), attack);
        QCOMPARE(C::raisedLine(f), raised);
        // The row's name carries what the card shows.
        const QString name = C::findingName(f, now);
        // Parts that are empty in a row pass by themselves, since contains() is true for an empty
        // text. Only the filled columns are really checked, and the failure message prints the
        // whole name.
        for (const QString &part : {title, location, attack})
            QVERIFY2(name.contains(part), qPrintable(name));
    }

    void reportRows_data()
    {
        QTest::addColumn<QString>("lang");
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("subtitle");
        // The title joins verdict, counts and the number of attacked flaws. The subtitle comes
        // from the git details and the age, here without repository or commit.
        QTest::newRow("attacked fr") << u"fr"_s
            << uR"({"verdict":"BLOQUÉ","counts":{"high":1},"attacked":2,"git":{"branch":"feat"},"created":1799996400})"_s
            << u"Bloqué · 1 élevé · 2 attaquée(s)"_s << u"feat · il y a 1 h"_s;
        // An attacked count of 0 is not mentioned. With neither git details nor a time the
        // subtitle is empty.
        QTest::newRow("not attacked en") << u"en"_s << uR"({"verdict":"OK","attacked":0})"_s << u"OK · No issue"_s
                                         << QString();
        // A created given as text is no time, so no age appears in the subtitle. The attacked
        // number still shows although there are no counts.
        QTest::newRow("attacked en") << u"en"_s << uR"({"verdict":"À CORRIGER","attacked":1,"created":"x"})"_s
                                     << u"To fix · No issue · 1 under attack"_s << QString();
    }
    void reportRows()
    {
        QFETCH(QString, lang);
        QFETCH(QString, json);
        QFETCH(QString, title);
        QFETCH(QString, subtitle);
        LangGuard g(lang);
        const CiReport r(obj(json));
        QCOMPARE(C::reportRowTitle(r), title);
        QCOMPARE(C::reportRowSubtitle(r, now), subtitle);
    }

    void attackedNowAndUrl_data()
    {
        // Two separate functions share these rows to save a table: n belongs to attackedNowLine()
        // and url to cloudUrlLine(). Neither result depends on the other's input.
        QTest::addColumn<QString>("lang");
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("attacked");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("urlLine");
        // The default address needs no variable in the user's CI, so there is no line for it.
        // Comparing with the constant keeps the row right if the address changes.
        QTest::newRow("none, default address") << u"fr"_s << qint64(0) << QString() << QString(C::defaultCloudUrl)
                                               << QString();
        QTest::newRow("some fr, own address") << u"fr"_s << qint64(3)
            << u"3 faille(s) de ce rapport sont visées par des attaques sur votre app en ce moment : corrigez-les en premier."_s
            << u"https://corvel.example.test"_s
            << u"Ajoutez aussi la variable OSTREVANE_CLOUD_URL=https://corvel.example.test."_s;
        // An empty address also gives no line, so no variable with an empty value is ever
        // suggested.
        QTest::newRow("some en, no address") << u"en"_s << qint64(1)
            << u"1 flaw(s) in this report are targeted by attacks on your app right now: fix them first."_s
            << QString() << QString();
        // A negative number is treated like 0 and gives no sentence. A local address with a port
        // is copied into the variable unchanged.
        QTest::newRow("negative, own address en") << u"en"_s << qint64(-5) << QString() << u"http://127.0.0.1:9"_s
            << u"Also add the variable OSTREVANE_CLOUD_URL=http://127.0.0.1:9."_s;
    }
    void attackedNowAndUrl()
    {
        QFETCH(QString, lang);
        QFETCH(qint64, n);
        QFETCH(QString, attacked);
        QFETCH(QString, url);
        QFETCH(QString, urlLine);
        LangGuard g(lang);
        QCOMPARE(C::attackedNowLine(n), attacked);
        QCOMPARE(C::cloudUrlLine(url), urlLine);
    }
};

// Runs on QCoreApplication, as only texts and colour values are compared and no widget is made.
// The .moc include below has to stay after the class, whose generated code needs the full
// definition.
QTEST_GUILESS_MAIN(TestCloudCode)
#include "test_cloud_code.moc"
