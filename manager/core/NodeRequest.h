// Requests about one node beside the contact and the walk: Get, GetNext and
// Set of a single name, on a session of their own so that their answers
// never meet the walk's rules. Answers are matched by request identifier.
// Qt-free; the window shows what JudgeReply makes of an answer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "AgentSession.h"
#include "Protocol.h"
#include "SessionStep.h"

namespace mcore {

// The agent's error status in words ("noSuchName"); the number for one
// outside SNMPv1 and SNMPv2.
std::string ErrorStatusText(int32_t status);

// The result lines of one reply: every binding, then the error status in
// words when it is not noError ("SNMP error: readOnly (4) at binding 1").
// A time-out gives "TIMEOUT", an SNMPv3 failure the contact's line for it
// ("SNMPv3 error: ..."), another failure the library's error code.
Step JudgeReply(const Answer &answer, int32_t errorIndex);

// A value typed for Set, checked against the node's syntax. Owns the bytes
// or sub-identifiers the value points at.
struct TypedValue {
    smiVALUE Value = {};
    std::vector<smiBYTE> Bytes;
    std::vector<smiUINT32> Ids;
    TypedValue() = default;
    TypedValue(const TypedValue &) = delete;
    TypedValue &operator=(const TypedValue &) = delete;
};

// Reads `text` as a value of `syntaxCode`: INTEGER (a number or one of the
// named numbers, inside the ranges), unsigned types (0..4294967295, inside
// the ranges), OCTET STRING (its bytes; the sizes checked), IpAddress
// (four dotted numbers 0..255), OBJECT IDENTIFIER (dotted). On failure
// `error` says why and false is returned.
struct NodeFacts;
bool ParseTypedValue(uint32_t syntaxCode, const std::string &text, const NodeFacts &facts, TypedValue &out,
                     std::string &error);

// The text ParseTypedValue reads back as `value`, for the Set dialog to
// start from the object's current value: a named number as "up(1)", numbers
// in decimal, an octet string of text as it is. false for a value that has
// no such text (binary octets, an exception).
bool EditableValueText(const smiVALUE &value, const NodeFacts &facts, std::string &text);

class NodeRequests {
public:
    // Opens the session (once) and makes the destination anew from the
    // address, the protocol (version, SNMPv3 user) and community, with that
    // retry count and time-out. false with `error` set when the library
    // refused (no session, an address it cannot read, unusable SNMPv3
    // settings).
    bool Target(const KxSnmpSink *sink, smiUINT32 message, const std::string &agent, const std::string &community,
                const ProtocolSettings &protocol, int32_t retransmits, int32_t timeout, std::string &error);
    // Sends one request for `name` (value: Set only); its request id, or 0
    // when the library refused it.
    int32_t Send(smiINT pduType, const smiOID &name, const smiVALUE *value);
    // Receives what a notification announces. `requestId` is the answer's
    // (for a failure: the request's, from lParam).
    void Take(uint32_t wParam, uint32_t lParam, ReceivedAnswer &into, int32_t &requestId, int32_t &errorIndex);
    void Close();

private:
    RequestTarget FTarget;
};

} // namespace mcore
