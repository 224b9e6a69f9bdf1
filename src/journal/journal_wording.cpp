/*
 * Words the journal in French for the screen and for the CSV export. The functions keep no state
 * between calls and take the current time as an argument where they need it. journalCsv reuses the
 * kind and outcome labels of the screen, so rewording one also changes the exported files. Times
 * differ: journalTimeText shortens them relative to now, while the export writes them in full.
 */
#include "journal/journal_wording.h"

#include <QStringList>

using namespace Qt::StringLiterals;

QString journalOutcomeText(JournalOutcome outcome)
{
    // Without a default, compilers can warn when an enumerator has no label; a value outside the
    // enum gives an empty string.
    switch (outcome) {
    case JournalOutcome::Notified: return u"Notifiée"_s;
    case JournalOutcome::Folded: return u"Regroupée"_s;
    case JournalOutcome::Held: return u"Retenue (heures calmes)"_s;
    case JournalOutcome::Repeat: return u"Répétition ignorée"_s;
    }
    return QString();
}

QString journalKindText(JournalKind kind)
{
    switch (kind) {
    case JournalKind::Approval: return u"Validation"_s;
    case JournalKind::Attack: return u"Attaque"_s;
    case JournalKind::Incident: return u"Incident"_s;
    case JournalKind::Unreachable: return u"Injoignable"_s;
    case JournalKind::Other: return u"Autre"_s;
    }
    return QString();
}

QString journalKindFilterText(JournalKind kind)
{
    switch (kind) {
    case JournalKind::Approval: return u"Validations"_s;
    case JournalKind::Attack: return u"Attaques"_s;
    case JournalKind::Incident: return u"Incidents"_s;
    case JournalKind::Unreachable: return u"Injoignables"_s;
    case JournalKind::Other: return u"Autres"_s;
    }
    return QString();
}

QString journalPeriodText(JournalPeriod period)
{
    switch (period) {
    case JournalPeriod::All: return u"Tout"_s;
    case JournalPeriod::Today: return u"Aujourd’hui"_s;
    case JournalPeriod::Week: return u"7 jours"_s;
    case JournalPeriod::Month: return u"30 jours"_s;
    }
    return QString();
}

// Compares local calendar dates, not elapsed hours. With now on 2 January 2025, an alert of 1
// January at 14:05 reads "hier 14:05", and one of 30 December "30 déc. 2024 14:05"; the year is
// left out when it is the current one.
QString journalTimeText(const QDateTime &time, const QDateTime &now)
{
    static const QStringList months{u"janv."_s, u"févr."_s, u"mars"_s, u"avr."_s, u"mai"_s,   u"juin"_s,
                                    u"juil."_s, u"août"_s,  u"sept."_s, u"oct."_s, u"nov."_s, u"déc."_s};
    const QDateTime t = time.toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QString clock = t.time().toString(u"HH:mm"_s);
    if (t.date() == today)
        return clock;
    if (t.date() == today.addDays(-1))
        return u"hier "_s + clock;
    // month() counts from 1 and the list from 0; value() gives an empty string instead of failing
    // if the index is out of range.
    QString day = QString::number(t.date().day()) + u' ' + months.value(t.date().month() - 1);
    if (t.date().year() != today.year())
        day += u' ' + QString::number(t.date().year());
    return day + u' ' + clock;
}

// Approvals are part of the alert count, not added to it: 3 and 1 give "3 alertes pendant votre
// absence, dont 1 validation en attente". With no alerts the text is empty.
QString absenceText(const JournalAbsence &a)
{
    if (a.alerts <= 0)
        return QString();
    QString text = QString::number(a.alerts) + (a.alerts > 1 ? u" alertes"_s : u" alerte"_s)
                   + u" pendant votre absence"_s;
    if (a.approvals > 0)
        text += u", dont "_s + QString::number(a.approvals)
                + (a.approvals > 1 ? u" validations en attente"_s : u" validation en attente"_s);
    return text;
}

QString journalMovedText(const QString &movedTo)
{
    return u"Le journal des alertes était illisible : il a été mis de côté sous le nom « "_s + movedTo
           + u" » et un nouveau journal commence."_s;
}

// Zero padding makes names sort by time: 5 March 2025 at 9:07 gives
// "dunmarel-journal-20250305-0907.csv". Exports within the same minute share a name.
QString journalExportName(const QDateTime &t)
{
    auto two = [](int n) { return QString::number(n).rightJustified(2, u'0'); };
    const QDate d = t.date();
    const QTime h = t.time();
    return u"dunmarel-journal-"_s + QString::number(d.year()) + two(d.month()) + two(d.day()) + u'-' + two(h.hour())
           + two(h.minute()) + u".csv"_s;
}

namespace {

// The apostrophe goes in before the quoting so that it lands inside the quotes: =1,2 becomes
// "'=1,2".
QString cell(QString text)
{
    // Text from the attacker's side (a path, a title) must not run as a formula when opened.
    if (!text.isEmpty() && QStringView(u"=+-@\t\r").contains(text.front()))
        text.prepend(u'\'');
    if (text.contains(u',') || text.contains(u'"') || text.contains(u'\n') || text.contains(u'\r')) {
        // Inner quotes are doubled before the outer pair is added, or that pair would be doubled
        // too.
        text.replace(u"\""_s, u"\"\""_s);
        return u'"' + text + u'"';
    }
    return text;
}

}  // namespace

QString journalCsv(const QList<JournalEntry> &entries)
{
    QString out = u"Date,Association,Type,Titre,Détail,Traitement,Adresse,Référence\r\n"_s;
    out.reserve(out.size() + entries.size() * 160);
    for (const JournalEntry &e : entries) {
        // The order must follow the header row. The date and the fixed labels skip cell() because
        // they hold no separator, quote or leading formula sign.
        const QStringList cells{
            e.time.toLocalTime().toString(u"yyyy-MM-dd HH:mm:ss"_s),
            cell(e.pairingLabel),
            journalKindText(e.kind),
            cell(e.title),
            cell(e.body),
            journalOutcomeText(e.outcome),
            cell(e.address),
            cell(e.reference),
        };
        out += cells.join(u',');
        out += u"\r\n"_s;
    }
    return out;
}
