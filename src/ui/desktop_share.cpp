/*
 * Connects the app's file sharing to a desktop save dialog and registers the two widgets that show
 * incidents. desktopShare() wraps a path-asking function into a share routine;
 * installIncidentScreens() passes it a QFileDialog prompt and assigns the result to what
 * shareFile() returns, so it has to run before that routine is used.
 */
#include "ui/desktop_share.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>

#include "base/errors.h"
#include "ui/incidents/incident_card.h"
#include "ui/incidents/incident_editor.h"
#include "ui/incidents/incidents_screen.h"
#include "ui/navigation.h"

using namespace Qt::StringLiterals;

QString saveFilter(const QString &type)
{
    if (type == u"text/csv"_s)
        return u"Fichiers CSV (*.csv)"_s;
    if (type == u"text/plain"_s)
        return u"Fichiers texte (*.txt)"_s;
    return u"Tous les fichiers (*)"_s;
}

ShareFile desktopShare(AskSavePath ask)
{
    return [ask = std::move(ask)](const QString &name, const QString &type, const QString &text) {
        const QString path = ask(name, saveFilter(type));
        if (path.isEmpty())
            return false;
        // The text goes out as UTF-8, and an exception from the write passes straight to the
        // caller.
        saveFileAtomically(path, text.toUtf8());
        return true;
    };
}

void installIncidentScreens()
{
    shareFile() = desktopShare([](const QString &name, const QString &filter) {
        QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        // An empty folder would make QDir mean the working directory, so the home directory takes
        // its place.
        if (folder.isEmpty())
            folder = QDir::homePath();
        return QFileDialog::getSaveFileName(QApplication::activeWindow(), u"Enregistrer"_s,
                                            QDir(folder).filePath(name), filter);
    });
    setIncidentScreens({
        [](std::shared_ptr<IncidentRoutes> routes) -> QWidget * {
            return new IncidentsScreen(std::move(routes), false);
        },
        [](std::shared_ptr<IncidentRoutes> routes, std::optional<QString> id) -> QWidget * {
            return new IncidentScreen(std::move(routes), std::move(id));
        },
    });
}
