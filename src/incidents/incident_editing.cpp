/*
 * Turns incidents into editor text and back, and words them for display and search.
 * IncidentForm::of reads an incident field by field into raw text, problem() checks it, and
 * fields() gives the trimmed values a request sends; sameAs() compares two forms through that same
 * conversion. Search works on folded text, so the incident and the query must both go through
 * foldForSearch before searchMatches compares them. The other functions build sentences, file
 * names and failure messages, and keep no state.
 */
#include "incidents/incident_editing.h"

#include "base/errors.h"

#include <algorithm>
#include "base/lang.h"
#include "shield/shield_controls.h"

using namespace Qt::StringLiterals;

QStringList fieldLines(const QString &text)
{
    QStringList out;
    for (const QString &piece : text.split(u'\n')) {
        // Trimming also removes the carriage return that CRLF text leaves at the end of a piece: "
        // a\r\n\r\nb" gives "a" and "b".
        const QString line = piece.trimmed();
        if (!line.isEmpty())
            out.append(line);
    }
    return out;
}

IncidentForm IncidentForm::of(const CyberIncident &incident)
{
    const CyberIncident &i = incident;
    IncidentForm form;
    // Each getter runs inside its own readOr, as a lambda, so that its exception is raised within
    // the try block and costs that one field, not the whole form.
    form.title = readOr([&] { return i.title(); }, QString());
    form.nature = readOr([&] { return i.nature(); }, QString());
    form.severity = readOr([&] { return i.severity(); }, u"to_qualify"_s);
    form.origin = readOr([&] { return i.origin().join(u'\n'); }, QString());
    form.systems = readOr([&] { return i.systems().join(u'\n'); }, QString());
    form.measures = readOr([&] { return i.measures().join(u'\n'); }, QString());
    form.engagement = readOr([&] { return i.engagement(); }, QString());
    form.offPerimeter = readOr([&] { return i.offPerimeter(); }, false);
    return form;
}

IncidentFields IncidentForm::fields() const
{
    IncidentFields f;
    f.title = title.trimmed();
    f.nature = nature.trimmed();
    f.severity = severity;
    f.origin = fieldLines(origin);
    f.systems = fieldLines(systems);
    f.measures = fieldLines(measures);
    f.engagement = engagement.trimmed();
    f.offPerimeter = offPerimeter;
    return f;
}

std::optional<QString> IncidentForm::problem() const
{
    if (title.trimmed().isEmpty())
        return u"Donnez un titre à l’incident."_s;
    return std::nullopt;
}

// Comparing the bytes works because toJson() writes its keys in a fixed order. Systems typed as
// "a\n\n b" and "a\nb" both become ["a","b"], hence the same.
bool IncidentForm::sameAs(const IncidentForm &other) const { return fields().toJson() == other.fields().toJson(); }

QDateTime earliestSending(const CyberIncident &incident, const QDateTime &now)
{
    if (const auto detected = incident.detectedAt())
        return detected->toLocalTime();
    return now.addDays(-60);
}

QDateTime sendingMoment(QDate day, QTime time, const QDateTime &now)
{
    const QDateTime at(day, QTime(time.hour(), time.minute(), 0), Qt::LocalTime);
    // Clearing the seconds keeps the current minute usable: with now at 14:05:30, a picked 14:05
    // gives 14:05:00, while 14:06 gives now. An invalid day also ends up as now.
    if (!at.isValid() || at > now)
        return now;
    return at;
}

QString sentConfirmation(const QString &stage) { return noticeStageLabel(stage) + u" enregistrée."_s; }

QString incidentStateText(const CyberIncident &incident)
{
    if (incident.open())
        return u"Ouvert"_s;
    return u"Clos · "_s + dayHm(incident.closedAt());
}

QString incidentDetectionText(const CyberIncident &incident)
{
    const qint64 events = incident.events();
    // French keeps the singular for 0 and 1, so the plural "s" starts at 2.
    QString out = u"Détecté le "_s + dayHm(incident.detectedAt()) + u" · dernière activité "_s
        + dayHm(incident.lastSeen()) + u" · "_s + fmt(events) + u" événement"_s + (events >= 2 ? u"s"_s : QString());
    if (const qint64 unblocked = incident.unblocked(); unblocked >= 1)
        out += u" · "_s + fmt(unblocked) + u" non bloqué"_s + (unblocked >= 2 ? u"s"_s : QString());
    return out + u" · ouvert par "_s + author(incident.openedBy());
}

