// brantle: the one-window SNMP manager.
#include <QApplication>
#include <QComboBox>
#include <QEventLoop>
#include <QIcon>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "Brantle.h"
#include "CommandLine.h"
#include "DeferredIcon.h"
#include "Record.h"
#include "../tableview/TableView.h"
#include "kxversion.h"

namespace {

using Options = brantle::CommandLine;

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

// The tree item captioned with that node name, or nullptr.
QTreeWidgetItem *FindNode(TFormBrantle32 &w, const QString &name) {
    for (QTreeWidgetItemIterator it(w.MibTreeView); *it; ++it)
        if ((*it)->text(0) == name) return *it;
    return nullptr;
}

bool IsDottedOid(const QString &text) {
    static const QRegularExpression dotted(QStringLiteral("^\\.?[0-9]+(\\.[0-9]+)+$"));
    return dotted.match(text).hasMatch();
}

void Automate(TFormBrantle32 &w, const Options &o) {
    QTreeWidgetItem *node = nullptr;
    const bool byOid = !o.Query.isEmpty() && IsDottedOid(o.Query);
    if (!o.Query.isEmpty() && !byOid) {
        node = FindNode(w, o.Query);
        // Walking the whole agent instead would answer a question not asked.
        if (!node) {
            QString module;
            const QString hint = TFormBrantle32::NotLoadedHint(o.Query, module);
            if (!hint.isEmpty())
                std::fprintf(stderr, "brantle: %s: add --mib %s\n", qPrintable(hint), qPrintable(module));
            else
                std::fprintf(stderr, "brantle: unknown MIB node %s for --query\n", qPrintable(o.Query));
            QCoreApplication::exit(3);
            return;
        }
    }
    // An unknown node or one that is no table ends the run before contact.
    if (const int rc = o.ExportTable.isEmpty() ? 0 : brantle::CheckExportTable(o.ExportTable)) {
        QCoreApplication::exit(rc);
        return;
    }
    if (!o.SaveWalk.isEmpty()) {
        QString error;
        if (!w.StartWalkRecord(o.SaveWalk, error)) {
            std::fprintf(stderr, "brantle: cannot write %s: %s\n", qPrintable(o.SaveWalk), qPrintable(error));
            QCoreApplication::exit(1);
            return;
        }
    }
    // A run that ends by itself ends with 1 when the agent did not answer:
    // its text is no address, it stayed silent, or SNMPv3 refused us.
    const bool scripted = !o.SaveResults.isEmpty() || !o.Screenshot.isEmpty() || !o.ExportTable.isEmpty() ||
                          !o.SaveWalk.isEmpty();
    bool failed = false;
    auto fail = [&] {
        failed = true;
        if (!scripted) return;
        // The reason is the last line written (no state writes a line here).
        const TResultPane &pane = *w.MemoBResult;
        const QString reason = pane.LineCount() > 0 ? pane.Line(pane.LineCount() - 1) : QString();
        std::fprintf(stderr, "brantle: %s: %s\n", qPrintable(w.CurrentAgent),
                     qPrintable(reason.isEmpty() ? QStringLiteral("no answer") : reason));
    };
    const bool record = !o.Record.isEmpty();
    if (o.Contact || !o.Query.isEmpty() || !o.ExportTable.isEmpty() || record) {
        // A passphrase that only the environment can give is named, rather
        // than found too short.
        const QString missing = brantle::MissingPassphrase(w.OptionsProtocol());
        if (!missing.isEmpty()) {
            std::fprintf(stderr, "brantle: %s\n", qPrintable(missing));
            if (scripted) {
                QCoreApplication::exit(1);
                return;
            }
        }
        w.SpeedButtonContactClick(nullptr);
        WaitFor(
            w, [&] { return w.OperationState != OpContacting; }, 15000);
        if (w.OperationState != OpContacted && w.OperationState != OpBrowseFinished) fail();
    }
    if (!w.isVisible()) return;
    if (record) {
        // Nothing answers: no walk, and no recording either.
        if (w.OperationState != OpContacted) {
            std::fprintf(stderr, "brantle: no answer from the agent; nothing recorded\n");
            QCoreApplication::exit(1);
            return;
        }
        brantle::StartRecording();
    }
    if ((!o.Query.isEmpty() || record) && w.OperationState == OpContacted) {
        if (o.Query.isEmpty()) {
            w.QueryFromOid(QStringLiteral("1.3"));
        } else if (byOid) {
            w.QueryFromOid(o.Query.startsWith(u'.') ? o.Query.mid(1) : o.Query);
        } else {
            w.MibTreeView->setCurrentItem(node);
            w.MibTreeView->scrollToItem(node);
            w.SpeedButtonQueryClick(nullptr);
        }
        WaitFor(
            w, [&] { return w.OperationState != OpBrowsing; }, 120000);
        if (w.OperationState == OpNotResponding) fail();
    }
    if (!w.isVisible()) return;
    if (!o.SaveWalk.isEmpty()) {
        const bool walked = w.WalkRecord.Walks() > 0;
        QString error;
        if (!w.StopWalkRecord(error))
            std::fprintf(stderr, "brantle: cannot write %s: %s\n", qPrintable(o.SaveWalk), qPrintable(error));
        else if (!walked)
            std::fprintf(stderr, "brantle: no walk was recorded to %s\n", qPrintable(o.SaveWalk));
        if (!walked || !error.isEmpty() ||
            (o.SaveResults.isEmpty() && o.Screenshot.isEmpty() && o.ExportTable.isEmpty() && !record)) {
            QCoreApplication::exit(walked && error.isEmpty() ? 0 : 1);
            return;
        }
    }
    if (record) {
        size_t objects = 0;
        QString error;
        const bool written = brantle::FinishRecording(w.OperationState, o.Record, objects, error);
        if (!written) std::fprintf(stderr, "brantle: %s: %s\n", qPrintable(o.Record), qPrintable(error));
        if (!written || (o.SaveResults.isEmpty() && o.Screenshot.isEmpty())) {
            QCoreApplication::exit(written ? 0 : 1);
            return;
        }
    }
    if (!o.ExportTable.isEmpty()) {
        const int rc = brantle::ExportTable(w, o.ExportTable, o.ExportTableFile);
        if (rc != 0 || (o.SaveResults.isEmpty() && o.Screenshot.isEmpty())) {
            QCoreApplication::exit(rc);
            return;
        }
    }
    if (!o.SaveResults.isEmpty()) {
        const bool saved = brantle::SaveLines(o.SaveResults, *w.MemoBResult);
        if (!saved) std::fprintf(stderr, "brantle: cannot write %s\n", qPrintable(o.SaveResults));
        // The pane keeps its newest lines only: a cut is never silent.
        if (saved && w.MemoBResult->DroppedCount() > 0)
            std::fprintf(stderr,
                         "brantle: %llu lines were dropped from the results pane before the %d saved in %s "
                         "(--save-walk FILE keeps every line of the walk)\n",
                         (unsigned long long)w.MemoBResult->DroppedCount(), w.MemoBResult->LineCount(),
                         qPrintable(o.SaveResults));
        if (!saved || o.Screenshot.isEmpty()) {
            // Ends without the exit question; the settings are saved as usual.
            QCoreApplication::exit(saved && !failed ? 0 : 1);
            return;
        }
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
        QCoreApplication::exit(failed ? 1 : 0);
        return;
    }
    // --query alone leaves the window open; there is no exit code to give.
}

// Qt's offscreen platform (used for --screenshot, --export-table and the
// like without a display) warns each time the window's minimum size is set;
// that says nothing to the user, so only that warning is dropped.
QtMessageHandler PreviousHandler = nullptr;
void DropOffscreenNoise(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    if (type == QtWarningMsg && text == QLatin1String("This plugin does not support propagateSizeHints()")) return;
    if (PreviousHandler) PreviousHandler(type, context, text);
}

} // namespace

