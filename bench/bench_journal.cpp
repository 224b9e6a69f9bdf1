// The alert journal at its limit: 200,000 entries (by default) of forty pairings over 89 days,
// worded from alert messages as the watchers make them, on a real file in a temporary folder.
//
// Printed: the time to fill it and the file's size; opening it (the checks included); a page of
// the newest entries, each filter and a set of searches straight on the file (medians); the
// journal screen opened on it, to its first frame with rows, and a search typed in its field to
// the frame that shows the result (medians); then a burst of shield events at 500 per second
// through the alert gate, once without the journal and once recording each outcome into it
// (the journal full, so each write prunes too), with the program's CPU share of one core
// (getrusage of the process: every thread) for each run and the difference.
//
// Usage: bench_journal [entries [burst events [rate]]]   (200000, 5000, 500)
// Runs offscreen: QT_QPA_PLATFORM=offscreen build/bench/bench_journal

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

#include "alerts/alert_gate.h"
#include "alerts/alert_wording.h"
#include "journal/alert_journal.h"
#include "journal/journal_db.h"
#include "journal/journal_entry.h"
#include "sessions/session_registry.h"
#include "store/shield_store.h"
#include "ui/journal/journal_screen.h"
#include "ui/kit/fields.h"
#include "ui/kit/theme.h"
#include "ui/navigation.h"

#include <QCoro/QCoroTask>
#include <QLineEdit>
#include <QStackedWidget>

namespace {

// Adds user and system time since the process started. One reading means little by itself; burst()
// subtracts two of them.
double cpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Works on its own copy, so callers may go on using their list. With an even count it takes the
// upper middle value, index 20 for the 40 write batches below; an empty list gives 0.
double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.isEmpty() ? 0 : v[v.size() / 2];
}

// Times each call of run separately and keeps the middle one, so a slow first call on cold caches
// does not set the result. Whatever run returns is ignored; callers pass results out through
// captures.
template<typename F>
double medianMs(int rounds, F &&run)
{
    QList<double> times;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer t;
        t.start();
        run();
        times << double(t.nsecsElapsed()) / 1e6;
    }
    return median(times);
}

template<typename T>
T wait(QCoro::Task<T> task)
{
    std::optional<T> out;
    QEventLoop loop;
    [](QCoro::Task<T> t, std::optional<T> *out, QEventLoop *loop) -> QCoro::Task<void> {
        *out = co_await t;
        loop->quit();
    }(std::move(task), &out, &loop);
    if (!out)
        loop.exec();
    return std::move(*out);
}

// Blocks the caller until the task is done while a nested event loop keeps timers and posted
// events going. The flag and the loop live on this stack frame, which is sound because the
// function does not return before the coroutine has set the flag.
void waitVoid(QCoro::Task<void> task)
{
    bool done = false;
    QEventLoop loop;
    // The lambda takes its state as parameters and captures nothing. Parameters are kept in the
    // coroutine's frame, whereas captures would die with this temporary lambda at the end of the
    // statement, while the coroutine may still be suspended.
    [](QCoro::Task<void> t, bool *done, QEventLoop *loop) -> QCoro::Task<void> {
        co_await t;
        *done = true;
        loop->quit();
    }(std::move(task), &done, &loop);
    // A task that is already finished has called quit() on a loop that was not running, which has
    // no effect. Entering the loop then would wait forever, hence the test.
    if (!done)
        loop.exec();
}

// The draws below use the lengths of these tables as plain numbers (9, 5, 5, 5 and 4). Shortening
// a table without changing its modulus would read past its end.
const char *const countries[] = {"DE", "FR", "US", "CN", "BR", "SN", "CI", "RU", "NL"};
const char *const levels[] = {"block", "ban", "challenge", "throttle", "money"};
const char *const rules[] = {"sqli-union", "xss-reflected", "path-traversal", "brute-force", "PAY-card-testing"};
const char *const paths[] = {"/api/login?user=admin", "/checkout", "/wp-login.php", "/admin/pay", "/search?q=x"};
const char *const words[] = {"Fuite de données", "Rançongiciel", "Déni de service", "Compte compromis"};