QString incidentRulesText(const CyberIncident &incident)
{
    QStringList parts;
    for (const CountEntry &rule : incident.rules())
        parts << rule.text + u" ×"_s + QString::number(rule.count);
    return parts.join(u", "_s);
}

QString noticeStatusText(const IncidentNotice &notice)
{
    if (notice.sent())
        return u"Envoyée le "_s + dayHm(notice.sentAt()) + u" par "_s + author(notice.sentBy())
            + (notice.late() ? u" (en retard)"_s : QString());
    return (notice.late() ? u"EN RETARD · "_s : QString()) + u"À envoyer avant le "_s + dayHm(notice.due());
}

QString noteText(const IncidentNote &note)
{
    return dayHm(note.time()) + u" · "_s + author(note.by()) + u" : "_s + note.text();
}

QList<QPair<QString, QString>> draftLanguages()
{
    return {{u"bi"_s, u"FR + EN"_s}, {u"fr"_s, u"Français"_s}, {u"en"_s, u"English"_s}};
}

namespace {

// One piece of a file name: separators, reserved and control characters become "_", and a
// leading dot too (a hidden file, or "..").
QString namePart(const QString &text)
{
    static const QString reserved = u"/\\:*?\"<>|"_s;
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        out += (c.unicode() < 0x20 || c.unicode() == 0x7f || reserved.contains(c)) ? u'_' : c;
    // Checked after the replacements, on the first character alone: "../x" becomes ".._x", then
    // "_._x".
    if (out.startsWith(u'.'))
        out[0] = u'_';
    return out.isEmpty() ? u"_"_s : out;
}

}  // namespace

QString draftFileName(const QString &id, const QString &stage, const QString &lang)
{
    QString name = namePart(id) + u'-' + namePart(stage);
    // "bi" is the first key of draftLanguages(); the two must change together.
    if (lang != u"bi"_s)
        name += u'-' + namePart(lang);
    return name + u".txt"_s;
}

QString foldForSearch(const QString &text)
{
    // Plain ASCII, the usual case for ids and many titles, only needs lower case.
    if (std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() < 0x80; }))
        return text.toLower();
    // Form D splits an accented letter into its base and a combining mark, which the loop drops:
    // "É" becomes "E" plus an accent, then "e".
    const QString decomposed = text.normalized(QString::NormalizationForm_D);
    QString out;
    out.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        if (c.category() == QChar::Mark_NonSpacing)
            continue;
        out += c.toCaseFolded();
    }
    return out;
}

QString incidentSearchText(const CyberIncident &incident)
{
    const CyberIncident &i = incident;
    auto text = [](auto read) { return readOr(read, QString()); };
    // The line feeds keep a word from matching across the end of one field and the start of the
    // next. A field that cannot be read counts as empty, so the incident can still be found by the
    // others.
    return foldForSearch(text([&] { return i.id(); }) + u'\n' + text([&] { return i.title(); }) + u'\n'
                         + text([&] { return i.engagement(); }) + u'\n' + text([&] { return i.nature(); }));
}

QStringList searchWords(const QString &query) { return foldForSearch(query).split(u' ', Qt::SkipEmptyParts); }

bool searchMatches(const QString &folded, const QStringList &words)
{
    for (const QString &word : words) {
        if (!folded.contains(word))
            return false;
    }
    return true;
}

QString incidentFailureText(const std::exception &error)
{
    // The order of the tests decides the wording: a server's own message comes first, then answers
    // that arrived but could not be read. Whatever is left, of any exception type, is reported as
    // no reply.
    if (const auto *api = dynamic_cast<const ApiException *>(&error))
        return api->message();
    if (dynamic_cast<const FormatError *>(&error) || dynamic_cast<const TypeError *>(&error))
        return u"Réponse illisible du serveur."_s;
    return u"Le serveur ne répond pas."_s;
}

