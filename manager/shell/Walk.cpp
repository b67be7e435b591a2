// The MIB walk as the window offers it: the Query command takes the node
// selected in the MIB tree and the "Query untill no-such" box, and Abort.
// Where the walk starts and ends is decided by AgentSession; it goes on in
// the notification handler.
#include "Brantle.h"

#include <QCheckBox>
#include <QTreeWidget>

// Notification.cpp: paints the panes at once again when no walk runs.
void PaceWalkPainting(TFormBrantle32 &w);

void TFormBrantle32::SpeedButtonQueryClick(QObject *) {
    SetOperationState(OpBrowsing);
    const QList<QTreeWidgetItem *> selected = MibTreeView->selectedItems();
    const QByteArray caption = selected.isEmpty() ? QByteArray() : selected.first()->text(0).toUtf8();
    Agent.StartWalk(selected.isEmpty() ? nullptr : caption.constData(), CheckBoxBrowseAll->isChecked());
    if (!SendGetNext(Entity, true)) ApplyStep(Agent.SendFailure(OperationState), nullptr);
}

void TFormBrantle32::SpeedButtonAbortClick(QObject *) {
    // The session stays open; only the destination entity is made anew, from
    // the address of the last contact or Apply.
    if (OperationState == OpContacting) {
        SetOperationState(OpNotContacted);
        Agent.RemakeAgentEntity();
    }
    if (OperationState == OpBrowsing) {
        SetOperationState(OpBrowseAborted);
        Agent.RemakeAgentEntity();
        PaceWalkPainting(*this);
    }
}
