#include "SessionStep.h"

#include "NodeRequest.h"

#include "OperationState.h"

namespace mcore {

namespace {

// What arrives at the trap port: an inform is a notification like a trap
// (the library has acknowledged it already), never an answer.
bool IsNotification(smiINT type) {
    return type == SNMP_PDU_TRAP || type == SNMP_PDU_V1TRAP || type == SNMP_PDU_INFORM;
}

bool IsException(smiUINT32 syntax) {
    return syntax == SNMP_SYNTAX_NOSUCHOBJECT || syntax == SNMP_SYNTAX_NOSUCHINSTANCE ||
           syntax == SNMP_SYNTAX_ENDOFMIBVIEW;
}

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

// The status names are NodeRequest's, shared with single requests.
std::string ErrorStatusName(smiINT status) {
    const std::string number = std::to_string(status);
    if (status < 0 || status > SNMP_ERROR_INCONSISTENTNAME) return number;
    return ErrorStatusText(status) + " (" + number + ")";
}

StepAction Line(std::string text) { return {StepAction::Line, 0, 0, std::move(text)}; }
StepAction Enter(uint8_t state) { return {StepAction::Enter, state, 0, {}}; }
StepAction Show(uint32_t index) { return {StepAction::Binding, 0, index, {}}; }

} // namespace

std::string UsmFailureText(uint32_t code) {
    switch (code) {
    case KXSNMP_ERR_USM_UNKNOWN_USER: return "SNMPv3 error: unknown user name (usmStatsUnknownUserNames)";
    case KXSNMP_ERR_USM_WRONG_DIGEST:
        return "SNMPv3 error: wrong digest, check the authentication protocol and passphrase "
               "(usmStatsWrongDigests)";
    case KXSNMP_ERR_USM_NOT_IN_TIME_WINDOW: return "SNMPv3 error: not in time window (usmStatsNotInTimeWindows)";
    case KXSNMP_ERR_USM_UNSUPPORTED_LEVEL:
        return "SNMPv3 error: security level not supported for this user (usmStatsUnsupportedSecLevels)";
    case KXSNMP_ERR_USM_DECRYPTION_ERROR:
        return "SNMPv3 error: decryption error, check the privacy protocol and passphrase "
               "(usmStatsDecryptionErrors)";
    case KXSNMP_ERR_USM_UNKNOWN_ENGINE_ID: return "SNMPv3 error: unknown engine ID (usmStatsUnknownEngineIDs)";
    case KXSNMP_ERR_USM_BAD_ANSWER:
        return "SNMPv3 error: the answer could not be authenticated or decrypted, check the protocols and "
               "passphrases";
    case KXSNMP_ERR_USM_SETTINGS: return "SNMPv3 error: the SNMPv3 settings cannot be used";
    default: return {};
    }
}

Step Judge(const Answer &answer, uint8_t state, const smiOID &position, const smiOID &end) {
    Step step;
    auto &act = step.Actions;
    if (answer.Error != 0) {
        // Only the final time-out of a request is reported.
        if (answer.Error == SNMPAPI_TL_TIMEOUT) {
            act.push_back(Line("TIMEOUT"));
            act.push_back(Enter(OpNotResponding));
            return step;
        }
        // An agent that refused us for SNMPv3 reasons, or a request that
        // could not go out at all, is named once; the agent then counts as
        // not responding, as after a time-out.
        std::string text = answer.ErrorText;
        if (const std::string usm = UsmFailureText(answer.Error); !usm.empty())
            text = text.empty() ? usm : usm + ": " + text;
        if (!text.empty()) {
            act.push_back(Line(std::move(text)));
            act.push_back(Enter(OpNotResponding));
        }
        return step;
    }
    const uint32_t count = static_cast<uint32_t>(answer.Bindings.size());
    // A notification is shown whatever its error status says; anything else
    // that is no response (a report, a request) answers nothing.
    if (IsNotification(answer.PduType)) {
        if (!Listening(state)) return step;
        act.reserve(count + 3);
        act.push_back(Line("** TRAP START **"));
        act.push_back(Line("Trap received from: " + answer.Sender));
        for (uint32_t i = 0; i < count; ++i) act.push_back(Show(i));
        act.push_back(Line("** TRAP END **"));
        return step;
    }
    if (answer.PduType != SNMP_PDU_RESPONSE) return step;
    // noSuchName ends a walk in whatever state.
    if (answer.ErrorStatus == SNMP_ERROR_NOSUCHNAME) {
        act.push_back(Enter(OpBrowseFinished));
        return step;
    }
    if (!Listening(state)) return step;

    // The error statuses only SNMPv2c and SNMPv3 agents send (an SNMPv3
    // user below the level its access needs gets authorizationError): the
    // bindings are the request's own, so nothing is shown; the contact
    // counts as failed, a walk ends.
    if (answer.ErrorStatus >= SNMP_ERROR_NOACCESS) {
        act.push_back(Line("Agent answered with error status " + ErrorStatusName(answer.ErrorStatus)));
        act.push_back(Enter(state == OpContacting ? OpNotResponding : OpBrowseFinished));
        return step;
    }

    // A walk that got nothing new to ask for would repeat its request for
    // ever; it ends here and says why.
    if (state == OpBrowsing && count == 0) {
        act.push_back(Line("Agent answered without a variable binding"));
        act.push_back(Enter(OpBrowseFinished));
        return step;
    }

    act.reserve(count + 1);
    uint8_t now = state;
    const smiOID *previous = &position;
    for (uint32_t i = 0; i < count; ++i) {
        const AnswerBinding &b = answer.Bindings[i];
        const smiOID &name = b.Name;
        // A GetNext answer is judged by its first name; a GetBulk answer's
        // names each stand for a GetNext answer of their own.
        const bool leads = i == 0 || answer.Bulk;
        // The end of the agent's MIB view, or no such object: where an
        // SNMPv1 agent would have answered noSuchName. Its name is the one
        // asked about, so it is not judged for order.
        const bool exception = IsException(b.Value.syntax);
        // Each name must come after the one asked about, or the walk would go
        // round in circles.
        if (state == OpBrowsing && leads && !exception && previous->len != 0) {
            smiINT order = 0;
            if (SnmpOidCompare(&name, previous, 0, &order) && order <= 0) {
                act.push_back(Line("Agent answered out of order: " + Dotted(name)));
                act.push_back(Enter(OpBrowseFinished));
                return step;
            }
        }
        if (leads) {
            step.MovePosition = true;
            step.PositionIndex = i;
        }
        previous = &name;
        bool ends = false;
        if (exception) {
            ends = true;
        } else if (end.len == 0) {
            act.push_back(Show(i));
        } else {
            // A name past the bound ends the walk unseen; one equal to the
            // bound is still inside. A name the library cannot compare is not
            // shown.
            smiINT order = 0;
            if (!SnmpOidCompare(&end, &name, 0, &order)) continue;
            if (order < 0)
                ends = true;
            else
                act.push_back(Show(i));
        }
        if (ends) {
            act.push_back(Enter(OpBrowseFinished));
            now = OpBrowseFinished;
            // What a GetBulk answer holds after the walk's end was never asked for.
            if (answer.Bulk) break;
        }
    }
    if (now == OpContacting) act.push_back(Enter(OpContacted));
    if (now == OpBrowsing) step.Next = NextRequest::GetNext;
    return step;
}

} // namespace mcore
