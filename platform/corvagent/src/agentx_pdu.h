// AgentX protocol data units (RFC 2741 section 6): encoding and decoding
// only, no sockets. Both byte orders are read; a PDU is written in the
// order its NETWORK_BYTE_ORDER flag names.
#pragma once

#include "wire.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cva::agentx {

enum Type : uint8_t {
    Open = 1,
    Close = 2,
    Register = 3,
    Unregister = 4,
    Get = 5,
    GetNext = 6,
    GetBulk = 7,
    TestSet = 8,
    CommitSet = 9,
    UndoSet = 10,
    CleanupSet = 11,
    Notify = 12,
    Ping = 13,
    IndexAllocate = 14,
    IndexDeallocate = 15,
    AddAgentCaps = 16,
    RemoveAgentCaps = 17,
    Response = 18,
};

enum Flag : uint8_t {
    InstanceRegistration = 0x01,
    NewIndex = 0x02,
    AnyIndex = 0x04,
    NonDefaultContext = 0x08,
    NetworkByteOrder = 0x10,
};

// Response error field: the SNMP errors (0-18) and the AgentX ones.
enum Error : uint16_t {
    NoAgentXError = 0,
    GenErr = 5,
    NotWritable = 17,
    OpenFailed = 256,
    NotOpen = 257,
    IndexWrongType = 258,
    IndexAlreadyAllocated = 259,
    IndexNoneAvailable = 260,
    IndexNotAllocated = 261,
    UnsupportedContext = 262,
    DuplicateRegistration = 263,
    UnknownRegistration = 264,
    UnknownAgentCaps = 265,
    ParseError = 266,
    RequestDenied = 267,
    ProcessingError = 268,
};

enum CloseReason : uint8_t {
    ReasonOther = 1,
    ReasonParseError = 2,
    ReasonProtocolError = 3,
    ReasonTimeouts = 4,
    ReasonShutdown = 5,
    ReasonByManager = 6,
};

constexpr size_t kHeaderSize = 20;

// The first two bindings of a Notify (RFC 2741 6.2.10).
inline const Oid kSysUpTime0 = {1, 3, 6, 1, 2, 1, 1, 3, 0};
inline const Oid kSnmpTrapOid0 = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
// A PDU larger than this is refused: no request of a peer needs it.
constexpr uint32_t kMaxPayload = 1u << 20;

struct VarBind {
    Oid name;
    Value value; // syntax in the SNMP_SYNTAX_* numbers
};

struct SearchRange {
    Oid start, end; // end empty: no upper bound
    bool include = false;
};

// One PDU; which fields count depends on type.
struct Pdu {
    uint8_t version = 1;
    uint8_t type = 0;
    uint8_t flags = 0;
    uint32_t sessionId = 0, transactionId = 0, packetId = 0;
    std::string context; // with NonDefaultContext
    // Open, AddAgentCaps (id and descr), RemoveAgentCaps (id).
    uint8_t timeout = 0; // Open, Register: seconds, 0 for the default
    Oid id;
    std::string descr;
    uint8_t reason = 0; // Close
    // Register, Unregister: the subtree, and with rangeSubid (1-based) the
    // sub-identifier that runs from the subtree's value up to upperBound.
    uint8_t priority = 127;
    uint8_t rangeSubid = 0;
    Oid subtree;
    uint32_t upperBound = 0;
    // Get, GetNext, GetBulk.
    uint16_t nonRepeaters = 0, maxRepetitions = 0;
    std::vector<SearchRange> ranges;
    // TestSet, Notify, IndexAllocate, IndexDeallocate, Response.
    std::vector<VarBind> vbs;
    // Response.
    uint32_t sysUpTime = 0;
    uint16_t error = 0, index = 0;
};

// Whether the PDU type carries a context when NonDefaultContext is set.
bool HasContext(uint8_t type);

// The whole length of the PDU at the start of data (header included), 0
// while fewer than a header's bytes are there; false when the header is not
// one of an AgentX PDU this side takes (version, type, length).
bool FrameLength(const uint8_t *data, size_t n, size_t &length, std::string &why);

// Decodes exactly one PDU of n bytes; why says what is wrong otherwise.
// The header fields are filled in as far as they could be read, so that a
// parseError can answer the PDU's packetID.
bool Decode(const uint8_t *data, size_t n, Pdu &out, std::string &why);

// The PDU's bytes, in network byte order when its flags say so.
std::string Encode(const Pdu &pdu);

// The Response to req: its session, transaction and packet, in its byte order.
Pdu ResponseTo(const Pdu &req, uint32_t sysUpTime);

// AgentX type number of a value's syntax, 0 for one AgentX cannot carry.
uint16_t WireType(uint32_t syntax);

const char *TypeName(uint8_t type);

} // namespace cva::agentx