// Indexes 7, 15, 23, 31 and 39 become cloud pairings and the other 35 shield ones. The index is
// part of the address and the label, so no two pairings coincide.
QList<Shield> pairings()
{
    QList<Shield> out;
    for (int i = 0; i < 40; ++i) {
        const QString base = QStringLiteral("https://client%1.example").arg(i);
        out << Shield(base + QStringLiteral("#dev"), base, QStringLiteral("Client %1 boutique").arg(i),
                      QStringLiteral("inst%1").arg(i), QStringLiteral("dev"), QStringLiteral("key"),
                      i % 8 == 7 ? QStringLiteral("cloud") : QStringLiteral("shield"));
    }
    return out;
}

// One alert message of the mix the watchers produce.
QJsonObject messageFor(int i, std::mt19937 &rng)
{
    // One draw out of 100 picks the kind: 70 % alerts, 10 % approvals, 5 % registers, 5 %
    // unreachable clients and 10 % incidents.
    const int pick = int(rng() % 100);
    // Address and country are drawn before the kind is looked at, even for messages that carry
    // neither. Nine messages in ten carry the address, so among 200,000 entries one exact address
    // is expected about 180,000 / 65,536, or nearly 3, times.
    const QString ip = QStringLiteral("203.0.%1.%2").arg(rng() % 256).arg(rng() % 256);
    const QString country = QString::fromLatin1(countries[rng() % 9]);
    if (pick < 70)
        return {{"t", "alert"},       {"level", levels[rng() % 5]}, {"ip", ip},      {"actor", "ip:" + ip},
                {"country", country}, {"rule", rules[rng() % 5]},   {"path", paths[rng() % 5]},
                {"enforced", rng() % 4 != 0},                       {"install", "x"}};
    // The request number is i in hexadecimal, padded to eight digits: 255 gives 000000ff. This
    // keeps the approvals of one fill distinct from each other.
    if (pick < 80)
        return {{"t", "alert"},
                {"level", "approval"},
                {"ip", ip},
                {"detail", QStringLiteral("Virement de %1 € (request %2)").arg(rng() % 5000).arg(i, 8, 16, QChar('0'))},
                {"path", "/admin/pay"},
                {"install", "x"}};
    if (pick < 85)
        return {{"t", "register"}, {"title", words[rng() % 4]}, {"count", int(rng() % 40)}, {"level", "major"}};
    if (pick < 90)
        return {{"t", "reach"}, {"title", "Client ne répond plus"}, {"detail", "Aucune réponse depuis 10 min."}};
    return {{"t", "incident"}, {"level", "blocked"}, {"ip", ip}, {"country", country}, {"count", int(rng() % 9)},
            {"title", rules[rng() % 5]}, {"detail", "app-3"}};
}

// Out of ten draws on average, four are notified, three folded, two repeats and one held.
JournalOutcome outcomeFor(std::mt19937 &rng)
{
    const int pick = int(rng() % 10);
    return pick < 4 ? JournalOutcome::Notified
           : pick < 7 ? JournalOutcome::Folded
           : pick < 9 ? JournalOutcome::Repeat
                      : JournalOutcome::Held;
}

// The burst's events, as bench_burst streams them.
ShieldEvent burstEvent(int i)
{
    static const char *const severities[] = {"low", "medium", "high", "critical"};
    return ShieldEvent(QJsonObject{{"time", "2025-03-01T10:12:13.123Z"},
                                   {"kind", i % 9 == 0 ? "ban" : "decision"},
                                   {"action", "block"},
                                   {"title", QStringLiteral("n%1").arg(i)},
                                   {"rule", "sqli-union"},
                                   {"severity", severities[i % 4]},
                                   {"actor", QStringLiteral("203.0.113.%1").arg(i % 250)},
                                   {"ip", QStringLiteral("203.0.113.%1").arg(i % 250)},
                                   {"country", countries[i % 7]},
                                   {"path", "/api/login?user=admin"},
                                   {"method", "POST"},
                                   {"enforced", true},
                                   {"detail", QString::fromUtf8("UNION SELECT (paramètre q)")}});
}

