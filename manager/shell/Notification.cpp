// Notification handling: every response, trap or request error of the
// session arrives here. AgentSession decides what it means (manager/core);
// the window applies that step: sends the next request, writes the lines,
// enters the states.
#include "Brantle.h"

#include <QAbstractTextDocumentLayout>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextDocument>
#include <QString>

#include <chrono>

#include "StatusBar.h"
#include "VarBindText.h"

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

void TFormBrantle32::FreeVarBindValue(smiVALUE &value) { mcore::FreeValue(value); }

void TFormBrantle32::FormatVarBind(const smiOID &name, const smiVALUE &value) {
    AddResultLine(QString::fromLatin1(varbind::FormatVarBindLine(name, value)));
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
