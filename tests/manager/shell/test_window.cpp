// The real window under the offscreen platform: start-up report, operation
// states, status bar lamps, result lines, results commands, exit, About.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QtTest>

#include <thread>

#include "TestSupport.h"

#include "StatusBar.h"
#include "WindowFixture.h"
#include "DeferredIcon.h"
#include "about.h"

// Drives the real main window through its own methods, menu actions and key or mouse events, then
// reads the outcome from its controls. SetOperationState is the centre: one call sets the lamps,
// the status text, the enabled controls and, for some states, lines in the results pane. The tests
// get their windows from a WindowFixture, which also answers message boxes and records them in
// boxes. Several checks read a result with no event loop pass in between, because the order of
// work inside a call is part of what they test.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void startupReportAndLayout();
    void stateTable_data();
    void stateTable();
    void stateEdgeCases();
    void stateChangePaintsAtOnce();
    void statusPanelGeometry();
    void lampsPaintedInStatusBar();
    void fullPaneShedsOldestAndKeepsLine();
    void longLinesShownCutAndCopiedWhole();
    void emptyLinesAreLines();
    void heldLinesShowAsAppendedOnes();
    void copyAndClear();
    void exitConfirmation();
    void aboutBoxIsSingleAndModeless();
    void windowIconMadeAtFirstUse();
    void communityIsMasked();
    void notificationsArriveOnTheWindowThread();
    void enterInAgentBoxContacts();
    void commandLine();
};

void TestWindow::startupReportAndLayout() {
    WindowFixture f;
    auto w = f.Make();
    QCOMPARE(w->windowTitle(), QStringLiteral("KESTRIX Brantle"));
    QCOMPARE(w->centralWidget()->size(), QSize(347, 485));
    // The three panels fill the bar exactly: 241 + 50 + 56 = 347, the width of the central widget.
    QCOMPARE(w->StatusBar1->PanelWidth(0), 241);
    QCOMPARE(w->StatusBar1->PanelWidth(1), 50);
    QCOMPARE(w->StatusBar1->PanelWidth(2), 56);
    QCOMPARE(w->PageControl1->currentWidget(), w->TabSheet1);
    QCOMPARE(w->OperationState, uint8_t(OpNotContacted));
    QCOMPARE(w->Indicator->SemaphoreState(), SEM_IDLE);
    QCOMPARE(w->StatusBar1->PanelText(0), QStringLiteral("Remote SNMP agent not contacted."));
    QVERIFY(f.boxes.isEmpty());
    QVERIFY(!w->TerminateRequested);

    // The report is read line by line with i as the cursor, since two of its lines depend on the
    // machine. value() gives an empty string past the end, so a report that is too short fails a
    // comparison instead of stopping the program.
    QStringList lines = ResultLines(*w);
    int i = 0;
    if (w->LocalAddress != 0) {
        QCOMPARE(lines.value(0), QStringLiteral("Local host IP address: ") + w->EditManager->text());
        i = 1;
    } else {
        QCOMPARE(w->EditManager->text(), QStringLiteral("0.0.0.0"));
    }
    QCOMPARE(lines.value(i++), QStringLiteral("Initializing KX-WinSNMP module"));
    QCOMPARE(lines.value(i++), QStringLiteral("nMajorVersion: %1").arg(w->Entity.nMajorVersion));
    QCOMPARE(lines.value(i++), QStringLiteral("nMinorVersion: %1").arg(w->Entity.nMinorVersion));
    QVERIFY(lines.value(i++).startsWith(QStringLiteral("nLevel: Level ")));
    QVERIFY(lines.value(i++).startsWith(QStringLiteral("nTranslateMode: ")));
    QVERIFY(lines.value(i++).startsWith(QStringLiteral("nRetransmitMode: ")));
    // The OK line belongs to a change of the translate mode. If the entity still reports the
    // untranslated V1 mode, the line must be missing and the cursor stays where it is.
    if (w->Entity.nTranslateMode == SNMPAPI_UNTRANSLATED_V1)
        QVERIFY(!lines.contains(QStringLiteral("SnmpSetTranslateMode OK")));
    else
        QCOMPARE(lines.value(i++), QStringLiteral("SnmpSetTranslateMode OK"));
    // The request id was drawn below 0x7FFFFFFF.
    QVERIFY(w->Entity.RequestId >= 0 && w->Entity.RequestId < 0x7FFFFFFF);
}

