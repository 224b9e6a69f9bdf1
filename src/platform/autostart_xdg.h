#pragma once

#include "platform/autostart.h"

// An XDG autostart entry: $XDG_CONFIG_HOME/autostart/<desktop id>.desktop (~/.config when the
// variable is unset or not absolute).
class XdgAutostart : public Autostart {
public:
    explicit XdgAutostart(QString desktopId = QStringLiteral("app.dunmarel.Dunmarel"), QString configHome = {});

    bool supported() const override { return true; }
    bool enabled() const override;
    void enable(const QString &program) override;
    void disable() override;

    QString path() const;
    // The entry's text for `program`.
    static QString entryFor(const QString &program, const QString &icon);
    // `program` as one Exec argument: quoted when it holds a reserved character.
    static QString execArgument(const QString &program);

private:
    QString m_desktopId;
    QString m_configHome;
};
