#include "SessionStep.h"

#include "OperationState.h"

namespace mcore {

namespace {

bool IsTrap(smiINT type) { return type == SNMP_PDU_TRAP || type == SNMP_PDU_V1TRAP; }

// Where a response is read at all; in every other state it is dropped.
bool Listening(uint8_t state) {
    return state == OpContacting || state == OpContacted || state == OpBrowsing || state == OpBrowseFinished;
}

std::string Dotted(const smiOID &oid) {
    std::string text;
    for (smiUINT32 i = 0; i < oid.len; ++i) {
        if (i) text += '.';
        text += std::to_string(oid.ptr[i]);
    }
    return text;
}

StepAction Line(std::string text) { return {StepAction::Line, 0, 0, std::move(text)}; }
StepAction Enter(uint8_t state) { return {StepAction::Enter, state, 0, {}}; }
StepAction Show(uint32_t index) { return {StepAction::Binding, 0, index, {}}; }

} // namespace

Step Judge(const Answer &answer, uint8_t state, const smiOID &position, const smiOID &end) {
    Step step;
    auto &act = step.Actions;
    if (answer.Error != 0) {
        // Only the final time-out of a request is reported.
        if (answer.Error == SNMPAPI_TL_TIMEOUT) {
            act.push_back(Line("TIMEOUT"));
            act.push_back(Enter(OpNotResponding));
        }
        return step;
    }
    // noSuchName ends a walk in whatever state and whatever the PDU type.
    if (answer.ErrorStatus == SNMP_ERROR_NOSUCHNAME) {
        act.push_back(Enter(OpBrowseFinished));
        return step;
    }
    if (!Listening(state)) return step;

    const uint32_t count = static_cast<uint32_t>(answer.Bindings.size());
    if (IsTrap(answer.PduType)) {
        act.reserve(count + 3);
        act.push_back(Line("** TRAP START **"));
        act.push_back(Line("Trap received from: " + answer.Sender));
        for (uint32_t i = 0; i < count; ++i) act.push_back(Show(i));
        act.push_back(Line("** TRAP END **"));
        return step;
    }

    // A walk that got nothing new to ask for would repeat its request for
    // ever; it ends here and says why.
    if (state == OpBrowsing && count == 0) {
        act.push_back(Line("Agent answered without a variable binding"));
        act.push_back(Enter(OpBrowseFinished));
        return step;
    }
    if (count > 0) {
        const smiOID &first = answer.Bindings[0].Name;
        if (state == OpBrowsing && position.len != 0) {
            smiINT order = 0;
            if (SnmpOidCompare(&first, &position, 0, &order) && order <= 0) {
                act.push_back(Line("Agent answered out of order: " + Dotted(first)));
                act.push_back(Enter(OpBrowseFinished));
                return step;
            }
        }
        step.MovePosition = true;
    }

    // A name past the bound ends the walk unseen; one equal to the bound is
    // still inside. A name the library cannot compare is not shown.
    act.reserve(count + 1);
    uint8_t now = state;
    for (uint32_t i = 0; i < count; ++i) {
        const smiOID &name = answer.Bindings[i].Name;
        if (end.len == 0) {
            act.push_back(Show(i));
            continue;
        }
        smiINT order = 0;
        if (!SnmpOidCompare(&end, &name, 0, &order)) continue;
        if (order < 0) {
            act.push_back(Enter(OpBrowseFinished));
            now = OpBrowseFinished;
        } else {
            act.push_back(Show(i));
        }
    }
    if (now == OpContacting) act.push_back(Enter(OpContacted));
    if (now == OpBrowsing) step.Next = NextRequest::GetNext;
    return step;
}

} // namespace mcore
