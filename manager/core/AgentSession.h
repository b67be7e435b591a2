// The manager's one agent session: owns the session record and every
// library handle in it, opens and closes the session, starts contact and
// walk, sends their requests and turns each notification into a step.
// Qt-free; the window applies the steps.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Protocol.h"
#include "SessionStep.h"
#include "SnmpEntity.h"

namespace mcore {

// Frees what a received value holds and marks it NULL.
void FreeValue(smiVALUE &value);

// One received message and its bindings; everything goes back to the
// library when it goes out of scope, on every path.
class ReceivedAnswer {
public:
    ReceivedAnswer() = default;
    ReceivedAnswer(const ReceivedAnswer &) = delete;
    ReceivedAnswer &operator=(const ReceivedAnswer &) = delete;
    ~ReceivedAnswer();

    // Receives what a session's notification announces (wParam: 0 or the
    // failure; lParam: the request's id) into View and Bindings. RequestId
    // is the answer's (for a failure the request's); the handles stay owned.
    void Receive(HSNMP_SESSION session, uint32_t wParam, uint32_t lParam);

    // The message's source entity (an address, port and version to read).
    HSNMP_ENTITY Sender() const { return Source; }

    Answer View;
    std::vector<AnswerBinding> Bindings;
    int32_t RequestId = 0;
    int32_t ErrorIndex = 0;

private:
    friend class AgentSession;
    HSNMP_ENTITY Source = 0;
    HSNMP_PDU Pdu = 0;
    HSNMP_VBL Vbl = 0;
};

class AgentSession {
public:
    AgentSession() = default;
    AgentSession(const AgentSession &) = delete;
    AgentSession &operator=(const AgentSession &) = delete;
    ~AgentSession() { Shutdown(); }

    SnmpEntity &Record() { return FEntity; }
    const SnmpEntity &Record() const { return FEntity; }

    // ---- settings of the next contact ------------------------------------
    // Addresses are cut to the record's 80 bytes, never inside a character.
    void SetManagerAddress(std::string_view utf8);
    void SetAgentAddress(std::string_view utf8);
    void SetCommunity(std::string text);
    void SetNotify(const KxSnmpSink *sink, smiUINT32 message);
    // Version, GetBulk size and SNMPv3 user; used when the agent entity is
    // next made (at the next contact). The previous passphrases are wiped.
    void SetProtocol(const ProtocolSettings &settings);
    const ProtocolSettings &Protocol() const { return FProtocol; }

    // ---- session ---------------------------------------------------------
    // Opens the session unless one is there, registers for traps and makes
    // both entities and the context anew. false when no session could be had.
    // What went wrong on the way is kept in TrapPortProblem and
    // AgentProblem.
    bool OpenHandles();
    // Why traps cannot be received (the trap port could not be opened), with
    // what to do about it; empty when they can.
    const std::string &TrapPortProblem() const { return FTrapProblem; }
    // Why no request can go to the agent (its address is no address, or the
    // SNMPv3 settings cannot be used); empty when it can.
    const std::string &AgentProblem() const { return FAgentProblem; }
    // The last agent entity could not be made because its text is no
    // address (or a host name that does not resolve).
    bool AddressFailed() const { return FAddressFailed; }
    // The agent entity's address family: "IPv4", "IPv6", or empty when
    // there is no agent entity.
    std::string AgentFamily() const;
    // Retry count and time-out on both entities, and the library's own
    // retransmission on.
    void SetRetryAndTimeout(int32_t retransmits, int32_t timeout);
    // The session counts as open from here on.
    void MarkOpen() { FEntity.SessionOpen = -1; }
    void Close();
    // The agent entity made anew from AgentAddress (the session stays).
    void RemakeAgentEntity();
    // Closes an open session and gives the position back; before SnmpCleanup.
    void Shutdown();

    // ---- requests --------------------------------------------------------
    // Contact asks for the object after sysUpTime, without a bound.
    void StartContact();
    // A walk from the MIB node of that name (nullptr: none selected) to the
    // next sibling of it or of its nearest ancestor that has one; without a
    // bound when toTheEnd, and from sysDescr without a bound when the name
    // maps to no node.
    void StartWalk(const char *nodeName, bool toTheEnd);
    // A walk from a dotted OID through its subtree (without a bound when
    // toTheEnd). false, and nothing changed, for text that is no OID.
    bool StartWalkAt(const char *dotted, bool toTheEnd);
    // One GetNext for the position, with a new request identifier. false
    // when it could not be sent; SendFailure then says why.
    bool SendGetNext();
    // The walk's next request: a GetNext in SNMPv1, a GetBulk of the
    // setting's max-repetitions in SNMPv2c and SNMPv3.
    bool SendWalkRequest();
    // The step for a request that could not be sent (the library's last
    // error of the session), judged in that operation state.
    Step SendFailure(uint8_t state);
    // The position in dotted form as the status bar shows it.
    std::string PositionText() const;

    // ---- answers ---------------------------------------------------------
    // Receives what the notification announces (wParam 0) and judges it in
    // that operation state; moves the position as the step says. The
    // bindings the step shows stay in `into` until it goes out of scope.
    Step TakeAnswer(uint32_t wParam, uint8_t state, ReceivedAnswer &into);

private:
    void SetPosition(const smiOID &oid);
    void ClearPosition();
    bool Send(smiINT type, smiINT errorStatus, smiINT errorIndex);
    void FreeRequest();
    void MakeAgentEntity();
    std::string LastErrorText() const;
    SnmpEntity FEntity;
    ProtocolSettings FProtocol;
    bool FLastWasBulk = false; // the last request sent was a GetBulk
    std::string FTrapProblem;
    std::string FAgentProblem;
    bool FAddressFailed = false;
};

} // namespace mcore
