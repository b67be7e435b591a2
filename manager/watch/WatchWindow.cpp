/*
 * Polls a list of SNMP instances of one agent, keeps the answers in a history and shows them as a
 * plot, a list and a CSV file. The timer drives Poll, which sends one Get and notes its request id
 * in FPending and the items asked in FPendingItems. The reply comes through FSink to HandleReply,
 * which adds to the history, redraws through Refresh and emits Polled. FItems, the series of
 * FHistory and those of the plot share one index, so they must grow and shrink together. Stop is
 * final: afterwards nothing is polled and replies are ignored.
 */
#include "WatchWindow.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QCoreApplication>
#include <QFile>
#include <QDateTime>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QThread>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "Brantle.h"
#include "MessageBox.h"
#include "VarBindText.h"
#include "WatchPlot.h"

namespace {

constexpr smiUINT32 kWatchReplyMessage = 0x0403;

// Colours that stay apart from each other on a white plot.
const QColor kPalette[] = {QColor(0x1f, 0x77, 0xb4), QColor(0xd6, 0x27, 0x28), QColor(0x2c, 0xa0, 0x2c),
                           QColor(0xff, 0x7f, 0x0e), QColor(0x94, 0x67, 0xbd), QColor(0x8c, 0x56, 0x4b),
                           QColor(0xe3, 0x77, 0xc2), QColor(0x17, 0xbe, 0xcf)};

// The smiOID borrows the storage of ids, so the copy must live until the rendering is done.
QString NameOf(const std::vector<uint32_t> &oid) {
    std::vector<smiUINT32> ids(oid.begin(), oid.end());
    const smiOID name = {smiUINT32(ids.size()), ids.data()};
    return QString::fromStdString(varbind::MibRendering(name));
}

QString TimeText(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss")); }

// A plot from the module beside the program (KX_WATCH_PLOT: its path from
// the program's folder), opened once; null, with the reason, if it cannot be.
TWatchPlot *MakePlot(QWidget *parent, QString &why) {
    // Both statics last for the whole process: a module that failed to load is not tried again,
    // and each later window gets the same reason. After a success the reason stays empty.
    static MakeWatchPlotFn make = nullptr;
    static QString failed;
    if (!make && failed.isEmpty()) {
        const QString path = QCoreApplication::applicationDirPath() + QStringLiteral("/" KX_WATCH_PLOT);
        // Never closed: its classes live as long as their windows.
        void *module = dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
        if (module) make = reinterpret_cast<MakeWatchPlotFn>(dlsym(module, BRANTLE_MAKE_WATCH_PLOT));
        // Covers both failures, a module that did not open and one without the entry, since
        // dlerror tells of the latest of these calls.
        if (!make) failed = QString::fromLocal8Bit(dlerror());
    }
    why = failed;
    return make ? make(parent) : nullptr;
}

} // namespace

TWatchWindow::TWatchWindow(TFormBrantle32 *owner, const QString &agent, double interval)
    : QWidget(owner, Qt::Window), FOwner(owner), FAgent(agent) {
    // Closing deletes the window, so a pointer to it must not be used after that.
    setAttribute(Qt::WA_DeleteOnClose);
    // The main window alone decides when the program ends.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(QStringLiteral("Watch %1").arg(agent));
    resize(640, 480);

    // The callback captures nothing, as it is stored as a plain function; the window travels in
    // ctx. This must be set before the first Poll, which hands the sink to FRequests.
    FSink.ctx = this;
    FSink.post = [](void *ctx, smiUINT32, smiUINT32 wParam, smiUINT32 lParam) {
        auto *w = static_cast<TWatchWindow *>(ctx);
        // Host-driven, this runs on the window's thread inside the library's
        // round; otherwise the reply is handed over to it.
        if (QThread::currentThread() == w->thread()) {
            w->HandleReply(wParam, lParam);
            return;
        }
        // HandleReply works on widgets, which belong to the window's thread. With the window as
        // context, Qt drops the queued call if the window is deleted before it runs.
        QMetaObject::invokeMethod(
            w, [w, wParam, lParam] { w->HandleReply(wParam, lParam); }, Qt::QueuedConnection);
    };

    // ---- the row of commands -------------------------------------------------
    auto *intervalLabel = new QLabel(QStringLiteral("&Every"), this);
    SpinInterval = new QDoubleSpinBox(this);
    SpinInterval->setRange(kMinInterval, kMaxInterval);
    SpinInterval->setDecimals(1);
    SpinInterval->setSuffix(QStringLiteral(" s"));
    SpinInterval->setToolTip(QStringLiteral("Seconds between two polls (remembered)"));
    intervalLabel->setBuddy(SpinInterval);
    ButtonPause = new QPushButton(QStringLiteral("&Pause"), this);
    ButtonPause->setCheckable(true);
    ButtonPause->setToolTip(QStringLiteral("Stop polling for now; the plot stays"));
    ButtonClear = new QPushButton(QStringLiteral("C&lear"), this);
    ButtonClear->setToolTip(QStringLiteral("Forget the history; the next poll starts the plot anew"));
    ButtonExport = new QPushButton(QStringLiteral("&Export CSV..."), this);
    ButtonExport->setToolTip(
        QStringLiteral("Write the history to a CSV file: the time, then each instance's value (and rate)"));
    LabelHistory = new QLabel(QStringLiteral("Keeps the newest %1 polls").arg(FHistory.Capacity()), this);
    LabelHistory->setToolTip(QStringLiteral("Older points are dropped as new ones come"));
    auto *top = new QHBoxLayout;
    top->addWidget(intervalLabel);
    top->addWidget(SpinInterval);
    top->addWidget(ButtonPause);
    top->addWidget(ButtonClear);
    top->addWidget(ButtonExport);
    top->addStretch(1);
    top->addWidget(LabelHistory);

    // ---- the plot ------------------------------------------------------------
    QString why;
    // Without a plot the window still polls, lists and exports. Every later use of FPlot therefore
    // tests it for null, and ChartView holds a label with the reason, so that the layout is the
    // same either way.
    FPlot.reset(MakePlot(this, why));
    if (FPlot) {
        ChartView = FPlot->View();
    } else {
        auto *none = new QLabel(QStringLiteral("No plot: ") + why, this);
        none->setWordWrap(true);
        none->setAlignment(Qt::AlignCenter);
        ChartView = none;
    }
    ChartView->setMinimumHeight(180);
    ChartView->setToolTip(QStringLiteral("Counters as rates per second (left axis), other numbers as values (right)"));

    // ---- the instances -------------------------------------------------------
    ListSeries = new QTreeWidget(this);
    ListSeries->setRootIsDecorated(false);
    ListSeries->setSelectionMode(QAbstractItemView::ExtendedSelection);
    ListSeries->setHeaderLabels(
        {QStringLiteral("Instance"), QStringLiteral("Value"), QStringLiteral("Rate /s"), QStringLiteral("State")});
    ListSeries->header()->setStretchLastSection(true);
    ListSeries->setColumnWidth(0, 200);
    ListSeries->setMaximumHeight(120);
    ListSeries->setToolTip(QStringLiteral("The watched instances and their last values"));
    auto *instanceLabel = new QLabel(QStringLiteral("&Instance"), this);
    EditInstance = new QLineEdit(this);
    EditInstance->setPlaceholderText(QStringLiteral("ifInOctets.1 or 1.3.6.1.2.1.2.2.1.10.1"));
    EditInstance->setToolTip(QStringLiteral("An instance to watch: a node name with its instance, or a dotted OID"));
    instanceLabel->setBuddy(EditInstance);
    ButtonAdd = new QPushButton(QStringLiteral("&Add"), this);
    ButtonAdd->setToolTip(QStringLiteral("Watch the instance typed"));
    ButtonRemove = new QPushButton(QStringLiteral("&Remove"), this);
    ButtonRemove->setToolTip(QStringLiteral("Stop watching the instances selected in the list"));
    auto *add = new QHBoxLayout;
    add->addWidget(instanceLabel);
    add->addWidget(EditInstance, 1);
    add->addWidget(ButtonAdd);
    add->addWidget(ButtonRemove);

    LabelStatus = new QLabel(this);
    LabelStatus->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A label asks for the width of its text, so a long error would otherwise force the window
    // wider. ShowStatus puts the full text in the tooltip too.
    LabelStatus->setMinimumWidth(1);

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(ChartView, 1);
    layout->addWidget(ListSeries);
    layout->addLayout(add);
    layout->addWidget(LabelStatus);

    FTimer = new QTimer(this);
    connect(FTimer, &QTimer::timeout, this, [this] { Poll(); });
    // The one place where a new interval reaches the timer, whether typed or set through
    // SetInterval: 2.5 s becomes 2500 ms.
    connect(SpinInterval, &QDoubleSpinBox::valueChanged, this, [this](double s) {
        FTimer->setInterval(int(std::lround(s * 1000)));
        emit IntervalChanged(s);
    });
    // toggled also fires when code changes the button, and SetPaused relies on that.
    connect(ButtonPause, &QPushButton::toggled, this, [this](bool on) { SetPaused(on); });
    connect(ButtonClear, &QPushButton::clicked, this, [this] { ClearHistory(); });
    connect(ButtonExport, &QPushButton::clicked, this, [this] { ExportClick(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { AddTyped(EditInstance->text()); });
    connect(EditInstance, &QLineEdit::returnPressed, this, [this] { AddTyped(EditInstance->text()); });
    connect(ButtonRemove, &QPushButton::clicked, this, [this] { RemoveSelected(); });

    SetInterval(interval);
    // Set directly as well, because valueChanged does not fire if the interval asked for equals
    // what the spin box already holds, such as its minimum.
    FTimer->setInterval(int(std::lround(SpinInterval->value() * 1000)));
    FTimer->start();
    // Gives the still empty plot a time span and its value axis.
    RefreshAxes();
}

// A window destroyed together with its owner gets no close event, so this is then its only Stop.
// After a normal close it is the second one.
TWatchWindow::~TWatchWindow() { Stop(); }

// FStopped is set first, so that HandleReply ignores a reply coming in during the remaining steps.
// Nothing sets it back.
void TWatchWindow::Stop() {
    FStopped = true;
    FTimer->stop();
    FRequests.Close();
    FPending = 0;
}

void TWatchWindow::keyPressEvent(QKeyEvent *event) {
    // Keys that no control of the window took.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)
        close();
    else
        QWidget::keyPressEvent(event);
}

// Deletion after a close is deferred to the event loop. Stopping here keeps a timer tick from
// sending another poll in between.
void TWatchWindow::closeEvent(QCloseEvent *event) {
    Stop();
    event->accept();
}

// Goes through the spin box, whose valueChanged then sets the timer and emits IntervalChanged;
// setting the same value again does neither.
void TWatchWindow::SetInterval(double seconds) {
    // std::clamp would pass NaN straight through, so it is replaced first. Infinity takes the
    // default as well, not the nearest limit.
    if (!std::isfinite(seconds)) seconds = kDefaultInterval;
    SpinInterval->setValue(std::clamp(seconds, kMinInterval, kMaxInterval));
}

double TWatchWindow::Interval() const { return SpinInterval->value(); }

bool TWatchWindow::Paused() const { return ButtonPause->isChecked(); }

// The checked state of the button is the only record of the pause. When it differs from what is
// asked, the first call just flips the button, and the nested call from toggled does the work.
// FPending is left alone, so an answer on its way is still recorded.
void TWatchWindow::SetPaused(bool paused) {
    if (ButtonPause->isChecked() != paused) {
        ButtonPause->setChecked(paused); // comes back here through toggled
        return;
    }
    ButtonPause->setText(paused ? QStringLiteral("Res&ume") : QStringLiteral("&Pause"));
    ButtonPause->setToolTip(paused ? QStringLiteral("Poll again")
                                   : QStringLiteral("Stop polling for now; the plot stays"));
    // A stopped window must not start its timer again.
    if (FStopped) return;
    if (paused) {
        FTimer->stop();
        ShowStatus(QStringLiteral("Paused"));
    } else {
        // The timer fires only after a full interval, hence the poll at once. It gets past the
        // Paused test because the button is already up.
        FTimer->start();
        Poll();
    }
}

// Refuses an OID already in the list, so each one has a single row and line. The first poll is
// posted, not run here: when several instances are added in one go, the first Poll asks for all of
// them and the others find FPending set. With a request already out, the new instance waits for a
// later tick.
bool TWatchWindow::AddInstance(const std::vector<uint32_t> &oid) {
    for (const Item &item : FItems)
        if (item.Oid == oid) {
            ShowStatus(QStringLiteral("%1 is watched already").arg(item.Name));
            return false;
        }
    Item item;
    item.Oid = oid;
    item.Name = NameOf(oid);
    // FColors counts all additions and does not go back on a removal. After three additions and
    // one removal the next instance gets the fourth colour, not one still in use; the ninth
    // addition starts again at the first of the eight.
    item.Color = kPalette[FColors++ % int(std::size(kPalette))];
    // Must go with the append to FItems below, since the two are matched by index.
    FHistory.AddSeries(item.Name.toStdString());
    FItems.append(item);
    Refresh();
    // The new instance shows its first value at once, not an interval later.
    if (!Paused() && !FStopped && FPending == 0) QTimer::singleShot(0, this, [this] { Poll(); });
    return true;
}

// On failure the typed text stays in the field to be corrected, and the status line says why; it
// is cleared only once the instance is added.
bool TWatchWindow::AddTyped(const QString &text) {
    std::vector<uint32_t> oid;
    std::string error;
    if (!mcore::ParseInstanceText(text.toStdString(), oid, error)) {
        // A name of a module not loaded: say which module has it.
        QString module;
        const QString hint = TFormBrantle32::NotLoadedHint(text, module);
        ShowStatus(hint.isEmpty() ? QString::fromStdString(error)
                                  : hint + QStringLiteral("; File > Load MIB module... loads it"));
        return false;
    }
    if (!AddInstance(oid)) return false;
    EditInstance->clear();
    return true;
}

void TWatchWindow::RemoveSelected() {
    QList<int> rows;
    for (QTreeWidgetItem *row : ListSeries->selectedItems()) rows << ListSeries->indexOfTopLevelItem(row);
    // From the highest index down, because a removal shifts those after it. With rows 1 and 3
    // selected, 3 goes first and 1 is still right; the other way round, old row 3 would have
    // become 2.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    for (int i : rows) {
        if (i < 0 || i >= FItems.size()) continue;
        // The plot must drop exactly this series before Refresh: Show trims only at the end, and
        // lines keep the colour they were made with.
        if (FPlot) FPlot->Remove(i);
        FItems.removeAt(i);
        FHistory.RemoveSeries(size_t(i));
    }
    // An answer on its way was asked for the old list.
    FPending = 0;
    Refresh();
}

// Besides the history this undoes what HandleReply learned from errors: instances left out are
// asked again, and so is sysUpTime.0.
void TWatchWindow::ClearHistory() {
    FHistory.Clear();
    for (Item &item : FItems) {
        item.LeftOut = false;
        item.LeftOutWhy.clear();
    }
    FAskUpTime = true;
    Refresh();
    ShowStatus(QStringLiteral("Cleared"));
}

void TWatchWindow::ShowStatus(const QString &text) {
    LabelStatus->setText(text);
    LabelStatus->setToolTip(text);
}

// ---- polling -----------------------------------------------------------------

void TWatchWindow::Poll() {
    if (FStopped || Paused() || FItems.isEmpty()) return;
    // A poll still waiting for its answer (a slow agent, a short interval)
    // is not doubled: the tick is skipped.
    if (FPending != 0) return;
    std::vector<std::vector<uint32_t>> names;
    FPendingItems.clear();
    // Kept with the request, because ClearHistory can change FAskUpTime while the answer is on its
    // way, and the answer must be judged by what was really asked.
    FPendingUpTime = FAskUpTime;
    // The up time comes first in the request, ahead of all instances.
    if (FPendingUpTime) names.push_back(mcore::SysUpTimeInstance());
    // FPendingItems maps a position among the instances asked to an index in FItems. With items 0,
    // 1 and 2 of which 1 is left out, it becomes {0, 2}.
    for (int i = 0; i < FItems.size(); ++i)
        if (!FItems[i].LeftOut) {
            names.push_back(FItems[i].Oid);
            FPendingItems.push_back(size_t(i));
        }
    if (FPendingItems.empty()) {
        ShowStatus(QStringLiteral("Every instance was left out after an error; Clear polls them again"));
        return;
    }
    // The Options page's community, retransmits, time-out and protocol as
    // they are now, as for Get and Set.
    int32_t retransmits = 4, timeout = 500;
    // The default is assigned again so that the result does not depend on what a failed parse
    // leaves in the variable.
    if (!brantle::ParseInteger(FOwner->EditRetransmit->text(), retransmits)) retransmits = 4;
    if (!brantle::ParseInteger(FOwner->EditTimeout->text(), timeout)) timeout = 500;
    std::string problem;
    // The target is set anew for each poll, so a change on the Options page takes effect at the
    // next tick.
    if (!FRequests.Target(&FSink, kWatchReplyMessage, FAgent.left(80).toStdString(),
                          FOwner->EditCommunity->text().toStdString(), FOwner->Agent.Protocol(), retransmits, timeout,
                          problem)) {
        // FPending is still 0 here, so the next tick simply tries again.
        FHistory.AddFailure(QDateTime::currentMSecsSinceEpoch(), problem);
        // The problem names the agent or the SNMPv3 settings itself.
        ShowStatus(QStringLiteral("%1  %2").arg(TimeText(QDateTime::currentMSecsSinceEpoch()),
                                                QString::fromStdString(problem)));
        Refresh();
        emit Polled();
        return;
    }
    std::vector<std::vector<uint32_t>> asked(names.begin() + (FPendingUpTime ? 1 : 0), names.end());
    FPending = FRequests.SendGet(names);
    ++FPollsSent;
    // An id of 0 means that nothing went out. The failure is recorded, and as nothing is pending
    // the next tick is not blocked.
    if (FPending == 0) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        FHistory.AddFailure(now, "request not sent");
        ShowStatus(
            QStringLiteral("%1  the request could not be sent: error %2").arg(TimeText(now)).arg(SnmpGetLastError(0)));
        Refresh();
        emit Polled();
    }
}

// Turns one answer into one entry of the history. A failure of the whole request is recorded as
// such; otherwise each instance gets its own reading, and the status line collects what went
// wrong.
void TWatchWindow::HandleReply(uint32_t wParam, uint32_t lParam) {
    if (FStopped) return;
    mcore::WatchAnswer answer;
    // The reply is taken before its id is known, so one that is then dropped has been collected as
    // well.
    FRequests.Take(wParam, lParam, answer);
    // Late answers (after a removal or a clear) are dropped.
    if (FPending == 0 || answer.RequestId != FPending) return;
    // Cleared before any of the returns below; otherwise Poll would skip every later tick.
    FPending = 0;
    // The names are rebuilt from the indexes. Those still hold: additions go to the end of FItems,
    // and a removal resets FPending, which ends this function earlier.
    std::vector<std::vector<uint32_t>> asked;
    for (size_t i : FPendingItems)
        if (int(i) < FItems.size()) asked.push_back(FItems[int(i)].Oid);
    if (asked.size() != FPendingItems.size()) return;
    const mcore::WatchPollResult result = mcore::JudgeWatchAnswer(answer, FPendingUpTime, asked);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QString status;
    if (result.Failed) {
        FHistory.AddFailure(now, result.Problem);
        status = QStringLiteral("%1  %2; polling goes on").arg(TimeText(now), QString::fromStdString(result.Problem));
    } else {
        // One reading for each item in the list now, not just for those asked. Items left out get
        // a failed reading with their reason, and one added since the request keeps the default
        // reading.
        std::vector<mcore::WatchReading> readings(size_t(FItems.size()));
        for (int i = 0; i < FItems.size(); ++i)
            if (FItems[i].LeftOut)
                readings[size_t(i)] = mcore::FailedReading("left out after " + FItems[i].LeftOutWhy.toStdString());
        // Positions in the answer go back to list indexes: with FPendingItems {0, 2}, Readings[1]
        // belongs to item 2.
        for (size_t k = 0; k < FPendingItems.size(); ++k) readings[FPendingItems[k]] = result.Readings[k];
        FHistory.AddPoll(now, result.UpTime, readings);
        QStringList problems;
        // Faulty counts among the instances asked, not in FItems, and so needs the same mapping.
        if (result.Faulty) {
            // In SNMPv1 such an instance spoils the whole request: it is
            // asked no more, so that the others go on.
            Item &item = FItems[int(FPendingItems[*result.Faulty])];
            item.LeftOut = true;
            item.LeftOutWhy = QString::fromStdString(result.Readings[*result.Faulty].Error);
            problems << QStringLiteral("%1: %2; left out of the next polls (Clear asks it again)")
                            .arg(item.Name, item.LeftOutWhy);
        } else if (!result.Problem.empty()) {
            problems << QString::fromStdString(result.Problem);
            // An agent without sysUpTime.0 is asked for the instances alone.
            if (FPendingUpTime) FAskUpTime = false;
        } else {
            // An error of a single instance is only reported here; the instance stays in the next
            // polls.
            for (size_t k = 0; k < FPendingItems.size(); ++k)
                if (!result.Readings[k].Ok)
                    problems << QStringLiteral("%1: %2").arg(FItems[int(FPendingItems[k])].Name,
                                                             QString::fromStdString(result.Readings[k].Error));
        }
        status = problems.isEmpty() ? QStringLiteral("%1  %2 read").arg(TimeText(now)).arg(FPendingItems.size())
                                    : QStringLiteral("%1  %2").arg(TimeText(now), problems.join(QStringLiteral("; ")));
    }
    // The history is complete by now, and Polled comes last, so that its receivers find the list
    // and the plot up to date.
    ShowStatus(status);
    Refresh();
    emit Polled();
}

// ---- the plot and the list -----------------------------------------------------

int TWatchWindow::PlottedPoints(int index) const {
    // Also 0 when the plot could not be loaded.
    if (index < 0 || index >= FItems.size() || !FPlot) return 0;
    return FPlot->Points(index);
}

// Rebuilds the plot and the list from FItems and FHistory alone, so it can be called after any
// change to them. List rows are reused by position, and every column is written again.
void TWatchWindow::Refresh() {
    const std::deque<mcore::WatchRow> &rows = FHistory.Rows();
    if (FPlot) {
        std::vector<TWatchPlot::Series> series(size_t(FItems.size()));
        for (int i = 0; i < FItems.size(); ++i) {
            TWatchPlot::Series &s = series[size_t(i)];
            // Asked anew each time, since the axis and the title both depend on it.
            s.Counter = FHistory.IsCounter(size_t(i));
            s.Title = s.Counter ? FItems[i].Name + QStringLiteral(" /s") : FItems[i].Name;
            s.Color = FItems[i].Color;
            s.Segments = FHistory.Segments(size_t(i));
        }
        FPlot->Show(series);
    }

    // The list: the last value of each instance, its rate, and what went wrong.
    while (ListSeries->topLevelItemCount() > FItems.size())
        delete ListSeries->takeTopLevelItem(ListSeries->topLevelItemCount() - 1);
    while (ListSeries->topLevelItemCount() < FItems.size()) new QTreeWidgetItem(ListSeries);
    for (int i = 0; i < FItems.size(); ++i) {
        QTreeWidgetItem *row = ListSeries->topLevelItem(i);
        row->setText(0, FItems[i].Name);
        row->setForeground(0, FItems[i].Color);
        QString value, rate, state = QStringLiteral("waiting");
        // An instance beyond the cells of the last row has no result yet and keeps "waiting".
        if (!rows.empty() && size_t(i) < rows.back().Cells.size()) {
            const mcore::WatchCell &c = rows.back().Cells[size_t(i)];
            if (c.What == mcore::WatchCell::Number) {
                value = QString::fromStdString(c.RawText());
                // A number without a rate leaves the column blank instead of showing a zero.
                if (c.HasRate) rate = QString::number(c.Rate, 'f', 3);
                state = QStringLiteral("ok");
            } else if (c.What == mcore::WatchCell::Failed) {
                state = QString::fromStdString(c.Error);
            }
        }
        // Overrides the state from the last row, so that the list tells why the instance is no
        // longer polled.
        if (FItems[i].LeftOut) state = QStringLiteral("left out after ") + FItems[i].LeftOutWhy;
        row->setText(1, value);
        row->setText(2, rate);
        row->setText(3, state);
    }
    RefreshAxes();
}

// Index 0 stands for the rate axis and 1 for the value axis in the arrays below.
void TWatchWindow::RefreshAxes() {
    const std::deque<mcore::WatchRow> &rows = FHistory.Rows();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    qint64 first = rows.empty() ? now : rows.front().TimeMs;
    qint64 last = rows.empty() ? now : rows.back().TimeMs;
    // Room for twenty polls at least, so that the first points do not fill it.
    const qint64 span = std::max<qint64>(2000, std::llround(Interval() * 20000));
    // At an interval of 5 s the span is 100 s. If the polls cover 30 s, the axis still runs from
    // the first poll to 100 s after it; once they cover more, it ends at the newest.
    if (last - first < span) last = first + span;
    // Starting from the infinities lets the first point set both ends. With no points low stays
    // above high, which the plot takes as an empty range.
    double low[2] = {std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()};
    double high[2] = {-std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()};
    bool used[2] = {false, false};
    for (int i = 0; i < FItems.size(); ++i) {
        const int which = FHistory.IsCounter(size_t(i)) ? 0 : 1;
        // Set even without points, so that the axis of a watched instance shows before its first
        // value.
        used[which] = true;
        for (const auto &segment : FHistory.Segments(size_t(i)))
            for (const auto &point : segment) {
                low[which] = std::min(low[which], point.second);
                high[which] = std::max(high[which], point.second);
            }
    }
    // The value axis also shows when nothing is watched, so the plot is not left without a
    // vertical axis. With counters alone, just the rate axis shows.
    if (FPlot) FPlot->SetRanges(first, last, low[0], high[0], low[1], high[1], used[0], used[1] || !used[0]);
}

void TWatchWindow::ExportClick() {
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Export the watch as CSV"), QString(),
                                                      QStringLiteral("CSV files (*.csv);;All files (*)"));
    // An empty path means that the dialog was cancelled.
    if (path.isEmpty()) return;
    QString error;
    if (!ExportCsv(path, error))
        brantle::ShowBox(this, QMessageBox::Critical, QStringLiteral("Cannot write %1: %2").arg(path, error));
    else
        ShowStatus(QStringLiteral("Written to %1").arg(path));
}

bool TWatchWindow::ExportCsv(const QString &path, QString &error) const {
    // QSaveFile writes to a temporary file and replaces the target at commit, so a failed export
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = file.errorString();
        return false;
    }
    const std::string text = FHistory.CsvText();
    // The result is not tested here, because commit fails if an earlier write did.
    file.write(text.data(), qint64(text.size()));
    if (!file.commit()) {
        error = file.errorString();
        return false;
    }
    return true;
}
