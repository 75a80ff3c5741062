// The baseline program of the start-up benchmark: a bare Qt window with the same
// widgets as Kalvoro's. Usage: bare_window TILES [COLUMNS [WIDTH HEIGHT]]
#include "bare_ui.h"

#include <QApplication>
#include <QScreen>

#include <algorithm>
#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bare_window TILES [COLUMNS [WIDTH HEIGHT]]\n");
        return 2;
    }
    const int tiles = args.at(1).toInt();
    const int columns = args.size() > 2 ? args.at(2).toInt() : 5;
    kalvoro::bench::BareWindow window(tiles, columns);
    if (args.size() > 4) {
        // Like any window asked for more than the screen offers, it keeps within it.
        QSize size(args.at(3).toInt(), args.at(4).toInt());
        if (const QScreen *screen = window.screen()) {
            size = size.boundedTo(screen->availableGeometry().size());
        }
        window.resize(size);
    }
    window.show();
    return app.exec();
}
