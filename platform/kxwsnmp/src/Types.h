// Plain records the library keeps behind its handles. None of them touches
// net-snmp, so the caller's thread may build and read them freely.
#pragma once

#include "kxsmi.h"
#include "snmpcodec.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kxw {

// The message records are the codec's own; the handles keep them as they are.
using VarBind = snmpcodec::VarBind;
using VarBindList = snmpcodec::VarBindList;
using PduData = snmpcodec::Pdu;

// The codec names syntaxes and PDU types by their BER tags, as the API does.
static_assert(SNMP_SYNTAX_INT == snmpcodec::kInteger && SNMP_SYNTAX_BITS == snmpcodec::kBits &&
              SNMP_SYNTAX_OCTETS == snmpcodec::kOctets && SNMP_SYNTAX_NULL == snmpcodec::kNull &&
              SNMP_SYNTAX_OID == snmpcodec::kObjectId && SNMP_SYNTAX_IPADDR == snmpcodec::kIpAddress &&
              SNMP_SYNTAX_CNTR32 == snmpcodec::kCounter32 && SNMP_SYNTAX_GAUGE32 == snmpcodec::kGauge32 &&
              SNMP_SYNTAX_TIMETICKS == snmpcodec::kTimeTicks && SNMP_SYNTAX_OPAQUE == snmpcodec::kOpaque &&
              SNMP_SYNTAX_NSAPADDR == snmpcodec::kNsapAddress && SNMP_SYNTAX_CNTR64 == snmpcodec::kCounter64 &&
              SNMP_SYNTAX_UINT32 == snmpcodec::kUnsigned32 && SNMP_SYNTAX_NOSUCHOBJECT == snmpcodec::kNoSuchObject &&
              SNMP_SYNTAX_NOSUCHINSTANCE == snmpcodec::kNoSuchInstance &&
              SNMP_SYNTAX_ENDOFMIBVIEW == snmpcodec::kEndOfMibView);

// An SNMP peer's or our own UDP address, IPv4 or IPv6.
struct Address {
    sockaddr_storage ss{};
    bool showPort = false; // made from text with a port other than 161
    int family() const { return ss.ss_family; }
    socklen_t size() const { return ss.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in); }
    const sockaddr *sa() const { return reinterpret_cast<const sockaddr *>(&ss); }
};

// Same family, address and port (an IPv6 scope included).
bool SameAddress(const sockaddr_storage &a, const sockaddr_storage &b);
// Same host, whatever the port.
bool SameHost(const sockaddr_storage &a, const sockaddr_storage &b);
// An IPv4-mapped IPv6 address becomes the IPv4 address it carries.
void Unmap(sockaddr_storage &a);

// The default policy of an entity nobody set one for.
constexpr uint32_t kDefaultRetries = 3;
constexpr uint32_t kDefaultTimeoutMs = 1000;

// True when syntax names one the library can carry in a binding.
bool KnownSyntax(uint32_t syntax);
// True when the values of syntax own a byte string.
bool OctetSyntax(uint32_t syntax);

// Text of an address: "a.b.c.d" or the IPv6 address, with ":port"
// ("[addr]:port") when showPort is set.
std::string AddressText(const Address &a);
// Parses an entity text (see SnmpStrToEntity). Returns 0 on success, else
// the SNMPAPI error code with *why saying what was wrong.
uint32_t ParseAddress(const char *text, Address &out, std::string *why = nullptr);

// Records the error that SnmpGetLastError(0) reports; returns SNMPAPI_FAILURE
// so that callers can write `return Fail(code);`.
uint32_t Fail(uint32_t code);
// The same with a text for KxSnmpLastErrorText(0).
uint32_t FailText(uint32_t code, std::string text);
uint32_t TaskError();
std::string TaskErrorText();
// The fixed text of an error code with no text of its own.
std::string CodeText(uint32_t code);

} // namespace kxw
