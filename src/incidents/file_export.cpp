/*
 * Names, encodes and writes the files a user takes away, and narrows the register to the incidents
 * a list shows. The export's name and its bytes are built separately, and saveFileAtomically takes
 * whatever bytes and path it is given. The sharing routine is one process-wide slot, replaced by
 * assigning through the reference.
 */
#include "incidents/file_export.h"

#include "base/errors.h"

#include <QSaveFile>

using namespace Qt::StringLiterals;

QString incidentExportName(const QDateTime &t)
{
    const QDate d = t.date();
    const QTime h = t.time();
    auto two = [](int n) { return QString::number(n).rightJustified(2, u'0'); };
    return u"ostrevane-incidents-"_s + QString::number(d.year()) + two(d.month()) + two(d.day()) + u'-'
           + two(h.hour()) + two(h.minute()) + u".csv"_s;
}

QByteArray incidentExportBytes(const QString &csv) { return QString(QChar(0xFEFF) + csv).toUtf8(); }

void saveFileAtomically(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    // Never fall back to writing in place: a failure must leave the old file, or none.
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly))
        throw PlatformError(file.errorString());
    qint64 written = 0;
    // A write may take fewer bytes than offered, so each round resumes after the last byte taken.
    // Empty input skips the loop and commits an empty file.
    while (written < bytes.size()) {
        const qint64 n = file.write(bytes.constData() + written, bytes.size() - written);
        if (n <= 0) {
            // Read first: cancelWriting() puts its own error text in place of this one.
            const QString reason = file.errorString();
            file.cancelWriting();
            file.commit();  // removes the temporary file
            throw PlatformError(reason);
        }
        written += n;
    }
    if (!file.commit())
        throw PlatformError(file.errorString());
}

ShareFile &shareFile()
{
    // Until a routine is set, sharing answers false, which callers read as cancelled.
    static ShareFile routine = [](const QString &, const QString &, const QString &) { return false; };
    return routine;
}

QList<CyberIncident> filterIncidents(const IncidentRegister &reg, const QString &status, const QString &kind)
{
    QList<CyberIncident> out;
    for (const CyberIncident &i : reg.incidents()) {
        if (!status.isEmpty() && i.status() != status)
            continue;
        if (!incidentKindMatches(i, kind))
            continue;
        out.append(i);
    }
    return out;
}

QString noIncidentText(const IncidentRegister &reg)
{
    return reg.incidents().isEmpty() ? u"Aucun incident."_s : u"Aucun incident ne correspond à ce filtre."_s;
}
