/*
 * Switches start at login on and off by writing or deleting one desktop entry file. Whether it is
 * on is kept nowhere but in that file: enable(), disable() and enabled() each work out its
 * location through path(). enable() takes the text from entryFor(), which has execArgument() quote
 * the program.
 */
#include "platform/autostart_xdg.h"

#include "base/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

QString configHomeFromEnvironment()
{
    const QString set = qEnvironmentVariable("XDG_CONFIG_HOME");
    // An empty or relative value is ignored, so "conf" gives ~/.config.
    if (!set.isEmpty() && QDir::isAbsolutePath(set))
        return set;
    return QDir::homePath() + u"/.config"_s;
}

}  // namespace

XdgAutostart::XdgAutostart(QString desktopId, QString configHome)
    : m_desktopId(std::move(desktopId)), m_configHome(std::move(configHome))
{
}

QString XdgAutostart::path() const
{
    // A directory given to the constructor wins over the environment and is used as it stands.
    const QString home = m_configHome.isEmpty() ? configHomeFromEnvironment() : m_configHome;
    return home + u"/autostart/"_s + m_desktopId + u".desktop"_s;
}

bool XdgAutostart::enabled() const { return QFileInfo::exists(path()); }

QString XdgAutostart::execArgument(const QString &program)
{
    // Desktop entries quote an argument holding a reserved character and escape the quote, the
    // backquote, the dollar and the backslash inside; a literal % is doubled everywhere.
    static const QString reserved = u" \t\n\"'\\><~|&;$*?#()`"_s;
    // The whole argument is scanned first, since escaping depends on whether it ends up quoted. A
    // % alone does not call for quotes.
    bool quote = false;
    for (QChar c : program)
        quote = quote || reserved.contains(c);
    QString out;
    for (QChar c : program) {
        if (c == u'%')
            out += u"%%"_s;
        else if (quote && (c == u'"' || c == u'`' || c == u'$' || c == u'\\'))
            out += u'\\' + QString(c);
        else
            out += c;
    }
    if (quote)
        out = u'"' + out + u'"';
    // The key file format then escapes each backslash once more.
    out.replace(u'\\', u"\\\\"_s);
    // This must come last, so that it also doubles the backslashes added above: a$b becomes
    // "a\$b", then "a\\$b".
    return out;
}

QString XdgAutostart::entryFor(const QString &program, const QString &icon)
{
    return u"[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Dunmarel\n"
           "Comment=Surveille vos boucliers dès l’ouverture de session\n"
           "Exec="_s
        + execArgument(program) + u"\nIcon="_s + icon
        + u"\nTerminal=false\n"
          "X-GNOME-Autostart-enabled=true\n"_s;
}

void XdgAutostart::enable(const QString &program)
{
    // A newline would end the Exec line and turn the rest into lines of their own.
    if (program.isEmpty() || program.contains(u'\n'))
        throw PlatformError(u"no program path to start"_s);
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).absolutePath()))
        throw PlatformError(u"cannot create "_s + QFileInfo(file).absolutePath());
    // Whole or nothing: the entry replaces the old one only once it is entirely written.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        throw PlatformError(u"cannot write "_s + file + u": "_s + out.errorString());
    // The desktop id doubles as the icon name. A failed write makes commit() return false.
    out.write(entryFor(program, m_desktopId).toUtf8());
    if (!out.commit())
        throw PlatformError(u"cannot write "_s + file + u": "_s + out.errorString());
}

void XdgAutostart::disable()
{
    QFile file(path());
    // A missing entry counts as already disabled.
    if (file.exists() && !file.remove())
        throw PlatformError(u"cannot remove "_s + path() + u": "_s + file.errorString());
}
