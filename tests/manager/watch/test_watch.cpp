// Watch and plot on the real window offscreen, against real agents on
// loopback: a counter, a Counter64 and a gauge of corvagentd whose values
// the test sets through libcorvagent, wraps and all; the plot, the CSV
// export, pause; errors of the agent and an agent that never answers; the
// interval remembered.
#include <QAction>
#include <QApplication>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QScreen>
#include <QtTest>

#include <cmath>

#include "CorvAgent.h"
#include "TestSupport.h"
#include "WatchWindow.h"
#include "WindowFixture.h"
#include "corvagent.h"

namespace {

const QString kBeepCount = QStringLiteral("speakerBeepCount.0");     // Counter32
const QString kVolume = QStringLiteral("speakerVolume.0");           // Gauge32
const QString kPlayedTicks = QStringLiteral("speakerPlayedTicks.0"); // Counter64
const std::vector<uint32_t> kSpeaker = {1, 3, 6, 1, 4, 1, 64999, 99, 1};

// Sets a value in the running agent, as its own subagents would.
class AgentValues {
public:
    explicit AgentValues(const testsupport::Corvagentd &agent) {
        agent.useInThisProcess();
        CvaInitialize();
        FAgent = CvaConnect("test_watch", 0, 0, 0);
    }
    ~AgentValues() {
        if (FAgent) CvaDisconnect(FAgent);
        CvaCleanup();
    }
    bool Connected() const { return FAgent != 0; }
    bool Set(uint32_t leaf, uint32_t syntax, uint64_t raw) {
        std::vector<smiUINT32> ids(kSpeaker.begin(), kSpeaker.end());
        ids.push_back(leaf);
        ids.push_back(0);
        const smiOID oid = {smiUINT32(ids.size()), ids.data()};
        const CVA_HANDLE data = CvaGetDataHandle(FAgent, 0, &oid);
        smiVALUE v{};
        v.syntax = syntax;
        if (syntax == SNMP_SYNTAX_CNTR64) {
            v.value.hNumber.hipart = smiUINT32(raw >> 32);
            v.value.hNumber.lopart = smiUINT32(raw);
        } else {
            v.value.uNumber = smiUINT32(raw);
        }
        return data && CvaSetData(FAgent, 0, data, &v);
    }

private:
    CVA_HANDLE FAgent = 0;
};

QTreeWidgetItem *ItemNamed(TFormBrantle32 &w, const QString &name) {
    for (QTreeWidgetItemIterator it(w.MibTreeView); *it; ++it)
        if ((*it)->text(0) == name) return *it;
    return nullptr;
}

// Waits for the next poll's outcome to be in the history.
bool NextPoll(TWatchWindow &watch, int ms = 5000) {
    QSignalSpy spy(&watch, &TWatchWindow::Polled);
    return spy.wait(ms);
}

// Waits until the instance's last value is `raw`.
bool WaitForValue(TWatchWindow &watch, int series, uint64_t raw, int ms = 8000) {
    return QTest::qWaitFor(
        [&] {
            const auto &rows = watch.History().Rows();
            return !rows.empty() && rows.back().Cells[size_t(series)].What == mcore::WatchCell::Number &&
                   rows.back().Cells[size_t(series)].Raw == raw;
        },
        ms);
}

const mcore::WatchCell &LastCell(TWatchWindow &watch, int series) {
    return watch.History().Rows().back().Cells[size_t(series)];
}

QStringList ReadLines(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
    return lines;
}

} // namespace

class TestWatch : public QObject {
    Q_OBJECT
private slots:
    void menuAndChoice();
    void countersAndGaugeOfCorvagentd();
    void agentErrorsLeaveThePollGoing();
    void intervalRemembered();
    void picture();
};