// Enable flags per control: 1 on, 0 off, k kept (Contact, Query, Abort,
// Clear, Copy, agent combo box).
void TestWindow::stateTable_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("indicator");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QString>("enables");
    // The agent carries a port to show that the status texts take over the whole edit text, not
    // just the address.
    const QString a = QStringLiteral("10.9.8.7:1161");
    QTest::newRow("Initializing") << 0 << int(SEM_ERROR) << QStringLiteral("Initializing...") << QStringList{}
                                  << "000000";
    QTest::newRow("NotContacted") << 1 << int(SEM_IDLE) << QStringLiteral("Remote SNMP agent not contacted.")
                                  << QStringList{} << "1001k1";
    QTest::newRow("Contacting") << 2 << int(SEM_WORKING) << "Contacting " + a + "..." << QStringList{} << "0011k0";
    QTest::newRow("Contacted") << 3 << int(SEM_GO) << "Remote SNMP agent " + a + " contacted." << QStringList{}
                               << "1101k1";
    QTest::newRow("NotResponding") << 4 << int(SEM_ERROR) << "Remote SNMP agent " + a + " not responding!"
                                   << QStringList{} << "1001k1";
    QTest::newRow("Browsing") << 5 << int(SEM_WORKING) << "Browsing " + a + "..."
                              << QStringList{QString(), QStringLiteral("***** SNMP BROWSE START *****")} << "0011k0";
    QTest::newRow("BrowseFinished") << 6 << int(SEM_GO) << "Browse agent " + a + " finished."
                                    << QStringList{QStringLiteral("***** SNMP BROWSE END *****")} << "1101k1";
    QTest::newRow("BrowseAborted") << 7 << int(SEM_GO) << "Browse agent " + a + " aborted."
                                   << QStringList{QStringLiteral("***** SNMP BROWSE ABORT *****")} << "1101k1";
}

void TestWindow::stateTable() {
    QFETCH(int, state);
    QFETCH(int, indicator);
    QFETCH(QString, status);
    QFETCH(QStringList, log);
    QFETCH(QString, enables);
    WindowFixture f;
    auto w = f.Make();
    // Start from the opposite of every expectation, so each control shows it was set.
    w->SetOperationState(state == OpNotContacted ? OpBrowsing : OpNotContacted);
    // The status texts are built from the edit line at the moment of the state change, so the
    // agent has to be there before the call below.
    w->ComboBoxRSnmpAgent->setEditText(QStringLiteral("10.9.8.7:1161"));
    w->AddResultLine(QStringLiteral("before"));
    // A control that is left alone can only be told from one that is set by trying both starting
    // values. The second round also enters a state that is already current, and its log lines must
    // appear again.
    for (bool copyBefore : {true, false}) {
        w->SpeedButtonCopyClipboard->setEnabled(copyBefore);
        w->MenuCopyResults->setEnabled(copyBefore);
        // Taken anew in each round, so that mid() below yields only the lines this one state
        // change added.
        const int linesBefore = int(ResultLines(*w).size());
        w->SetOperationState(uint8_t(state));
        QCOMPARE(int(w->OperationState), state);
        QCOMPARE(int(w->Indicator->SemaphoreState()), indicator);
        QCOMPARE(w->StatusBar1->PanelText(0), status);
        QCOMPARE(ResultLines(*w).mid(linesBefore), log);

        // The order of these pairs has to match the first five characters of the enables column;
        // the sixth is the agent box, checked after the loop.
        const std::pair<QToolButton *, QAction *> controls[] = {{w->SpeedButtonContact, w->MenuContact},
                                                                {w->SpeedButtonQuery, w->MenuBrowse},
                                                                {w->SpeedButtonAbort, w->MenuAbort},
                                                                {w->SpeedButtonClear, w->MenuClearResults},
                                                                {w->SpeedButtonCopyClipboard, w->MenuCopyResults}};
        for (int c = 0; c < 5; ++c) {
            // "Kept" holds unless the state wrote lines: a change of the pane enables Copy.
            const bool expected = enables[c] == u'k' ? (copyBefore || !log.isEmpty()) : enables[c] == u'1';
            QVERIFY2(controls[c].first->isEnabled() == expected, qPrintable(QStringLiteral("button %1").arg(c)));
            QVERIFY2(controls[c].second->isEnabled() == expected, qPrintable(QStringLiteral("menu %1").arg(c)));
        }
        QCOMPARE(w->ComboBoxRSnmpAgent->isEnabled(), enables[5] == u'1');
    }
}

