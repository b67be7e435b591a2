// Drives the real window offscreen against agents on loopback: contact,
// select a tree node, walk, and read the result lines back.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Brantle.h"
#include "MessageBox.h"
#include "StatusBar.h"
#include "TestSupport.h"

namespace harness {

// The UDP port this test process has the library listen on for traps.
int TrapPort();
// Message boxes the window asked for since the last ClearBoxes().
const std::vector<brantle::BoxRequest> &Boxes();
void ClearBoxes();

// net-snmp's snmptrap or snmpinform (tool) with args, started beside the
// window's event loop: an inform waits for the window's acknowledgement,
// which the window sends from that loop only. No MIB files, no
// configuration, its persistent state in a folder of this run.
std::unique_ptr<QProcess> StartNotification(const QString &tool, const QStringList &args);
// Waits (running the event loop) until it has ended: its exit code, or -1
// when it did not end within ms.
int FinishNotification(QProcess &tool, int ms = 15000);
// The two above in one.
int SendNotification(const QString &tool, const QStringList &args);
// "127.0.0.1:<TrapPort()>".
QString TrapAddress();

inline bool WaitFor(const std::function<bool()> &done, int ms = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets the event loop run for ms (answers that must not change anything).
inline void Settle(int ms) {
    WaitFor([] { return false; }, ms);
}

class SessionTest : public ::testing::Test {
protected:
    std::unique_ptr<TFormBrantle32> w;

    void SetUp() override {
        ClearBoxes();
        w = std::make_unique<TFormBrantle32>();
        ASSERT_FALSE(w->TerminateRequested);
        ASSERT_EQ(w->OperationState, OpNotContacted);
        // Short time-outs keep silent agents quick to give up on.
        w->EditRetransmit->setText("1");
        w->EditTimeout->setText("300");
        w->CheckBoxBrowseAll->setChecked(false);
    }
    void TearDown() override { w.reset(); }

    QStringList Lines() const { return w->MemoBResult->ShownText().split('\n'); }
    int Mark() const { return int(Lines().size()); }
    QStringList LinesFrom(int mark) const { return Lines().mid(mark); }

    // Contacts the agent the way the Contact button does and waits for the
    // answer (or the time-out).
    void Contact(const std::string &address, const std::string &community) {
        w->CurrentAgent = QString::fromStdString(address);
        w->EditCommunity->setText(QString::fromStdString(community));
        w->SpeedButtonContactClick();
        ASSERT_TRUE(WaitFor([&] { return w->OperationState != OpContacting; }));
    }

    void Select(const QString &node) {
        for (QTreeWidgetItemIterator it(w->MibTreeView); *it; ++it) {
            if ((*it)->text(0) == node) {
                w->MibTreeView->setCurrentItem(*it);
                ASSERT_TRUE((*it)->isSelected());
                return;
            }
        }
        FAIL() << "no tree item " << node.toStdString();
    }

    // Starts the Query command and waits until the walk has ended.
    void Walk(int ms = 20000) {
        w->SpeedButtonQueryClick();
        ASSERT_TRUE(WaitFor([&] { return w->OperationState != OpBrowsing; }, ms));
        // Painting is paced during a walk; after it every change shows again.
        EXPECT_TRUE(w->MemoBResult->updatesEnabled());
        EXPECT_TRUE(w->StatusBar1->updatesEnabled());
        // The pane ends at its last line, its scroll range covering every
        // line the walk wrote (a page of lines aside).
        const QScrollBar *bar = w->MemoBResult->verticalScrollBar();
        EXPECT_EQ(bar->value(), bar->maximum());
        EXPECT_GE(bar->maximum(), w->MemoBResult->ShownLineCount() - 30);
    }
};

// The window's result lines for what `snmpwalk -v1` returns for a subtree,
// leaving out names up to and including `after` when given. Lines of
// sysUpTime.0 and snmpInPkts.0 keep only their name and label: the agent's
// clock and its count of requests move between the two walks.
std::vector<std::string> ExpectedWalkLines(const std::string &target, const std::string &community,
                                           const std::string &oid, const std::string &after = {});
std::string MaskUpTime(const std::string &line);

} // namespace harness
