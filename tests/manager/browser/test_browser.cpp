// The browser commands on the real window offscreen, against real agents on
// loopback: the two mends, the window that grows, Find, node details, Get,
// GetNext and Set (in each SNMP version), saving the results.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QtTest>

#include "BrowserDialogs.h"
#include "CorvAgent.h"
#include "StatusBar.h"
#include "TestSupport.h"
#include "WindowFixture.h"

namespace {

// Goes through the tree in the iterator's order and returns the first item whose column 0 text
// equals `name` exactly, case included. The result is null when there is none, so a caller must
// check it before use.
QTreeWidgetItem *ItemNamed(TFormBrantle32 &w, const QString &name) {
    for (QTreeWidgetItemIterator it(w.MibTreeView); *it; ++it)
        if ((*it)->text(0) == name) return *it;
    return nullptr;
}

// Makes the named node the current item, which the menu commands in these tests then act on.
// QVERIFY2 returns only from this helper: if the node is missing the test is marked failed, but
// the caller runs on with the selection it had before.
void Select(TFormBrantle32 &w, const QString &name) {
    QTreeWidgetItem *item = ItemNamed(w, name);
    QVERIFY2(item, qPrintable(name));
    w.MibTreeView->setCurrentItem(item);
}

// Every visible widget of `root` lies (nearly all) inside its parent.
void CheckAllInside(QWidget *root) {
    // Takes direct children only and recurses at the end of the loop, so each widget is measured
    // against its own parent's rectangle and not against that of the outermost `root`.
    for (QWidget *child : root->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
        // isVisibleTo() skips pages of a tab widget that are not raised, so a caller must raise
        // each page to have it checked. Children that are windows are skipped because their
        // geometry is in screen coordinates, not in the parent's.
        if (!child->isVisibleTo(root) || child->isWindow()) continue;
        QString name = child->metaObject()->className();
        if (auto *b = qobject_cast<QAbstractButton *>(child)) name += QStringLiteral(" ") + b->text();
        name += QStringLiteral(" %1,%2 %3x%4 in %5x%6")
                    .arg(child->x())
                    .arg(child->y())
                    .arg(child->width())
                    .arg(child->height())
                    .arg(root->width())
                    .arg(root->height());
        // Check boxes sized to their text may overhang their group by a few
        // pixels at the specified size; what counts is that they are seen.
        const QRect seen = child->geometry().intersected(root->rect());
        const int area = child->width() * child->height();
        // At least nine tenths of the area must be seen, in integers to avoid rounding. A 100x20
        // child has area 2000: hanging over by 10 pixels leaves 90 * 20 * 10 = 18000, which equals
        // 2000 * 9 and passes; 11 pixels leave 17800 and fail. A child wholly outside gives an
        // empty intersection and so 0.
        QVERIFY2(area > 0 && seen.width() * seen.height() * 10 >= area * 9,
                 qPrintable(name + QStringLiteral(" outside its parent")));
        QVERIFY2(child->width() > 0 && child->height() > 0, qPrintable(name));
        CheckAllInside(child);
    }
}

// The lines of the results pane that a request added after `before` lines.
QStringList NewLines(TFormBrantle32 &w, int before) { return ResultLines(w).mid(before); }

// Runs the event loop until a line added after `before` begins with `start`, or returns false
// after `ms` milliseconds. The replies are handled in that event loop, so a plain sleep would
// never see them. `before` must be counted ahead of the request, or a quick answer would be taken
// for an old line.
bool WaitForLine(TFormBrantle32 &w, int before, const QString &start, int ms = 8000) {
    return QTest::qWaitFor(
        [&] {
            for (const QString &l : NewLines(w, before))
                if (l.startsWith(start)) return true;
            return false;
        },
        ms);
}

} // namespace

// QTest::qExec runs each private slot as a test of its own. The class holds no data: each test
// builds its own WindowFixture and window, and starts its own agent where it needs one.
class TestBrowser : public QObject {
    Q_OBJECT
private slots:
    void agentBoxDoesNotComplete();
    void treeDrawsLines();
    void windowGrows();
    void offScreenPositionIgnored();
    void statusTextElided();
    void findByNameAndOid();
    void nodeDetails();
    void getAndGetNextOfSnmpd();
    void setOnCorvagentd();
    void setSendsWhatIsShown();
    void nodeRequestsSpeakTheOptionsProtocol();
    void saveResults();
};