void TestWindow::stateEdgeCases() {
    WindowFixture f;
    auto w = f.Make();
    w->SetOperationState(OpBrowseFinished);
    const int n = int(ResultLines(*w).size());
    // Entering the current state again is not skipped: the end line is written a second time.
    w->SetOperationState(OpBrowseFinished);
    QCOMPARE(ResultLines(*w).mid(n), QStringList{QStringLiteral("***** SNMP BROWSE END *****")});

    // Values above 7 change nothing at all.
    w->QueryCount = 5;
    const QString status = w->StatusBar1->PanelText(0);
    // 8 is the first value past the table and 255 the largest a uint8_t can hold. The count of 5
    // set above would show a reset that happened before the value was rejected.
    w->SetOperationState(8);
    w->SetOperationState(255);
    QCOMPARE(w->OperationState, uint8_t(OpBrowseFinished));
    QCOMPARE(w->QueryCount, 5);
    QCOMPARE(w->StatusBar1->PanelText(0), status);
    QCOMPARE(w->Indicator->SemaphoreState(), SEM_GO);

    // An empty agent name leaves the fixed pieces side by side.
    w->ComboBoxRSnmpAgent->setEditText(QString());
    w->SetOperationState(OpContacted);
    QCOMPARE(w->StatusBar1->PanelText(0), QStringLiteral("Remote SNMP agent  contacted."));

    // Initializing resets the count but leaves panel 1 alone.
    w->StatusBar1->SetPanelText(1, QStringLiteral("17"));
    w->SetOperationState(OpInitializing);
    QCOMPARE(w->QueryCount, 0);
    QCOMPARE(w->StatusBar1->PanelText(1), QStringLiteral("17"));
}

// A state change shows at once, before anything after it runs: the toolbar,
// the agent box and the status bar are painted before SetOperationState
// returns, not at a later pass of the event loop.
void TestWindow::stateChangePaintsAtOnce() {
    // Counts paint events per watched widget. Returning false lets each event go on to its widget,
    // so the counting does not disturb the drawing.
    struct PaintCount : QObject {
        QHash<QObject *, int> paints;
        bool eventFilter(QObject *watched, QEvent *event) override {
            if (event->type() == QEvent::Paint) ++paints[watched];
            return false;
        }
    };
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // Works off the paints still pending from showing the window before the filter goes in, so
    // they are not counted as the effect of a state change.
    QCoreApplication::processEvents();
    PaintCount count;
    QWidget *const shown[] = {w->PanelToolbar, w->ComboBoxRSnmpAgent, w->StatusBar1};
    for (QWidget *widget : shown) widget->installEventFilter(&count);
    // Both steps change what is visible: Contacting turns the agent box off and Contacted turns it
    // on again. The counts are cleared before each call and read right after it with no event
    // processing between, so a paint merely queued for later would leave a zero.
    for (const uint8_t state : {OpContacting, OpContacted}) {
        count.paints.clear();
        w->SetOperationState(state);
        for (QWidget *widget : shown) QVERIFY2(count.paints.value(widget) > 0, widget->metaObject()->className());
    }
}