// Events at `rate` per second through a shield's gate; each outcome goes to `journal` when there
// is one, the way the watcher's hook does. Gives the CPU share of one core over the burst.
double burst(int count, int rate, AlertJournal *journal, const Shield &shield)
{
    // The gate is built anew for each burst, so what it gathered in one run cannot change the
    // outcomes of the next.
    ShieldAlerts alerts(shield.label());
    Prefs prefs;
    prefs.block = prefs.ban = prefs.money = true;
    QElapsedTimer clock;
    int sent = 0;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(4);
    const double cpuStart = cpuSeconds();
    clock.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        // The number due comes from the clock and not from counting ticks, so a late tick catches
        // up. At 500 per second, 100 ms after the start, 100 * 500 / 1000 + 1 = 51 events must be
        // out, and the loop sends those still lacking. The + 1 lets the first tick send an event
        // even at 0 ms.
        const int due = std::min<qint64>(count, clock.elapsed() * rate / 1000 + 1);
        const QDateTime now = QDateTime::currentDateTime();
        for (; sent < due; ++sent) {
            // Making the event and passing it through the gate happen in both kinds of run, so
            // their cost drops out of the difference and the journal's part remains.
            const ShieldEvent e = burstEvent(sent);
            const QList<GatedAlert> out = alerts.event(e, prefs, now);
            if (!journal)
                continue;
            // The hook: every alert the gate saw, with what it did.
            for (const GatedAlert &g : out)
                journal->record(journalEntry(shield, g.alert, journalOutcomeOf(g.outcome), now));
        }
        if (sent >= count) {
            tick.stop();
            loop.quit();
        }
    });
    tick.start();
    loop.exec();
    // The flush is awaited before the clock and the CPU time are read, so writing that lags behind
    // the last event still counts in this run.
    if (journal)
        waitVoid(journal->flush());
    // Divides by the time really elapsed, not by count / rate. With 5,000 events at 500 per second
    // a run lasts about 10 s, so 0.3 s of CPU time gives 3 %. Work on several threads can exceed
    // 100 %.
    const double seconds = double(clock.elapsed()) / 1000.0;
    return 100.0 * (cpuSeconds() - cpuStart) / seconds;
}

}  // namespace