// Action > Watch: a scalar's .0 instance at once, a column's name waiting
// for its index, a result line's instance; in the menu and the tree's
// context menu, with a shortcut and a tool tip.
void TestWatch::menuAndChoice() {
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(w->MenuWatch);
    QVERIFY(w->Action1->actions().contains(w->MenuWatch));
    QVERIFY(w->MibTreeMenu->actions().contains(w->MenuWatch));
    QVERIFY(!w->MenuWatch->shortcut().isEmpty());
    QVERIFY(!w->MenuWatch->toolTip().isEmpty());
    // Nobody answers here: the window must stay usable all the same.
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(testsupport::FreeUdpPort());

    QTreeWidgetItem *upTime = ItemNamed(*w, QStringLiteral("sysUpTime"));
    QTreeWidgetItem *column = ItemNamed(*w, QStringLiteral("ifInOctets"));
    QVERIFY(upTime && column);
    w->MibTreeView->setCurrentItem(upTime);
    column->setSelected(true);
    QCOMPARE(w->MibTreeView->selectedItems().size(), 2);
    // The main window near the screen's corner: the new window still opens
    // wholly inside the screen.
    const QRect room = w->screen()->availableGeometry();
    w->move(room.right() - 200, room.bottom() - 150);
    w->MenuWatch->trigger();
    auto watches = w->findChildren<TWatchWindow *>();
    QCOMPARE(watches.size(), 1);
    TWatchWindow *watch = watches[0];
    QVERIFY(watch->isVisible());
    QVERIFY2(room.contains(watch->frameGeometry()), qPrintable(QStringLiteral("%1,%2 %3x%4 in %5x%6")
                                                                   .arg(watch->x())
                                                                   .arg(watch->y())
                                                                   .arg(watch->width())
                                                                   .arg(watch->height())
                                                                   .arg(room.width())
                                                                   .arg(room.height())));
    w->move(room.topLeft() + QPoint(20, 20));
    QCOMPARE(watch->SeriesCount(), 1);
    QCOMPARE(QString::fromStdString(watch->History().SeriesName(0)), QStringLiteral("sysUpTime.0"));
    QCOMPARE(watch->EditInstance->text(), QStringLiteral("ifInOctets."));
    QCOMPARE(watch->Interval(), 5.0); // the default
    // Typed by keyboard alone: the index, then Enter.
    watch->activateWindow();
    QTest::keyClicks(watch->EditInstance, QStringLiteral("1"));
    QTest::keyClick(watch->EditInstance, Qt::Key_Return);
    QCOMPARE(watch->SeriesCount(), 2);
    QCOMPARE(QString::fromStdString(watch->History().SeriesName(1)), QStringLiteral("ifInOctets.1"));
    QVERIFY(watch->EditInstance->text().isEmpty());
    // Twice the same instance, or text that names none: refused, said why.
    QVERIFY(!watch->AddTyped(QStringLiteral("1.3.6.1.2.1.1.3.0")));
    QVERIFY(watch->LabelStatus->text().contains(QStringLiteral("watched already")));
    QVERIFY(!watch->AddTyped(QStringLiteral("ifInOctets.x")));
    QVERIFY(!watch->AddTyped(QStringLiteral("noSuchNodeHere.0")));
    // A name of a module not loaded is located.
    QVERIFY(!watch->AddTyped(QStringLiteral("ifHCInOctets.1")));
    QCOMPARE(watch->LabelStatus->text(), QStringLiteral("ifHCInOctets is defined in IF-MIB, which is not loaded; "
                                                        "File > Load MIB module... loads it"));
    QCOMPARE(watch->SeriesCount(), 2);

    // The same agent again: the same window, one more instance.
    w->MibTreeView->clearSelection();
    w->MibTreeView->setCurrentItem(ItemNamed(*w, QStringLiteral("sysServices")));
    w->MenuWatch->trigger();
    QCOMPARE(w->findChildren<TWatchWindow *>().size(), 1);
    QCOMPARE(watch->SeriesCount(), 3);

    // From the line at the results pane's cursor.
    w->AddResultLine(QStringLiteral("sysContact.0 **** (octets) someone"));
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    // A click on the newest line, which the pane shows at its bottom.
    TResultPane *pane = w->MemoBResult;
    const QRect at = pane->CharacterRect(pane->ShownLineCount() - 1, 3);
    QVERIFY(!at.isEmpty());
    QTest::mouseClick(pane->viewport(), Qt::LeftButton, {}, at.center());
    pane->setFocus();
    QVERIFY(pane->hasFocus());
    QCOMPARE(pane->CurrentLine(), QStringLiteral("sysContact.0 **** (octets) someone"));
    w->MenuWatch->trigger();
    QCOMPARE(watch->SeriesCount(), 4);
    QCOMPARE(QString::fromStdString(watch->History().SeriesName(3)), QStringLiteral("sysContact.0"));

    // Remove takes the selected instances away, with their columns.
    watch->ListSeries->clearSelection();
    watch->ListSeries->topLevelItem(1)->setSelected(true);
    watch->ButtonRemove->click();
    QCOMPARE(watch->SeriesCount(), 3);
    QCOMPARE(watch->ListSeries->topLevelItemCount(), 3);
    QCOMPARE(QString::fromStdString(watch->History().SeriesName(1)), QStringLiteral("sysServices.0"));

    // Escape closes it, as it does the table view.
    watch->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(watch));
    QTest::keyClick(watch->EditInstance, Qt::Key_Escape);
    QVERIFY(!watch->isVisible());

    // Shift+F10 opens the tree's context menu at the current node.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->MibTreeView->setFocus();
    QVERIFY(!w->MibTreeMenu->isVisible());
    QTest::keyClick(w->MibTreeView, Qt::Key_F10, Qt::ShiftModifier);
    QTRY_VERIFY(w->MibTreeMenu->isVisible());
    w->MibTreeMenu->close();
}