void TestWindow::statusPanelGeometry() {
    WindowFixture f;
    auto w = f.Make();
    // Calls the panel's draw handler directly, without showing the window, to fix the layout in
    // plain numbers. Lamps 13 wide stand 16 apart, starting at 3, so the last one ends at 35 + 13
    // = 48 inside the 54 available. Vertically 2 + 13 + 2 makes up the 17. The same call hands the
    // indicator its drawing surface.
    w->StatusBar1DrawPanel(w->StatusBar1, 2, QRect(0, 0, 54, 17));
    QCOMPARE(w->Indicator->ClientHandle, static_cast<TLampSurface *>(w->StatusBar1));
    QCOMPARE(w->Indicator->LightRect[0].topLeft(), QPoint(3, 2));
    QCOMPARE(w->Indicator->LightRect[1].topLeft(), QPoint(19, 2));
    QCOMPARE(w->Indicator->LightRect[2].topLeft(), QPoint(35, 2));
}

void TestWindow::lampsPaintedInStatusBar() {
    WindowFixture f;
    auto w = f.Make();
    // Before the first paint of the panel the indicator has nowhere to draw.
    QCOMPARE(w->Indicator->ClientHandle, nullptr);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    // repaint() paints before it returns, unlike update(), so the panel's draw handler has
    // certainly run when the surface is checked.
    w->StatusBar1->repaint();
    QCOMPARE(w->Indicator->ClientHandle, static_cast<TLampSurface *>(w->StatusBar1));
    const QRect panel = w->StatusBar1->PanelRect(2);
    // The lamp places are in the coordinates of the whole bar, not of the panel, which is why they
    // can be compared with PanelRect and used as they are on the backing image.
    QVERIFY(panel.contains(w->Indicator->LightRect[2].topLeft()));

    // A state change is drawn at once into the bar: green lit in SEM_GO.
    w->SetOperationState(OpContacted);
    // An offset of 6 in both directions is the middle of a 13 by 13 lamp, where a lit lamp shows
    // its full colour and an unlit one light grey.
    const QPoint centre = w->Indicator->LightRect[2].topLeft() + QPoint(6, 6);
    QCOMPARE(w->StatusBar1->Backing().pixelColor(centre), QColor(0, 255, 0));
    const QPoint red = w->Indicator->LightRect[0].topLeft() + QPoint(6, 6);
    QCOMPARE(w->StatusBar1->Backing().pixelColor(red), QColor(192, 192, 192));
    w->CheckBoxExitConfirmation->setChecked(false);
}

// Fills the pane until one more 1000-character line would not fit, then adds a short one. Eleven
// of the oldest lines go at once, although dropping a single one would free 1000 characters. As
// numbering starts at 0, line(11) becomes the first, and n - 11 old lines plus the new one remain.
void TestWindow::fullPaneShedsOldestAndKeepsLine() {
    WindowFixture f;
    auto w = f.Make();
    w->SpeedButtonClearClick();
    const int cap = TFormBrantle32::kResultPaneCapacity;
    TResultPane *pane = w->MemoBResult;
    // Lines of 999 characters: each takes 1000 with its line end.
    int n = 0;
    // Six digits and 993 fillers make 999 characters, and the number in front lets a line be
    // recognised after the shedding.
    auto line = [](int i) { return QStringLiteral("%1").arg(i, 6, 10, QChar(u'0')) + QString(993, u'x'); };
    while (pane->CharacterCount() + 1000 <= cap) w->AddResultLine(line(n++));
    QVERIFY(n > 100);
    w->AddResultLine(QStringLiteral("meets the limit"));
    QStringList lines = ResultLines(*w);
    QCOMPARE(lines.size(), n - 11 + 1);
    QCOMPARE(lines.first(), line(11));
    QCOMPARE(lines.last(), QStringLiteral("meets the limit"));
    w->AddResultLine(QStringLiteral("after"));
    lines = ResultLines(*w);
    QCOMPARE(lines.last(), QStringLiteral("after"));
    QCOMPARE(lines.at(lines.size() - 2), QStringLiteral("meets the limit"));
    QVERIFY(pane->CharacterCount() <= cap);
    // The shown text has line ends only between lines, while the count includes one for the last
    // line too, hence the extra 1. The equality needs lines that are short enough to be shown
    // uncut.
    QCOMPARE(pane->CharacterCount(), qint64(pane->ShownText().size() + 1));
}

