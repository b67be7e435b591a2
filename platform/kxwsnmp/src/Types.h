// Plain records the library keeps behind its handles. None of them touches
// net-snmp, so the caller's thread may build and read them freely.
#pragma once

#include "kxsmi.h"

#include <netinet/in.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kxw {

struct VarBind {
    std::vector<uint32_t> name;
    uint32_t syntax = SNMP_SYNTAX_NULL;
    uint32_t number = 0;         // INT, CNTR32, GAUGE32, TIMETICKS, UINT32
    uint64_t counter64 = 0;      // CNTR64
    std::vector<uint8_t> octets; // OCTETS, BITS, IPADDR, OPAQUE, NSAPADDR
    std::vector<uint32_t> oid;   // OID
};
using VarBindList = std::vector<VarBind>;

struct PduData {
    int type = 0;
    int32_t requestId = 0;
    int errorStatus = 0;
    int errorIndex = 0;
    VarBindList vbs;
};

// An SNMP peer: where requests go and the policy for retransmitting them.
struct Address {
    sockaddr_in sin{};
    bool showPort = false; // made from text with a port other than 161
};

// The default policy of an entity nobody set one for.
constexpr uint32_t kDefaultRetries = 3;
constexpr uint32_t kDefaultTimeoutMs = 1000;

// True when syntax names one the library can carry in a binding.
bool KnownSyntax(uint32_t syntax);
// True when the values of syntax own a byte string.
bool OctetSyntax(uint32_t syntax);

// Text of an address: "a.b.c.d", with ":port" when showPort is set.
std::string AddressText(const Address &a);
// Parses "host[:port]" (host a dotted IPv4 address or a name resolved to
// IPv4). Returns 0 on success, else the SNMPAPI error code.
uint32_t ParseAddress(const char *text, Address &out);

// Records the error that SnmpGetLastError(0) reports; returns SNMPAPI_FAILURE
// so that callers can write `return Fail(code);`.
uint32_t Fail(uint32_t code);
uint32_t TaskError();

} // namespace kxw
