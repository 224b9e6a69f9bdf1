// What the journal keeps of an alert message and how it words it: the entry made from each kind of
// message, secrets left out, the outcome and absence sentences, times, and the CSV export.

#include <QJsonArray>
#include <QTest>

#include "alerts/alert_wording.h"
#include "alerts/notifications.h"
#include "journal/journal_entry.h"
#include "journal/journal_wording.h"
#include "json_fixtures.h"
#include "store/shield_store.h"

using namespace Qt::StringLiterals;
using fixtures::parse;
using fixtures::utc;

namespace {

// Pairing built without a seventh argument. It stands for the non-cloud rows of entryFromMessage
// and for the report and secret tests. Its key is a distinctive string so that secretsLeftOut can
// search an entry's text for it.
const Shield shop(u"https://shop.example#dev1"_s, u"https://shop.example"_s, u"Boutique"_s, u"inst"_s, u"dev1"_s,
                  u"bearer-key-3f9a"_s);
// Pairing built with "cloud" as its seventh argument. entryFromMessage picks it for rows whose
// cloud column is true, where the detail of a message is expected to come out as the project.
const Shield hosted(u"https://cloud.example#dev2"_s, u"https://cloud.example"_s, u"Agence"_s, u"inst2"_s, u"dev2"_s,
                    u"bearer-key-77c1"_s, u"cloud"_s);

}  // namespace

// These enums travel through data columns and QFETCH, which store values by metatype. The macro
// specialises a template, so it has to stand at global scope, after the anonymous namespace is
// closed.
Q_DECLARE_METATYPE(JournalKind)
Q_DECLARE_METATYPE(JournalOutcome)