void TestWindow::longLinesShownCutAndCopiedWhole() {
    WindowFixture f;
    auto w = f.Make();
    w->SpeedButtonClearClick();
    TResultPane *pane = w->MemoBResult;
    const int shown = TResultPane::kShownChars;
    QString big;
    // Running numbers instead of one repeated letter, so that a cut or a copy that starts at the
    // wrong place gives different text.
    for (int i = 0; big.size() < shown + 5000; ++i) big += QString::number(i) + u' ';
    w->AddResultLine(QStringLiteral("short"));
    w->AddResultLine(big);
    w->AddResultLine(QStringLiteral("after"));
    QCOMPARE(ResultLines(*w), (QStringList{QStringLiteral("short"), big.left(shown) + TResultPane::kCutMarker,
                                           QStringLiteral("after")}));

    // Copy takes the line whole, with or without a selection reaching into
    // the marker; a selection inside the shown part is just that.
    w->SpeedButtonCopyClipboardClick();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("short\n") + big + QStringLiteral("\nafter"));
    pane->SetSelection(0, 2, 1, shown + 3);
    w->SpeedButtonCopyClipboardClick();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("ort\n") + big);
    pane->SetSelection(1, 10, 1, 20);
    w->SpeedButtonCopyClipboardClick();
    QCOMPARE(QGuiApplication::clipboard()->text(), big.mid(10, 10));

    // The capacity counts whole lines: 33 lines of 60,000 characters fit,
    // the 34th makes the 11 oldest go and is kept.
    w->SpeedButtonClearClick();
    // Six digits and 59994 fillers make 60000 characters, 60001 with the line end; 33 of them take
    // 1,980,033.
    auto line = [](int i) { return QStringLiteral("%1").arg(i, 6, 10, QChar(u'0')) + QString(59994, u'v'); };
    for (int i = 0; i < 33; ++i) w->AddResultLine(line(i));
    QCOMPARE(pane->LineCount(), 33);
    w->AddResultLine(line(33));
    // 34 - 11 = 23. As many lines go here as in the test with short lines, so shedding goes by the
    // number of lines and not by their length.
    QCOMPARE(pane->LineCount(), 23);
    QCOMPARE(pane->Line(0), line(11));
    QCOMPARE(pane->Line(22), line(33));
    QCOMPARE(pane->ShownLineCount(), 23);
    QVERIFY(pane->CharacterCount() <= TFormBrantle32::kResultPaneCapacity);
}

// An empty line has to count even as the very first one in an empty pane, where it changes nothing
// visible. Browsing writes such a line ahead of its start line.
void TestWindow::emptyLinesAreLines() {
    WindowFixture f;
    auto w = f.Make();
    w->SpeedButtonClearClick();
    w->SetOperationState(OpBrowsing);
    QCOMPARE(ResultLines(*w), (QStringList{QString(), QStringLiteral("***** SNMP BROWSE START *****")}));
    w->SpeedButtonClearClick();
    w->AddResultLine(QString());
    w->AddResultLine(QString());
    w->AddResultLine(QStringLiteral("x"));
    QCOMPARE(ResultLines(*w), (QStringList{QString(), QString(), QStringLiteral("x")}));
}

