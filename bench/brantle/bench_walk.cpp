// Walks the node system of an agent through the real window (offscreen) and
// reports how long the walk took, how many lines it wrote, and how quickly
// the window handled input while it ran.
//   bench_walk ADDRESS[:PORT] COMMUNITY
// Output: one line "walk_ms=<ms> lines=<n> requests=<n> max_input_delay_ms=<ms> keys_handled=<n>/<n>".
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdio>
#include <cstdlib>

#include "Brantle.h"
#include "MessageBox.h"

namespace {

// Waits in a real event loop, as the program itself does: a loop of
// processEvents(WaitForMoreEvents, ...) never sleeps and would take a whole
// core from the agent and the library's I/O thread.
bool WaitFor(const std::function<bool()> &done, int ms) {
    if (done()) return true;
    QEventLoop loop;
    QTimer check;
    check.setInterval(5);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    check.start();
    loop.exec();
    return done();
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_walk ADDRESS[:PORT] COMMUNITY\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    brantle::SetBoxInterceptor([](const brantle::BoxRequest &box) {
        std::fprintf(stderr, "bench_walk: box: %s\n", qPrintable(box.Text));
        return QMessageBox::Ok;
    });
    TFormBrantle32 w;
    if (w.TerminateRequested) return 1;
    w.show();
    w.EditRetransmit->setText("2");
    w.EditTimeout->setText("2000");
    w.CheckBoxBrowseAll->setChecked(false);
    w.CurrentAgent = QString::fromLocal8Bit(argv[1]);
    w.EditCommunity->setText(QString::fromLocal8Bit(argv[2]));
    w.SpeedButtonContactClick();
    if (!WaitFor([&] { return w.OperationState != OpContacting; }, 10000) || w.OperationState != OpContacted) {
        std::fprintf(stderr, "bench_walk: agent not contacted\n");
        return 1;
    }
    for (QTreeWidgetItemIterator it(w.MibTreeView); *it; ++it)
        if ((*it)->text(0) == "system") w.MibTreeView->setCurrentItem(*it);

    // Input during the walk: a key for the ping address field every 20 ms,
    // delivered through the event queue like a user's; the delay until the
    // window has handled it is what the user would feel.
    int sent = 0, handled = 0;
    qint64 maxDelay = 0;
    QElapsedTimer clock;
    clock.start();
    QTimer keys;
    keys.setInterval(20);
    QObject::connect(&keys, &QTimer::timeout, [&] {
        const qint64 postedAt = clock.elapsed();
        ++sent;
        QCoreApplication::postEvent(w.EditPingHost, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a"));
        QTimer::singleShot(0, [&, postedAt] { maxDelay = std::max(maxDelay, clock.elapsed() - postedAt); });
    });
    w.EditPingHost->clear();

    const int before = w.QueryCount;
    const int linesBefore = w.MemoBResult->blockCount();
    QElapsedTimer walk;
    walk.start();
    keys.start();
    w.SpeedButtonQueryClick();
    const bool done = WaitFor([&] { return w.OperationState != OpBrowsing; }, 600000);
    const qint64 ms = walk.elapsed();
    keys.stop();
    QCoreApplication::processEvents();
    handled = int(w.EditPingHost->text().size());
    if (!done || w.OperationState != OpBrowseFinished) {
        std::fprintf(stderr, "bench_walk: walk did not finish\n");
        return 1;
    }
    std::printf("walk_ms=%lld lines=%d requests=%d max_input_delay_ms=%lld keys_handled=%d/%d\n",
                static_cast<long long>(ms), w.MemoBResult->blockCount() - linesBefore - 3, w.QueryCount - before,
                static_cast<long long>(maxDelay), handled, sent);
    return 0;
}
