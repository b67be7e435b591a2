// brantle: the one-window SNMP manager.
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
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

// Runs the event loop until done() holds or the time is up.
bool WaitFor(const std::function<bool()> &done, int ms) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

void Automate(TFormBrantle32 &w, const Options &o) {
    if (o.Contact || !o.Query.isEmpty()) {
        w.SpeedButtonContactClick(nullptr);
        WaitFor([&] { return w.OperationState != OpContacting; }, 15000);
    }
    if (!o.Query.isEmpty() && w.OperationState == OpContacted) {
        for (QTreeWidgetItemIterator it(w.MibTreeView); *it; ++it) {
            if ((*it)->text(0) == o.Query) {
                w.MibTreeView->setCurrentItem(*it);
                w.MibTreeView->scrollToItem(*it);
                break;
            }
        }
        w.SpeedButtonQueryClick(nullptr);
        WaitFor([&] { return w.OperationState != OpBrowsing; }, 120000);
    }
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
