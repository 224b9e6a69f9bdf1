#pragma once

#include <QObject>

#include "base/app_api.h"

class QSocketNotifier;

// Turns SIGTERM and SIGINT (Ctrl+C and Ctrl+Break of a console on Windows) into a Qt signal
// on the event loop, so that they close the program like closing its window. The handler only
// writes one byte to a socket pair, the one thing it may safely do. One object at a time; the
// previous handlers come back when it goes.
class APP_API ExitSignals : public QObject {
    Q_OBJECT
public:
    explicit ExitSignals(QObject *parent = nullptr);
    ~ExitSignals() override;

    // False when the handlers could not be installed (the signals then end the process as usual).
    bool installed() const { return m_installed; }

Q_SIGNALS:
    // On the event loop's thread; `number` is SIGTERM or SIGINT.
    void received(int number);

private:
    void drain();

    bool m_installed = false;
    QSocketNotifier *m_notifier = nullptr;
};
