/*
 * Records one walk to an snmprec file, driven by the window's operation states. The menu command
 * creates the recording, starts a query and waits for the walk to end; RecordWalkBinding collects
 * bindings in between, and FinishRecording takes the recording and writes it. They share
 * g_recording, and StartRecording has to come before the walk, since bindings that arrive without
 * a recording are dropped.
 */
#include "Record.h"

#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QToolButton>

#include <memory>

#include "Brantle.h"
#include "MessageBox.h"
#include "Snmprec.h"

namespace brantle {

namespace {

std::unique_ptr<mcore::SnmprecRecording> g_recording;

void RecordFromMenu(TFormBrantle32 &w) {
    if (!w.SpeedButtonQuery->isEnabled()) {
        ShowBox(&w, QMessageBox::Information,
                QStringLiteral("Contact an agent first: the recording is a Query walk from the selected node."));
        return;
    }
    const QString path = QFileDialog::getSaveFileName(&w, QStringLiteral("Record walk as snmprec"), QString(),
                                                      QStringLiteral("snmprec recordings (*.snmprec);;All files (*)"));
    if (path.isEmpty()) return;
    StartRecording();
    // The handler needs its own connection to disconnect itself, but connect returns that only
    // after the lambda is made, so both share it through this pointer.
    auto watch = std::make_shared<QMetaObject::Connection>();
    *watch = QObject::connect(&w, &TFormBrantle32::OperationStateChanged, &w, [&w, path, watch](uint8_t state) {
        // Entering the walk is ignored; the first other state ends the recording, whether the walk
        // succeeded or not.
        if (state == OpBrowsing) return;
        QObject::disconnect(*watch);
        size_t objects = 0;
        QString error;
        if (FinishRecording(state, path, objects, error))
            w.AddResultLine(QStringLiteral("Recorded %1 objects to %2").arg(objects).arg(path));
        else
            w.AddResultLine(QStringLiteral("Recording not written: %1").arg(error));
    });
    w.SpeedButtonQueryClick(nullptr);
}

} // namespace

void CreateRecordCommand(TFormBrantle32 &w) {
    auto *action = new QAction(QStringLiteral("&Record walk as snmprec..."), &w);
    action->setToolTip(QStringLiteral("Query the agent from the selected node and write what it answers as an "
                                      "snmprec recording"));
    w.File1->insertAction(w.Exit1, action);
    QObject::connect(action, &QAction::triggered, &w, [&w] { RecordFromMenu(w); });
}

// A recording still held is replaced and its bindings are lost.
void StartRecording() { g_recording = std::make_unique<mcore::SnmprecRecording>(); }

void RecordWalkBinding(uint8_t state, const smiOID &name, const smiVALUE &value) {
    if (g_recording && state == OpBrowsing) g_recording->Add(name, value);
}

bool FinishRecording(uint8_t state, const QString &path, size_t &objects, QString &error) {
    // Taken out first, so that g_recording is empty afterwards on the failure paths too.
    std::unique_ptr<mcore::SnmprecRecording> recording = std::move(g_recording);
    objects = recording ? recording->Count() : 0;
    if (!recording || state != OpBrowseFinished) {
        error = QStringLiteral("the walk did not finish");
        return false;
    }
    std::string why;
    if (recording->Write(path.toStdString(), why)) return true;
    error = QString::fromStdString(why);
    return false;
}

} // namespace brantle
