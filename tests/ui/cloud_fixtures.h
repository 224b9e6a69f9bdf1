#pragma once

// What the cloud project tests share: the agency's fixtures, small JSON builders, the clock of
// the fixtures and the pictures written to DUNMAREL_RENDER_DIR.

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QWidget>

#include "ui/kit/text.h"

namespace cloudfix {

using namespace Qt::Literals::StringLiterals;

inline const QString nnbsp = u"\u202F"_s;
// The clock of the fixtures: 22 December 2025, 10:40 UTC.
inline const QDateTime fixtureNow = QDateTime::fromSecsSinceEpoch(1766400000);

inline QJsonObject load(const QString &name)
{
    QFile f(qEnvironmentVariable("DUNMAREL_TEST_DATA") + u"/cloud/"_s + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return QJsonDocument::fromJson(f.readAll()).object();
}

inline QJsonObject with(QJsonObject base, const QJsonObject &changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

inline QJsonObject obj(const char *json) { return QJsonDocument::fromJson(json).object(); }

inline bool showsText(QWidget *root, const QString &text)
{
    for (Ost::Text *t : root->findChildren<Ost::Text *>()) {
        if (t->isVisible() && t->text() == text)
            return true;
    }
    return false;
}

inline void render(QWidget *w, const QString &name)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("DUNMAREL_RENDER_DIR"));
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    QVERIFY(w->grab().save(dir + u"/cloud-"_s + name + u".png"_s));
}

}  // namespace cloudfix