void TestWindow::heldLinesShowAsAppendedOnes() {
    // The same lines into a pane that shows each at once and one that holds
    // them and shows them now and then: the lines are the same at every
    // step, and once shown so is the editor, through shedding, cut lines,
    // empty lines and a line that empties the pane.
    const int capacity = 3 * TResultPane::kShownChars;
    TResultPane direct(capacity, 3), held(capacity, 3);
    held.HoldLines(true);
    QStringList lines;
    for (int i = 0; i < 400; ++i) {
        // The three kinds of line do not collide: 5, 102, 199, 296 and 393 are cut when shown, and
        // none of them is a multiple of 13. Adding i gives each cut line a length of its own.
        if (i % 97 == 5)
            lines << QString(TResultPane::kShownChars + 10 + i, u'w');
        else if (i % 13 == 0)
            lines << QString();
        else
            lines << QStringLiteral("line %1 ").arg(i) + QString(i % 50, u'x');
    }
    // With its line end this line takes capacity - 9 characters, so it fits only when nearly
    // everything else is gone. Put in at index 250, it is step 251 of the loop.
    lines.insert(250, QString(capacity - 10, u'b')); // sheds everything
    int step = 0;
    for (const QString &line : lines) {
        direct.AppendLine(line);
        held.AppendLine(line);
        QCOMPARE(held.LineCount(), direct.LineCount());
        QCOMPARE(held.CharacterCount(), direct.CharacterCount());
        // 251 is no multiple of 17, so it is named separately to compare the panes right after the
        // line that empties them. In between, the held pane piles up lines that may already be
        // shed again before they are shown.
        if (++step % 17 == 0 || step == 251) {
            QCOMPARE(held.Text(), direct.Text());
            held.ShowHeldLines();
            QCOMPARE(held.ShownLineCount(), direct.ShownLineCount());
            QCOMPARE(held.ShownText(), direct.ShownText());
        }
    }
    // Makes sure the loop really exercised shedding: more than 100 of the appended lines must be
    // gone by now.
    QVERIFY(direct.AppendedCount() > uint64_t(direct.LineCount()) + 100);
    // The last regular showing was at step 391 (23 times 17) of 401, so ten lines are still held
    // here, and ending the hold must show them without a call to ShowHeldLines.
    held.HoldLines(false);
    QCOMPARE(held.ShownText(), direct.ShownText());
    held.AppendLine(QStringLiteral("shown at once"));
    QVERIFY(held.ShownText().endsWith(QStringLiteral("shown at once")));
}

void TestWindow::copyAndClear() {
    WindowFixture f;
    auto w = f.Make();
    w->SpeedButtonClearClick();
    QVERIFY(!w->SpeedButtonCopyClipboard->isEnabled());
    QVERIFY(!w->MenuCopyResults->isEnabled());
    QCOMPARE(w->MemoBResult->ShownText(), QString());

    w->AddResultLine(QStringLiteral("first line"));
    w->AddResultLine(QStringLiteral("second line"));
    QVERIFY(w->SpeedButtonCopyClipboard->isEnabled());
    QVERIFY(w->MenuCopyResults->isEnabled());

    // No selection: the whole pane, and still no selection afterwards.
    w->MenuCopyResults->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("first line\nsecond line"));
    QVERIFY(!w->MemoBResult->HasSelection());

    // A selection across the line end: just that, and it stays selected.
    w->MemoBResult->SetSelection(0, 6, 1, 6);
    w->SpeedButtonCopyClipboardClick();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("line\nsecond"));
    QVERIFY(w->MemoBResult->HasSelection());

    // Clear empties the pane and the count, leaves the status text.
    w->QueryCount = 12;
    w->StatusBar1->SetPanelText(1, QStringLiteral("12"));
    const QString status = w->StatusBar1->PanelText(0);
    w->MenuClearResults->trigger();
    QCOMPARE(w->MemoBResult->ShownText(), QString());
    QCOMPARE(w->QueryCount, 0);
    QCOMPARE(w->StatusBar1->PanelText(1), QString());
    QCOMPARE(w->StatusBar1->PanelText(0), status);
    QVERIFY(!w->SpeedButtonCopyClipboard->isEnabled());
    w->AddResultLine(QStringLiteral("next"));
    QCOMPARE(ResultLines(*w), QStringList{QStringLiteral("next")});

    // The ping pane's change enables Copy, which still copies the results pane.
    w->SpeedButtonClearClick();
    w->MemoPingResults->appendPlainText(QStringLiteral("Reply from 127.0.0.1"));
    QVERIFY(w->SpeedButtonCopyClipboard->isEnabled());
    QVERIFY(w->MenuCopyResults->isEnabled());
    w->AddResultLine(QStringLiteral("results"));
    w->SpeedButtonCopyClipboardClick();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("results"));
}

