// The reference: a minimal Qt Widgets program that opens one empty window.
#include <QApplication>
#include <QWidget>

#include "window_probe.h"

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    probe::install();
    if (argc > 1 && QByteArray(argv[1]) == "hold")
        probe::onFirstFrame() = [] { probe::holdThenReport(10000, 20000); };
    QWidget window;
    window.setWindowTitle(QStringLiteral("minimal"));
    window.setGeometry(10, 10, 1280, 800);
    window.show();
    return app.exec();
}
