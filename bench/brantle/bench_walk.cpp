// Walks a node (system unless told) of an agent through the real window
// (offscreen) and reports how long the walk took, what it cost, how many lines
// it wrote, and how quickly the window answered input while it ran.
//   bench_walk [--probe-copy] [--no-input] [--node NAME] [--report FILE] ADDRESS[:PORT] COMMUNITY
// --probe-copy  also asks for Copy every 100 ms during the walk
// --no-input    posts no input at all (for profiling the walk alone)
// --node NAME   walks the tree's node NAME instead of system (sysDescr: the
//               least walk there is, for the cost of start-up and exit)
// --report FILE appends the summary line to FILE instead of standard error
// Summary: "walk_ms=<ms> walk_cpu_ms=<ms> startup_cpu_ms=<ms> lines=<n>
// requests=<n> max_input_delay_ms=<ms> keys_handled=<n>/<n>
// max_copy_ms=<ms> copies=<n>".
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QInputDevice>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "Brantle.h"
#include "MessageBox.h"
#include "ResultPane.h"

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

// CPU time (user + system, all threads) of this process so far.
long long CpuMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1000LL + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1000;
}

// Records how long each key took from its posting to its handling.
class KeyDelay : public QObject {
public:
    explicit KeyDelay(const QElapsedTimer &clock) : clock_(clock) {}
    std::atomic<long long> maxDelay{0};
    int handled = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() == QEvent::KeyPress) {
            const long long delay =
                clock_.elapsed() - static_cast<long long>(static_cast<QKeyEvent *>(event)->timestamp());
            if (delay > maxDelay) maxDelay = delay;
            ++handled;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    const QElapsedTimer &clock_;
};

} // namespace

int main(int argc, char **argv) {
    bool probeCopy = false;
    bool postInput = true;
    const char *report = nullptr;
    QString node = QStringLiteral("system");
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        if (!std::strcmp(argv[arg], "--probe-copy"))
            probeCopy = true;
        else if (!std::strcmp(argv[arg], "--no-input"))
            postInput = false;
        else if (!std::strcmp(argv[arg], "--node") && arg + 1 < argc)
            node = QString::fromLocal8Bit(argv[++arg]);
        else if (!std::strcmp(argv[arg], "--report") && arg + 1 < argc)
            report = argv[++arg];
        else
            break;
    }
    if (argc - arg != 2) {
        std::fprintf(stderr,
                     "usage: bench_walk [--probe-copy] [--no-input] [--node NAME] [--report FILE] ADDRESS[:PORT] "
                     "COMMUNITY\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // The offscreen platform says it cannot pass on the fixed window size;
    // nothing to report in a benchmark.
    static QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (!text.contains(QLatin1String("propagateSizeHints"))) previous(type, context, text);
        });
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
    w.CurrentAgent = QString::fromLocal8Bit(argv[arg]);
    w.EditCommunity->setText(QString::fromLocal8Bit(argv[arg + 1]));
    w.SpeedButtonContactClick();
    if (!WaitFor([&] { return w.OperationState != OpContacting; }, 10000) || w.OperationState != OpContacted) {
        std::fprintf(stderr, "bench_walk: agent not contacted\n");
        return 1;
    }
    QTreeWidgetItem *start = nullptr;
    for (QTreeWidgetItemIterator it(w.MibTreeView); *it && !start; ++it)
        if ((*it)->text(0) == node) start = *it;
    if (!start) {
        std::fprintf(stderr, "bench_walk: no node %s in the tree\n", qPrintable(node));
        return 1;
    }
    w.MibTreeView->setCurrentItem(start);
    const long long startupCpu = CpuMs();

    // Input during the walk comes from outside the event loop, as a user's
    // does: a thread posts a key for the ping address field every 20 ms (and
    // a Copy every 100 ms), stamped with the time it was posted. A blocked
    // loop shows up as the time until the window got to it.
    QElapsedTimer clock;
    clock.start();
    KeyDelay keyDelay(clock);
    w.EditPingHost->installEventFilter(&keyDelay);
    w.EditPingHost->clear();
    std::atomic<long long> maxCopy{0};
    std::atomic<int> copies{0};
    int sent = 0;
    std::mutex m;
    std::condition_variable cv;
    bool stop = false;
    // Made here: the first key event would otherwise make it on the input
    // thread, a child of the application in the wrong thread.
    QInputDevice::primaryKeyboard();
    std::thread input([&] {
        std::unique_lock<std::mutex> lock(m);
        if (!postInput) return;
        for (int tick = 0; !cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return stop; }); ++tick) {
            const long long now = clock.elapsed();
            // A letter, then Backspace: the field stays short, so that its
            // own layout, which grows with its text, does not become the
            // cost being measured.
            auto *key = tick % 2 ? new QKeyEvent(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier)
                                 : new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
            key->setTimestamp(static_cast<quint64>(now));
            QCoreApplication::postEvent(w.EditPingHost, key);
            ++sent;
            if (probeCopy && tick % 5 == 4) {
                QMetaObject::invokeMethod(
                    &w,
                    [&, now] {
                        w.SpeedButtonCopyClipboardClick();
                        const long long took = clock.elapsed() - now;
                        if (took > maxCopy) maxCopy = took;
                        ++copies;
                    },
                    Qt::QueuedConnection);
            }
        }
    });

    const int before = w.QueryCount;
    const uint64_t appendedBefore = w.MemoBResult->AppendedCount();
    const long long walkCpu0 = CpuMs();
    QElapsedTimer walk;
    walk.start();
    w.SpeedButtonQueryClick();
    const bool done = WaitFor([&] { return w.OperationState != OpBrowsing; }, 600000);
    const qint64 ms = walk.elapsed();
    const long long walkCpu = CpuMs() - walkCpu0;
    {
        std::lock_guard<std::mutex> lock(m);
        stop = true;
    }
    cv.notify_all();
    input.join();
    QCoreApplication::processEvents();
    if (!done || w.OperationState != OpBrowseFinished) {
        std::fprintf(stderr, "bench_walk: walk did not finish\n");
        return 1;
    }
    // The walk wrote an empty line and the start marker, its lines, and the
    // end marker; counted as appended, since a full pane sheds old lines.
    const int lines = int(w.MemoBResult->AppendedCount() - appendedBefore) - 3;
    char summary[400];
    std::snprintf(summary, sizeof summary,
                  "walk_ms=%lld walk_cpu_ms=%lld startup_cpu_ms=%lld lines=%d requests=%d max_input_delay_ms=%lld "
                  "keys_handled=%d/%d max_copy_ms=%lld copies=%d\n",
                  static_cast<long long>(ms), walkCpu, startupCpu, lines, w.QueryCount - before,
                  keyDelay.maxDelay.load(), keyDelay.handled, sent, maxCopy.load(), copies.load());
    if (report) {
        if (FILE *f = std::fopen(report, "a")) {
            std::fputs(summary, f);
            std::fclose(f);
        }
    } else {
        std::fputs(summary, stderr);
    }
    return 0;
}
