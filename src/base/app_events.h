#pragma once

#include <QObject>
#include <QSet>
#include <QString>

// Process-wide signals that screens use to coordinate. Created on first use, never freed.

// Ids of the cloud pairings whose live stream is open right now. Only the cloud overview
// screen writes it; in-app alerts read it to swallow what an open live view already shows.
class LiveShields : public QObject {
    Q_OBJECT
public:
    static LiveShields &instance();
    bool contains(const QString &id) const { return m_ids.contains(id); }
    void add(const QString &id);
    void remove(const QString &id);
    QSet<QString> ids() const { return m_ids; }

Q_SIGNALS:
    void changed();

private:
    QSet<QString> m_ids;
};
LiveShields &liveShields();

// Reload counter: each increment asks every open screen that listens to reload.
class RefreshNow : public QObject {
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
