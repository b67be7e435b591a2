// brantle: the one-window SNMP manager.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Brantle.h"
#include "kxversion.h"

namespace {

// Command-line options. The agent and community apply to this run only;
// the rest drive the window without a user (demo, screenshots).
struct Options {
    TRunOverrides Overrides;
    bool Contact = false; // contact the agent once the window is up
    QString Query;        // then walk from this node
    QString Screenshot;   // then save the window's picture here and end
};

void Usage(FILE *out) {
    std::fputs("Usage: brantle [options]\n"
               "A one-window SNMP manager.\n\n"
               "Options (for this run only; nothing of them is saved):\n"
               "  --agent ADDR        agent to contact (address[:port])\n"
               "  --community TEXT    community string; BRANTLE_COMMUNITY in the\n"
               "                      environment does the same without showing it\n"
               "                      in the process list\n"
               "  --contact           contact the agent at start\n"
               "  --query NODE        then walk the agent from the MIB node NODE\n"
               "  --mib MODULE        also load this MIB module (repeatable; ALL loads\n"
               "                      every module in the folders searched)\n"
               "  --screenshot FILE   then save a picture of the window to FILE and end\n"
               "  --help              show this text\n"
               "  --version           show the version\n",
               out);
}

// 0: go on; otherwise exit code + 1.
int Parse(int argc, char **argv, Options &o) {
    if (const char *c = std::getenv("BRANTLE_COMMUNITY")) {
        o.Overrides.Community = QString::fromLocal8Bit(c);
        o.Overrides.HasCommunity = true;
    }
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        auto value = [&](const char *name) -> const char * {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "brantle: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            Usage(stdout);
            return 1;
        } else if (!std::strcmp(a, "--version")) {
            std::printf("brantle %s\n", KX_FILE_VERSION);
            return 1;
        } else if (!std::strcmp(a, "--agent")) {
            const char *v = value(a);
            if (!v) return 3;
            o.Overrides.Agent = QString::fromLocal8Bit(v);
        } else if (!std::strcmp(a, "--community")) {
            const char *v = value(a);
            if (!v) return 3;
            o.Overrides.Community = QString::fromLocal8Bit(v);
            o.Overrides.HasCommunity = true;
        } else if (!std::strcmp(a, "--contact")) {
            o.Contact = true;
        } else if (!std::strcmp(a, "--query")) {
            const char *v = value(a);
            if (!v) return 3;
            o.Query = QString::fromLocal8Bit(v);
        } else if (!std::strcmp(a, "--mib")) {
            const char *v = value(a);
            if (!v) return 3;
            o.Overrides.Mibs << QString::fromLocal8Bit(v);
        } else if (!std::strcmp(a, "--screenshot")) {
            const char *v = value(a);
            if (!v) return 3;
            o.Screenshot = QString::fromLocal8Bit(v);
        } else {
            std::fprintf(stderr, "brantle: unknown option %s (see --help)\n", a);
            return 3;
        }
    }
    return 0;
}

// Runs a local event loop until done() holds after a change of the
// window's operation state, or the time is up. Nothing polls: the loop
// sleeps until an event comes. Closing the window ends the program and with
// it every loop here.
bool WaitFor(TFormBrantle32 &w, const std::function<bool()> &done, int ms) {
    if (done()) return true;
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    QObject::connect(&w, &TFormBrantle32::OperationStateChanged, &loop, [&] {
        if (done()) loop.quit();
    });
    limit.start(ms);
    loop.exec();
    return done();
}

// Lets the event loop run for ms: what is pending gets painted.
void Pause(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void Automate(TFormBrantle32 &w, const Options &o) {
    if (o.Contact || !o.Query.isEmpty()) {
        w.SpeedButtonContactClick(nullptr);
        WaitFor(
            w, [&] { return w.OperationState != OpContacting; }, 15000);
    }
    if (!w.isVisible()) return;
    if (!o.Query.isEmpty() && w.OperationState == OpContacted) {
        for (QTreeWidgetItemIterator it(w.MibTreeView); *it; ++it) {
            if ((*it)->text(0) == o.Query) {
                w.MibTreeView->setCurrentItem(*it);
                w.MibTreeView->scrollToItem(*it);
                break;
            }
        }
        w.SpeedButtonQueryClick(nullptr);
        WaitFor(
            w, [&] { return w.OperationState != OpBrowsing; }, 120000);
    }
    if (!w.isVisible()) return;
    if (!o.Screenshot.isEmpty()) {
        // What is still queued (the last lines, the lamps) goes in first;
        // grab() then paints the whole window itself, so no waiting is needed.
        QCoreApplication::processEvents();
        if (w.grab().save(o.Screenshot))
            std::printf("%s\n", qPrintable(o.Screenshot));
        else
            std::fprintf(stderr, "brantle: cannot save %s\n", qPrintable(o.Screenshot));
        std::fflush(stdout);
        // Ends without the exit question; the settings are saved as usual.
        QCoreApplication::exit(0);
    }
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    if (const int r = Parse(argc, argv, o)) return r - 1;

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brantle"));
    QApplication::setApplicationDisplayName(QStringLiteral("KESTRIX Brantle"));
    QApplication::setApplicationVersion(QStringLiteral(KX_FILE_VERSION));
    // Matches the installed desktop entry, so that desktops group the window
    // with its launcher; the theme's icon wins over the built-in one.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrix.Brantle"));
    QIcon builtIn;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        builtIn.addFile(QStringLiteral(":/icons/brantle-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("brantle"), builtIn));

    int rc = 0;
    {
        TFormBrantle32 window(o.Overrides);
        if (!window.TerminateRequested) {
            window.show();
            if (o.Contact || !o.Query.isEmpty() || !o.Screenshot.isEmpty())
                QTimer::singleShot(0, &window, [&] { Automate(window, o); });
            rc = app.exec();
        }
    }
    return rc;
}
