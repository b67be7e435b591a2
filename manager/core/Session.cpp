// Agent session and contact: the session record's handles, the contact
// request, every GetNext of a walk, the agent combo box with its favourites,
// and the Options page's Apply.
#include "Brantle.h"

#include <QComboBox>
#include <QLineEdit>
#include <QString>

#include <chrono>
#include <cstring>

#include "MessageBox.h"
#include "StatusBar.h"

namespace {

constexpr int kAddressChars = 80;
constexpr int kMaxFavourites = 8;
constexpr const char *kSysUpTime = "1.3.6.1.2.1.1.3";
constexpr std::chrono::milliseconds kProgressRepaintGap{40};

// Copies an address text into one of the record's 81-character fields, cut
// to 80 characters (and never past 80 bytes).
void CopyAddress(char (&field)[kAddressChars + 1], const QString &text) {
    QByteArray bytes = text.left(kAddressChars).toUtf8();
    if (bytes.size() > kAddressChars) {
        // A multi-byte character must not be split.
        int cut = kAddressChars;
        while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80) --cut;
        bytes.truncate(cut);
    }
    std::memset(field, 0, sizeof field);
    std::memcpy(field, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void SetCommunity(SnmpEntity &entity, const QString &text) {
    entity.CommunityText = text.toUtf8().toStdString();
    entity.Community.len = static_cast<smiUINT32>(entity.CommunityText.size());
    entity.Community.ptr = reinterpret_cast<smiBYTE *>(entity.CommunityText.data());
}

void FreeCurrentOid(SnmpEntity &entity) {
    if (entity.CurrentOid.ptr) SnmpFreeDescriptor(SNMP_SYNTAX_OID, &entity.CurrentOid);
    entity.CurrentOid = {0, nullptr};
}

} // namespace

// Sets retry count and time-out on both entities from the Options page, each
// number read anew for each call as the user may not have typed a number.
// false when a field holds no integer (the error box has been shown).
static bool ApplyRetryAndTimeout(TFormBrantle32 *w, SnmpEntity &entity) {
    int32_t value = 0;
    if (!brantle::ReadInteger(w, w->EditRetransmit->text(), value)) return false;
    SnmpSetRetry(entity.ManagerEntity, static_cast<smiUINT32>(value));
    if (!brantle::ReadInteger(w, w->EditTimeout->text(), value)) return false;
    SnmpSetTimeout(entity.ManagerEntity, static_cast<smiTIMETICKS>(value));
    if (!brantle::ReadInteger(w, w->EditRetransmit->text(), value)) return false;
    SnmpSetRetry(entity.AgentEntity, static_cast<smiUINT32>(value));
    if (!brantle::ReadInteger(w, w->EditTimeout->text(), value)) return false;
    SnmpSetTimeout(entity.AgentEntity, static_cast<smiTIMETICKS>(value));
    return true;
}

void TFormBrantle32::SpeedButtonContactClick(QObject *) {
    SetOperationState(OpContacting);
    if (Entity.SessionOpen) {
        CloseAgentSession(Entity);
        AddResultLine("Closing connection!");
        if (Entity.SessionOpen) {
            brantle::ShowBox(this, QMessageBox::Critical, "Can not close connection. Check WinSnmp.dll");
            return;
        }
    }
    AddResultLine("");
    CopyAddress(Entity.ManagerAddress, EditManager->text());
    AddResultLine(QString("Local IP: ") + QString::fromUtf8(Entity.ManagerAddress));
    CopyAddress(Entity.AgentAddress, CurrentAgent);
    AddResultLine(QString("Remote IP: ") + QString::fromUtf8(Entity.AgentAddress));
    SetCommunity(Entity, EditCommunity->text());
    Entity.NotifyWindow = &NotifySink;
    Entity.NotifyMessage = kSnmpNotifyMessage;

    OpenAgentSession(Entity);
    // A session without SessionOpen set means the Options page held a number
    // that is none; the box has been shown and the contact ends here.
    if (Entity.Session != 0 && !Entity.SessionOpen) return;

    FreeCurrentOid(Entity);
    SnmpStrToOid(kSysUpTime, &Entity.CurrentOid);
    Entity.EndOid.len = 0;
    Entity.EndOid.ptr = Entity.EndOidBuffer;
    SendContactRequest(Entity);
}

void TFormBrantle32::OpenAgentSession(SnmpEntity &entity) {
    if (entity.Session == 0) entity.Session = SnmpOpen(entity.NotifyWindow, entity.NotifyMessage);
    if (entity.Session == 0) return;
    SnmpRegister(entity.Session, 0, 0, 0, nullptr, SNMPAPI_ON);
    // Handles of a contact that stopped half-way (a field that held no
    // number) are given back before they are made anew.
    if (entity.Context) SnmpFreeContext(entity.Context);
    if (entity.ManagerEntity) SnmpFreeEntity(entity.ManagerEntity);
    if (entity.AgentEntity) SnmpFreeEntity(entity.AgentEntity);
    entity.AgentEntity = SnmpStrToEntity(entity.Session, entity.AgentAddress);
    entity.ManagerEntity = SnmpStrToEntity(entity.Session, entity.ManagerAddress);
    entity.Context = SnmpStrToContext(entity.Session, &entity.Community);
    if (!ApplyRetryAndTimeout(this, entity)) return;
    SnmpSetRetransmitMode(SNMPAPI_ON);
    entity.SessionOpen = -1;
}

void TFormBrantle32::CloseAgentSession(SnmpEntity &entity) {
    SnmpFreeContext(entity.Context);
    entity.Context = 0;
    SnmpFreeEntity(entity.ManagerEntity);
    entity.ManagerEntity = 0;
    SnmpFreeEntity(entity.AgentEntity);
    entity.AgentEntity = 0;
    SnmpClose(entity.Session);
    entity.Session = 0;
    entity.SessionOpen = 0;
}

void TFormBrantle32::SendContactRequest(SnmpEntity &entity) {
    entity.Vbl = SnmpCreateVbl(entity.Session, &entity.CurrentOid, nullptr);
    ++entity.RequestId;
    entity.Pdu = SnmpCreatePdu(entity.Session, SNMP_PDU_GETNEXT, entity.RequestId, 0, 0, entity.Vbl);
    SnmpSendMsg(entity.Session, entity.ManagerEntity, entity.AgentEntity, entity.Context, entity.Pdu);
    SnmpFreeVbl(entity.Vbl);
    entity.Vbl = 0;
    SnmpFreePdu(entity.Pdu);
    entity.Pdu = 0;
}

void TFormBrantle32::SendGetNext(SnmpEntity &entity, bool showProgress) {
    entity.Vbl = SnmpCreateVbl(entity.Session, &entity.CurrentOid, nullptr);
    ++entity.RequestId;
    entity.Pdu = SnmpCreatePdu(entity.Session, SNMP_PDU_GETNEXT, entity.RequestId, 0, 0, entity.Vbl);
    ++QueryCount;
    char dotted[199] = {};
    if (showProgress && !SnmpOidToStr(&entity.CurrentOid, sizeof dotted, dotted))
        std::strcpy(dotted, "*** TOO LARGE ***");
    SnmpSendMsg(entity.Session, entity.ManagerEntity, entity.AgentEntity, entity.Context, entity.Pdu);
    if (showProgress) {
        StatusBar1->SetPanelText(0, QString("Query ") + QString::fromLatin1(dotted) + " ...");
        StatusBar1->SetPanelText(1, QString::number(QueryCount));
        // A synchronous paint per request would cost more than the request
        // itself on a fast agent; between these paints the texts still reach
        // the screen with the next pass of the event loop.
        static std::chrono::steady_clock::time_point lastRepaint;
        const auto now = std::chrono::steady_clock::now();
        if (now - lastRepaint >= kProgressRepaintGap) {
            lastRepaint = now;
            StatusBar1->repaint();
        }
    }
    SnmpFreeVbl(entity.Vbl);
    entity.Vbl = 0;
    SnmpFreePdu(entity.Pdu);
    entity.Pdu = 0;
}

void TFormBrantle32::ComboBoxRSnmpAgentKeyPress(QObject *Sender, char &Key) {
    if (Key != 13) return;
    ComboBoxRSnmpAgentClick(Sender);
    Key = 0;
}

void TFormBrantle32::ComboBoxRSnmpAgentClick(QObject *Sender) {
    SetOperationState(OpNotContacted);
    const QString chosen = ComboBoxRSnmpAgent->currentText();
    CopyAddress(Entity.AgentAddress, chosen);
    // The previously contacted agent becomes a favourite, newest on top.
    if (!CurrentAgent.isEmpty() &&
        ComboBoxRSnmpAgent->findText(CurrentAgent, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
        ComboBoxRSnmpAgent->insertItem(0, CurrentAgent);
        while (ComboBoxRSnmpAgent->count() > kMaxFavourites) ComboBoxRSnmpAgent->removeItem(kMaxFavourites);
        // Changing the list may move the current item; the box keeps what was chosen.
        if (ComboBoxRSnmpAgent->currentText() != chosen) ComboBoxRSnmpAgent->setEditText(chosen);
    }
    CurrentAgent = chosen;
    SpeedButtonContactClick(Sender);
}

void TFormBrantle32::ButtonApplyOptionsClick(QObject *) {
    CopyAddress(Entity.AgentAddress, ComboBoxRSnmpAgent->currentText());
    AddResultLine(QString("Remote IP: ") + QString::fromUtf8(Entity.AgentAddress));
    CopyAddress(Entity.ManagerAddress, EditManager->text());
    AddResultLine(QString("Local IP: ") + QString::fromUtf8(Entity.ManagerAddress));
    // The context already made keeps its community; this one is used from
    // the next contact on.
    SetCommunity(Entity, EditCommunity->text());
    if (!ApplyRetryAndTimeout(this, Entity)) return;
    SnmpSetRetransmitMode(SNMPAPI_ON);
}
