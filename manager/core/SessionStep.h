// What one answer of the agent means: the rules of contact, walk and traps
// as a pure function from an answer and the window's operation state to a
// step the window applies. No handles, no sockets, so every rule can be
// tested as a row of a table.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kxwsnmp.h"

namespace mcore {

// One received binding, as the library handed it over (storage not owned).
struct AnswerBinding {
    smiOID Name = {0, nullptr};
    smiVALUE Value = {};
};

// Everything of one notification that the rules look at.
struct Answer {
    uint32_t Error = 0; // 0: a message was received; otherwise the library's error code
    smiINT PduType = SNMP_PDU_RESPONSE;
    smiINT ErrorStatus = 0;
    std::string Sender; // a trap's source, as the library wrote it
    // For a request that could not be sent at all: the library's text of
    // why. Such a failure ends the contact or walk with this one line.
    std::string ErrorText;
    std::span<const AnswerBinding> Bindings;
    // The answer to a GetBulk: its bindings are read in order as so many
    // GetNext answers.
    bool Bulk = false;
};

// One thing the window does, in the order of the step.
struct StepAction {
    enum Kind : uint8_t {
        Line,    // write Text as a result line
        Binding, // show the answer's binding number Index
        Enter,   // enter the operation state State
    };
    Kind What = Line;
    uint8_t State = 0;
    uint32_t Index = 0;
    std::string Text;
};

enum class NextRequest : uint8_t { None, GetNext };

struct Step {
    std::vector<StepAction> Actions;
    // The walk's position becomes the name of the answer's binding number
    // PositionIndex: the first of a GetNext answer, the last one looked at
    // of a GetBulk answer.
    bool MovePosition = false;
    uint32_t PositionIndex = 0;
    // The walk's next request (GetNext, or GetBulk where the session speaks
    // SNMPv2c or SNMPv3), sent for the new position before the actions are
    // applied, so the agent answers while the window writes. A step that
    // sends never changes the operation state.
    NextRequest Next = NextRequest::None;
};

// The rules for one answer. `position` is what the last request asked
// about, `end` the walk's bound (len 0: none). A GetBulk answer is read in
// order as so many GetNext answers: each binding is shown as a GetNext
// answer's binding would be, and whatever would have ended a GetNext walk (a
// name past the bound, a name not after the one before it, an exception
// value, which an SNMPv1 agent would have answered with noSuchName) ends it
// at that binding.
Step Judge(const Answer &answer, uint8_t state, const smiOID &position, const smiOID &end);

// The result line of an SNMPv3 (USM) failure code of the library; empty
// for any other code.
std::string UsmFailureText(uint32_t code);

} // namespace mcore