void TestBrowser::agentBoxDoesNotComplete() {
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const int port = testsupport::FreeUdpPort();
    const QString favourite = QStringLiteral("127.0.0.1:%1").arg(port);
    const QString typed = QStringLiteral("127.0.0.1:%1").arg(port).left(favourite.size() - 1);
    w->ComboBoxRSnmpAgent->addItem(favourite);
    QCOMPARE(w->ComboBoxRSnmpAgent->completer(), nullptr);
    QLineEdit *edit = w->ComboBoxRSnmpAgent->lineEdit();
    edit->clear();
    edit->setFocus();
    QTest::keyClicks(edit, typed);
    QCOMPARE(w->ComboBoxRSnmpAgent->currentText(), typed);
    QTest::keyClick(edit, Qt::Key_Return);
    // Return commits the typed text; both the window's current agent and the address held in its
    // SNMP entity must follow it.
    QCOMPARE(w->CurrentAgent, typed);
    QCOMPARE(QString::fromUtf8(w->Entity.AgentAddress), typed);
}

void TestBrowser::treeDrawsLines() {
    WindowFixture f;
    auto w = f.Make();
    w->resize(900, 900);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->MibTreeView->expandAll();
    w->MibTreeView->clearSelection();
    // With nothing selected or current, no highlight is painted in the row; its pixels would
    // otherwise differ from the base colour and be counted as lines.
    w->MibTreeView->setCurrentItem(nullptr);
    QTreeWidgetItem *leaf = ItemNamed(*w, QStringLiteral("sysDescr"));
    QVERIFY(leaf);
    w->MibTreeView->scrollToItem(leaf);
    // Lets the expanding and scrolling take effect before the row's rectangle is read and the
    // viewport is grabbed, so that both describe the same layout.
    QApplication::processEvents();
    int depth = 0;
    // Counts the leaf itself as well as its ancestors, so a top-level item has depth 1. With three
    // ancestors the depth is 4, and at an indentation of 20 the scan below covers x from 0 to 77,
    // just short of the caption.
    for (QTreeWidgetItem *p = leaf; p; p = p->parent()) ++depth;
    const QRect row = w->MibTreeView->visualItemRect(leaf);
    const QImage shot = w->MibTreeView->viewport()->grab().toImage();
    const QColor base = w->MibTreeView->palette().color(QPalette::Base);
    // Left of a leaf's caption only the lines can be drawn: no expander.
    const int indent = w->MibTreeView->indentation();
    int drawn = 0;
    for (int y = row.top(); y <= row.bottom(); ++y)
        for (int x = 0; x < indent * depth - 2; ++x)
            if (shot.pixelColor(x, y) != base) ++drawn;
    QVERIFY2(drawn >= 8, qPrintable(QString::number(drawn)));
}

void TestBrowser::windowGrows() {
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Opens as specified.
    QCOMPARE(w->centralWidget()->size(), QSize(347, 485));
    QCOMPARE(w->MibTreeView->geometry(), QRect(8, 16, 313, 121));
    QCOMPARE(w->MemoBResult->geometry(), QRect(8, 16, 313, 169));
    // The first panel gets the window's width less 106 pixels: 347 - 106 = 241. The same remainder
    // is used for the grown window below.
    QCOMPARE(w->StatusBar1->PanelWidth(0), 241);
    const QSize tree = w->MibTreeView->size(), results = w->MemoBResult->size();

    w->resize(w->size() + QSize(300, 400));
    // The resize reaches the central widget through events, so its size is polled for; once it is
    // right, the checks that follow can compare directly.
    QTRY_COMPARE(w->centralWidget()->size(), QSize(647, 885));
    // Both boxes take the whole extra width, but share the extra height equally: of 400 pixels
    // each gets 200, so the tree goes from 313x121 to 613x321 and the results from 313x169 to
    // 613x369.
    QCOMPARE(w->MibTreeView->size(), tree + QSize(300, 200));
    QCOMPARE(w->MemoBResult->size(), results + QSize(300, 200));
    QCOMPARE(w->StatusBar1->PanelWidth(0), 647 - 106);
    // QRect::bottom() is the last row inside the rectangle, top + height - 1, so a bar at the foot
    // of an 885 pixel high widget ends at 884.
    QCOMPARE(w->StatusBar1->geometry().bottom(), 884);
    // Each page has to be raised in turn, as CheckAllInside passes over widgets on hidden pages.
    for (QWidget *page : {w->TabSheet1, w->TabSheet4, w->TabSheet2}) {
        w->PageControl1->setCurrentWidget(page);
        CheckAllInside(w->centralWidget());
    }
    w->PageControl1->setCurrentWidget(w->TabSheet1);
    w->MenuNodeDetails->setChecked(true);
    CheckAllInside(w->centralWidget());
    QVERIFY(w->MemoNodeDetails->isVisible());

    // Never smaller than specified; the controls stay where they were.
    w->MenuNodeDetails->setChecked(false);
    w->resize(200, 200);
    // A fixed wait, because the expected outcome is that the size stops at the minimum: there is
    // no later state to poll for, and a polled check could pass before the resize had been
    // handled.
    QTest::qWait(50);
    QVERIFY(w->centralWidget()->width() >= 347 && w->centralWidget()->height() >= 485);
    QCOMPARE(w->MibTreeView->geometry(), QRect(8, 16, 313, 121));
    CheckAllInside(w->centralWidget());

    w->showMaximized();
    QTRY_VERIFY(w->isMaximized());
    CheckAllInside(w->centralWidget());
}

