// The alert journal against a real SQLite file on disk: what is written comes back newest first,
// the filters and the search, pages, pruning by count and by age, a pairing forgotten, what the
// user has not seen, a damaged file moved aside whole, a folder that cannot be used, and the
// journal's own thread (entries queued, written in batches, kept across a restart).

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#if __has_include(<sqlite3.h>)
#include <sqlite3.h>
// Set just when the compiler can find sqlite3.h. It guards both the "columns" row and the raw
// SQLite calls behind it, so without the header that one case is not registered and the rest still
// builds.
#define HAVE_SQLITE_HEADER 1
#endif

#include "journal/alert_journal.h"
#include "journal/journal_db.h"
#include "journal/journal_wording.h"
#include "store/shield_store.h"
#include "task_wait.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

// QTest stores the values of a data column by metatype; this declares one for JournalQuery, which
// filters_data() uses as a column type.
Q_DECLARE_METATYPE(JournalQuery)

namespace {

// The fixed present of these tests, noon local time. It is passed as `now` to the database and
// returned by the injected clocks, so ages, periods and the time stamp in a moved file's name do
// not depend on the day the tests run.
const QDateTime now0(QDate(2026, 3, 21), QTime(12, 0));

// Builds an entry with the defaults most tests want. The pairing name gives both the label and,
// wrapped in a URL form, the id, so the same name always means the same pairing. The address is
// copied into the reference too. The id, project and summary flag stay at their defaults unless
// the test sets them.
JournalEntry entry(const QString &pairing, JournalKind kind, const QString &title, const QDateTime &time,
                   const QString &body = {}, const QString &address = {},
                   JournalOutcome outcome = JournalOutcome::Notified)
{
    JournalEntry e;
    e.time = time;
    e.pairingId = u"https://"_s + pairing + u".example#dev"_s;
    e.pairingLabel = pairing;
    e.kind = kind;
    e.rank = kind == JournalKind::Approval ? 6 : 3;
    e.title = title;
    e.body = body;
    e.outcome = outcome;
    e.address = address;
    e.reference = address;
    return e;
}

// Must build the id exactly as entry() does: a query or a forget() made with a different form
// would match nothing.
QString idOf(const QString &pairing) { return u"https://"_s + pairing + u".example#dev"_s; }

// Keeps the order of the entries, so comparing two title lists checks order, number and absence of
// repeats at once. This works as long as the titles within a test are distinct.
QStringList titles(const QList<JournalEntry> &entries)
{
    QStringList out;
    for (const JournalEntry &e : entries)
        out << e.title;
    return out;
}

// Hands all the entries to the database in a single write() call, so one call here is one batch.
// `now` is the moment ages are measured from when that write prunes, and `seen` applies to the
// whole batch.
void write(JournalDb &db, const QList<JournalEntry> &entries, const QDateTime &now = now0, bool seen = false)
{
    QList<JournalRecord> records;
    for (const JournalEntry &e : entries)
        records.append({e, seen});
    db.write(records, now);
}

// The caller owns the journal, and resetting or dropping the pointer closes the file, which tests
// do before reopening or altering it. `moved`, when given, receives the name a damaged file was
// moved to; `now` supplies the stamp in that name.
std::unique_ptr<JournalDb> openIn(const QString &folder, JournalLimits limits = {}, QString *moved = nullptr,
                                  const QDateTime &now = now0)
{
    return JournalDb::open(folder, limits, now, moved);
}

// A missing or unreadable file gives an empty array, the same as an empty file, so compare the
// result with content known not to be empty.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The fixed journal the filter table reads: two shields, every kind, over forty days.
QList<JournalEntry> sample()
{
    // Listed newest first, so titles(sample()) is already the expected order of a full read. Tests
    // refer to these by index: 0, 1, 4 and 6 are Boutique's, 2, 3 and 5 are Agence's. A new entry
    // must keep the descending times, and the indexes in filters_data() and forgetPairing() must
    // follow.
    return {
        entry(u"Boutique"_s, JournalKind::Attack, u"203.0.113.7 bloquée"_s, now0.addSecs(-60),
              u"Boutique · France · sqli · /api/login"_s, u"203.0.113.7"_s),
        entry(u"Boutique"_s, JournalKind::Approval, u"Validation demandée · Boutique"_s, now0.addSecs(-3600),
              u"Virement de 1 200 € · /admin/pay"_s, u"198.51.100.7"_s),
        entry(u"Agence"_s, JournalKind::Attack, u"Attaque arrêtée · Agence"_s, now0.addDays(-2),
              u"Injection SQL · 3 essais · 192.0.2.44"_s, u"192.0.2.44"_s, JournalOutcome::Folded),
        entry(u"Agence"_s, JournalKind::Unreachable, u"Agence ne répond plus"_s, now0.addDays(-3),
              u"Aucune réponse depuis 10 min."_s),
        entry(u"Boutique"_s, JournalKind::Incident, u"Nouvel incident ouvert · Boutique"_s, now0.addDays(-10),
              u"Fuite de données clients"_s, {}, JournalOutcome::Held),
        entry(u"Agence"_s, JournalKind::Attack, u"2001:db8::5 bannie"_s, now0.addDays(-20),
              u"Agence · Allemagne · brute force"_s, u"2001:db8::5"_s, JournalOutcome::Repeat),
        entry(u"Boutique"_s, JournalKind::Other, u"Quota gratuit atteint · Boutique"_s, now0.addDays(-40),
              u"Votre app marche toujours."_s),
    };
}

// An empty pairing name stays an empty id, which means no filter on the pairing; idOf() would turn
// it into an id that matches nothing. Rows that pass {} for the period get the enumerator of value
// zero, and since "punctuation alone" expects a 40-day-old entry through it, that value has to be
// the unlimited period.
JournalQuery query(const QString &pairing = {}, std::optional<JournalKind> kind = {},
                   JournalPeriod period = JournalPeriod::All, const QString &words = {})
{
    return JournalQuery{pairing.isEmpty() ? QString() : idOf(pairing), kind, period, words};
}

}  // namespace

