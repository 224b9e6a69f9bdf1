// Dunmarel's own start-up, with the measurement hook. The content is the home screen showing
// the list or the welcome panel. "hold" also opens the demo shield screen once that is out
// and stays on it.
#include <QApplication>
#include <QCoreApplication>

#include "demo/demo.h"
#include "ui/app_main.h"
#include "ui/app_root.h"
#include "ui/home/home_screen.h"
#include "window_probe.h"

namespace {
bool g_hold = false;

void installProbe()
{
    probe::install();
    probe::contentReady() = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *home = w->findChild<HomeScreen *>())
                return home->body() != HomeScreen::Body::Loading;
        return false;
    };
    if (!g_hold)
        return;
    probe::onFirstFrame() = [] {
        for (QWidget *w : QApplication::topLevelWidgets())
            if (auto *root = qobject_cast<OstrevaneApp *>(w))
                openShield(demoShield(), root->store(), root->sessions(), 0);
        probe::holdThenReport(10000, 20000);
    };
}
}  // namespace
Q_COREAPP_STARTUP_FUNCTION(installProbe)

int main(int argc, char **argv)
{
    g_hold = argc > 1 && QByteArray(argv[1]) == "hold";
    return runApp(argc, argv);
}
