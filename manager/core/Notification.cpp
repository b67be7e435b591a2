// Notification handling: every response, trap or request error of the
// session arrives here as one posted event. What it means is decided by the
// PDU type, the error status and the window's operation state.
#include "Brantle.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QString>

#include <chrono>
#include <cstring>
#include <vector>

#include "StatusBar.h"
#include "VarBindText.h"

namespace {

// Everything one received message holds; given back on every path.
struct ReceivedMessage {
    HSNMP_ENTITY Source = 0;
    HSNMP_ENTITY Destination = 0;
    HSNMP_CONTEXT Context = 0;
    HSNMP_PDU Pdu = 0;
    HSNMP_VBL Vbl = 0;

    ~ReceivedMessage() {
        if (Vbl) SnmpFreeVbl(Vbl);
        if (Pdu) SnmpFreePdu(Pdu);
        if (Source) SnmpFreeEntity(Source);
        if (Destination) SnmpFreeEntity(Destination);
        if (Context) SnmpFreeContext(Context);
    }
};

// One received binding and what the handler does with it; its storage goes
// back to the library when it goes out of scope.
struct Binding {
    enum FateKind { Shown, PastBound, Hidden };
    smiOID Name = {0, nullptr};
    smiVALUE Value;
    FateKind Fate = Shown;

    Binding() {
        std::memset(&Value, 0, sizeof Value);
        Value.syntax = SNMP_SYNTAX_NULL;
    }
    Binding(const Binding &) = delete;
    Binding &operator=(const Binding &) = delete;
    ~Binding() {
        if (Name.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &Name);
        TFormBrantle32::FreeVarBindValue(Value);
    }
};

bool IsTrap(smiINT type) { return type == SNMP_PDU_TRAP || type == SNMP_PDU_V1TRAP; }

std::string Dotted(const smiOID &oid) {
    std::string text;
    for (smiUINT32 i = 0; i < oid.len; ++i) {
        if (i) text += '.';
        text += std::to_string(oid.ptr[i]);
    }
    return text;
}

} // namespace

// While a walk runs, the results pane and the status bar are painted at most
// every 40 ms: a paint per answer (the scroll bar and the group around the
// pane included) costs more than the answer itself. Outside a walk every
// change is painted at once again.
void PaceWalkPainting(TFormBrantle32 &w) {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point pausedAt;
    QWidget *const panes[] = {w.MemoBResult, w.StatusBar1};
    const bool paused = !w.MemoBResult->updatesEnabled();
    const auto now = Clock::now();
    bool paint;
    if (w.OperationState != OpBrowsing)
        paint = true;
    else if (paused)
        paint = now - pausedAt >= std::chrono::milliseconds(40);
    else
        paint = false;
    // The pane's layout re-measures every new line for the scroll bar, which
    // costs more than the rest of an answer; while painting is paused its
    // signals wait, and the scroll bar and the pane are brought up to date
    // once, before the pane is painted again. Kept apart from the paint
    // state, which shedding old lines can switch on in between.
    QAbstractTextDocumentLayout *layout = w.MemoBResult->document()->documentLayout();
    if (layout->signalsBlocked() == paint) {
        layout->blockSignals(!paint);
        if (paint) {
            QScrollBar *bar = w.MemoBResult->verticalScrollBar();
            const bool atBottom = bar->value() >= bar->maximum();
            emit layout->documentSizeChanged(layout->documentSize());
            if (atBottom) bar->setValue(bar->maximum());
            w.MemoBResult->viewport()->update();
        }
    }
    if (paint == paused) {
        for (QWidget *pane : panes) pane->setUpdatesEnabled(paint);
        if (!paint) pausedAt = now;
    }
}

void TFormBrantle32::FreeVarBindValue(smiVALUE &value) {
    switch (value.syntax) {
    case SNMP_SYNTAX_OCTETS:
    case SNMP_SYNTAX_IPADDR:
    case SNMP_SYNTAX_OPAQUE:
    case SNMP_SYNTAX_NSAPADDR:
        if (value.value.string.ptr) SnmpFreeDescriptor(value.syntax, &value.value.string);
        break;
    case SNMP_SYNTAX_OID:
        if (value.value.oid.ptr) SnmpFreeDescriptor(value.syntax, &value.value.oid);
        break;
    default: break;
    }
    value.syntax = SNMP_SYNTAX_NULL;
}