void TestBrowser::offScreenPositionIgnored() {
    WindowFixture f;
    {
        QDir().mkpath(QFileInfo(f.SettingsFile()).absolutePath());
        // The inner block matters: QSettings writes its values to the file at the latest when it
        // is destroyed, which must happen before Make() builds the window that reads them.
        QSettings s(f.SettingsFile(), QSettings::IniFormat);
        s.setValue(QStringLiteral("Startup/Top"), QStringLiteral("30000"));
        s.setValue(QStringLiteral("Startup/Left"), QStringLiteral("-30000"));
    }
    auto w = f.Make();
    // A stored position outside every screen gives way to the default of 20,20.
    QCOMPARE(w->pos(), QPoint(20, 20));
    WindowFixture g;
    {
        QDir().mkpath(QFileInfo(g.SettingsFile()).absolutePath());
        QSettings s(g.SettingsFile(), QSettings::IniFormat);
        // Top and Left differ on purpose of the check: QPoint takes x first, so Left 60 and Top 40
        // must come out as (60, 40), and a swap of the two would show.
        s.setValue(QStringLiteral("Startup/Top"), QStringLiteral("40"));
        s.setValue(QStringLiteral("Startup/Left"), QStringLiteral("60"));
    }
    auto v = g.Make();
    QCOMPARE(v->pos(), QPoint(60, 40));
}

void TestBrowser::statusTextElided() {
    WindowFixture f;
    auto w = f.Make();
    const QString shortText = QStringLiteral("Remote SNMP agent not contacted.");
    QCOMPARE(w->StatusBar1->ShownText(0), shortText);
    const QString longText =
        QStringLiteral("Remote SNMP agent 127.0.0.1:47161 with a rather long name not responding!");
    w->StatusBar1->SetPanelText(0, longText);
    const QString shown = w->StatusBar1->ShownText(0);
    QVERIFY(shown.endsWith(QStringLiteral("...")));
    // Without its three dots the shown text must be an unchanged beginning of the full one, so the
    // text is cut at the end and not in the middle.
    QVERIFY(longText.startsWith(shown.chopped(3)));
    QVERIFY(QFontMetrics(w->StatusBar1->font()).horizontalAdvance(shown) <= w->StatusBar1->PanelRect(0).width());
    // Eliding affects only what is drawn. The panel keeps the full text, which is what lets it
    // reappear when the window is widened below.
    QCOMPARE(w->StatusBar1->PanelText(0), longText);
    // With room enough the whole text is shown.
    w->show();
    w->resize(w->size() + QSize(400, 0));
    QTRY_COMPARE(w->StatusBar1->ShownText(0), longText);
}

void TestBrowser::findByNameAndOid() {
    WindowFixture f;
    auto w = f.Make();
    // The query is in capitals while the node is sysUpTime: names are matched without regard to
    // case.
    QVERIFY(w->FindNext(QStringLiteral("SYSUPTIME")));
    QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("sysUpTime"));
    QVERIFY(w->FindNext(QStringLiteral("1.3.6.1.2.1.2.2")));
    QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("ifTable"));
    // F3 goes on from the selection: the next node under that prefix.
    w->MenuFindNext->trigger();
    QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("ifEntry"));
    QVERIFY(w->FindNext(QStringLiteral("ifInOctets")));
    QTreeWidgetItem *first = w->MibTreeView->currentItem();
    // The only match: found again after wrapping round.
    w->MenuFindNext->trigger();
    QCOMPARE(w->MibTreeView->currentItem(), first);
    // A search without a match returns false and must leave the selection where it was.
    QVERIFY(!w->FindNext(QStringLiteral("noSuchNodeAnywhere")));
    QCOMPARE(w->MibTreeView->currentItem(), first);

    // By keyboard: Ctrl+F, type, Enter.
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->MenuFind->trigger();
    QVERIFY(w->FindDialog && w->FindDialog->isVisible());
    // Only the beginning of the name is typed, so this also covers a match on part of a name.
    QTest::keyClicks(w->FindDialog->EditFind, QStringLiteral("sysCont"));
    QTest::keyClick(w->FindDialog->EditFind, Qt::Key_Return);
    QCOMPARE(w->MibTreeView->currentItem()->text(0), QStringLiteral("sysContact"));
    QTest::keyClick(w->FindDialog->EditFind, Qt::Key_Escape);
    // Escape hides the dialog but does not delete it; the pointer is still used here.
    QVERIFY(!w->FindDialog->isVisible());
}