// QTest runs each private slot as a test, and a slot named x_data supplies the rows for x. Tests
// that touch a journal make their own temporary folder, so they share no file and can run alone or
// in any order.
class TestJournal : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        // A skip raised in initTestCase() skips the whole class, not just this function.
        if (!JournalDb::built())
            QSKIP("built without SQLite: the journal never opens");
    }

    // ---- The file

    void writesComeBackNewestFirst()
    {
        QTemporaryDir dir;
        JournalEntry full = entry(u"Boutique"_s, JournalKind::Approval, u"Validation demandée"_s, now0.addSecs(-5),
                                  u"Virement"_s, u"198.51.100.7"_s, JournalOutcome::Held);
        // Replaces the copy of the address that entry() put here, so that two columns swapped on
        // the way to disk or back would show in the comparison below.
        full.reference = u"ab12cd34"_s;
        full.project = u"app-7"_s;
        full.rank = 6;
        full.summary = true;
        {
            // The inner scope closes this journal before the same folder is opened again.
            auto db = openIn(dir.path());
            // Recorded out of order: the journal orders by the time of each entry.
            write(*db, {entry(u"Boutique"_s, JournalKind::Attack, u"second"_s, now0.addSecs(-20)),
                        entry(u"Boutique"_s, JournalKind::Attack, u"third"_s, now0.addSecs(-10)),
                        entry(u"Boutique"_s, JournalKind::Attack, u"first"_s, now0.addSecs(-30))});
            write(*db, {full});
            QCOMPARE(db->count(), 4);
        }
        // Closed and opened again: all of it was on disk.
        auto db = openIn(dir.path());
        // A `before` of 0 starts from the newest entry. Four entries fit in a page of 10, which is
        // why `more` must be false.
        const JournalPage page = db->page({}, now0, 0, 10);
        QCOMPARE(titles(page.entries), (QStringList{u"Validation demandée"_s, u"third"_s, u"second"_s, u"first"_s}));
        QVERIFY(!page.more);
        JournalEntry back = page.entries.first();
        QVERIFY(back.id > page.entries[1].id);
        // The database assigns the id, so the expected entry takes it over before the whole
        // entries are compared field for field.
        full.id = back.id;
        QCOMPARE(back, full);
    }

    // A clock set back does not put an entry out of its time's place, and two entries of the
    // same millisecond keep the order they were recorded in.
    void clockSetBack()
    {
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        // The titles are labels, not the real times: with now0 at 12:00, t is 11:00, "09:30" is t
        // + 1800 s = 11:30, and "10:00" is 11:50. Only their relative order matters.
        const QDateTime t = now0.addSecs(-3600);
        write(*db, {entry(u"A"_s, JournalKind::Attack, u"10:00"_s, now0.addSecs(-600)),
                    entry(u"A"_s, JournalKind::Attack, u"09:00 first"_s, t)});
        // This batch is recorded after "10:00" yet holds older times. "09:00 second" shares its
        // millisecond with an entry of the first batch, and as the later recorded of the two it
        // must be listed above it.
        write(*db, {entry(u"A"_s, JournalKind::Attack, u"09:00 second"_s, t),
                    entry(u"A"_s, JournalKind::Attack, u"09:30"_s, t.addSecs(1800))});
        QCOMPARE(titles(db->page({}, now0, 0, 10).entries),
                 (QStringList{u"10:00"_s, u"09:30"_s, u"09:00 second"_s, u"09:00 first"_s}));
    }

    // ---- Filters and search

    void filters_data()
    {
        QTest::addColumn<JournalQuery>("q");
        QTest::addColumn<QStringList>("expected");
        const QStringList all = titles(sample());
        // Turns indexes into sample() into titles, in the order given. Indexes must be ascending
        // to describe a newest-first result.
        auto pick = [&](std::initializer_list<int> rows) {
            QStringList out;
            for (int r : rows)
                out << all[r];
            return out;
        };
        QTest::newRow("everything") << query() << all;
        QTest::newRow("one pairing") << query(u"Boutique"_s) << pick({0, 1, 4, 6});
        // An unknown pairing gives an empty result rather than an error.
        QTest::newRow("a pairing never recorded") << query(u"Inconnu"_s) << QStringList();
        QTest::newRow("approvals") << query({}, JournalKind::Approval) << pick({1});
        QTest::newRow("attacks") << query({}, JournalKind::Attack) << pick({0, 2, 5});
        QTest::newRow("incidents") << query({}, JournalKind::Incident) << pick({4});
        QTest::newRow("unreachable") << query({}, JournalKind::Unreachable) << pick({3});
        QTest::newRow("today") << query({}, {}, JournalPeriod::Today) << pick({0, 1});
        // The entries aged 2 and 3 days fall inside, the one aged 10 days outside. In the next row
        // the limit lies between 20 and 40 days.
        QTest::newRow("7 days") << query({}, {}, JournalPeriod::Week) << pick({0, 1, 2, 3});
        QTest::newRow("30 days") << query({}, {}, JournalPeriod::Month) << pick({0, 1, 2, 3, 4, 5});
        // The stored title has "arrêtée"; the search must ignore the accents on either side.
        QTest::newRow("accents aside") << query({}, {}, {}, u"arretee"_s) << pick({2});
        QTest::newRow("case aside") << query({}, {}, {}, u"BLOQUÉE"_s) << pick({0});
        QTest::newRow("start of a word") << query({}, {}, {}, u"bloq"_s) << pick({0});
        QTest::newRow("a word of the body") << query({}, {}, {}, u"virement"_s) << pick({1});
        QTest::newRow("an address") << query({}, {}, {}, u"192.0.2.44"_s) << pick({2});
        // The last number is cut short, so an address has to match by its beginning just as a word
        // does.
        QTest::newRow("start of an address") << query({}, {}, {}, u"203.0.11"_s) << pick({0});
        // This address appears in neither the title nor the body of entry 1, so the row passes
        // only if the search also covers the separate field.
        QTest::newRow("an address only in its field") << query({}, {}, {}, u"198.51.100.7"_s) << pick({1});
        QTest::newRow("an IPv6 address") << query({}, {}, {}, u"2001:db8"_s) << pick({5});
        // Four entries contain "Boutique" but only entry 0 also contains "France"; matching on
        // either word would return too many.
        QTest::newRow("every word must be there") << query({}, {}, {}, u"boutique france"_s) << pick({0});
        QTest::newRow("words in any order") << query({}, {}, {}, u"clients fuite"_s) << pick({4});
        QTest::newRow("a word nowhere") << query({}, {}, {}, u"ransomware"_s) << QStringList();
        // Separators leave no word to look for, so the search drops out and the journal is shown
        // whole, instead of matching nothing.
        QTest::newRow("punctuation alone") << query({}, {}, {}, u" · - "_s) << all;
        // Read as operators, this would be a syntax error or a different query. Read as plain
        // words it needs "not" and "or" as well as "bloquée", and no entry has them all.
        QTest::newRow("search syntax is text") << query({}, {}, {}, u"NOT (bloquée* OR"_s) << QStringList();
        // An unbalanced quote must not break the query: the two words after it still find entry 3.
        QTest::newRow("a quote") << query({}, {}, {}, u"\"ne répond"_s) << pick({3});
        // A colon after a name could be taken as a column filter by a full-text query; here it
        // must count as plain text, which no entry contains.
        QTest::newRow("a column name") << query({}, {}, {}, u"tags:p1"_s) << QStringList();
        // Entry 5 is also an attack on Agence, but it is 20 days old and lacks the word, so the
        // combined filters leave entry 2 alone.
        QTest::newRow("together") << query(u"Agence"_s, JournalKind::Attack, JournalPeriod::Week, u"injection"_s)
                                  << pick({2});
        QTest::newRow("together, none") << query(u"Boutique"_s, JournalKind::Attack, JournalPeriod::All, u"injection"_s)
                                        << QStringList();
    }
    void filters()
    {
        QFETCH(JournalQuery, q);
        QFETCH(QStringList, expected);
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        write(*db, sample());
        // A page of 100 holds the whole sample, so page() and all() must give the same list for
        // the same query.
        QCOMPARE(titles(db->page(q, now0, 0, 100).entries), expected);
        QCOMPARE(titles(db->all(q, now0)), expected);
    }

    // Pages follow each other without a gap or a repeat, with the search and without.
    void pages_data()
    {
        QTest::addColumn<QString>("words");
        QTest::addColumn<int>("matching");
        QTest::newRow("all") << QString() << 250;
        // Odd entries carry "impair", which contains "pair" but does not start with it. Matching
        // anywhere inside a word would give 250 instead of 125.
        QTest::newRow("a word in every other one") << u"pair"_s << 125;
    }
    void pages()
    {
        QFETCH(QString, words);
        QFETCH(int, matching);
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        QList<JournalEntry> many;
        // Recorded from newest to oldest, one second apart, so the order of recording runs against
        // the order of time. Pages cut by recording order would not give the expected list.
        for (int i = 0; i < 250; ++i)
            many << entry(u"A"_s, JournalKind::Attack, u"n%1 %2"_s.arg(i).arg(i % 2 ? u"impair"_s : u"pair"_s),
                          now0.addSecs(-i));
        write(*db, many);
        JournalQuery q;
        q.words = words;
        QStringList seen;
        qint64 before = 0;
        int pages = 0;
        for (;;) {
            // The cursor is the id of the last entry already received, and 0 for the first page.
            // The query has to stay the same from one page to the next for the pages to join up.
            const JournalPage page = db->page(q, now0, before, 40);
            ++pages;
            seen << titles(page.entries);
            if (!page.more)
                break;
            // A page that announces more must be full; a short one would mean entries were left
            // out.
            QCOMPARE(page.entries.size(), 40);
            before = page.entries.last().id;
        }
        QCOMPARE(seen.size(), matching);
        // Division rounded up: (250 + 39) / 40 = 7 pages, the last with 10 entries, and (125 + 39)
        // / 40 = 4 pages, the last with 5.
        QCOMPARE(pages, (matching + 39) / 40);
        QStringList expected;
        for (int i = 0; i < 250; ++i)
            if (words.isEmpty() || i % 2 == 0)
                expected << many[i].title;
        QCOMPARE(seen, expected);
    }

    void newerOnly()
    {
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        write(*db, sample());
        // The id of the newest entry shown marks the point above which newer() looks.
        const qint64 top = db->page({}, now0, 0, 1).entries.first().id;
        write(*db, {entry(u"Boutique"_s, JournalKind::Attack, u"later bloquée"_s, now0.addSecs(1)),
                    entry(u"Agence"_s, JournalKind::Attack, u"later elsewhere"_s, now0.addSecs(2))});
        // Only what lies above the mark comes back, newest first, and the filters apply to it as
        // they do to page().
        QCOMPARE(titles(db->newer({}, now0, top, 10)), (QStringList{u"later elsewhere"_s, u"later bloquée"_s}));
        QCOMPARE(titles(db->newer(query(u"Boutique"_s), now0, top, 10)), QStringList{u"later bloquée"_s});
    }

    // ---- Limits

    void pruneByCount()
    {
        QTemporaryDir dir;
        JournalLimits limits;
        limits.maxEntries = 50;
        auto db = openIn(dir.path(), limits);
        // Four batches of 30 number the entries 0 to 119, each a second later than the last. The
        // second batch brings the total to 60, so pruning starts there, and the limit is checked
        // after every write rather than at the end.
        for (int batch = 0; batch < 4; ++batch) {
            QList<JournalEntry> entries;
            for (int i = 0; i < 30; ++i) {
                const int n = batch * 30 + i;
                entries << entry(u"A"_s, JournalKind::Attack, u"n%1 mot%1"_s.arg(n), now0.addSecs(n - 200));
            }
            write(*db, entries);
            QVERIFY(db->count() <= 50);
        }
        const QList<JournalEntry> kept = db->all({}, now0);
        QCOMPARE(kept.size(), 50);
        QCOMPARE(kept.first().title, u"n119 mot119"_s);
        // Of 120 entries the newest 50 stay, so the oldest one kept is number 120 - 50 = 70.
        QCOMPARE(kept.last().title, u"n70 mot70"_s);
        // The search forgets them too.
        JournalQuery gone;
        // Number 69 is the newest entry pruned and 70 the oldest kept, so the two searches test
        // both sides of the cut. As words match by their beginning, the count of 1 for "mot70"
        // also relies on the numbers stopping below 700.
        gone.words = u"mot69"_s;
        QVERIFY(db->all(gone, now0).isEmpty());
        JournalQuery there;
        there.words = u"mot70"_s;
        QCOMPARE(db->all(there, now0).size(), 1);
        db.reset();
        // A lower limit at the next start prunes at once.
        limits.maxEntries = 10;
        // No write happens here: opening alone must bring 50 entries down to 10, leaving numbers
        // 110 to 119.
        db = openIn(dir.path(), limits);
        QCOMPARE(db->count(), 10);
        QCOMPARE(db->all({}, now0).last().title, u"n110 mot110"_s);
    }

    void pruneByAge()
    {
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        // These run under the default limits, whose age limit lies at 90 days: one second beyond
        // it is dropped by the very write that brings it in, while 89 days stays.
        write(*db, {entry(u"A"_s, JournalKind::Attack, u"100 days"_s, now0.addDays(-100)),
                    entry(u"A"_s, JournalKind::Attack, u"90 days and a second"_s, now0.addDays(-90).addSecs(-1)),
                    entry(u"A"_s, JournalKind::Attack, u"89 days"_s, now0.addDays(-89)),
                    entry(u"A"_s, JournalKind::Attack, u"now"_s, now0)});
        QCOMPARE(titles(db->all({}, now0)), (QStringList{u"now"_s, u"89 days"_s}));
        QCOMPARE(db->count(), 2);
        // Two days on, the next write ages out the 89-day-old one.
        write(*db, {entry(u"A"_s, JournalKind::Attack, u"later"_s, now0.addDays(2))}, now0.addDays(2));
        // With `now` two days later the 90-day limit falls at now0 minus 88 days, so the entry
        // from 89 days before now0 is past it, while "now" is just two days old.
        QCOMPARE(titles(db->all({}, now0.addDays(2))), (QStringList{u"later"_s, u"now"_s}));
        JournalQuery q;
        q.words = u"days"_s;
        // Every title with the word "days" has been pruned by this point, so a hit would mean the
        // search still held text of a removed entry.
        QVERIFY(db->all(q, now0).isEmpty());
    }

    // ---- A pairing removed from the app

    void forgetPairing()
    {
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        write(*db, sample());
        db->forget(idOf(u"Agence"_s));
        // Forgetting an id the journal does not know is allowed and changes nothing.
        db->forget(u"never recorded"_s);
        QCOMPARE(titles(db->all({}, now0)), titles(sample().mid(0, 2)) + titles({sample()[4], sample()[6]}));
        // The pairing must leave the list of pairings too, not only its entries, or a filter menu
        // built from it would keep offering it.
        QCOMPARE(db->pairings(), (QList<JournalPairing>{{idOf(u"Boutique"_s), u"Boutique"_s}}));
        JournalQuery q;
        q.words = u"injection"_s;  // only Agence's had it
        QVERIFY(db->all(q, now0).isEmpty());
        QVERIFY(db->all(query(u"Agence"_s), now0).isEmpty());
        db.reset();
        db = openIn(dir.path());
        QCOMPARE(db->count(), 4);
        // Forgetting is not a ban: the same pairing can be recorded again.
        write(*db, {entry(u"Agence"_s, JournalKind::Attack, u"back again"_s, now0)});
        // The reverse of forget(): pairings not in the list lose their entries, so Boutique's four
        // go and the new one stays.
        db->keepOnly({idOf(u"Agence"_s)});
        QCOMPARE(titles(db->all({}, now0)), QStringList{u"back again"_s});
    }

    void relabelledPairing()
    {
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        write(*db, {entry(u"A"_s, JournalKind::Attack, u"one"_s, now0.addSecs(-2))});
        JournalEntry renamed = entry(u"A"_s, JournalKind::Attack, u"two"_s, now0.addSecs(-1));
        // The id still comes from "A", so this is the same pairing under a new label. The latest
        // label then applies to its older entries as well, and pairings() still counts one.
        renamed.pairingLabel = u"Boutique principale"_s;
        write(*db, {renamed});
        for (const JournalEntry &e : db->all({}, now0))
            QCOMPARE(e.pairingLabel, u"Boutique principale"_s);
        QCOMPARE(db->pairings().size(), 1);
    }

    // ---- What the user has not seen

    void unseen_data()
    {
        // These four lists run in parallel, index by index, and must have the same length in each
        // row. Enumerators travel as int and are cast back in unseen().
        QTest::addColumn<QList<int>>("outcomes");  // one entry each
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QList<bool>>("seen");
        QTest::addColumn<QList<bool>>("summaries");
        QTest::addColumn<int>("alerts");
        QTest::addColumn<int>("approvals");
        using O = JournalOutcome;
        using K = JournalKind;
        QTest::newRow("nothing") << QList<int>{} << QList<int>{} << QList<bool>{} << QList<bool>{} << 0 << 0;
        // Approvals are counted within the alerts, not beside them: two missed entries, one of
        // them an approval, give 2 and 1.
        QTest::newRow("two missed, one approval")
            << QList<int>{int(O::Notified), int(O::Notified)} << QList<int>{int(K::Attack), int(K::Approval)}
            << QList<bool>{false, false} << QList<bool>{false, false} << 2 << 1;
        QTest::newRow("seen as they came") << QList<int>{int(O::Notified), int(O::Folded)}
                                           << QList<int>{int(K::Attack), int(K::Attack)} << QList<bool>{true, true}
                                           << QList<bool>{false, false} << 0 << 0;
        // Both entries are flagged seen, yet the held one counts, because it was not shown when it
        // came.
        QTest::newRow("held while present still counts")
            << QList<int>{int(O::Held), int(O::Notified)} << QList<int>{int(K::Attack), int(K::Attack)}
            << QList<bool>{true, true} << QList<bool>{false, false} << 1 << 0;
        QTest::newRow("repeats do not count again")
            << QList<int>{int(O::Notified), int(O::Repeat), int(O::Repeat)}
            << QList<int>{int(K::Approval), int(K::Approval), int(K::Attack)} << QList<bool>{false, false, false}
            << QList<bool>{false, false, false} << 1 << 1;
        // The summary stands for the folded entries, so counting it as well would give 3 for two
        // alerts.
        QTest::newRow("folded ones count, their summary not")
            << QList<int>{int(O::Folded), int(O::Folded), int(O::Notified)}
            << QList<int>{int(K::Attack), int(K::Attack), int(K::Attack)} << QList<bool>{false, false, false}
            << QList<bool>{false, false, true} << 2 << 0;
    }
    void unseen()
    {
        QFETCH(QList<int>, outcomes);
        QFETCH(QList<int>, kinds);
        QFETCH(QList<bool>, seen);
        QFETCH(QList<bool>, summaries);
        QFETCH(int, alerts);
        QFETCH(int, approvals);
        QTemporaryDir dir;
        auto db = openIn(dir.path());
        QList<JournalRecord> records;
        for (int i = 0; i < outcomes.size(); ++i) {
            JournalEntry e = entry(u"A"_s, JournalKind(kinds[i]), u"e%1"_s.arg(i), now0.addSecs(i),
                                   {}, {}, JournalOutcome(outcomes[i]));
            e.summary = summaries[i];
            records.append({e, seen[i]});
        }
        db->write(records, now0);
        const JournalAbsence a = db->unseen();
        QCOMPARE(a.alerts, alerts);
        QCOMPARE(a.approvals, approvals);
        // Marked seen up to what was counted: what comes after is still news.
        db->markSeen(a.upTo);
        write(*db, {entry(u"A"_s, JournalKind::Approval, u"after"_s, now0.addSecs(100))});
        const JournalAbsence after = db->unseen();
        QCOMPARE(after.alerts, 1);
        QCOMPARE(after.approvals, 1);
        db.reset();
        // The whole value is compared, `upTo` included, so the seen mark must have been stored on
        // disk and not just held in memory.
        QCOMPARE(openIn(dir.path())->unseen(), after);
    }

    // ---- A file that cannot be used as it is

    void damagedMovedAside_data()
    {
        // A keyword that picks the branch in damagedMovedAside(); a new row needs its own branch
        // there, or the file is written back unchanged.
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a database") << u"text"_s;
        QTest::newRow("header wiped") << u"zeros"_s;
        QTest::newRow("cut short") << u"truncated"_s;
        QTest::newRow("pages overwritten") << u"scribbled"_s;
        QTest::newRow("another program's database") << u"foreign"_s;
        QTest::newRow("a journal of another version") << u"version"_s;
        QTest::newRow("a folder in its place") << u"folder"_s;
#ifdef HAVE_SQLITE_HEADER
        QTest::newRow("tables of another build") << u"columns"_s;
#endif
    }
    void damagedMovedAside()
    {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(JournalDb::fileName);
        if (damage == u"text") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("Ceci n’est pas un journal.\n");
        } else if (damage == u"folder") {
            // A folder with something in it, so it cannot be replaced by simply removing an empty
            // one.
            QVERIFY(QDir().mkpath(path + u"/inside"_s));
        } else {
            {
                // A real journal is written and closed first, so that the damage is done to the
                // bytes of a finished file.
                auto db = openIn(dir.path());
                QList<JournalEntry> many;
                for (int i = 0; i < 2000; ++i)
                    many << entry(u"A"_s, JournalKind::Attack, u"entrée %1 attaque bloquée"_s.arg(i), now0.addSecs(-i),
                                  u"Un corps assez long pour remplir des pages, encore et encore."_s);
                write(*db, many);
            }
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadWrite));
            QByteArray bytes = f.readAll();
            // Makes sure the edits below land inside the file: the overwritten stretch ends at
            // 8192 + 16384 = 24576 bytes.
            QVERIFY(bytes.size() > 64 * 1024);
            if (damage == u"zeros")
                bytes.replace(0, 100, QByteArray(100, '\0'));
            else if (damage == u"truncated")
                bytes.truncate(bytes.size() / 2);
            else if (damage == u"scribbled")
                bytes.replace(8192, 16384, QByteArray(16384, '\x5a'));
            else if (damage == u"foreign")
                bytes.replace(68, 4, QByteArray("\x12\x34\x56\x78", 4));  // the header's application id
            else if (damage == u"version")
                bytes.replace(60, 4, QByteArray("\x00\x00\x00\x09", 4));  // the header's user version
            if (damage == u"columns") {
#ifdef HAVE_SQLITE_HEADER
                // The plain file handle is released before SQLite opens the same path. Renaming a
                // column leaves a sound database with its application id and user version
                // unchanged, so the journal has to look at the tables themselves to reject it.
                f.close();
                sqlite3 *raw = nullptr;
                QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &raw), SQLITE_OK);
                QCOMPARE(sqlite3_exec(raw, "ALTER TABLE entries RENAME COLUMN seek TO other", nullptr, nullptr, nullptr),
                         SQLITE_OK);
                sqlite3_close(raw);
