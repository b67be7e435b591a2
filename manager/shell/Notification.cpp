// Notification handling: every response, trap or request error of the
// session arrives here. AgentSession decides what it means (manager/core);
// the window applies that step: sends the next request, writes the lines,
// enters the states.
#include "Brantle.h"
#include "Record.h"

#include <QString>
#include <QTimer>

#include <chrono>

#include "StatusBar.h"
#include "VarBindText.h"

// While a walk runs, the results pane holds its new lines back and the
// status bar its progress, and both are brought up to date ten times a
// second: an edit of the pane, its layout and scroll bar and a paint per
// answer cost more than the answer itself, and even a paint every 40 ms
// (the pane, its scroll bar and the group around it) cost a fifth of a fast
// walk. A timer shows what is held when the next answer is late. Outside a
// walk every change is shown at once again.
void PaceWalkPainting(TFormBrantle32 &w) {
    using Clock = std::chrono::steady_clock;
    constexpr auto kGap = std::chrono::milliseconds(100);
    static Clock::time_point shownAt;
    TResultPane *pane = w.MemoBResult;
    if (w.OperationState != OpBrowsing) {
        if (w.WalkShowTimer) w.WalkShowTimer->stop();
        pane->HoldLines(false);
        // The first panel holds the state's text by now; the count is due.
        if (w.WalkProgressPending) w.ShowWalkProgress(false, false);
        return;
    }
    const auto now = Clock::now();
    if (!pane->HoldingLines()) {
        pane->HoldLines(true);
        shownAt = now;
    } else if (now - shownAt >= kGap) {
        shownAt = now;
        pane->ShowHeldLines();
        if (w.WalkProgressPending) w.ShowWalkProgress(true, false);
        return;
    }
    if (!w.WalkShowTimer) {
        w.WalkShowTimer = new QTimer(&w);
        w.WalkShowTimer->setSingleShot(true);
        QObject::connect(w.WalkShowTimer, &QTimer::timeout, &w, [&w] { PaceWalkPainting(w); });
    }
    if (!w.WalkShowTimer->isActive())
        w.WalkShowTimer->start(
            int(std::chrono::duration_cast<std::chrono::milliseconds>(kGap - (now - shownAt)).count()) + 1);
}

void TFormBrantle32::FreeVarBindValue(smiVALUE &value) { mcore::FreeValue(value); }

void TFormBrantle32::FormatVarBind(const smiOID &name, const smiVALUE &value) {
    // The line's bytes are Latin-1 characters; the pane keeps them so. Made
    // in one buffer and kept at its exact size: the pane holds a walk's
    // lines, and their memory is what a long walk costs.
    FLineBuffer.clear();
    varbind::AppendVarBindLine(FLineBuffer, name, value);
    if (WalkRecord.InWalk()) WalkRecord.WriteLatin1Line(FLineBuffer);
    MemoBResult->AppendLatin1Line(std::string(FLineBuffer));
    brantle::RecordWalkBinding(OperationState, name, value);
}

void TFormBrantle32::HandleSnmpNotification(uint32_t wParam, uint32_t) {
    struct PaceOnReturn {
        TFormBrantle32 &w;
        ~PaceOnReturn() { PaceWalkPainting(w); }
    } pace{*this};
    mcore::ReceivedAnswer answer;
    const mcore::Step step = Agent.TakeAnswer(wParam, OperationState, answer);
    const bool sent = step.Next != mcore::NextRequest::GetNext || SendGetNext(Entity, true);
    ApplyStep(step, &answer);
    // A walk whose next request cannot go out ends after this answer's lines.
    if (!sent) ApplyStep(Agent.SendFailure(OperationState), nullptr);
}

void TFormBrantle32::ApplyStep(const mcore::Step &step, const mcore::ReceivedAnswer *answer) {
    for (const mcore::StepAction &a : step.Actions) {
        switch (a.What) {
        case mcore::StepAction::Line: AddResultLine(QString::fromUtf8(a.Text)); break;
        case mcore::StepAction::Binding: {
            if (!answer) break;
            const mcore::AnswerBinding &b = answer->Bindings[a.Index];
            FormatVarBind(b.Name, b.Value);
            break;
        }
        case mcore::StepAction::Enter: SetOperationState(a.State); break;
        }
    }
}
