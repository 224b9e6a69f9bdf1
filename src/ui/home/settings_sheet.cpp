/*
 * Shows two switches for the desktop options and saves a change as soon as one is toggled. Both
 * save paths copy the current desktopSettings(), change one field, write the copy to the store and
 * make it current only once the write succeeded. The launch switch also changes the login entry,
 * before the store. When saving fails, failed() turns the switch back, and settled() tells
 * listeners that the attempt is over.
 */
#include "ui/home/settings_sheet.h"

#include <QBoxLayout>
#include <QSignalBlocker>

#include "base/errors.h"
#include "store/shield_store.h"
#include "ui/kit/buttons.h"
#include "ui/kit/cards.h"
#include "ui/navigation.h"

using namespace Ost;
using namespace Qt::StringLiterals;

SettingsSheet::SettingsSheet(QWidget *context, SecureKeyValue &store, std::unique_ptr<Autostart> autostart,
                             bool trayAvailable, QString program)
    : BottomSheet(context, QString::fromUtf16(settingsTitle)), m_store(store), m_autostart(std::move(autostart)),
      m_program(std::move(program))
{
    setObjectName(u"settingsSheet"_s);
    const DesktopSettings now = desktopSettings().current();
    m_keep = new SwitchRow(QString::fromUtf16(keepWatchingLabel),
                           QString::fromUtf16(trayAvailable ? keepWatchingText : keepWatchingNoTray), this);
    m_keep->setChecked(now.keepWatching);
    body()->addWidget(m_keep);

    // A null autostart counts as unsupported. The switch is then disabled, which keeps the user
    // from reaching saveLaunchAtLogin(), where the pointer is used unchecked.
    const bool supported = m_autostart && m_autostart->supported();
    m_launch = new SwitchRow(QString::fromUtf16(launchAtLoginLabel),
                             QString::fromUtf16(supported ? launchAtLoginText : launchAtLoginUnsupported), this);
    // The entry on disk is the truth: one removed by hand shows as off.
    m_launch->setChecked(supported && m_autostart->enabled());
    m_launch->toggle()->setEnabled(supported);
    body()->addWidget(m_launch);

    // Connected after the initial setChecked() calls, so that filling in the sheet saves nothing.
    connect(m_keep, &SwitchRow::toggled, this, [this](bool on) { saveKeepWatching(on); });
    connect(m_launch, &SwitchRow::toggled, this, [this](bool on) { saveLaunchAtLogin(on); });
}

void SettingsSheet::failed(SwitchRow *row, bool previous)
{
    // Without the blocker, putting the switch back would emit toggled() and start another save.
    const QSignalBlocker block(row);
    row->setChecked(previous);
    snack(QString::fromUtf16(settingNotSaved));
}

QCoro::Task<void> SettingsSheet::saveKeepWatching(bool on)
{
    QPointer<SettingsSheet> self(this);
    DesktopSettings next = desktopSettings().current();
    next.keepWatching = on;
    bool saved = false;
    try {
        co_await saveDesktopSettings(m_store, next);
        saved = true;
    } catch (...) {
        qWarning("settings not saved: %s", qPrintable(describeException(std::current_exception())));
    }
    // Done before the check on the sheet: a setting that reached the store takes effect even if
    // the sheet was closed during the write.
    if (saved)
        desktopSettings().set(next);
    if (!self)
        co_return;
    if (!saved)
        failed(m_keep, !on);
    Q_EMIT settled();
}

QCoro::Task<void> SettingsSheet::saveLaunchAtLogin(bool on)
{
    QPointer<SettingsSheet> self(this);
    // Read before the entry changes, since afterwards its old state can no longer be asked for.
    const bool before = m_autostart->enabled();
    try {
        if (on)
            m_autostart->enable(m_program);
        else
            m_autostart->disable();
    } catch (...) {
        qWarning("login entry not changed: %s", qPrintable(describeException(std::current_exception())));
        // Nothing has been awaited yet, so the sheet still exists and needs no check; the store is
        // left untouched.
        failed(m_launch, !on);
        Q_EMIT settled();
        co_return;
    }
    DesktopSettings next = desktopSettings().current();
    next.launchAtLogin = on;
    bool saved = false;
    try {
        co_await saveDesktopSettings(m_store, next);
        saved = true;
    } catch (...) {
        qWarning("settings not saved: %s", qPrintable(describeException(std::current_exception())));
    }
    if (saved) {
        desktopSettings().set(next);
    } else {
        // The entry goes back to what it was, so the store and the disk agree.
        try {
            if (before)
                m_autostart->enable(m_program);
            else
                m_autostart->disable();
        } catch (...) {
        }
    }
    if (!self)
        co_return;
    if (!saved)
        failed(m_launch, !on);
    Q_EMIT settled();
}