// The fixture's answer has to be set before each attempt, as the box is answered while the close
// call runs. Closing only hides the window here, so the same object can be shown again for the
// last part.
void TestWindow::exitConfirmation() {
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(w->CheckBoxExitConfirmation->isChecked());

    f.answer = QMessageBox::Cancel;
    w->Exit1->trigger();
    QVERIFY(w->isVisible());
    QCOMPARE(f.boxes.size(), 1);
    QCOMPARE(f.boxes[0].Text, QStringLiteral("Close Brantle?"));
    QCOMPARE(f.boxes[0].Icon, QMessageBox::Question);
    QCOMPARE(f.boxes[0].Buttons, QMessageBox::Ok | QMessageBox::Cancel);

    f.answer = QMessageBox::Ok;
    w->Exit1Click();
    QVERIFY(!w->isVisible());
    QCOMPARE(f.boxes.size(), 2);

    // Without the option the window closes without asking.
    w->show();
    w->CheckBoxExitConfirmation->setChecked(false);
    // Cancel is the telling answer: if a box were still asked, the window would stay open and the
    // number of boxes would rise to 3.
    f.answer = QMessageBox::Cancel;
    w->close();
    QVERIFY(!w->isVisible());
    QCOMPARE(f.boxes.size(), 2);
}

void TestWindow::aboutBoxIsSingleAndModeless() {
    WindowFixture f;
    auto w = f.Make();
    w->show();
    w->About1->trigger();
    w->About1Click();
    // Counts over all top-level widgets of the program, since a second box would not show through
    // the AboutBox pointer alone.
    int shown = 0;
    for (QWidget *top : QApplication::topLevelWidgets())
        if (qobject_cast<TAboutBox *>(top) && top->isVisible()) ++shown;
    QCOMPARE(shown, 1);
    QVERIFY(!w->AboutBox->isModal());
    QCOMPARE(w->AboutBox->windowTitle(), QStringLiteral("About KESTRIX Brantle"));
    QCOMPARE(w->AboutBox->size(), QSize(306, 171));
    QVERIFY(w->AboutBox->WebAddress->text().contains(QStringLiteral(".example")));
    QVERIFY(w->AboutBox->MailAddress->text().contains(QStringLiteral(".example")));
    // The main window stays usable while the box is open.
    w->SpeedButtonClearClick();
    QTest::mouseClick(w->AboutBox->BitBtn1, Qt::LeftButton);
    QVERIFY(!w->AboutBox->isVisible());
    w->About1Click();
    QVERIFY(w->AboutBox->isVisible());
    // Closing the main window takes the box with it.
    w->CheckBoxExitConfirmation->setChecked(false);
    w->close();
    QVERIFY(!w->AboutBox->isVisible());
}

void TestWindow::windowIconMadeAtFirstUse() {
    int made = 0;
    auto picture = [](int size, QColor colour) {
        QPixmap pm(size, size);
        pm.fill(colour);
        return pm;
    };
    QIcon plain;
    plain.addPixmap(picture(16, Qt::red));
    plain.addPixmap(picture(32, Qt::blue));
    // QIcon takes ownership of the engine. The function captures made and plain by reference, so
    // both are declared before the icon and outlive it.
    const QIcon icon(new TDeferredIconEngine([&] {
        ++made;
        return plain;
    }));
    // Showing a window with it reads nothing yet.
    QWidget window;
    window.setWindowIcon(icon);
    window.show();
    // The icon must report that it has a picture without making it, since asking isNull() here
    // must leave the count at 0.
    QVERIFY(!icon.isNull());
    QCOMPARE(made, 0);
    // The first question makes it, once; the answers are the made icon's.
    QCOMPARE(icon.availableSizes(), plain.availableSizes());
    // Each size has its own colour, so an answer with the wrong picture scaled to fit would be
    // noticed.
    QCOMPARE(icon.pixmap(16).toImage(), picture(16, Qt::red).toImage());
    QCOMPARE(icon.pixmap(32).toImage(), picture(32, Qt::blue).toImage());
    // A request for 64 is answered with 32, the largest size there is, as icons are not scaled up.
    QCOMPARE(icon.actualSize(QSize(64, 64)), QSize(32, 32));
    QCOMPARE(made, 1);
}

