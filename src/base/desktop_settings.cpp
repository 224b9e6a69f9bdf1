/*
 * Converts the desktop settings to and from one JSON object and moves it through the secure store.
 * Saving reads the stored text first, so that keys this code does not know survive. Loading and
 * saving leave DesktopSettingsState alone: its value changes through set().
 */
#include "base/desktop_settings.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace {

// Malformed text, an empty string and a top-level array all come back as an empty object.
QJsonObject objectOf(const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isObject() ? doc.object() : QJsonObject();
}

bool flag(const QJsonObject &o, QLatin1StringView key)
{
    const QJsonValue v = o.value(key);
    // Only a JSON true counts: the text "true" or the number 1 reads as false.
    return v.isBool() && v.toBool();
}

}  // namespace

DesktopSettings DesktopSettings::fromJsonText(const QString &text)
{
    const QJsonObject o = objectOf(text);
    DesktopSettings s;
    s.keepWatching = flag(o, "keep_watching"_L1);
    s.launchAtLogin = flag(o, "launch_at_login"_L1);
    return s;
}

QString DesktopSettings::toJsonText(const QString &previous) const
{
    QJsonObject o = objectOf(previous);
    o.insert(u"keep_watching"_s, keepWatching);
    o.insert(u"launch_at_login"_s, launchAtLogin);
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

QCoro::Task<DesktopSettings> loadDesktopSettings(SecureKeyValue &store)
{
    const std::optional<QString> text = co_await store.read(QString::fromUtf16(desktopSettingsKey));
    if (!text)
        co_return DesktopSettings{};
    if (!QJsonDocument::fromJson(text->toUtf8()).isObject())
        qWarning("settings unreadable: the defaults apply");
    co_return DesktopSettings::fromJsonText(*text);
}

// The store is held by reference across two suspensions and must outlive the task.
QCoro::Task<void> saveDesktopSettings(SecureKeyValue &store, DesktopSettings settings)
{
    const QString key = QString::fromUtf16(desktopSettingsKey);
    const std::optional<QString> previous = co_await store.read(key);
    co_await store.write(key, settings.toJsonText(previous.value_or(QString())));
}

DesktopSettingsState &DesktopSettingsState::instance()
{
    static auto *state = new DesktopSettingsState;  // never freed, like the other process-wide signals
    return *state;
}

void DesktopSettingsState::set(const DesktopSettings &settings)
{
    if (settings == m_current)
        return;
    // Stored before the signal, so a listener that reads current() sees the new value.
    m_current = settings;
    Q_EMIT changed(m_current);
}

DesktopSettingsState &desktopSettings() { return DesktopSettingsState::instance(); }