void TFormBrantle32::FormatVarBind(const smiOID &name, const smiVALUE &value) {
    AddResultLine(QString::fromLatin1(varbind::FormatVarBindLine(name, value)));
}

void TFormBrantle32::HandleSnmpNotification(uint32_t wParam, uint32_t) {
    struct PaceOnReturn {
        TFormBrantle32 &w;
        ~PaceOnReturn() { PaceWalkPainting(w); }
    } pace{*this};
    ReceivedMessage msg;
    uint32_t error = wParam;
    if (error == 0 && !SnmpRecvMsg(Entity.Session, &msg.Source, &msg.Destination, &msg.Context, &msg.Pdu))
        error = SnmpGetLastError(Entity.Session);
    if (error != 0) {
        if (error == SNMPAPI_TL_TIMEOUT) {
            AddResultLine("TIMEOUT");
            SetOperationState(OpNotResponding);
        }
        return;
    }

    smiINT type = 0, errorStatus = 0, errorIndex = 0;
    smiINT32 requestId = 0;
    SnmpGetPduData(msg.Pdu, &type, &requestId, &errorStatus, &errorIndex, &msg.Vbl);
    if (errorStatus == SNMP_ERROR_NOSUCHNAME) {
        SetOperationState(OpBrowseFinished);
        return;
    }
    if (OperationState != OpContacting && OperationState != OpContacted && OperationState != OpBrowsing &&
        OperationState != OpBrowseFinished)
        return;

    const bool trap = IsTrap(type);
    if (trap) {
        AddResultLine("** TRAP START **");
        char sender[41] = {};
        SnmpEntityToStr(msg.Source, 40, sender);
        AddResultLine(QString("Trap received from: ") + QString::fromUtf8(sender));
    }

    const smiUINT32 count = SnmpCountVbl(msg.Vbl);
    // A walk that got nothing new to ask for would repeat its request for
    // ever; it ends here and says why.
    if (!trap && OperationState == OpBrowsing && count == 0) {
        AddResultLine("Agent answered without a variable binding");
        SetOperationState(OpBrowseFinished);
        return;
    }

    if (trap) {
        for (smiUINT32 index = 1; index <= count; ++index) {
            Binding b;
            SnmpGetVb(msg.Vbl, index, &b.Name, &b.Value);
            FormatVarBind(b.Name, b.Value);
        }
        AddResultLine("** TRAP END **");
        return;
    }

    std::vector<Binding> bindings(count);
    for (smiUINT32 index = 1; index <= count; ++index)
        SnmpGetVb(msg.Vbl, index, &bindings[index - 1].Name, &bindings[index - 1].Value);
    if (count > 0) {
        const smiOID &first = bindings[0].Name;
        if (OperationState == OpBrowsing && Entity.CurrentOid.len != 0) {
            smiINT order = 0;
            if (SnmpOidCompare(&first, &Entity.CurrentOid, 0, &order) && order <= 0) {
                AddResultLine(QString("Agent answered out of order: ") + QString::fromLatin1(Dotted(first)));
                SetOperationState(OpBrowseFinished);
                return;
            }
        }
        if (Entity.CurrentOid.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &Entity.CurrentOid);
        Entity.CurrentOid = {0, nullptr};
        SnmpOidCopy(&first, &Entity.CurrentOid);
    }
    bool pastBound = false;
    for (Binding &b : bindings) {
        if (Entity.EndOid.len == 0) continue;
        smiINT order = 0;
        if (!SnmpOidCompare(&Entity.EndOid, &b.Name, 0, &order))
            b.Fate = Binding::Hidden;
        else if (order < 0)
            b.Fate = Binding::PastBound;
        pastBound = pastBound || b.Fate == Binding::PastBound;
    }
    // When the walk goes on, the next request leaves before the lines are
    // laid out, so the agent answers while the window writes.
    const bool sentEarly = OperationState == OpBrowsing && !pastBound;
    if (sentEarly) SendGetNext(Entity, true);
    for (const Binding &b : bindings) {
        if (b.Fate == Binding::PastBound)
            SetOperationState(OpBrowseFinished);
        else if (b.Fate == Binding::Shown)
            FormatVarBind(b.Name, b.Value);
    }

    if (OperationState == OpContacting) SetOperationState(OpContacted);
    if (!sentEarly && OperationState == OpBrowsing) SendGetNext(Entity, true);
}
