#pragma once

#include <QObject>
#include <QString>

#include "base/app_api.h"

// Process-wide signals that screens use to coordinate. Created on first use, never freed.

// Reload counter: each increment asks every open screen that listens to reload. An alert does
// not bump it: news of one pairing reloads that pairing's views only (SessionRegistry::refresh).
class APP_API RefreshNow : public QObject {
    Q_OBJECT
public:
    static RefreshNow &instance();
    int value() const { return m_value; }
    void bump();

Q_SIGNALS:
    void changed(int value);

private:
    int m_value = 0;
};
RefreshNow &refreshNow();

// The only way to bump refreshNow.
void requestRefresh();