void TestWatch::countersAndGaugeOfCorvagentd() {
    testsupport::Corvagentd agent;
    QVERIFY(agent.start());
    AgentValues values(agent);
    QVERIFY(values.Connected());
    QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, 1000));
    QVERIFY(values.Set(3, SNMP_SYNTAX_GAUGE32, 40));
    const uint64_t nearTop = 0xFFFFFFFFFFFFFFFFull - 999;
    QVERIFY(values.Set(8, SNMP_SYNTAX_CNTR64, nearTop));

    WindowFixture f;
    TRunOverrides o;
    o.Mibs << QStringLiteral("KESTRIX-KXBEEP-MIB");
    auto w = f.Make(o);
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(agent.port);
    w->EditCommunity->setText(QString::fromStdString(agent.readCommunity));
    // Counter64 travels in SNMPv2c and SNMPv3 only.
    mcore::ProtocolSettings p;
    p.Version = KXSNMP_VERSION_2C;
    w->Agent.SetProtocol(p);

    TWatchWindow *watch = w->WatchWindowFor(w->CurrentAgent);
    watch->show();
    watch->SetInterval(0.2);
    QCOMPARE(watch->Interval(), 0.2);
    QVERIFY(watch->AddTyped(kBeepCount));
    QVERIFY(watch->AddTyped(kVolume));
    QVERIFY(watch->AddTyped(kPlayedTicks));
    QVERIFY(WaitForValue(*watch, 0, 1000));
    QVERIFY(!LastCell(*watch, 0).HasRate); // the first sample has none
    QVERIFY2(watch->LabelStatus->text().endsWith(QStringLiteral("3 read")), qPrintable(watch->LabelStatus->text()));

    // The counter moves: a rate, positive and no more than the step over
    // the time between the two polls.
    QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, 3000));
    QVERIFY(WaitForValue(*watch, 0, 3000));
    QVERIFY(LastCell(*watch, 0).HasRate);
    QVERIFY(LastCell(*watch, 0).Rate > 0);
    // Then wraps at 2^32: still a rate, not a gap and not a spike.
    QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, 0xFFFFFF00u));
    QVERIFY(WaitForValue(*watch, 0, 0xFFFFFF00u));
    QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, 0x100));
    QVERIFY(WaitForValue(*watch, 0, 0x100));
    {
        const auto &rows = watch->History().Rows();
        const mcore::WatchCell &before = rows[rows.size() - 2].Cells[0];
        const mcore::WatchCell &after = rows.back().Cells[0];
        QCOMPARE(before.Raw, uint64_t(0xFFFFFF00u));
        QVERIFY(after.HasRate);
        const double seconds = double(rows.back().TimeMs - rows[rows.size() - 2].TimeMs) / 1000.0;
        QCOMPARE(after.Rate, 512.0 / seconds);
    }
    // Counter64 wraps at 2^64.
    QVERIFY(WaitForValue(*watch, 2, nearTop));
    QVERIFY(values.Set(8, SNMP_SYNTAX_CNTR64, 1000));
    QVERIFY(WaitForValue(*watch, 2, 1000));
    QVERIFY(LastCell(*watch, 2).HasRate);
    QVERIFY(LastCell(*watch, 2).Rate > 0);
    // Back by less than half its range: an agent reset, a gap in the line.
    QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, 10));
    QVERIFY(WaitForValue(*watch, 0, 10));
    QVERIFY(!LastCell(*watch, 0).HasRate);

    // The gauge is plotted as it is; the counters as rates.
    QVERIFY(watch->History().IsCounter(0) && !watch->History().IsCounter(1) && watch->History().IsCounter(2));
    QCOMPARE(watch->PlottedPoints(1), int(watch->History().Rows().size()));
    QVERIFY(watch->PlottedPoints(0) >= 2);
    QCOMPARE(*LastCell(*watch, 1).Plotted(), 40.0);
    QCOMPARE(watch->ListSeries->topLevelItem(1)->text(1), QStringLiteral("40"));

    // Pause: no more requests and no more points, however long it stays.
    watch->ButtonPause->click();
    QVERIFY(watch->Paused());
    QTest::qWait(300); // an answer on its way may still come in
    const int sent = watch->PollsSent();
    const size_t rows = watch->History().Rows().size();
    QTest::qWait(1000);
    QCOMPARE(watch->PollsSent(), sent);
    QCOMPARE(watch->History().Rows().size(), rows);
    QCOMPARE(watch->LabelStatus->text(), QStringLiteral("Paused"));

    // CSV: the time, then each instance's value, and its rate for a counter.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("watch.csv"));
    QString error;
    QVERIFY(watch->ExportCsv(path, error));
    const QStringList lines = ReadLines(path);
    QCOMPARE(lines.size(), int(rows) + 1);
    QCOMPARE(lines[0], QStringLiteral("time,speakerBeepCount.0,speakerBeepCount.0 rate/s,speakerVolume.0,"
                                      "speakerPlayedTicks.0,speakerPlayedTicks.0 rate/s"));
    int wrapLine = -1;
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(u',');
        QCOMPARE(cells.size(), 6);
        QVERIFY(QDateTime::fromString(cells[0], Qt::ISODateWithMs).isValid());
        QCOMPARE(cells[3], QStringLiteral("40"));
        if (cells[1] == QStringLiteral("256") && wrapLine < 0) wrapLine = i;
    }
    QVERIFY(wrapLine > 1);
    QCOMPARE(lines[wrapLine - 1].split(u',')[1], QStringLiteral("4294967040"));
    QVERIFY(lines[wrapLine].split(u',')[2].toDouble() > 0);
    QVERIFY(lines.join(u'\n').contains(QStringLiteral(",18446744073709550616,")));
    QVERIFY(!watch->ExportCsv(dir.filePath(QStringLiteral("no/such/folder/w.csv")), error));
    QVERIFY(!error.isEmpty());

    // Resume polls again; Clear starts the plot anew.
    watch->ButtonPause->click();
    QVERIFY(NextPoll(*watch));
    watch->ButtonClear->click();
    QVERIFY(watch->History().Rows().empty());
    QCOMPARE(watch->PlottedPoints(1), 0);
    QVERIFY(NextPoll(*watch));
    QVERIFY(!LastCell(*watch, 0).HasRate);
    QCOMPARE(watch->PlottedPoints(1), 1);

    // The agent restarts while paused: sysUpTime went back, so the first
    // value after it gets no rate, whatever the counter did.
    QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, 50000));
    QVERIFY(WaitForValue(*watch, 0, 50000));
    QVERIFY(NextPoll(*watch));
    QVERIFY(LastCell(*watch, 0).HasRate); // 0 per second: it stands still
    watch->SetPaused(true);
    QTest::qWait(300);
    QVERIFY(agent.restart());
    watch->SetPaused(false);
    QVERIFY(NextPoll(*watch));
    QCOMPARE(LastCell(*watch, 0).What, mcore::WatchCell::Number);
    QVERIFY(!LastCell(*watch, 0).HasRate);
    QVERIFY(NextPoll(*watch));
    QVERIFY(LastCell(*watch, 0).HasRate);
}