void TestBrowser::nodeDetails() {
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(!w->MemoNodeDetails->isVisible());
    w->MenuNodeDetails->trigger();
    QVERIFY(w->MemoNodeDetails->isVisible());
    // The details pane takes its room from the tree, which is 121 pixels high while the pane is
    // hidden.
    QVERIFY(w->MibTreeView->height() < 121);
    struct Row {
        const char *node;
        QStringList parts;
    } rows[] = {
        {"sysUpTime",
         {"OID: 1.3.6.1.2.1.1.3", "Module: RFC1213-MIB", "Kind: scalar", "Syntax: TimeTicks", "Access: read-only"}},
        {"ifTable", {"OID: 1.3.6.1.2.1.2.2", "Kind: table", "Access: not-accessible"}},
        {"ifEntry", {"Kind: table entry", "Indexes: ifIndex"}},
        {"ifAdminStatus", {"Kind: column", "Syntax: INTEGER", "Access: read-write"}},
    };
    // Each part is looked for as a substring of the pane's text, so neither the order of the lines
    // nor further lines matter. The pane follows the selection; no command is triggered between
    // rows.
    for (const Row &r : rows) {
        Select(*w, QString::fromLatin1(r.node));
        const QString text = w->MemoNodeDetails->toPlainText();
        for (const QString &p : r.parts) QVERIFY2(text.contains(p), qPrintable(text));
    }
    const QString tip = w->NodeToolTip(ItemNamed(*w, QStringLiteral("ifInOctets")));
    QVERIFY2(tip.contains(QStringLiteral("1.3.6.1.2.1.2.2.1.10")) && tip.contains(QStringLiteral("Counter32")),
             qPrintable(tip));
    // Hidden again: the tree has its room back, and the choice is kept.
    w->MenuNodeDetails->trigger();
    QCOMPARE(w->MibTreeView->geometry(), QRect(8, 16, 313, 121));
    // Switched on once more so that the state kept for the next window is not the default. The
    // first window is destroyed before the second is made from the same fixture, which therefore
    // reads the settings the first one left.
    w->MenuNodeDetails->trigger();
    WindowFixture::Destroy(w);
    auto again = f.Make();
    QVERIFY(again->MenuNodeDetails->isChecked());
    // Laid out below the tree before the window is first shown.
    again->show();
    QVERIFY(QTest::qWaitForWindowExposed(again.get()));
    QVERIFY(again->MemoNodeDetails->isVisible());
    // bottom() is the tree's last pixel row, so a distance of 5 leaves 4 free rows between the
    // two. If the tree ended at row 75, the pane would start at row 80.
    QCOMPARE(again->MemoNodeDetails->y(), again->MibTreeView->geometry().bottom() + 5);
    CheckAllInside(again->centralWidget());
}