int main(int argc, char **argv) {
    Options o;
    std::string error;
    switch (brantle::ParseCommandLine(argc, argv, o, error)) {
    case brantle::ParseResult::Run: break;
    case brantle::ParseResult::Help: brantle::PrintUsage(stdout); return 0;
    case brantle::ParseResult::Version: std::printf("brantle %s\n", KX_FILE_VERSION); return 0;
    case brantle::ParseResult::Error: std::fprintf(stderr, "brantle: %s\n", error.c_str()); return 2;
    }

    PreviousHandler = qInstallMessageHandler(DropOffscreenNoise);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Brantle"));
    QApplication::setApplicationDisplayName(QStringLiteral("KESTRIX Brantle"));
    QApplication::setApplicationVersion(QStringLiteral(KX_FILE_VERSION));
    // Matches the installed desktop entry, so that desktops group the window
    // with its launcher; the theme's icon wins over the built-in one.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kestrix.Brantle"));
    // The theme is searched and the built-in pictures are read only when a
    // desktop first asks for the icon (the offscreen platform never does):
    // reading all eight at start cost as much as building half the window.
    QApplication::setWindowIcon(QIcon(new TDeferredIconEngine([] {
        QIcon builtIn;
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            builtIn.addFile(QStringLiteral(":/icons/brantle-%1.png").arg(size), QSize(size, size));
        return QIcon::fromTheme(QStringLiteral("brantle"), builtIn);
    })));

    int rc = 0;
    {
        TFormBrantle32 window(o.Overrides);
        if (!window.TerminateRequested) {
            window.show();
            if (o.Contact || !o.Query.isEmpty() || !o.Screenshot.isEmpty() || !o.SaveResults.isEmpty() ||
                !o.ExportTable.isEmpty() || !o.Record.isEmpty() || !o.SaveWalk.isEmpty())
                QTimer::singleShot(0, &window, [&] { Automate(window, o); });
            rc = app.exec();
        }
    }
    return rc;
}