void TestWatch::agentErrorsLeaveThePollGoing() {
    // SNMPv1: an instance the agent does not have spoils the whole request;
    // it is left out and the others go on.
    testsupport::Snmpd snmpd;
    QVERIFY(snmpd.start("public"));
    WindowFixture f;
    auto w = f.Make();
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(snmpd.port);
    w->EditCommunity->setText(QStringLiteral("public"));
    TWatchWindow *watch = w->WatchWindowFor(w->CurrentAgent);
    watch->SetInterval(0.2);
    QVERIFY(watch->AddTyped(QStringLiteral("sysUpTime.0")));
    QVERIFY(watch->AddTyped(QStringLiteral("1.3.6.1.2.1.1.99.0")));
    QVERIFY(QTest::qWaitFor([&] { return watch->LabelStatus->text().contains(QStringLiteral("noSuchName")); }, 8000));
    QVERIFY(watch->LabelStatus->text().contains(QStringLiteral("left out")));
    QVERIFY(QTest::qWaitFor([&] { return LastCell(*watch, 0).What == mcore::WatchCell::Number; }, 8000));
    QVERIFY(NextPoll(*watch));
    QCOMPARE(LastCell(*watch, 0).What, mcore::WatchCell::Number);
    QCOMPARE(LastCell(*watch, 1).What, mcore::WatchCell::Failed);
    QVERIFY(watch->ListSeries->topLevelItem(1)->text(3).contains(QStringLiteral("noSuchName")));
    // The plot of sysUpTime (a value) grows.
    const int points = watch->PlottedPoints(0);
    QVERIFY(NextPoll(*watch));
    QVERIFY(watch->PlottedPoints(0) > points);

    // A contact and a walk of the same agent meanwhile go their way, and
    // the watch writes nothing into the results pane.
    watch->SetInterval(0.1);
    w->SpeedButtonContactClick(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(w->OperationState == OpContacted, 10000);
    const int before = ResultLines(*w).size();
    const int polls = watch->PollsSent();
    w->MibTreeView->setCurrentItem(ItemNamed(*w, QStringLiteral("system")));
    w->SpeedButtonQueryClick(nullptr);
    QTRY_VERIFY_WITH_TIMEOUT(w->OperationState != OpBrowsing, 20000);
    QCOMPARE(w->OperationState, uint8_t(OpBrowseFinished));
    const QStringList walked = ResultLines(*w).mid(before);
    QVERIFY(walked.contains(QStringLiteral("sysDescr.0 **** (octets) KESTRIX test snmpd")));
    QVERIFY(walked.contains(QStringLiteral("sysName.0 **** (octets) kxtest-snmpd")));
    for (const QString &line : walked)
        QVERIFY2(!line.contains(QStringLiteral("TIMEOUT")) && !line.contains(QStringLiteral("error")),
                 qPrintable(line));
    QVERIFY(NextPoll(*watch));
    QVERIFY(watch->PollsSent() > polls);
    QCOMPARE(LastCell(*watch, 0).What, mcore::WatchCell::Number);
    QCOMPARE(ResultLines(*w).mid(before), walked);

    // No answer at all: said in the status, and the polls go on.
    w->EditRetransmit->setText(QStringLiteral("0"));
    w->EditTimeout->setText(QStringLiteral("100"));
    TWatchWindow *silent = w->WatchWindowFor(QStringLiteral("127.0.0.1:%1").arg(testsupport::FreeUdpPort()));
    QVERIFY(silent != watch);
    silent->SetInterval(0.1);
    QVERIFY(silent->AddTyped(QStringLiteral("sysUpTime.0")));
    QVERIFY(NextPoll(*silent));
    QVERIFY2(silent->LabelStatus->text().contains(QStringLiteral("no answer (TIMEOUT); polling goes on")),
             qPrintable(silent->LabelStatus->text()));
    QVERIFY(NextPoll(*silent));
    QVERIFY(silent->PollsSent() >= 2);
    QCOMPARE(LastCell(*silent, 0).Error, std::string("no answer (TIMEOUT)"));
    // Closing a watch window ends its polling; the window goes.
    QPointer<TWatchWindow> gone(silent);
    silent->close();
    QTRY_VERIFY(gone.isNull());
}

void TestWatch::intervalRemembered() {
    WindowFixture f;
    {
        auto w = f.Make();
        TWatchWindow *watch = w->WatchWindowFor(QStringLiteral("127.0.0.1:1"));
        QCOMPARE(watch->Interval(), 5.0);
        WindowFixture::Destroy(w);
    }
    {
        // A new installation gets no section of its own for it.
        QSettings s(f.SettingsFile(), QSettings::IniFormat);
        QVERIFY(!s.childGroups().contains(QStringLiteral("Watch")));
    }
    {
        auto w = f.Make();
        TWatchWindow *watch = w->WatchWindowFor(QStringLiteral("127.0.0.1:1"));
        watch->SpinInterval->setValue(2.5);
        WindowFixture::Destroy(w);
    }
    {
        QSettings s(f.SettingsFile(), QSettings::IniFormat);
        QCOMPARE(s.value(QStringLiteral("Watch/Interval")).toString(), QStringLiteral("2.5"));
    }
    auto w = f.Make();
    QCOMPARE(w->WatchWindowFor(QStringLiteral("127.0.0.1:1"))->Interval(), 2.5);
}

// The picture of docs/brantle.md (scripts/screenshot-watch.sh sets KX_WATCH_PICTURE):
// a counter with a changing rate, a Counter64 and a gauge, polled live.
void TestWatch::picture() {
    const QString out = qEnvironmentVariable("KX_WATCH_PICTURE");
    if (out.isEmpty()) QSKIP("KX_WATCH_PICTURE not set");
    testsupport::Corvagentd agent;
    QVERIFY(agent.start());
    AgentValues values(agent);
    QVERIFY(values.Connected());
    WindowFixture f;
    TRunOverrides o;
    o.Mibs << QStringLiteral("KESTRIX-KXBEEP-MIB");
    auto w = f.Make(o);
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(agent.port);
    w->EditCommunity->setText(QString::fromStdString(agent.readCommunity));
    mcore::ProtocolSettings p;
    p.Version = KXSNMP_VERSION_2C;
    w->Agent.SetProtocol(p);
    TWatchWindow *watch = w->WatchWindowFor(w->CurrentAgent);
    watch->resize(600, 400);
    watch->show();
    QVERIFY(QTest::qWaitForWindowExposed(watch));
    watch->SetInterval(0.5);
    uint64_t count = 100000, ticks = 5000000;
    QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, count));
    QVERIFY(values.Set(3, SNMP_SYNTAX_GAUGE32, 40));
    QVERIFY(values.Set(8, SNMP_SYNTAX_CNTR64, ticks));
    QVERIFY(watch->AddTyped(kBeepCount));
    QVERIFY(watch->AddTyped(kPlayedTicks));
    QVERIFY(watch->AddTyped(kVolume));
    for (int i = 0; i < 20; ++i) {
        QVERIFY(NextPoll(*watch));
        count += uint64_t(300 + 200 * std::sin(i / 3.0));
        ticks += uint64_t(200 + 150 * std::cos(i / 4.0));
        QVERIFY(values.Set(2, SNMP_SYNTAX_CNTR32, count));
        QVERIFY(values.Set(8, SNMP_SYNTAX_CNTR64, ticks));
        QVERIFY(values.Set(3, SNMP_SYNTAX_GAUGE32, uint64_t(50 + 15 * std::sin(i / 5.0))));
    }
    QVERIFY(NextPoll(*watch));
    watch->SetPaused(true);
    watch->ListSeries->clearSelection();
    // The plot lays its axes out again once it has drawn the last ranges.
    QTest::qWait(200);
    QVERIFY(watch->grab().save(out));
}

int main(int argc, char **argv) {
    PrepareTestProcess();
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestWatch t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_watch.moc"