int main(int argc, char **argv)
{
    // The lower bounds also catch arguments that are not numbers, for which atoi gives 0. The
    // screen section relies on a journal with entries, since it waits until a row is painted.
    const int total = argc > 1 ? std::max(1000, atoi(argv[1])) : 200000;
    const int burstCount = argc > 2 ? std::max(100, atoi(argv[2])) : 5000;
    const int rate = argc > 3 ? std::max(1, atoi(argv[3])) : 500;
    QApplication app(argc, argv);
    Ost::initThemeFixed(Ost::Brightness::Light);

    // The folder is deleted when this object goes, at the end of main. Each section below keeps
    // its database or journal in a block of its own, so it is released before the next section
    // opens the folder and before the deletion.
    QTemporaryDir dir;
    const QString folder = dir.path();
    const QList<Shield> shields = pairings();
    // One instant serves the whole run: the fill counts back from it and the period queries are
    // measured against it, so passing midnight during a run does not change what "today" selects.
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime nowUtc = now.toUTC();
    // The fixed seed repeats the same sequence of draws on each run. The sections share the
    // generator, so adding a draw in one changes the data of those after it.
    std::mt19937 rng(7);

    // ---- Fill
    {
        QElapsedTimer t;
        t.start();
        auto db = JournalDb::open(folder, {}, now);
        QList<JournalRecord> batch;
        // The cast comes first because 89 days are 7,689,600,000 ms, more than a 32-bit int holds.
        const qint64 span = qint64(89) * 24 * 3600 * 1000;
        for (int i = 0; i < total; ++i) {
            // Spreads the entries evenly from oldest to newest. With 200,000 of them the step is
            // 38,448 ms: the first lies 89 days back and the last 38,448 ms before now.
            const QDateTime at = nowUtc.addMSecs(-span + span * i / total);
            const Shield &s = shields[rng() % shields.size()];
            batch.append({journalEntry(s, messageFor(i, rng), outcomeFor(rng), at), true});
            // The second condition writes the remainder when the total is no multiple of 500:
            // 1,250 entries go out as 500, 500 and 250. The write gets the time of the batch's
            // last entry, so its notion of now moves along with the fill.
            if (batch.size() == 500 || i == total - 1) {
                db->write(batch, at);
                batch.clear();
            }
        }
        // The rate includes opening the database and making the messages, not just the writes.
        std::printf("filled: %d entries in %.1f s (%.0f entries/s)\n", total, t.elapsed() / 1000.0,
                    total / (t.elapsed() / 1000.0));
    }
    std::printf("file: %.1f MiB (%.0f bytes an entry)\n", JournalDb::sizeOnDisk(folder) / 1048576.0,
                double(JournalDb::sizeOnDisk(folder)) / total);

    // ---- Writing at the limit: each batch prunes as many as it adds.
    {
        auto db = JournalDb::open(folder, {}, now);
        QList<double> per;
        // Times run on from the fill: entry i of a round lies round * 1000 + i ms after now, so
        // entry 10 of round 2 comes at 2,010 ms. With i below 500 the rounds do not overlap.
        for (int round = 0; round < 40; ++round) {
            QList<JournalRecord> batch;
            for (int i = 0; i < 500; ++i)
                batch.append({journalEntry(shields[i % 40], messageFor(i, rng), outcomeFor(rng),
                                           nowUtc.addMSecs(round * 1000 + i)),
                              false});
            // The clock starts once the batch is made, so the figure covers the write alone. A
            // write of 10 ms for 500 entries gives 20 us an entry.
            QElapsedTimer t;
            t.start();
            db->write(batch, nowUtc);
            per << double(t.nsecsElapsed()) / 1e3 / batch.size();
        }
        // Making entries is timed apart, as an average over 1,000 in each round, since a single
        // one is too short to time well. The figure includes composing the random message.
        QList<double> making;
        for (int round = 0; round < 15; ++round) {
            QElapsedTimer t;
            t.start();
            for (int i = 0; i < 1000; ++i)
                (void)journalEntry(shields[i % 40], messageFor(i, rng), outcomeFor(rng), nowUtc);
            making << double(t.nsecsElapsed()) / 1e3 / 1000;
        }
        std::printf("writing at the limit: %.1f us an entry (batches of 500, pruning included); making an entry "
                    "from a message: %.1f us\n",
                    median(per), median(making));
    }

    // ---- Opening
    const double openMs = medianMs(5, [&] { JournalDb::open(folder, {}, now); });
    std::printf("opening the file (checks included): %.1f ms\n", openMs);

    // ---- Queries on the file
    {
        auto db = JournalDb::open(folder, {}, now);
        struct Case {
            const char *name;
            JournalQuery q;
        };
        const QString pairing = shields[3].id();
        // A pair of empty braces leaves that criterion at its default. The texts range from one
        // letter to a word the messages do not contain, and "fuite donnees" lacks both the accent
        // and the "de" of the title "Fuite de données".
        const QList<Case> cases{
            {"newest page", {}},
            {"one pairing", {pairing, {}, JournalPeriod::All, {}}},
            {"approvals", {{}, JournalKind::Approval, JournalPeriod::All, {}}},
            {"unreachable", {{}, JournalKind::Unreachable, JournalPeriod::All, {}}},
            {"today", {{}, {}, JournalPeriod::Today, {}}},
            {"pairing, incidents, 7 days", {pairing, JournalKind::Incident, JournalPeriod::Week, {}}},
            {"word: bloquée", {{}, {}, JournalPeriod::All, QStringLiteral("bloquée")}},
            {"word: b", {{}, {}, JournalPeriod::All, QStringLiteral("b")}},
            {"word: fuite donnees", {{}, {}, JournalPeriod::All, QStringLiteral("fuite donnees")}},
            {"address: 203.0.11", {{}, {}, JournalPeriod::All, QStringLiteral("203.0.11")}},
            {"address: 203.0.77.12", {{}, {}, JournalPeriod::All, QStringLiteral("203.0.77.12")}},
            {"word nowhere", {{}, {}, JournalPeriod::All, QStringLiteral("ransomware")}},
            {"pairing, approvals, word", {pairing, JournalKind::Approval, JournalPeriod::All, QStringLiteral("virement")}},
            {"pairing, unreachable, common word",
             {pairing, JournalKind::Unreachable, JournalPeriod::All, QStringLiteral("client")}},
        };
        double worst = 0;
        for (const Case &c : cases) {
            int found = 0;
            // The count is the size of the page returned, for a request of 100 from offset 0, and
            // not the number of matches in the file.
            const double ms = medianMs(15, [&] { found = int(db->page(c.q, now, 0, 100).entries.size()); });
            worst = std::max(worst, ms);
            std::printf("query %-36s %7.2f ms (%d shown)\n", c.name, ms, found);
        }
        std::printf("worst query on the file: %.2f ms\n", worst);
    }

    // ---- The screen
    {
        AlertJournal journal(folder);
        ShieldStore store(nullptr);
        SessionRegistry sessions;
        QStackedWidget stack;
        QWidget home;
        // The stack becomes the parent of home, yet home is a local object. It is declared after
        // the stack and so destroyed first, which takes it out of the stack before the stack
        // deletes its children.
        stack.addWidget(&home);
        Navigator nav(&stack);
        stack.resize(1000, 800);
        stack.show();
        // First frame with rows, from the screen's construction.
        QList<double> opens;
        for (int round = 0; round < 9; ++round) {
            QElapsedTimer t;
            t.start();
            // The journal, store and sessions outlive the rounds, so a round times the building
            // and filling of a new screen and not the opening of the journal.
            auto *screen = new JournalScreen(journal, store, sessions, std::nullopt);
            nav.push(screen);
            while (screen->rows()->lastPaintedRows() == 0)
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            opens << double(t.nsecsElapsed()) / 1e6;
            nav.close(screen);
            // Handles events left over from closing the screen, outside the timing of the next
            // round.
            QCoreApplication::processEvents();
        }
        std::printf("journal screen, opening to its first frame with rows: %.1f ms (median of 9)\n", median(opens));

        auto *screen = new JournalScreen(journal, store, sessions, std::nullopt);
        nav.push(screen);
        while (screen->rows()->lastPaintedRows() == 0)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        const QStringList typed{QStringLiteral("b"), QStringLiteral("bloq"), QStringLiteral("bloquée 203"),
                                QStringLiteral("203.0.77"), QStringLiteral("ransomware"), QString()};
        double worst = 0;
        for (const QString &text : typed) {
            QList<double> times;
            for (int round = 0; round < 9; ++round) {
                // Each timing starts from the unfiltered list: the field is emptied and that
                // search has ended before the clock starts. Otherwise a round would repeat the
                // text of the one before, and setting an unchanged text starts nothing.
                screen->searchField()->setText(QString());
                while (screen->searching())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                QCoreApplication::processEvents();
                QElapsedTimer t;
                t.start();
                screen->searchField()->setText(text);
                // This wait relies on searching() being true by the time setText() returns; a
                // screen that started its search later would slip through and be timed too short.
                while (screen->searching())
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
                // Paints at once, so the time includes the frame and not just the arrival of the
                // result.
                screen->repaint();
                times << double(t.nsecsElapsed()) / 1e6;
            }
            worst = std::max(worst, median(times));
            std::printf("search typed \"%s\": %.1f ms to the frame that shows it (%d rows)\n", qPrintable(text),
                        median(times), screen->rows()->count());
        }
        std::printf("worst search through the screen: %.1f ms\n", worst);
        // The screen was built on the journal, store and sessions of this block, so it is closed
        // while they still exist.
        nav.close(screen);
    }

    // ---- The burst, without and with the journal in turn
    {
        const Shield &shield = shields[0];
        AlertJournal journal(folder);
        // Waits for the flush first, so work left from opening the journal does not fall into the
        // first burst.
        waitVoid(journal.flush());
        QList<double> added;
        // The two kinds of run alternate and are compared within a round, so a slow change in the
        // machine's load touches both alike. By default each run takes about 10 s, a minute for
        // the three rounds. Noise can make a difference negative.
        for (int round = 0; round < 3; ++round) {
            const double without = burst(burstCount, rate, nullptr, shield);
            const double with = burst(burstCount, rate, &journal, shield);
            added << with - without;
            std::printf("burst of %d events at %d/s: %.2f %% of one core without the journal, %.2f %% with it: "
                        "%.2f %% added\n",
                        burstCount, rate, without, with, with - without);
        }
        std::printf("added by the journal over a burst: %.2f %% of one core (median of 3)\n", median(added));
        // The size and the count of lost entries are read after this flush, so that they include
        // the last writes.
        waitVoid(journal.flush());
        std::printf("journal after the bursts: %.1f MiB, entries lost: %lld\n",
                    JournalDb::sizeOnDisk(folder) / 1048576.0, static_cast<long long>(journal.lost()));
    }
    return 0;
}