void TestBrowser::getAndGetNextOfSnmpd() {
    // Declared ahead of the fixture and the window, so it is destroyed after them and the agent
    // outlives every request of the window.
    testsupport::Snmpd snmpd;
    QVERIFY(snmpd.start("public"));
    WindowFixture f;
    auto w = f.Make();
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(snmpd.port);
    w->EditCommunity->setText(QStringLiteral("public"));

    int before = ResultLines(*w).size();
    Select(*w, QStringLiteral("sysName"));
    w->MenuGet->trigger();
    QVERIFY(WaitForLine(*w, before, QStringLiteral("sysName.0 **** ")));
    QCOMPARE(NewLines(*w, before), QStringList{QStringLiteral("sysName.0 **** (octets) kxtest-snmpd")});
    QCOMPARE(w->OperationState, uint8_t(OpNotContacted)); // the window's state is not touched

    before = ResultLines(*w).size();
    // `system` is a subtree without a value of its own. GetNext answers with the first instance
    // after its OID, which is sysDescr.0.
    Select(*w, QStringLiteral("system"));
    w->MenuGetNext->trigger();
    QVERIFY(WaitForLine(*w, before, QStringLiteral("sysDescr.0 **** ")));
    QCOMPARE(NewLines(*w, before), QStringList{QStringLiteral("sysDescr.0 **** (octets) KESTRIX test snmpd")});

    // A column has no instance of its own: the agent says noSuchName.
    before = ResultLines(*w).size();
    Select(*w, QStringLiteral("ifDescr"));
    w->MenuGet->trigger();
    QVERIFY(WaitForLine(*w, before, QStringLiteral("SNMP error: ")));
    QCOMPARE(NewLines(*w, before).last(), QStringLiteral("SNMP error: noSuchName (2) at binding 1"));

    // A wrong community gets no answer: the time-out is reported.
    w->EditCommunity->setText(QStringLiteral("wrong"));
    // No retransmission and a short time-out make the request give up long before WaitForLine's
    // own 8 seconds run out.
    w->EditRetransmit->setText(QStringLiteral("0"));
    w->EditTimeout->setText(QStringLiteral("200"));
    before = ResultLines(*w).size();
    Select(*w, QStringLiteral("sysName"));
    w->MenuGet->trigger();
    QVERIFY(WaitForLine(*w, before, QStringLiteral("TIMEOUT")));
}

void TestBrowser::setOnCorvagentd() {
    testsupport::Corvagentd agent;
    QVERIFY(agent.start());
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(agent.port);
    w->EditCommunity->setText(QString::fromStdString(agent.readCommunity));
    w->EditWriteCommunity->setText(QString::fromStdString(agent.writeCommunity));
    QCOMPARE(w->EditWriteCommunity->echoMode(), QLineEdit::Password);

    Select(*w, QStringLiteral("sysLocation"));
    w->MenuSet->trigger();
    TSetDialog *d = w->SetDialog;
    QVERIFY(d && d->isVisible());
    // For a scalar the dialog adds the instance .0 to the node's OID 1.3.6.1.2.1.1.6 by itself.
    // The syntax comes from the MIB, hence the locked box.
    QCOMPARE(d->EditOid->text(), QStringLiteral("1.3.6.1.2.1.1.6.0"));
    QCOMPARE(d->ComboSyntax->currentText(), QStringLiteral("OCTET STRING"));
    QVERIFY(!d->ComboSyntax->isEnabled());
    // By keyboard: the value box has the focus, Enter sends.
    d->ComboValue->lineEdit()->clear();
    QTest::keyClicks(d->ComboValue->lineEdit(), QStringLiteral("Rack 9"));
    int before = ResultLines(*w).size();
    QTest::keyClick(d->ComboValue->lineEdit(), Qt::Key_Return);
    QVERIFY(WaitForLine(*w, before, QStringLiteral("sysLocation.0 **** ")));
    // The answer is shown in two places, the results pane and the dialog's label. The label is
    // polled for, so the test does not depend on which is updated first.
    QTRY_COMPARE(d->LabelResult->text(), QStringLiteral("Set: sysLocation.0 **** (octets) Rack 9"));
    // Reads the value back with a separate program, so the check does not rest on the window's own
    // report. The quotes are part of what snmpget prints for a string.
    auto get = testsupport::RunCommand({"snmpget", "-v1", "-c", "public", "-Oqv", agent.target(), "1.3.6.1.2.1.1.6.0"});
    QCOMPARE(QString::fromStdString(get.out).trimmed(), QStringLiteral("\"Rack 9\""));

    // A read-only object: the agent refuses, the dialog says why in words.
    Select(*w, QStringLiteral("sysDescr"));
    w->MenuSet->trigger();
    d->ComboValue->setEditText(QStringLiteral("x"));
    before = ResultLines(*w).size();
    // Send() returning true means only that the request went out. The agent's refusal arrives
    // later, as a line in the pane and in the label.
    QVERIFY(d->Send());
    QVERIFY(WaitForLine(*w, before, QStringLiteral("SNMP error: ")));
    QTRY_VERIFY(d->LabelResult->text().startsWith(QStringLiteral("SNMP error: ")));
    const QString refusal = d->LabelResult->text();
    // Any of the three names will do, since SNMP versions report a write to a read-only object
    // differently: noSuchName or readOnly in SNMPv1, notWritable from SNMPv2c on.
    QVERIFY2(refusal.contains(QStringLiteral("readOnly")) || refusal.contains(QStringLiteral("noSuchName")) ||
                 refusal.contains(QStringLiteral("notWritable")),
             qPrintable(refusal));

    // A value outside the syntax never leaves: checked before sending.
    Select(*w, QStringLiteral("sysServices"));
    w->MenuSet->trigger();
    d->ComboValue->setEditText(QStringLiteral("seven"));
    before = ResultLines(*w).size();
    QVERIFY(!d->Send());
    QVERIFY(d->LabelResult->text().contains(QStringLiteral("not an integer")));
    QCOMPARE(ResultLines(*w).size(), before);
    // Zero means that no Set is waiting for an answer. With the unchanged line count it shows that
    // the bad value was stopped in the dialog.
    QCOMPARE(w->PendingSetRequest, 0);
    QTest::keyClick(d, Qt::Key_Escape);
    QVERIFY(!d->isVisible());
}

