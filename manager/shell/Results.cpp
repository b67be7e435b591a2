// What becomes of the results beyond the pane: the record of walks in a file
// (File > "Record walk to file...", --save-walk), the pane's capacity as a
// setting ([Results] Capacity, on the Options page), and the word given when
// a save finds that the pane has shed lines.
#include "Brantle.h"

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSettings>

#include "MessageBox.h"
#include "../traplog/TrapLogPage.h"

#include <algorithm>

// The tick is set from the outcome of Open, so a failed open leaves it clear; error is for the
// caller to show. The null test lets this run before CreateResultsControls has made the action.
bool TFormBrantle32::StartWalkRecord(const QString &path, QString &error) {
    const bool opened = WalkRecord.Open(path, error);
    if (MenuRecordWalk) MenuRecordWalk->setChecked(opened);
    return opened;
}

// The tick goes whether Close succeeds or not. Reporting a failure is left to the caller, which
// has the result and the error text.
bool TFormBrantle32::StopWalkRecord(QString &error) {
    if (MenuRecordWalk) MenuRecordWalk->setChecked(false);
    return WalkRecord.Close(&error);
}

// Ends one walk, not the record: unless the record has failed, it stays open and ticked for the
// next walk. After a failure it is closed here, so the error is reported once, as a line in the
// pane rather than a box.
void TFormBrantle32::WalkRecordEnded() {
    if (!WalkRecord.IsOpen()) return;
    WalkRecord.EndWalk();
    if (!WalkRecord.Failed()) return;
    const QString path = WalkRecord.Path();
    QString error;
    StopWalkRecord(error);
    AddResultLine(QStringLiteral("Could not record the walk to %1: %2").arg(path, error));
}

// One command for both directions: it stops an open record, otherwise asks for a path and starts
// one.
void TFormBrantle32::MenuRecordWalkClick(QObject *) {
    // The action's tick follows the record, not the click.
    if (WalkRecord.IsOpen()) {
        QString error;
        if (!StopWalkRecord(error))
            brantle::ShowBox(this, QMessageBox::Critical,
                             QStringLiteral("Cannot write %1: %2").arg(WalkRecord.Path(), error));
        return;
    }
    // Qt has already toggled the checkable action when triggered arrives. The tick is taken back
    // before the dialog, so cancelling leaves it clear; StartWalkRecord sets it once the file is
    // open.
    MenuRecordWalk->setChecked(false);
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Record walk to file"), QString(),
                                                      QStringLiteral("Text files (*.txt);;All files (*)"));
    if (path.isEmpty()) return;
    QString error;
    if (!StartWalkRecord(path, error))
        brantle::ShowBox(this, QMessageBox::Critical, QStringLiteral("Cannot write %1: %2").arg(path, error));
}

void TFormBrantle32::SaveResultsReported(const QString &path) {
    QString error;
    if (!SaveResultsTo(path, error)) {
        brantle::ShowBox(this, QMessageBox::Critical, QStringLiteral("Cannot write %1: %2").arg(path, error));
        return;
    }
    // Lines removed by Clear are not counted as dropped. With 1000 lines appended since the last
    // Clear and 900 still held, the box reports 900 saved and 100 dropped; with nothing dropped
    // the save ends silently.
    const uint64_t dropped = MemoBResult->DroppedCount();
    if (dropped == 0) return;
    brantle::ShowBox(this, QMessageBox::Warning,
                     QStringLiteral("Saved the last %1 lines to %2. The %3 lines before them were dropped from "
                                    "the results pane, which keeps %4 characters; File > Record walk to file... "
                                    "keeps every line of a walk.")
                         .arg(MemoBResult->LineCount())
                         .arg(path)
                         .arg(dropped)
                         .arg(MemoBResult->Capacity()));
}

// Needs File1, MenuSaveResults, TabSheet2 and ButtonApplyOptions to exist already, since it places
// its controls relative to them. TrapLogPage may still be null.
void TFormBrantle32::CreateResultsControls() {
    MenuRecordWalk = new QAction(QStringLiteral("&Record walk to file..."), this);
    MenuRecordWalk->setCheckable(true);
    MenuRecordWalk->setToolTip(QStringLiteral("Write every line of the walks to come to a text file as it arrives"));
    File1->insertAction(MenuSaveResults, MenuRecordWalk);
    // Listens to triggered, not toggled: setChecked does not emit triggered, so the ticks set by
    // the record methods cannot start this handler again.
    connect(MenuRecordWalk, &QAction::triggered, this, [this] { MenuRecordWalkClick(MenuRecordWalk); });

    // Between "Listen for traps" and Apply, the one free place of the page.
    auto *label = new QLabel(QStringLiteral("Capacity"), TabSheet2);
    const QCheckBox *listen = TrapLogPage ? TrapLogPage->CheckBoxListenTraps : nullptr;
    // Positions follow the width of the texts. If the check box ends at 130, the label starts at
    // 138; a label 50 wide puts the field at 192, and with Apply at 260 the field is 62 wide. It
    // never gets narrower than 52.
    const int left = std::max(118, listen ? listen->geometry().right() + 8 : 0);
    const int labelWidth = label->sizeHint().width();
    const int fieldLeft = left + labelWidth + 4;
    label->setGeometry(left, 375, labelWidth, 16);
    EditResultsCapacity = new QLineEdit(QString::number(kResultPaneCapacity), TabSheet2);
    EditResultsCapacity->setGeometry(fieldLeft, 372, std::max(52, ButtonApplyOptions->x() - 6 - fieldLeft), 21);
    const QString tip = QStringLiteral("Capacity of the results pane in characters; its oldest lines go when it is full");
    label->setToolTip(tip);
    EditResultsCapacity->setToolTip(tip);
    label->setBuddy(EditResultsCapacity);
}

// Text that does not parse and a number below the minimum both fall back to the default, not to
// the minimum. Field and pane get the same value, so the Options page shows the capacity in force.
void TFormBrantle32::LoadResultsSettings(QSettings &s) {
    s.beginGroup(QStringLiteral("Results"));
    int32_t capacity = 0;
    const QString text = s.value(QStringLiteral("Capacity")).toString();
    if (!brantle::ParseInteger(text, capacity) || capacity < kMinResultPaneCapacity) capacity = kResultPaneCapacity;
    s.endGroup();
    EditResultsCapacity->setText(QString::number(capacity));
    MemoBResult->SetCapacity(capacity);
}

// Stores the capacity the pane uses, so an edit in the field that was not applied is not saved.
void TFormBrantle32::SaveResultsSettings(QSettings &s) {
    // A fresh installation's file gets no section for the default.
    if (MemoBResult->Capacity() == kResultPaneCapacity && !s.childGroups().contains(QStringLiteral("Results")))
        return;
    s.beginGroup(QStringLiteral("Results"));
    s.setValue(QStringLiteral("Capacity"), QString::number(MemoBResult->Capacity()));
    s.endGroup();
}

// On false the pane keeps its old capacity and the field keeps the rejected text for correction. A
// smaller accepted value sheds the oldest lines at once.
bool TFormBrantle32::ApplyResultsCapacity() {
    int32_t capacity = 0;
    if (!brantle::ReadInteger(this, EditResultsCapacity->text(), capacity)) return false;
    if (capacity < kMinResultPaneCapacity) {
        brantle::ShowBox(this, QMessageBox::Warning,
                         QStringLiteral("Capacity must be at least %1 characters").arg(kMinResultPaneCapacity));
        return false;
    }
    MemoBResult->SetCapacity(capacity);
    return true;
}
