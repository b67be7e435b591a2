// The peer of the start-up benchmark: the least a Qt program showing a window
// of brantle's size does to save a picture of it. A main window with a menu
// bar and a status line, shown, grabbed once the event loop runs, saved as PNG.
// With --paint-only it saves nothing: shown, painted once, ended; the least
// any Qt window program costs, the floor under a whole run of the window.
//   min_window FILE | --paint-only
#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QStatusBar>
#include <QTimer>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: min_window FILE | --paint-only\n");
        return 2;
    }
    QApplication app(argc, argv);
    QMainWindow w;
    w.setWindowTitle(QStringLiteral("minimal"));
    w.menuBar()->addMenu(QStringLiteral("&File"));
    w.setCentralWidget(new QLabel(QStringLiteral("minimal window")));
    w.statusBar()->showMessage(QStringLiteral("ready"));
    w.resize(347, 485);
    w.show();
    int rc = 0;
    const bool paintOnly = !std::strcmp(argv[1], "--paint-only");
    QTimer::singleShot(0, &w, [&] {
        if (paintOnly) {
            w.repaint();
            QCoreApplication::exit(0);
            return;
        }
        if (w.grab().save(QString::fromLocal8Bit(argv[1])))
            std::printf("%s\n", argv[1]);
        else
            rc = 1;
        QCoreApplication::exit(rc);
    });
    app.exec();
    return rc;
}