// The Set dialog sends exactly what its value box shows, read back with
// snmpget: a typed number is that number, a number that is none of the named
// values is refused, a listed item is its number; it opens with the object's
// value, and for a column it asks for the index.
void TestBrowser::setSendsWhatIsShown() {
    testsupport::Snmpd snmpd;
    // Must be set before start(), as the agent gets its configuration when it is started. The read
    // community alone would not allow the Set requests below.
    snmpd.extraConfig = "rwcommunity kxwrite 127.0.0.1\n";
    QVERIFY(snmpd.start("public"));
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(snmpd.port);
    w->EditCommunity->setText(QStringLiteral("public"));
    w->EditWriteCommunity->setText(QStringLiteral("kxwrite"));
    const std::string target = "127.0.0.1:" + std::to_string(snmpd.port);
    // Reads the object's present value from the agent. The empty -m keeps snmpget from loading MIB
    // modules, so the value is printed as a bare number, 2 and not disabled(2).
    auto read = [&] {
        auto r = testsupport::RunCommand(
            {"snmpget", "-v1", "-c", "public", "-m", "", "-Oqv", target, "1.3.6.1.2.1.11.30.0"});
        return QString::fromStdString(r.out).trimmed();
    };
    QCOMPARE(read(), QStringLiteral("2")); // snmpd starts with authentication traps off

    struct Case {
        const char *typed;
        const char *sent; // the value snmpget reads afterwards
        const char *refusal;
    };
    // The rows share one agent and depend on their order. " 1 " leaves the value at 1, so each
    // refused row after it expects to read 1 still; a row moved or inserted there can change what
    // the later ones must expect.
    const Case cases[] = {
        {"1", "1", nullptr},
        {"2", "2", nullptr},
        {"enabled(1)", "1", nullptr},
        {"disabled", "2", nullptr},
        {" 1 ", "1", nullptr},
        {"7", "1", "7 is none of the named numbers"},
        {"enabled(2)", "1", "is not an integer"},
        {"up", "1", "is not an integer"},
    };
    for (const Case &c : cases) {
        Select(*w, QStringLiteral("snmpEnableAuthenTraps"));
        w->MenuSet->trigger();
        TSetDialog *d = w->SetDialog;
        QVERIFY(d && d->isVisible());
        // It opens with the object's value, as its list names it.
        const QString now = read();
        // The dialog fetches the value from the agent, so it appears some time after opening.
        // Waiting for it also keeps the reply from arriving while the test types.
        QTRY_COMPARE(d->ComboValue->currentText(),
                     now == QLatin1String("1") ? QStringLiteral("enabled(1)") : QStringLiteral("disabled(2)"));
        QVERIFY(d->ComboValue->isEditable());
        d->ComboValue->lineEdit()->selectAll();
        QTest::keyClicks(d->ComboValue->lineEdit(), QString::fromLatin1(c.typed));
        // Completion in the editable list would alter the text here, for example "disabled" into
        // "disabled(2)", and the dialog would no longer be sending what was typed.
        QCOMPARE(d->ComboValue->currentText(), QString::fromLatin1(c.typed));
        const int before = ResultLines(*w).size();
        QTest::keyClick(d->ComboValue->lineEdit(), Qt::Key_Return);
        if (c.refusal) {
            QVERIFY2(d->LabelResult->text().contains(QLatin1String(c.refusal)), qPrintable(d->LabelResult->text()));
            QCOMPARE(w->PendingSetRequest, 0);
        } else {
            QVERIFY(WaitForLine(*w, before, QStringLiteral("snmpEnableAuthenTraps.0 **** ")));
        }
        QCOMPARE(read(), QString::fromLatin1(c.sent));
        // Hidden so that the isVisible() check in the next row proves that the menu opened the
        // dialog again.
        d->hide();
    }

    // A column has no instance until its index is typed.
    Select(*w, QStringLiteral("ifAdminStatus"));
    w->MenuSet->trigger();
    TSetDialog *d = w->SetDialog;
    QVERIFY(d->LabelResult->text().contains(QStringLiteral("Type the index")));
    // The value itself is valid, so the refusal below can only come from the index that has not
    // been typed.
    d->ComboValue->setEditText(QStringLiteral("up(1)"));
    const int before = ResultLines(*w).size();
    QVERIFY(!d->Send());
    QCOMPARE(ResultLines(*w).size(), before);
    d->hide();
}

