// Agent session and contact as the window offers them: the contact command,
// every GetNext with its progress in the status bar, the agent combo box
// with its favourites, and the Options page's Apply. The session itself is
// the AgentSession of manager/core.
#include "Brantle.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <chrono>

#include "MessageBox.h"
#include "StatusBar.h"

namespace {

constexpr int kAddressChars = 80;
constexpr int kMaxFavourites = 8;
constexpr std::chrono::milliseconds kProgressRepaintGap{40};

// The record holds at most 80 characters of an address.
std::string AddressText(const QString &text) { return text.left(kAddressChars).toUtf8().toStdString(); }

} // namespace

// Retry count and time-out from the Options page onto both entities. false
// when a field holds no integer (the error box has been shown).
static bool ApplyRetryAndTimeout(TFormBrantle32 *w) {
    int32_t retransmits = 0, timeout = 0;
    if (!brantle::ReadInteger(w, w->EditRetransmit->text(), retransmits)) return false;
    if (!brantle::ReadInteger(w, w->EditTimeout->text(), timeout)) return false;
    w->Agent.SetRetryAndTimeout(retransmits, timeout);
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
    Agent.SetManagerAddress(AddressText(EditManager->text()));
    AddResultLine(QString("Local IP: ") + QString::fromUtf8(Entity.ManagerAddress));
    Agent.SetAgentAddress(AddressText(CurrentAgent));
    AddResultLine(QString("Remote IP: ") + QString::fromUtf8(Entity.AgentAddress));
    Agent.SetCommunity(EditCommunity->text().toUtf8().toStdString());
    Agent.SetNotify(&NotifySink, kSnmpNotifyMessage);
    // Version and SNMPv3 user as the Options page holds them now, like the
    // community.
    if (!ApplyProtocolSettings()) {
        SetOperationState(OpNotContacted);
        return;
    }

    OpenAgentSession(Entity);
    // A session without SessionOpen set means the Options page held a number
    // that is none; the box has been shown and the contact ends here.
    if (Entity.Session != 0 && !Entity.SessionOpen) return;
    // Traps would otherwise silently never appear.
    if (!Agent.TrapPortProblem().empty()) AddResultLine(QString::fromStdString(Agent.TrapPortProblem()));
    const std::string family = Agent.AgentFamily();
    if (!family.empty())
        LabelAddressFamily->setText(QStringLiteral("Manager address family: ") + QString::fromStdString(family));
    // An agent text that is no address, or SNMPv3 settings that cannot
    // work, say why at once instead of sending nothing, and the contact ends
    // there: nothing was sent that an answer could come to.
    if (!Agent.AgentProblem().empty()) {
        AddResultLine(QString::fromStdString(Agent.AgentProblem()));
        // Nothing was sent: an address that is none, or SNMPv3 settings that
        // cannot work, leave the agent not contacted.
        SetOperationState(OpNotContacted);
        return;
    }

    Agent.StartContact();
    SendContactRequest(Entity);
}

void TFormBrantle32::OpenAgentSession(SnmpEntity &) {
    if (!Agent.OpenHandles()) return;
    if (!ApplyRetryAndTimeout(this)) return;
    Agent.MarkOpen();
}

void TFormBrantle32::CloseAgentSession(SnmpEntity &) { Agent.Close(); }

void TFormBrantle32::SendContactRequest(SnmpEntity &) {
    // Contact asks with GetNext in every version.
    if (!Agent.SendGetNext()) ApplyStep(Agent.SendFailure(OperationState), nullptr);
}

bool TFormBrantle32::SendGetNext(SnmpEntity &, bool showProgress) {
    ++QueryCount;
    const bool sent = Agent.SendWalkRequest();
    if (!showProgress) return sent;
    // While a walk holds its result lines, the progress waits for them too
    // (PaceWalkPainting): two texts and a paint request per answer would
    // cost more than the answer itself on a fast agent.
    if (MemoBResult->HoldingLines())
        WalkProgressPending = true;
    else
        ShowWalkProgress(true, true);
    return sent;
}

void TFormBrantle32::ShowWalkProgress(bool position, bool paintNow) {
    WalkProgressPending = false;
    // The walk's position is the name the request just sent asked after.
    if (position) StatusBar1->SetPanelText(0, QString("Query ") + QString::fromLatin1(Agent.PositionText()) + " ...");
    StatusBar1->SetPanelText(1, QString::number(QueryCount));
    if (!paintNow) return;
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

void TFormBrantle32::ComboBoxRSnmpAgentKeyPress(QObject *Sender, char &Key) {
    if (Key != 13) return;
    ComboBoxRSnmpAgentClick(Sender);
    Key = 0;
}

void TFormBrantle32::ComboBoxRSnmpAgentClick(QObject *Sender) {
    SetOperationState(OpNotContacted);
    const QString chosen = ComboBoxRSnmpAgent->currentText();
    Agent.SetAgentAddress(AddressText(chosen));
    // The previously contacted agent becomes a favourite, newest on top;
    // a text that failed as an address never does.
    if (!CurrentAgent.isEmpty() && !Agent.AddressFailed() &&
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
    // SNMPv3 settings that cannot work are refused here, naming the field,
    // rather than found out by a contact that sends nothing.
    std::string problem;
    const mcore::V3Field field = mcore::CheckV3Settings(OptionsProtocol(), problem);
    if (field != mcore::V3Field::None) {
        brantle::ShowBox(this, QMessageBox::Warning, QString::fromStdString(problem));
        QWidget *fields[] = {nullptr, EditV3User, ComboBoxV3Auth, EditV3AuthPassphrase, ComboBoxV3Priv,
                             EditV3PrivPassphrase};
        fields[int(field)]->setFocus();
        return;
    }
    Agent.SetAgentAddress(AddressText(ComboBoxRSnmpAgent->currentText()));
    AddResultLine(QString("Remote IP: ") + QString::fromUtf8(Entity.AgentAddress));
    Agent.SetManagerAddress(AddressText(EditManager->text()));
    AddResultLine(QString("Local IP: ") + QString::fromUtf8(Entity.ManagerAddress));
    // The context already made keeps its community; this one is used from
    // the next contact on.
    Agent.SetCommunity(EditCommunity->text().toUtf8().toStdString());
    ApplyRetryAndTimeout(this);
    ApplyProtocolSettings();
    ApplyResultsCapacity();
}
