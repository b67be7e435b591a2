// The MIB walk: the Query command's start and end bound from the MIB tree,
// and the Abort command. The walk goes on in the notification handler.
#include "Brantle.h"

#include <QCheckBox>
#include <QTreeWidget>

#include "nodelib.h"

namespace {

constexpr const char *kDefaultStart = "1.3.6.1.2.1.1.1"; // sysDescr
constexpr smiUINT32 kOidRoom = 129;

} // namespace

// Notification.cpp: paints the panes at once again when no walk runs.
void PaceWalkPainting(TFormBrantle32 &w);

void TFormBrantle32::SpeedButtonQueryClick(QObject *) {
    SetOperationState(OpBrowsing);
    if (Entity.CurrentOid.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &Entity.CurrentOid);
    Entity.CurrentOid = {0, nullptr};
    Entity.EndOid.len = 0;
    Entity.EndOid.ptr = Entity.EndOidBuffer;
    SnmpStrToOid(kDefaultStart, &Entity.CurrentOid);

    const QList<QTreeWidgetItem *> selected = MibTreeView->selectedItems();
    if (!selected.isEmpty()) {
        const QByteArray caption = selected.first()->text(0).toUtf8();
        const TMX_NODE node = TmxMapStrToNode(caption.constData());
        if (node != 0) {
            smiUINT32 start[kOidRoom] = {};
            smiOID local = {0, start};
            TmxGetNodeOid(node, TMX_KIND_OID, &local);
            if (Entity.CurrentOid.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &Entity.CurrentOid);
            Entity.CurrentOid = {0, nullptr};
            SnmpOidCopy(&local, &Entity.CurrentOid);

            // The walk ends before the next sibling of the node or of its
            // nearest ancestor that has one.
            if (!CheckBoxBrowseAll->isChecked()) {
                for (TMX_NODE n = node; n != 0; n = TmxFindNodeParent(n)) {
                    const TMX_NODE sibling = TmxFindNodeNextSibling(n);
                    if (sibling != 0) {
                        Entity.EndOid.len = 0;
                        Entity.EndOid.ptr = Entity.EndOidBuffer;
                        TmxGetNodeOid(sibling, TMX_KIND_OID, &Entity.EndOid);
                        break;
                    }
                }
            }
        }
    }
    SendGetNext(Entity, true);
}

void TFormBrantle32::SpeedButtonAbortClick(QObject *) {
    // The session stays open; only the destination entity is made anew, from
    // the address of the last contact or Apply.
    auto remakeAgent = [this] {
        SnmpFreeEntity(Entity.AgentEntity);
        Entity.AgentEntity = SnmpStrToEntity(Entity.Session, Entity.AgentAddress);
    };
    if (OperationState == OpContacting) {
        SetOperationState(OpNotContacted);
        remakeAgent();
    }
    if (OperationState == OpBrowsing) {
        SetOperationState(OpBrowseAborted);
        remakeAgent();
        PaceWalkPainting(*this);
    }
}