#endif
            } else {
                // readAll() left the position at the end of the file. Without the seek, the write
                // would start there and leave a gap of zeros in front.
                f.resize(0);
                f.seek(0);
                f.write(bytes);
            }
        }
        // A -wal and -shm beside it belong to it and go with it.
        if (damage != u"folder") {
            QFile wal(path + u"-wal"_s);
            QVERIFY(wal.open(QIODevice::WriteOnly));
            wal.write("not a real log");
        }
        // Taken after the damage and before the journal opens, so it holds exactly what must
        // survive the move.
        const QByteArray before = readAll(path);
        QString moved;
        auto db = openIn(dir.path(), {}, &moved);
        QVERIFY(moved.startsWith(u"journal.damaged-20260321-120000"_s));
        QVERIFY(moved.endsWith(u".db"_s));
        const QString movedPath = QDir(dir.path()).filePath(moved);
        if (damage == u"folder") {
            QVERIFY(QFileInfo(movedPath + u"/inside"_s).isDir());
        } else {
            QCOMPARE(readAll(movedPath), before);  // whole, as it was
            // The log keeps its suffix on the new base name, so the set still belongs together
            // after the move.
            QCOMPARE(readAll(movedPath + u"-wal"_s), QByteArray("not a real log"));
        }
        // A new journal, empty and working.
        QCOMPARE(db->count(), 0);
        write(*db, {entry(u"A"_s, JournalKind::Attack, u"fresh start"_s, now0)});
        QCOMPARE(titles(db->all({}, now0)), QStringList{u"fresh start"_s});
        // Closes the new journal before its file is overwritten below.
        db.reset();
        // Damaged again the same second: another name, nothing overwritten.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("garbage again");
        f.close();
        QString second;
        // The returned journal is dropped at once, since the move happens while opening. With the
        // same now0 the time stamp is the same as before, so the name must differ in some other
        // way.
        openIn(dir.path(), {}, &second);
        QVERIFY(!second.isEmpty() && second != moved);
        QCOMPARE(readAll(QDir(dir.path()).filePath(second)), QByteArray("garbage again"));
        QVERIFY(QFileInfo::exists(movedPath));
    }

    // An empty file is a journal not started yet, not a damaged one.
    void emptyFileIsUsed()
    {
        QTemporaryDir dir;
        QFile f(QDir(dir.path()).filePath(JournalDb::fileName));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QString moved;
        auto db = openIn(dir.path(), {}, &moved);
        // An empty `moved` tells the caller that nothing was set aside; the folder listing at the
        // end confirms it on disk.
        QVERIFY(moved.isEmpty());
        write(*db, {entry(u"A"_s, JournalKind::Attack, u"one"_s, now0)});
        QCOMPARE(db->count(), 1);
        QCOMPARE(QDir(dir.path()).entryList(QStringList{u"journal.damaged*"_s}), QStringList());
    }

    void folderInTheWay()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).filePath(u"dunmarel"_s);
        // An ordinary file takes the folder's name, so the folder can neither be used nor created.
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a file where the folder should be");
        file.close();
        try {
            // Opening has to throw here, not return a null pointer: the test fails if this call
            // comes back.
            openIn(folder);
            QFAIL("opened");
        } catch (const JournalFault &fault) {
            QCOMPARE(fault.kind(), JournalFaultKind::Unwritable);
        }
        // The file in the way is not the journal's, so it must be neither moved nor altered.
        QCOMPARE(readAll(folder), QByteArray("a file where the folder should be"));
    }

    // ---- The journal's thread

    void recordedThenRead()
    {
        QTemporaryDir dir;
        AlertJournalOptions o;
        // Gives the journal the fixed present, so the ages of the sample entries are measured from
        // now0 and not from the day of the run.
        o.clock = [] { return now0; };
        AlertJournal journal(dir.path(), o);
        QSignalSpy written(&journal, &AlertJournal::entriesWritten);
        for (const JournalEntry &e : sample())
            journal.record(e);
        // A query sees every entry recorded before it, written or waiting.
        const JournalPage page = testnet::await(journal.page({}, 0, 100));
        QCOMPARE(titles(page.entries), titles(sample()));
        QCOMPARE(journal.state(), AlertJournal::State::Ready);
        // The signal may be delivered after the page's answer, so it is waited for instead of
        // checked at once.
        QTRY_VERIFY(written.count() >= 1);
        QCOMPARE(testnet::await(journal.pairings()).size(), 2);
        QVERIFY(journal.notice().isEmpty());
        QVERIFY(journal.takeNotice().isEmpty());
    }

    // Entries wait for a batch; a journal closed before the batch is due writes them first.
    void waitingEntriesKeptAcrossRestart()
    {
        QTemporaryDir dir;
        {
            AlertJournalOptions o;
            o.clock = [] { return now0; };
            // With a delay of an hour and a batch of a million, neither threshold is reached
            // during the test, which leaves closing the journal as the one thing that can write
            // the seven entries.
            o.batchDelay = 1h;
            o.batchSize = 1'000'000;
            AlertJournal journal(dir.path(), o);
            QSignalSpy written(&journal, &AlertJournal::entriesWritten);
            for (const JournalEntry &e : sample())
                journal.record(e);
            // Waits until the file is open, so that the count of 0 below shows entries being held
            // back and not just a journal still starting.
            QTRY_COMPARE(journal.state(), AlertJournal::State::Ready);
            QCOMPARE(written.count(), 0);
        }
        // The journal has been destroyed by now, so its destructor must have finished writing and
        // released the file.
        auto db = openIn(dir.path());
        QCOMPARE(titles(db->all({}, now0)), titles(sample()));
    }

    void presence()
    {
        QTemporaryDir dir;
        AlertJournalOptions o;
        o.clock = [] { return now0; };
        AlertJournal journal(dir.path(), o);
        // While the user is present, entries are recorded as already seen. The flag goes with each
        // entry at the time it is recorded, so the later change to false does not alter the first
        // two.
        journal.setPresent(true);
        journal.record(entry(u"A"_s, JournalKind::Attack, u"shown in front"_s, now0.addSecs(-3)));
        journal.record(entry(u"A"_s, JournalKind::Attack, u"held"_s, now0.addSecs(-2), {}, {}, JournalOutcome::Held));
        journal.setPresent(false);
        journal.record(entry(u"A"_s, JournalKind::Approval, u"while away"_s, now0.addSecs(-1)));
        const JournalAbsence a = testnet::await(journal.unseen());
        // "shown in front" was seen, "held" counts in spite of presence, and "while away" counts
        // as usual: two alerts, one of them an approval.
        QCOMPARE(a.alerts, 2);
        QCOMPARE(a.approvals, 1);
        QCOMPARE(absenceText(a), u"2 alertes pendant votre absence, dont 1 validation en attente"_s);
        journal.markSeen(a.upTo);
        QCOMPARE(testnet::await(journal.unseen()).alerts, 0);
    }

    void damagedSaidOnce()
    {
        QTemporaryDir dir;
        QFile f(QDir(dir.path()).filePath(JournalDb::fileName));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(4096, '\x01'));
        f.close();
        AlertJournal journal(dir.path());
        QSignalSpy changed(&journal, &AlertJournal::stateChanged);
        // A damaged file does not stop the journal: it ends up ready, on a new file.
        QTRY_COMPARE(journal.state(), AlertJournal::State::Ready);
        QVERIFY(journal.movedTo().startsWith(u"journal.damaged-"_s));
        QCOMPARE(journal.notice(), journalMovedText(journal.movedTo()));
        // notice() can be read repeatedly, while takeNotice() hands the text over once and then
        // returns an empty string, so the user is told a single time.
        QCOMPARE(journal.takeNotice(), journalMovedText(journal.movedTo()));
        QCOMPARE(journal.takeNotice(), QString());
        // This journal runs on the real clock, so the entry takes the current time; one dated now0
        // could already be past the age limit.
        journal.record(entry(u"A"_s, JournalKind::Attack, u"kept"_s, QDateTime::currentDateTime()));
        QCOMPARE(titles(testnet::await(journal.page({})).entries), QStringList{u"kept"_s});
    }

    void unusableFolderRunsWithout()
    {
        QTemporaryDir dir;
        const QString folder = QDir(dir.path()).filePath(u"dunmarel"_s);
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        AlertJournal journal(folder);
        QTRY_COMPARE(journal.state(), AlertJournal::State::Unavailable);
        QCOMPARE(journal.fault(), JournalFaultKind::Unwritable);
        QCOMPARE(journal.notice(), QString::fromUtf16(journalReadOnlyText));
        journal.record(entry(u"A"_s, JournalKind::Attack, u"nowhere"_s, now0));
        journal.record(entry(u"A"_s, JournalKind::Attack, u"nowhere"_s, now0));
        // Compared without waiting, so each record() must have counted its loss by the time it
        // returns.
        QCOMPARE(journal.lost(), 2);
        // With no file behind it, the journal must still complete every request. A future left
        // pending here would block callers that wait for it.
        testnet::await(journal.flush());
        const JournalPage page = testnet::await(journal.page({}));
        QVERIFY(page.entries.isEmpty());
        // The export matches one made from no entries at all, so callers need no special case for
        // an unavailable journal.
        QCOMPARE(testnet::await(journal.csv({})), journalCsv({}));
        QCOMPARE(testnet::await(journal.unseen()).alerts, 0);
    }

    void csvOfWhatIsShown()
    {
        QTemporaryDir dir;
        AlertJournalOptions o;
        o.clock = [] { return now0; };
        AlertJournal journal(dir.path(), o);
        for (const JournalEntry &e : sample())
            journal.record(e);
        // Nothing is flushed first: like page(), csv() must include entries still waiting for
        // their batch.
        const QString csv = testnet::await(journal.csv(query(u"Agence"_s)));
        const QStringList lines = csv.split(u"\r\n"_s, Qt::SkipEmptyParts);
        // One header line and Agence's three entries, newest first. Skipping empty parts drops the
        // piece after the final line break.
        QCOMPARE(lines.size(), 4);
        QVERIFY(lines[1].contains(u"Attaque arrêtée"_s));
        QVERIFY(lines[1].contains(u"Regroupée"_s));
        QVERIFY(lines[2].contains(u"Agence ne répond plus"_s));
        QVERIFY(lines[3].contains(u"Répétition ignorée"_s));
    }

    // Nothing of the pairing's key, and no secret of a request, reaches the file.
    void noSecretOnDisk()
    {
        QTemporaryDir dir;
        // The last argument is the pairing's key, a distinctive text that can be searched for in
        // the raw bytes below.
        const Shield shield(u"https://shop.example#dev1"_s, u"https://shop.example"_s, u"Boutique"_s, u"inst"_s,
                            u"dev1"_s, u"KEY-9d2f61c0be77"_s);
        // The path carries a token in its query string, which must be gone by the time the entry
        // is written.
        const QJsonObject message{{"t", "alert"},
                                  {"level", "block"},
                                  {"ip", "203.0.113.7"},
                                  {"path", "/reset?token=TOK-51e0aa&lang=fr"},
                                  {"rule", "sqli-union"},
                                  {"install", "Boutique"}};
        {
            AlertJournal journal(dir.path());
            journal.record(journalEntry(shield, message, JournalOutcome::Notified, QDateTime::currentDateTime()));
            testnet::await(journal.flush());
        }
        QByteArray bytes;
        // Reads every file in the folder, not just the database, so text left in a log beside it
        // would be found too.
        for (const QString &name : QDir(dir.path()).entryList(QDir::Files))
            bytes += readAll(QDir(dir.path()).filePath(name));
        QVERIFY(bytes.contains("sqli-union"));  // the text is there to be seen
        QVERIFY(!bytes.contains("KEY-9d2f61c0be77"));
        QVERIFY(!bytes.contains("TOK-51e0aa"));
    }

    void defaultFolderInUserData()
    {
#ifdef Q_OS_WIN
        // No XDG_DATA_HOME there: the user's local application data, which Windows names in LOCALAPPDATA.
        const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
        QVERIFY(!local.isEmpty());
        QCOMPARE(AlertJournal::defaultFolder().toLower(), QDir(local).filePath(u"dunmarel"_s).toLower());
        return;
#endif
        QTemporaryDir dir;
        const QByteArray before = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        const QString folder = AlertJournal::defaultFolder();
        // Restored before the comparison, because a failing QCOMPARE returns at once and would
        // leave the temporary path set for the rest of the process.
        qputenv("XDG_DATA_HOME", before);
        QCOMPARE(folder, QDir(dir.path()).filePath(u"dunmarel"_s));
    }
};

// Runs the tests under a QCoreApplication without a display. Its event loop is what lets signals
// and answers from the journal's thread arrive.
QTEST_GUILESS_MAIN(TestJournal)
#include "test_journal.moc"