// Get and GetNext in the version and with the SNMPv3 user of the Options
// page: Counter64 answers in SNMPv2c and SNMPv3, SNMPv1 as before, and the
// SNMPv3 failures named as the contact names them.
void TestBrowser::nodeRequestsSpeakTheOptionsProtocol() {
    const char *const authPass = "kxAuthPassphrase1";
    const char *const privPass = "kxPrivPassphrase1";
    testsupport::Snmpd snmpd;
    // The user may read only with authentication and privacy, so the SNMPv3 cases succeed only if
    // the window applies both passphrases and both protocols.
    snmpd.extraConfig =
        std::string("createUser kxuser SHA-256 ") + authPass + " AES " + privPass + "\nrouser kxuser authpriv\n";
    QVERIFY(snmpd.start("public"));
    WindowFixture f;
    TRunOverrides o;
    // ifHCInOctets is defined in IF-MIB; with the module loaded the answers can be shown under
    // that name.
    o.Mibs << QStringLiteral("IF-MIB");
    auto w = f.Make(o);
    w->CurrentAgent = QStringLiteral("127.0.0.1:%1").arg(snmpd.port);
    w->EditCommunity->setText(QStringLiteral("public"));
    w->EditRetransmit->setText(QStringLiteral("0"));
    w->EditTimeout->setText(QStringLiteral("2000"));
    w->EditV3User->setText(QStringLiteral("kxuser"));
    w->ComboBoxV3Level->setCurrentText(QStringLiteral("authPriv"));
    w->ComboBoxV3Auth->setCurrentText(QStringLiteral("SHA-256"));
    w->ComboBoxV3Priv->setCurrentText(QStringLiteral("AES-128"));
    w->EditV3PrivPassphrase->setText(QString::fromLatin1(privPass));
    QCOMPARE(w->ComboBoxSnmpVersion->currentText(), QStringLiteral("1")); // the default

    // Ends in the column ifHCInOctets (6) and the row index 1. The GetNext case below leaves out
    // that last 1 and must be led to the same instance.
    const std::vector<uint32_t> hcInOctets1 = {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6, 1};
    const std::vector<uint32_t> sysName0 = {1, 3, 6, 1, 2, 1, 1, 5, 0};
    const QString cntr64 =
        QStringLiteral("^ifHCInOctets\\.1 \\*\\*\\*\\* \\(cntr64\\) [0-9]+$");
    struct Case {
        const char *label;
        const char *version;
        const char *authPass;
        int pduType;
        std::vector<uint32_t> oid;
        QString lastLine; // a pattern
    } cases[] = {
        // SNMPv1 cannot carry a Counter64: the agent says noSuchName.
        {"v1 Counter64", "1", authPass, SNMP_PDU_GET, hcInOctets1,
         QStringLiteral("^SNMP error: noSuchName \\(2\\) at binding 1$")},
        {"v1 sysName", "1", authPass, SNMP_PDU_GET, sysName0,
         QStringLiteral("^sysName\\.0 \\*\\*\\*\\* \\(octets\\) kxtest-snmpd$")},
        {"v2c Counter64", "2c", authPass, SNMP_PDU_GET, hcInOctets1, cntr64},
        {"v2c GetNext of the column", "2c", authPass, SNMP_PDU_GETNEXT, {1, 3, 6, 1, 2, 1, 31, 1, 1, 1, 6}, cntr64},
        {"v3 sysName", "3", authPass, SNMP_PDU_GET, sysName0,
         QStringLiteral("^sysName\\.0 \\*\\*\\*\\* \\(octets\\) kxtest-snmpd$")},
        {"v3 Counter64", "3", authPass, SNMP_PDU_GET, hcInOctets1, cntr64},
        {"v3 wrong passphrase", "3", "wrongAuthPass9", SNMP_PDU_GET, sysName0,
         QStringLiteral("^SNMPv3 error: wrong digest, check the authentication protocol and passphrase "
                        "\\(usmStatsWrongDigests\\)$")},
        // Refused before anything is sent.
        {"v3 unusable settings", "3", "short", SNMP_PDU_GET, sysName0,
         QStringLiteral("^SNMPv3 error: the SNMPv3 settings cannot be used: ")},
    };
    // All cases use the same window, so the version and the authentication passphrase are set anew
    // for each. The failing passphrases of one row thus do not carry over to the next.
    for (const Case &c : cases) {
        w->ComboBoxSnmpVersion->setCurrentText(QString::fromLatin1(c.version));
        w->EditV3AuthPassphrase->setText(QString::fromLatin1(c.authPass));
        const int before = ResultLines(*w).size();
        w->SendNodeRequest(c.pduType, c.oid, nullptr);
        // The list is empty once the request has been answered or given up, and at once if it was
        // refused before sending. The 10 seconds leave ample room for the 2 second time-out set
        // above.
        QVERIFY2(QTest::qWaitFor([&] { return w->PendingNodeRequests.isEmpty(); }, 10000), c.label);
        const QStringList got = NewLines(*w, before);
        const QString all = got.join(QStringLiteral(" | "));
        QVERIFY2(!got.isEmpty() && QRegularExpression(c.lastLine).match(got.last()).hasMatch(),
                 qPrintable(QStringLiteral("%1: %2").arg(QString::fromLatin1(c.label), all)));
        // A reply or a refusal, one line of it; no TIMEOUT.
        QVERIFY2(got.size() <= 2 && !got.contains(QStringLiteral("TIMEOUT")), qPrintable(all));
    }
    // From the menu too, the request in the chosen version.
    w->ComboBoxSnmpVersion->setCurrentText(QStringLiteral("2c"));
    Select(*w, QStringLiteral("ifHCInOctets"));
    const int before = ResultLines(*w).size();
    w->MenuGetNext->trigger();
    QVERIFY(WaitForLine(*w, before, QStringLiteral("ifHCInOctets.1 **** (cntr64) ")));
    // An address that is none: one line says so, nothing is sent.
    const QString agent = w->CurrentAgent;
    // 300 is above 255, the highest number an IPv4 address part can have, so the text cannot be
    // used as an address. SendNodeRequest then returns 0 in place of a request number.
    w->CurrentAgent = QStringLiteral("300.1.2.3");
    const int beforeBad = ResultLines(*w).size();
    QCOMPARE(w->SendNodeRequest(SNMP_PDU_GET, sysName0, nullptr), 0);
    const QStringList bad = NewLines(*w, beforeBad);
    QVERIFY2(bad.size() == 1 && bad[0].startsWith(QStringLiteral("Cannot address agent 300.1.2.3: ")),
             qPrintable(bad.join(QStringLiteral(" | "))));
    w->CurrentAgent = agent;
    // Neither passphrase ever reaches the pane.
    const QString pane = w->MemoBResult->ShownText();
    // Checked after all cases, so the lines written for the failed authentication are covered as
    // well as those for successful replies.
    for (const char *secret : {authPass, privPass, "wrongAuthPass9"}) QVERIFY(!pane.contains(QLatin1String(secret)));
    QCOMPARE(w->OperationState, uint8_t(OpNotContacted));
}

void TestBrowser::saveResults() {
    WindowFixture f;
    auto w = f.Make();
    w->AddResultLine(QStringLiteral("last line"));
    QTemporaryDir dir;
    QString error;
    const QString path = dir.filePath(QStringLiteral("results.txt"));
    QVERIFY(w->SaveResultsTo(path, error));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds exactly the text shown in the pane, closed by one newline.
    QCOMPARE(QString::fromUtf8(file.readAll()), w->MemoBResult->ShownText() + QStringLiteral("\n"));
    // The folder does not exist and is not created: saving returns false and fills in `error`,
    // which was passed by reference.
    QVERIFY(!w->SaveResultsTo(dir.filePath(QStringLiteral("no/such/folder/r.txt")), error));
    QVERIFY(!error.isEmpty());
    QVERIFY(w->MenuSaveResults->shortcut() == QKeySequence::Save);
}

int main(int argc, char **argv) {
    PrepareTestProcess();
    // Declared before the application, so the directory outlives it and is removed only when main
    // returns. The variable is set before QApplication is constructed, and one already present in
    // the environment is left as it is.
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    QApplication app(argc, argv);
    TestBrowser t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_browser.moc"