class TestJournalWords : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each kind of message the watchers hand on becomes an entry of the right kind, with what
    // opens it and what the search reads.
    void entryFromMessage_data()
    {
        // The names and types here must match the QFETCH lines of entryFromMessage, and every row
        // streams its values in this column order.
        QTest::addColumn<bool>("cloud");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<JournalKind>("kind");
        QTest::addColumn<int>("rank");
        QTest::addColumn<QString>("reference");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("project");
        QTest::addColumn<bool>("summary");

        // An attack without a ref takes its address as reference too, so both columns hold
        // 203.0.113.7. The level "block" gives rank 3.
        QTest::newRow("block") << false
                               << QByteArray(R"({"t":"alert","level":"block","ip":"203.0.113.7","country":"FR"})")
                               << JournalKind::Attack << 3 << u"203.0.113.7"_s << u"203.0.113.7"_s << QString()
                               << false;
        // With a ref in the message, the reference is that ref and no longer the address, which
        // still fills its own field.
        QTest::newRow("approval from the stream, its ref")
            << false << QByteArray(R"({"t":"alert","level":"approval","ip":"198.51.100.7","ref":"ab12cd34"})")
            << JournalKind::Approval << 6 << u"ab12cd34"_s << u"198.51.100.7"_s << QString() << false;
        // There is no ref field here, so the reference has to be taken out of "(request 9f8e7d6c)"
        // in the detail. The raw string uses the delimiter j because the JSON itself contains a
        // closing parenthesis followed by a quote, which would end a plain raw literal.
        QTest::newRow("approval, ref in the detail")
            << false
            << QByteArray(R"j({"t":"alert","level":"approval","detail":"Virement (request 9f8e7d6c)","ip":"198.51.100.8"})j")
            << JournalKind::Approval << 6 << u"9f8e7d6c"_s << u"198.51.100.8"_s << QString() << false;
        // An incident's id is this device's: it never travels in a message.
        QTest::newRow("new incident") << false
                                      << QByteArray(R"({"t":"register","title":"Fuite","level":"major","id":"INC-4"})")
                                      << JournalKind::Incident << 0 << QString() << QString() << QString() << false;
        // Nothing in this message can open anything, so reference, address and project stay empty
        // and the rank is 0.
        QTest::newRow("unreachable") << false
                                     << QByteArray(R"({"t":"reach","title":"Boutique ne répond plus","detail":"x"})")
                                     << JournalKind::Unreachable << 0 << QString() << QString() << QString() << false;
        // The one row that expects the summary flag. Its kind is still Attack, but the rank is 0
        // although the message counts seven blocks.
        QTest::newRow("summary") << false
                                 << QByteArray(R"({"t":"summary","count":7,"levels":[["block",7]],"countries":[]})")
                                 << JournalKind::Attack << 0 << QString() << QString() << QString() << true;
        // From the cloud pairing the detail "app-7" becomes the project. The level here is
        // "blocked", not "block", and the expected rank is 0 rather than 3.
        QTest::newRow("cloud attack names its project")
            << true << QByteArray(R"({"t":"incident","level":"blocked","ip":"192.0.2.4","detail":"app-7","count":3})")
            << JournalKind::Attack << 0 << u"192.0.2.4"_s << u"192.0.2.4"_s << u"app-7"_s << false;
        // A quota message has no address, so the reference stays empty as well; the project is
        // still read from the detail.
        QTest::newRow("quota") << true << QByteArray(R"({"t":"quota","level":"over","detail":"app-7"})")
                               << JournalKind::Other << 0 << QString() << QString() << u"app-7"_s << false;
        // Same detail as in the two cloud rows, but sent through the other pairing: the project
        // must stay empty. This shows that the pairing, not the message, decides how the detail is
        // read.
        QTest::newRow("a shield's detail is no project")
            << false << QByteArray(R"({"t":"alert","level":"ban","ip":"203.0.113.9","detail":"app-7"})")
            << JournalKind::Attack << 4 << u"203.0.113.9"_s << u"203.0.113.9"_s << QString() << false;
    }
    // Builds one entry with the overload that takes a pairing, a decoded message, an outcome and a
    // time, then compares it field by field with the row.
    void entryFromMessage()
    {
        QFETCH(bool, cloud);
        QFETCH(QByteArray, message);
        QFETCH(JournalKind, kind);
        QFETCH(int, rank);
        QFETCH(QString, reference);
        QFETCH(QString, address);
        QFETCH(QString, project);
        QFETCH(bool, summary);
        const QJsonObject m = parse(message.constData()).toObject();
        const Shield &pairing = cloud ? hosted : shop;
        const QDateTime at = utc(2026, 3, 21, 9, 5);
        // The outcome and the time are handed in by the caller, so they must come back unchanged
        // whatever the message says. Folded is used for all rows.
        const JournalEntry e = journalEntry(pairing, m, JournalOutcome::Folded, at);
        QCOMPARE(e.kind, kind);
        QCOMPARE(e.rank, rank);
        QCOMPARE(e.reference, reference);
        QCOMPARE(e.address, address);
        QCOMPARE(e.project, project);
        QCOMPARE(e.summary, summary);
        QCOMPARE(e.outcome, JournalOutcome::Folded);
        QCOMPARE(e.time, at);
        QCOMPARE(e.pairingId, pairing.id());
        QCOMPARE(e.pairingLabel, pairing.label());
        // Worded as its notification is.
        const AlertText text = describe(m);
        // The rows hold no wording of their own. Comparing with describe() keeps the journal and
        // the notification from drifting apart when a text changes.
        QCOMPARE(e.title, text.title);
        QCOMPARE(e.body, text.body);
        // An entry fresh from journalEntry carries id 0.
        QCOMPARE(e.id, 0);
    }

    // What the routes report: the gate's outcome in the journal's words, and what opens it.
    void entryFromReport_data()
    {
        // The gate's outcome is stored as an int and cast back when the report is built, so it
        // needs no metatype declaration beside the two above.
        QTest::addColumn<int>("outcome");  // AlertOutcome
        QTest::addColumn<JournalOutcome>("expected");
        // Two outcomes change name on the way into the journal: Delivered becomes Notified and
        // Quiet becomes Held. Folded and Repeat keep theirs.
        QTest::newRow("delivered") << int(AlertOutcome::Delivered) << JournalOutcome::Notified;
        QTest::newRow("folded") << int(AlertOutcome::Folded) << JournalOutcome::Folded;
        QTest::newRow("quiet hours") << int(AlertOutcome::Quiet) << JournalOutcome::Held;
        QTest::newRow("repeat") << int(AlertOutcome::Repeat) << JournalOutcome::Repeat;
    }
    // Uses the other overload of journalEntry, which takes a whole report. Pairing, alert and
    // outcome come from the report; the time is still passed separately.
    void entryFromReport()
    {
        QFETCH(int, outcome);
        QFETCH(JournalOutcome, expected);
        Alert incident;
        incident.kind = u"register"_s;
        incident.install = u"Boutique"_s;
        incident.title = u"Fuite de données"_s;
        // Unlike the "new incident" message row, the alert itself carries the incident's id, so
        // here the entry is expected to have it as reference.
        incident.incidentId = u"INC-4"_s;
        // worded() has to run after the fields are set, because the title and body compared below
        // are read from the text of the alert it returns.
        incident = worded(incident);
        const AlertReport report{shop, incident, AlertOutcome(outcome), AlertRoute::None};
        const QDateTime at = utc(2026, 3, 21, 9, 5);
        const JournalEntry e = journalEntry(report, at);
        QCOMPARE(e.outcome, expected);
        QCOMPARE(e.kind, JournalKind::Incident);
        QCOMPARE(e.reference, u"INC-4"_s);
        QCOMPARE(e.title, incident.text.title);
        QCOMPARE(e.body, incident.text.body);
        QCOMPARE(e.pairingId, shop.id());
        QCOMPARE(e.time, at);
    }

    // The pairing's key never goes in, and neither do secret-looking values of a request path.
    void secretsLeftOut_data()
    {
        // "kept" is the whole text after masking; "secret" is the piece that must not show up
        // anywhere in the entry.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("kept");
        QTest::addColumn<QString>("secret");
        // Only the value is replaced by an ellipsis. The parameter's name and the neighbour
        // lang=fr stay readable.
        QTest::newRow("token") << u"/reset?token=Zq81xkP&lang=fr"_s << u"/reset?token=…&lang=fr"_s << u"Zq81xkP"_s;
        QTest::newRow("api key") << u"/api/v1?user=bob&api_key=sk_live_77"_s << u"/api/v1?user=bob&api_key=…"_s
                                 << u"sk_live_77"_s;
        // A semicolon introduces a parameter just as "?" and "&" do.
        QTest::newRow("one-time code") << u"/login;otp_code=482913"_s << u"/login;otp_code=…"_s << u"482913"_s;
        // The name is matched whatever its case, and the value ends at "#", so the fragment "#top"
        // survives.
        QTest::newRow("password, any case") << u"/x?PassWord=hunter2#top"_s << u"/x?PassWord=…#top"_s
                                            << u"hunter2"_s;
        // No name=value pair here: the word Bearer marks what follows as secret. The secret column
        // holds just the start of the token, so a half-masked token would fail as well.
        QTest::newRow("bearer in a title") << u"Authorization: Bearer eyJhbGciOi.x-y"_s
                                           << u"Authorization: Bearer …"_s << u"eyJhbGciOi"_s;
    }
    // Checks the masking twice: on withoutSecrets directly, then through a complete entry made
    // from a message.
    void secretsLeftOut()
    {
        QFETCH(QString, path);
        QFETCH(QString, kept);
        QFETCH(QString, secret);
        QCOMPARE(withoutSecrets(path), kept);
        // The same text goes in as path and as rule, so it can reach the entry by either field.
        const QJsonObject m{{"t", "alert"},  {"level", "block"}, {"ip", "203.0.113.7"},
                            {"path", path},  {"rule", path},     {"install", "Boutique"}};
        const JournalEntry e = journalEntry(shop, m, JournalOutcome::Notified, utc(2026, 3, 21, 9, 5));
        // Joins the text fields into one string to search. A new text field of JournalEntry has to
        // be added here to be covered by this check.
        const QString all = e.title + e.body + e.reference + e.address + e.project + e.pairingId + e.pairingLabel;
        QVERIFY2(!all.contains(secret), qPrintable(all));
        // The key is not part of the message; it could get in only through the pairing that is
        // passed along.
        QVERIFY(!all.contains(shop.key()));
        // Without this line an entry that simply dropped the path would pass too.
        QVERIFY(e.body.contains(kept));
    }

    // Texts that masking must give back untouched, so that the journal stays readable.
    void plainTextKept_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("no parameters") << u"/api/login"_s;
        QTest::newRow("harmless parameters") << u"/search?q=chaussures&page=2"_s;
        // The word "key" alone hides nothing: no value is attached to it.
        QTest::newRow("a word about keys") << u"Clé de l’API renouvelée : key rotation"_s;
        // There is no value to hide, so no ellipsis appears, and the following &a=1 is not taken
        // for the token's value.
        QTest::newRow("an empty value") << u"/x?token=&a=1"_s;
    }
    void plainTextKept()
    {
        QFETCH(QString, text);
        QCOMPARE(withoutSecrets(text), text);
    }

    // The wording is compared exactly. The CSV test also relies on the text for Held, which is
    // written into its expected row.
    void outcomeWords_data()
    {
        QTest::addColumn<JournalOutcome>("outcome");
        QTest::addColumn<QString>("word");
        QTest::newRow("notified") << JournalOutcome::Notified << u"Notifiée"_s;
        QTest::newRow("folded") << JournalOutcome::Folded << u"Regroupée"_s;
        QTest::newRow("held") << JournalOutcome::Held << u"Retenue (heures calmes)"_s;
        QTest::newRow("repeat") << JournalOutcome::Repeat << u"Répétition ignorée"_s;
    }
    void outcomeWords()
    {
        QFETCH(JournalOutcome, outcome);
        QFETCH(QString, word);
        QCOMPARE(journalOutcomeText(outcome), word);
    }

    // The two counts choose singular or plural independently of each other, so the rows mix them.
    void absenceSentence_data()
    {
        QTest::addColumn<int>("alerts");
        QTest::addColumn<int>("approvals");
        QTest::addColumn<QString>("sentence");
        // Without alerts there is no sentence at all, rather than one that says zero.
        QTest::newRow("nothing") << 0 << 0 << QString();
        QTest::newRow("one") << 1 << 0 << u"1 alerte pendant votre absence"_s;
        QTest::newRow("twelve, two approvals") << 12 << 2
                                               << u"12 alertes pendant votre absence, dont 2 validations en attente"_s;
        // Three alerts take the plural while the single approval in the same sentence takes the
        // singular.
        QTest::newRow("one approval") << 3 << 1 << u"3 alertes pendant votre absence, dont 1 validation en attente"_s;
        QTest::newRow("the one is an approval") << 1 << 1
                                                << u"1 alerte pendant votre absence, dont 1 validation en attente"_s;
    }
    void absenceSentence()
    {
        QFETCH(int, alerts);
        QFETCH(int, approvals);
        QFETCH(QString, sentence);
        // The third member is set to 99, a number no expected sentence contains, so a text that
        // used it would fail.
        QCOMPARE(absenceText({alerts, approvals, 99}), sentence);
    }

    void timeText_data()
    {
        QTest::addColumn<QDateTime>("time");
        QTest::addColumn<QString>("text");
        const QDateTime now(QDate(2026, 3, 21), QTime(23, 30));
        QTest::newRow("today") << QDateTime(QDate(2026, 3, 21), QTime(9, 5)) << u"09:05"_s;
        // The calendar day decides, not the hours gone by: 23:59 on the 20th is 23 hours 31
        // minutes before the 21st at 23:30, and still reads "hier".
        QTest::newRow("yesterday") << QDateTime(QDate(2026, 3, 20), QTime(23, 59)) << u"hier 23:59"_s;
        QTest::newRow("this year") << QDateTime(QDate(2026, 2, 3), QTime(14, 0)) << u"3 févr. 14:00"_s;
        // Less than three months back, yet the year is written because it differs from the current
        // one.
        QTest::newRow("last year") << QDateTime(QDate(2025, 12, 30), QTime(8, 7)) << u"30 déc. 2025 08:07"_s;
    }
    void timeText()
    {
        QFETCH(QDateTime, time);
        QFETCH(QString, text);
        // The current time is a parameter, so the result does not depend on the clock of the
        // machine that runs the test.
        QCOMPARE(journalTimeText(time, QDateTime(QDate(2026, 3, 21), QTime(23, 30))), text);
    }

    void periodStarts()
    {
        const QDateTime now(QDate(2026, 3, 21), QTime(9, 5));
        // All has no start: the optional is empty, so callers must test it before reading it, as
        // the other periods are read below.
        QVERIFY(!periodStart(JournalPeriod::All, now));
        // Today begins at midnight, whereas the longer periods keep the time of day of "now".
        QCOMPARE(*periodStart(JournalPeriod::Today, now), QDateTime(QDate(2026, 3, 21), QTime(0, 0)));
        QCOMPARE(*periodStart(JournalPeriod::Week, now), QDateTime(QDate(2026, 3, 14), QTime(9, 5)));
        // A month is 30 days, not a calendar month: 21 March minus 30 days is 19 February, where a
        // calendar month would give 21 February.
        QCOMPARE(*periodStart(JournalPeriod::Month, now), QDateTime(QDate(2026, 2, 19), QTime(9, 5)));
        QCOMPARE(journalPeriodText(JournalPeriod::Today), u"Aujourd’hui"_s);
    }

    void exportName()
    {
        // Date and time are padded with zeros, so 9:05 becomes 0905; seconds are left out.
        QCOMPARE(journalExportName(QDateTime(QDate(2026, 3, 21), QTime(9, 5))), u"dunmarel-journal-20260321-0905.csv"_s);
    }

    // Cells that hold separators, quotes or line ends are quoted; text a spreadsheet would run
    // as a formula is not a formula any more.
    void csvCells_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("cell");
        QTest::newRow("plain") << u"Attaque bloquée"_s << u"Attaque bloquée"_s;
        QTest::newRow("comma") << u"a, b"_s << u"\"a, b\""_s;
        // A cell with quotes is wrapped in quotes and each inner quote is doubled.
        QTest::newRow("quote") << u"dit \"non\""_s << u"\"dit \"\"non\"\"\""_s;
        QTest::newRow("line end") << u"un\ndeux"_s << u"\"un\ndeux\""_s;
        // Both rules apply at once: the apostrophe goes in front of the equals sign, inside the
        // outer quotes that the inner quotes make necessary.
        QTest::newRow("formula") << u"=HYPERLINK(\"x\")"_s << u"\"'=HYPERLINK(\"\"x\"\")\""_s;
        // The leading sign alone triggers the apostrophe, even for a phone number, and the
        // apostrophe by itself needs no quoting.
        QTest::newRow("plus") << u"+33 1 23"_s << u"'+33 1 23"_s;
        QTest::newRow("at") << u"@SUM(A1)"_s << u"'@SUM(A1)"_s;
        QTest::newRow("minus") << u"-2+3"_s << u"'-2+3"_s;
    }
    // Only the title varies. The other fields are fixed and need no quoting, so a difference in
    // the row points at the title's cell.
    void csvCells()
    {
        QFETCH(QString, title);
        QFETCH(QString, cell);
        JournalEntry e;
        // The seconds are set because the export writes them, unlike the times shown in the
        // journal.
        e.time = QDateTime(QDate(2026, 3, 21), QTime(9, 5, 7));
        e.pairingLabel = u"Boutique"_s;
        e.kind = JournalKind::Attack;
        e.title = title;
        e.body = u"détail"_s;
        e.outcome = JournalOutcome::Held;
        e.address = u"203.0.113.7"_s;
        e.reference = u"203.0.113.7"_s;
        const QString csv = journalCsv({e});
        const QString header = u"Date,Association,Type,Titre,Détail,Traitement,Adresse,Référence\r\n"_s;
        QVERIFY(csv.startsWith(header));
        // The remainder is compared as a whole, which also proves that there is exactly one record
        // and that it ends in CR LF. In the "line end" row the bare line feed inside the cell
        // stays as it is.
        QCOMPARE(csv.mid(header.size()), u"2026-03-21 09:05:07,Boutique,Attaque,"_s + cell
                                             + u",détail,Retenue (heures calmes),203.0.113.7,203.0.113.7\r\n"_s);
    }
};

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestJournalWords)
#include "test_journal_words.moc"