void TestWindow::communityIsMasked() {
    WindowFixture f;
    auto w = f.Make();
    QCOMPARE(w->EditCommunity->echoMode(), QLineEdit::Password);
    w->ShowCommunity->setChecked(true);
    QCOMPARE(w->EditCommunity->echoMode(), QLineEdit::Normal);
    w->ShowCommunity->setChecked(false);
    QCOMPARE(w->EditCommunity->echoMode(), QLineEdit::Password);
    QVERIFY(!w->MemoBResult->ShownText().contains(w->EditCommunity->text()));
}

void TestWindow::notificationsArriveOnTheWindowThread() {
    WindowFixture f;
    auto w = f.Make();
    // The library calls the sink from its own thread; the window handles the
    // notification later, on its own.
    std::thread io([&w] { w->NotifySink.post(w->NotifySink.ctx, kSnmpNotifyMessage, SNMPAPI_TL_TIMEOUT, 0); });
    io.join();
    QCOMPARE(w->OperationState, uint8_t(OpNotContacted));
    QTRY_COMPARE(w->OperationState, uint8_t(OpNotResponding));
    QCOMPARE(ResultLines(*w).last(), QStringLiteral("TIMEOUT"));
}

void TestWindow::enterInAgentBoxContacts() {
    WindowFixture f;
    auto w = f.Make();
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    const int port = testsupport::FreeUdpPort();
    const QString agent = QStringLiteral("127.0.0.1:%1").arg(port);
    w->ComboBoxRSnmpAgent->setEditText(agent);
    // The key goes to the line edit inside the combo box, which is the widget that receives
    // typing. An editable combo box would by default add the entered text to its list on Return.
    QTest::keyClick(w->ComboBoxRSnmpAgent->lineEdit(), Qt::Key_Return);
    QCOMPARE(w->CurrentAgent, agent);
    QCOMPARE(w->OperationState, uint8_t(OpContacting));
    QCOMPARE(ResultLines(*w).last(), QStringLiteral("Remote IP: ") + agent);
    // The key was swallowed: the box did not take the text into its list.
    QCOMPARE(w->ComboBoxRSnmpAgent->findText(agent), -1);
}

// Starts the built program as a process of its own to check exit codes and streams. Answers go to
// standard output with code 0, complaints to standard error with code 2, and an option that lacks
// its value counts as an error like an unknown one.
void TestWindow::commandLine() {
    const std::string brantle = testsupport::BinDir() + "/brantle";
    auto r = testsupport::RunCommand({brantle, "--version"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QString::fromStdString(r.out).startsWith(QStringLiteral("brantle ")));
    QCOMPARE(r.err, std::string());
    r = testsupport::RunCommand({brantle, "--help"});
    QCOMPARE(r.exitCode, 0);
    QVERIFY(QString::fromStdString(r.out).contains(QStringLiteral("--agent ADDR")));
    r = testsupport::RunCommand({brantle, "--bogus"});
    QCOMPARE(r.exitCode, 2);
    QVERIFY(QString::fromStdString(r.err).contains(QStringLiteral("unknown option --bogus")));
    r = testsupport::RunCommand({brantle, "--agent"});
    QCOMPARE(r.exitCode, 2);
}

QObject *NewWindowTests() { return new TestWindow; }

#include "test_window.moc"
